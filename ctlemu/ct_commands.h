// The emulated firmware's container-configuration service (FIB 500, VM
// command 2) with its multi-packet replies, and the device methods (VM
// command 3) by method number. Later parts of the emulator add their rows:
// one handler file per family of requests (ct_<family>.cpp), each reading
// and changing the model through the controller object (call.adapter) and
// registering its rows from a static initialiser, as this file does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ctlemu/dispatch.h"
#include "port/fsa_ct.h"

namespace ctlemu {

// The longest reply data any command asks for (the NVRAM image). A request
// that expects more is refused before anything runs, so no reply is ever
// sized by an unchecked receive length.
constexpr u32 kCtReceiveLengthLimit = 65536;
// Multi-packet replies one session holds at once (threads of one process may
// interleave their exchanges); a further one drops the oldest.
constexpr size_t kPendingRepliesPerSession = 4;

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
  u32 receiveLength = 0;  // the reply bytes the caller expects (payload word 7)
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
  u32 target = 0;  // the method target word (payload word 2)
};
using DeviceMethodHandler = std::function<u32(DeviceMethodCall&)>;
bool RegisterDeviceMethod(u32 method, const std::string& name, DeviceMethodHandler handler);

// Adds the container-configuration and device-method rows to the dispatch
// tables (safe to call more than once; also run by a static initialiser).
void RegisterContainerConfigHandlers();

}  // namespace ctlemu
