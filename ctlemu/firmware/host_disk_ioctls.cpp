// The driver's answers about the host disks of an emulated controller's
// containers: the disk query and the disk delete.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/host_disks.h"
#include "ctlemu/model/model.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// FSACTL_QUERY_DISK: what the driver knows of a container's disk; the
// address stays as the caller preset it for a disk it does not know.
int QueryDisk(IoctlCall& call) {
  _UNIX_QUERY_DISK q;
  std::memcpy(&q, call.buffer, sizeof(q));
  const AdapterModel& a = call.adapter;
  if (q.ContainerNumber < 0 || static_cast<u32>(q.ContainerNumber) >= a.settings.containerCount) return EINVAL;
  q.Instance = a.hostDisks.instance;
  HostDisk d;
  auto it = a.hostDisks.byContainer.find(static_cast<u32>(q.ContainerNumber));
  if (it != a.hostDisks.byContainer.end()) d = it->second;
  q.Valid = d.valid;
  q.Locked = d.locked;
  q.Deleted = d.deleted;
  q.UnMapped = d.unmapped;
  if (d.valid) {
    q.Bus = d.bus;
    q.Target = d.target;
    q.Lun = d.lun;
    const std::string name = HostDiskDeviceName(a.hostDisks.instance, d);
    std::memset(q.DiskDeviceName, 0, sizeof(q.DiskDeviceName));
    std::memcpy(q.DiskDeviceName, name.data(), std::min(name.size(), sizeof(q.DiskDeviceName)));
  }
  std::memcpy(call.buffer, &q, sizeof(q));
  return 0;
}

// FSACTL_DELETE_DISK: marks a container's disk deleted, keeping its address
// (the host's tool is told it next). A container without a disk has
// nothing to delete.
int DeleteDisk(IoctlCall& call) {
  FSA_DELETE_DISK_REQUEST rq;
  std::memcpy(&rq, call.buffer, sizeof(rq));
  AdapterModel& a = call.adapter;
  if (rq.zero != 0 || rq.containerNumber >= a.settings.containerCount) return EINVAL;
  auto it = a.hostDisks.byContainer.find(rq.containerNumber);
  if (it != a.hostDisks.byContainer.end() && it->second.valid && !it->second.deleted) {
    it->second.deleted = true;
    call.changed = true;
  }
  return 0;
}

const bool kIoctlsRegistered = [] {
  RegisterIoctlHandler(FSACTL_QUERY_DISK, "QUERY_DISK", sizeof(_UNIX_QUERY_DISK), QueryDisk);
  RegisterIoctlHandler(FSACTL_DELETE_DISK, "DELETE_DISK", sizeof(FSA_DELETE_DISK_REQUEST), DeleteDisk);
  return true;
}();

}  // namespace

}  // namespace ctlemu
