// Calls of the access core that other parts of the library use: the FIB
// send dispatch, the open's context initialisation and the event thread's
// start and stop.
#pragma once

#include "api/fa_context.h"

struct _FIB;

// Send-and-wait by connection kind; with throwOnError a failure is thrown.
FSA_STATUS FsaInternalSendReceiveFib(FSAAPI_CONTEXT* ctx, _FIB* fib, int throwOnError);
FSA_STATUS FsaInternalSendReceiveSynchFib(FSAAPI_CONTEXT* ctx, _FIB* fib);
FSA_STATUS FsaInternalDeviceDriverCall(FSAAPI_CONTEXT* ctx, unsigned code, void* in,
                                       unsigned inLength, void* out, unsigned outLength,
                                       unsigned* returned);
u32 InternalWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib);

// Open and close.
FSA_STATUS FsaInternalCommonContextInit(FSAAPI_CONTEXT* ctx, unsigned build);
u32 FsaIsAdapterPaused(FSAAPI_CONTEXT* ctx);
void* CreateWrapperMutex(const wchar_t* adapterName);
FSA_STATUS FsaCloseLocalAdapter(FSAAPI_CONTEXT* ctx);

// Event thread.
u32 AIF_StartThreadProcessing(FSAAPI_CONTEXT* ctx);
void AIF_StopThreadProcessing(FSAAPI_CONTEXT* ctx);
void* AIF_FibThreadProcessing(void* ctx);
u32 AdapterWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib);
void AIF_ParseAndProcessFib(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, _FIB* fib);
