// File-system requests (FIB command 300): routed by their request class,
// payload word 0. A class no row answers is refused in the reply's response
// status, as the firmware refuses a request it does not know.
#include <cstring>
#include <map>

#include "ctlemu/firmware/dispatch.h"

namespace ctlemu {

namespace {

// Reply words of a file-system request: the response status, then the
// request's own command status.
constexpr u32 kResponseStatusWord = 0;
constexpr u32 kCommandStatusWord = 1;

std::map<u32, FibRow>& RequestTable() {
  static std::map<u32, FibRow> table;
  return table;
}

int FileSystemRequest(FibCall& call) {
  // A request too short to name its class is one the firmware does not know.
  const u32 request = call.fib.Size >= 4 ? FibPayloadWord(call.fib, 0) : kFirmwareInvalidCommand;
  auto row = RequestTable().find(request);
  if (row != RequestTable().end()) return row->second.handler(call);
  std::memset(call.fib.data, 0, sizeof(call.fib.data));
  FibSetPayloadWord(call.fib, kResponseStatusWord, kFirmwareInvalidCommand);
  FibSetPayloadWord(call.fib, kCommandStatusWord, 0);
  call.fib.Size = 8;
  return 0;
}

const bool kRegistered = RegisterFibHandler(NuFileSystem, "NuFileSystem", FileSystemRequest);

}  // namespace

bool RegisterFileSystemRequest(u32 request, const std::string& name, FibHandler handler) {
  RequestTable()[request] = FibRow{name, std::move(handler)};
  return true;
}

}  // namespace ctlemu
