// Library calls whose services are not built yet: each answers status 66,
// "not implemented yet", and changes nothing.
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"

FSA_STATUS FsaGetContainerInfo(void*, int, const tag_FSA_CONTAINER*, FSA_CONTAINER_INFO*, u32) {
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS FsaGetFsaPartitionInfo(void*, int, const FSA_PARTITION*, FSA_PARTITION_INFO*) {
  return FSA_STS_NOT_IMPLEMENTED;
}
