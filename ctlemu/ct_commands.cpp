// The emulated container-configuration service: CT command table, the
// multi-packet reply protocol, the commands the adapter open sends and
// device method 9 (bus information).
#include "ctlemu/ct_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace ctlemu {

namespace {

// Written into the reply's vmCommand for a command on the refused list or with no row in CtTable.
constexpr u32 kVmRefused = 1;          // VM status of a refused or unknown command
constexpr u32 kMethodUnknown = 1;      // method status of an unknown device method
// Put in param[0] for a continue naming an unknown handle or a chunk past the end of its reply,
// and for a stop naming an unknown handle.
constexpr u32 kBadContinuation = 199;  // continuation of an unknown handle or chunk

struct CtRow {
  std::string name;
  CtHandler handler;
};
struct MethodRow {
  std::string name;
  DeviceMethodHandler handler;
};

// The tables are function-local statics, so registrations from static initialisers of other files
// find them built. A map keeps one row per number, and a later registration replaces the earlier
// one.
std::map<u32, CtRow>& CtTable() {
  static std::map<u32, CtRow> table;
  return table;
}
std::map<u32, MethodRow>& MethodTable() {
  static std::map<u32, MethodRow> table;
  return table;
}

// Builds the 72 words that CONTAINER_OPTIONS answers with when no saved configuration overrides
// them; words not set here stay 0.
std::vector<u32> DefaultContainerParams() {
  std::vector<u32> w(72, 0);
  w[1] = 64;    // container limits the open copies into the general information
  w[10] = 32;
  w[28] = 16;
  w[5] = 2048;  // smallest container, sectors
  w[11] = 16;   // chunk sizes in sectors: smallest, largest, step
  w[12] = 1024;
  w[13] = 16;
  // Largest member count of each container kind: all the same.
  for (u32 i = 8; i <= 71; i += 9) w[i] = 32;
  return w;
}

class CtConfigPart : public ModelPart {
 public:
  // Defaults come from the constructor, so any key missing from the saved JSON keeps its default
  // in Load.
  CtConfigPart() { config.containerParams = DefaultContainerParams(); }
  json Save() const override {
    return json{{"scsiMethod", config.scsiMethod},
                {"containerParams", config.containerParams},
                {"maintenance", config.maintenance},
                {"serialNumber", config.serialNumber},
                {"serialNumberHigh", config.serialNumberHigh},
                {"containerCount", config.containerCount},
                {"hostVisibleLimit", config.hostVisibleLimit},
                {"refused", config.refused},
                {"multiPacketAlways", config.multiPacketAlways}};
  }
  void Load(const json& j) override {
    config.scsiMethod = j.value("scsiMethod", config.scsiMethod);
    if (j.contains("containerParams")) {
      std::vector<u32> w = j.at("containerParams").get<std::vector<u32>>();
      // A saved list is padded with zeros or cut to exactly 72 words, so ContainerOptions always
      // finds a full set.
      w.resize(72, 0);
      config.containerParams = w;
    }
    config.maintenance = j.value("maintenance", config.maintenance);
    config.serialNumber = j.value("serialNumber", config.serialNumber);
    config.serialNumberHigh = j.value("serialNumberHigh", config.serialNumberHigh);
    config.containerCount = j.value("containerCount", config.containerCount);
    config.hostVisibleLimit = j.value("hostVisibleLimit", config.hostVisibleLimit);
    if (j.contains("refused")) config.refused = j.at("refused").get<std::vector<u32>>();
    config.multiPacketAlways = j.value("multiPacketAlways", config.multiPacketAlways);
  }

  CtConfig config;
  // Multi-packet replies waiting for their continuation requests, by handle.
  // Not saved: a restarted firmware has none.
  std::map<u32, std::vector<u8>> pending;
  // Handle 0 is never given out; see the wrap in ContainerConfig.
  u32 nextHandle = 1;
};

const bool kPartRegistered =
    RegisterModelPart("ctconfig", [] { return std::make_unique<CtConfigPart>(); });

// If the adapter has no "ctconfig" part, one with defaults is created and stored in adapter.parts.
// Every handler can therefore read the configuration without checking first.
CtConfigPart& Config(AdapterModel& adapter) {
  CtConfigPart* part = adapter.Part<CtConfigPart>("ctconfig");
  if (part == nullptr) {
    adapter.parts["ctconfig"] = std::make_unique<CtConfigPart>();
    part = adapter.Part<CtConfigPart>("ctconfig");
  }
  return *part;
}

CT_PAYLOAD* Payload(_FIB& fib) { return reinterpret_cast<CT_PAYLOAD*>(fib.data); }

template <class T>
void Reply(CtCall& call, const T& record) {
  // The reply is a byte copy of the record, sizeof(T) long.
  call.reply.resize(sizeof(T));
  std::memcpy(call.reply.data(), &record, sizeof(T));
}

// The CT commands of the adapter open and of the memory dump.
u32 GetScsiMethod(CtCall& call) {
  // The value read here is also the method target that DeviceMethod accepts besides 3.
  call.param[0] = Config(call.adapter).config.scsiMethod;
  return 0;
}

u32 ContainerOptions(CtCall& call) {
  _ContainerParametersT p{};
  const std::vector<u32>& w = Config(call.adapter).config.containerParams;
  for (size_t i = 0; i < 72 && i < w.size(); i++) p.word[i] = w[i];
  call.param[0] = CT_PARAMETERS_OK;
  Reply(call, p);
  return 0;
}

u32 GetMiscStatus(CtCall& call) {
  const CtConfig& c = Config(call.adapter).config;
  MiscAdapterStatus m{};
  m.maintenance = c.maintenance;
  m.serialNumber = c.serialNumber;
  m.serialNumberHigh = c.serialNumberHigh;
  call.param[0] = CT_MISC_STATUS_OK;
  Reply(call, m);
  return 0;
}

u32 GetContainerCount(CtCall& call) {
  const CtConfig& c = Config(call.adapter).config;
  call.param[0] = c.containerCount;
  call.param[1] = c.hostVisibleLimit;
  return 0;
}

// Controller memory: a pattern that depends on the address only.
u32 GetMemory(CtCall& call, u32 length) {
  // A request for more than 512 bytes gets no data and param[0] 0. ContainerConfig still pads the
  // reply with zeros to the receive length.
  if (length > 512) {
    call.param[0] = 0;
    return 0;
  }
  u32 address = call.param[0];
  call.reply.resize(length);
  for (u32 i = 0; i < length; i++) {
    u32 a = address + i;
    // Each byte depends only on its address, so reading the same range twice gives the same bytes.
    call.reply[i] = static_cast<u8>((a * 31u) ^ (a >> 8));
  }
  call.param[0] = CT_GET_MEMORY_DONE;
  return 0;
}

// Continuation (83) and stop (84) requests of a multi-packet reply.
int Continuation(FibCall& call, CtConfigPart& part) {
  CT_PAYLOAD* p = Payload(call.fib);
  auto it = part.pending.find(p->handle);
  if (p->ctCommand == CT_CONTINUE_DATA) {
    // For example, with a pending reply three and a half data areas long, chunks 0 to 3 are
    // answered and the last one is zero-padded. Chunk 4 gets kBadContinuation. For an empty
    // pending reply, max(size, 1) still lets chunk 0 return an all-zero area.
    size_t offset = static_cast<size_t>(p->chunk) * CT_DATA_SIZE;
    if (it == part.pending.end() || offset >= std::max<size_t>(it->second.size(), 1)) {
      p->vmCommand = 0;
      p->param[0] = kBadContinuation;
      return 0;
    }
    // A continue does not erase the pending reply, so chunks can be read again in any order until
    // a stop arrives.
    size_t n = std::min<size_t>(CT_DATA_SIZE, it->second.size() - offset);
    std::memset(p->data, 0, CT_DATA_SIZE);
    std::memcpy(p->data, it->second.data() + offset, n);
    p->vmCommand = 0;
    p->param[0] = CT_CONTINUATION_DATA;
    return 0;
  }
  p->vmCommand = 0;
  if (it == part.pending.end()) {
    p->param[0] = kBadContinuation;
    return 0;
  }
  // Only a stop frees a pending reply.
  part.pending.erase(it);
  p->param[0] = CT_CONTINUATION_STOP_OK;
  return 0;
}

int ContainerConfig(FibCall& call) {
  _FIB& fib = call.fib;
  CT_PAYLOAD* p = Payload(fib);
  // The size check comes before anything else, so a request of the wrong size gets EINVAL and
  // never reaches the refused list or a handler.
  if (fib.Size != CT_FIB_SIZE) return EINVAL;
  CtConfigPart& part = Config(call.adapter);
  u32 command = p->ctCommand;
  // The refused list is checked before the continue and stop commands, so refusing one of those
  // numbers also blocks paging of multi-packet replies.
  if (std::find(part.config.refused.begin(), part.config.refused.end(), command) !=
      part.config.refused.end()) {
    p->vmCommand = kVmRefused;
    return 0;
  }
  if (command == CT_CONTINUE_DATA || command == CT_STOP_DATA) return Continuation(call, part);

  auto row = CtTable().find(command);
  if (row == CtTable().end()) {
    p->vmCommand = kVmRefused;
    return 0;
  }
  CtCall ct{call.adapter, call.services, command, {p->param[0], p->param[1], p->param[2]},
            p->data, {}, false};
  u32 receiveLength = p->receiveLength;
  // GET_MEMORY needs the receive length, so it is answered by GetMemory. Its registered row only
  // makes the command known to the lookup above.
  u32 vm = command == CT_GET_MEMORY ? GetMemory(ct, receiveLength) : row->second.handler(ct);
  // A handler that changed the model marks the whole FIB call changed.
  call.changed = call.changed || ct.changed;
  p->vmCommand = vm;
  // On a non-zero VM status, the params and data area are left as the request sent them.
  if (vm != 0) return 0;
  // What the caller expects may be longer than what the command answers:
  // the reply is as long as the longer of the two.
  size_t length = std::max<size_t>(ct.reply.size(), receiveLength);
  ct.reply.resize(length, 0);
  if (length > CT_DATA_SIZE || (part.config.multiPacketAlways && length > 0)) {
    u32 handle = part.nextHandle++;
    // After the highest handle the counter wraps to 0 and is moved on to 1, so no reply ever has
    // handle 0.
    if (part.nextHandle == 0) part.nextHandle = 1;
    part.pending[handle] = ct.reply;
    // This first answer carries the total length and the command's first result word but no reply
    // bytes. The caller fetches those chunk by chunk with CT_CONTINUE_DATA and the returned
    // handle.
    p->param[0] = CT_CONTINUATION_DATA;
    p->param[1] = static_cast<u32>(length);
    p->param[2] = ct.param[0];
    p->handle = handle;
    return 0;
  }
  p->param[0] = ct.param[0];
  p->param[1] = ct.param[1];
  p->param[2] = ct.param[2];
  std::memset(p->data, 0, CT_DATA_SIZE);
  // Here the length is at most CT_DATA_SIZE, so the copy fits the data area. The params the
  // handler left untouched come back as the request sent them.
  if (!ct.reply.empty()) std::memcpy(p->data, ct.reply.data(), ct.reply.size());
  return 0;
}

// Device method 9: buses and devices per bus.
u32 BusInfo(DeviceMethodCall& call) {
  // If the caller's data is shorter than the record, the call gets kMethodUnknown and nothing is
  // written.
  if (call.data.size() < sizeof(FSA_BUS_INFO)) return kMethodUnknown;
  FSA_BUS_INFO info{};
  info.numberOfBuses = call.adapter.buses;
  info.devicesPerBus = call.adapter.devicesPerBus;
  for (u32 i = 0; i < 10; i++) {
    info.hostId[i] = 7;
    info.busCode[i] = 1;
  }
  // Only the first sizeof(info) bytes are overwritten; any longer data keeps the caller's bytes.
  std::memcpy(call.data.data(), &info, sizeof(info));
  return 0;
}

int DeviceMethod(FibCall& call) {
  _FIB& fib = call.fib;
  // The first 20 bytes are payload words 0 to 4, and the rest is method data. For example, Size 60
  // gives dataLength 40.
  if (fib.Size < 20 || fib.Size > FSA_FIB_PAYLOAD_SIZE) return EINVAL;
  u32 dataLength = fib.Size - 20u;
  CtConfigPart& part = Config(call.adapter);
  // The method target word is the SCSI method read at open, or 3 (battery).
  u32 target = FibPayloadWord(fib, 2);
  DeviceMethodCall m{call.adapter, call.services, FibPayloadWord(fib, 3), FibPayloadWord(fib, 4),
                     std::vector<u8>(fib.data + 20, fib.data + 20 + dataLength), false};
  auto row = MethodTable().find(m.method);
  u32 status = kMethodUnknown;
  // A handler runs only when word 1 is 9, the target matches, and the method has a row. Anything
  // else gets kMethodUnknown in word 0 and keeps its data unchanged.
  if (FibPayloadWord(fib, 1) == 9 && (target == part.config.scsiMethod || target == 3) &&
      row != MethodTable().end()) {
    status = row->second.handler(m);
  }
  call.changed = call.changed || m.changed;
  FibSetPayloadWord(fib, 0, status);
  // The dataLength bytes are copied back only on success.
  if (status == 0) std::memcpy(fib.data + 20, m.data.data(), dataLength);
  return 0;
}

}  // namespace

// A later call with the same number replaces the row. It always returns true, so it can initialise
// a static.
bool RegisterCtCommand(u32 command, const std::string& name, CtHandler handler) {
  CtTable()[command] = CtRow{name, std::move(handler)};
  return true;
}

bool RegisterDeviceMethod(u32 method, const std::string& name, DeviceMethodHandler handler) {
  MethodTable()[method] = MethodRow{name, std::move(handler)};
  return true;
}

void RegisterContainerConfigHandlers() {
  // call_once makes repeated calls register nothing again, so a row that another file later
  // registers under one of these numbers is not put back.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterContainerMethod(VM_ContainerConfig, "VM_ContainerConfig", ContainerConfig);
    RegisterContainerMethod(VM_DeviceMethod, "VM_DeviceMethod", DeviceMethod);
    RegisterCtCommand(CT_GET_CONTAINER_COUNT, "GET_CONTAINER_COUNT", GetContainerCount);
    RegisterCtCommand(CT_GET_SCSI_METHOD, "GET_SCSI_METHOD", GetScsiMethod);
    RegisterCtCommand(CT_CONTAINER_OPTIONS, "CONTAINER_OPTIONS", ContainerOptions);
    RegisterCtCommand(CT_GET_MISC_STATUS, "GET_MISC_STATUS", GetMiscStatus);
    // This row does nothing itself; ContainerConfig sends GET_MEMORY to GetMemory.
    RegisterCtCommand(CT_GET_MEMORY, "GET_MEMORY", [](CtCall&) { return 0u; });
    RegisterDeviceMethod(9, "BUS_INFO", BusInfo);
  });
}

namespace {
// Running at static initialisation puts these rows in place before the first FIB is dispatched.
const bool kRegistered = (RegisterContainerConfigHandlers(), true);
}  // namespace

}  // namespace ctlemu
