// FIB requests that tests build by hand to send through the driver boundary.
#pragma once

#include <cstring>

#include "port/fsa_fib.h"

// The port layer's own adapter-information request (command 703).
inline _FIB AdapterInfoRequest() {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_ADAPTER_INFO;
  fib.Command = RequestAdapterInfo;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = 4;
  fib.SenderSize = FSA_FIB_SIZE;
  return fib;
}
