// FIB requests that tests build by hand to send through the driver boundary.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "port/fsa_fib.h"
#include "port/fsa_flash.h"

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

// A request of FIB command `command` with `size` payload bytes in use, its
// payload words from word 0.
inline _FIB RequestFib(u16 command, u16 size, std::initializer_list<u32> words) {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_SENT;
  fib.Command = command;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = size;
  fib.SenderSize = FSA_FIB_SIZE;
  u32 i = 0;
  for (u32 w : words) FibSetPayloadWord(fib, i++, w);
  return fib;
}

// A container command (500) of VM command `vm` (the container
// configuration, 2, unless given) for CT command `ct`, expecting
// `receiveLength` bytes of reply data.
inline _FIB ContainerConfigRequest(u32 ct, u32 receiveLength, u32 handle = 0, u32 chunk = 0,
                                   u32 vm = VM_ContainerConfig) {
  _FIB fib = RequestFib(ContainerCommand, CT_FIB_SIZE, {});
  CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
  p->vmCommand = vm;
  p->ctCommand = ct;
  p->handle = handle;
  p->chunk = chunk;
  p->receiveLength = receiveLength;
  return fib;
}

inline const CT_PAYLOAD& ContainerConfigReply(const _FIB& fib) {
  return *reinterpret_cast<const CT_PAYLOAD*>(fib.data);
}

// An AIF request (command 700): its request code and arguments as payload
// words from word 0.
inline _FIB AifRequestFib(std::initializer_list<u32> words) { return RequestFib(AifRequest, 68, words); }

// A flash request (the flash device method of `object`) of `function` for
// `length` bytes at `offset`, carrying `data`; `scsiMethod` is the word the
// adapter's device methods are sent with. The reply's request is at
// SCSI_METHOD_DATA_OFFSET of the FIB's data, its status in payload word 0.
inline _FIB FlashRequestFib(u32 scsiMethod, u32 function, u32 offset, u32 length, const std::vector<u8>& data = {},
                            u32 object = SCSI_FLASH_COMPONENT) {
  SCSI_FLASH_REQUEST rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.offset = offset;
  rq.length = length;
  rq.function = function;
  if (!data.empty()) std::memcpy(rq.data, data.data(), std::min(data.size(), sizeof(rq.data)));
  _FIB fib = RequestFib(ContainerCommand, static_cast<u16>(SCSI_METHOD_DATA_OFFSET + sizeof(rq)),
                        {VM_DeviceMethod, SCSI_METHOD_HEAD_WORD1, scsiMethod, object, SCSI_METHOD_FLASH});
  std::memcpy(fib.data + SCSI_METHOD_DATA_OFFSET, &rq, sizeof(rq));
  return fib;
}
