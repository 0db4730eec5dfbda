// The container-configuration transport (CT_SendReceiveFIB) and the command
// wrappers the adapter open and the memory dump use.
#pragma once

#include "api/fa_context.h"
#include "port/fsa_ct.h"

// One container-configuration exchange: parameters are in/out (null sends 0
// and receives nothing); a reply longer than receiveLength is refused, never
// copied past it.
FSA_STATUS CT_SendReceiveFIB(FSAAPI_CONTEXT* ctx, unsigned int command, unsigned int* param0,
                             unsigned int* param1, unsigned int* param2, const void* sendData,
                             unsigned int sendLength, void* receiveData, unsigned int receiveLength,
                             int throwOnError);


void CT_ContainerParams(FSAAPI_CONTEXT* ctx, _ContainerParametersT* params);
void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, MiscAdapterStatus* status);
u32 CT_GetScsiMethod(FSAAPI_CONTEXT* ctx);
u32 CT_GetContainerCount(FSAAPI_CONTEXT* ctx, unsigned int* first, unsigned int* second);
FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT* ctx, u32 address, u32 length, u8* buffer);
