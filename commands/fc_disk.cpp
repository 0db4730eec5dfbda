// The disk commands that list, inspect and prepare the drives of the open
// controller: the device list, the partitions with their containers, the
// space usage, the surface verify, initialisation and zeroing, the default
// device, the SMART settings (show and change) and the defect lists.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/containers/fa_ctr_queries.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"
#include "api/devices/fa_smart.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "port/faux_status.h"

namespace {

constexpr u32 kChannelFlavour = 4;
// The multilevel container number of a partition that belongs to none.
constexpr u32 kNoContainer = 0xFFFFFFFF;
// The most devices a walk visits (as many as drive handles name), and the
// most partitions (more than any controller's partition table holds).
constexpr int kMaxWalk = 64 * 16 * 8;
constexpr int kMaxPartitionWalk = 4096;
// Defect records asked for beyond the count, for defects found meanwhile.
constexpr u32 kDefectSlack = 10;

const char* const kDiskStates[] = {"Not Initialized", "Initialized    ", "DOS            ",
                                   "Offline        ", "Unowned        ", "Detached       "};

// Labels of a partition's state (FSA_PARTITION_STATE_*) in the space usage.
const char* const kUsageLabels[] = {"Free      ", "Container ", "Orphan    ", "Rebuild   ",
                                    "Dead      ", "Conflict  ", "Unconfig  ", "Unknown   "};

const char* Address(CVrenCmdCLI* cli) {
  return cli->GetCommonInfo()->generalInfo.oemFlavour == kChannelFlavour ? "C:ID:L" : "B:ID:L";
}

// The device parameter at position 0, completed from the default device.
FSA_STORAGE_DEVICE CompletedDevice(CVrenCmdCLI* cli, CParamScsiDevice& device) {
  FixUpScsiDevice(cli, device, 0);
  return static_cast<const FSA_STORAGE_DEVICE>(device);
}

void DiskRow(CVrenCmdCLI* cli, const FSA_STORAGE_DEVICE_INFO& info, bool full) {
  const FSA_SCSI_DEVICE& d = info.device.scsi;
  cli->DisplayOutputF("%1d:%02d:%1d", d.bus, d.target, d.lun);
  cli->DisplayOutputF("   %-14s", info.deviceType == SCSI_TYPE_DISK ? "Disk" : "Processor");
  if (full) {
    cli->DisplayOutputF(info.removable ? "  Y           " : "  N           ");
    cli->DisplayOutputF("     %-8.8s", info.vendor);
    cli->DisplayOutputF("  %-16.16s", info.product);
    cli->DisplayOutputF("  %-4.4s", info.revision);
  }
  if (info.deviceType == SCSI_TYPE_DISK) {
    // Counts are unsigned: a disk of 2^31 blocks or more is no negative size.
    cli->DisplayOutputF("  %-9u", info.blockCount);
    cli->DisplayOutputF(" %-11u", info.blockSize);
    cli->DisplayOutputF(" %-s", info.diskState < std::size(kDiskStates) ? kDiskStates[info.diskState] : "???????        ");
    cli->DisplayOutputF(info.shared ? "  YES" : "  NO ");
    cli->DisplayOutputF("    %-4u", info.transferRate);
  }
  cli->DisplayOutputF("\n");
}

bool SameDevice(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.kind == b.kind && a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target && a.scsi.lun == b.scsi.lun;
}

void SpaceRow(CVrenCmdCLI* cli, const FSA_PARTITION_INFO& info) {
  const FSA_SCSI_DEVICE& d = info.partition.device.scsi;
  char offset[SPACE_SIZE_TEXT_ROOM], size[SPACE_SIZE_TEXT_ROOM];
  cli->DisplayOutputF("  %1d", d.bus);
  cli->DisplayOutputF(":%02d", d.target);
  cli->DisplayOutputF(":%1d     ", d.lun);
  cli->DisplayOutputF("%s", info.state < std::size(kUsageLabels) ? kUsageLabels[info.state] : "");
  cli->DisplayOutputF("%6s:", SpaceSize2Text(info.partition.offset, offset, 1));
  cli->DisplayOutputF("%6s", SpaceSize2Text(info.partition.size, size, 1));
  cli->DisplayOutputF("\n");
}

// Walks every piece of every drive from the first, each one handed to
// `row`: 1 at the end of the pieces, 0 after reporting a read that failed.
template <class Row>
int WalkPartitions(CVrenCmdCLI* cli, Row row) {
  FSA_PARTITION_INFO info;
  std::memset(&info, 0, sizeof(info));
  FSA_PARTITION previous{};
  const FSA_PARTITION* from = nullptr;
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (int shown = 0; shown < kMaxPartitionWalk; ++shown) {
    status = FsaGetFsaPartitionInfo(Handle(cli), 1, from, &info);
    if (status != FSA_STS_SUCCESS) break;
    row(info);
    previous = info.partition;
    from = &previous;
  }
  if (status == FSA_STS_SUCCESS || status == FSA_STS_NO_MORE_PARTITIONS) return 1;
  return FsaCheckStatus(status, cli);
}

// Reads one device's SMART record (next 0) or the next one of a walk.
FSA_STATUS ReadSmart(CVrenCmdCLI* cli, bool walking, const FSA_STORAGE_DEVICE* device, FSA_SMART_DATA* data) {
  std::memset(data, 0, sizeof(*data));
  return FsaGetSmartDeviceInfo(Handle(cli), walking ? 1 : 0, device, data);
}

void SmartRow(CVrenCmdCLI* cli, const FSA_SMART_DATA& s, bool full, bool changeable) {
  cli->DisplayOutputF("%1d:%02d:%1d", s.device.scsi.bus, s.device.scsi.target, s.device.scsi.lun);
  if (!s.supported) {
    cli->DisplayOutputF("     N");
  } else if (changeable) {
    cli->DisplayOutputF("     Y");
    cli->DisplayOutputF(s.mrieChangeable ? "           X" : "            ");
    cli->DisplayOutputF(s.dexcptChangeable ? "               X" : "                ");
    cli->DisplayOutputF(s.perfChangeable ? "           X" : "            ");
    if (full) {
      cli->DisplayOutputF(s.logerrChangeable ? "          X" : "           ");
      cli->DisplayOutputF(s.intervalChangeable ? "          X" : "           ");
      cli->DisplayOutputF(s.reportCountChangeable ? "           X" : "            ");
    }
  } else {
    cli->DisplayOutputF("     Y");
    cli->DisplayOutputF("            %1u", s.mrie);
    cli->DisplayOutputF(s.dexcpt ? "             N" : "             Y");
    cli->DisplayOutputF(s.perf ? "           Y" : "           N");
    if (full) {
      cli->DisplayOutputF(s.logerr ? "          Y" : "          N");
      cli->DisplayOutputF("  %9u", s.interval / 1000);
      cli->DisplayOutputF("     %9u", s.reportCount);
    } else {
      cli->DisplayOutputF("      ");
    }
    cli->DisplayOutputF("%8u", s.state);
  }
  cli->DisplayOutputF("\n");
}

// Statuses of a SMART setting that the drive could not take; the walk goes on.
bool NotSet(FSA_STATUS status) {
  switch (status) {
    case FSA_STS_SMART_MRIE_FIXED:
    case FSA_STS_SMART_DEXCPT_FIXED:
    case FSA_STS_SMART_LOGERR_FIXED:
    case FSA_STS_SMART_PERF_FIXED:
    case FSA_STS_SMART_INTERVAL_FIXED:
    case FSA_STS_SMART_TEST_FIXED:
    case FSA_STS_SMART_NOT_TAKEN:
    case FSA_STS_SMART_REPORT_COUNT_FIXED:
      return true;
    default:
      return false;
  }
}

// The switches of `disk set smart` as the values they set.
struct SmartChanges {
  CParamInt mrie, reportCount, interval;
  int enableExceptions = -1, logerr = -1, perf = -1;  // -1: not given
  int update = 0, clear = 0;

  // Values that do not fit the record's words are refused before anything is sent.
  bool Fit() const {
    auto fits = [](const CParamInt& v, long long scale) {
      return !v.Specified() || (static_cast<long long>(v) >= 0 && static_cast<long long>(v) <= 0xFFFFFFFFll / scale);
    };
    return fits(mrie, 1) && fits(reportCount, 1) && fits(interval, 1000);
  }
  void ApplyTo(FSA_SMART_DATA& s) const {
    if (mrie.Specified()) s.mrie = static_cast<u32>(static_cast<long long>(mrie));
    if (enableExceptions >= 0) s.dexcpt = enableExceptions ? 0 : 1;
    if (logerr >= 0) s.logerr = static_cast<u32>(logerr);
    if (perf >= 0) s.perf = static_cast<u32>(perf);
    if (reportCount.Specified()) s.reportCount = static_cast<u32>(static_cast<long long>(reportCount));
    if (interval.Specified()) s.interval = static_cast<u32>(static_cast<long long>(interval)) * 1000;
  }
};

// Sets one capable drive; 0 after a failure that ends the command.
int SetOneSmart(CVrenCmdCLI* cli, FSA_SMART_DATA& s, const SmartChanges& changes) {
  const FSA_SCSI_DEVICE& d = s.device.scsi;
  if (!s.supported) {
    cli->DisplayOutputF("Disk (%1d,%02d,%1d) does not support SMART error detection.\n", d.bus, d.target, d.lun);
    return 1;
  }
  FSA_STORAGE_DEVICE device = s.device;
  if (changes.update && !FsaCheckStatus(FsaUpdateSmartDevice(Handle(cli), &device), cli)) return 0;
  if (changes.clear && !FsaCheckStatus(FsaClearSmartDevice(Handle(cli), &device), cli)) return 0;
  changes.ApplyTo(s);
  FSA_STATUS status = FsaSetSmartDeviceInfo(Handle(cli), 0, &device, &s);
  if (NotSet(status)) {
    cli->DisplayOutputF("One or more SMART fields on disk (%1d,%02d,%1d) were not set.\n", d.bus, d.target, d.lun);
    return 1;
  }
  if (!FsaCheckStatus(status, cli)) return 0;
  cli->DisplayOutputF("SMART parameters on disk (%1d,%02d,%1d) were successfully set.\n", d.bus, d.target, d.lun);
  return 1;
}

// Waits for the disk's task that the command started. A wait that could not
// follow the task is reported; a task that failed prints its failure line
// and fails the command.
int WaitForDiskTask(CVrenCmdCLI* cli, FSA_TASK_FUNCTION function, const FSA_STORAGE_DEVICE& device) {
  int failed = 0;
  if (!FsaCheckStatus(CliWaitForTask(cli, function, 0, nullptr, &device, &failed), cli)) return 0;
  return failed ? 0 : 1;
}

}  // namespace

int DoDiskList(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const bool all = SwitchBool(params, "/all", 0) || !given.Specified();
  const bool full = SwitchBool(params, "/full", 0) != 0;
  FSA_STORAGE_DEVICE device{};
  if (!all) device = CompletedDevice(cli, given);
  if (full) {
    cli->DisplayOutputF("\n%s  Device Type     Removable media  Vendor-ID Product-ID        Rev   Blocks    "
                        "Bytes/Block Usage            Shared Rate\n",
                        Address(cli));
    cli->DisplayOutputF("------  --------------  ---------------  --------- ----------------  ----- --------- "
                        "----------- ---------------- ------ ----\n");
  } else {
    cli->DisplayOutputF("\n%s  Device Type     Blocks    Bytes/Block Usage            Shared Rate\n", Address(cli));
    cli->DisplayOutputF("------  --------------  --------- ----------- ---------------- ------ ----\n");
  }
  FSA_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof(info));
  const FSA_STORAGE_DEVICE* from = all ? nullptr : &device;
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (int shown = 0; shown < kMaxWalk; ++shown) {
    status = FsaGetStorageDeviceInfo(Handle(cli), all ? 1 : 0, from, &info);
    if (status != FSA_STS_SUCCESS) break;
    if (info.deviceType == SCSI_TYPE_DISK || (info.deviceType == SCSI_TYPE_PROCESSOR && info.ready == 0))
      DiskRow(cli, info, full);
    if (!all) break;
    device = info.device;
    from = &device;
  }
  if (status == FSA_STS_SUCCESS || status == FSA_STS_NO_MORE_DEVICES) return 1;
  return FsaCheckStatus(status, cli);
}

int DoDiskShowPartition(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("\nScsi   Partition     Container  MultiLevel\n");
  cli->DisplayOutputF("%s Offset:Size   Num Type   Num Type   R/W\n", Address(cli));
  cli->DisplayOutputF("------ ------------- --- ------ --- ------ ---\n");
  return WalkPartitions(cli, [cli](const FSA_PARTITION_INFO& info) {
    if (info.state == FSA_PARTITION_STATE_FREE) return;
    const FSA_SCSI_DEVICE& d = info.partition.device.scsi;
    char offset[SPACE_SIZE_TEXT_ROOM], size[SPACE_SIZE_TEXT_ROOM];
    cli->DisplayOutputF("%1d:", d.bus);
    cli->DisplayOutputF("%02d:", d.target);
    cli->DisplayOutputF("%1d ", d.lun);
    cli->DisplayOutputF("%6s:", SpaceSize2Text(info.partition.offset, offset, 1));
    cli->DisplayOutputF("%6s ", SpaceSize2Text(info.partition.size, size, 1));
    cli->DisplayOutputF("%2u  ", info.container.number);
    OutputContainerType(cli, info.containerType);
    // A partition of no multilevel container shows no number.
    if (info.multilevelContainer.number == kNoContainer)
      cli->DisplayOutputF(" %2s  ", "--");
    else
      cli->DisplayOutputF(" %2u  ", info.multilevelContainer.number);
    OutputContainerType(cli, info.multilevelType);
    cli->DisplayOutputF("%s ", info.readOnly ? " RO" : " RW");
    cli->DisplayOutputF("\n");
  });
}

int DoDiskVerify(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const FSA_STORAGE_DEVICE device = CompletedDevice(cli, given);
  const bool repair = SwitchBool(params, "/repair", 0) != 0;
  const FSA_STATUS status =
      FsaStorageDevice(Handle(cli), &device, repair ? FSA_SD_VERIFY_REPAIR : FSA_SD_VERIFY, nullptr);
  // The controller has the task once the start is answered: wait for it
  // then, and only for a task that started (a verify with repair is a task
  // of its own kind).
  // A wait that could not follow the task is reported as the wait's failure.
  if (status == FSA_STS_SUCCESS && SwitchBool(params, "/wait", 0))
    return WaitForDiskTask(cli, repair ? FSA_TASK_SCSI_VERIFY_FIX : FSA_TASK_SCSI_VERIFY, device);
  return FsaCheckStatus(status, cli);
}

int DoDiskShowDefault(CVrenCmdCLI* cli, CParamValueArray&) {
  CParamScsiDevice& device = cli->GetCommonInfo()->defaultDevice;
  if (device.Specified())
    cli->DisplayOutputF("\nDefault Scsi: %s\n", device.GetFormattedText());
  else
    cli->DisplayOutputF("\nNo Default\n");
  return 1;
}

int DoDiskSetDefault(CVrenCmdCLI* cli, CParamValueArray& params) {
  CParamScsiDevice device = Positional<CParamScsiDevice>(params, 0);
  if (!device.Specified()) {
    cli->DisplayCommandError("Switch Required for SET DEFAULTS command.");
    return 0;
  }
  FixUpScsiDevice(cli, device, 0);
  SetScsiDeviceDefault(cli, device);
  return 1;
}

int DoDiskShowDefects(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const bool full = SwitchBool(params, "/full", 0) != 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const FSA_STORAGE_DEVICE device = CompletedDevice(cli, given);
  struct ListRow {
    int list;
    const char* line;
  };
  const ListRow lists[] = {{FSA_DEFECTS_PRIMARY, "\nNumber of PRIMARY defects on drive: %u\n"},
                           {FSA_DEFECTS_GROWN, "\nNumber of GROWN defects on drive: %u\n"}};
  for (const ListRow& l : lists) {
    u32 count = 0;
    FSA_STATUS status = FsaGetDiskDefects(Handle(cli), &device, l.list, &count, nullptr, 0);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    cli->DisplayOutputF(l.line, count);
    if (!full || count == 0) continue;
    const u32 room = count <= 0xFFFFFFFFu - kDefectSlack ? count + kDefectSlack : count;
    std::vector<FSA_DISK_DEFECT> defects(room);
    status = FsaGetDiskDefects(Handle(cli), &device, l.list, &count, defects.data(), room);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    for (u32 i = 0; i < count && i < room; ++i)
      cli->DisplayOutputF("Defect %u at cylinder %u, head %u, sector %u\n", i + 1, defects[i].cylinder,
                          defects[i].head, defects[i].sector);
  }
  return 1;
}

int DoDiskShowSmart(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const bool all = SwitchBool(params, "/all", 0) || !given.Specified();
  const bool full = SwitchBool(params, "/full", 0) != 0;
  const bool changeable = SwitchBool(params, "/view_changeable", 0) != 0;
  FSA_STORAGE_DEVICE device{};
  if (!all) device = CompletedDevice(cli, given);
  cli->DisplayOutputF("\n        Smart    Method of         Enable ");
  if (full) {
    cli->DisplayOutputF("\n        Capable  Informational     Exception  Performance  Log     Interval       Report  Error  ");
    cli->DisplayOutputF("\n%s  Device   Exceptions(MRIE)  Control    Enabled      Errors  Timer (secs.)  Count   Count  \n",
                        Address(cli));
    cli->DisplayOutputF("------  -------  ----------------  ---------  -----------  ------  -------------  ------  ------\n");
  } else {
    cli->DisplayOutputF("\n        Capable  Informational     Exception  Performance  Error  ");
    cli->DisplayOutputF("\n%s  Device   Exceptions(MRIE)  Control    Enabled      Count  \n", Address(cli));
    cli->DisplayOutputF("------  -------  ----------------  ---------  -----------  ------\n");
  }
  FSA_SMART_DATA s;
  const FSA_STORAGE_DEVICE* from = all ? nullptr : &device;
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (int shown = 0; shown < kMaxWalk; ++shown) {
    status = ReadSmart(cli, all, from, &s);
    if (status != FSA_STS_SUCCESS) break;
    SmartRow(cli, s, full, changeable);
    if (!all) break;
    device = s.device;
    from = &device;
  }
  // A read that failed is reported as the failure it is.
  if (status == FSA_STS_SUCCESS || status == FSA_STS_NO_MORE_DEVICES) return 1;
  return FsaCheckStatus(status, cli);
}

int DoDiskSetSmart(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const int allGiven = SwitchBool(params, "/all", -1);
  if (allGiven < 0 && !given.Specified()) {
    cli->DisplayCommandError("A device or /all switch must be specified.");
    return 0;
  }
  const bool all = allGiven > 0 || !given.Specified();
  SmartChanges changes;
  changes.mrie = SwitchInt(params, "/mrie");
  changes.reportCount = SwitchInt(params, "/report_count");
  changes.interval = SwitchInt(params, "/interval_timer");
  changes.enableExceptions = SwitchBool(params, "/enable_exceptions", -1);
  changes.logerr = SwitchBool(params, "/logerr", -1);
  changes.perf = SwitchBool(params, "/perf", -1);
  changes.update = SwitchBool(params, "/update", 0);
  changes.clear = SwitchBool(params, "/clear", 0);
  if (!changes.Fit()) return FsaCheckStatus(FSA_STS_BAD_PARAMETER, cli);
  FSA_STORAGE_DEVICE device{};
  if (!all) device = CompletedDevice(cli, given);
  FSA_SMART_DATA s;
  const FSA_STORAGE_DEVICE* from = all ? nullptr : &device;
  for (int shown = 0; shown < kMaxWalk; ++shown) {
    FSA_STATUS status = ReadSmart(cli, all, from, &s);
    if (status == FSA_STS_NO_MORE_DEVICES && all) return 1;
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    FSA_SMART_DATA record = s;
    if (!SetOneSmart(cli, record, changes)) return 0;
    if (!all) return 1;
    device = s.device;
    from = &device;
  }
  return 1;
}

int DoDiskShowSpace(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const bool all = SwitchBool(params, "/all", 0) || !given.Specified();
  FSA_STORAGE_DEVICE device{};
  if (given.Specified()) device = CompletedDevice(cli, given);
  cli->DisplayOutputF("\nScsi %s Usage      Size         \n", Address(cli));
  cli->DisplayOutputF("----------- ---------- -------------\n");
  // The walk starts at the first piece also for one device: a walk started
  // there reads the controller afresh, so a drive zeroed or initialised a
  // moment ago shows as it is now.
  return WalkPartitions(cli, [&](const FSA_PARTITION_INFO& info) {
    if (all || SameDevice(info.partition.device, device)) SpaceRow(cli, info);
  });
}

int DoDiskInitialize(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const int always = SwitchBool(params, "/always", 0) ? 1 : 0;
  const int unconditional = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const FSA_STORAGE_DEVICE device = CompletedDevice(cli, given);
  // A refusal names the container that refused it (one open on the host);
  // a failure after the first change says what was done before it.
  return FsaCheckChangeStatus(FsaInitStorageDeviceForFsa(Handle(cli), always, &device, unconditional), cli);
}

int DoDiskZero(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const bool always = SwitchBool(params, "/always", 0) != 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  const FSA_STORAGE_DEVICE device = CompletedDevice(cli, given);
  const FSA_STATUS status =
      FsaStorageDevice(Handle(cli), &device, always ? FSA_SD_ZERO_REMOVING : FSA_SD_ZERO_NO_DOS_NO_MBR, nullptr);
  if (status != FSA_STS_SUCCESS) return FsaCheckChangeStatus(status, cli);
  // The controller has the task once the start is answered: it is waited
  // for then, and only when it started. A wait that could not be carried out
  // is reported; a zero that failed prints its own line.
  if (!SwitchBool(params, "/wait", 0)) return 1;
  return WaitForDiskTask(cli, FSA_TASK_SCSI_ZERO, device);
}
