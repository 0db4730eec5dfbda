// The emulated firmware's container-configuration service (FIB 500, VM
// command 2) with its multi-packet replies, and the device methods (VM
// command 3) by method number. Later parts of the emulator add their rows:
// one handler file per family of requests (ct_<family>.cpp), each reading
// and changing the model through the controller object (call.adapter) and
// registering its rows from a static initialiser, as this file does.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ctlemu/firmware/dispatch.h"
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

// Keeps a reply for the continuation requests (83) of its multi-packet
// announcement; the handle the announcement carries. Other services that
// answer in several packets (enclosure requests) use it too.
u32 HoldMultiPacketReply(SessionHold& hold, std::vector<u8> reply);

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

// Device-method statuses (reply payload word 0); 0 is success.
constexpr u32 kMethodOk = 0;
constexpr u32 kMethodUnknown = 1;   // a method the firmware does not know
constexpr u32 kNoSuchDevice = 2;    // nothing answers at the address
constexpr u32 kBadRequest = 3;      // a length, object or field out of range
constexpr u32 kNotReady = 4;        // the drive is there but does not work
constexpr u32 kNoMoreDevices = 5;   // the enumeration is past the last device
constexpr u32 kDriveBusy = 6;       // a task runs on the drive already
constexpr u32 kTooManyTasks = 7;    // the adapter runs as many jobs as it can
constexpr u32 kDriveInUse = 8;      // a zero of a drive a container needs

// Methods for drives and channels answer only on the adapter's own target
// word; the battery's word has methods of its own.
inline bool DeviceTarget(const DeviceMethodCall& call) {
  return call.target == call.adapter.settings.scsiMethod;
}

// The method data as a record of its own size, read and written whole.
template <class T>
bool MethodDataIs(const DeviceMethodCall& call) {
  return call.data.size() == sizeof(T);
}
template <class T>
T MethodData(const DeviceMethodCall& call) {
  T v;
  std::memcpy(&v, call.data.data(), sizeof(T));
  return v;
}
template <class T>
void SetMethodData(DeviceMethodCall& call, const T& v) {
  std::memcpy(call.data.data(), &v, sizeof(T));
}

// Adds the container-configuration and device-method rows to the dispatch
// tables (safe to call more than once; also run by a static initialiser).
void RegisterContainerConfigHandlers();

// One row of a handler file's table of device methods, and their registration.
struct DeviceMethodRow {
  u32 method;
  const char* name;
  u32 (*handler)(DeviceMethodCall&);
};
template <size_t N>
void RegisterDeviceMethods(const DeviceMethodRow (&rows)[N]) {
  RegisterContainerConfigHandlers();
  for (const DeviceMethodRow& row : rows) RegisterDeviceMethod(row.method, row.name, row.handler);
}

}  // namespace ctlemu
