// The emulated firmware's device methods (FIB 500, VM command 3) on drives,
// channels and enclosure processors: the device enumeration, each device's
// identification and capacity from its own model, the bus reset, and the
// verify and zero tasks, which run as jobs on the model clock.
#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/model/failover.h"
#include "ctlemu/model/model.h"
#include "port/fsa_device.h"

namespace ctlemu {

namespace {

constexpr u32 kBlockBytes = 512;
constexpr u32 kSectorsPerMiB = 2048;
// Verify and zero work through a drive at this many MiB per second of
// model clock.
constexpr u32 kDeviceTaskMiBPerSecond = 256;
// Job types of the device tasks.
constexpr u32 kJobZero = 2;
constexpr u32 kJobVerify = 3;
constexpr u32 kJobVerifyRepair = 4;
// The next-device modes.
constexpr u32 kFirstDevice = 1;
constexpr u32 kDeviceAfter = 2;

// One device on the adapter's buses: a drive or an enclosure processor.
struct Device {
  u32 bus, target, lun;
  Disk* disk;            // null for a processor
  const Enclosure* processor;
  u32 Handle() const { return (bus & 63) << 7 | (lun & 7) << 4 | (target & 15); }
  bool operator<(const Device& o) const {
    return std::tie(bus, target, lun) < std::tie(o.bus, o.target, o.lun);
  }
};

// The devices that answer, in bus, target, lun order. A pulled drive does
// not; an enclosure processor answers at each of its luns.
std::vector<Device> DevicesOf(AdapterModel& a) {
  std::vector<Device> out;
  for (Disk& d : a.disks.list)
    if (d.state != DiskState::Pulled) out.push_back(Device{d.bus, d.target, d.lun, &d, nullptr});
  for (const Enclosure& e : a.enclosures.list)
    for (u32 lun = 0; lun < e.luns; ++lun) out.push_back(Device{e.bus, e.target, lun, nullptr, &e});
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Device> DeviceAt(AdapterModel& a, u32 handle) {
  for (const Device& d : DevicesOf(a))
    if (d.Handle() == handle) return d;
  return std::nullopt;
}

// Copies text into a fixed field padded with spaces, as drives report it.
void PutText(char* field, size_t room, const std::string& text) {
  std::memset(field, ' ', room);
  std::memcpy(field, text.data(), std::min(room, text.size()));
}

u32 NextDevice(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_NEXT_DEVICE>(call) || call.object != 0) return kBadRequest;
  SCSI_NEXT_DEVICE rq = MethodData<SCSI_NEXT_DEVICE>(call);
  if (rq.mode != kFirstDevice && rq.mode != kDeviceAfter) return kBadRequest;
  const Device from{(rq.from >> 7) & 63, rq.from & 15, (rq.from >> 4) & 7, nullptr, nullptr};
  for (const Device& d : DevicesOf(call.adapter)) {
    if (rq.mode == kDeviceAfter && !(from < d)) continue;
    rq.next = d.Handle();
    SetMethodData(call, rq);
    return kMethodOk;
  }
  return kNoMoreDevices;
}

u32 Identify(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_IDENTIFICATION>(call)) return kBadRequest;
  std::optional<Device> d = DeviceAt(call.adapter, call.object);
  if (!d) return kNoSuchDevice;
  SCSI_IDENTIFICATION id;
  std::memset(&id, 0, sizeof(id));
  id.bus = d->bus;
  id.target = d->target;
  id.lun = d->lun;
  if (d->disk) {
    PutText(id.vendor, sizeof(id.vendor), d->disk->vendor);
    PutText(id.product, sizeof(id.product), d->disk->product);
    PutText(id.revision, sizeof(id.revision), d->disk->revision);
    PutText(id.serial, sizeof(id.serial), d->disk->serial);
    id.peripheral = SCSI_TYPE_DISK;
    // A failed drive still answers, but is not ready.
    if (d->disk->Usable()) id.flags |= SCSI_IDENT_READY;
    id.transfer = static_cast<u8>(d->disk->transferBits);
    id.width = d->disk->wide ? 1 : 0;
    id.rate = static_cast<u8>(d->disk->rate);
  } else {
    PutText(id.vendor, sizeof(id.vendor), d->processor->vendor);
    PutText(id.product, sizeof(id.product), d->processor->product);
    PutText(id.revision, sizeof(id.revision), d->processor->firmware);
    id.peripheral = SCSI_TYPE_PROCESSOR;
    if (d->processor->ready) id.flags |= SCSI_IDENT_READY;
  }
  SetMethodData(call, id);
  return kMethodOk;
}

u32 Capacity(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_CAPACITY>(call)) return kBadRequest;
  std::optional<Device> d = DeviceAt(call.adapter, call.object);
  if (!d || !d->disk) return kNoSuchDevice;
  if (!d->disk->Usable()) return kNotReady;
  SCSI_CAPACITY c{};
  c.blockCount = static_cast<u32>(d->disk->capacitySectors);
  c.blockSize = kBlockBytes;
  SetMethodData(call, c);
  return kMethodOk;
}

u32 ResetBus(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<u32>(call) || call.object != 0) return kBadRequest;
  const u32 bus = MethodData<u32>(call);
  AdapterModel& a = call.adapter;
  if (bus >= a.identity.buses) return kBadRequest;
  if (a.cluster.channels.size() <= bus) a.cluster.channels.resize(bus + 1);
  a.cluster.channels[bus].resets++;
  call.changed = true;
  return kMethodOk;
}

u32 StartTask(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_START_TASK>(call) || call.object != 0) return kBadRequest;
  const SCSI_START_TASK rq = MethodData<SCSI_START_TASK>(call);
  const bool zero = rq.task == SCSI_TASK_ZERO;
  if ((rq.task != SCSI_TASK_VERIFY && !zero) || rq.repair > 1 || (zero && rq.repair != 0))
    return kBadRequest;
  AdapterModel& a = call.adapter;
  size_t slice = a.disks.list.size();
  for (size_t s = 0; s < a.disks.list.size(); ++s)
    if (a.disks.list[s].DriveHandle() == rq.driveHandle) slice = s;
  if (slice == a.disks.list.size() || a.disks.list[slice].state == DiskState::Pulled) return kNoSuchDevice;
  Disk& disk = a.disks.list[slice];
  if (!disk.Usable()) return kNotReady;
  for (const Job& j : a.jobs.Active())
    if (TargetKindOf(j.type) == JobTargetKind::Device && j.target == rq.driveHandle) return kDriveBusy;
  if (a.jobs.Active().size() >= kMaxActiveJobs) return kTooManyTasks;
  // Zeroing starts at the first block: the MBR and the partition records
  // written there are gone as soon as the task runs. Refused while a
  // container needs them to keep its data; a mirror or RAID-5 that survives
  // without them is left degraded.
  if (zero && !DiskPiecesRefusal(a, static_cast<u32>(slice)).Ok()) return kDriveInUse;
  const u32 type = zero ? kJobZero : (rq.repair ? kJobVerifyRepair : kJobVerify);
  const u32 total = static_cast<u32>(std::max<u64>(1, disk.capacitySectors / kSectorsPerMiB));
  a.jobs.Start(type, rq.driveHandle, total, kDeviceTaskMiBPerSecond, false);
  if (zero) WipeDiskRecords(a, static_cast<u32>(slice), false);
  call.changed = true;
  return kMethodOk;
}

// The methods of drives and channels this file answers (the SMART and
// defect methods: drive_smart_methods.cpp; the battery's: nvram_requests.cpp;
// soft errors: controller_switches.cpp; the flash: flash_requests.cpp).
const DeviceMethodRow kMethods[] = {
    {SCSI_METHOD_NEXT_DEVICE, "NEXT_DEVICE", NextDevice},  // enumeration step
    {SCSI_METHOD_IDENTIFY, "IDENTIFY", Identify},          // what a device says of itself
    {SCSI_METHOD_CAPACITY, "CAPACITY", Capacity},          // block count and size
    {SCSI_METHOD_RESET_BUS, "RESET_BUS", ResetBus},        // one bus
    {SCSI_METHOD_START_TASK, "START_TASK", StartTask},     // verify or zero a drive
};

const bool kRegistered = (RegisterDeviceMethods(kMethods), true);

}  // namespace

}  // namespace ctlemu
