// The emulated controller's disks and the saved form of partition records.
#include "ctlemu/model/disks.h"

#include <algorithm>
#include <cstring>

namespace ctlemu {

namespace {

// Reads up to 4 little-endian bytes of a record.
u32 ReadField(const Partition& p, const PartitionFieldRow& f) {
  // The value starts at zero so that a 1- or 2-byte field leaves the upper bytes clear; the bytes
  // come from the record's memory at the offset the table gives.
  u32 v = 0;
  std::memcpy(&v, reinterpret_cast<const u8*>(&p) + f.offset, f.width);
  return v;
}

// Copies only the first `width` bytes of `v`, the low ones in the little-endian layout ReadField
// reads; LoadPartition keeps each value within its width, so nothing is cut.
void WriteField(Partition& p, const PartitionFieldRow& f, u32 v) {
  std::memcpy(reinterpret_cast<u8*>(&p) + f.offset, &v, f.width);
}

// The changeable fields of a SMART description by name.
struct ChangeableRow {
  const char* name;
  // A pointer to the SmartData flag the row names, applied with `.*` or `->*`.
  bool SmartData::*flag;
};
// One table drives both SaveSmart and LoadSmart, so the names under "changeable" are the same in
// both directions; a new row adds its flag to both.
const ChangeableRow kChangeable[] = {
    {"mrie", &SmartData::mrieChangeable},
    {"dexcpt", &SmartData::dexcptChangeable},
    {"logerr", &SmartData::logerrChangeable},
    {"perf", &SmartData::perfChangeable},
    {"reportCount", &SmartData::reportCountChangeable},
    {"interval", &SmartData::intervalChangeable},
    {"test", &SmartData::testChangeable},
};

// Every field is written, with the changeable flags nested as one object keyed by the table's
// names.
json SaveSmart(const SmartData& s) {
  json changeable = json::object();
  for (const ChangeableRow& row : kChangeable) changeable[row.name] = s.*row.flag;
  return json{{"supported", s.supported}, {"mrie", s.mrie}, {"dexcpt", s.dexcpt},
              {"logerr", s.logerr}, {"perf", s.perf}, {"reportCount", s.reportCount},
              {"interval", s.interval}, {"test", s.test}, {"state", s.state},
              {"driveErrors", s.driveErrors}, {"changeable", changeable},
              {"ignoresSelect", s.ignoresSelect}};
}

// With no "smart" object the description keeps the SmartData it already holds.
void LoadSmart(Fields& parent, SmartData* s) {
  const json* j = parent.Object("smart");
  if (!j) return;
  Fields f(*j, parent.Path("smart"));
  f.Bool("supported", &s->supported);
  // mrie takes 0 to 15; dexcpt, logerr, perf and test are single bits (0 or 1).
  f.U32("mrie", &s->mrie, 0, 15);
  f.U32("dexcpt", &s->dexcpt, 0, 1);
  f.U32("logerr", &s->logerr, 0, 1);
  f.U32("perf", &s->perf, 0, 1);
  f.U32("reportCount", &s->reportCount);
  f.U32("interval", &s->interval);
  f.U32("test", &s->test, 0, 1);
  f.U32("state", &s->state);
  f.U32("driveErrors", &s->driveErrors);
  if (const json* c = f.Object("changeable")) {
    Fields g(*c, f.Path("changeable"));
    for (const ChangeableRow& row : kChangeable) g.Bool(row.name, &(s->*row.flag));
    g.Done();
  }
  f.Bool("ignoresSelect", &s->ignoresSelect);
  f.Done();
}

// One disk description; `count` (when given) is read by the caller.
Disk LoadDisk(Fields& f, u32 serialBase, size_t slice) {
  Disk d;
  f.U32("bus", &d.bus);
  f.U32("target", &d.target);
  f.U32("lun", &d.lun, 0, 7);
  u64 bytes = 0;
  // Either "sectors" is given directly and range-checked, or "size" in bytes (4 GiB by default)
  // becomes sectors rounded down to a multiple of kSectorAlignment; for example, 4 GiB gives
  // 4294967296 / 512 = 8388608 sectors.
  if (f.Has("sectors")) {
    f.U64("sectors", &d.capacitySectors, 2 * kReservedSectors, kMaxDiskSectors);
  } else {
    bytes = 4ull << 30;
    f.Bytes("size", &bytes);
    d.capacitySectors = bytes / 512 / kSectorAlignment * kSectorAlignment;
    if (d.capacitySectors < 2 * kReservedSectors || d.capacitySectors > kMaxDiskSectors)
      f.Fail("size", "is not from 128 KiB to 2 TiB");
  }
  // Only the "sectors" path can fail here, since the size path has already rounded to the
  // alignment.
  if (d.capacitySectors % kSectorAlignment)
    f.Fail("sectors", "is not a multiple of 128");
  f.String("vendor", &d.vendor, 8);
  f.String("product", &d.product, 16);
  f.String("revision", &d.revision, 4);
  // This default serial is built from the adapter serial and the list position; Disks::Load
  // replaces it with a per-target serial unless "serial" was given.
  d.serial = "EMU" + std::to_string(serialBase) + "-" + std::to_string(slice);
  f.String("serial", &d.serial, 20);
  f.U32("rate", &d.rate, 0, 255);
  f.Bool("wide", &d.wide);
  f.U32("transferBits", &d.transferBits, 0, 255);
  u32 state = 0;
  // The chosen index is cast straight to DiskState, so the order of DiskStateNames must match the
  // enum values.
  f.Choice("state", DiskStateNames(), &state);
  d.state = static_cast<DiskState>(state);
  f.Bool("initialised", &d.initialised);
  f.Bool("dosPartition", &d.dosPartition);
  // Checked only after both flags are read, so the order of the fields in the JSON does not
  // matter.
  if (d.initialised && d.dosPartition) f.Fail("dosPartition", "an initialised disk carries the controller's table");
  f.Bool("softErrorReporting", &d.softErrorReporting);
  f.Bool("softErrorSupported", &d.softErrorSupported);
  // At most kMaxPartitionsPerDisk records; each is parsed under an indexed path, so errors name
  // the record.
  if (const json* records = f.Array("records", kMaxPartitionsPerDisk)) {
    for (size_t i = 0; i < records->size(); ++i)
      d.records.push_back(LoadPartition((*records)[i], Indexed(f.Path("records"), i)));
  }
  // The count defaults to the number of records loaded, and an explicit "mbrRecordCount" overrides
  // it.
  d.mbrRecordCount = static_cast<u32>(d.records.size());
  f.U32("mbrRecordCount", &d.mbrRecordCount);
  LoadSmart(f, &d.smart);
  if (const json* defects = f.Object("defects")) {
    Fields g(*defects, f.Path("defects"));
    g.U32List("primary", &d.primaryDefects, kMaxDefects);
    g.U32List("grown", &d.grownDefects, kMaxDefects);
    g.Done();
  }
  return d;
}

}  // namespace

// Save indexes this list by the state's value and LoadDisk casts the chosen index back, so its
// order is the DiskState order.
const std::vector<std::string>& DiskStateNames() {
  static const std::vector<std::string> names = {"ready", "failed", "pulled"};
  return names;
}

// Name, byte offset and width of every Partition field, laid end to end from 0 to 160 bytes
// (word39 at 156, width 4); a change to Partition's layout must be mirrored here, or saves read
// the wrong bytes.
const std::vector<PartitionFieldRow>& PartitionFields() {
  static const std::vector<PartitionFieldRow> rows = {
      {"entry", 0, 4},          {"creationOne", 4, 1},       {"creationZero", 5, 1},
      {"creationTwo", 6, 1},    {"creationYear", 7, 1},      {"creationTime", 8, 4},
      {"creationSerial", 12, 4}, {"creationSerialHigh", 16, 4}, {"configAge", 20, 4},
      {"startSector", 24, 4},   {"sectorCount", 28, 4},      {"ownerSerial", 32, 4},
      {"word9", 36, 4},         {"slice", 40, 4},            {"diskSlice", 44, 4},
      {"containerKind", 48, 4}, {"container", 52, 2},        {"related54", 54, 1},
      {"related55", 55, 1},     {"memberCount", 56, 2},      {"paired58", 58, 1},
      {"paired59", 59, 1},      {"memberPosition", 60, 2},   {"userValue", 62, 2},
      {"deadMask", 64, 4},      {"secondKind", 68, 4},       {"secondContainer", 72, 2},
      {"byte74", 74, 2},        {"secondInForce", 76, 2},    {"chunk78", 78, 1},
      {"reconfig79", 79, 1},    {"secondPosition", 80, 2},   {"byte82", 82, 2},
      {"flags", 84, 4},         {"deadIndex", 88, 2},        {"reconfig90", 90, 1},
      {"reconfig91", 91, 1},    {"chunk", 92, 4},            {"word24", 96, 4},
      {"mirrorState", 100, 4},  {"otherHalf", 104, 2},       {"reconfig106", 106, 1},
      {"byte107", 107, 1},      {"furtherContainer", 108, 2}, {"dirty", 110, 2},
      {"configFlags", 112, 4},  {"stateBits", 116, 4},       {"word30", 120, 4},
      {"internalDriveId", 124, 4}, {"readOnly", 128, 4},     {"word33", 132, 4},
      {"writeCache", 136, 1},   {"readCache", 137, 1},       {"byte138", 138, 1},
      {"byte139", 139, 1},      {"byte140", 140, 1},         {"byte141", 141, 1},
      {"reconfig142", 142, 1},  {"reconfig143", 143, 1},     {"word36", 144, 4},
      {"word37", 148, 4},       {"word38", 152, 4},          {"word39", 156, 4},
  };
  return rows;
}

// Only nonzero fields are written, so an all-zero record saves as {}; LoadPartition reads omitted
// fields back as 0.
json SavePartition(const Partition& p) {
  json out = json::object();
  for (const PartitionFieldRow& f : PartitionFields()) {
    u32 v = ReadField(p, f);
    if (v != 0) out[f.name] = v;
  }
  return out;
}

Partition LoadPartition(const json& j, const std::string& where) {
  Partition p;
  // Clearing the whole record first leaves any bytes the table does not cover at zero.
  std::memset(&p, 0, sizeof(p));
  Fields f(j, where);
  for (const PartitionFieldRow& row : PartitionFields()) {
    u32 v = 0;
    // Width 4 is special-cased because `1u << 32` is undefined; width 1 gives 255 and width 2
    // gives 65535.
    const u32 max = row.width == 4 ? 0xFFFFFFFFu : (1u << (8 * row.width)) - 1;
    f.U32(row.name, &v, 0, max);
    WriteField(p, row, v);
  }
  f.Done();
  return p;
}

// Packs target into bits 0-3, lun into bits 4-6 and bus into bits 7-12; bus 1, lun 0, target 5
// gives 128 | 5 = 133.
u32 Disk::DriveHandle() const { return (bus & 63) << 7 | (lun & 7) << 4 | (target & 15); }

// A linear search that returns the first disk at that address, or null when none matches.
Disk* Disks::Find(u32 bus, u32 target, u32 lun) {
  for (Disk& d : list)
    if (d.bus == bus && d.target == target && d.lun == lun) return &d;
  return nullptr;
}

// Capacity is always saved as "sectors", so a reload takes the range-checked sectors path; the
// state is saved by name.
json Disks::Save() const {
  json out = json::array();
  for (const Disk& d : list) {
    json records = json::array();
    for (const Partition& p : d.records) records.push_back(SavePartition(p));
    out.push_back({{"bus", d.bus}, {"target", d.target}, {"lun", d.lun},
                   {"sectors", d.capacitySectors}, {"vendor", d.vendor}, {"product", d.product},
                   {"revision", d.revision}, {"serial", d.serial}, {"rate", d.rate},
                   {"wide", d.wide}, {"transferBits", d.transferBits},
                   {"state", DiskStateNames()[static_cast<u32>(d.state)]},
                   {"initialised", d.initialised}, {"dosPartition", d.dosPartition},
                   {"softErrorReporting", d.softErrorReporting}, {"softErrorSupported", d.softErrorSupported},
                   {"mbrRecordCount", d.mbrRecordCount},
                   {"records", records}, {"smart", SaveSmart(d.smart)},
                   {"defects", {{"primary", d.primaryDefects}, {"grown", d.grownDefects}}}});
  }
  return out;
}

// Replaces the whole list. Each entry may stand for `count` disks at consecutive targets starting
// from its target, all sharing its other settings.
void Disks::Load(const json& j, const std::string& where, u32 buses, u32 devicesPerBus,
                 u32 serial) {
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  list.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Indexed(where, i);
    Fields f(j[i], at);
    u32 count = 1;
    f.U32("count", &count, 1, static_cast<u32>(kMaxDisks));
    // `list.size()` here is the number of disks loaded so far, which becomes the slice part of the
    // default serial.
    Disk first = LoadDisk(f, serial, list.size());
    // When "serial" is given, every copy of the entry keeps that same serial.
    const bool serialGiven = f.Has("serial");
    f.Done();
    for (u32 k = 0; k < count; ++k) {
      Disk d = first;
      d.target = first.target + k;
      // For example, bus 0, target 3 gives "EMU030001".
      if (!serialGiven) d.serial = "EMU" + std::to_string(d.bus) + std::to_string(d.target) + "0001";
      // Each copy is checked, so with target 14, count 4 and 16 devices per bus, targets 14 and 15
      // load and target 16 throws.
      if (d.bus >= buses || d.target >= devicesPerBus)
        throw LoadError(at + ": disk at bus " + std::to_string(d.bus) + ", target " +
                        std::to_string(d.target) + " lies outside the adapter's buses");
      // Checked against earlier entries and earlier copies of this one.
      if (Find(d.bus, d.target, d.lun))
        throw LoadError(at + ": two disks at bus " + std::to_string(d.bus) + ", target " +
                        std::to_string(d.target) + ", lun " + std::to_string(d.lun));
      if (list.size() >= kMaxDisks) throw LoadError(at + ": more than 160 disks");
      list.push_back(d);
    }
  }
}

}  // namespace ctlemu
