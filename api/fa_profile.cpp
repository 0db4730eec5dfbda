// The controller's profiler (start, stop, the collected profile into a file)
// and its interrupt moderation values (timer and count). Both talk to the
// firmware with bare FIBs through the port layer.
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_library_fib.h"
#include "api/fa_port_calls.h"
#include "api/fsa_status.h"
#include "port/faux_newfile.h"

namespace {

// The moderation value a set FIB carries, and the two values the read FIB
// answers, as byte offsets in the FIB.
constexpr size_t kSetValueOffset = 32;
constexpr size_t kTimerOffset = 36;
constexpr size_t kCountOffset = 40;
constexpr u16 kSetSize = 4;
constexpr u16 kReadSize = 12;

// Words of the profile description.
constexpr int kEntryCountWord = 1;
constexpr int kEntrySizeWord = 2;
constexpr int kAddressWord = 3;
// Controller memory is read this many bytes a request.
constexpr u32 kMemoryChunk = 512;

u32 WordAt(const _FIB& fib, size_t offset) {
  u32 w;
  std::memcpy(&w, reinterpret_cast<const u8*>(&fib) + offset, sizeof(w));
  return w;
}

// Sends a bare FIB; the firmware's own answer is payload word 0 (0: done).
FSA_STATUS SendBare(FSAAPI_CONTEXT* ctx, _FIB& fib) {
  const FSA_STATUS sent = faos_SendReceiveFIB(ctx, &fib);
  if (sent != FSA_STS_SUCCESS) return sent;
  const u32 answer = WordAt(fib, kSetValueOffset);
  if (answer == 0) return FSA_STS_SUCCESS;
  // A controller without the feature does not know the command; one that
  // knows it refuses a value it cannot take.
  return answer == FIB_FIRMWARE_UNKNOWN_COMMAND ? FSA_STS_NOT_SUPPORTED : FSA_STS_BAD_PARAMETER;
}

// Writes the description and then the profile's bytes of controller memory
// into a new file; the first failure ends it.
FSA_STATUS WriteProfile(FSAAPI_CONTEXT* ctx, const profile_struct& description, const char* path) {
  const u64 total = u64{description.word[kEntryCountWord]} * description.word[kEntrySizeWord];
  int exists = 0;
  std::FILE* file = faos_CreateNewFile(path, &exists);
  if (file == nullptr) return exists ? FSA_STS_DUMP_FILE_EXISTS : FSA_STS_DUMP_FILE_NOT_CREATED;
  FSA_STATUS status = FSA_STS_SUCCESS;
  if (std::fwrite(&description, 1, sizeof(description), file) != sizeof(description))
    status = FSA_STS_DUMP_FILE_NOT_WRITTEN;
  u64 address = description.word[kAddressWord];
  u64 left = total;
  u8 chunk[kMemoryChunk];
  try {
    while (status == FSA_STS_SUCCESS && left > 0) {
      // The controller's memory ends at 4 GiB.
      if (address > 0xFFFFFFFFu) {
        status = FSA_STS_BAD_PARAMETER;
        break;
      }
      const u32 n = left > kMemoryChunk ? kMemoryChunk : static_cast<u32>(left);
      status = CT_GetMemory(ctx, static_cast<u32>(address), n, chunk);
      if (status != FSA_STS_SUCCESS) break;
      if (std::fwrite(chunk, 1, n, file) != n) status = FSA_STS_DUMP_FILE_NOT_WRITTEN;
      address += n;
      left -= n;
    }
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  if (std::fclose(file) != 0 && status == FSA_STS_SUCCESS) status = FSA_STS_DUMP_FILE_NOT_WRITTEN;
  return status;
}

}  // namespace

FSA_STATUS FsaProfile(void* handle, int operation, const char* path) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    switch (operation) {
      case FSA_PROFILE_START:
      case FSA_PROFILE_STOP: {
        _FIB fib = LibraryFib(operation == FSA_PROFILE_START ? StartProfile : TermProfile, 0);
        return SendBare(ctx, fib);
      }
      case FSA_PROFILE_WRITE: {
        profile_struct description{};
        CT_GetProfileStruct(ctx, &description);
        // Nothing collected: no file.
        if (description.word[kEntryCountWord] == 0 || description.word[kEntrySizeWord] == 0 ||
            description.word[kAddressWord] == 0)
          return FSA_STS_SUCCESS;
        if (path == nullptr) return FSA_STS_DUMP_FILE_NOT_CREATED;
        return WriteProfile(ctx, description, path);
      }
      default:
        return FSA_STS_BAD_PROFILE_OPERATION;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaModeration(void* handle, u32 operation, u32* value) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  if (operation < FSA_MODERATION_SET_TIMER || operation > FSA_MODERATION_GET_COUNT) return FSA_STS_SUCCESS;
  if (value == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    if (operation == FSA_MODERATION_SET_TIMER || operation == FSA_MODERATION_SET_COUNT) {
      _FIB fib = LibraryFib(operation == FSA_MODERATION_SET_TIMER ? SetInterruptDefTimer : SetInterruptDefCount,
                            kSetSize);
      std::memcpy(reinterpret_cast<u8*>(&fib) + kSetValueOffset, value, sizeof(*value));
      return SendBare(ctx, fib);
    }
    _FIB fib = LibraryFib(GetInterruptDefStatus, kReadSize);
    const FSA_STATUS status = SendBare(ctx, fib);
    // The value is the controller's only when it answered.
    if (status == FSA_STS_SUCCESS)
      *value = WordAt(fib, operation == FSA_MODERATION_GET_TIMER ? kTimerOffset : kCountOffset);
    return status;
  } catch (FSA_STATUS status) {
    return status;
  }
}
