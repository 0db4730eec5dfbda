// The controller's flash against the emulator: a save, a compare, an update
// from a changed image (the build the controller reports changes and
// survives the emulator's restart), and what a refused or failed save,
// update or compare leaves: the flash as it was, no transfer completed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_flash.h"
#include "api/fa_api.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "port/fsa_fib.h"
#include "port/fsa_flash.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<unsigned char>;

// Small regions keep each pass at a few dozen requests; both are whole
// pieces, so a save reads each region to its end.
constexpr u32 kBiosSize = 10 * SCSI_FLASH_PIECE;
constexpr u32 kFirmwareSize = 40 * SCSI_FLASH_PIECE;
constexpr u32 kFactoryBuild = 4574;  // the emulator's default firmware build
constexpr size_t kDirectoryAt = 64;  // where the emulator's factory image keeps its directory
constexpr u32 kRoom = 0x10000;

std::string FlashConfig(const json& info = json::object()) {
  json adapter{{"flash", {{"biosSize", kBiosSize}, {"firmwareSize", kFirmwareSize}}}};
  if (!info.empty()) adapter["info"] = info;
  return OneAdapterConfig(0, adapter);
}

// One flash request as the emulator logged it.
struct Sent {
  u32 offset, length, function;
};

class FlashTest : public DeviceTest {
 protected:
  explicit FlashTest(const std::string& config = FlashConfig()) : DeviceTest(config) {}
  void SetUp() override {
    DeviceTest::SetUp();
    char templ[] = "/tmp/qrt-flash-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    Open();
  }
  void TearDown() override {
    DeviceTest::TearDown();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  Bytes Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  FSA_STATUS Save(const std::string& name) { return FsaReadFlashToFile(handle, Path(name).c_str()); }
  FSA_STATUS Load(const std::string& name) {
    set.assign(kRoom, 0);
    return FsaCreateUFIfromFile(Path(name).c_str(), set.data(), kRoom);
  }
  // Loads the file, then updates (mode 1) or compares (mode 0).
  FSA_STATUS Apply(const std::string& name, unsigned mode) {
    const FSA_STATUS loaded = Load(name);
    if (loaded != FSA_STS_SUCCESS) return loaded;
    return FsaUpdateFlashImages(set.data(), kRoom, mode, handle);
  }

  UFI_FILE_HEADER Header() const {
    UFI_FILE_HEADER h;
    std::memcpy(&h, set.data(), sizeof(h));
    return h;
  }
  UFI_IMAGE_HEADER ImageHeader(u32 i) const {
    UFI_IMAGE_HEADER h;
    std::memcpy(&h, set.data() + sizeof(UFI_FILE_HEADER) + sizeof(h) * i, sizeof(h));
    return h;
  }
  Bytes ImageData(u32 i) const {
    const UFI_IMAGE_HEADER h = ImageHeader(i);
    return Bytes(set.begin() + h.offset, set.begin() + h.offset + h.size);
  }

  // Writes a new set file of these images.
  void Write(const std::string& name, const std::vector<std::pair<u32, Bytes>>& images, u32 build,
             const controller_id_t& id) {
    std::vector<UFI_IMAGE_ROW> rows;
    for (const auto& [imageId, data] : images) rows.push_back({imageId, static_cast<u32>(data.size()), data.data()});
    UFI_FILE_HEADER header;
    UFI_IMAGE_HEADER headers[UFI_MAX_IMAGES];
    createHeader(id, rows.data(), static_cast<u32>(rows.size()), build, &header, headers);
    ASSERT_EQ(writeUFIToFile(Path(name).c_str(), header, headers, rows.data(), static_cast<u32>(rows.size())), 0);
  }
  controller_id_t IdOfSet() const {
    controller_id_t id;
    std::memcpy(id.word, Header().identity, sizeof(id.word));
    return id;
  }
  // The saved set with its firmware changed and naming `build`.
  void WriteChangedFirmware(const std::string& from, const std::string& name, u32 build) {
    ASSERT_EQ(Load(from), 1u);
    Bytes bios = ImageData(0), firmware = ImageData(1);
    for (size_t i = 1000; i < 1100; ++i) firmware[i] ^= 0x5A;
    std::memcpy(firmware.data() + kDirectoryAt + FLASH_DIRECTORY_BUILD, &build, sizeof(build));
    Write(name, {{ImageHeader(0).imageId, bios}, {ImageHeader(1).imageId, firmware}}, build, IdOfSet());
  }

  // The flash requests of the log, in order.
  std::vector<Sent> FlashRequests() {
    std::vector<Sent> out;
    for (const json& f : Fibs(ContainerCommand))
      if (Word(f, 0) == VM_DeviceMethod && Word(f, 4) == SCSI_METHOD_FLASH)
        out.push_back({Word(f, 5), Word(f, 6), Word(f, 7)});
    return out;
  }
  size_t Count(const std::vector<Sent>& sent, u32 function) {
    size_t n = 0;
    for (const Sent& s : sent) n += s.function == function;
    return n;
  }
  u32 FirmwareBuild() { return Model("info")[AIW_FIRMWARE_REV + 1].get<u32>(); }
  u32 BiosBuild() { return Model("info")[AIW_BIOS_REV + 1].get<u32>(); }

  std::string dir;
  Bytes set;
};

// The administrator's road: save, compare, update from a changed image,
// compare again; the new build is reported and survives a restart.
TEST_F(FlashTest, SaveCompareUpdateCompare) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  struct stat st;
  ASSERT_EQ(stat(Path("fw01.UFI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(Load("fw.ufi"), 1u);
  const UFI_FILE_HEADER h = Header();
  EXPECT_EQ(h.imageCount, 2u);
  EXPECT_EQ(h.buildNumber, kFactoryBuild);
  EXPECT_EQ(h.totalSize, 76u + 40u + kBiosSize + kFirmwareSize);
  EXPECT_EQ(h.identity[0], 0x0210u);
  EXPECT_EQ(h.identity[2], 0x4574u);
  EXPECT_EQ(ImageHeader(0).imageId, 6u) << "BIOS of this adapter type first";
  EXPECT_EQ(ImageHeader(0).size, kBiosSize);
  EXPECT_EQ(ImageHeader(1).imageId, 5u);
  EXPECT_EQ(ImageHeader(1).size, kFirmwareSize);
  EXPECT_EQ(ImageHeader(1).build, kFactoryBuild);

  ClearLog();
  EXPECT_EQ(Apply("fw.ufi", 0), 1u);
  const std::vector<Sent> compared = FlashRequests();
  EXPECT_EQ(Count(compared, SCSI_FLASH_READ_BIOS), 10u);
  EXPECT_EQ(Count(compared, SCSI_FLASH_READ_FIRMWARE), 40u);
  EXPECT_EQ(compared.size(), 51u) << "the identity and the reads, nothing written";

  WriteChangedFirmware("fw.ufi", "new.ufi", 4600);
  EXPECT_EQ(Apply("new.ufi", 0), FSA_STS_FLASH_COMPARE_DIFFERS);
  ClearLog();
  ASSERT_EQ(Apply("new.ufi", 1), 1u);
  const std::vector<Sent> updated = FlashRequests();
  EXPECT_EQ(Count(updated, SCSI_FLASH_START_BIOS), 1u);
  EXPECT_EQ(Count(updated, SCSI_FLASH_START_FIRMWARE), 1u);
  EXPECT_EQ(Count(updated, SCSI_FLASH_WRITE), 50u);
  EXPECT_EQ(Count(updated, SCSI_FLASH_COMPLETE), 2u);
  EXPECT_EQ(FirmwareBuild(), 4600u);
  EXPECT_EQ(Apply("new.ufi", 0), 1u);
  EXPECT_EQ(Apply("fw.ufi", 0), FSA_STS_FLASH_COMPARE_DIFFERS);

  // The flash and the build outlast the emulator's end (even a kill).
  Close();
  emu.Process().Kill();
  ASSERT_TRUE(emu.Process().Start());
  Open();
  EXPECT_EQ(FirmwareBuild(), 4600u);
  EXPECT_EQ(Apply("new.ufi", 0), 1u);
  FSA_GENERAL_INFO gi;
  ASSERT_EQ(FsaGetGeneralInformation(handle, &gi), 1u);
  EXPECT_EQ(gi.controllerFirmwareRevision.build, 4600u);
}

// A piece that fails in the middle of an update: the transfer is never
// completed, nothing after it is sent, the flash and its build stay as they
// were, and the update reports failure.
TEST_F(FlashTest, FailedPieceLeavesTheFlash) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  WriteChangedFirmware("fw.ufi", "new.ufi", 4600);
  emu.Control({"flash-fail", "0", "piece", "20"});  // a piece of the firmware image
  ClearLog();
  EXPECT_EQ(Apply("new.ufi", 1), FSA_STS_FIRMWARE_WRITE_FAILED);
  const std::vector<Sent> sent = FlashRequests();
  ASSERT_FALSE(sent.empty());
  // The BIOS, completed before the firmware failed, is written back from
  // what was read before the update: after the failed piece, only the
  // BIOS's own start, its pieces, its completion and its read-back.
  size_t failed = 0, writes = 0;
  for (size_t i = 0; i < sent.size() && writes < 20; ++i)
    if (sent[i].function == SCSI_FLASH_WRITE && ++writes == 20) failed = i;
  ASSERT_EQ(writes, 20u);
  ASSERT_LT(failed + 1, sent.size());
  EXPECT_EQ(sent[failed + 1].function, SCSI_FLASH_START_BIOS);
  for (size_t i = failed + 1; i < sent.size(); ++i)
    EXPECT_TRUE(sent[i].function == SCSI_FLASH_START_BIOS || sent[i].function == SCSI_FLASH_WRITE ||
                sent[i].function == SCSI_FLASH_COMPLETE || sent[i].function == SCSI_FLASH_READ_BIOS)
        << "request " << i << " after the failed piece: " << sent[i].function;
  EXPECT_EQ(Count(sent, SCSI_FLASH_WRITE), 20u + kBiosSize / SCSI_FLASH_PIECE);
  EXPECT_EQ(Count(sent, SCSI_FLASH_COMPLETE), 2u) << "the BIOS and its write-back; the firmware never";
  EXPECT_EQ(FirmwareBuild(), kFactoryBuild);
  EXPECT_EQ(Apply("fw.ufi", 0), 1u) << "the firmware is the one saved before";
  EXPECT_EQ(Model("flash").value("failPiece", 0u), 0u) << "the failure was spent";
}

// A start the controller refuses (an image larger than its region): the
// update fails at once, with no piece sent and the flash as it was.
TEST_F(FlashTest, RefusedStartSendsNothing) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  ASSERT_EQ(Load("fw.ufi"), 1u);
  Bytes firmware = ImageData(1);
  firmware.resize(kFirmwareSize + 4, 0x11);
  Write("big.ufi", {{5, firmware}, {6, ImageData(0)}}, kFactoryBuild, IdOfSet());
  ClearLog();
  EXPECT_EQ(Apply("big.ufi", 1), FSA_STS_FIRMWARE_WRITE_FAILED);
  const std::vector<Sent> sent = FlashRequests();
  // The identity, the firmware region read (to write it back should the
  // BIOS after it fail), and the refused start: nothing else.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front().function, SCSI_FLASH_IDENTITY);
  EXPECT_EQ(sent.back().function, SCSI_FLASH_START_FIRMWARE);
  EXPECT_EQ(Count(sent, SCSI_FLASH_READ_FIRMWARE), sent.size() - 2) << "only reads before the start";
  EXPECT_EQ(Apply("fw.ufi", 0), 1u);
}

TEST_F(FlashTest, FailedCompletionLeavesTheFlash) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  // Only the BIOS image, changed.
  ASSERT_EQ(Load("fw.ufi"), 1u);
  Bytes bios = ImageData(0);
  bios[100] ^= 1;
  Write("bios.ufi", {{6, bios}}, kFactoryBuild, IdOfSet());
  emu.Control({"flash-fail", "0", "complete"});
  EXPECT_EQ(Apply("bios.ufi", 1), FSA_STS_FIRMWARE_WRITE_FAILED);
  EXPECT_EQ(Apply("fw.ufi", 0), 1u);
  EXPECT_EQ(Apply("bios.ufi", 1), 1u) << "the next update goes through";
  EXPECT_EQ(Apply("fw.ufi", 0), FSA_STS_FLASH_COMPARE_DIFFERS);
}

// A set made for another controller: compare goes on, update writes nothing.
TEST_F(FlashTest, OtherControllerIsNotWritten) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  ASSERT_EQ(Load("fw.ufi"), 1u);
  controller_id_t other = IdOfSet();
  other.word[2] = 0x4575;
  Write("other.ufi", {{6, ImageData(0)}, {5, ImageData(1)}}, kFactoryBuild, other);
  EXPECT_EQ(Apply("other.ufi", 0), 1u) << "the images are the controller's";
  ClearLog();
  EXPECT_EQ(Apply("other.ufi", 1), FSA_STS_FLASH_WRONG_CONTROLLER);
  const std::vector<Sent> sent = FlashRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].function, SCSI_FLASH_IDENTITY);
}

// Image id 3 is skipped; an empty image is started and completed with no
// piece, and then reads as erased flash.
TEST_F(FlashTest, SkippedAndEmptyImages) {
  Write("odd.ufi", {{3, Bytes(300, 1)}, {6, Bytes()}}, 1, controller_id_t{{0x0210, 0, 0x4574, 0}});
  ClearLog();
  EXPECT_EQ(Apply("odd.ufi", 1), 1u);
  const std::vector<Sent> sent = FlashRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].function, SCSI_FLASH_START_BIOS);
  EXPECT_EQ(sent[1].length, 0u);
  EXPECT_EQ(sent[2].function, SCSI_FLASH_COMPLETE);
  ASSERT_EQ(Save("after.ufi"), 1u);
  ASSERT_EQ(Load("after.ufi"), 1u);
  EXPECT_EQ(ImageData(0), Bytes(kBiosSize, 0xFF));
}

// The header used is the one in the buffer given: a save in between does
// not change what an update checks or writes.
TEST_F(FlashTest, UpdateUsesTheBufferItIsGiven) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  WriteChangedFirmware("fw.ufi", "new.ufi", 4600);
  ASSERT_EQ(Load("new.ufi"), 1u);
  const Bytes loaded = set;
  ASSERT_EQ(Save("between.ufi"), 1u);
  set = loaded;
  EXPECT_EQ(FsaUpdateFlashImages(set.data(), kRoom, 1, handle), 1u);
  EXPECT_EQ(FirmwareBuild(), 4600u);
  // A buffer whose set was damaged after the load is refused before any request.
  set[2000] ^= 1;
  ClearLog();
  EXPECT_EQ(FsaUpdateFlashImages(set.data(), kRoom, 1, handle), FSA_STS_FLASH_FILE_CORRUPT);
  EXPECT_TRUE(FlashRequests().empty());
  EXPECT_EQ(FsaUpdateFlashImages(set.data(), kRoom, 2, handle), FSA_STS_BAD_PARAMETER) << "no third mode";
}

TEST_F(FlashTest, SaveRefusals) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  const Bytes first = Contents("fw01.UFI");
  EXPECT_EQ(Save("fw01.ufi"), FSA_STS_FLASH_FILE_EXISTS);
  EXPECT_EQ(Contents("fw01.UFI"), first);
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("ln01.UFI").c_str()), 0);
  EXPECT_EQ(Save("ln"), FSA_STS_FLASH_FILE_EXISTS);
  EXPECT_NE(access(Path("elsewhere").c_str(), F_OK), 0);
  EXPECT_EQ(Save("missing/fw"), FSA_STS_FLASH_FILE_WRITE_FAILED);
  emu.Control({"force-reply", "0", "method", std::to_string(SCSI_METHOD_FLASH), "1"});
  EXPECT_EQ(Save("id"), FSA_STS_FLASH_IDENTITY_FAILED);
  EXPECT_NE(access(Path("id01.UFI").c_str(), F_OK), 0);
}

// Writing needs a read-write open; comparing does not.
TEST_F(FlashTest, ReadOnlyOpenCompares) {
  ASSERT_EQ(Save("fw.ufi"), 1u);
  Close();
  Open(FSA_ACC_READ_ONLY);
  ClearLog();
  EXPECT_EQ(Apply("fw.ufi", 1), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_TRUE(FlashRequests().empty());
  EXPECT_EQ(Apply("fw.ufi", 0), 1u);
  EXPECT_EQ(Save("ro.ufi"), 1u);
}

// A controller with one flash image: one image, id 4 for this type, and an
// update of it changes the build of both.
class OneImageFlashTest : public FlashTest {
 protected:
  OneImageFlashTest() : FlashTest(FlashConfig({{"0", 13}, {"21", 2}})) {}
};

TEST_F(OneImageFlashTest, SavesAndUpdatesTheImage) {
  ASSERT_EQ(Save("one.ufi"), 1u);
  ASSERT_EQ(Load("one.ufi"), 1u);
  ASSERT_EQ(Header().imageCount, 1u);
  EXPECT_EQ(ImageHeader(0).imageId, 4u);
  EXPECT_EQ(ImageHeader(0).size, kFirmwareSize);
  Bytes image = ImageData(0);
  const u32 build = 4700;
  std::memcpy(image.data() + kDirectoryAt + FLASH_DIRECTORY_BUILD, &build, sizeof(build));
  Write("new.ufi", {{4, image}}, build, IdOfSet());
  EXPECT_EQ(Apply("new.ufi", 1), 1u);
  EXPECT_EQ(FirmwareBuild(), build);
  EXPECT_EQ(BiosBuild(), build);
}

// An adapter type whose flash the save does not know is refused, not saved
// as nothing.
class UnknownTypeFlashTest : public FlashTest {
 protected:
  UnknownTypeFlashTest() : FlashTest(FlashConfig({{"0", 5}})) {}
};

TEST_F(UnknownTypeFlashTest, SaveIsRefused) {
  EXPECT_EQ(Save("fw.ufi"), FSA_STS_NOT_SUPPORTED);
  EXPECT_NE(access(Path("fw01.UFI").c_str(), F_OK), 0);
}

}  // namespace
