// The container-configuration transport: one FIB 500 per request, reply
// checks, and the gathering of replies that come in several packets.
#include <algorithm>
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "port/fsa_fib.h"

namespace {

// The container-command payload is laid over the FIB's data area; every field read or written
// below lives there.
CT_PAYLOAD* Payload(_FIB& fib) { return reinterpret_cast<CT_PAYLOAD*>(fib.data); }

// Copies only the reply words the caller asked for; null pointers are skipped.
void GiveResults(const CT_PAYLOAD* p, unsigned int* param0, unsigned int* param1,
                 unsigned int* param2) {
  if (param0) *param0 = p->param[0];
  if (param1) *param1 = p->param[1];
  if (param2) *param2 = p->param[2];
}

// The continuation and stop packets of a multi-packet reply; transport
// failures here are thrown whatever the caller's mode.
FSA_STATUS GatherMultiPacket(FSAAPI_CONTEXT* ctx, _FIB& fib, unsigned int command,
                             unsigned int* param0, unsigned int* param1, unsigned int* param2,
                             void* receiveData, unsigned int receiveLength) {
  CT_PAYLOAD* p = Payload(fib);
  // The first reply of a multi-packet answer carries the total byte count in param1, the final
  // param0 in param2, and the handle used to ask for continuations.
  u32 total = p->param[1];
  u32 finalParam0 = p->param[2];
  u32 handle = p->handle;
  // Never write past the caller's area: a longer reply is refused, but the
  // controller's continuation is still ended with the stop request.
  bool fits = total <= receiveLength || receiveData == nullptr;
  // 1 means success here, as in `CT_SendReceiveFIB`.
  FSA_STATUS status = 1;
  if (fits && receiveData != nullptr) {
    // Rounds up to whole packets. For example, a total of 2×`CT_DATA_SIZE`+1 gives 3 chunks, and
    // the last copies 1 byte.
    u32 chunks = (total + CT_DATA_SIZE - 1) / CT_DATA_SIZE;
    u32 missing = total;
    for (u32 i = 0; i < chunks; i++) {
      p->vmCommand = VM_ContainerConfig;
      p->ctCommand = CT_CONTINUE_DATA;
      p->handle = handle;
      p->chunk = i;
      fib.Size = CT_FIB_SIZE;
      FsaInternalSendReceiveFib(ctx, &fib, 1);
      // A nonzero `vmCommand` gives 37 and a reply that does not echo the command gives 38, in
      // both the loop and the checks after the stop.
      if (p->vmCommand != 0) {
        status = 37;
        break;
      }
      if (p->ctCommand != CT_CONTINUE_DATA) {
        UtilPrintDebugFormatted("Received wrong response2, aborting command\n");
        status = 38;
        break;
      }
      // Each chunk lands at `i`×`CT_DATA_SIZE` in the caller's area, and `missing` keeps the last
      // copy to the bytes actually left.
      u32 n = std::min(CT_DATA_SIZE, missing);
      std::memcpy(static_cast<u8*>(receiveData) + static_cast<size_t>(i) * CT_DATA_SIZE, p->data, n);
      missing -= n;
    }
  } else if (!fits) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n", total,
                            receiveLength);
    status = FSA_STS_CT_REPLY_TOO_LONG;
  }

  // The stop request is sent on every path, including after a failure or an oversized reply, so
  // the controller's continuation is always ended.
  p->vmCommand = VM_ContainerConfig;
  p->ctCommand = CT_STOP_DATA;
  p->handle = handle;
  fib.Size = CT_FIB_SIZE;
  FsaInternalSendReceiveFib(ctx, &fib, 1);
  if (status != 1) return status;
  if (p->vmCommand != 0) return 37;
  if (p->ctCommand != CT_STOP_DATA) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return 38;
  }
  // A plain stop acknowledgement hands back only the final param0 from the first reply; param1 and
  // param2 are not written.
  if (p->param[0] == CT_CONTINUATION_STOP_OK) {
    if (param0) *param0 = finalParam0;
    return 1;
  }
  // Any other stop reply is taken as the answer itself: its parameters and up to one packet of its
  // data go to the caller.
  GiveResults(p, param0, param1, param2);
  if (receiveData != nullptr && receiveLength != 0) {
    std::memcpy(receiveData, p->data, std::min(receiveLength, CT_DATA_SIZE));
  }
  (void)command;
  return 1;
}

FSA_STATUS Exchange(FSAAPI_CONTEXT* ctx, unsigned int command, unsigned int* param0,
                    unsigned int* param1, unsigned int* param2, const void* sendData,
                    unsigned int sendLength, void* receiveData, unsigned int receiveLength) {
  // Data to send must fit one packet. A larger request is refused before any FIB is built.
  if (sendLength > CT_DATA_SIZE) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n",
                            sendLength, receiveLength);
    return FSA_STS_CT_REPLY_TOO_LONG;
  }
  _FIB fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
  CT_PAYLOAD* p = Payload(fib);
  p->vmCommand = VM_ContainerConfig;
  p->ctCommand = command;
  if (sendData != nullptr && sendLength != 0) std::memcpy(p->data, sendData, sendLength);
  // A null parameter pointer sends 0. `handle` and `chunk` start at 0 for a fresh request.
  p->param[0] = param0 ? *param0 : 0;
  p->param[1] = param1 ? *param1 : 0;
  p->param[2] = param2 ? *param2 : 0;
  p->receiveLength = receiveLength;
  p->handle = 0;
  p->chunk = 0;

  FSA_STATUS status = FsaInternalSendReceiveFib(ctx, &fib, 0);
  if (status != 1) return status;
  if (p->vmCommand != 0) return 37;
  if (p->ctCommand != command) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return 38;
  }
  // A continuation reply hands over to the gathering loop, which then supplies the caller's
  // results.
  if (p->param[0] == CT_CONTINUATION_DATA) {
    return GatherMultiPacket(ctx, fib, command, param0, param1, param2, receiveData,
                             receiveLength);
  }
  // Without a continuation, the answer is a single packet, so a receive length above one packet is
  // refused after the reply.
  if (receiveLength > CT_DATA_SIZE) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n",
                            sendLength, receiveLength);
    return FSA_STS_CT_REPLY_TOO_LONG;
  }
  GiveResults(p, param0, param1, param2);
  if (receiveData != nullptr && receiveLength != 0) {
    std::memcpy(receiveData, p->data, receiveLength);
  }
  return 1;
}

}  // namespace

FSA_STATUS CT_SendReceiveFIB(FSAAPI_CONTEXT* ctx, unsigned int command, unsigned int* param0,
                             unsigned int* param1, unsigned int* param2, const void* sendData,
                             unsigned int sendLength, void* receiveData, unsigned int receiveLength,
                             int throwOnError) {
  FSA_STATUS status = Exchange(ctx, command, param0, param1, param2, sendData, sendLength,
                               receiveData, receiveLength);
  // Any status other than 1 is thrown when `throwOnError` is set, otherwise it is returned as is.
  if (throwOnError && status != 1) throw status;
  return status;
}
