// Tables that route a request to its handler: driver ioctls by code, FIBs by
// command, container commands (FIB 500) by payload word 0. Other files of
// the emulator add their rows with the Register calls from static
// initialisers (ctlemu_core is an object library, so every file's run).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "ctlemu/model/model.h"
#include "port/fsa_fib.h"

namespace ctlemu {

// What one session (an open descriptor) holds between its requests: the
// multi-packet replies waiting for their continuations, by handle. The
// server frees it when the session ends.
struct SessionHold {
  std::map<u32, std::vector<u8>> pendingReplies;
  u32 nextHandle = 1;
  // What FIBs wrote into host buffers, by token, until the session reads it
  // (the oldest goes first when too many wait); and the token written while
  // the FIB being answered was handled (0: none).
  std::map<u32, std::vector<u8>> hostWrites;
  u32 writtenToken = 0;
  void WriteHostBuffer(u32 token, std::vector<u8> data) {
    constexpr size_t kMaxHostWrites = 8;
    if (!hostWrites.count(token) && hostWrites.size() >= kMaxHostWrites)
      hostWrites.erase(hostWrites.begin());
    hostWrites[token] = std::move(data);
    writtenToken = token;
  }
  size_t PendingBytes() const {
    size_t n = 0;
    for (const auto& [handle, bytes] : pendingReplies) n += bytes.size();
    for (const auto& [token, bytes] : hostWrites) n += bytes.size();
    return n;
  }
};

// One FIB request, answered in place.
struct FibCall {
  AdapterModel& adapter;
  _FIB& fib;
  EmulatorServices& services;
  bool changed = false;  // set by a handler that changed the model (saved after)
  SessionHold* session = nullptr;  // the sender's session; none holds nothing
};
// 0 when the FIB was answered; otherwise the errno the ioctl fails with.
using FibHandler = std::function<int(FibCall&)>;

// One ioctl other than the FIB send, with its buffer in and out.
struct IoctlCall {
  AdapterModel& adapter;
  u8* buffer;     // `length` bytes, answered in place
  u32 length;
  u32 argValue;   // the ioctl's value argument
  EmulatorServices& services;
  bool changed = false;
};
using IoctlHandler = std::function<int(IoctlCall&)>;

// The firmware's answer to a FIB command it does not know: payload word 0.
constexpr u32 kFirmwareInvalidCommand = 0xFFFF;

bool RegisterFibHandler(u16 command, const std::string& name, FibHandler handler);
bool RegisterContainerMethod(u32 method, const std::string& name, FibHandler handler);
// File-system requests (FIB 300) by their request class, payload word 0.
bool RegisterFileSystemRequest(u32 request, const std::string& name, FibHandler handler);
// The ioctl's buffer must have exactly `length` bytes, or it fails EINVAL.
bool RegisterIoctlHandler(u32 code, const std::string& name, u32 length, IoctlHandler handler);

struct FibRow {
  std::string name;
  FibHandler handler;
};
struct IoctlRow {
  std::string name;
  u32 length;
  IoctlHandler handler;
};
const FibRow* FindFibHandler(u16 command);
const FibRow* FindContainerMethod(u32 method);
const IoctlRow* FindIoctlHandler(u32 code);

// Runs a FIB through the table; an unknown command is answered in place with
// kFirmwareInvalidCommand. Checks the header first (EINVAL when bad).
int DispatchFib(FibCall& call);
// The same without the controller-wide steps around it (the break, the history log).
int DispatchFibToHandler(FibCall& call);

// Name of a driver ioctl ("SENDFIB", "OPEN_GET_ADAPTER_FIB"...), or "" for
// an unknown code, and the reverse (names with or without "FSACTL_").
std::string IoctlName(u32 code);
bool IoctlCodeFromName(const std::string& name, u32* code);

// Rows for what this emulator answers itself: FIB 701, 703 and 704 and the
// driver revision check. Safe to call more than once.
void RegisterBuiltinHandlers();
// Registers the FIB 700 requests of the jobs (safe to call again).
void RegisterJobHandlers();
// The FIB 700 row alone (aif_requests.cpp).
void RegisterAifRequestHandler();

}  // namespace ctlemu
