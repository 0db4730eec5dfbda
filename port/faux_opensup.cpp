// Channel services this platform answers with fixed values: access checks,
// cluster partners, thread ownership and the PCI location.
#include "api/fa_context.h"
#include "port/faux_debug.h"
#include "port/faux_hwcomm.h"

namespace {

void TraceMissed(const char* function) {
  FsaUxDbgFilePrintf(FAUX_MOD_MISSED, 2, "%s:%s", "faux_opensup", function);
}

}  // namespace

int faos_CheckAdapterAccess(FSAAPI_CONTEXT*, FSA_ACCESS) {
  TraceMissed("faos_CheckAdapterAccess");
  return 1;
}

int faos_GetPartnerAdapterInfo(u32, FSA_ADAPTER_ENUM_INFO*) {
  TraceMissed("faos_GetPartnerAdapterInfo");
  return 0;
}

int faos_OpenClusterPartnerAdapter(const wchar_t*, u32, FSA_ACCESS, int, void*, void*, void*, void**) {
  TraceMissed("faos_OpenClusterPartnerAdapter");
  return 1;
}

int faos_GrantThreadOwnership(int) { return 1; }

void faos_GetPCIBusAndSlotInfo(FSAAPI_CONTEXT* ctx, short* bus, short* slot) {
  TraceMissed("faos_GetPCIBusAndSlotInfo");
  // A simulated local adapter has no host driver to ask; the caller's values stay.
  const bool noHostDriver = ctx && ctx->connectionKind == FSA_CONN_LOCAL && ctx->simulatorFlag == 1;
  if (noHostDriver) return;
  if (bus) *bus = static_cast<short>(0xFFFF);
  if (slot) *slot = static_cast<short>(0xFFFF);
}
