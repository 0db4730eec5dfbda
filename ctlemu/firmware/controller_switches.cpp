// The emulated controller's switches around containers: the background
// container verify (commands 173 and 175; on while its task, job type 400,
// runs or waits), the buffer space kept for snapshots no longer configured
// (176 and 177), and the disks' soft-error reporting (device method 85).
#include <algorithm>

#include "ctlemu/firmware/ct_handler_support.h"
#include "port/fsa_device.h"

namespace ctlemu {

namespace {

constexpr u32 kJobContainerVerify = 400;
// The verify goes over the containers again and again: it has work but
// makes no progress that would end it.
constexpr u32 kVerifyWork = 1000;
constexpr u32 kVerifyRate = 0;
constexpr u32 kMethodRefused = 3;  // method status of a request of the wrong length

const Job* VerifyJob(AdapterModel& a) {
  for (const Job& j : a.jobs.Active())
    if (j.type == kJobContainerVerify) return &j;
  return nullptr;
}

// Command 173: parameter 0 switches the verify on (1) or off (0).
u32 StartContainerVerify(CtCall& call) {
  AdapterModel& a = call.adapter;
  const u32 on = call.param[0];
  call.param[1] = call.param[2] = 0;
  if (on > 1) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  const Job* running = VerifyJob(a);
  if (on && !running) {
    if (!a.jobs.Start(kJobContainerVerify, 0, kVerifyWork, kVerifyRate, false)) {
      call.param[0] = kReplyNotCarriedOut;  // the adapter runs as many jobs as it can
      return 0;
    }
    call.changed = true;
  } else if (!on && running) {
    a.jobs.Finish(running->id, kJobStopped);
    call.changed = true;
  }
  call.param[0] = CT_OK;
  return 0;
}

// Command 175: whether the verify is on, in result word 1.
u32 VerifyTaskOn(CtCall& call) {
  call.param[1] = VerifyJob(call.adapter) ? 1 : 0;
  call.param[2] = 0;
  call.param[0] = CT_OK;
  return 0;
}

u32 UnusedSnapshotSpace(CtCall& call) {
  call.param[1] = call.adapter.settings.unconfiguredSnapshotBuffers ? 1 : 0;
  call.param[2] = 0;
  call.param[0] = CT_OK;
  return 0;
}

u32 ClearSnapshotSpace(CtCall& call) {
  Settings& s = call.adapter.settings;
  if (s.unconfiguredSnapshotBuffers) {
    s.unconfiguredSnapshotBuffers = false;
    call.changed = true;
  }
  call.param[1] = call.param[2] = 0;
  call.param[0] = CT_OK;
  return 0;
}

// The disks a soft-error listing names: every disk that answers, by slice.
void ListDisks(AdapterModel& a, SCSI_SOFT_ERROR_REQUEST& r) {
  std::vector<u32> listed;
  for (u32 s = 0; s < a.disks.list.size(); ++s)
    if (a.disks.list[s].state != DiskState::Pulled) listed.push_back(s);
  if (r.value == 0) {
    r.value = static_cast<u32>(listed.size());
    r.result = SCSI_SOFT_ERROR_DONE;
    return;
  }
  const u32 wanted = std::min(r.value, SCSI_SOFT_ERROR_PAGE);
  auto from = std::lower_bound(listed.begin(), listed.end(), r.start);
  u32 n = 0;
  for (auto it = from; it != listed.end() && n < wanted; ++it, ++n) {
    const Disk& d = a.disks.list[*it];
    SCSI_SOFT_ERROR_DISK& e = r.disks[n];
    e.bus = static_cast<u8>(d.bus);
    e.target = static_cast<u8>(d.target);
    e.lun = static_cast<u8>(d.lun);
    e.flags = static_cast<u8>((d.softErrorReporting ? SCSI_SOFT_ERROR_DISK_SET : 0) |
                              (d.softErrorSupported ? SCSI_SOFT_ERROR_DISK_SUPPORTED : 0));
    e.index = *it;
  }
  r.value = n;
  r.result = from + n < listed.end() ? SCSI_SOFT_ERROR_MORE : SCSI_SOFT_ERROR_DONE;
}

// Device method 85: show or set the controller's soft-error state, or list
// the disks a page at a time.
u32 SoftErrors(DeviceMethodCall& call) {
  SCSI_SOFT_ERROR_REQUEST r;
  if (call.data.size() != sizeof(r)) return kMethodRefused;
  std::memcpy(&r, call.data.data(), sizeof(r));
  AdapterModel& a = call.adapter;
  switch (r.function) {
    case SCSI_SOFT_ERROR_SHOW:
      r.value = a.settings.softErrorState;
      r.result = SCSI_SOFT_ERROR_DONE;
      break;
    case SCSI_SOFT_ERROR_SET:
      if (r.value > 2) {
        r.result = SCSI_SOFT_ERROR_FAILED;
        break;
      }
      a.settings.softErrorState = r.value;
      // Cleared or set: every disk that can report follows; 0 leaves each
      // disk as it is.
      if (r.value != 0)
        for (Disk& d : a.disks.list)
          if (d.softErrorSupported) d.softErrorReporting = r.value == 2;
      call.changed = true;
      r.result = SCSI_SOFT_ERROR_DONE;
      break;
    case SCSI_SOFT_ERROR_LIST:
      ListDisks(a, r);
      break;
    default:
      r.result = SCSI_SOFT_ERROR_FAILED;
      break;
  }
  std::memcpy(call.data.data(), &r, sizeof(r));
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_START_CONTAINER_VERIFY, "START_CONTAINER_VERIFY", StartContainerVerify},
      {CT_VERIFY_TASK_ON, "VERIFY_TASK_ON", VerifyTaskOn},
      {CT_GET_UNUSED_SS_SPACE, "GET_UNUSED_SS_SPACE", UnusedSnapshotSpace},
      {CT_CLEAR_SS_SPACE, "CLEAR_SS_SPACE", ClearSnapshotSpace},
  };
  RegisterCtCommands(rows);
  const DeviceMethodRow methods[] = {{SCSI_METHOD_SOFT_ERRORS, "SOFT_ERRORS", SoftErrors}};
  RegisterDeviceMethods(methods);
  return true;
}();

}  // namespace

}  // namespace ctlemu
