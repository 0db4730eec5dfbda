// Container-configuration command wrappers used by the adapter open and the
// controller memory dump.
#include "api/containers/fa_ct.h"

void CT_ContainerParams(FSAAPI_CONTEXT* ctx, _ContainerParametersT* params) {
  unsigned int status = 0;
  CT_SendReceiveFIB(ctx, CT_CONTAINER_OPTIONS, &status, nullptr, nullptr, nullptr, 0, params,
                    sizeof(*params), 1);
  if (status != CT_PARAMETERS_OK) {
    CT_DebugPrintStatus(static_cast<int>(status));
    throw FSA_STATUS{117};
  }
}

void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, MiscAdapterStatus* misc) {
  unsigned int status = 0;
  CT_SendReceiveFIB(ctx, CT_GET_MISC_STATUS, &status, nullptr, nullptr, nullptr, 0, misc,
                    sizeof(*misc), 1);
  if (status != CT_MISC_STATUS_OK) {
    CT_DebugPrintStatus(static_cast<int>(status));
    throw FSA_STATUS{118};
  }
}

u32 CT_GetScsiMethod(FSAAPI_CONTEXT* ctx) {
  unsigned int result = 0;
  CT_SendReceiveFIB(ctx, CT_GET_SCSI_METHOD, &result, nullptr, nullptr, nullptr, 0, nullptr, 0, 1);
  return result;
}

u32 CT_GetContainerCount(FSAAPI_CONTEXT* ctx, unsigned int* first, unsigned int* second) {
  unsigned int result = 0;
  CT_SendReceiveFIB(ctx, CT_GET_CONTAINER_COUNT, &result, first, second, nullptr, 0, nullptr, 0,
                    1);
  return result;
}

FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT* ctx, u32 address, u32 length, u8* buffer) {
  if (length > 512) return FSA_STS_CT_REPLY_TOO_LONG;
  unsigned int status = address;
  CT_SendReceiveFIB(ctx, CT_GET_MEMORY, &status, nullptr, nullptr, nullptr, 0, buffer, length, 1);
  if (status != CT_GET_MEMORY_DONE) {
    CT_DebugPrintStatus(static_cast<int>(status));
    throw FSA_STATUS{6};
  }
  return 1;
}
