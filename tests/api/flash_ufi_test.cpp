// UFI files without a controller: the file names of a series, a set written
// and loaded again, the damage a load refuses (and that it never stores
// beyond the caller's buffer), series of several files, and a save that
// never overwrites a file or follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/devices/fa_flash.h"
#include "port/fsa_flash.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr controller_id_t kId{{0x0210, 0, 0x4574, 0}};

// An image of `size` bytes of a pattern, with a flash directory naming
// `build` when `build` is not 0.
Bytes Image(u32 size, u32 seed, u32 build = 0) {
  Bytes b(size);
  for (u32 i = 0; i < size; ++i) b[i] = static_cast<unsigned char>((i * 7 + seed) & 0xFF);
  // Bytes follow i*7 + seed modulo 256, so seed 1 starts 1, 8, 15 and seed 2 starts 2, 9, 16, and
  // two images never match by chance. The directory goes at offset 64 only if the image holds 64 +
  // FLASH_DIRECTORY_SIZE bytes; a smaller image ignores `build`.
  if (build != 0 && size >= 64 + FLASH_DIRECTORY_SIZE) {
    std::memcpy(b.data() + 64, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE);
    std::memcpy(b.data() + 64 + FLASH_DIRECTORY_BUILD, &build, sizeof(build));
  }
  return b;
}

struct Row {
  u32 id;
  Bytes data;
};

// A whole set as a save lays it out.
Bytes SetOf(const std::vector<Row>& rows, u32 build) {
  // Each row points into the caller's vectors, so `rows` must outlive this call. createHeader
  // fills one image header per row and chooses every image's offset.
  std::vector<UFI_IMAGE_ROW> r;
  for (const Row& row : rows) r.push_back({row.id, static_cast<u32>(row.data.size()), row.data.data()});
  UFI_FILE_HEADER header;
  UFI_IMAGE_HEADER images[UFI_MAX_IMAGES];
  createHeader(kId, r.data(), static_cast<u32>(r.size()), build, &header, images);
  // The buffer starts zeroed, so the gap after an image whose length is not a multiple of four
  // stays zero. The 3001-byte firmware of TwoImageSet takes 3004 bytes of the total.
  Bytes set(header.totalSize, 0);
  std::memcpy(set.data(), &header, sizeof(header));
  // The layout is the file header at 0, then the image headers back to back, then each image at
  // the offset createHeader gave it.
  for (size_t i = 0; i < r.size(); ++i) {
    std::memcpy(set.data() + sizeof(header) + sizeof(UFI_IMAGE_HEADER) * i, &images[i], sizeof(images[i]));
    std::memcpy(set.data() + images[i].offset, r[i].data, r[i].size);
  }
  return set;
}

// This is the reference set. Image 6 holds 1000 bytes at 116 (76 header bytes plus two 20-byte
// image headers), and image 5 holds 3001 bytes at 1116, so the total is 4120. Byte 2000, which the
// damage cases flip, lies inside image 5.
Bytes TwoImageSet() { return SetOf({{6, Image(1000, 1)}, {5, Image(3001, 2, 4600)}}, 4600); }

UFI_FILE_HEADER HeaderOf(const Bytes& set) {
  UFI_FILE_HEADER h;
  std::memcpy(&h, set.data(), sizeof(h));
  return h;
}
// The Put helpers write back at the offsets the readers use and leave every checksum alone. Call
// Reseal afterwards unless the test wants a checksum failure.
void PutHeader(Bytes* set, const UFI_FILE_HEADER& h) { std::memcpy(set->data(), &h, sizeof(h)); }
UFI_IMAGE_HEADER ImageHeaderOf(const Bytes& set, u32 i) {
  UFI_IMAGE_HEADER h;
  std::memcpy(&h, set.data() + sizeof(UFI_FILE_HEADER) + sizeof(h) * i, sizeof(h));
  return h;
}
void PutImageHeader(Bytes* set, u32 i, const UFI_IMAGE_HEADER& h) {
  std::memcpy(set->data() + sizeof(UFI_FILE_HEADER) + sizeof(h) * i, &h, sizeof(h));
}
// Makes the set's checksum words right again after a change.
void Reseal(Bytes* set) {
  // The file checksum is summed with the placeholder pair 0 / 0xFFFFFFFF in its fields, then
  // stored with its complement. The header test confirms that a sum over the finished set gives
  // the stored value again. Image checksums are not touched.
  UFI_FILE_HEADER h = HeaderOf(*set);
  h.checksum = 0;
  h.checksumComplement = 0xFFFFFFFF;
  PutHeader(set, h);
  h.checksum = static_cast<u32>(calcChecksum(set->data(), static_cast<int>(set->size())));
  h.checksumComplement = ~h.checksum;
  PutHeader(set, h);
}

class UfiFileTest : public ::testing::Test {
 protected:
  // Each test gets its own fresh folder, so names such as fw01.UFI never collide between tests.
  // TearDown deletes the folder with everything in it.
  void SetUp() override {
    char templ[] = "/tmp/qrt-ufi-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // The stream truncates anything already there. Tests use it to plant the files that a save must
  // leave alone.
  void Store(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Loads into a buffer of exactly `room` bytes (the sanitizer sees any
  // store beyond it).
  FSA_STATUS Load(const std::string& name, u32 room = 0x4000) {
    // The 0xEE fill shows which bytes the load never wrote. The vector is exactly `room` bytes,
    // and the default of 0x4000 holds the 4120-byte set with room to spare.
    loaded.assign(room, 0xEE);
    return FsaCreateUFIfromFile(Path(name).c_str(), loaded.data(), room);
  }

  std::string dir;
  Bytes loaded;
};

// Worked cases: "fw.ufi" loses its extension and gets disk 1 as "01" plus ".UFI". "fw01.ufi" maps
// to the same fw01.UFI, and disk 123 keeps only its first two digits, "12".
TEST(UfiNames, FileOfASeries) {
  struct Case {
    const char* given;
    int disk;
    const char* name;
  } cases[] = {
      {"fw.ufi", 1, "fw01.UFI"},          {"fw01.ufi", 1, "fw01.UFI"},
      {"fw10.ufi", 1, "fw1001.UFI"},      {"firmware", 1, "firmware01.UFI"},
      {"fw.ufi", 2, "fw02.UFI"},          {"a.b", 1, "a.b01.UFI"},  // a dot at index 1 is no extension
      {"fw.ufi", 123, "fw12.UFI"},        // two digits at most
      // A dot in a folder's name is no extension: the file stays in that folder.
      {"/tmp/run.d/fw", 1, "/tmp/run.d/fw01.UFI"},
      {"/tmp/run.d/fw.ufi", 1, "/tmp/run.d/fw01.UFI"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(createFilename(&out, c.given, c.disk)) << c.given;
    EXPECT_EQ(out, c.name) << c.given;
  }
  // A refused name must leave the output string untouched.
  std::string out = "kept";
  EXPECT_FALSE(createFilename(&out, std::string(5000, 'a').c_str(), 1)) << "a name longer than a path";
  EXPECT_EQ(out, "kept");
}

TEST(UfiDirectory, OnlyAWholeDirectoryCounts) {
  Bytes image(200, 0);
  // The marker sits in the last bytes, so the build word after it would fall beyond the image and
  // the directory is not found. A second whole copy at offset 10 is returned by its address.
  const size_t at = image.size() - FLASH_DIRECTORY_MARKER_SIZE;  // the marker fits, its build word does not
  std::memcpy(image.data() + at, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE);
  EXPECT_EQ(locateFlashDirectory(image.data(), static_cast<int>(image.size())), nullptr);
  std::memcpy(image.data() + 10, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE);
  EXPECT_EQ(locateFlashDirectory(image.data(), static_cast<int>(image.size())), image.data() + 10);
}

TEST(UfiHeader, LayoutAndChecksums) {
  const Bytes set = TwoImageSet();
  const UFI_FILE_HEADER h = HeaderOf(set);
  EXPECT_EQ(std::string(h.title, 31), std::string("Corvane User Flash Image B4600\x1A", 31));
  EXPECT_EQ(h.title[31], 0);
  // The 3001-byte firmware counts as 3004 here, while its image header records 3001 (see the
  // checksum below).
  EXPECT_EQ(h.totalSize, 76u + 40u + 1000u + 3004u);
  EXPECT_EQ(h.diskNumber, 1u);
  EXPECT_EQ(h.diskCount, 1u);
  EXPECT_EQ(h.imageCount, 2u);
  EXPECT_EQ(h.buildNumber, 4600u);
  EXPECT_EQ(h.checksumComplement, ~h.checksum);
  // The sum over the finished set gives the stored checksum again.
  EXPECT_EQ(static_cast<u32>(calcChecksum(set.data(), static_cast<int>(set.size()))), h.checksum);
  const UFI_IMAGE_HEADER bios = ImageHeaderOf(set, 0), firmware = ImageHeaderOf(set, 1);
  EXPECT_EQ(bios.offset, 116u);
  EXPECT_EQ(firmware.offset, 1116u);
  EXPECT_EQ(firmware.build, 4600u);
  EXPECT_EQ(bios.build, 0u);
  // The image checksum covers only the image's own 3001 bytes, not the padding after it.
  EXPECT_EQ(firmware.checksum, static_cast<u32>(calcChecksum(set.data() + 1116, 3001)));
  // A build of five digits loses the end mark; byte 31 stays 0.
  const UFI_FILE_HEADER big = HeaderOf(SetOf({{5, Image(8, 0)}}, 123456));
  EXPECT_EQ(std::string(big.title, 31), "Corvane User Flash Image B12345");
  EXPECT_EQ(big.title[31], 0);
}

TEST_F(UfiFileTest, WrittenSetLoadsAgain) {
  const Bytes bios = Image(1000, 1), firmware = Image(3001, 2, 4600);
  const UFI_IMAGE_ROW rows[] = {{6, 1000, bios.data()}, {5, 3001, firmware.data()}};
  UFI_FILE_HEADER header;
  UFI_IMAGE_HEADER images[2];
  createHeader(kId, rows, 2, 4600, &header, images);
  // Saving under "fw.ufi" writes the first file of a series, fw01.UFI. The result must equal the
  // SetOf layout byte for byte.
  ASSERT_EQ(writeUFIToFile(Path("fw.ufi").c_str(), header, images, rows, 2), 0);
  EXPECT_EQ(Contents("fw01.UFI"), TwoImageSet());
  struct stat st;
  ASSERT_EQ(stat(Path("fw01.UFI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";
  // fw01.ufi names the same file.
  ASSERT_EQ(Load("fw01.ufi"), 1u);
  const Bytes expected = TwoImageSet();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), loaded.begin()));
  // The check passes on the whole 0x4000-byte buffer, which is longer than the set.
  EXPECT_EQ(UFI_CheckSet(loaded.data(), static_cast<u32>(loaded.size())), 1u);
}

// A save never replaces what stands at its name: neither a file nor a link
// (whose target stays untouched).
TEST_F(UfiFileTest, WriteNeverOverwrites) {
  const Bytes data = Image(64, 3);
  const UFI_IMAGE_ROW rows[] = {{4, 64, data.data()}};
  UFI_FILE_HEADER header;
  UFI_IMAGE_HEADER images[1];
  createHeader(kId, rows, 1, 1, &header, images);
  Store("fw01.UFI", Bytes{'o', 'l', 'd'});
  // -5 means something already stands at fw01.UFI. The same code comes back for a link and for a
  // dangling link, while -1 comes back when the folder is missing.
  EXPECT_EQ(writeUFIToFile(Path("fw").c_str(), header, images, rows, 1), -5);
  EXPECT_EQ(Contents("fw01.UFI"), (Bytes{'o', 'l', 'd'}));
  Store("target", Bytes{'t'});
  ASSERT_EQ(symlink(Path("target").c_str(), Path("ln01.UFI").c_str()), 0);
  EXPECT_EQ(writeUFIToFile(Path("ln").c_str(), header, images, rows, 1), -5);
  EXPECT_EQ(Contents("target"), Bytes{'t'});
  ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling01.UFI").c_str()), 0);
  EXPECT_EQ(writeUFIToFile(Path("dangling").c_str(), header, images, rows, 1), -5);
  EXPECT_NE(access(Path("nowhere").c_str(), F_OK), 0) << "a dangling link is not followed";
  EXPECT_EQ(writeUFIToFile(Path("no-such-folder/fw").c_str(), header, images, rows, 1), -1);
}

struct Damage {
  const char* name;
  // `apply` edits the reference set before it is stored, and `status` is what Load must return.
  std::function<void(Bytes*)> apply;
  FSA_STATUS status;
};

class UfiDamageTest : public UfiFileTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(UfiDamageTest, IsRefused) {
  Bytes set = TwoImageSet();
  GetParam().apply(&set);
  // The set is stored as the series' first file, and Load names it "bad.ufi" so the series naming
  // finds it.
  Store("bad01.UFI", set);
  EXPECT_EQ(Load("bad.ufi"), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Load, UfiDamageTest,
    ::testing::Values(
        Damage{"ShortHeader", [](Bytes* s) { s->resize(50); }, FSA_STS_FLASH_FILE_READ_FAILED},
        Damage{"ShortImageHeaders", [](Bytes* s) { s->resize(76 + 30); }, FSA_STS_FLASH_FILE_IMAGE_HEADER},
        Damage{"ShortData", [](Bytes* s) { s->erase(s->end() - 10, s->end()); }, FSA_STS_FLASH_FILE_CORRUPT},
        Damage{"DataAfterTheSet", [](Bytes* s) { s->push_back(0); }, FSA_STS_FLASH_FILE_CORRUPT},
        Damage{"OneDataByte", [](Bytes* s) { (*s)[2000] ^= 1; }, FSA_STS_FLASH_FILE_CORRUPT},
        // Checksum and complement changed alike still fail on the image's sum.
        Damage{"DataByteResealed",
               [](Bytes* s) {
                 (*s)[2000] ^= 1;
                 // Only the file header's checksum is made right again. Image 5's own checksum
                 // still covers the flipped byte 2000.
                 Reseal(s);
               },
               FSA_STS_FLASH_FILE_CORRUPT},
        Damage{"TooManyImages",
               [](Bytes* s) {
                 UFI_FILE_HEADER h = HeaderOf(*s);
                 // The count is refused even though the file checksum is valid.
                 h.imageCount = UFI_MAX_IMAGES + 1;
                 PutHeader(s, h);
                 Reseal(s);
               },
               FSA_STS_FLASH_FILE_CORRUPT},
        Damage{"LargerThanTheBuffer",
               [](Bytes* s) {
                 UFI_FILE_HEADER h = HeaderOf(*s);
                 // 0x4000 + 4 is 16388, four bytes more than Load's default room. The file grows
                 // to match, so only the size check can refuse it, and nothing may be stored past
                 // the buffer.
                 h.totalSize = 0x4000 + 4;
                 PutHeader(s, h);
                 s->resize(h.totalSize, 0);
                 Reseal(s);
               },
               FSA_STS_FLASH_FILE_TOO_LARGE},
        Damage{"ImageBeyondTheSet",
               [](Bytes* s) {
                 UFI_IMAGE_HEADER i = ImageHeaderOf(*s, 1);
                 // 1116 + 0xFFFFFFF0 wraps to 1100 in 32 bits, which would look like an image
                 // inside the set.
                 i.size = 0xFFFFFFF0u;  // offset + size wraps a 32-bit sum
                 PutImageHeader(s, 1, i);
                 Reseal(s);
               },
               FSA_STS_FLASH_FILE_CORRUPT},
        Damage{"ImageOverTheHeaders",
               [](Bytes* s) {
                 UFI_IMAGE_HEADER i = ImageHeaderOf(*s, 0);
                 // Offset 8 falls inside the first 116 bytes, which hold the headers.
                 i.offset = 8;
                 PutImageHeader(s, 0, i);
                 Reseal(s);
               },
               FSA_STS_FLASH_FILE_CORRUPT},
        Damage{"TotalBelowTheHeaders",
               [](Bytes* s) {
                 UFI_FILE_HEADER h = HeaderOf(*s);
                 // 80 covers the 76-byte file header but not the 116 bytes that the two image
                 // headers need.
                 h.totalSize = 80;
                 PutHeader(s, h);
               },
               FSA_STS_FLASH_FILE_CORRUPT},
        // Two files announced, but the first holds the whole set.
        Damage{"SecondFileNeverRead",
               [](Bytes* s) {
                 UFI_FILE_HEADER h = HeaderOf(*s);
                 h.diskCount = 2;
                 PutHeader(s, h);
                 Reseal(s);
               },
               FSA_STS_FLASH_FILE_CORRUPT}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST_F(UfiFileTest, MissingFileIsNotOpened) {
  EXPECT_EQ(Load("absent.ufi"), FSA_STS_FLASH_FILE_OPEN_FAILED);
  ASSERT_EQ(mkdir(Path("folder01.UFI").c_str(), 0700), 0);
  EXPECT_EQ(Load("folder.ufi"), FSA_STS_FLASH_FILE_OPEN_FAILED) << "only a regular file is read";
}

// A set split over two files: the second starts with a header and image
// headers of its own, then goes on with the data.
class UfiSeriesTest : public UfiFileTest {
 protected:
  // The set is marked as two files and resealed, then cut at byte 2500, inside image 5. The second
  // file gets the first 116 bytes again, with its header replaced by h2 (disk 2, optionally
  // changed), followed by bytes 2500 to the end.
  void Split(const std::function<void(UFI_FILE_HEADER*)>& second = nullptr) {
    Bytes set = TwoImageSet();
    UFI_FILE_HEADER h = HeaderOf(set);
    h.diskCount = 2;
    PutHeader(&set, h);
    Reseal(&set);
    const size_t cut = 2500;
    Store("fw01.UFI", Bytes(set.begin(), set.begin() + static_cast<long>(cut)));
    UFI_FILE_HEADER h2 = HeaderOf(set);
    h2.diskNumber = 2;
    if (second) second(&h2);
    // The second file is 116 + (4120 - 2500) = 1736 bytes.
    Bytes file2(set.begin(), set.begin() + 116);
    std::memcpy(file2.data(), &h2, sizeof(h2));
    file2.insert(file2.end(), set.begin() + static_cast<long>(cut), set.end());
    Store("fw02.UFI", file2);
    // `whole` keeps the resealed single set that a correct load must reproduce.
    whole = set;
  }
  Bytes whole;
};

TEST_F(UfiSeriesTest, LoadsAcrossFiles) {
  Split();
  ASSERT_EQ(Load("fw.ufi"), 1u);
  // The second file's repeated headers must be dropped, so the joined buffer equals the single
  // set.
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), loaded.begin()));
}

TEST_F(UfiSeriesTest, RefusesAForeignContinuation) {
  // Each Split stores both files again, so every case sees only its own change. A different build,
  // a disk number other than 2, and a changed title are each refused by a different status.
  Split([](UFI_FILE_HEADER* h) { h->buildNumber = 4601; });
  EXPECT_EQ(Load("fw.ufi"), FSA_STS_FLASH_FILE_OTHER_BUILD);
  Split([](UFI_FILE_HEADER* h) { h->diskNumber = 3; });
  EXPECT_EQ(Load("fw.ufi"), FSA_STS_FLASH_FILE_IMAGE_HEADER);
  Split([](UFI_FILE_HEADER* h) { h->title[0] = 'X'; });
  EXPECT_EQ(Load("fw.ufi"), FSA_STS_FLASH_FILE_OPEN_FAILED);
  Split();
  ASSERT_EQ(unlink(Path("fw02.UFI").c_str()), 0);
  EXPECT_EQ(Load("fw.ufi"), FSA_STS_FLASH_FILE_OPEN_FAILED);
}

}  // namespace
