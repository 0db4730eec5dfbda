// Dispatch of one adapter-initiated FIB by its AIF command, the sender of
// AIF requests (FIB command 700) and the FIFO of FIBs received ahead of
// their dispatch.
#include <cstring>
#include <new>

#include "api/fa_async.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "api/fa_port_calls.h"

// The queue's node; the context's destructor frees what is left.
namespace {

// Bytes of an event notification the queue compares to find a repeat.
constexpr size_t kNotifyCompareBytes = 136;
// Words of an event notification: the code, five arguments, and for code 1
// the 320 bytes of details that follow the code.
constexpr u32 kNotifyWords = 1 + FSA_EVENT_DETAILS_SIZE / 4 + 1;

// Reads a word at a byte offset from the start of the FIB, header included; a word that would end
// past FSA_FIB_SIZE reads as 0.
u32 WordAt(const _FIB& fib, u32 offset) {
  u32 v = 0;
  if (offset + 4 <= FSA_FIB_SIZE) std::memcpy(&v, reinterpret_cast<const u8*>(&fib) + offset, 4);
  return v;
}

// There is no bounds check here; callers keep index below AIF_RecordCount for the FIB.
AifJobProgressReport ReportAt(const _FIB& fib, u32 index) {
  AifJobProgressReport r;
  std::memcpy(&r, reinterpret_cast<const u8*>(&fib) + AIF_DATA_OFFSET + index * sizeof(r),
              sizeof(r));
  return r;
}

bool IsMergedNotification(u32 code) {
  return code == 1 || code == 3 || code == 4 || code == 5 || code == 7 || code == 13;
}

}  // namespace

// Counts the whole records that follow the AIF data offset, using Size capped at FSA_FIB_SIZE; a
// Size of AIF_DATA_OFFSET plus two records and three bytes gives 2, and a Size below the offset or
// a zero record size gives 0.
u32 AIF_RecordCount(const _FIB& fib, u32 recordSize) {
  u32 size = fib.Size;
  if (size < AIF_DATA_OFFSET || recordSize == 0) return 0;
  if (size > FSA_FIB_SIZE) size = FSA_FIB_SIZE;
  return (size - AIF_DATA_OFFSET) / recordSize;
}

// The length is clamped to the payload, so a negative length sends an empty request; on status 1
// the whole FIB is copied to reply if one is given, and on any other status it is thrown when
// throwFlag is set or else returned.
FSA_STATUS AIF_SendFIB(FSAAPI_CONTEXT* ctx, const void* data, int length, _FIB* reply,
                       int throwFlag) {
  if (length < 0) length = 0;
  if (length > static_cast<int>(FSA_FIB_PAYLOAD_SIZE)) length = FSA_FIB_PAYLOAD_SIZE;
  _FIB fib = LibraryFib(AifRequest, static_cast<u16>(length));
  std::memcpy(fib.data, data, static_cast<size_t>(length));
  FSA_STATUS status = FsaInternalSendReceiveFib(ctx, &fib, 0);
  if (status == 1) {
    if (reply != nullptr) std::memcpy(reply, &fib, sizeof(fib));
    return status;
  }
  if (throwFlag) throw status;
  return status;
}

void AIF_ParseAndProcessFib(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, _FIB* fib) {
  // target is the context whose handlers run; receiving is the context the FIB arrived on, or null
  // when the two are the same.
  u32 command = WordAt(*fib, AIF_COMMAND_OFFSET);
  switch (command) {
    case AifCmdEventNotify: {
      u32 notify[kNotifyWords];
      // Words beyond the FIB's end read as zero, so the fixed-size notification is always filled.
      for (u32 i = 0; i < kNotifyWords; i++) notify[i] = WordAt(*fib, AIF_DATA_OFFSET + 4 * i);
      AIF_ProcessEventNotify(target, receiving, notify);
      return;
    }
    case AifCmdJobProgress: {
      u32 n = AIF_RecordCount(*fib, sizeof(AifJobProgressReport));
      // Each record in the FIB gets its own callback, in order.
      for (u32 i = 0; i < n; i++) {
        AifJobProgressReport report = ReportAt(*fib, i);
        target->taskCallbacks.DoCallback(target, receiving, &report);
      }
      return;
    }
    case AifCmdAPIReport: {
      FSA_EVENT_DETAILS details;
      // The first data word is the event code, and the details start four bytes after it.
      std::memcpy(&details, reinterpret_cast<const u8*>(fib) + AIF_DATA_OFFSET + 4,
                  sizeof(details));
      AIF_FilterAndProcessEvent(target, receiving, WordAt(*fib, AIF_DATA_OFFSET), &details);
      return;
    }
    case AifCmdDriverNotify:
      UtilPrintDebugFormatted("AIF_FibThreadProcessing: API received driver event, ignoring\n");
      return;
    default:
      FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "-- AIF_ParseAndProcessFib: AIF command %u ignored\n",
                         command);
      return;
  }
}

void FSA_ASYNC_FIB_CACHE::PushOnList(const _FIB* fib) {
  // The mutex held here also covers PushSingleElement, which takes no lock of its own.
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  if (WordAt(*fib, AIF_COMMAND_OFFSET) != AifCmdJobProgress) {
    PushSingleElement(fib);
    return;
  }
  // One FIB per report, each carrying exactly one.
  u32 n = AIF_RecordCount(*fib, sizeof(AifJobProgressReport));
  for (u32 i = 0; i < n; i++) {
    _FIB one;
    std::memcpy(&one, fib, sizeof(one));
    // Size is cut to one record, and report i is moved into the first record position, which is
    // the position PushSingleElement compares.
    one.Size = static_cast<u16>(AIF_DATA_OFFSET + sizeof(AifJobProgressReport));
    AifJobProgressReport report = ReportAt(*fib, i);
    std::memcpy(reinterpret_cast<u8*>(&one) + AIF_DATA_OFFSET, &report, sizeof(report));
    PushSingleElement(&one);
  }
}

// Scans the whole queue for an earlier FIB with the same command that this one repeats, and
// appends at the tail only when it finds none.
void FSA_ASYNC_FIB_CACHE::PushSingleElement(const _FIB* fib) {
  const u32 command = WordAt(*fib, AIF_COMMAND_OFFSET);
  for (FSA_ASYNC_FIB_NODE* node = head; node != nullptr; node = node->next) {
    _FIB queued;
    std::memcpy(&queued, node->fib, sizeof(queued));
    if (WordAt(queued, AIF_COMMAND_OFFSET) != command) continue;
    if (command == AifCmdJobProgress) {
      AifJobProgressReport mine = ReportAt(queued, 0);
      AifJobProgressReport theirs = ReportAt(*fib, 0);
      // For the same job and the same status only the done field is updated in place, so the
      // queued entry keeps its place in the queue.
      if (mine.desc.jobId == theirs.desc.jobId && mine.status == theirs.status) {
        // The queued report takes the newer amount of work done.
        std::memcpy(node->fib + AIF_DATA_OFFSET + offsetof(AifJobProgressReport, done),
                    &theirs.done, 4);
        return;
      }
    } else if (command == AifCmdEventNotify) {
      u32 code = WordAt(*fib, AIF_DATA_OFFSET);
      // For notification codes 1, 3, 4, 5, 7 and 13, a queued FIB whose first 136 data bytes match
      // exactly makes this one a repeat, and it is dropped; FIBs with other codes are always
      // queued.
      if (code == WordAt(queued, AIF_DATA_OFFSET) && IsMergedNotification(code) &&
          std::memcmp(node->fib + AIF_DATA_OFFSET,
                      reinterpret_cast<const u8*>(fib) + AIF_DATA_OFFSET,
                      kNotifyCompareBytes) == 0) {
        return;
      }
    }
  }
  FSA_ASYNC_FIB_NODE* node = new (std::nothrow) FSA_ASYNC_FIB_NODE;
  if (node == nullptr) return;  // dropped, as the queue has no room
  std::memcpy(node->fib, fib, sizeof(node->fib));
  node->next = nullptr;
  if (tail == nullptr) {
    head = tail = node;
  } else {
    tail->next = node;
    tail = node;
  }
}

// Pops the oldest FIB into out and frees its node; when the queue is empty it returns 0 and leaves
// out untouched.
u8 FSA_ASYNC_FIB_CACHE::GetFirstAsyncFib(_FIB* out) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  if (head == nullptr) return 0;
  FSA_ASYNC_FIB_NODE* node = head;
  std::memcpy(out, node->fib, sizeof(*out));
  head = node->next;
  // tail must become null along with head, or the next push would link onto the freed node.
  if (head == nullptr) tail = nullptr;
  delete node;
  return 1;
}
