// Wire records of the controller's container-configuration service (FIB
// command 500, VM command 2), shared by the library and the emulator.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

constexpr u32 VM_NameServe = 1;
constexpr u32 VM_ContainerConfig = 2;
constexpr u32 VM_DeviceMethod = 3;
constexpr u32 VM_EnclosureMgt = 12;

constexpr u32 CT_FIB_SIZE = 464;        // header Size of a container request
constexpr u32 CT_DATA_SIZE = 432;       // data area of one packet
constexpr u32 CT_CONTINUATION_DATA = 201;
constexpr u32 CT_CONTINUATION_STOP_OK = 198;

// Container-configuration commands the core and the emulator know by name.
enum CT_COMMAND : u32 {
  CT_GET_CONTAINER_COUNT = 4,
  CT_GET_CONTAINER_INFO_OLD = 5,
  CT_GET_SCSI_METHOD = 64,
  CT_CONTAINER_OPTIONS = 73,
  CT_CONTINUE_DATA = 83,
  CT_STOP_DATA = 84,
  CT_GET_MISC_STATUS = 87,
  CT_GET_MEMORY = 96,
  CT_CREATE_CONTAINER_OLD = 124,
  CT_GET_CONTAINER_INFO = 178,
  CT_CREATE_CONTAINER = 179,
};

// CT reply statuses tested by the wrappers of the open.
constexpr u32 CT_PARAMETERS_OK = 192;
constexpr u32 CT_MISC_STATUS_OK = 205;
constexpr u32 CT_GET_MEMORY_DONE = 214;

#pragma pack(push, 1)
// The FIB payload of a container-configuration request and its reply.
struct CT_PAYLOAD {
  u32 vmCommand;      // request: 2; reply: VM status (0 = carried out)
  u32 ctCommand;      // echoed by the reply
  u32 param[3];       // parameters in, result words out
  u32 handle;         // continuation handle
  u32 chunk;          // continuation chunk index
  u32 receiveLength;  // bytes the caller expects
  u8 data[CT_DATA_SIZE];
};

// The controller's container parameters (CT 73): 72 words.
struct _ContainerParametersT {
  u32 word[72];
};

// The controller's miscellaneous status (CT 87): 10 words.
struct MiscAdapterStatus {
  u32 maintenance;  // nonzero: the adapter is in maintenance mode
  u32 word1;
  u32 word2;
  u32 word3;
  u32 serialNumber;
  u32 serialNumberHigh;  // 0xFAFAF001 marks a production serial number
  u32 word6[4];
};

// The 32-byte payload data of device method 9 (bus information).
struct FSA_BUS_INFO {
  u32 word0;
  u32 numberOfBuses;
  u32 devicesPerBus;
  u8 hostId[10];   // bytes 12..21 of the data: host id per bus
  u8 busCode[10];  // bytes 22..31: bus code per bus
};
#pragma pack(pop)

static_assert(sizeof(CT_PAYLOAD) == 464);
static_assert(offsetof(CT_PAYLOAD, param) == 8);
static_assert(offsetof(CT_PAYLOAD, handle) == 20);
static_assert(offsetof(CT_PAYLOAD, chunk) == 24);
static_assert(offsetof(CT_PAYLOAD, receiveLength) == 28);
static_assert(offsetof(CT_PAYLOAD, data) == 32);
static_assert(sizeof(_ContainerParametersT) == 288);
static_assert(sizeof(MiscAdapterStatus) == 40);
static_assert(offsetof(MiscAdapterStatus, serialNumber) == 16);
static_assert(offsetof(MiscAdapterStatus, serialNumberHigh) == 20);
static_assert(sizeof(FSA_BUS_INFO) == 32);
static_assert(offsetof(FSA_BUS_INFO, hostId) == 12);
static_assert(offsetof(FSA_BUS_INFO, busCode) == 22);
