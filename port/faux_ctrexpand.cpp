// Container extension hooks: what only hosts with a resizable native file
// system answer; here each traces its name and knows of no extension.
#include "port/faux_ctrprep.h"

#include "port/faux_debug.h"

namespace {

void TraceLater(const char* function) {
  FsaUxDbgFilePrintf(FAUX_MOD_LATER, 2, "%s:%s", "faux_ctrexpand", function);
}

}  // namespace

int faos_DoesFileSystemNotTakeUpFullContainer(FSAAPI_CONTEXT*, int, u32) {
  TraceLater("faos_DoesFileSystemNotTakeUpFullContainer");
  return 0;
}

u64 faos_GetMaxExtensionForFileSys(FSAAPI_CONTEXT*, int, int* extension) {
  TraceLater("faos_GetMaxExtensionForFileSys");
  if (extension != nullptr) *extension = 0;
  return ~u64{0};
}

void faos_ExposeExtendedContainer(FSAAPI_CONTEXT*, int) { TraceLater("faos_ExposeExtendedContainer"); }
