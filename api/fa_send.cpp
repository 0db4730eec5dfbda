// The FIB send path: one dispatch by connection kind and simulator flag, and
// the exported raw send of the interpreter's diagnostic commands.
#include <cstring>

#include "api/fa_api.h"
#include "api/fa_internal.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"

// Picks the transport from the connection kind and, for a local connection, the simulator flag:
// flag 1 goes to the simulator, flag 0 to the port layer, any other flag gives status 59, and a
// kind that is neither local nor remote gives 60. With throwOnError set, every status other than 1
// is thrown instead of returned, so a caller passing 0 must check the result itself.
FSA_STATUS FsaInternalSendReceiveFib(FSAAPI_CONTEXT* ctx, _FIB* fib, int throwOnError) {
  FSA_STATUS status;
  if (ctx->connectionKind == FSA_CONN_LOCAL) {
    if (ctx->simulatorFlag == 1) {
      status = SimulatorSendReceiveFib(ctx, fib);
    } else if (ctx->simulatorFlag == 0) {
      status = faos_SendReceiveFIB(ctx, fib);
    } else {
      status = 59;
    }
  } else if (ctx->connectionKind == FSA_CONN_REMOTE) {
    status = NetworkSendReceiveFib(ctx, fib);
  } else {
    status = 60;
  }
  if (throwOnError && status != 1) throw status;
  return status;
}

// Same dispatch as above, but the simulator and network paths throw any status other than 1, and
// 59 and 60 are thrown rather than returned; the local port path returns the synchronous send's
// status unchecked.
FSA_STATUS FsaInternalSendReceiveSynchFib(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  if (ctx->connectionKind == FSA_CONN_LOCAL) {
    if (ctx->simulatorFlag == 1) {
      FSA_STATUS status = SimulatorSendReceiveFib(ctx, fib);
      if (status != 1) throw status;
      return status;
    }
    if (ctx->simulatorFlag == 0) return faos_SendReceiveSynchFIB(ctx, fib);
    throw FSA_STATUS{59};
  }
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    FSA_STATUS status = NetworkSendReceiveFib(ctx, fib);
    if (status != 1) throw status;
    return status;
  }
  throw FSA_STATUS{60};
}

FSA_STATUS FsaInternalDeviceDriverCall(FSAAPI_CONTEXT* ctx, unsigned code, void* in,
                                       unsigned inLength, void* out, unsigned outLength,
                                       unsigned* returned) {
  if (ctx->connectionKind == FSA_CONN_LOCAL) {
    // The simulator path makes no driver call and returns 31.
    if (ctx->simulatorFlag == 1) return 31;
    if (ctx->simulatorFlag == 0) {
      return fant_DeviceDriverCall(ctx, code, in, inLength, out, outLength, returned);
    }
    return 59;
  }
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    return NetworkDeviceDriverCall(ctx, code, in, inLength, out, outLength, returned);
  }
  return 60;
}

// Returns 1 when a FIB was delivered and 0 otherwise; the simulator and network waits are marked
// as throwing, so their 1 is reached only if they return.
u32 InternalWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  if (ctx->connectionKind == FSA_CONN_LOCAL) {
    if (ctx->simulatorFlag == 0) return AdapterWaitAndGetAsyncFib(ctx, fib);
    if (ctx->simulatorFlag == 1) {
      SimulatorWaitAndGetAsyncFib(ctx, fib);  // throws on this platform
      return 1;
    }
    return 0;
  }
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    // A stop request on a remote connection ends the wait with 0 before any network call.
    if (ctx->aif.stopRequested.load()) return 0;
    NetworkWaitAndGetAsyncFib(ctx, fib);  // throws on this platform
    return 1;
  }
  return 0;
}

// The one exported call that lets a failed send reach its caller as a thrown
// status; refusals of the entry sequence are returned.
FSA_STATUS FsaSendReceiveFib(void* handle, _FIB* fib) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_LOW_LEVEL);
  if (entry.Status() != 1) return entry.Status();
  return FsaInternalSendReceiveFib(entry.Context(), fib, 1);
}

FSA_STATUS FsaDeviceDriverCall(void* handle, unsigned code, void* in, unsigned inLength, void* out,
                               unsigned outLength, unsigned* returned) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_LOW_LEVEL);
  if (entry.Status() != 1) return entry.Status();
  // Any status thrown below becomes the return value, so this call never lets an exception out.
  try {
    return FsaInternalDeviceDriverCall(entry.Context(), code, in, inLength, out, outLength,
                                       returned);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaSrvWaitAndGetAsyncFib(void* handle, u32* delivered, _FIB* fib) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // No context for the handle: delivered is cleared and 9, the invalid-handle status, is returned.
  if (ctx == nullptr) {
    if (delivered != nullptr) *delivered = 0;
    return 9;
  }
  try {
    // A thrown status is swallowed and handled like no FIB, ending in 194 with delivered cleared.
    if (!ctx->aif.stopRequested.load() && InternalWaitAndGetAsyncFib(ctx, fib)) {
      if (delivered != nullptr) *delivered = 1;
      return 1;
    }
  } catch (FSA_STATUS) {
  }
  if (delivered != nullptr) *delivered = 0;
  return 194;
}

u32 FsaGetScsiMethod(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  return ctx ? ctx->scsiMethod : 0;
}

void FsaGetNodeInfo(void* handle, FSA_NODE_INFO* out) {
  if (out == nullptr) return;
  // The record is zeroed first, so an unknown handle leaves it all zero, and elements past the
  // copied names stay zero.
  std::memset(out, 0, sizeof(*out));
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return;
  // wcsncpy adds no terminator when it stops at the bound; the bounds 51 and 15 are one less than
  // the 52 and 16 characters of the general-information fields.
  std::wcsncpy(out->hostName, ctx->generalInfo.hostName, 51);
  std::wcsncpy(out->adapterName, ctx->generalInfo.adapterName, 15);
}
