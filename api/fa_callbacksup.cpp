// Adapter events: parsing the adapter's notifications into event bits and
// details, the effects they have on the library (cache, paused and
// peer-online flags), the general callback, polling, the broadcast of events
// to every client, and the host-job calls.
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_async.h"
#include "api/fa_container_id.h"
#include "api/fa_library_fib.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_port_calls.h"

namespace {

// Returned by FsaPollForEvent when the buffer is null or smaller than one FSA_POLLED_EVENT, before
// any AIF is taken.
constexpr FSA_STATUS kStsBufferTooSmall = 5;
// Returned by FsaPollForEvent when no receive channel could be opened or no AIF was received.
constexpr FSA_STATUS kStsNoPendingEvent = 336;

// One translation pair; kContainerEvents is searched front to back and the first entry whose
// `from` matches wins, so an adapter code missing from the table makes the whole notification be
// dropped.
struct CodeMap {
  u32 from;
  u32 to;
};

// Container event codes (notification 7, word 2) and what callers see.
const CodeMap kContainerEvents[] = {
    {1, 0},   {3, 0},   {13, 0},  {14, 0},  {15, 0},  {26, 0},  {27, 0},  {29, 0},
    {30, 0},  {31, 0},  {36, 0},  {39, 0},  {4, 1},   {5, 2},   {6, 3},   {7, 4},
    {8, 5},   {10, 7},  {11, 8},  {12, 9},  {16, 10}, {17, 11}, {18, 12}, {19, 13},
    {20, 14}, {21, 15}, {22, 16}, {23, 17}, {24, 18},
};
// Notification 12 has no word 2 to look up, so it always gets this code; InvalidatesContainers
// lists 19, so a deletion also drops the container cache.
constexpr u32 kContainerEventDeleted = 19;  // notification 12

// Battery states as the adapter numbers them, in the library's numbering.
u32 BatteryState(u32 adapterState, bool* known) {
  *known = true;
  // Adapter 0, 1, 2, 3 become 0, 2, 3, 1; any other value clears *known and reads as 0, so the
  // detail word looks like state 0 and only the flag tells the difference.
  switch (adapterState) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    default: *known = false; return 0;
  }
}

// Battery event code by current state (rows) and prior state 3, 0, other.
const u32 kBatteryEvents[4][3] = {{6, 1, 1}, {7, 2, 3}, {8, 4, 4}, {5, 5, 5}};

// Writes the standard container id for an adapter container number into the details, starting at
// word `first` and taking as many words as the id's size; earlier words are left as they were.
void PutContainer(FSAAPI_CONTEXT* ctx, FSA_EVENT_DETAILS* d, u32 first, u32 number) {
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, number);
  std::memcpy(&d->w[first], &id, sizeof(id));
}

// Same as PutContainer for a device; the internal id is narrowed to int for SCSI_GetStandardID.
void PutDevice(FSAAPI_CONTEXT* ctx, FSA_EVENT_DETAILS* d, u32 first, u32 internalId) {
  FSA_STORAGE_DEVICE device;
  SCSI_GetStandardID(ctx, &device, static_cast<int>(internalId));
  std::memcpy(&d->w[first], &device, sizeof(device));
}

// Takes codes in the callers' numbering, after kContainerEvents or the deletion code has been
// applied. Every adapter code that maps to 0 therefore invalidates, and so does 19 (deleted).
bool InvalidatesContainers(u32 containerEvent) {
  switch (containerEvent) {
    case 0: case 4: case 9: case 10: case 11: case 12: case 19: return true;
    default: return false;
  }
}

// The general callback as close tells it of the close (event 0x2): the
// context's three callback words point here with the context as data.
FSA_STATUS CloseNotifyShell(u32 event, const void* details, void* data) {
  // The callback and its data are copied under the registration mutex and called outside it.
  // Unlike FsaGeneralCallbackShell, the mask is not checked and a zero return does not
  // unsubscribe. The shell answers 1 even when no callback is set.
  FSAAPI_CONTEXT* ctx = static_cast<FSAAPI_CONTEXT*>(data);
  FSA_EVENT_REGISTRATION& reg = ctx->eventRegistration;
  FSA_EVENT_CALLBACK callback;
  void* user;
  {
    FAUX_AUTORELEASE_MUTEX hold(reg.mutex);
    callback = reinterpret_cast<FSA_EVENT_CALLBACK>(reg.callback);
    user = reg.data;
  }
  if (callback != nullptr) {
    callback(FsaHandleFromNumber(ctx->handle), event, static_cast<const FSA_EVENT_DETAILS*>(details),
             user);
  }
  return 1;
}

// Sets only the first `count` payload words of a 68-byte AIF request; any later words stay as
// LibraryFib built them.
_FIB HostJobRequest(const u32* words, u32 count) {
  _FIB fib = LibraryFib(AifRequest, AIF_REQUEST_LENGTH);
  for (u32 i = 0; i < count; i++) FibSetPayloadWord(fib, i, words[i]);
  return fib;
}

// The raw send of the host-job calls; a refusal or a failed send is a status.
FSA_STATUS SendHostJobRequest(void* handle, _FIB* fib) {
  // A thrown status becomes a return value, so the host-job calls below answer 0 or 4 instead of
  // letting the throw escape to their callers.
  try {
    return FsaSendReceiveFib(handle, fib);
  } catch (FSA_STATUS status) {
    return status;
  }
}

}  // namespace

// Each registration owns its mutex; every read or write of callback, mask and data below takes it.
FSA_EVENT_REGISTRATION::FSA_EVENT_REGISTRATION() { mutex = faos_CreateMutex(nullptr); }

FSA_EVENT_REGISTRATION::~FSA_EVENT_REGISTRATION() {
  // The null check covers a failed create; a thrown status is swallowed so that the destructor
  // never throws.
  try {
    if (mutex != nullptr) faos_DestroyMutex(mutex);
  } catch (FSA_STATUS) {
  }
}

// ---------------------------------------------------------------------------
// Parsing

u32 ParseAifEventNotifyFib(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, const u32* notify,
                           u32* event, FSA_EVENT_DETAILS* d) {
  *event = 0;
  // Zeroed first so unused words read 0; on every path that returns 0, and for codes that carry
  // nothing, *event also stays 0.
  std::memset(d, 0, sizeof(*d));
  // Ids and the serial come from the receiving context when one is given. Case 11 alone checks the
  // target's highest container number.
  FSAAPI_CONTEXT* ctx = receiving != nullptr ? receiving : target;
  const u32 serial = ctx->generalInfo.serialNumber;
  const u32 code = notify[0];
  // Returns 0 only when the notification must be dropped (an unmapped container event, or a
  // container number above the highest). Every other code returns 1, even those that leave the
  // event 0.
  switch (code) {
    case 1:
      *event = FSA_EVENT_ADAPTER_DEFINED;
      // The words after the code are passed through unchanged, a details' worth of them.
      std::memcpy(d, &notify[1], sizeof(*d));
      return 1;
    case 3:
      *event = FSA_EVENT_CONTAINERS_CHANGED;
      return 1;
    case 4:
      *event = FSA_EVENT_CONTAINER_CHANGED;
      PutContainer(ctx, d, 0, notify[1]);
      return 1;
    case 5:
      *event = FSA_EVENT_DEVICE_CHANGED;
      PutDevice(ctx, d, 0, notify[1]);
      return 1;
    // Example: notify {7, 5, 4} finds {4, 1}, so the event carries container 5's id from word 0
    // and 1 in w[3]. Notify {12, 5} carries container 5 with 19.
    case 7:
    case 12: {
      u32 mapped = kContainerEventDeleted;
      if (code == 7) {
        bool found = false;
        for (const CodeMap& m : kContainerEvents) {
          if (m.from == notify[2]) {
            mapped = m.to;
            found = true;
            break;
          }
        }
        if (!found) {
          UtilPrintDebugFormatted(
              "*** WARNING: Adapter sent UNKNOWN container event to API, untranslatpEventDetails: "
              "%d, ctr: %d.\n",
              notify[2], notify[1]);
          return 0;
        }
      }
      *event = FSA_EVENT_CONTAINER_EVENT;
      PutContainer(ctx, d, 0, notify[1]);
      d->w[3] = mapped;
      return 1;
    }
    case 8:
      *event = FSA_EVENT_FILE_SYSTEM_CHANGED;
      PutContainer(ctx, d, 0, notify[1]);
      return 1;
    case 9:
      *event = FSA_EVENT_PAUSED;
      return 1;
    case 10:
      *event = FSA_EVENT_RESUMED;
      return 1;
    case 11:
      // Numbers beyond the target's highest container are ignored without a warning.
      if (notify[1] > target->generalInfo.highestContainerNumber) return 0;
      *event = FSA_EVENT_CONTAINER_ALERT;
      PutContainer(ctx, d, 0, notify[1]);
      return 1;
    case 13: {
      const u32 enclosureCode = notify[3];
      // Codes 21 to 25 concern a device in the enclosure and are rebased to 0 to 4; for example,
      // 23 gives w[3] = 2.
      if (enclosureCode >= 21 && enclosureCode <= 25) {
        *event = FSA_EVENT_ENCLOSURE_DEVICE;
        PutDevice(ctx, d, 0, notify[2]);
        d->w[3] = enclosureCode - 21;
        return 1;
      }
      *event = FSA_EVENT_ENCLOSURE;
      d->w[0] = notify[1];
      d->w[1] = notify[2];
      // Codes 0 to 19 pass through and 26 becomes 20. Code 20 and codes above 26 are warned about
      // but still delivered, with w[2] and w[3] left at 0.
      if (enclosureCode <= 19 || enclosureCode == 26) {
        d->w[2] = enclosureCode == 26 ? 20 : enclosureCode;
        d->w[3] = serial;
      } else {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN enclosure event to API, untranslatpEventDetails: %d, "
            "enclosure processor ID: %d.\n",
            enclosureCode, notify[1]);
      }
      return 1;
    }
    case 14: {
      const u32 current = notify[2];
      const u32 prior = notify[3];
      bool knownCurrent, knownPrior;
      *event = FSA_EVENT_BATTERY;
      d->w[1] = BatteryState(current, &knownCurrent);
      d->w[0] = BatteryState(prior, &knownPrior);
      if (knownCurrent) {
        // knownCurrent keeps the row index within 0 to 3. The column is chosen by comparison, so
        // an unknown prior still lands in column 2. Example: current 1, prior 0 gives
        // kBatteryEvents[1][1] = 2. An unknown current leaves w[2] at 0.
        d->w[2] = kBatteryEvents[current][prior == 3 ? 0 : prior == 0 ? 1 : 2];
      } else {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN battery current state event to API, "
            "untranslatpEventDetails: %d.\n",
            current);
      }
      if (!knownPrior) {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN battery prior state event to API, untranslated: "
            "%d.\n",
            prior);
      }
      d->w[3] = serial;
      return 1;
    }
    case 15:
      *event = FSA_EVENT_CONTAINER_ADDED;
      PutContainer(ctx, d, 0, notify[1]);
      return 1;
    case 16:
      *event = FSA_EVENT_CONTAINER_REMOVED;
      PutContainer(ctx, d, 0, notify[1]);
      return 1;
    case 18:
      *event = FSA_EVENT_HOST_DEVICES;
      return 1;
    case 19:
      *event = FSA_EVENT_PEER_ONLINE;
      // Adapter states 1 and 2 swap to 2 and 1, and anything else becomes 100. Only 2 (adapter 1)
      // can set peerOnline in the filter.
      d->w[0] = notify[1] == 1 ? 2 : notify[1] == 2 ? 1 : 100;
      return 1;
    case 20: {
      *event = FSA_EVENT_RANGE;
      // Two u64 values, low word first.
      d->w[0] = notify[3];
      d->w[1] = notify[2];
      d->w[2] = notify[5];
      d->w[3] = notify[4];
      const u32 kind = notify[1];
      // Kinds 1 to 12 are kept, 13 becomes 15 and others become 100; the filter invalidates the
      // container cache for 3, 4 and 15.
      d->w[8] = (kind >= 1 && kind <= 12) ? kind : kind == 13 ? 15 : 100;
      d->w[9] = serial;
      return 1;
    }
    case 21:
      *event = FSA_EVENT_CONTAINER_DEVICE;
      // Only scsi event 41 is known; others are warned about but still delivered with the
      // container in word 0 and the device from word 3.
      if (notify[2] != 41) {
        UtilPrintDebugFormatted(
            "*** WARNING: Adapter sent UNKNOWN container scsi event to API, "
            "untranslatpEventDetails: %d, ctr: %d.\n",
            notify[2], notify[1]);
      }
      PutContainer(ctx, d, 0, notify[1]);
      PutDevice(ctx, d, 3, notify[3]);
      d->w[6] = 0;
      return 1;
    default:
      // 0, 2, 6, 17 and codes above 21 carry nothing for the API.
      if (code != 0 && code != 2 && code != 6 && code != 17) {
        // These codes return 1 with event 0, which AIF_ProcessEventNotify treats as nothing to
        // deliver.
        UtilPrintDebugFormatted("*** WARNING: Adapter sent UNKNOWN notification to API, untranslated: %d\n",
                                code);
      }
      return 1;
  }
}

void ParseAifJobProgress(FSAAPI_CONTEXT* ctx, const AifJobProgressReport* report, u32* event,
                         FSA_EVENT_DETAILS* details) {
  // The task info is built without a receiving context and its bytes are copied over the start of
  // the details.
  std::memset(details, 0, sizeof(*details));
  *event = FSA_EVENT_TASK_PROGRESS;
  FSA_TASK_INFO info;
  CB_JobPRToTaskInfo(ctx, nullptr, report, &info);
  std::memcpy(details, &info, sizeof(info));
}

// ---------------------------------------------------------------------------
// Filtering and delivery

void AIF_ProcessEventNotify(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, const u32* notify) {
  u32 event = 0;
  FSA_EVENT_DETAILS details;
  // A dropped notification (0) and one that carries nothing (event 0) both stop here, before any
  // filtering.
  if (!ParseAifEventNotifyFib(target, receiving, notify, &event, &details)) return;
  if (event == 0) return;
  AIF_FilterAndProcessEvent(target, receiving, event, &details);
}

void AIF_FilterAndProcessEvent(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, u32 event,
                               FSA_EVENT_DETAILS* details) {
  // Effects on the target's own state happen before delivery is decided. Pause and resume flags
  // follow only the target's own adapter (no receiving context). A peer-online event is neither
  // recorded nor delivered unless the peer state is 2, no partner handle is set and no peer
  // context exists.
  switch (event) {
    case FSA_EVENT_CONTAINERS_CHANGED:
    case FSA_EVENT_CONTAINER_CHANGED:
    case FSA_EVENT_CONTAINER_ADDED:
    case FSA_EVENT_CONTAINER_REMOVED:
      CT_InvalidateCache(target);
      break;
    case FSA_EVENT_CONTAINER_EVENT:
      if (InvalidatesContainers(details->w[3])) CT_InvalidateCache(target);
      break;
    case FSA_EVENT_RANGE:
      if (details->w[8] == 3 || details->w[8] == 4 || details->w[8] == 15) CT_InvalidateCache(target);
      break;
    case FSA_EVENT_PAUSED:
      if (receiving == nullptr) target->paused = 1;
      break;
    case FSA_EVENT_RESUMED:
      if (receiving == nullptr) target->paused = 0;
      break;
    case FSA_EVENT_PEER_ONLINE:
      if (details->w[0] != 2 || target->partnerHandle != 0 || target->peerContextPresent) return;
      target->peerOnline = 1;
      break;
    default:
      break;
  }
  // Events from another adapter seen through `receiving`: some kinds are never forwarded; a device
  // id must map to the local perspective or the event is dropped; a container event must name a
  // container that exists locally, and w[2] is then set to the receiving adapter's serial.
  if (receiving != nullptr) {
    switch (event) {
      case FSA_EVENT_CALLBACK_REGISTERED:
      case FSA_EVENT_ADAPTER_CLOSED:
      case FSA_EVENT_ADAPTER_DEFINED:
      case FSA_EVENT_ENCLOSURE:
      case FSA_EVENT_ENCLOSURE_DEVICE:
      case FSA_EVENT_PEER_ONLINE:
        return;
      case FSA_EVENT_DEVICE_CHANGED: {
        FSA_STORAGE_DEVICE device, mapped;
        std::memcpy(&device, &details->w[0], sizeof(device));
        if (FsaMapToLocalPerspective(FsaHandleFromNumber(target->handle), &device, &mapped) != 1)
          return;
        std::memcpy(&details->w[0], &mapped, sizeof(mapped));
        break;
      }
      case FSA_EVENT_CONTAINER_CHANGED:
      case 0x40:
      case FSA_EVENT_FILE_SYSTEM_CHANGED:
      case FSA_EVENT_CONTAINER_EVENT:
      case FSA_EVENT_CONTAINER_ADDED:
      case FSA_EVENT_CONTAINER_REMOVED:
      case 0x800000:
        if (!CT_DoesCtrExistLocally(receiving, details->w[0])) return;
        details->w[2] = receiving->generalInfo.serialNumber;
        break;
      default:
        break;
    }
  }
  FsaGeneralCallbackShell(target, event, details);
}

// Callback, data and mask are read under the lock, and nothing is delivered when there is no
// callback or the mask lacks the event's bits.
void FsaGeneralCallbackShell(FSAAPI_CONTEXT* ctx, u32 event, const FSA_EVENT_DETAILS* details) {
  FSA_EVENT_REGISTRATION& reg = ctx->eventRegistration;
  FSA_EVENT_CALLBACK callback;
  void* data;
  {
    FAUX_AUTORELEASE_MUTEX hold(reg.mutex);
    callback = reinterpret_cast<FSA_EVENT_CALLBACK>(reg.callback);
    data = reg.data;
    if (callback == nullptr || (reg.mask & event) == 0) return;
  }
  // The callback runs without the lock, so that it may register again.
  if (callback(FsaHandleFromNumber(ctx->handle), event, details, data) != 0) return;
  FAUX_AUTORELEASE_MUTEX hold(reg.mutex);
  if (reinterpret_cast<FSA_EVENT_CALLBACK>(reg.callback) == callback) {
    reg.mask &= ~event;
    ctx->generalCallbackMask = reg.mask;
  }
}

void AIF_SendEventToAllClients(FSAAPI_CONTEXT* ctx, u32 event, const FSA_EVENT_DETAILS* details) {
  // Words: request 107, the event, then details; aggregate initialization zeroes the rest, so a
  // null details sends zeros.
  u32 request[AIF_REQUEST_LENGTH / 4] = {AifReqSendAPIReport, event};
  // The request carries the first 60 bytes of the details.
  if (details != nullptr) std::memcpy(&request[2], details, AIF_REQUEST_LENGTH - 8);
  _FIB reply;
  // The throw flag is 1, so a failed send reaches the caller as a thrown status.
  AIF_SendFIB(ctx, request, AIF_REQUEST_LENGTH, &reply, 1);
}

// Tells every client that a container's file system changed, carrying the container's standard id
// in word 0.
void AIF_FileSystemChange(FSAAPI_CONTEXT* ctx, u32 container) {
  FSA_EVENT_DETAILS details;
  std::memset(&details, 0, sizeof(details));
  PutContainer(ctx, &details, 0, container);
  AIF_SendEventToAllClients(ctx, FSA_EVENT_FILE_SYSTEM_CHANGED, &details);
}

// ---------------------------------------------------------------------------
// Exported event calls

FSA_STATUS FsaRegisterGeneralCallback(void* handle, u32 eventMask, FSA_EVENT_CALLBACK callback,
                                      void* data) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  // Any status other than 1 from the entry check is returned as it is, before the context is used.
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    {
      // Published together: the event thread never sees half a registration.
      FSA_EVENT_REGISTRATION& reg = ctx->eventRegistration;
      FAUX_AUTORELEASE_MUTEX hold(reg.mutex);
      reg.callback = reinterpret_cast<void*>(callback);
      reg.mask = eventMask;
      reg.data = data;
      ctx->generalCallbackData = ctx;
      ctx->generalCallbackMask = eventMask;
      // The context's callback words point at CloseNotifyShell only while a user callback is set;
      // passing a null callback clears them.
      ctx->generalCallback = callback != nullptr ? CloseNotifyShell : nullptr;
    }
    // The new callback hears of its own registration only if its mask includes
    // FSA_EVENT_CALLBACK_REGISTERED.
    FsaGeneralCallbackShell(ctx, FSA_EVENT_CALLBACK_REGISTERED, nullptr);
    CT_UpdateEvents(ctx);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaSendAifEvent(void* handle, u32 event, const FSA_EVENT_DETAILS* details) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  try {
    AIF_SendEventToAllClients(entry.Context(), event, details);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaPollForEvent(void* handle, u32 bufferBytes, void* buffer) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  // Checked before an event is taken, so that none is lost to a small buffer.
  if (buffer == nullptr || bufferBytes < sizeof(FSA_POLLED_EVENT)) return kStsBufferTooSmall;
  try {
    // The receive channel is opened on the first poll and kept in the context. If it cannot be
    // opened, the poll reads as no pending event.
    if (ctx->aif.pollSlot == nullptr) ctx->aif.pollSlot = faos_OpenAIFReceiveChannel(ctx);
    if (ctx->aif.pollSlot == nullptr) return kStsNoPendingEvent;
    _FIB fib;
    std::memset(&fib, 0, sizeof(fib));
    // Any result other than a received AIF is reported as no pending event.
    if (faos_GetAIF(ctx, ctx->aif.pollSlot, 0, &fib) != FAUX_AIF_RECEIVED) return kStsNoPendingEvent;
    FSA_POLLED_EVENT record;
    std::memset(&record, 0, sizeof(record));
    const u8* raw = reinterpret_cast<const u8*>(&fib);
    u32 command;
    std::memcpy(&command, raw + AIF_COMMAND_OFFSET, 4);
    if (command == AifCmdEventNotify) {
      // Room for the code word, a full details' worth for case 1's copy, and one more word.
      u32 notify[1 + FSA_EVENT_DETAILS_SIZE / 4 + 1];
      std::memcpy(notify, raw + AIF_DATA_OFFSET, sizeof(notify));
      // The parse result is ignored and no filtering runs: a dropped notification yields event 0
      // with status 1, and polling never invalidates the cache or sets the paused flag.
      ParseAifEventNotifyFib(ctx, nullptr, notify, &record.event, &record.details);
    } else if (command == AifCmdJobProgress) {
      // Only the first progress record is used, and only when the AIF carries at least one.
      if (AIF_RecordCount(fib, sizeof(AifJobProgressReport)) > 0) {
        AifJobProgressReport report;
        std::memcpy(&report, raw + AIF_DATA_OFFSET, sizeof(report));
        ParseAifJobProgress(ctx, &report, &record.event, &record.details);
      }
    } else if (command == AifCmdAPIReport) {
      // An API report carries the event word followed by the details. Any other command gives a
      // zeroed record with status 1.
      std::memcpy(&record.event, raw + AIF_DATA_OFFSET, 4);
      std::memcpy(&record.details, raw + AIF_DATA_OFFSET + 4, sizeof(record.details));
    }
    std::memcpy(buffer, &record, sizeof(record));
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FtaNotifyFormatComplete(void* handle, char driveLetter) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  // Drive letters have no meaning on this host: nothing to update.
  (void)driveLetter;
  return 1;
}

FSA_STATUS FtaNotifyAppFilesysChanged(void* handle, u32 container) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  try {
    AIF_FileSystemChange(entry.Context(), container);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

u32 FtaStartJob(void* handle, u32 first, u32 second) {
  // On success the job id comes back in reply word 2; any failure, refusal or other result gives
  // 0.
  const u32 words[] = {AifReqStartHostJob, 120, 0, first, second, 0, 1000};
  _FIB fib = HostJobRequest(words, 7);
  if (SendHostJobRequest(handle, &fib) != 1) return 0;
  if (FibPayloadWord(fib, 0) == 0 && FibPayloadWord(fib, 1) == AifResultDone)
    return FibPayloadWord(fib, 2);
  return 0;
}

u32 FtaUpdateJob(void* handle, u32 jobId, u32 progress) {
  const u32 words[] = {AifReqUpdateHostJob, jobId, progress, 0, 0};
  _FIB fib = HostJobRequest(words, 5);
  // A request that was not carried out reads as the adapter's "not done".
  if (SendHostJobRequest(handle, &fib) != 1 || FibPayloadWord(fib, 0) != 0) return 4;
  u32 result = FibPayloadWord(fib, 1);
  // Done with word 2 at 0 gives 1, Done with another value gives 2, no such job gives 3, and any
  // other result gives 5.
  if (result == AifResultDone) return FibPayloadWord(fib, 2) == 0 ? 1 : 2;
  if (result == AifResultNoSuchJob) return 3;
  return 5;
}

u32 FtaFinishJob(void* handle, u32 jobId, u32 completionCode) {
  const u32 words[] = {AifReqFinishHostJob, jobId, completionCode};
  _FIB fib = HostJobRequest(words, 3);
  // Same mapping as FtaUpdateJob but with no word-2 check: Done gives 1, no such job gives 3, a
  // failed or refused send gives 4, and anything else gives 5.
  if (SendHostJobRequest(handle, &fib) != 1 || FibPayloadWord(fib, 0) != 0) return 4;
  u32 result = FibPayloadWord(fib, 1);
  if (result == AifResultDone) return 1;
  if (result == AifResultNoSuchJob) return 3;
  return 5;
}
