// The emulated firmware's SMART and defect device methods on drives: the
// informational-exceptions page (MODE SENSE and MODE SELECT), the SMART
// state the controller keeps with its clear and update, and the primary and
// grown defect lists, each answered from the drive's own model.
#include <algorithm>
#include <cstring>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/model/model.h"
#include "port/fsa_device.h"

namespace ctlemu {

namespace {

// Method 66 names a list by this token (and the drive it belongs to).
constexpr u32 kDefectTokenBase = 0xDEF00000;

// The disk that answers at a drive handle (a pulled one does not).
Disk* AnsweringDisk(DeviceMethodCall& call) {
  for (Disk& d : call.adapter.disks.list)
    if (d.DriveHandle() == call.object && d.state != DiskState::Pulled) return &d;
  return nullptr;
}

// A working drive that keeps SMART data; else the status that says why not.
u32 SmartDrive(DeviceMethodCall& call, Disk** out) {
  Disk* d = AnsweringDisk(call);
  if (!d) return kNoSuchDevice;
  if (!d->Usable()) return kNotReady;
  if (!d->smart.supported) return kBadRequest;  // the page is not supported
  *out = d;
  return kMethodOk;
}

void PutBigEndian(u8* out, u32 v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<u8>(v >> (24 - 8 * i));
}

u32 BigEndian(const u8* in) { return u32{in[0]} << 24 | u32{in[1]} << 16 | u32{in[2]} << 8 | in[3]; }

SCSI_IE_PAGE CurrentPage(const SmartData& s) {
  SCSI_IE_PAGE p{};
  p.code = SCSI_IE_PAGE_CODE;
  p.length = SCSI_IE_PAGE_LENGTH;
  if (!s.supported) return p;
  p.flags = static_cast<u8>((s.logerr ? SCSI_IE_LOGERR : 0) | (s.test ? SCSI_IE_TEST : 0) |
                            (s.dexcpt ? SCSI_IE_DEXCPT : 0) | (s.perf ? SCSI_IE_PERF : 0));
  p.mrie = static_cast<u8>(s.mrie & SCSI_IE_MRIE_MASK);
  PutBigEndian(p.interval, s.interval);
  PutBigEndian(p.reportCount, s.reportCount);
  return p;
}

// The changeable page: ones where MODE SELECT may change a field.
SCSI_IE_PAGE ChangeablePage(const SmartData& s) {
  SCSI_IE_PAGE p{};
  p.code = SCSI_IE_PAGE_CODE;
  p.length = SCSI_IE_PAGE_LENGTH;
  p.flags = static_cast<u8>((s.logerrChangeable ? SCSI_IE_LOGERR : 0) | (s.testChangeable ? SCSI_IE_TEST : 0) |
                            (s.dexcptChangeable ? SCSI_IE_DEXCPT : 0) | (s.perfChangeable ? SCSI_IE_PERF : 0));
  p.mrie = s.mrieChangeable ? SCSI_IE_MRIE_MASK : 0;
  PutBigEndian(p.interval, s.intervalChangeable ? 0xFFFFFFFFu : 0);
  PutBigEndian(p.reportCount, s.reportCountChangeable ? 0xFFFFFFFFu : 0);
  return p;
}

// Method 17. The current page is answered by every drive that answers (a
// drive without SMART reports an empty page); the changeable one only by a
// working drive that keeps SMART data.
u32 ModeSense(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_MODE_SENSE_IE>(call)) return kBadRequest;
  SCSI_MODE_SENSE_IE rq = MethodData<SCSI_MODE_SENSE_IE>(call);
  const u8 control = rq.control >> SCSI_PAGE_CONTROL_SHIFT;
  if ((rq.control & 0x3F) != SCSI_IE_PAGE_CODE || rq.blockLength != SCSI_MODE_BLOCK_LENGTH ||
      (control != SCSI_PAGE_CURRENT && control != SCSI_PAGE_CHANGEABLE))
    return kBadRequest;
  Disk* d = AnsweringDisk(call);
  if (!d) return kNoSuchDevice;
  if (control == SCSI_PAGE_CHANGEABLE) {
    if (u32 status = SmartDrive(call, &d)) return status;
    rq.page = ChangeablePage(d->smart);
  } else {
    rq.page = CurrentPage(d->smart);
  }
  SetMethodData(call, rq);
  return kMethodOk;
}

// Method 18: the page's values into the current and saved page alike. A
// value that differs where the drive allows no change is refused whole.
u32 ModeSelect(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_MODE_SELECT_IE>(call)) return kBadRequest;
  const SCSI_MODE_SELECT_IE rq = MethodData<SCSI_MODE_SELECT_IE>(call);
  const u8 control = rq.control >> SCSI_PAGE_CONTROL_SHIFT;
  if ((rq.control & 0x3F) != SCSI_IE_PAGE_CODE || rq.blockLength != SCSI_MODE_BLOCK_LENGTH ||
      (control != SCSI_PAGE_CURRENT && control != SCSI_PAGE_SAVED) || rq.page.code != SCSI_IE_PAGE_CODE ||
      rq.page.length != SCSI_IE_PAGE_LENGTH)
    return kBadRequest;
  Disk* d = nullptr;
  if (u32 status = SmartDrive(call, &d)) return status;
  SmartData& s = d->smart;
  const u8 flags = rq.page.flags;
  struct Field {
    u32* value;
    u32 wanted;
    bool changeable;
  };
  const Field fields[] = {
      {&s.mrie, static_cast<u32>(rq.page.mrie & SCSI_IE_MRIE_MASK), s.mrieChangeable},
      {&s.dexcpt, (flags & SCSI_IE_DEXCPT) ? 1u : 0u, s.dexcptChangeable},
      {&s.logerr, (flags & SCSI_IE_LOGERR) ? 1u : 0u, s.logerrChangeable},
      {&s.perf, (flags & SCSI_IE_PERF) ? 1u : 0u, s.perfChangeable},
      {&s.test, (flags & SCSI_IE_TEST) ? 1u : 0u, s.testChangeable},
      {&s.interval, BigEndian(rq.page.interval), s.intervalChangeable},
      {&s.reportCount, BigEndian(rq.page.reportCount), s.reportCountChangeable},
  };
  for (const Field& f : fields)
    if (f.wanted != *f.value && !f.changeable) return kBadRequest;
  if (s.ignoresSelect) return kMethodOk;
  for (const Field& f : fields) *f.value = f.wanted;
  call.changed = true;
  return kMethodOk;
}

// Method 67: the SMART state the controller keeps for the drive.
u32 SmartState(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_SMART_STATE>(call)) return kBadRequest;
  Disk* d = nullptr;
  if (u32 status = SmartDrive(call, &d)) return status;
  SetMethodData(call, SCSI_SMART_STATE{d->smart.state, 0});
  return kMethodOk;
}

// Method 68: clears the state and what the drive has noted.
u32 SmartClear(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<u32>(call) || MethodData<u32>(call) != SCSI_SMART_CLEAR_REQUEST)
    return kBadRequest;
  Disk* d = nullptr;
  if (u32 status = SmartDrive(call, &d)) return status;
  d->smart.state = 0;
  d->smart.driveErrors = 0;
  call.changed = true;
  return kMethodOk;
}

// Method 70: the state takes over what the drive has noted.
u32 SmartUpdate(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_SMART_UPDATE>(call)) return kBadRequest;
  const SCSI_SMART_UPDATE rq = MethodData<SCSI_SMART_UPDATE>(call);
  if (rq.request != SCSI_SMART_UPDATE_REQUEST || rq.reserved != 0) return kBadRequest;
  Disk* d = nullptr;
  if (u32 status = SmartDrive(call, &d)) return status;
  d->smart.state = d->smart.driveErrors;
  call.changed = true;
  return kMethodOk;
}

u32 DefectToken(const DeviceMethodCall& call) { return kDefectTokenBase | (call.object & 0xFFFF); }

// A working drive's defect lists; a failed drive cannot read them.
u32 DefectDrive(DeviceMethodCall& call, Disk** out) {
  Disk* d = AnsweringDisk(call);
  if (!d) return kNoSuchDevice;
  if (!d->Usable()) return kNotReady;
  *out = d;
  return kMethodOk;
}

// Method 65: the lengths of both lists and their token.
u32 DefectSize(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_DEFECT_SIZE>(call)) return kBadRequest;
  Disk* d = nullptr;
  if (u32 status = DefectDrive(call, &d)) return status;
  SetMethodData(call, SCSI_DEFECT_SIZE{static_cast<u32>(d->primaryDefects.size()),
                                       static_cast<u32>(d->grownDefects.size()), DefectToken(call)});
  return kMethodOk;
}

// Method 66: entries `first` to `first + number` of a list whose length and
// token the request repeats, each block number as cylinder, head and sector.
u32 DefectData(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_DEFECT_DATA>(call)) return kBadRequest;
  SCSI_DEFECT_DATA rq = MethodData<SCSI_DEFECT_DATA>(call);
  Disk* d = nullptr;
  if (u32 status = DefectDrive(call, &d)) return status;
  if (rq.list != SCSI_DEFECT_PRIMARY && rq.list != SCSI_DEFECT_GROWN) return kBadRequest;
  const std::vector<u32>& list = rq.list == SCSI_DEFECT_PRIMARY ? d->primaryDefects : d->grownDefects;
  if (rq.token != DefectToken(call) || rq.listCount != list.size() || rq.number == 0 ||
      rq.number > SCSI_DEFECTS_PER_REQUEST || u64{rq.first} + rq.number > list.size())
    return kBadRequest;
  std::memset(rq.entries, 0, sizeof(rq.entries));
  for (u32 i = 0; i < rq.number; ++i) {
    const u32 block = list[rq.first + i];
    const u32 cylinder = block / (kDefectHeads * kDefectSectorsPerTrack);
    SCSI_DEFECT_ENTRY& e = rq.entries[i];
    e.cylinder[0] = static_cast<u8>(cylinder >> 16);
    e.cylinder[1] = static_cast<u8>(cylinder >> 8);
    e.cylinder[2] = static_cast<u8>(cylinder);
    e.head = static_cast<u8>(block / kDefectSectorsPerTrack % kDefectHeads);
    PutBigEndian(e.sector, block % kDefectSectorsPerTrack);
  }
  SetMethodData(call, rq);
  return kMethodOk;
}

const DeviceMethodRow kMethods[] = {
    {SCSI_METHOD_MODE_SENSE_IE, "MODE_SENSE_IE", ModeSense},     // the page, current or changeable
    {SCSI_METHOD_MODE_SELECT_IE, "MODE_SELECT_IE", ModeSelect},  // new values of the page
    {SCSI_METHOD_SMART_STATE, "SMART_STATE", SmartState},        // the controller's SMART state
    {SCSI_METHOD_SMART_CLEAR, "SMART_CLEAR", SmartClear},
    {SCSI_METHOD_SMART_UPDATE, "SMART_UPDATE", SmartUpdate},
    {SCSI_METHOD_DEFECT_SIZE, "DEFECT_SIZE", DefectSize},        // list lengths and token
    {SCSI_METHOD_DEFECT_DATA, "DEFECT_DATA", DefectData},        // up to 15 entries of a list
};

const bool kRegistered = (RegisterDeviceMethods(kMethods), true);

}  // namespace

}  // namespace ctlemu
