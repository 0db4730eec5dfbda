// The configuration dump of an adapter into a file of the host.
#include "port/faux_dumpconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fsa_status.h"
#include "port/faux_misc.h"

namespace {

// Closes the file on every path.
class DumpFile {
 public:
  explicit DumpFile(int fd) : m_fd(fd) {}
  ~DumpFile() {
    if (m_fd >= 0) close(m_fd);
  }
  DumpFile(const DumpFile&) = delete;
  DumpFile& operator=(const DumpFile&) = delete;
  int Fd() const { return m_fd; }

 private:
  int m_fd;
};

// Writes all of `length` bytes; false when the file took fewer.
bool WriteAll(int fd, const u8* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void faos_MiscDumpConfigData(FSAAPI_CONTEXT* ctx, const char* fileName) {
  // The file and the memory are sized by the count: no more slices than a
  // drive handle can name, whatever the controller answers.
  const u32 slices = std::min(CT_GetSliceCount(ctx), CT_MAX_SLICES);
  const size_t size = size_t{slices} * FAUX_DUMP_SLICE_BYTES + FAUX_DUMP_SLICES_AT;
  // Zeroed pages are only touched as the controller's data fills them.
  std::unique_ptr<u8, void (*)(void*)> image(static_cast<u8*>(std::calloc(size, 1)), std::free);
  if (!image) throw FSA_STATUS{FSA_STS_OUT_OF_MEMORY};
  // A new file only: an existing file or a link in its place is refused,
  // and only its owner may read what the controller holds.
  DumpFile file(faux_OpenRegularFile(fileName, O_WRONLY | O_CREAT | O_EXCL, 0600));
  if (file.Fd() < 0) throw FSA_STATUS{FSA_STS_DUMP_OPEN_FAILED};
  // The file has its full length before any controller data is read.
  if (!WriteAll(file.Fd(), image.get(), size)) throw FSA_STATUS{FSA_STS_DUMP_WRITE_FAILED};

  std::memcpy(image.get(), &slices, sizeof(slices));
  SerialNumberT serial{};
  CT_GetSerialNumber(ctx, &serial);
  std::memcpy(image.get() + FAUX_DUMP_SERIAL_AT, &serial, sizeof(serial));
  // The NVRAM image keeps its room in the layout; anything beyond it is
  // left out.
  std::vector<char> nvram(CT_NVRAM_IMAGE_SIZE, 0);
  CT_GetNvram(ctx, nvram.data());
  std::memcpy(image.get() + FAUX_DUMP_NVRAM_AT, nvram.data(),
              CT_NVRAM_IMAGE_SIZE < FAUX_DUMP_NVRAM_ROOM ? CT_NVRAM_IMAGE_SIZE : FAUX_DUMP_NVRAM_ROOM);
  for (u32 n = 0; n < slices; ++n) {
    char* at = reinterpret_cast<char*>(image.get() + FAUX_DUMP_SLICES_AT + size_t{n} * FAUX_DUMP_SLICE_BYTES);
    if (!CT_ReadData(ctx, at, static_cast<int>(FAUX_DUMP_SLICE_BYTES), static_cast<int>(n), 0))
      throw FSA_STATUS{FSA_STS_DUMP_READ_FAILED};
  }
  if (lseek(file.Fd(), 0, SEEK_SET) != 0) {
    std::printf("MSC_DumpConfigData: can't seek %s\n", fileName);
    throw FSA_STATUS{FSA_STS_DUMP_SEEK_FAILED};
  }
  if (!WriteAll(file.Fd(), image.get(), size)) {
    std::printf("MSC_DumpConfigData: can't write\n");
    throw FSA_STATUS{FSA_STS_DUMP_WRITE_FAILED};
  }
  // A write the file system could not keep is a failed write too.
  if (fsync(file.Fd()) != 0 && errno != EINVAL && errno != EROFS) throw FSA_STATUS{FSA_STS_DUMP_WRITE_FAILED};
}
