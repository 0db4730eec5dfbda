// The emulated container-configuration service: CT command table, the
// multi-packet reply protocol, the commands the adapter open sends and
// device method 9 (bus information).
#include "ctlemu/firmware/ct_commands.h"

#include "ctlemu/model/model.h"
#include "ctlemu/model/container_support.h"
#include "port/fsa_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace ctlemu {

namespace {

constexpr u32 kVmRefused = 1;          // VM status of a refused or unknown command
constexpr u32 kBadContinuation = 199;  // continuation of an unknown handle or chunk

struct CtRow {
  std::string name;
  CtHandler handler;
};
struct MethodRow {
  std::string name;
  DeviceMethodHandler handler;
};

std::map<u32, CtRow>& CtTable() {
  static std::map<u32, CtRow> table;
  return table;
}
std::map<u32, MethodRow>& MethodTable() {
  static std::map<u32, MethodRow> table;
  return table;
}

CT_PAYLOAD* Payload(_FIB& fib) { return reinterpret_cast<CT_PAYLOAD*>(fib.data); }

template <class T>
void Reply(CtCall& call, const T& record) {
  call.reply.resize(sizeof(T));
  std::memcpy(call.reply.data(), &record, sizeof(T));
}

// The CT commands of the adapter open and of the memory dump.
u32 GetScsiMethod(CtCall& call) {
  call.param[0] = call.adapter.settings.scsiMethod;
  return 0;
}

u32 ContainerOptions(CtCall& call) {
  _ContainerParametersT p{};
  const std::vector<u32>& w = call.adapter.settings.containerParams;
  for (size_t i = 0; i < 72 && i < w.size(); i++) p.word[i] = w[i];
  call.param[0] = CT_PARAMETERS_OK;
  Reply(call, p);
  return 0;
}

u32 GetMiscStatus(CtCall& call) {
  const Settings& c = call.adapter.settings;
  MiscAdapterStatus m{};
  m.maintenance = c.maintenance;
  m.serialNumber = c.serialNumber;
  m.serialNumberHigh = c.serialNumberHigh;
  call.param[0] = CT_MISC_STATUS_OK;
  Reply(call, m);
  return 0;
}

u32 GetContainerCount(CtCall& call) {
  const Settings& c = call.adapter.settings;
  call.param[0] = c.containerCount;
  call.param[1] = c.hostVisibleLimit;
  // The second count: the partition entries the table holds in all.
  call.param[2] = kPartitionTableSize;
  return 0;
}

// Controller memory: the profiler's entries where it keeps them, elsewhere a
// pattern that depends on the address only.
u32 GetMemory(CtCall& call, u32 length) {
  if (length > 512) {
    call.param[0] = 0;
    return 0;
  }
  u32 address = call.param[0];
  call.reply.resize(length);
  for (u32 i = 0; i < length; i++) {
    u32 a = address + i;
    if (!call.adapter.firmware.ProfileByte(a, &call.reply[i])) call.reply[i] = static_cast<u8>((a * 31u) ^ (a >> 8));
  }
  call.param[0] = CT_GET_MEMORY_DONE;
  return 0;
}

// Continuation (83) and stop (84) requests of a multi-packet reply; only
// the session that received the announcement holds its handle.
int Continuation(FibCall& call, SessionHold& hold) {
  CT_PAYLOAD* p = Payload(call.fib);
  auto it = hold.pendingReplies.find(p->handle);
  if (p->ctCommand == CT_CONTINUE_DATA) {
    size_t offset = static_cast<size_t>(p->chunk) * CT_DATA_SIZE;
    if (it == hold.pendingReplies.end() || offset >= std::max<size_t>(it->second.size(), 1)) {
      p->vmCommand = 0;
      p->param[0] = kBadContinuation;
      return 0;
    }
    size_t n = std::min<size_t>(CT_DATA_SIZE, it->second.size() - offset);
    std::memset(p->data, 0, CT_DATA_SIZE);
    std::memcpy(p->data, it->second.data() + offset, n);
    p->vmCommand = 0;
    p->param[0] = CT_CONTINUATION_DATA;
    return 0;
  }
  p->vmCommand = 0;
  if (it == hold.pendingReplies.end()) {
    p->param[0] = kBadContinuation;
    return 0;
  }
  hold.pendingReplies.erase(it);
  p->param[0] = CT_CONTINUATION_STOP_OK;
  return 0;
}

int ContainerConfig(FibCall& call) {
  _FIB& fib = call.fib;
  CT_PAYLOAD* p = Payload(fib);
  if (fib.Size != CT_FIB_SIZE) return EINVAL;
  AdapterModel& adapter = call.adapter;
  const Settings& settings = adapter.settings;
  u32 command = p->ctCommand;
  const bool oldFirmwareUnknown =
      settings.oldFirmware && (command == CT_GET_CONTAINER_INFO || command == CT_CREATE_CONTAINER);
  if (oldFirmwareUnknown ||
      std::find(settings.refused.begin(), settings.refused.end(), command) != settings.refused.end()) {
    p->vmCommand = kVmRefused;
    return 0;
  }
  // A call from outside a session (no server) holds nothing past itself.
  SessionHold callOnly;
  SessionHold& hold = call.session != nullptr ? *call.session : callOnly;
  if (command == CT_CONTINUE_DATA || command == CT_STOP_DATA) return Continuation(call, hold);
  // A change made elsewhere (another host, the controller itself) lands
  // between this request and the one before.
  if (adapter.settings.ConfigChangeDue()) {
    ConfigurationChanged(adapter);
    call.changed = true;
  }

  auto row = CtTable().find(command);
  if (row == CtTable().end() || p->receiveLength > kCtReceiveLengthLimit) {
    p->vmCommand = kVmRefused;
    return 0;
  }
  u32 receiveLength = p->receiveLength;
  CtCall ct{call.adapter, call.services, command, {p->param[0], p->param[1], p->param[2]},
            p->data, {}, false};
  ct.receiveLength = receiveLength;
  u32 forced;
  u32 vm = 0;
  if (adapter.faults.Take(FaultFamily::Container, command, &forced)) {
    // A forced reply code: the command is answered, not carried out, in as
    // many packets as the caller expects.
    call.changed = true;
    ct.param[0] = forced;
    ct.param[1] = ct.param[2] = 0;
  } else {
    vm = command == CT_GET_MEMORY ? GetMemory(ct, receiveLength) : row->second.handler(ct);
  }
  call.changed = call.changed || ct.changed;
  p->vmCommand = vm;
  if (vm != 0) return 0;
  // What the caller expects may be longer than what the command answers:
  // the reply is as long as the longer of the two.
  size_t length = std::max<size_t>(ct.reply.size(), receiveLength);
  ct.reply.resize(length, 0);
  if (adapter.faults.PatchReply(FaultFamily::Container, command, ct.reply.data(), ct.reply.size()))
    call.changed = true;
  if (length > CT_DATA_SIZE || (settings.multiPacketAlways && length > 0)) {
    p->param[0] = CT_CONTINUATION_DATA;
    p->param[1] = static_cast<u32>(length);
    p->param[2] = ct.param[0];
    p->handle = HoldMultiPacketReply(hold, std::move(ct.reply));
    return 0;
  }
  p->param[0] = ct.param[0];
  p->param[1] = ct.param[1];
  p->param[2] = ct.param[2];
  std::memset(p->data, 0, CT_DATA_SIZE);
  if (!ct.reply.empty()) std::memcpy(p->data, ct.reply.data(), ct.reply.size());
  return 0;
}

// Device method 9: buses and devices per bus, and per bus the controller's
// SCSI id and the bus code.
u32 BusInfo(DeviceMethodCall& call) {
  if (call.data.size() < sizeof(FSA_BUS_INFO)) return kMethodUnknown;
  FSA_BUS_INFO info{};
  const AdapterModel& a = call.adapter;
  info.numberOfBuses = a.identity.buses;
  info.devicesPerBus = a.identity.devicesPerBus;
  for (u32 i = 0; i < std::size(info.hostId); i++) {
    const ChannelState channel = a.cluster.ChannelOrDefault(i);
    info.hostId[i] = static_cast<u8>(channel.hostId);
    info.busCode[i] = static_cast<u8>(channel.busCode);
  }
  std::memcpy(call.data.data(), &info, sizeof(info));
  return 0;
}

int DeviceMethod(FibCall& call) {
  _FIB& fib = call.fib;
  if (fib.Size < 20 || fib.Size > FSA_FIB_PAYLOAD_SIZE) return EINVAL;
  u32 dataLength = fib.Size - 20u;
  // The method target word is the SCSI method read at open, or 3 (battery).
  u32 target = FibPayloadWord(fib, 2);
  DeviceMethodCall m{call.adapter, call.services, FibPayloadWord(fib, 3), FibPayloadWord(fib, 4),
                     std::vector<u8>(fib.data + 20, fib.data + 20 + dataLength), false, target};
  auto row = MethodTable().find(m.method);
  u32 status = kMethodUnknown;
  u32 forced;
  if (call.adapter.faults.Take(FaultFamily::DeviceMethod, m.method, &forced)) {
    status = forced;
    m.changed = true;
  } else if (FibPayloadWord(fib, 1) == SCSI_METHOD_HEAD_WORD1 &&
             (target == call.adapter.settings.scsiMethod || target == SCSI_METHOD_TARGET_BATTERY) &&
             row != MethodTable().end()) {
    status = row->second.handler(m);
  }
  if (status == 0 && call.adapter.faults.PatchReply(FaultFamily::DeviceMethod, m.method, m.data.data(), m.data.size()))
    m.changed = true;
  call.changed = call.changed || m.changed;
  FibSetPayloadWord(fib, 0, status);
  if (status == 0) std::memcpy(fib.data + 20, m.data.data(), dataLength);
  return 0;
}

}  // namespace

u32 HoldMultiPacketReply(SessionHold& hold, std::vector<u8> reply) {
  if (hold.pendingReplies.size() >= kPendingRepliesPerSession)
    hold.pendingReplies.erase(hold.pendingReplies.begin());  // the lowest handle, the oldest
  u32 handle = hold.nextHandle;
  while (handle == 0 || hold.pendingReplies.count(handle)) ++handle;
  hold.nextHandle = handle + 1;
  hold.pendingReplies[handle] = std::move(reply);
  return handle;
}

bool RegisterCtCommand(u32 command, const std::string& name, CtHandler handler) {
  CtTable()[command] = CtRow{name, std::move(handler)};
  return true;
}

bool RegisterDeviceMethod(u32 method, const std::string& name, DeviceMethodHandler handler) {
  MethodTable()[method] = MethodRow{name, std::move(handler)};
  return true;
}

void RegisterContainerConfigHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterContainerMethod(VM_ContainerConfig, "VM_ContainerConfig", ContainerConfig);
    RegisterContainerMethod(VM_DeviceMethod, "VM_DeviceMethod", DeviceMethod);
    RegisterCtCommand(CT_GET_CONTAINER_COUNT, "GET_CONTAINER_COUNT", GetContainerCount);
    RegisterCtCommand(CT_GET_SCSI_METHOD, "GET_SCSI_METHOD", GetScsiMethod);
    RegisterCtCommand(CT_CONTAINER_OPTIONS, "CONTAINER_OPTIONS", ContainerOptions);
    RegisterCtCommand(CT_GET_MISC_STATUS, "GET_MISC_STATUS", GetMiscStatus);
    RegisterCtCommand(CT_GET_MEMORY, "GET_MEMORY", [](CtCall&) { return 0u; });
    RegisterDeviceMethod(SCSI_METHOD_BUS_INFO, "BUS_INFO", BusInfo);
  });
}

namespace {
const bool kRegistered = (RegisterContainerConfigHandlers(), true);
}  // namespace

}  // namespace ctlemu
