// The port layer's road to the controller's driver: device names, adapter
// enumeration, the adapter channel, the FIB send and the revision checks.
#pragma once

#include <cwchar>

#include "api/fsa_types.h"
#include "port/faux_aif.h"
#include "port/fsa_fib.h"

class FSAAPI_CONTEXT;  // the library's adapter context (access core)

// OEM flavours; the build's own is faux_oemtype (FSA_OEM_QV).
constexpr int FSA_OEM_UNKNOWN = 0;
constexpr int FSA_OEM_GENERIC = 1;
constexpr int FSA_OEM_TARN = 3;
constexpr int FSA_OEM_QV = 4;
extern const int faux_oemtype;

constexpr int FAUX_MAX_ADAPTERS = 16;   // adapter indexes 0 to 15
constexpr int FAUX_ADAPTER_NAME_ROOM = 20;

enum FSA_ADAPTER_AVAIL_TYPE : u32 {
  FSA_AVL_UNKNOWN = 1,
  FSA_AVL_READ_ONLY = 2,
  FSA_AVL_READ_WRITE = 3,
};

// One adapter as the enumeration reports it; cleared before it is filled.
struct _tagFSA_ADAPTER_ENUM_INFO {
  wchar_t reserved[52];       // not written
  wchar_t hostName[52];
  wchar_t adapterName[17];
  wchar_t adapterTypeText[18];  // written by the library's enumeration
  u32 adapterType;            // FSA_ADAPTER_TYPE
  u32 availability;           // FSA_ADAPTER_AVAIL_TYPE
  u32 clustered;
  u32 answerWord17;
  u32 answerWord18;
  u32 unused[14];
};
typedef _tagFSA_ADAPTER_ENUM_INFO FSA_ADAPTER_ENUM_INFO;

// The open channel of one adapter, owned by the port layer; the library keeps
// the pointer in its context. The revision rule of the driver check is the
// library's table row {4, 6, 2120} (api/fa_revision.h).
struct FAUX_COMM_CONTEXT {
  FAUX_COMM_CONTEXT();   // builds the slots, creates the "aif" mutex
  ~FAUX_COMM_CONTEXT();  // destroys the mutex, then the slots last to first
  FAUX_COMM_CONTEXT(const FAUX_COMM_CONTEXT&) = delete;
  FAUX_COMM_CONTEXT& operator=(const FAUX_COMM_CONTEXT&) = delete;
  int fd = -1;  // device descriptor; -1 until opened (0 is a valid descriptor)
  char name[FAUX_ADAPTER_NAME_ROOM] = {};
  void* aifMutex = nullptr;
  FAUX_AIF_CONTEXT aif[3];
  // Access mode of the open, so that close gives back what the open took.
  FSA_ACCESS access = FSA_ACC_READ_ONLY;
};

// Device naming.
int faos_GetOEMWithNoContext();
char* FsaUxGetDeviceNamePrefix(char* out);  // room of at least 4 bytes
int faux_IsAdapterNameValid(const char* name);
char* faux_mbFullAdapterName(const char* name, char* out, int room);
char* faux_mbAdapterNameFromWide(const wchar_t* name, char* out, int room);

// Enumeration: the first adapter at or above index whose device answers
// (info filled), or -1. A device that opens but does not answer throws 479.
int faos_GetAdapterInfo(u32 index, FSA_ADAPTER_ENUM_INFO* info);
int faux_FillAdapterInfoStruct(int descriptor, const char* name, FSA_ADAPTER_ENUM_INFO* info);

// Channel and transport. Open returns 1 (channel kept in the context) or 0,
// and throws 91, 473, 134, 484 or 479; the send never throws.
int faos_OpenChannelToAdapter(FSAAPI_CONTEXT* ctx, const wchar_t* adapterName);
void faos_CloseChannelToAdapter(FSAAPI_CONTEXT* ctx);
FSA_STATUS faos_SendReceiveFIB(FSAAPI_CONTEXT* ctx, _FIB* fib);
FSA_STATUS faos_CheckDriverCompatibility(FSAAPI_CONTEXT* ctx);

// The same on a channel record, for callers that hold one (the faos_ calls
// above read and write the context's channel, access mode and revisions).
int faux_OpenChannel(const wchar_t* adapterName, FSA_ACCESS mode, FAUX_COMM_CONTEXT** out);
void faux_CloseChannel(FAUX_COMM_CONTEXT* channel);
FSA_STATUS faux_SendReceiveFIB(FAUX_COMM_CONTEXT* channel, _FIB* fib);
// 1, 84, 87 or 91; driverRevision is written on 1. Throws 479.
FSA_STATUS faux_CheckDriverCompatibility(FAUX_COMM_CONTEXT* channel, FsaRevision* driverRevision);

// Fixed answers of this platform.
int faos_CheckAdapterAccess(FSAAPI_CONTEXT* ctx, FSA_ACCESS mode);
int faos_GetPartnerAdapterInfo(u32 index, FSA_ADAPTER_ENUM_INFO* info);
int faos_OpenClusterPartnerAdapter(const wchar_t* domain, u32 build, FSA_ACCESS mode, int kind,
                                   void* login, void* data, void* handle, void** partner);
int faos_GrantThreadOwnership(int owner);
void faos_GetPCIBusAndSlotInfo(FSAAPI_CONTEXT* ctx, short* bus, short* slot);
