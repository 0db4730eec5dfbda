// The 512-byte firmware interface block (FIB) exchanged in place with the
// controller's driver, its header fields, command numbers and fixed answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/fsa_types.h"

constexpr u32 FSA_FIB_SIZE = 512;
constexpr u32 FSA_FIB_HEADER_SIZE = 32;
constexpr u32 FSA_FIB_PAYLOAD_SIZE = 480;
constexpr u32 FSA_FIB_PAYLOAD_WORDS = FSA_FIB_PAYLOAD_SIZE / 4;

// TransferFlags as the senders write them.
constexpr u32 FIB_XFER_LIBRARY = 0x21;         // every library sender
constexpr u32 FIB_XFER_SENT = 0x00100001;      // written by faos_SendReceiveFIB
constexpr u32 FIB_XFER_ADAPTER_INFO = 1;       // the port layer's own 703 request

// The firmware's answer (payload word 0) to a FIB command it does not know.
constexpr u32 FIB_FIRMWARE_UNKNOWN_COMMAND = 0xFFFF;

// StructType values; only TFib is ever sent.
constexpr u8 FIB_STRUCT_TFIB = 1;
constexpr u8 FIB_STRUCT_TQE = 2;
constexpr u8 FIB_STRUCT_TCTPERF = 3;

// FIB commands (the names the FIB trace prints).
enum FSA_FIB_COMMAND : u16 {
  StartProfile = 121,
  TermProfile = 122,
  TakeABreakPt = 124,
  SetInterruptDefTimer = 126,
  SetInterruptDefCount = 127,
  GetInterruptDefStatus = 128,
  NuFileSystem = 300,
  ContainerCommand = 500,
  ClusterCommand = 550,
  AifRequest = 700,
  CheckRevision = 701,
  RequestAdapterInfo = 703,
  IsAdapterPaused = 704,
};

#pragma pack(push, 1)
struct _FIB {
  u32 TransferFlags;   // 0
  u16 Command;         // 4
  u8 StructType;       // 6
  u8 Reserved7;        // 7: not set
  u16 Size;            // 8: payload bytes that carry the request
  u16 SenderSize;      // 10: 512, written by the port layer
  u32 Reserved12[2];   // 12: not set (0 on the device-method path)
  u32 Reserved20;      // 20: 0, written by the port layer
  u32 Reserved24[2];   // 24: not set
  u8 data[FSA_FIB_PAYLOAD_SIZE];  // 32: request and answer
};
#pragma pack(pop)

static_assert(sizeof(_FIB) == FSA_FIB_SIZE);
static_assert(offsetof(_FIB, TransferFlags) == 0);
static_assert(offsetof(_FIB, Command) == 4);
static_assert(offsetof(_FIB, StructType) == 6);
static_assert(offsetof(_FIB, Size) == 8);
static_assert(offsetof(_FIB, SenderSize) == 10);
static_assert(offsetof(_FIB, Reserved12) == 12);
static_assert(offsetof(_FIB, Reserved20) == 20);
static_assert(offsetof(_FIB, data) == FSA_FIB_HEADER_SIZE);

// Payload word n is the little-endian u32 at FIB byte 32 + 4n (the host is
// little-endian). Words beyond the payload read as 0 and are not written.
inline u32 FibPayloadWord(const _FIB& fib, u32 n) {
  u32 v = 0;
  if (n < FSA_FIB_PAYLOAD_WORDS) std::memcpy(&v, fib.data + 4 * n, 4);
  return v;
}
inline void FibSetPayloadWord(_FIB& fib, u32 n, u32 v) {
  if (n < FSA_FIB_PAYLOAD_WORDS) std::memcpy(fib.data + 4 * n, &v, 4);
}

// Words of the adapter-information answer (command 703), by payload word.
enum FSA_ADAPTER_INFO_WORD : u32 {
  AIW_PLATFORM = 0,
  AIW_CPU_FAMILY = 1,
  AIW_CPU_VARIANT = 2,
  AIW_CPU_MHZ = 3,
  AIW_WORD4 = 4,
  AIW_WORD5 = 5,
  AIW_MEMORY_SIZE = 6,
  AIW_FIRMWARE_REV = 9,   // 9-10: FsaRevision
  AIW_HARDWARE_REV = 11,  // 11-12
  AIW_BIOS_REV = 13,      // 13-14
  AIW_CLUSTER_MODE = 15,
  AIW_CLUSTER_QUALIFIER = 16,
  AIW_WORD17 = 17,
  AIW_WORD18 = 18,
  AIW_WORD19 = 19,
  AIW_FEATURE_BITS = 20,
  AIW_OEM = 21,
  AIW_COUNT = 22,
};

// The check-revision exchange (command 701): payload word 0 is the caller's
// component (4) in the request and the accept flag in the answer; payload
// bytes 4-11 are the caller's revision in the request and the controller
// software's in the answer.
constexpr u32 FIB_CHECK_REVISION_SIZE = 12;
constexpr u32 FIB_REVISION_OFFSET = 4;  // payload byte of the FsaRevision
