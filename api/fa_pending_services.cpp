// Stand-ins for calls of services that are not built yet: the disk-set
// search. Each answers that the service is not available (status 66);
// none makes up a success.
// Remove each definition here when its service lands.
#include "api/fa_pending_services.h"

#include <cstring>

#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"

FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  (void)ctx;
  (void)set;
  return FSA_STS_NOT_IMPLEMENTED;
}
