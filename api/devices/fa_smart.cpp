// SMART settings and disk defects: the drive's informational-exceptions
// page read and written with MODE SENSE and MODE SELECT device methods, the
// controller's SMART state with its update and clear, and the primary and
// grown defect lists. Changes are announced to every client of the adapter.
#include "api/devices/fa_smart.h"

#include <algorithm>
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_platform_stubs.h"

namespace {

// Word 3 of the SMART change event's details.
constexpr u32 kSmartEventKind = 5;
// The MRIE an update needs, and the values a drive may be set to.
constexpr u32 kMriePolled = 6;
// CheckSettable accepts a requested MRIE only when it equals one of these five values.
constexpr u32 kValidMrie[] = {0, 3, 4, 5, 6};
// The mode word of a next-device request: 1 asks for the first drive, 2 for the drive after the
// handle it carries.
constexpr u32 kFirstDevice = 1;
constexpr u32 kDeviceAfter = 2;
// No more drives than the drive handle can name.
constexpr int kMaxDrivesWalked = 64 * 16 * 8;

// Reads a 4-byte field most significant byte first: {0x00, 0x00, 0x01, 0x02} gives 258.
u32 BigEndian(const u8* in) { return u32{in[0]} << 24 | u32{in[1]} << 16 | u32{in[2]} << 8 | in[3]; }

// The inverse of BigEndian: 258 is stored as {0x00, 0x00, 0x01, 0x02}.
void PutBigEndian(u8* out, u32 v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<u8>(v >> (24 - 8 * i));
}

// The whole request is zeroed, so the reply page starts clear. The control byte carries the
// informational-exceptions page code with the page control (current or changeable) shifted above
// it.
SCSI_MODE_SENSE_IE SenseRequest(u8 pageControl) {
  SCSI_MODE_SENSE_IE rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.control = static_cast<u8>(SCSI_IE_PAGE_CODE | pageControl << SCSI_PAGE_CONTROL_SHIFT);
  rq.blockLength = SCSI_MODE_BLOCK_LENGTH;
  return rq;
}

// The drive at a handle as the library names it.
FSA_STORAGE_DEVICE DeviceOfDrive(FSAAPI_CONTEXT* ctx, u32 drive) {
  // Unpacks the drive-handle formula. Handle 659 gives bus 659 >> 7 = 5, LUN (659 >> 4) & 7 = 1
  // and target 659 & 15 = 3, and 5 x 128 + 1 x 16 + 3 = 659. The serial is always this adapter's,
  // whoever owns the disk set.
  FSA_STORAGE_DEVICE d;
  std::memset(&d, 0, sizeof(d));
  d.scsi.bus = static_cast<u8>((drive >> 7) & 63);
  d.scsi.target = static_cast<u8>(drive & 15);
  d.scsi.lun = static_cast<u8>((drive >> 4) & 7);
  d.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  return d;
}

// A record cleared but for the drive it describes.
void ClearKeepingDevice(FSA_SMART_DATA* data) {
  // The device is saved before the memset wipes it, so the record still names its drive while
  // supported and every setting read back as 0.
  const FSA_STORAGE_DEVICE device = data->device;
  std::memset(data, 0, sizeof(*data));
  data->device = device;
}

// Reads a drive's settings. In a walk a drive that does not identify itself
// is skipped (*skipped); otherwise the failure is thrown.
FSA_STATUS ReadSmart(FSAAPI_CONTEXT* ctx, u32 drive, bool walking, FSA_SMART_DATA* data, bool* skipped) {
  *skipped = false;
  // With walking set, a failed identify returns here and marks the drive skipped. Without it,
  // SCSI_sendfib throws the failure instead, so *skipped stays false.
  SCSI_IDENTIFICATION id;
  std::memset(&id, 0, sizeof(id));
  FSA_STATUS status = SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_IDENTIFY, &id, sizeof(id), walking ? 0 : 1);
  if (status != 1) {
    *skipped = true;
    return status;
  }
  // The device comes from the identify reply, not from the handle that was asked.
  std::memset(data, 0, sizeof(*data));
  data->device.scsi.bus = static_cast<u8>(id.bus);
  data->device.scsi.target = static_cast<u8>(id.target);
  data->device.scsi.lun = static_cast<u8>(id.lun);
  data->device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  // A drive that has no slice yields a record naming only the device, with supported 0. It is
  // still a success.
  if (CT_GetSliceFromDriveHandle(ctx, drive, 0, nullptr) < 0) return 1;

  SCSI_MODE_SENSE_IE current = SenseRequest(SCSI_PAGE_CURRENT);
  // The current page is read before the type check, and a failure here is thrown even during a
  // walk.
  SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_MODE_SENSE_IE, &current, sizeof(current), 1);
  // A non-disk or not-ready device returns with supported 0 and no settings.
  if ((id.peripheral & 0x1F) != SCSI_TYPE_DISK || !(id.flags & SCSI_IDENT_READY)) return 1;
  const SCSI_IE_PAGE& page = current.page;
  data->supported = 1;
  data->mrie = page.mrie & SCSI_IE_MRIE_MASK;
  data->dexcpt = (page.flags & SCSI_IE_DEXCPT) ? 1 : 0;
  data->logerr = (page.flags & SCSI_IE_LOGERR) ? 1 : 0;
  data->perf = (page.flags & SCSI_IE_PERF) ? 1 : 0;
  data->test = (page.flags & SCSI_IE_TEST) ? 1 : 0;
  data->interval = BigEndian(page.interval);
  data->reportCount = BigEndian(page.reportCount);

  // A drive whose state or changeable page cannot be read keeps no SMART data.
  SCSI_SMART_STATE state{};
  SCSI_MODE_SENSE_IE changeable = SenseRequest(SCSI_PAGE_CHANGEABLE);
  // These two requests do not throw. If either fails, the record is cleared back to the device
  // alone, so supported returns to 0.
  if (SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_SMART_STATE, &state, sizeof(state), 0) != 1 ||
      SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_MODE_SENSE_IE, &changeable, sizeof(changeable), 0) != 1) {
    ClearKeepingDevice(data);
    return 1;
  }
  data->state = state.state;
  const SCSI_IE_PAGE& mask = changeable.page;
  // A field counts as changeable when the changeable page has any bit set in it.
  data->mrieChangeable = (mask.mrie & SCSI_IE_MRIE_MASK) != 0;
  data->dexcptChangeable = (mask.flags & SCSI_IE_DEXCPT) != 0;
  data->logerrChangeable = (mask.flags & SCSI_IE_LOGERR) != 0;
  data->perfChangeable = (mask.flags & SCSI_IE_PERF) != 0;
  data->testChangeable = (mask.flags & SCSI_IE_TEST) != 0;
  data->intervalChangeable = BigEndian(mask.interval) != 0;
  data->reportCountChangeable = BigEndian(mask.reportCount) != 0;
  return 1;
}

// The drive after `from` (or the first one); 10 when there is none, the
// failure when the controller could not be asked.
FSA_STATUS NextDrive(FSAAPI_CONTEXT* ctx, const u32* from, u32* drive) {
  // The request's second word is the handle to continue from (0 when asking for the first), and
  // the third word is the mode. The reply's next field holds the drive found.
  SCSI_NEXT_DEVICE step{0, from ? *from : 0, from ? kDeviceAfter : kFirstDevice};
  const FSA_STATUS sent = SCSI_sendfib(ctx, 0, SCSI_METHOD_NEXT_DEVICE, &step, sizeof(step), 0);
  // A refusal becomes 10 (no more devices), while a request that never arrived is passed on as its
  // own failure.
  if (sent != 1) return SCSI_NextDeviceEnd(sent);
  *drive = step.next;
  return 1;
}

// The drive a get or set names: the device (next 0), or the first drive or
// the one after the device (next set).
FSA_STATUS SelectDrive(FSAAPI_CONTEXT* ctx, int next, const FSA_STORAGE_DEVICE* device, u32* drive) {
  // The address is checked before next is looked at, so a device that cannot be a handle fails
  // with either mode.
  if (device != nullptr && !SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
  if (next == 0) {
    if (device == nullptr) return FSA_STS_BAD_PARAMETER;
    *drive = static_cast<u32>(SCSI_GetInternalID(ctx, device));
    return 1;
  }
  // Without a device the walk starts at the first drive; with one, it starts at the drive after
  // it.
  const u32 from = device ? static_cast<u32>(SCSI_GetInternalID(ctx, device)) : 0;
  return NextDrive(ctx, device ? &from : nullptr, drive);
}

void AnnounceSmartChange(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& device) {
  // The device bytes are copied to the start of the details. Words 3 and 4 are written after that
  // copy, so those two words end up holding the event kind and the serial.
  FSA_EVENT_DETAILS details;
  std::memset(&details, 0, sizeof(details));
  std::memcpy(&details.w[0], &device, sizeof(device));
  details.w[3] = kSmartEventKind;
  details.w[4] = device.scsi.adapterSerialNumber;
  AIF_SendEventToAllClients(ctx, FSA_EVENT_SMART_CHANGED, &details);
}

// A request for a drive of a clustered adapter goes to that adapter, with
// the drive in its numbering; 0 when this adapter serves it.
u32 OwningAdapter(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, FSA_STORAGE_DEVICE* mapped) {
  // A nonzero result is the owning adapter's number, with *mapped filled with the drive in that
  // adapter's numbering. Without a device nothing is forwarded.
  return device != nullptr ? ScsiAdapterHandle(ctx, device, mapped) : 0;
}

void MapBusBack(void* handle, FSA_STORAGE_DEVICE* device) {
  // The forwarded reply's bus is turned back into this adapter's numbering. A negative mapping
  // leaves the bus as the partner reported it.
  const int local = FsaMapPartnerToLocalBus(handle, device->scsi.bus);
  if (local >= 0) device->scsi.bus = static_cast<u8>(local);
}

FSA_STATUS GetSmart(FSAAPI_CONTEXT* ctx, void* handle, int next, const FSA_STORAGE_DEVICE* device,
                    FSA_SMART_DATA* data) {
  FSA_STORAGE_DEVICE mapped;
  // Only a request for one drive is forwarded. A walk always runs on this adapter's drives.
  if (next == 0) {
    if (u32 owner = OwningAdapter(ctx, device, &mapped)) {
      FSA_STATUS status = FsaGetSmartDeviceInfo(FsaHandleFromNumber(owner), 0, &mapped, data);
      if (status == 1) MapBusBack(handle, &data->device);
      return status;
    }
  }
  u32 drive = 0;
  FSA_STATUS status = SelectDrive(ctx, next, device, &drive);
  if (status != 1) return status;
  bool skipped = false;
  // In a walk, a drive that does not identify itself is passed over for the next one. A
  // single-drive read returns on the first pass, because its failure is thrown.
  for (int walked = 0; walked < kMaxDrivesWalked; ++walked) {
    status = ReadSmart(ctx, drive, next != 0, data, &skipped);
    if (!skipped) return status;
    const u32 from = drive;
    if ((status = NextDrive(ctx, &from, &drive)) != 1) return status;
  }
  // Reached only after 8192 skipped drives in a row.
  return FSA_STS_NO_MORE_DEVICES;
}

// The first of the record's fields that differs from the drive's and may not
// be changed, or a bad MRIE; 1 when the record may be written.
FSA_STATUS CheckSettable(const FSA_SMART_DATA& want, const FSA_SMART_DATA& now) {
  // A changed MRIE on a fixed field is refused before the value itself is checked, so an invalid
  // MRIE on such a drive reports MRIE_FIXED.
  if (want.mrie != now.mrie && !now.mrieChangeable) return FSA_STS_SMART_MRIE_FIXED;
  bool valid = false;
  for (u32 m : kValidMrie) valid = valid || want.mrie == m;
  if (!valid) return FSA_STS_SMART_BAD_MRIE;
  struct Rule {
    u32 FSA_SMART_DATA::*value;
    u32 FSA_SMART_DATA::*changeable;
    FSA_STATUS refusal;
  };
  // The table order decides which refusal is reported. If both dexcpt and perf change while both
  // are fixed, DEXCPT_FIXED comes back. An unchanged value always passes, fixed or not.
  static const Rule rules[] = {
      {&FSA_SMART_DATA::dexcpt, &FSA_SMART_DATA::dexcptChangeable, FSA_STS_SMART_DEXCPT_FIXED},
      {&FSA_SMART_DATA::logerr, &FSA_SMART_DATA::logerrChangeable, FSA_STS_SMART_LOGERR_FIXED},
      {&FSA_SMART_DATA::perf, &FSA_SMART_DATA::perfChangeable, FSA_STS_SMART_PERF_FIXED},
      {&FSA_SMART_DATA::interval, &FSA_SMART_DATA::intervalChangeable, FSA_STS_SMART_INTERVAL_FIXED},
      {&FSA_SMART_DATA::test, &FSA_SMART_DATA::testChangeable, FSA_STS_SMART_TEST_FIXED},
      {&FSA_SMART_DATA::reportCount, &FSA_SMART_DATA::reportCountChangeable, FSA_STS_SMART_REPORT_COUNT_FIXED},
  };
  for (const Rule& r : rules)
    if (want.*r.value != now.*r.value && !(now.*r.changeable)) return r.refusal;
  return 1;
}

FSA_STATUS SetSmart(FSAAPI_CONTEXT* ctx, void* handle, int next, const FSA_STORAGE_DEVICE* device,
                    const FSA_SMART_DATA* want) {
  FSA_STORAGE_DEVICE mapped;
  if (next == 0) {
    if (u32 owner = OwningAdapter(ctx, device, &mapped)) {
      // The forwarded call takes a non-const record, so a copy is passed and the caller's record
      // stays untouched.
      FSA_SMART_DATA copy = *want;
      return FsaSetSmartDeviceInfo(FsaHandleFromNumber(owner), 0, &mapped, &copy);
    }
  }
  // A remote connection sends the whole request, walks included, over the network.
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkSetSmartDeviceInfo(handle, next, device, want);
  u32 drive = 0;
  FSA_STATUS status = SelectDrive(ctx, next, device, &drive);
  if (status != 1) return status;
  // A drive without a slice is refused before anything is read from it.
  if (CT_GetSliceFromDriveHandle(ctx, drive, 0, nullptr) < 0) return FSA_STS_NO_SUCH_DEVICE;
  // Computed before the writes, so the change event names the drive by its handle.
  const FSA_STORAGE_DEVICE target = DeviceOfDrive(ctx, drive);
  FSA_SMART_DATA now;
  bool skipped = false;
  if ((status = ReadSmart(ctx, drive, false, &now, &skipped)) != 1) return status;
  if (!now.supported) return FSA_STS_SMART_NOT_SUPPORTED;
  if ((status = CheckSettable(*want, now)) != 1) return status;

  // The current page is read again and used as the base. Flag bits other than the four set below,
  // and MRIE bits outside the mask, keep the drive's own values.
  SCSI_MODE_SENSE_IE current = SenseRequest(SCSI_PAGE_CURRENT);
  SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_MODE_SENSE_IE, &current, sizeof(current), 1);
  SCSI_MODE_SELECT_IE select;
  std::memset(&select, 0, sizeof(select));
  select.blockLength = SCSI_MODE_BLOCK_LENGTH;
  select.page = current.page;
  select.page.code = SCSI_IE_PAGE_CODE;
  select.page.length = SCSI_IE_PAGE_LENGTH;
  u8 flags = select.page.flags & ~(SCSI_IE_LOGERR | SCSI_IE_TEST | SCSI_IE_DEXCPT | SCSI_IE_PERF);
  if (want->logerr) flags |= SCSI_IE_LOGERR;
  if (want->test) flags |= SCSI_IE_TEST;
  if (want->dexcpt) flags |= SCSI_IE_DEXCPT;
  if (want->perf) flags |= SCSI_IE_PERF;
  select.page.flags = flags;
  select.page.mrie = static_cast<u8>((select.page.mrie & ~SCSI_IE_MRIE_MASK) | (want->mrie & SCSI_IE_MRIE_MASK));
  PutBigEndian(select.page.interval, want->interval);
  PutBigEndian(select.page.reportCount, want->reportCount);
  // The saved values first, then the current ones.
  for (u8 control : {SCSI_PAGE_SAVED, SCSI_PAGE_CURRENT}) {
    select.control = static_cast<u8>(SCSI_IE_PAGE_CODE | control << SCSI_PAGE_CONTROL_SHIFT);
    // A fresh copy is sent on each pass, because SCSI_sendfib copies the reply back into its
    // buffer and would otherwise change the page sent second.
    SCSI_MODE_SELECT_IE sent = select;
    SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_MODE_SELECT_IE, &sent, sizeof(sent), 1);
  }
  // Clients are told of the change before the read-back, so they hear of it even when the result
  // is NOT_TAKEN.
  AnnounceSmartChange(ctx, target);

  FSA_SMART_DATA after;
  // The page is read back to check it. test is written but is not among the fields compared.
  if ((status = ReadSmart(ctx, drive, false, &after, &skipped)) != 1) return status;
  if (after.mrie != want->mrie || after.dexcpt != want->dexcpt || after.logerr != want->logerr ||
      after.perf != want->perf || after.interval != want->interval || after.reportCount != want->reportCount)
    return FSA_STS_SMART_NOT_TAKEN;
  return 1;
}

// The drive's SMART record, which an update or clear must be able to read.
FSA_STATUS ReadableSmart(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, u32* drive, FSA_SMART_DATA* data) {
  // Always a single drive (next 0), so device must not be null. Both callers refuse null at entry.
  FSA_STATUS status = SelectDrive(ctx, 0, device, drive);
  if (status != 1) return status;
  bool skipped = false;
  return ReadSmart(ctx, *drive, false, data, &skipped);
}

FSA_STATUS UpdateSmart(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  FSA_STORAGE_DEVICE mapped;
  if (u32 owner = OwningAdapter(ctx, device, &mapped)) return FsaUpdateSmartDevice(FsaHandleFromNumber(owner), &mapped);
  u32 drive = 0;
  FSA_SMART_DATA now;
  FSA_STATUS status = ReadableSmart(ctx, device, &drive, &now);
  if (status != 1) return status;
  if (!now.supported) return FSA_STS_SMART_NOT_SUPPORTED;
  // An update is refused unless the drive's current MRIE is 6.
  if (now.mrie != kMriePolled) return FSA_STS_SMART_UPDATE_NEEDS_MRIE6;
  SCSI_SMART_UPDATE rq{SCSI_SMART_UPDATE_REQUEST, 0};
  SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_SMART_UPDATE, &rq, sizeof(rq), 1);
  // The event names the drive by its handle in this adapter's numbering.
  AnnounceSmartChange(ctx, DeviceOfDrive(ctx, drive));
  return 1;
}

FSA_STATUS ClearSmart(FSAAPI_CONTEXT* ctx, void* handle, const FSA_STORAGE_DEVICE* device) {
  FSA_STORAGE_DEVICE mapped;
  if (u32 owner = OwningAdapter(ctx, device, &mapped)) return FsaClearSmartDevice(FsaHandleFromNumber(owner), &mapped);
  // Unlike an update, a clear needs only a readable record. Neither supported nor the MRIE is
  // checked.
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkClearSmartDevice(handle, device);
  u32 drive = 0;
  FSA_SMART_DATA now;
  FSA_STATUS status = ReadableSmart(ctx, device, &drive, &now);
  if (status != 1) return status;
  u32 rq = SCSI_SMART_CLEAR_REQUEST;
  SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_SMART_CLEAR, &rq, sizeof(rq), 1);
  AnnounceSmartChange(ctx, DeviceOfDrive(ctx, drive));
  return 1;
}

FSA_STATUS DiskDefects(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, int list, u32* count,
                       FSA_DISK_DEFECT* out, u32 capacity) {
  FSA_STORAGE_DEVICE mapped;
  if (u32 owner = OwningAdapter(ctx, device, &mapped))
    return FsaGetDiskDefects(FsaHandleFromNumber(owner), &mapped, list, count, out, capacity);
  // Checked only after forwarding, since a drive of another adapter is given in its own numbering.
  if (!SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
  const int drive = SCSI_GetInternalID(ctx, device);
  SCSI_DEFECT_SIZE size{};
  SCSI_sendfib(ctx, drive, SCSI_METHOD_DEFECT_SIZE, &size, sizeof(size), 1);
  // The size reply carries counts for both lists, and only the requested one is used.
  const u32 reported = list == FSA_DEFECTS_PRIMARY ? size.primaryCount : size.grownCount;
  // A count beyond what a drive's list can hold is not taken as it came:
  // callers size their records by it.
  const u32 total = std::min(reported, SCSI_MAX_DEFECTS);
  *count = total;
  // Without an output array only the count is returned, and no entry is requested.
  if (out == nullptr) return 1;
  u32 written = 0;
  for (u32 first = 0; first < total;) {
    // Entries are fetched in chunks of at most SCSI_DEFECTS_PER_REQUEST. With 64 per request, a
    // total of 150 takes requests for 64, 64 and 22 entries.
    const u32 n = total - first < SCSI_DEFECTS_PER_REQUEST ? total - first : SCSI_DEFECTS_PER_REQUEST;
    SCSI_DEFECT_DATA rq;
    std::memset(&rq, 0, sizeof(rq));
    rq.list = list == FSA_DEFECTS_PRIMARY ? SCSI_DEFECT_PRIMARY : SCSI_DEFECT_GROWN;
    // Each data request repeats the size reply's token together with the list and the range
    // wanted.
    rq.token = size.token;
    rq.listCount = reported;  // names the list as the controller counted it
    rq.first = first;
    rq.number = n;
    SCSI_sendfib(ctx, drive, SCSI_METHOD_DEFECT_DATA, &rq, sizeof(rq), 1);
    for (u32 i = 0; i < n; ++i) {
      // When capacity runs out, the entries already written stay in out and *count still holds the
      // full total.
      if (written == capacity) return FSA_STS_BUFFER_TOO_SMALL;
      const SCSI_DEFECT_ENTRY& e = rq.entries[i];
      // The cylinder is a 3-byte big-endian field: {0x01, 0x02, 0x03} gives 0x010203.
      out[written].cylinder = u32{e.cylinder[0]} << 16 | u32{e.cylinder[1]} << 8 | e.cylinder[2];
      out[written].head = e.head;
      out[written].sector = BigEndian(e.sector);
      ++written;
    }
    first += n;
  }
  return 1;
}

}  // namespace

FSA_STATUS FsaGetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device, FSA_SMART_DATA* data) {
  // Any open of the handle is enough to read. Statuses thrown inside are returned as the call's
  // result.
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (data == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return GetSmart(entry.Context(), handle, next, device, data);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaSetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device, FSA_SMART_DATA* data) {
  // Writing needs a read-write open. A null record is refused before any drive is asked.
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  if (data == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return SetSmart(entry.Context(), handle, next, device, data);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaUpdateSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  // An update always names a drive, so a null device is refused here rather than being taken as a
  // walk.
  if (device == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return UpdateSmart(entry.Context(), device);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaClearSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device) {
  // Clearing needs a read-write open, like setting.
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  if (device == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return ClearSmart(entry.Context(), handle, device);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetDiskDefects(void* handle, const FSA_STORAGE_DEVICE* device, int list, u32* count,
                             FSA_DISK_DEFECT* out, u32 capacity) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  // count is required and out is optional: with out null only the length is returned.
  if (device == nullptr || count == nullptr) return FSA_STS_BAD_PARAMETER;
  // An unknown list is refused before anything is asked of the drive.
  if (list != FSA_DEFECTS_PRIMARY && list != FSA_DEFECTS_GROWN) return FSA_STS_BAD_OPERATION;
  try {
    return DiskDefects(entry.Context(), device, list, count, out, capacity);
  } catch (FSA_STATUS status) {
    return status;
  }
}
