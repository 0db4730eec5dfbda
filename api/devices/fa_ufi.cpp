// UFI files: the checksum, the flash directory of an image, the file names
// of a series, the header of a set, writing a set as a new file and loading
// a set (one file or a series) into a caller's buffer with its checks.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "api/devices/fa_flash.h"
#include "api/fa_context.h"
#include "port/faux_misc.h"
#include "port/faux_newfile.h"
#include "port/fsa_flash.h"

namespace {

// The fixed file header; HeaderSizeFor adds one image header per image to it.
constexpr u32 kHeaderSize = sizeof(UFI_FILE_HEADER);
constexpr u32 kImageHeaderSize = sizeof(UFI_IMAGE_HEADER);
// File data is read through a transfer buffer of this size.
constexpr size_t kTransferSize = 1024;
// Written after the build number at the end of the title by createHeader.
constexpr u8 kTitleEnd = 0x1A;
// The longest path a name may give (with its terminator).
constexpr size_t kPathRoom = PATH_MAX;

// Image data is laid out on 4-byte boundaries: 5 rounds to 8, and 8 stays 8.
u32 RoundUp4(u32 n) { return (n + 3u) & ~3u; }

// The bytes before the first image: the file header plus imageCount image headers.
u32 HeaderSizeFor(u32 imageCount) { return kHeaderSize + kImageHeaderSize * imageCount; }

// Closes the stream when it goes out of scope, on every path.
class Stream {
 public:
  // Takes ownership of f, which may be null.
  explicit Stream(std::FILE* f) : f_(f) {}
  ~Stream() { Close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  std::FILE* get() const { return f_; }
  // Closes the current stream before holding the next, as the series loader does from one file to
  // the next.
  void Reset(std::FILE* f) {
    Close();
    f_ = f;
  }
  // Hands the stream to the caller, so the destructor no longer closes it.
  std::FILE* Release() { return std::exchange(f_, nullptr); }
  // 0, or EOF when flushing or closing failed.
  int Close() {
    int result = 0;
    if (f_ != nullptr) result = std::fclose(f_);
    f_ = nullptr;
    return result;
  }

 private:
  std::FILE* f_;
};

// Reads exactly `size` bytes; a short read is a failure as much as an error.
bool ReadExactly(std::FILE* f, void* into, size_t size) { return std::fread(into, 1, size, f) == size; }

// Copies rather than casts, so the set's bytes need no alignment for the struct.
UFI_IMAGE_HEADER ImageHeaderAt(const unsigned char* set, u32 i) {
  UFI_IMAGE_HEADER h;
  std::memcpy(&h, set + kHeaderSize + kImageHeaderSize * i, sizeof(h));
  return h;
}

// Whether every image lies inside a set of `totalSize` bytes, after its
// image headers.
bool ImagesInside(const UFI_IMAGE_HEADER* images, u32 count, u32 totalSize) {
  const u64 headerSize = HeaderSizeFor(count);
  for (u32 i = 0; i < count; ++i) {
    // Summed in 64 bits so that offset plus size cannot wrap: an offset of 0xFFFFFFF0 with size
    // 0x20 would wrap to 0x10 in 32 bits.
    const u64 end = static_cast<u64>(images[i].offset) + images[i].size;
    if (images[i].offset < headerSize || end > totalSize) return false;
  }
  return true;
}

// Whether the set's checksum and each image's checksum hold.
bool ChecksumsHold(const unsigned char* set, const UFI_FILE_HEADER& header, const UFI_IMAGE_HEADER* images) {
  // The whole set's byte sum, headers included, must equal the header's checksum; createHeader
  // builds it so that it does. The images must already be known to lie inside the set.
  if (static_cast<u32>(calcChecksum(set, static_cast<int>(header.totalSize))) != header.checksum) {
    UtilPrintDebugFormatted("Checksum Error: Expected checksum %04X, data checksums to %04X\n", header.checksum,
                            calcChecksum(set, static_cast<int>(header.totalSize)));
    return false;
  }
  for (u32 i = 0; i < header.imageCount; ++i) {
    const int sum = calcChecksum(set + images[i].offset, static_cast<int>(images[i].size));
    if (static_cast<u32>(sum) != images[i].checksum) {
      UtilPrintDebugFormatted("Checksum Error: Image %i checksum %04X expected, %04X found\n", static_cast<int>(i),
                              images[i].checksum, sum);
      return false;
    }
  }
  return true;
}

// Reads the open file's data onto the set from `*position`, never beyond
// the set's total size. 1, 592 on a read error, 595 when the file holds
// more than the set.
FSA_STATUS AppendData(std::FILE* f, unsigned char* buffer, u32 totalSize, u32* position) {
  unsigned char transfer[kTransferSize];
  for (;;) {
    // *position must not exceed totalSize. With totalSize 3000 and position 2048, up to 952 bytes
    // are read.
    const size_t want = std::min<size_t>(kTransferSize, totalSize - *position);
    if (want == 0) {
      // The set is complete: the file must end here.
      if (std::fgetc(f) != EOF) {
        UtilPrintDebugFormatted("File Size Error: Expected %ld bytes of data, found more\n",
                                static_cast<long>(totalSize));
        return FSA_STS_FLASH_FILE_CORRUPT;
      }
      return std::ferror(f) ? FSA_STS_FLASH_FILE_READ_FAILED : FSA_STS_SUCCESS;
    }
    const size_t got = std::fread(transfer, 1, want, f);
    // Only the bytes actually read are stored, so a short read leaves the rest of the set for the
    // next file.
    std::memcpy(buffer + *position, transfer, got);
    *position += static_cast<u32>(got);
    // A short read without an error is the end of this file, not a failure. The caller moves on to
    // the next file of the series.
    if (got < want) return std::ferror(f) ? FSA_STS_FLASH_FILE_READ_FAILED : FSA_STS_SUCCESS;
  }
}

// Opens file `disk` of a series and checks its header against the set's.
FSA_STATUS OpenContinuation(const char* fileName, u32 disk, const UFI_FILE_HEADER& first, std::FILE** out) {
  std::string name;
  if (!createFilename(&name, fileName, static_cast<int>(disk))) return FSA_STS_FLASH_FILE_OPEN_FAILED;
  std::FILE* f = faux_OpenFileForReading(name.c_str());
  if (f == nullptr) {
    UtilPrintDebugFormatted("\nUnable to find file %s in current directory\n. Please try again with different directory\n",
                            name.c_str());
    return FSA_STS_FLASH_FILE_OPEN_FAILED;
  }
  Stream file(f);
  // Its own header and a copy of the image headers, which are skipped.
  unsigned char scratch[kHeaderSize + kImageHeaderSize * UFI_MAX_IMAGES];
  if (!ReadExactly(f, scratch, HeaderSizeFor(first.imageCount))) return FSA_STS_FLASH_FILE_READ_FAILED;
  UFI_FILE_HEADER header;
  std::memcpy(&header, scratch, sizeof(header));
  // Only the first UFI_TITLE_LENGTH bytes are compared, so the title's build suffix is not. The
  // build is checked in the next field instead.
  if (std::memcmp(header.title, UFI_TITLE, UFI_TITLE_LENGTH) != 0) {
    UtilPrintDebugFormatted("Invalid ZOK data file in current directory\n. Please try again with different directory\n");
    return FSA_STS_FLASH_FILE_OPEN_FAILED;
  }
  if (header.buildNumber != first.buildNumber) {
    UtilPrintDebugFormatted("This file is from build B%4ld, expecting B%4ld.\n", static_cast<long>(header.buildNumber),
                            static_cast<long>(first.buildNumber));
    return FSA_STS_FLASH_FILE_OTHER_BUILD;
  }
  // Files of a series must come in order: file 3 must say it is disk 3.
  if (header.diskNumber != disk) {
    UtilPrintDebugFormatted("This file is disk %ld, looking for file on disk %ld.\n",
                            static_cast<long>(header.diskNumber), static_cast<long>(disk));
    return FSA_STS_FLASH_FILE_IMAGE_HEADER;
  }
  // The caller owns the stream from here.
  *out = file.Release();
  return FSA_STS_SUCCESS;
}

}  // namespace

// The low 16 bits of the plain byte sum: the bytes 0xFF and 0x02 give 0x101.
int calcChecksum(const unsigned char* data, int length) {
  u32 sum = 0;
  for (int i = 0; i < length; ++i) sum += data[i];
  return static_cast<int>(sum & 0xFFFF);
}

const unsigned char* locateFlashDirectory(const unsigned char* image, int length) {
  // An image shorter than one directory record cannot hold one.
  if (image == nullptr || length < static_cast<int>(FLASH_DIRECTORY_SIZE)) return nullptr;
  // The whole directory record must lie in the image, not only the marker.
  const int last = length - static_cast<int>(FLASH_DIRECTORY_SIZE);
  // For a 100-byte image and a 32-byte record, the last start tried is 68. A '*' byte must begin
  // each candidate before the marker is compared.
  for (int i = 0; i <= last; ++i)
    if (image[i] == '*' && std::memcmp(image + i, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE) == 0)
      return image + i;
  return nullptr;
}

bool createFilename(std::string* dest, const char* name, int diskNumber) {
  const std::string given = name;
  // The extension and a disk suffix are looked for in the last part of a
  // path only: a dot in a folder's name is no extension.
  const size_t slash = given.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string base = given;
  const size_t dot = given.find_last_of('.');
  // The dot must lie in the last path part, with at least two characters before it.
  if (dot != std::string::npos && dot >= start + 2)
    base = given.substr(0, given[dot - 2] == '0' ? dot - 2 : dot);
  char number[16];
  std::snprintf(number, sizeof(number), "%02d", diskNumber);
  // Only the first two characters of the number are kept.
  number[2] = 0;
  std::string result = base + number + ".UFI";
  if (result.size() + 1 > kPathRoom) return false;
  *dest = std::move(result);
  return true;
}

const char* ImageIDDescription(u32 imageId) {
  static const char* const kTexts[] = {
      "Unknown Image",
      "Controller Firmware Flash Image",
      "Controller BIOS Flash Image",
      "Unused Image",
      "QV-2200 Flash Image",
      "Controller Firmware Flash Image",
      "Controller BIOS Flash Image",
      "QV-4200 Flash Image",
      "QV-4400 Flash Image",
      "QV-5100 Flash Image",
      "QV-5200 Flash Image",
      "QV-4100 Flash Image",
      "Unknown Image",
      "Unknown Image",
      "Unknown Image",
      "Unknown Image",
      "Unknown Image",
  };
  // An id beyond the table gets the text of entry 0.
  return imageId < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[imageId] : kTexts[0];
}

void createHeader(const controller_id_t& id, const UFI_IMAGE_ROW* rows, u32 count, u32 buildNumber,
                  UFI_FILE_HEADER* header, UFI_IMAGE_HEADER* images) {
  std::memset(header, 0, sizeof(*header));
  char title[64];
  // The title is UFI_TITLE, a space, 'B', the build number padded to four digits, then kTitleEnd.
  // It is cut short so that the last byte of the field stays 0 from the memset.
  const int n = std::snprintf(title, sizeof(title), "%s B%04u%c", UFI_TITLE, buildNumber, kTitleEnd);
  std::memcpy(header->title, title, std::min<size_t>(static_cast<size_t>(n), sizeof(header->title) - 1));
  header->checksum = 0;
  // A field and its complement have the same byte sum as 0 and all ones (255 per byte). Filling in
  // the checksum later therefore leaves the header's byte sum unchanged, and ChecksumsHold can sum
  // the finished set directly.
  header->checksumComplement = 0xFFFFFFFF;
  std::memcpy(header->identity, id.word, sizeof(header->identity));
  const u32 headerSize = HeaderSizeFor(count);
  u32 dataTotal = 0;
  // Rounded as writeUFIToFile pads: two images of 5 and 8 bytes take 8 + 8 = 16.
  for (u32 i = 0; i < count; ++i) dataTotal += RoundUp4(rows[i].size);
  header->totalSize = headerSize + dataTotal;
  header->diskNumber = 1;
  header->diskCount = 1;
  header->imageCount = count;
  header->buildNumber = buildNumber;

  // The sum starts from the header's own bytes and then adds each image header and each image's
  // data sum, 16 bits at a time. Padding bytes are zero and add nothing.
  u32 sum = static_cast<u32>(calcChecksum(reinterpret_cast<const unsigned char*>(header), sizeof(*header)));
  u32 offset = headerSize;
  for (u32 i = 0; i < count; ++i) {
    const int length = static_cast<int>(rows[i].size);
    const unsigned char* directory = locateFlashDirectory(rows[i].data, length);
    UFI_IMAGE_HEADER& h = images[i];
    h.imageId = rows[i].imageId;
    // Images follow each other after the headers. With the header area H bytes long, a 5-byte
    // first image sits at H and the next at H + 8.
    h.offset = offset;
    h.size = rows[i].size;
    h.checksum = static_cast<u32>(calcChecksum(rows[i].data, length));
    h.build = 0;
    if (directory != nullptr) {
      u32 stored = 0;
      // The build comes from the image's flash directory when it has one. A directory checksum
      // that differs only prints a warning.
      std::memcpy(&h.build, directory + FLASH_DIRECTORY_BUILD, sizeof(h.build));
      std::memcpy(&stored, directory + FLASH_DIRECTORY_CHECKSUM, sizeof(stored));
      if (stored != h.checksum)
        UtilPrintDebugFormatted(" WARNING:Image %s calculates to checksum %04X,\nflash dir contains %04X",
                                ImageIDDescription(h.imageId), h.checksum, stored);
    }
    offset += RoundUp4(rows[i].size);
    sum = (sum + static_cast<u32>(calcChecksum(reinterpret_cast<const unsigned char*>(&h), sizeof(h))) +
           h.checksum) & 0xFFFF;
  }
  header->checksum = sum;
  header->checksumComplement = ~sum;
}

int writeUFIToFile(const char* name, const UFI_FILE_HEADER& header, const UFI_IMAGE_HEADER* images,
                   const UFI_IMAGE_ROW* rows, u32 count) {
  std::string path;
  // The name is always that of disk 1, and a set is written as a single file.
  if (!createFilename(&path, name, 1)) return -1;
  // Created exclusively: an existing file is never overwritten, and a name
  // taken between a test and the create cannot be.
  int exists = 0;
  // Exclusive creation: an existing file is never overwritten, not even one created between a
  // check and this call.
  std::FILE* f = faos_CreateNewFile(path.c_str(), &exists);
  if (f == nullptr) {
    if (exists) {
      UtilPrintDebugFormatted(
          "Error: File %s already exists and will not be overwritten. Please try again with another directory.\n",
          path.c_str());
      return -5;
    }
    UtilPrintDebugFormatted("Error: Unable to open %s for output\n", path.c_str());
    return -1;
  }
  UtilPrintDebugFormatted("Creating image file %s...", path.c_str());
  Stream file(f);
  int result = 0;
  // Return codes: -1 for a bad name or a failed open, -5 for an existing file, -2 for a failed
  // header write, -3 for failed data, padding or close.
  if (std::fwrite(&header, sizeof(header), 1, f) != 1 || std::ferror(f)) result = -2;
  for (u32 i = 0; result == 0 && i < count; ++i)
    if (std::fwrite(&images[i], sizeof(images[i]), 1, f) != 1 || std::ferror(f)) result = -2;
  static const unsigned char kPad[4] = {0, 0, 0, 0};
  for (u32 i = 0; result == 0 && i < count; ++i) {
    // A zero-length image skips the write, which writes nothing and counts as complete.
    const size_t wrote = rows[i].size == 0 ? 0 : std::fwrite(rows[i].data, 1, rows[i].size, f);
    if (wrote != rows[i].size) {
      UtilPrintDebugFormatted("write filed: attempted: %d bytes, did %d bytes\n", static_cast<int>(rows[i].size),
                              static_cast<int>(wrote));
      result = -3;
      break;
    }
    const size_t pad = RoundUp4(rows[i].size) - rows[i].size;
    if (pad != 0 && std::fwrite(kPad, 1, pad, f) != pad) result = -3;
  }
  // Data still buffered goes out at the close, which can fail too.
  if (file.Close() != 0 && result == 0) result = -3;
  // A partly written file is removed so that no truncated set is left behind.
  if (result != 0) faux_RemoveFile(path.c_str());
  return result;
}

FSA_STATUS UFI_CheckSet(const unsigned char* set, u32 size) {
  // A null set or one shorter than the file header is reported as TOO_LARGE, like a total beyond
  // the buffer.
  if (set == nullptr || size < kHeaderSize) return FSA_STS_FLASH_FILE_TOO_LARGE;
  UFI_FILE_HEADER header;
  std::memcpy(&header, set, sizeof(header));
  // The count is bounded before the image headers are copied into the fixed array.
  if (header.imageCount > UFI_MAX_IMAGES) return FSA_STS_FLASH_FILE_CORRUPT;
  if (header.totalSize > size) return FSA_STS_FLASH_FILE_TOO_LARGE;
  // The set must at least hold its own headers; ImagesInside then checks each image against it.
  if (header.totalSize < HeaderSizeFor(header.imageCount)) return FSA_STS_FLASH_FILE_CORRUPT;
  UFI_IMAGE_HEADER images[UFI_MAX_IMAGES];
  for (u32 i = 0; i < header.imageCount; ++i) images[i] = ImageHeaderAt(set, i);
  if (!ImagesInside(images, header.imageCount, header.totalSize)) return FSA_STS_FLASH_FILE_CORRUPT;
  return ChecksumsHold(set, header, images) ? FSA_STS_SUCCESS : FSA_STS_FLASH_FILE_CORRUPT;
}

FSA_STATUS FsaCreateUFIfromFile(const char* fileName, unsigned char* buffer, u32 bufferSize) {
  if (fileName == nullptr || buffer == nullptr) return FSA_STS_BAD_PARAMETER;
  std::string name;
  // Loading always starts from the file of disk 1, whatever suffix the given name carries.
  if (!createFilename(&name, fileName, 1)) return FSA_STS_FLASH_FILE_OPEN_FAILED;
  std::FILE* f = faux_OpenFileForReading(name.c_str());
  if (f == nullptr) {
    UtilPrintDebugFormatted("\n  Unable to find file %s in current directory.\n  Please try again with different directory\n\n",
                            name.c_str());
    return FSA_STS_FLASH_FILE_OPEN_FAILED;
  }
  Stream file(f);
  UFI_FILE_HEADER header;
  if (!ReadExactly(f, &header, sizeof(header))) return FSA_STS_FLASH_FILE_READ_FAILED;
  UtilPrintDebugFormatted("Reading flash image file (Build %4d)\n\n", static_cast<int>(header.buildNumber));
  // The header's counts and sizes are checked before anything is stored.
  if (header.imageCount > UFI_MAX_IMAGES || header.diskCount > UFI_MAX_DISKS)
    return FSA_STS_FLASH_FILE_CORRUPT;
  const u32 headerSize = HeaderSizeFor(header.imageCount);
  if (header.totalSize > bufferSize) return FSA_STS_FLASH_FILE_TOO_LARGE;
  if (header.totalSize < headerSize) return FSA_STS_FLASH_FILE_CORRUPT;
  // The buffer gets the same layout as a one-file set: the header, the image headers, then the
  // data.
  std::memcpy(buffer, &header, sizeof(header));

  UFI_IMAGE_HEADER images[UFI_MAX_IMAGES];
  for (u32 i = 0; i < header.imageCount; ++i) {
    if (!ReadExactly(f, &images[i], sizeof(images[i]))) return FSA_STS_FLASH_FILE_IMAGE_HEADER;
    std::memcpy(buffer + kHeaderSize + kImageHeaderSize * i, &images[i], sizeof(images[i]));
  }
  // Checked before any data is read, so that ChecksumsHold only reads inside the set.
  if (!ImagesInside(images, header.imageCount, header.totalSize)) return FSA_STS_FLASH_FILE_CORRUPT;

  u32 position = headerSize;
  u32 disk = 1;
  // With diskCount 2, the first file ends short, disk becomes 2, and file 02 is opened and
  // appended. Then disk becomes 3 and the loop stops, leaving 2 files read.
  for (;;) {
    const FSA_STATUS appended = AppendData(file.get(), buffer, header.totalSize, &position);
    if (appended != FSA_STS_SUCCESS) return appended;
    // Each file is closed before the next is opened. A failed close of a file opened for reading
    // is not reported.
    file.Close();
    ++disk;
    // If the first file already holds the whole set while diskCount is 2, the loop stops with 1
    // file read and the check below reports the series as corrupt.
    if (disk > header.diskCount || position >= header.totalSize) break;
    std::FILE* next = nullptr;
    const FSA_STATUS opened = OpenContinuation(fileName, disk, header, &next);
    if (opened != FSA_STS_SUCCESS) return opened;
    file.Reset(next);
  }
  const u32 filesRead = disk - 1;
  if (header.diskCount != filesRead) {
    UtilPrintDebugFormatted("File Format Error: Expected %d file chunks, found only %d\n",
                            static_cast<int>(header.diskCount), static_cast<int>(filesRead));
    return FSA_STS_FLASH_FILE_CORRUPT;
  }
  // The files must fill the set exactly; fewer bytes leave the set short.
  if (header.totalSize != position) {
    UtilPrintDebugFormatted("File Size Error: Expected %ld bytes of data, found %ld\n",
                            static_cast<long>(header.totalSize), static_cast<long>(position));
    return FSA_STS_FLASH_FILE_CORRUPT;
  }
  // The checksums are checked only once the whole set is in the buffer.
  return ChecksumsHold(buffer, header, images) ? FSA_STS_SUCCESS : FSA_STS_FLASH_FILE_CORRUPT;
}
