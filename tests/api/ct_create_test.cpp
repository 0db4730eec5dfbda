// Container creation against the controller emulator: the create record of
// every kind compared byte for byte with its layout (and the older record
// of old firmware), containers of every kind made, described and listed
// afterwards, refusals that leave the controller as it was, the answers the
// create command takes for "made", containers of containers, and the
// free-number search.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/containers/fa_ct_create.h"
#include "api/device_emulator.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

// One mebibyte. Sectors divides by 512, so kMiB is 2048 sectors, and the 16 MiB pieces used
// throughout are 32768 sectors each.
constexpr u64 kMiB = 1 << 20;
// The low serial word that CheckedStamp requires in every record's stamp and in the partition
// records the controller writes. Describe also passes it as the third field of a container id.
constexpr u32 kSerial = 0x00C0FFEE;
// The high serial word that CheckedStamp requires at stamp bytes 12 to 15.
constexpr u32 kSerialHigh = 0xFAFAF001;
// All ones means "let the controller place the piece". Pieces passes it through unchanged. The
// volume layout expects 0xFFFFFFFF for it rather than a sector count, matching
// CT_FindDiskOffset(-1).
constexpr u64 kAnywhere = ~u64{0};

// Eight 1 GiB disks on bus 0 (slices 0-7), a blank disk (slice 8) and a
// volume (0) at the start of disk 0.
json CreateDisks() {
  // Bus 0 gives targets 0 to 7, and Piece's target doubles as the slice on bus 0. The bus 1 disk
  // is left uninitialised, which is what the blankDisk refusal relies on.
  return json::array({{{"bus", 0}, {"count", 8}, {"size", "1GiB"}},
                      {{"bus", 1}, {"target", 0}, {"size", "1GiB"}, {"initialised", false}}});
}
// OldFirmwareTest overrides the settings and the disk list, and NeitherFormTest overrides only the
// settings. Every other fixture built on this takes the defaults.
std::string CreateConfig(const json& settings = json::object(), json disks = CreateDisks()) {
  // Container 0 holds the first 64 MiB of disk 0. That is why the free-number search starts at 1,
  // why Pieces never uses disk 0, and why a piece at 32 MiB on disk 0 overlaps.
  json containers = json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}, {"settings", settings}});
}

// Value-initialised, so every field not set here is zero. The bus defaults to 0, where the target
// is also the slice.
FSA_STORAGE_DEVICE_SPACE Piece(u8 target, u64 offset, u64 size, u8 bus = 0) {
  FSA_STORAGE_DEVICE_SPACE s{};
  s.device = Device(bus, target);
  s.offset = offset;
  s.size = size;
  return s;
}

// The pieces of a request: `count` pieces on disks 1, 2, ... (wrapping),
// `size` each, at `offset` (each further round of disks 32 MiB later).
std::vector<FSA_STORAGE_DEVICE_SPACE> Pieces(u32 count, u64 size, u64 offset = kMiB) {
  // Disks 1 to 7 are used in turn. Each wrap moves the offset 32 MiB further. For example, count 9
  // at kMiB puts pieces 0 to 6 on disks 1 to 7 at 1 MiB, then piece 7 on disk 1 and piece 8 on
  // disk 2, both at 33 MiB.
  std::vector<FSA_STORAGE_DEVICE_SPACE> out;
  for (u32 i = 0; i < count; ++i)
    out.push_back(Piece(static_cast<u8>(1 + i % 7), offset == kAnywhere ? kAnywhere : offset + (i / 7) * 32 * kMiB, size));
  return out;
}

// Runs a call: 1 when it returned, else the status it threw.
// Bytes laid out at offsets, as a record's table gives them.
struct Layout {
  // Starts all zero, so any byte a layout does not write is expected to be zero in the record
  // sent.
  std::vector<u8> bytes;
  explicit Layout(size_t n) : bytes(n, 0) {}
  // The value is copied in host byte order, matching how Sent reassembles the words. The caller
  // must keep at + 4 within the buffer, because there is no bounds check.
  void U32(size_t at, u32 v) { std::memcpy(&bytes[at], &v, 4); }
  void U16(size_t at, u16 v) { std::memcpy(&bytes[at], &v, 2); }
  // Used to copy the stamp bytes that were actually sent, since their time fields cannot be
  // predicted.
  void Raw(size_t at, const std::vector<u8>& v) { std::memcpy(&bytes[at], v.data(), v.size()); }
};

// Truncates, so 511 bytes gives 0 and kMiB gives 2048. A result of 2^32 sectors or more wraps in
// the cast.
u32 Sectors(u64 bytes) { return static_cast<u32>(bytes / 512); }

// Each derived fixture passes its own emulator config. All of them get an open handle from SetUp.
class CreateTest : public DeviceTest {
 protected:
  explicit CreateTest(const std::string& config = CreateConfig()) : DeviceTest(config) {}
  // The handle is opened only after the base fixture has built the emulator, so every test body
  // can call the library at once.
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }

  // The last argument to CT_CreateNewContainer is always 0 here. Outcome turns a normal return
  // into success and a thrown status into that status, as the refusal table reads it.
  FSA_STATUS Create(u32 number, FSA_CONTAINER_TYPE type, const std::vector<FSA_STORAGE_DEVICE_SPACE>& pieces,
                    u32 chunkBytes = 0) {
    return Outcome([&] {
      // An empty pieces vector passes its data pointer with a count of 0. This is the noPieces
      // case.
      CT_CreateNewContainer(ctx, number, type, pieces.data(), static_cast<u32>(pieces.size()), chunkBytes, 0);
    });
  }
  // The data bytes of the container-configuration requests `command` sent.
  std::vector<std::vector<u8>> Sent(u32 command) {
    std::vector<std::vector<u8>> out;
    // Only container-command FIBs are scanned. Word 0 must be 2 and word 1 must be the
    // configuration command.
    for (const json& f : Fibs(ContainerCommand)) {
      if (Word(f, 0) != 2 || Word(f, 1) != command) continue;
      // The record's data starts at FIB word 8. CT_DATA_SIZE / 4 words are copied back into bytes
      // so they can be compared with a Layout.
      std::vector<u8> data(CT_DATA_SIZE, 0);
      for (size_t w = 0; w < CT_DATA_SIZE / 4; ++w) {
        const u32 v = Word(f, 8 + w);
        std::memcpy(&data[4 * w], &v, 4);
      }
      out.push_back(data);
    }
    return out;
  }
  // The emulator's own list of containers, as opposed to what the library reports.
  json Containers() { return Model("containerRecords")["list"]; }
  json Container(u32 number) {
    for (const json& c : Containers())
      if (c["number"] == number) return c;
    // A null json marks "no such container", which the tests check with is_null.
    return json();
  }
  // The whole model of adapter 0 as text. Comparing it before and after a call proves that a
  // refused call changed nothing.
  std::string WholeModel() { return emu.Control({"dump", "0"}); }
  FSA_STATUS Describe(u32 number) {
    // The middle field is left 0. The serial is kSerial, the value the stamp checks expect from
    // this controller.
    const tag_FSA_CONTAINER id{number, 0, kSerial};
    return FsaGetContainerInfo(handle, 0, &id, Info(), FSA_CONTAINER_INFO_MAX_SIZE);
  }
  // Points into the zeroed buffer of FSA_CONTAINER_INFO_MAX_SIZE bytes, which is the size each
  // query is given.
  FSA_CONTAINER_INFO* Info() { return reinterpret_cast<FSA_CONTAINER_INFO*>(info_.get()); }
  std::vector<u32> Listed() {
    std::vector<u32> numbers;
    // The previous id is copied out because the next query overwrites the Info buffer that holds
    // it.
    tag_FSA_CONTAINER previous{};
    const tag_FSA_CONTAINER* from = nullptr;
    // Mode 1 with a null id starts the walk; after that each call continues from the previous
    // container. The walk stops at the first failure or after 64 entries, so a controller that
    // never fails cannot loop forever.
    while (FsaGetContainerInfo(handle, 1, from, Info(), FSA_CONTAINER_INFO_MAX_SIZE) == FSA_STS_SUCCESS &&
           numbers.size() < 64) {
      numbers.push_back(Info()->container.number);
      previous = Info()->container;
      from = &previous;
    }
    return numbers;
  }

 private:
  // The trailing () zero-fills the buffer before the first query.
  std::unique_ptr<u8[]> info_{new u8[FSA_CONTAINER_INFO_MAX_SIZE]()};
};

// The stamp a record carries at `at`: its fixed bytes and the controller's
// serial number; returned for the expected record.
std::vector<u8> CheckedStamp(const std::vector<u8>& record, size_t at) {
  // The caller must have at least at + 16 bytes in the record. The stamp is 16 bytes: four fixed
  // bytes, a packed word, then the two serial words.
  std::vector<u8> stamp(record.begin() + static_cast<long>(at), record.begin() + static_cast<long>(at) + 16);
  EXPECT_EQ(stamp[0], 1);
  EXPECT_EQ(stamp[1], 0);
  EXPECT_EQ(stamp[2], 2);
  EXPECT_GE(stamp[3], 100) << "a year since 2000";
  // Each bit field of the packed word is checked only against a range, never a fixed value. This
  // way the test passes whatever time it runs. Bits 0 to 3 must be in 1..12, bits 4 to 9 in 1..31,
  // bits 10 to 15 below 24, bits 16 to 21 below 60, and bits 22 and up below 62.
  u32 packed, low, high;
  std::memcpy(&packed, &stamp[4], 4);
  std::memcpy(&low, &stamp[8], 4);
  std::memcpy(&high, &stamp[12], 4);
  EXPECT_GE(packed & 0xF, 1u);
  EXPECT_LE(packed & 0xF, 12u);
  EXPECT_GE(packed >> 4 & 0x3F, 1u);
  EXPECT_LE(packed >> 4 & 0x3F, 31u);
  EXPECT_LT(packed >> 10 & 0x3F, 24u);
  EXPECT_LT(packed >> 16 & 0x3F, 60u);
  EXPECT_LT(packed >> 22, 62u);
  EXPECT_EQ(low, kSerial);
  EXPECT_EQ(high, kSerialHigh);
  // The checked bytes are returned so the caller can place them into the expected record, making
  // the full comparison independent of when the create ran.
  return stamp;
}

// ---- the record, byte for byte ---------------------------------------------------------

struct RecordCase {
  const char* name;
  FSA_CONTAINER_TYPE type;
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  u32 chunkBytes;
  // Each kind puts its stamp at its own offset, from 8 to 20 bytes in.
  size_t stampAt;
  // The record as its table lays it out, from the pieces' slices (= targets
  // here) and the stamp.
  std::function<void(Layout&, const RecordCase&)> layout;
};
// gtest prints the case name instead of dumping the pieces and the function object.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// On bus 0 the target is the slice number, so the expected record can be built from the pieces
// alone.
u32 SliceOf(const FSA_STORAGE_DEVICE_SPACE& p) { return p.device.scsi.target; }

std::vector<RecordCase> RecordCases() {
  // Three sizes that cannot be mistaken for one another: 32768, 16384 and 8192 sectors.
  const u64 a = 16 * kMiB, b = 8 * kMiB, c = 4 * kMiB;
  return {
      {"volume", FSA_CT_VOLUME, {Piece(1, kMiB, a), Piece(2, 2 * kMiB, b), Piece(3, kAnywhere, c)}, 0, 12,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_VOLUME);
         // The volume's size is the sum of its pieces: 28 MiB, which is 57344 sectors. The piece
         // count is at byte 28, and the 12-byte entries start at 36.
         l.U32(8, Sectors(16 * kMiB + 8 * kMiB + 4 * kMiB));
         l.U32(28, 3);
         for (size_t i = 0; i < 3; ++i) {
           l.U32(36 + 12 * i, SliceOf(r.pieces[i]));
           // The third piece was given kAnywhere, so its entry holds all ones. The others hold
           // sector offsets, for example 2048 for 1 MiB.
           l.U32(40 + 12 * i, r.pieces[i].offset == kAnywhere ? 0xFFFFFFFF : Sectors(r.pieces[i].offset));
           l.U32(44 + 12 * i, Sectors(r.pieces[i].size));
         }
       }},
      {"mirror", FSA_CT_MIRROR, {Piece(1, kMiB, a), Piece(2, 3 * kMiB, b)}, 65536, 16,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_MIRROR);
         // No piece count and no chunk word are expected. The 65536-byte chunk passed in appears
         // nowhere in the mirror's record.
         l.U32(8, Sectors(16 * kMiB));  // the first piece's size
         for (size_t i = 0; i < 2; ++i) {
           l.U32(32 + 8 * i, SliceOf(r.pieces[i]));
           l.U32(36 + 8 * i, Sectors(r.pieces[i].offset));
         }
       }},
      {"stripe", FSA_CT_STRIPE, {Piece(1, kMiB, a), Piece(2, kMiB, b), Piece(3, kMiB, a)}, 65536, 16,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_STRIPE);
         // 3 x 32768 = 98304 sectors, even though the second piece is only 8 MiB. Byte 12 is the
         // chunk: 65536 / 512 = 128.
         l.U32(8, Sectors(16 * kMiB) * 3);  // the first piece's size, whatever the others'
         l.U32(12, 128);
         l.U32(32, 3);
         for (size_t i = 0; i < 3; ++i) {
           l.U32(40 + 8 * i, SliceOf(r.pieces[i]));
           l.U32(44 + 8 * i, Sectors(r.pieces[i].offset));
         }
       }},
      {"raid5", FSA_CT_RAID5, Pieces(4, a), 32768, 20,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_RAID5);
         // Four pieces of 16 MiB hold three pieces' worth of data: 98304 sectors. The 32768-byte
         // chunk becomes 64 sectors, and the member count is at byte 36.
         l.U32(8, Sectors(16 * kMiB) * 3);
         l.U32(12, 64);
         l.U32(36, 4);
         for (size_t i = 0; i < 4; ++i) {
           l.U32(40 + 8 * i, SliceOf(r.pieces[i]));
           l.U32(44 + 8 * i, Sectors(r.pieces[i].offset));
         }
       }},
      {"stripeOfMirrors", FSA_CT_STRIPE_OF_MIRRORS, Pieces(6, a), 65536, 16,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_STRIPE_OF_MIRRORS);
         // Six pieces form three pairs striped: 3 x 32768 sectors. The pair count 3 is at byte 32.
         l.U32(8, Sectors(16 * kMiB) * 3);
         l.U32(12, 128);
         l.U32(32, 3);
         for (size_t i = 0; i < 6; ++i) {
           // Even pieces fill the first halves from byte 40 and odd pieces the second halves from
           // byte 232. For example, piece 3 is the second half of pair 1, at 232 + 8 = 240.
           const size_t at = (i % 2 == 0 ? 40 : 232) + 8 * (i / 2);
           l.U32(at, SliceOf(r.pieces[i]));
           l.U32(at + 4, Sectors(r.pieces[i].offset));
         }
       }},
      {"volumeOfMirrors", FSA_CT_VOLUME_OF_MIRRORS, Pieces(4, a), 0, 8,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_VOLUME_OF_MIRRORS);
         // Two pairs from four pieces, with no total size word. Each 16-byte entry from byte 32
         // holds two u16 slices, the first piece's size, and both offsets.
         l.U32(24, 2);
         for (size_t k = 0; k < 2; ++k) {
           l.U16(32 + 16 * k, static_cast<u16>(SliceOf(r.pieces[2 * k])));
           l.U16(34 + 16 * k, static_cast<u16>(SliceOf(r.pieces[2 * k + 1])));
           l.U32(36 + 16 * k, Sectors(r.pieces[2 * k].size));
           l.U32(40 + 16 * k, Sectors(r.pieces[2 * k].offset));
           l.U32(44 + 16 * k, Sectors(r.pieces[2 * k + 1].offset));
         }
       }},
      {"stripeOfRaid5s", FSA_CT_STRIPE_OF_RAID5, Pieces(6, a), 65536, 8,
       [](Layout& l, const RecordCase& r) {
         l.U32(0, CT_KIND_STRIPE_OF_RAID5);
         // Six pieces make two groups of three, each group giving two pieces of data: 32768 x 2 x
         // 2 = 131072 sectors.
         l.U32(24, Sectors(16 * kMiB) * 2 * 2);  // (group size - 1) x groups
         l.U32(28, 128);                         // whatever chunk the caller gave
         // The two u16 words hold 2 and 3, the figures for two groups of three pieces.
         l.U16(32, 2);
         l.U16(34, 3);
         for (size_t i = 0; i < 6; ++i) {
           l.U32(40 + 8 * i, SliceOf(r.pieces[i]));
           l.U32(44 + 8 * i, Sectors(r.pieces[i].offset));
         }
       }},
  };
}

class CreateRecordTest : public CreateTest, public ::testing::WithParamInterface<RecordCase> {};

// Number 5 is used because the default config holds only container 0.
TEST_P(CreateRecordTest, IsLaidOutAsItsTableSaysAndMakesTheContainer) {
  const RecordCase& c = GetParam();
  ClearLog();
  ASSERT_EQ(Create(5, c.type, c.pieces, c.chunkBytes), FSA_STS_SUCCESS);
  const std::vector<std::vector<u8>> sent = Sent(CT_CREATE_CONTAINER);
  ASSERT_EQ(sent.size(), 1u);
  // A newer firmware must accept the newer command, so the older one is never tried.
  EXPECT_TRUE(Sent(CT_CREATE_CONTAINER_OLD).empty());
  Layout expected(CT_DATA_SIZE);
  // Every kind carries the container number at byte 4.
  expected.U32(4, 5);
  expected.Raw(c.stampAt, CheckedStamp(sent[0], c.stampAt));
  c.layout(expected, c);
  // The whole CT_DATA_SIZE buffer is compared, so a stray byte anywhere in the record fails the
  // test.
  EXPECT_EQ(sent[0], expected.bytes);
  // The controller made it, its partitions carrying the record's stamp.
  ASSERT_FALSE(Container(5).is_null());
  u32 stampSerial = 0;
  // A partition counts if either of its container fields names 5. The last such partition sets the
  // serial. If none matches, the serial stays 0 and the check fails.
  for (const json& p : Model("partitionTable"))
    if (p.value("container", 0u) == 5u || p.value("secondContainer", 0u) == 5u)
      stampSerial = p.value("creationSerial", 0u);
  EXPECT_EQ(stampSerial, kSerial);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CreateRecordTest, ::testing::ValuesIn(RecordCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the older record ------------------------------------------------------------------

// With nine more disks (bus 1, targets 1-9, slices 9-17): a RAID-5 of as
// many members as the older record holds, each on a disk of its own.
json OlderRecordDisks() {
  json disks = CreateDisks();
  // Nine more 1 GiB disks give bus 1 slices 9 to 17, so sixteen pieces can each sit on a disk of
  // their own.
  disks.push_back({{"bus", 1}, {"target", 1}, {"count", 9}, {"size", "1GiB"}});
  return disks;
}

class OldFirmwareTest : public CreateTest {
 protected:
  // The emulator is set up to behave as old firmware, with the larger disk set.
  OldFirmwareTest() : CreateTest(CreateConfig({{"oldFirmware", true}}, OlderRecordDisks())) {}
};

// `count` pieces of `size`, each on a disk of its own: disks 1-7 of bus 0,
// then disks 1-9 of bus 1.
std::vector<FSA_STORAGE_DEVICE_SPACE> OwnDiskPieces(u32 count, u64 size) {
  std::vector<FSA_STORAGE_DEVICE_SPACE> out;
  for (u32 i = 0; i < count; ++i)
    out.push_back(i < 7 ? Piece(static_cast<u8>(1 + i), kMiB, size) : Piece(static_cast<u8>(i - 6), kMiB, size, 1));
  return out;
}

struct OlderCase {
  const char* name;
  FSA_CONTAINER_TYPE type;
  u32 count;
  u32 chunkBytes;
  // The older record's bytes, from the newer record that was built.
  std::function<void(Layout&, const std::vector<u8>& newer)> layout;
};
void PrintTo(const OlderCase& c, std::ostream* os) { *os << c.name; }

// Bytes [first, last] of the newer record at the same place.
void Same(Layout& l, const std::vector<u8>& newer, size_t first, size_t last) {
  // The range is inclusive at both ends and is clipped to the layout's size.
  for (size_t i = first; i <= last && i < l.bytes.size(); ++i) l.bytes[i] = newer[i];
}
// Reads a word in host byte order, as Layout::U32 writes it.
u32 At(const std::vector<u8>& b, size_t at) {
  u32 v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

class OlderRecordTest : public OldFirmwareTest, public ::testing::WithParamInterface<OlderCase> {};

TEST_P(OlderRecordTest, IsSentAfterTheNewerIsUnknown) {
  const OlderCase& c = GetParam();
  ClearLog();
  // Pieces of 16 MiB, each on its own disk, at 1 MiB.
  ASSERT_EQ(Create(5, c.type, OwnDiskPieces(c.count, 16 * kMiB), c.chunkBytes), FSA_STS_SUCCESS);
  const std::vector<std::vector<u8>> newer = Sent(CT_CREATE_CONTAINER);
  const std::vector<std::vector<u8>> older = Sent(CT_CREATE_CONTAINER_OLD);
  ASSERT_EQ(newer.size(), 1u) << "the newer command first";
  ASSERT_EQ(older.size(), 1u);
  Layout expected(CT_DATA_SIZE);
  // The older record is built from the newer bytes actually sent, so its stamp and time fields
  // match without being predicted.
  c.layout(expected, newer[0]);
  EXPECT_EQ(older[0], expected.bytes);
  EXPECT_FALSE(Container(5).is_null()) << "old firmware makes it from the older record";
}

// For the flat kinds the older record is a prefix of the newer one and the rest is zero. Mirror:
// 32 + 2 x 8 = 48 bytes. RAID-5: 40 + 16 x 8 = 168. Volume: 36 + 32 x 12 = 420, for up to 32
// pieces. Stripe: 40 + 48 x 8 = 424, for up to 48 pieces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OlderRecordTest,
    ::testing::Values(
        OlderCase{"volume", FSA_CT_VOLUME, 3, 0, [](Layout& l, const std::vector<u8>& n) { Same(l, n, 0, 419); }},
        OlderCase{"mirror", FSA_CT_MIRROR, 2, 0, [](Layout& l, const std::vector<u8>& n) { Same(l, n, 0, 47); }},
        OlderCase{"stripe", FSA_CT_STRIPE, 5, 65536, [](Layout& l, const std::vector<u8>& n) { Same(l, n, 0, 423); }},
        OlderCase{"raid5", FSA_CT_RAID5, 16, 65536, [](Layout& l, const std::vector<u8>& n) { Same(l, n, 0, 167); }},
        OlderCase{"stripeOfMirrors", FSA_CT_STRIPE_OF_MIRRORS, 4, 65536,
                  [](Layout& l, const std::vector<u8>& n) {
                    l.U32(0, CT_KIND_STRIPE_OF_MIRRORS);
                    // Words 1 to 9 are copied except 0, which is rewritten as the kind. Bytes 16
                    // to 31 cover words 4 to 7.
                    for (size_t w : {1, 2, 3, 8, 9}) Same(l, n, 4 * w, 4 * w + 3);
                    Same(l, n, 16, 31);
                    for (size_t k = 0; k < 2; ++k) {
                      l.U32(40 + 8 * k, At(n, 40 + 8 * k));  // first halves
                      l.U32(44 + 8 * k, At(n, 44 + 8 * k));
                      // Only the second halves move, from byte 232 in the newer record to byte 296
                      // in the older one. The first halves stay at 40.
                      l.U32(296 + 8 * k, At(n, 232 + 8 * k));  // second halves, at byte 296
                      l.U32(300 + 8 * k, At(n, 236 + 8 * k));
                    }
                  }},
        OlderCase{"volumeOfMirrors", FSA_CT_VOLUME_OF_MIRRORS, 2, 0,
                  [](Layout& l, const std::vector<u8>& n) {
                    l.U32(0, CT_KIND_VOLUME_OF_MIRRORS);
                    for (size_t w : {1, 6, 7}) Same(l, n, 4 * w, 4 * w + 3);
                    Same(l, n, 8, 23);
                    u16 first, second;
                    std::memcpy(&first, &n[32], 2);
                    std::memcpy(&second, &n[34], 2);
                    // The u16 slices become u32 words. Zero-extension matches here only because
                    // these slices are small; FillsFromTheNewer shows that 0xFFFE sign-extends.
                    l.U32(32, first);
                    // The older record puts the offset before the size: the first offset comes
                    // from newer byte 40 and the size from 36. The second half of the pair sits at
                    // 416.
                    l.U32(36, At(n, 40));
                    l.U32(40, At(n, 36));
                    l.U32(416, second);
                    l.U32(420, At(n, 44));
                    l.U32(424, At(n, 36));
                  }}),
    [](const auto& i) { return std::string(i.param.name); });

// What the older record cannot carry whole is not sent; a stripe of RAID-5s
// goes as an all-zero record, which the controller refuses.
TEST_F(OldFirmwareTest, WhatTheOlderRecordCannotCarryIsNotMade) {
  const std::string before = WholeModel();
  ClearLog();
  // Seventeen members is one more than the older RAID-5 record holds, and 34 pieces form 17 pairs,
  // one more than its stripe of mirrors holds.
  EXPECT_EQ(Create(5, FSA_CT_RAID5, Pieces(17, 16 * kMiB), 65536), FSA_STS_TOO_MANY_ELEMENTS);
  EXPECT_EQ(Create(5, FSA_CT_STRIPE_OF_MIRRORS, Pieces(34, 8 * kMiB), 65536), FSA_STS_TOO_MANY_ELEMENTS);
  // Four pieces form two pairs, but the older volume of mirrors holds one.
  EXPECT_EQ(Create(5, FSA_CT_VOLUME_OF_MIRRORS, Pieces(4, 16 * kMiB), 0), FSA_STS_TOO_MANY_ELEMENTS);
  EXPECT_TRUE(Sent(CT_CREATE_CONTAINER_OLD).empty());
  // The stripe of RAID-5s is the only case here that reaches the older command.
  EXPECT_EQ(Create(5, FSA_CT_STRIPE_OF_RAID5, Pieces(6, 16 * kMiB), 65536), FSA_STS_CANNOT_CREATE_CONTAINER);
  const std::vector<std::vector<u8>> older = Sent(CT_CREATE_CONTAINER_OLD);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0], std::vector<u8>(CT_DATA_SIZE, 0));
  EXPECT_EQ(WholeModel(), before);
}

TEST(OlderRecord, FillsFromTheNewerAndRefusesWhatWouldBeLost) {
  CreateContainer r;
  // Zeroed first, so fields outside the kind being tested do not affect the fill.
  std::memset(&r, 0, sizeof(r));
  r.kind = CT_KIND_VOLUME_OF_MIRRORS;
  r.number = 9;
  r.volumeOfMirrors.pairCount = 1;
  // The third field is the size, as the check on second[0].size reads it.
  r.volumeOfMirrors.pairs[0] = CreateMirrorPair{0xFFFE, 3, 100, 200, 300};
  CreateContainerOld o;
  ASSERT_TRUE(CT_FillOlderCreateRecord(r, &o));
  EXPECT_EQ(o.volumeOfMirrors.first[0].slice, 0xFFFFFFFEu) << "the slice is sign-extended";
  EXPECT_EQ(o.volumeOfMirrors.second[0].slice, 3u);
  EXPECT_EQ(o.volumeOfMirrors.second[0].size, 100u);
  r.volumeOfMirrors.pairCount = 2;
  // Two pairs do not fit, and the fill reports false instead of dropping one.
  EXPECT_FALSE(CT_FillOlderCreateRecord(r, &o));
  r.kind = CT_KIND_STRIPE_OF_MIRRORS;
  r.stripeOfMirrors.pairCount = 16;
  // Sixteen pairs is the most the older stripe of mirrors holds.
  EXPECT_TRUE(CT_FillOlderCreateRecord(r, &o));
  r.stripeOfMirrors.pairCount = 17;
  EXPECT_FALSE(CT_FillOlderCreateRecord(r, &o));
  r.kind = CT_KIND_RAID5;
  r.raid5.count = 17;
  EXPECT_FALSE(CT_FillOlderCreateRecord(r, &o));
}

// ---- every kind, described and listed ---------------------------------------------------

struct CreatedKindCase {
  const char* name;
  FSA_CONTAINER_TYPE type;
  u32 count;
  u32 chunkBytes;
  u32 baseType;
  u32 extendedType;
  u32 memberCount;
  u32 membersAreDevices;
  u64 size;
};
void PrintTo(const CreatedKindCase& c, std::ostream* os) { *os << c.name; }

class CreatedKindTest : public CreateTest, public ::testing::WithParamInterface<CreatedKindCase> {};

TEST_P(CreatedKindTest, IsDescribedAndListed) {
  const CreatedKindCase& c = GetParam();
  // The search runs upward from the bottom, since container 0 is taken.
  const u32 number = CT_GetNextFreeContainer(ctx, 0, 1);
  EXPECT_EQ(number, 1u) << "container 0 is taken";
  // The pieces are placed by the controller, so the expected sizes below depend only on the piece
  // count.
  ASSERT_EQ(Create(number, c.type, Pieces(c.count, 16 * kMiB, kAnywhere), c.chunkBytes), FSA_STS_SUCCESS);
  ASSERT_EQ(Describe(number), FSA_STS_SUCCESS);
  const FSA_CONTAINER_INFO* info = Info();
  EXPECT_EQ(info->container.number, number);
  EXPECT_NE(info->container.uid, 0u);
  EXPECT_EQ(info->baseType, c.baseType);
  EXPECT_EQ(info->extendedType, c.extendedType);
  EXPECT_EQ(info->memberCount, c.memberCount);
  EXPECT_EQ(info->membersAreDevices, c.membersAreDevices);
  // The size is compared as u64 to the table's byte figure.
  EXPECT_EQ(u64{info->size}, c.size);
  const std::vector<u32> listed = Listed();
  // Container 0 comes first and the new one second, since the listing follows the numbers.
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0], 0u);
  EXPECT_EQ(listed[1], number);
  // The next free number moves on.
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 0, 1), number + 1);
}

// Sizes are 16 MiB times the data pieces. A volume of 3 is 48 MiB. A RAID-5 of 5 is 4 x 16 = 64
// MiB. Four pieces form two mirrors striped: 32 MiB. Six pieces form three mirrors in a volume: 48
// MiB. Six pieces form two RAID-5s of three: 2 x 2 x 16 = 64 MiB. Nested kinds report containers
// as members, so "dev" is 0 for them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CreatedKindTest,
    ::testing::Values(
        //      name               type                       n  chunk  base ext members dev size
        CreatedKindCase{"volume", FSA_CT_VOLUME, 3, 0, 3, 3, 3, 1, 48 * kMiB},
        CreatedKindCase{"mirror", FSA_CT_MIRROR, 2, 0, 1, 1, 2, 1, 16 * kMiB},
        CreatedKindCase{"stripe", FSA_CT_STRIPE, 4, 65536, 2, 2, 4, 1, 64 * kMiB},
        CreatedKindCase{"raid5", FSA_CT_RAID5, 5, 65536, 4, 4, 5, 1, 64 * kMiB},
        CreatedKindCase{"stripeOfMirrors", FSA_CT_STRIPE_OF_MIRRORS, 4, 65536, 2, 13, 2, 0, 32 * kMiB},
        CreatedKindCase{"volumeOfMirrors", FSA_CT_VOLUME_OF_MIRRORS, 6, 0, 3, 15, 3, 0, 48 * kMiB},
        CreatedKindCase{"stripeOfRaid5s", FSA_CT_STRIPE_OF_RAID5, 6, 65536, 2, 26, 2, 0, 64 * kMiB}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- refusals -----------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  u32 number;
  FSA_CONTAINER_TYPE type;
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  u32 chunkBytes;
  FSA_STATUS status;
  // When false, the library refused before any create command was sent.
  bool sent;  // whether the create command went to the controller
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CreateRefusalTest : public CreateTest, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  // Disk 7 carries ten partitions already: the most one disk takes.
  CreateRefusalTest() : CreateTest(RefusalConfig()) {}
  // Containers 10 to 19 of 1 MiB each fill disk 7 with ten partitions, so one more placed there is
  // refused.
  static std::string RefusalConfig() {
    json containers = json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}}});
    // The numbers 10 to 19 keep these containers away from 0 and from the 5 that the cases create.
    for (u32 n = 10; n < 20; ++n) containers.push_back({{"kind", "volume"}, {"number", n}, {"disks", {7}}, {"size", "1MiB"}});
    return OneAdapterConfig(0, {{"disks", CreateDisks()}, {"containers", containers}});
  }
};

TEST_P(CreateRefusalTest, LeavesTheControllerAsItWas) {
  const RefusalCase& c = GetParam();
  const std::string before = WholeModel();
  ClearLog();
  // The whole model is compared after the call, so even a refusal from the controller must leave
  // every record as it was.
  EXPECT_EQ(Create(c.number, c.type, c.pieces, c.chunkBytes), c.status);
  EXPECT_EQ(Sent(CT_CREATE_CONTAINER).size(), c.sent ? 1u : 0u);
  EXPECT_EQ(WholeModel(), before);
}

// Examples of where the figures come from. A piece at 32 MiB on disk 0 falls inside container 0.
// 1020 + 16 MiB passes the 1024 MiB disk, and so does 1100 MiB. 3 << 40 bytes is 3 x 2^31 sectors,
// beyond 32 bits, and three 2^31-sector stripe pieces overflow their total. Target 9 is not
// attached on bus 0. Disk 7 already holds ten partitions.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefusalTest,
    ::testing::Values(
        // The controller's refusals.
        RefusalCase{"overlapsAContainer", 5, FSA_CT_VOLUME, {Piece(0, 32 * kMiB, 16 * kMiB)}, 0, 522, true},
        RefusalCase{"noRoom", 5, FSA_CT_STRIPE, {Piece(1, kAnywhere, 1100 * kMiB), Piece(2, kAnywhere, 1100 * kMiB)},
                    65536, 522, true},
        RefusalCase{"pastTheDisksEnd", 5, FSA_CT_VOLUME, {Piece(1, 1020 * kMiB, 16 * kMiB)}, 0, 522, true},
        RefusalCase{"blankDisk", 5, FSA_CT_VOLUME, {Piece(0, kAnywhere, 16 * kMiB, 1)}, 0, 522, true},
        RefusalCase{"eleventhPartition", 5, FSA_CT_VOLUME, {Piece(7, kAnywhere, 16 * kMiB)}, 0, 522, true},
        RefusalCase{"numberInUse", 0, FSA_CT_VOLUME, {Piece(1, kAnywhere, 16 * kMiB)}, 0, 522, true},
        RefusalCase{"numberBeyondTheCount", 64, FSA_CT_VOLUME, {Piece(1, kAnywhere, 16 * kMiB)}, 0, 522, true},
        RefusalCase{"badChunk", 5, FSA_CT_STRIPE, Pieces(2, 16 * kMiB), 1000, 522, true},
        RefusalCase{"sameSpaceTwice", 5, FSA_CT_VOLUME, {Piece(1, kMiB, 16 * kMiB), Piece(1, kMiB, 16 * kMiB)}, 0, 522,
                    true},
        // Refused before anything is sent.
        RefusalCase{"mirrorOfThree", 5, FSA_CT_MIRROR, Pieces(3, 16 * kMiB), 0, 521, false},
        RefusalCase{"stripeOfMirrorsOdd", 5, FSA_CT_STRIPE_OF_MIRRORS, Pieces(5, 16 * kMiB), 65536, 523, false},
        RefusalCase{"volumeOfMirrorsOdd", 5, FSA_CT_VOLUME_OF_MIRRORS, Pieces(3, 16 * kMiB), 0, 524, false},
        RefusalCase{"stripeOfRaid5sOfSeven", 5, FSA_CT_STRIPE_OF_RAID5, Pieces(7, 16 * kMiB), 65536, 543, false},
        RefusalCase{"volumeOf33", 5, FSA_CT_VOLUME, Pieces(33, kMiB), 0, 24, false},
        RefusalCase{"stripeOf49", 5, FSA_CT_STRIPE, Pieces(49, kMiB), 65536, 24, false},
        RefusalCase{"snapshotType", 5, 5, Pieces(2, 16 * kMiB), 0, 22, false},
        RefusalCase{"noPieces", 5, FSA_CT_VOLUME, {}, 0, 7, false},
        RefusalCase{"offsetBeyond32BitSectors", 5, FSA_CT_VOLUME, {Piece(1, 3ull << 40, 16 * kMiB)}, 0, 7, false},
        RefusalCase{"sizeBeyond32BitSectors", 5, FSA_CT_VOLUME, {Piece(1, kMiB, 3ull << 40)}, 0, 7, false},
        RefusalCase{"stripeSizeBeyond32BitSectors", 5, FSA_CT_STRIPE, Pieces(3, 1ull << 40), 65536, 7, false},
        RefusalCase{"driveNotAttached", 5, FSA_CT_VOLUME, {Piece(9, kAnywhere, 16 * kMiB)}, 0, 12, false},
        RefusalCase{"targetBeyondAHandle", 5, FSA_CT_VOLUME, {Piece(16, kAnywhere, 16 * kMiB)}, 0, 12, false}),
    [](const auto& i) { return std::string(i.param.name); });

// The result is the largest of 9, 5 and 3 that divides the count with at least two groups. 18
// gives 9, 15 gives 5, and 9 gives 3 because 9 would be one group. 3, 5, 7 and 0 give 0.
TEST(StripeOfRaid5Groups, TheLargestOfThreeFiveAndNineWithTwoGroupsOrMore) {
  struct Row {
    u32 count, groupSize;
  };
  for (const Row r : {Row{6, 3}, Row{9, 3}, Row{10, 5}, Row{12, 3}, Row{15, 5}, Row{18, 9}, Row{45, 9}, Row{3, 0},
                      Row{5, 0}, Row{7, 0}, Row{0, 0}})
    EXPECT_EQ(CT_StripeOfRaid5GroupSize(r.count), r.groupSize) << r.count << " pieces";
}

TEST(DiskOffset, AllOnesStaysAnywhere) {
  // Offsets are converted from bytes to sectors, but all ones is kept as all ones.
  EXPECT_EQ(CT_FindDiskOffset(-1), 0xFFFFFFFFu);
  EXPECT_EQ(CT_FindDiskOffset(65536), 128u);
  EXPECT_EQ(CT_FindDiskOffset(511), 0u);
  // (2^41 + 1024) / 512 = 2^32 + 2, of which only the low word, 2, remains.
  EXPECT_EQ(CT_FindDiskOffset(static_cast<long long>((1ull << 41) + 1024)), 2u) << "the low 32 bits";
}

// ---- the create command's answers ---------------------------------------------------------

TEST_F(CreateTest, AnswersTheCommandTakesForMade) {
  struct Row {
    u32 reply;
    FSA_STATUS status;
  };
  // Every "made" answer counts as a create. CT_OK and 0 do not, and come back as 522.
  for (const Row r : {Row{CT_VOLUME_OF_MIRRORS_CREATED, 1}, Row{CT_RAID10_CREATED, 1}, Row{CT_STRIPE_OF_RAID5_CREATED, 1},
                      Row{CT_STRIPE_CREATED, 1}, Row{CT_VOLUME_ADDED, 1}, Row{CT_RAID5_CREATED, 1},
                      Row{CT_MIRROR_GENERATED, 1}, Row{CT_MIRROR_START, 1}, Row{CT_OK, 522}, Row{0, 522}}) {
    // Forces adapter 0's answer to configuration command 179 for the create that follows.
    emu.Control({"force-reply", "0", "ct", "179", std::to_string(r.reply)});
    EXPECT_EQ(Create(5, FSA_CT_VOLUME, {Piece(1, kAnywhere, 16 * kMiB)}), r.status) << "reply " << r.reply;
  }
}

// Firmware that knows neither form of the command: the create did not
// happen, and nothing changed.
class NeitherFormTest : public CreateTest {
 protected:
  // The emulated controller refuses both command numbers.
  NeitherFormTest() : CreateTest(CreateConfig({{"refused", {179, 124}}})) {}
};

TEST_F(NeitherFormTest, IsACreateThatDidNotHappen) {
  const std::string before = WholeModel();
  ClearLog();
  EXPECT_EQ(Create(5, FSA_CT_VOLUME, {Piece(1, kAnywhere, 16 * kMiB)}), FSA_STS_CANNOT_CREATE_CONTAINER);
  // Both forms were tried, one each, before the library gave up.
  EXPECT_EQ(Sent(CT_CREATE_CONTAINER).size(), 1u);
  EXPECT_EQ(Sent(CT_CREATE_CONTAINER_OLD).size(), 1u);
  EXPECT_EQ(WholeModel(), before);
}

// ---- containers of containers -------------------------------------------------------------

TEST_F(CreateTest, ContainersOfContainers) {
  // Four single-piece volumes on disks 1 to 4 serve as members for the sets below.
  ASSERT_EQ(Create(40, FSA_CT_VOLUME, {Piece(1, kAnywhere, 16 * kMiB)}), FSA_STS_SUCCESS);
  ASSERT_EQ(Create(41, FSA_CT_VOLUME, {Piece(2, kAnywhere, 16 * kMiB)}), FSA_STS_SUCCESS);
  ASSERT_EQ(Create(42, FSA_CT_VOLUME, {Piece(3, kAnywhere, 16 * kMiB)}), FSA_STS_SUCCESS);
  ASSERT_EQ(Create(43, FSA_CT_VOLUME, {Piece(4, kAnywhere, 16 * kMiB)}), FSA_STS_SUCCESS);
  ClearLog();
  const u32 members[] = {40, 41};
  ASSERT_EQ(Outcome([&] { CT_GenerateSecondary(ctx, 5, FSA_CT_VOLUME, members, 2, 0); }), FSA_STS_SUCCESS);
  const std::vector<std::vector<u8>> volumeSet = Sent(CT_CREATE_VOLUME_SET);
  ASSERT_EQ(volumeSet.size(), 1u);
  Layout expected(CT_DATA_SIZE);
  // Byte 0 holds the member count and byte 4 the chunk; the members start at byte 8.
  expected.U32(0, 2);  // member count; the chunk (4) is 0
  expected.U32(8, 40);
  expected.U32(12, 41);
  EXPECT_EQ(volumeSet[0], expected.bytes);
  for (const json& f : Fibs(ContainerCommand)) {
    if (Word(f, 1) == CT_CREATE_VOLUME_SET) {
      // Only the volume-set FIB is checked. Its first parameter word, word 2, holds the new
      // container's number.
      EXPECT_EQ(Word(f, 2), 5u) << "the new number in the first parameter";
    }
  }
  ASSERT_EQ(Describe(5), FSA_STS_SUCCESS);
  EXPECT_EQ(Info()->baseType, FSA_CT_VOLUME);
  EXPECT_EQ(Info()->memberCount, 2u);
  EXPECT_EQ(Info()->membersAreDevices, 0u);
  // The members are containers, so member 1 is container 41, not a disk.
  EXPECT_EQ(FsaMemberContainer(Info(), 1).number, 41u);

  const u32 stripeMembers[] = {42, 43};
  ClearLog();
  ASSERT_EQ(Outcome([&] { CT_GenerateSecondary(ctx, 6, FSA_CT_STRIPE, stripeMembers, 2, 65536); }), FSA_STS_SUCCESS);
  const std::vector<std::vector<u8>> stripeSet = Sent(CT_CREATE_STRIPE_SET);
  ASSERT_EQ(stripeSet.size(), 1u);
  // 65536 bytes = 128 sectors, at the same byte 4 that stays 0 for the volume set.
  EXPECT_EQ(At(stripeSet[0], 4), 128u) << "the chunk in sectors";
  ASSERT_EQ(Describe(6), FSA_STS_SUCCESS);
  EXPECT_EQ(Info()->baseType, FSA_CT_STRIPE);

  // Not made: a member taken already, another type; nothing changes.
  const std::string before = WholeModel();
  // Members 40 and 41 already belong to container 5.
  EXPECT_EQ(Outcome([&] { CT_GenerateSecondary(ctx, 7, FSA_CT_VOLUME, members, 2, 0); }),
            FSA_STS_CANNOT_CREATE_MULTILEVEL);
  ClearLog();
  EXPECT_EQ(Outcome([&] { CT_GenerateSecondary(ctx, 7, FSA_CT_RAID5, members, 2, 0); }),
            FSA_STS_CANNOT_CREATE_MULTILEVEL);
  // The RAID-5 set was refused without a set command being sent.
  EXPECT_TRUE(Sent(CT_CREATE_VOLUME_SET).empty());
  // Forty-nine members, all naming 40, exceed the count a set takes.
  const std::vector<u32> many(49, 40);
  EXPECT_EQ(Outcome([&] { CT_GenerateSecondary(ctx, 7, FSA_CT_VOLUME, many.data(), 49, 0); }),
            FSA_STS_TOO_MANY_ELEMENTS);
  EXPECT_EQ(WholeModel(), before);
}

// ---- the free-number search --------------------------------------------------------------

class FreeNumberTest : public CreateTest {
 protected:
  // Containers 0 and 63; the records of a stripe (1) the controller forgot
  // stay on disks 1 and 2.
  FreeNumberTest()
      : CreateTest(OneAdapterConfig(
            0, {{"disks", CreateDisks()},
                {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}},
                                            {{"kind", "volume"}, {"number", 63}, {"disks", {3}}},
                                            {{"kind", "stripe"}, {"number", 1}, {"disks", {1, 2}}, {"phantom", true}}})}})) {}
};

TEST_F(FreeNumberTest, SkipsNumbersInUseByContainersAndTheirPartitions) {
  // Searching up from the bottom, 1 is skipped because its records remain on disks 1 and 2, even
  // though the controller has no such container.
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 0, 0), 2u) << "1 is named by records on the disks";
  // Searching down from the top, 63 is taken, so the answer is 62.
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 1, 0), 62u);
}

// A controller that answers a container count beyond the numbers the
// program handles: the search goes no further than they do.
TEST_F(FreeNumberTest, GoesNoFurtherThanTheContainerNumbers) {
  // The container count is read when the handle opens, so the forced answer only counts after a
  // reopen.
  Close();
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_GET_CONTAINER_COUNT), "200", "1"});
  Open();
  // Lifts the forced answer so the searches below get the controller's normal replies.
  emu.Control({"clear-injections"});
  ASSERT_EQ(ctx->generalInfo.highestContainerNumber, 199u);
  // The downward search starts at the highest number the program handles, not at 199.
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 1, 0), CT_CONTAINER_NUMBERS - 1);
  EXPECT_EQ(CT_GetNextFreeContainer(ctx, 0, 0), 2u);
}

class FullNumbersTest : public CreateTest {
 protected:
  // Two container numbers, both in use, so neither direction finds a free one.
  FullNumbersTest()
      : CreateTest(OneAdapterConfig(
            0, {{"disks", CreateDisks()},
                {"settings", {{"containerCount", 2}, {"hostVisibleLimit", 2}}},
                {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}},
                                            {{"kind", "volume"}, {"number", 1}, {"disks", {1}}}})}})) {}
};

TEST_F(FullNumbersTest, NoFreeNumberIs17) {
  // Called with 1 as the last argument, the search throws when no number is free.
  EXPECT_EQ(Outcome([&] { CT_GetNextFreeContainer(ctx, 0, 1); }), FSA_STS_NO_MORE_CONTAINERS);
  EXPECT_EQ(Outcome([&] { CT_GetNextFreeContainer(ctx, 1, 1); }), FSA_STS_NO_MORE_CONTAINERS);
}

}  // namespace
