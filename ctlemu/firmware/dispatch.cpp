// The dispatch tables of the emulator and the rows it answers itself.
#include "ctlemu/firmware/dispatch.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// Built on its first call as a function-local static, so a handler file that registers rows during
// its own static initialisation finds the table ready, whatever order the files initialise in.
std::map<u16, FibRow>& FibTable() {
  static std::map<u16, FibRow> table;
  return table;
}
// Methods of FIB 500, keyed by payload word 0 and looked up by ContainerCommandHandler.
std::map<u32, FibRow>& ContainerTable() {
  static std::map<u32, FibRow> table;
  return table;
}
// Each row also carries a buffer length; the MINIPORT_REV_CHECK row gives
// sizeof(FSA_REV_CHECK_BUFFER), the record RevCheckHandler copies in and back out.
std::map<u32, IoctlRow>& IoctlTable() {
  static std::map<u32, IoctlRow> table;
  return table;
}

struct IoctlNameRow {
  u32 code;
  const char* name;
};
// Read in both directions by IoctlName and IoctlCodeFromName; a code missing here still dispatches
// but has no name.
const IoctlNameRow kIoctlNames[] = {
    {FSACTL_SENDFIB, "SENDFIB"},
    {FSACTL_OPEN_GET_ADAPTER_FIB, "OPEN_GET_ADAPTER_FIB"},
    {FSACTL_GET_NEXT_ADAPTER_FIB, "GET_NEXT_ADAPTER_FIB"},
    {FSACTL_CLOSE_GET_ADAPTER_FIB, "CLOSE_GET_ADAPTER_FIB"},
    {FSACTL_MINIPORT_REV_CHECK, "MINIPORT_REV_CHECK"},
    {FSACTL_QUERY_DISK, "QUERY_DISK"},
    {FSACTL_DELETE_DISK, "DELETE_DISK"},
};

void AnswerWords(_FIB& fib, u16 size) { fib.Size = size; }

// 703: the adapter's identity words.
int RequestAdapterInfoHandler(FibCall& call) {
  // The whole data area is cleared first, so bytes past the identity words carry nothing of the
  // request; ten words answer with Size 40.
  std::memset(call.fib.data, 0, sizeof(call.fib.data));
  const auto& info = call.adapter.identity.info;
  for (u32 i = 0; i < info.size(); ++i) FibSetPayloadWord(call.fib, i, info[i]);
  AnswerWords(call.fib, static_cast<u16>(4 * info.size()));
  return 0;
}

// 701: word 0 the caller's component in, the accept flag out; bytes 4-11 the
// controller software's revision.
int CheckRevisionHandler(FibCall& call) {
  // A request shorter than the revision record is refused with EINVAL before word 0 is
  // overwritten.
  if (call.fib.Size < FIB_CHECK_REVISION_SIZE) return EINVAL;
  FibSetPayloadWord(call.fib, 0, call.adapter.identity.softwareAccept);
  std::memcpy(call.fib.data + FIB_REVISION_OFFSET, &call.adapter.identity.softwareRevision,
              sizeof(FsaRevision));
  AnswerWords(call.fib, FIB_CHECK_REVISION_SIZE);
  return 0;
}

// 704: word 0 nonzero while the controller holds host I/O paused.
int IsAdapterPausedHandler(FibCall& call) {
  FibSetPayloadWord(call.fib, 0, call.adapter.identity.Paused(call.services.NowMs()) ? 1 : 0);
  AnswerWords(call.fib, 4);
  return 0;
}

int RevCheckHandler(IoctlCall& call) {
  FSA_REV_CHECK_BUFFER b;
  std::memcpy(&b, call.buffer, sizeof(b));
  // The accept flag goes back in the same word that named the component.
  if (b.componentOrAccept != FSA_REV_COMPONENT_API) return EINVAL;
  b.componentOrAccept = call.adapter.identity.driverAccept;
  b.revision = call.adapter.identity.driverRevision;
  std::memcpy(call.buffer, &b, sizeof(b));
  return 0;
}

// 500: the next table by payload word 0.
int ContainerCommandHandler(FibCall& call) {
  const FibRow* row = FindContainerMethod(FibPayloadWord(call.fib, 0));
  // An unknown method is still a delivered FIB: the refusal travels in word 0 and the call returns
  // 0.
  if (!row) {
    FibSetPayloadWord(call.fib, 0, kFirmwareInvalidCommand);
    return 0;
  }
  return row->handler(call);
}

}  // namespace

// A later registration of the same command replaces the earlier row.
bool RegisterFibHandler(u16 command, const std::string& name, FibHandler handler) {
  FibTable()[command] = FibRow{name, std::move(handler)};
  return true;
}

bool RegisterContainerMethod(u32 method, const std::string& name, FibHandler handler) {
  ContainerTable()[method] = FibRow{name, std::move(handler)};
  return true;
}

bool RegisterIoctlHandler(u32 code, const std::string& name, u32 length, IoctlHandler handler) {
  IoctlTable()[code] = IoctlRow{name, length, std::move(handler)};
  return true;
}

const FibRow* FindFibHandler(u16 command) {
  auto it = FibTable().find(command);
  // The pointer stays valid as other rows are added, since std::map never moves its nodes on
  // insertion.
  return it == FibTable().end() ? nullptr : &it->second;
}

const FibRow* FindContainerMethod(u32 method) {
  auto it = ContainerTable().find(method);
  return it == ContainerTable().end() ? nullptr : &it->second;
}

const IoctlRow* FindIoctlHandler(u32 code) {
  auto it = IoctlTable().find(code);
  return it == IoctlTable().end() ? nullptr : &it->second;
}

int DispatchFib(FibCall& call) {
  if (call.fib.StructType != FIB_STRUCT_TFIB || call.fib.Size > FSA_FIB_PAYLOAD_SIZE ||
      call.fib.SenderSize != FSA_FIB_SIZE)
    return EINVAL;
  // A controller stopped at a break answers nothing until it is restarted.
  if (call.adapter.firmware.dead) return EIO;
  // History is recorded both before and after the handler; either record marks the call as
  // changed.
  if (call.adapter.RecordHistory()) call.changed = true;
  const int result = DispatchFibToHandler(call);
  if (call.adapter.RecordHistory()) call.changed = true;
  return result;
}

int DispatchFibToHandler(FibCall& call) {
  // A reply code forced on this command (or cluster sub-command, payload
  // word 0 of FIB 550) answers it without carrying it out.
  FaultPlan& faults = call.adapter.faults;
  u32 forced;
  // The cluster fault is looked up only when no FIB fault was taken, so one request uses up at
  // most one forced reply.
  if (faults.Take(FaultFamily::Fib, call.fib.Command, &forced) ||
      (call.fib.Command == ClusterCommand &&
       faults.Take(FaultFamily::Cluster, FibPayloadWord(call.fib, 0), &forced))) {
    FibSetPayloadWord(call.fib, 0, forced);
    call.changed = true;
    return 0;
  }
  // A running profiler takes every request in.
  if (call.adapter.firmware.RecordProfile(call.fib.Command, call.services.NowMs())) call.changed = true;
  const FibRow* row = FindFibHandler(call.fib.Command);
  if (!row) {
    FibSetPayloadWord(call.fib, 0, kFirmwareInvalidCommand);
    return 0;
  }
  return row->handler(call);
}

std::string IoctlName(u32 code) {
  for (const IoctlNameRow& r : kIoctlNames)
    if (r.code == code) return r.name;
  // An unnamed code gives the empty string.
  return "";
}

bool IoctlCodeFromName(const std::string& name, u32* code) {
  // The prefix is optional: both "FSACTL_SENDFIB" and "SENDFIB" match; rfind from position 0 is a
  // starts-with test, and the match is case sensitive.
  std::string n = name.rfind("FSACTL_", 0) == 0 ? name.substr(7) : name;
  for (const IoctlNameRow& r : kIoctlNames) {
    if (n == r.name) {
      *code = r.code;
      return true;
    }
  }
  return false;
}

void RegisterBuiltinHandlers() {
  // Rows already registered by another file are left as they are.
  if (!FindFibHandler(RequestAdapterInfo))
    RegisterFibHandler(RequestAdapterInfo, "RequestAdapterInfo", RequestAdapterInfoHandler);
  if (!FindFibHandler(CheckRevision))
    RegisterFibHandler(CheckRevision, "CheckRevision", CheckRevisionHandler);
  if (!FindFibHandler(IsAdapterPaused))
    RegisterFibHandler(IsAdapterPaused, "IsAdapterPaused", IsAdapterPausedHandler);
  if (!FindFibHandler(ContainerCommand))
    RegisterFibHandler(ContainerCommand, "ContainerCommand", ContainerCommandHandler);
  // Registered with the record's size as its length, the size RevCheckHandler reads and writes
  // back.
  if (!FindIoctlHandler(FSACTL_MINIPORT_REV_CHECK))
    RegisterIoctlHandler(FSACTL_MINIPORT_REV_CHECK, "MINIPORT_REV_CHECK",
                         sizeof(FSA_REV_CHECK_BUFFER), RevCheckHandler);
}

}  // namespace ctlemu
