// The NVRAM request of the file-system FIB (command 300: the state and the
// start of a battery recondition) and the battery's device methods (target
// word 3: its readings and the new-battery notice), answered from the
// adapter's NVRAM and battery.
#include <cstring>

#include "ctlemu/model/battery.h"
#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "port/fsa_device.h"
#include "port/fsa_nvram.h"

namespace ctlemu {

namespace {

// A request the firmware cannot take (size, sub-command, a word that
// should be zero) fails in the reply's response status.
int NvramRequest(FibCall& call) {
  AdapterModel& a = call.adapter;
  FsNvramRequest rq;
  std::memset(&rq, 0, sizeof(rq));
  const bool sized = call.fib.Size == sizeof(rq);
  if (sized) std::memcpy(&rq, call.fib.data, sizeof(rq));
  bool zeroTail = true;
  for (u32 w : rq.zero) zeroTail = zeroTail && w == 0;
  FsNvramReply reply;
  std::memset(&reply, 0, sizeof(reply));
  if (!sized || !zeroTail || (rq.subCommand != FS_NVRAM_STATE && rq.subCommand != FS_NVRAM_RECONDITION)) {
    reply.responseStatus = kFirmwareInvalidCommand;
  } else if (rq.subCommand == FS_NVRAM_RECONDITION) {
    const ModelChange started = ModelStartRecondition(a, call.services.NowMs());
    if (started.Ok())
      call.changed = true;
    else
      reply.commandStatus = started.status;
  }
  reply.nvramState = a.nvram.ReportedState();
  reply.batteryCode = static_cast<u32>(a.nvram.battery);
  reply.nvramSize = a.nvram.nvramSize;
  std::memset(call.fib.data, 0, sizeof(call.fib.data));
  std::memcpy(call.fib.data, &reply, sizeof(reply));
  call.fib.Size = sizeof(reply);
  return 0;
}

// A battery method answers on the battery's target word, for object 0,
// with exactly its own length of data.
bool BatteryRequest(const DeviceMethodCall& call, size_t bytes) {
  return call.target == SCSI_METHOD_TARGET_BATTERY && call.object == 0 && call.data.size() == bytes;
}

// The battery's readings, by method.
struct Reading {
  u32 method;
  const char* name;
  u32 bytes;
  u32 (*value)(const NvramBattery&);
};
const Reading kReadings[] = {
    {SCSI_METHOD_BATTERY_TEMPERATURE, "BATTERY_TEMPERATURE", 2,
     [](const NvramBattery& n) { return static_cast<u32>(n.temperatureDeciKelvin); }},  // tenths of a kelvin
    {SCSI_METHOD_BATTERY_CURRENT, "BATTERY_CURRENT", 2,
     [](const NvramBattery& n) { return static_cast<u32>(BatteryCurrentMa(n)); }},  // mA, signed
    {SCSI_METHOD_BATTERY_REMAINING, "BATTERY_REMAINING", 2, [](const NvramBattery& n) { return n.remainingMah; }},
    {SCSI_METHOD_BATTERY_FULL_CHARGE, "BATTERY_FULL_CHARGE", 2, [](const NvramBattery& n) { return n.fullChargeMah; }},
    {SCSI_METHOD_BATTERY_DESIGN, "BATTERY_DESIGN", 2, [](const NvramBattery& n) { return n.designMah; }},
    {SCSI_METHOD_BATTERY_SPEC, "BATTERY_SPEC", 2, [](const NvramBattery& n) { return n.specInfo; }},
    {SCSI_METHOD_BATTERY_SERIAL, "BATTERY_SERIAL", 2, [](const NvramBattery& n) { return n.serialNumber; }},
    {SCSI_METHOD_BATTERY_LAST_RECONDITION, "BATTERY_LAST_RECONDITION", 4,
     [](const NvramBattery& n) { return n.lastReconditionSeconds; }},
    {SCSI_METHOD_BATTERY_NEXT_RECONDITION, "BATTERY_NEXT_RECONDITION", 4,
     [](const NvramBattery& n) { return n.nextReconditionSeconds; }},
};

u32 Read(const Reading& r, DeviceMethodCall& call) {
  if (!BatteryRequest(call, r.bytes)) return kBadRequest;
  if (call.adapter.nvram.battery == BatteryState::Absent) return kNoSuchDevice;
  const u32 v = r.value(call.adapter.nvram);
  std::memcpy(call.data.data(), &v, r.bytes);  // little-endian: the low bytes
  return kMethodOk;
}

u32 NewBattery(DeviceMethodCall& call) {
  if (!BatteryRequest(call, sizeof(u16))) return kBadRequest;
  u16 parameter;
  std::memcpy(&parameter, call.data.data(), sizeof(parameter));
  if (!ModelNewBattery(call.adapter, parameter, call.services.NowMs()).Ok()) return kNoSuchDevice;
  call.changed = true;
  return kMethodOk;
}

const bool kRegistered = [] {
  RegisterFileSystemRequest(FS_REQUEST_NVRAM, "NVRAM", NvramRequest);
  RegisterContainerConfigHandlers();
  for (const Reading& r : kReadings)
    RegisterDeviceMethod(r.method, r.name, [&r](DeviceMethodCall& call) { return Read(r, call); });
  RegisterDeviceMethod(SCSI_METHOD_NEW_BATTERY, "NEW_BATTERY", NewBattery);
  return true;
}();

}  // namespace

}  // namespace ctlemu
