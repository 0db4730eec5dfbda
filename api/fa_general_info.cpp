// General information of an adapter (or the library's defaults without one)
// and the host operating-system queries.
#include <cstring>

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_port_calls.h"
#include "api/fa_revision.h"

namespace {

// Zeroes the whole structure, so every field the lines below leave alone reads as zero; only the
// API revision, the type text, the OEM flavour and the host OS type get values.
void FillNoAdapterDefaults(FSA_GENERAL_INFO* info) {
  std::memset(info, 0, sizeof(*info));
  RevGetFullRevision(&info->apiRevision);
  const wchar_t* text = L"No Information";
  // At most 17 characters are copied, with the shorter text padded by zeros, and index 17 gets a
  // terminator either way.
  std::wcsncpy(info->adapterTypeText, text, 17);
  info->adapterTypeText[17] = 0;
  info->oemFlavour = static_cast<u32>(faos_GetOEMWithNoContext());
  info->hostOSType = static_cast<u32>(faos_GetOSType());
}

}  // namespace

// With a buffer given, every path returns 1: a known handle copies the context's information
// filled at open, and a null or unknown handle gets the defaults.
FSA_STATUS FsaGetGeneralInformation(void* handle, FSA_GENERAL_INFO* info) {
  if (info == nullptr) return 1;
  FSAAPI_CONTEXT* ctx = handle ? UtilGetContextFromHandle(handle) : nullptr;
  if (ctx == nullptr) {
    FillNoAdapterDefaults(info);
    return 1;
  }
  std::memcpy(info, &ctx->generalInfo, sizeof(*info));
  return 1;
}

u32 FsaGetOSType() {
  FSA_GENERAL_INFO info;
  FsaGetGeneralInformation(nullptr, &info);
  // The null handle always yields the defaults, where topMostOSType is still zero from the memset,
  // so the host OS type is what comes back.
  return info.topMostOSType != 0 ? info.topMostOSType : info.hostOSType;
}

int FsaIsUnixOS(u32 osType) {
  return osType == 4 || osType == 5 || osType == 9 || osType == 11;
}

int FsaIsNTOS(u32 osType) { return osType == 1 || osType == 8 || osType == 10; }

FSA_STATUS FsaValidHostOs() {
  int type = faos_GetOSType();
  if (type == 2 || type == 7 || type == 8) return 213;
  return 1;
}
