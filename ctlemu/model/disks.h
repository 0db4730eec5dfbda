// The disks of an emulated controller: address, identity, capacity, state,
// the slice they make (a disk's slice number is its place in the list), the
// master boot record and the partition records written on the disk, SMART
// data and defect lists; and the saved form of a partition record.
#pragma once

#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "ctlemu/model/json_fields.h"
#include "port/fsa_container.h"

namespace ctlemu {

constexpr u32 kReservedSectors = 128;      // the start of every disk holds the MBR
constexpr u32 kSectorAlignment = 128;      // capacities keep free extents 64 KiB aligned
constexpr u64 kMaxDiskSectors = 0xFFFFFF80ull;  // partition records count in 32 bits
constexpr u32 kMaxPartitionsPerDisk = 10;  // container partitions one disk may carry
constexpr size_t kMaxDisks = 160;          // 10 buses of 16 targets
constexpr size_t kMaxDefects = 4096;
// Defects are kept as block numbers; the drive reports each by cylinder,
// head and sector of this geometry.
constexpr u32 kDefectHeads = 16;
constexpr u32 kDefectSectorsPerTrack = 63;

enum class DiskState : u32 { Ready = 0, Failed = 1, Pulled = 2 };
const std::vector<std::string>& DiskStateNames();  // "ready", "failed", "pulled"

// A drive's informational-exceptions page (the current values and which of
// them MODE SELECT may change) and the SMART state the controller keeps.
struct SmartData {
  bool supported = true;
  u32 mrie = 0;
  u32 dexcpt = 0;
  u32 logerr = 0;
  u32 perf = 0;
  u32 reportCount = 0;
  u32 interval = 0;
  u32 test = 0;
  u32 state = 0;        // the failure-prediction count the controller reports (method 67)
  u32 driveErrors = 0;  // what the drive has noted; an update takes it over
  bool mrieChangeable = true;
  bool dexcptChangeable = true;
  bool logerrChangeable = true;
  bool perfChangeable = true;
  bool reportCountChangeable = true;
  bool intervalChangeable = true;
  bool testChangeable = true;
  bool ignoresSelect = false;  // answers MODE SELECT but keeps its values
};

struct Disk {
  u32 bus = 0;
  u32 target = 0;
  u32 lun = 0;
  u64 capacitySectors = 0;
  std::string vendor = "QVDEMU";
  std::string product = "EMUDISK";
  std::string revision = "0001";
  std::string serial;
  // What the identification reports of the transfer: the rate (doubled
  // by the controller for a wide bus) and the kind bits (0: fast, 2: slow).
  u32 rate = 40;
  bool wide = true;
  u32 transferBits = 1;
  DiskState state = DiskState::Ready;
  bool initialised = true;  // slice type 6 with a controller MBR; false: blank
  bool dosPartition = false;  // a blank disk that carries a DOS partition table (slice type 3)
  bool softErrorReporting = false;  // the disk reports soft errors
  bool softErrorSupported = true;   // the disk can report them
  u32 mbrRecordCount = 0;   // the MBR's count of partition records
  std::vector<Partition> records;  // partition records on the disk, by start sector
  SmartData smart;
  std::vector<u32> primaryDefects;
  std::vector<u32> grownDefects;

  // (bus & 63) << 7 | (lun & 7) << 4 | (target & 15).
  u32 DriveHandle() const;
  bool Usable() const { return state == DiskState::Ready; }
  u64 UsableSectors() const { return capacitySectors > kReservedSectors ? capacitySectors - kReservedSectors : 0; }
};

struct Disks {
  std::vector<Disk> list;

  // The disk at an address, or nullptr.
  Disk* Find(u32 bus, u32 target, u32 lun);
  json Save() const;
  // Reads the "disks" list; an entry with "count" stands for that many
  // disks on consecutive targets from "target" (default 0).
  void Load(const json& j, const std::string& where, u32 buses, u32 devicesPerBus, u32 serial);
};

// A partition record as JSON: its named fields, the zero ones left out.
json SavePartition(const Partition& p);
Partition LoadPartition(const json& j, const std::string& where);
// The named fields of a partition record and where they lie (tests check
// that they cover every byte once).
struct PartitionFieldRow {
  const char* name;
  u32 offset;
  u32 width;  // 1, 2 or 4 bytes
};
const std::vector<PartitionFieldRow>& PartitionFields();

}  // namespace ctlemu
