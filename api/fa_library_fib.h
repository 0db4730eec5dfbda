// The zeroed request FIB that every library sender starts from.
#pragma once

#include <cstring>

#include "port/fsa_fib.h"

// A zeroed FIB with the library's transfer flags, the command, the TFib
// structure type and the request's payload size.
inline _FIB LibraryFib(u16 command, u16 size) {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_LIBRARY;
  fib.Command = command;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = size;
  return fib;
}
