// The disk a changing library call's record names as refused, found
// among the disks a test gave the call.
#pragma once

#include <vector>

#include "api/fa_change_report.h"
#include "api/fsa_status.h"

// The position among `devices` of the disk the last changing call's record
// names as refused (the last one with its address), or the number of
// devices when the record names none.
inline u32 RefusedPosition(void* handle, const std::vector<FSA_STORAGE_DEVICE>& devices) {
  FSA_CHANGE_REPORT r;
  if (FsaGetChangeReport(handle, &r) != FSA_STS_SUCCESS || r.refusedKind != FSA_REFUSED_DRIVE)
    return static_cast<u32>(devices.size());
  for (size_t i = devices.size(); i-- > 0;)
    if (devices[i].scsi.bus == r.refusedDrive.scsi.bus && devices[i].scsi.target == r.refusedDrive.scsi.target &&
        devices[i].scsi.lun == r.refusedDrive.scsi.lun)
      return static_cast<u32>(i);
  return static_cast<u32>(devices.size());
}
