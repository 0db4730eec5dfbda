// The controller-access library's exported calls of the core: open, close,
// general information, OS queries, cluster lookups, raw FIB sends and the
// entries this platform answers with fixed statuses.
#pragma once

#include <cwchar>

#include "api/fsa_types.h"

struct _FIB;

// How an adapter is reached (the caller's wish; this platform opens locally).
typedef u32 FSA_CONNECTION_TYPE;

// Login callback of a remote open: user and password buffers of 260 bytes.
typedef FSA_STATUS (*FSA_LOGIN_CALLBACK)(char* user, char* password, void* data);
typedef FSA_STATUS (*FSA_LOGIN_CALLBACK_W)(wchar_t* user, wchar_t* password, void* data);

// Statuses the core produces most often.
constexpr FSA_STATUS FSA_STS_INVALID_HANDLE = 9;
constexpr FSA_STATUS FSA_STS_NOT_AVAILABLE_ON_OS = 514;
constexpr FSA_STATUS FSA_STS_NOT_IMPLEMENTED = 66;

// General information: the open adapter's, or the library's defaults for
// handle 0 or an unknown handle. Always returns 1.
FSA_STATUS FsaGetGeneralInformation(void* handle, FSA_GENERAL_INFO* info);

// Host operating-system queries (no handle, no entry sequence).
u32 FsaGetOSType();
int FsaIsNTOS(u32 osType);
int FsaIsUnixOS(u32 osType);
FSA_STATUS FsaValidHostOs();

// Open and close.
FSA_STATUS FsaOpenAdapter2(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                           FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK login, void* data,
                           void** handle, void** partner);
FSA_STATUS FsaOpenAdapter2A(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                            FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK login, void* data,
                            void** handle, void** partner);
FSA_STATUS FsaOpenAdapter2W(const wchar_t* name, const wchar_t* domain, unsigned build,
                            FSA_ACCESS mode, FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK_W login,
                            void* data, void** handle, void** partner);
FSA_STATUS FsaOpenAdapterA(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                           void** handle, void** partner);
FSA_STATUS FsaOpenAdapterW(const wchar_t* name, const wchar_t* domain, unsigned build,
                           FSA_ACCESS mode, void** handle, void** partner);
FSA_STATUS FsaCloseAdapter(void* handle);
FSA_STATUS FsaUnloadAPI();

// Process-wide switches.
void FsaSetServiceApi();
int FsaIsRunningAsServer();
void FsaSetClusterForAll();
int FsaInitCreateThread(int grant);

// Cluster-list lookups of an open adapter.
FSA_STATUS FsaGetClusteredAdapters(void* handle, u32* count, u32* serials, u32 bufferBytes);
FSA_STATUS FsaGetHandleFromSerial(void* handle, u32 serial, void** out);
FSA_STATUS FsaGetIndexFromSerial(void* handle, u32 serial, u32* out);
FSA_STATUS FsaGetHandleFromIndex(void* handle, u32 index, void** out);
FSA_STATUS FsaGetSerialNumFromIndex(void* handle, u32 index, u32* out);
u32 FsaGetSerialFromDSOwner(u32 owner);

// FIB send path.
FSA_STATUS FsaSendReceiveFib(void* handle, _FIB* fib);  // a failed send is thrown
FSA_STATUS FsaDeviceDriverCall(void* handle, unsigned code, void* in, unsigned inLength, void* out,
                               unsigned outLength, unsigned* returned);
FSA_STATUS FsaSrvWaitAndGetAsyncFib(void* handle, u32* delivered, _FIB* fib);
u32 FsaGetScsiMethod(void* handle);

struct FSA_NODE_INFO {
  wchar_t hostName[259];
  wchar_t adapterName[16];
};
void FsaGetNodeInfo(void* handle, FSA_NODE_INFO* out);

// Adapter name parsing.
FSA_STATUS FsaParseAdapterName(const wchar_t* name, wchar_t* adapter, unsigned adapterLimit,
                               wchar_t* host, unsigned hostLimit, wchar_t* domain,
                               unsigned domainLimit);

// Adapter types and their display texts.
typedef u32 FSA_ADAPTER_TYPE;
FSA_ADAPTER_TYPE TranslatePLATtoAT(unsigned platform, u32 oem);
void TranslateAdapterTypeToText(FSA_ADAPTER_TYPE type, wchar_t* text);

// Controller memory to a file.
FSA_STATUS FsaReadAdapterMemory(void* handle, unsigned address, unsigned length, int overwrite,
                                const char* path);

// Performance-monitor switches (not offered on this platform).
FSA_STATUS FsaUtilSetAdapPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int enable);
FSA_STATUS FsaUtilIsAdapPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int* enabled);
FSA_STATUS FsaUtilSetFSPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int enable);
FSA_STATUS FsaUtilIsFSPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int* enabled);
FSA_STATUS FsaUtilSetAdapPerfMonEnabledA(const char* host, const char* adapter, int enable);
FSA_STATUS FsaUtilIsAdapPerfMonEnabledA(const char* host, const char* adapter, int* enabled);
FSA_STATUS FsaUtilSetFSPerfMonEnabledA(const char* host, const char* adapter, int enable);
FSA_STATUS FsaUtilIsFSPerfMonEnabledA(const char* host, const char* adapter, int* enabled);
