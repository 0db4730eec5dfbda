// Device-method requests: one FIB 500 with VM command 3 per method call.
#include <cstring>

#include "api/devices/fa_scsi.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

FSA_STATUS SCSI_sendfib(FSAAPI_CONTEXT* ctx, int object, u32 method, void* data, int size,
                        int throwOnError) {
  if (size < 0 || size > SCSI_MAX_METHOD_DATA) return FSA_THROW(throwOnError ? FSA_THROW_IT : FSA_RETURN_IT, 71);
  // The FIB carries 20 header bytes, words 0 to 4 set below, followed by the method's data, so a
  // size of 8 asks for 28 bytes.
  _FIB fib = LibraryFib(ContainerCommand, static_cast<u16>(size + 20));
  FibSetPayloadWord(fib, 0, VM_DeviceMethod);
  FibSetPayloadWord(fib, 1, 9);
  FibSetPayloadWord(fib, 2, ctx->scsiMethod);
  FibSetPayloadWord(fib, 3, static_cast<u32>(object));
  FibSetPayloadWord(fib, 4, method);
  if (data != nullptr && size > 0) std::memcpy(fib.data + 20, data, static_cast<size_t>(size));
  FSA_STATUS status = FsaInternalSendReceiveFib(ctx, &fib, 0);
  // On status 1 the reply's data is copied back over the caller's buffer, and a nonzero word 0 in
  // the reply turns that success into status 72.
  if (status == 1) {
    if (data != nullptr && size > 0) std::memcpy(data, fib.data + 20, static_cast<size_t>(size));
    if (FibPayloadWord(fib, 0) != 0) status = 72;
  }
  if (throwOnError && status != 1) throw status;
  return status;
}
