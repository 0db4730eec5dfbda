// The emulated firmware's container-configuration service (FIB 500, VM
// command 2) with its multi-packet replies, and the device methods (VM
// command 3) by method number. Later parts of the emulator add their rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ctlemu/dispatch.h"
#include "port/fsa_ct.h"

namespace ctlemu {

// One container-configuration request: parameters in, result words and
// reply data out. A reply longer than one packet is sent in several by the
// service itself.
struct CtCall {
  AdapterModel& adapter;
  EmulatorServices& services;
  u32 command;
  u32 param[3];
  const u8* sendData;  // the 432-byte data area of the request
  std::vector<u8> reply;
  bool changed = false;
};
// 0 when answered; otherwise the VM status the firmware answers with.
using CtHandler = std::function<u32(CtCall&)>;
bool RegisterCtCommand(u32 command, const std::string& name, CtHandler handler);

// One device-method request: `data` holds the request's data and takes the
// reply's (same length). 0 when answered, else the method status.
struct DeviceMethodCall {
  AdapterModel& adapter;
  EmulatorServices& services;
  u32 object;
  u32 method;
  std::vector<u8> data;
  bool changed = false;
};
using DeviceMethodHandler = std::function<u32(DeviceMethodCall&)>;
bool RegisterDeviceMethod(u32 method, const std::string& name, DeviceMethodHandler handler);

// Adds the container-configuration and device-method rows to the dispatch
// tables (safe to call more than once; also run by a static initialiser).
void RegisterContainerConfigHandlers();

// Settings of one adapter's container-configuration service, kept as the
// model part "ctconfig" (configuration files and saved state use its JSON).
struct CtConfig {
  u32 scsiMethod = 2;
  std::vector<u32> containerParams;  // 72 words
  u32 maintenance = 0;
  u32 serialNumber = 0x00C0FFEE;
  u32 serialNumberHigh = 0xFAFAF001;
  u32 containerCount = 24;
  u32 hostVisibleLimit = 24;
  std::vector<u32> refused;  // CT commands answered with a nonzero VM status
  bool multiPacketAlways = false;  // every reply with data comes in packets
};

}  // namespace ctlemu
