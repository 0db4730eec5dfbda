// The developer test commands: clitest (the interpreter's parameters, the
// generation-checked container calls, events, failing a partition,
// flushing a cache) and clutest (the disk-set clustering calls).
#include <cstring>
#include <string>
#include <vector>

#include "api/containers/fa_failover.h"
#include "api/containers/fa_generation.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/fa_api.h"
#include "api/fa_platform_stubs.h"
#include "api/fsa_status.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// This text is printed for a positional index outside the given count, for a switch that was not
// given, or for a value that holds nothing.
const char kNoValue[] = "*** NO VALUE SPECIFIED ***";
// Free-space requests one test create takes at most.
constexpr u32 kMaxCreateRequests = 32;
// Every test create passes this value to FsaCreateContainer right after the container type.
constexpr u32 kTestChunkBytes = 32768;
// The container list vector is sized from this value, so it holds 32768 /
// sizeof(tag_FSA_CONTAINER) entries.
constexpr u32 kListBytes = 32768;
// One polled event is read into a buffer of this many bytes.
constexpr u32 kEventBytes = 10240;
// A label keeps at most 16 characters, and its buffer is one byte larger so it always ends in a
// terminator.
constexpr u32 kLabelRoom = 16;
constexpr u32 kListSpares = 2;  // the failover call that lists spares

// The printed form of a positional value or a switch.
const char* TextOf(CParamValue* value) {
  // A missing value and an empty value both fall back to kNoValue, so the caller never gets null.
  if (value == nullptr || value->GetValue() == nullptr) return kNoValue;
  return value->GetValue()->GetFormattedText();
}
const char* PositionalText(CParamValueArray& params, int index) {
  // A negative index or one at or past the count gives kNoValue. For example, with three
  // positionals, index 3 prints kNoValue.
  if (index < 0 || static_cast<u32>(index) >= params.GetParameterCount()) return kNoValue;
  return TextOf(params.P(index));
}
const char* SwitchText(CParamValueArray& params, const char* name) { return TextOf(params.SW(CFCString(name))); }

// The disk set the two integers of a clutest command name.
FSA_DISK_SET DiskSetOf(CParamValueArray& params) {
  // The first integer fills bytes 0 to 7 and the second fills bytes 8 to 15 of a zeroed block, in
  // the host's byte order. The disk set then takes as many leading bytes as its own size.
  u8 block[32] = {};
  // A negative integer wraps on conversion, so -1 becomes a word with all bits set.
  const u64 number = static_cast<u64>(static_cast<long long>(Positional<CParamInt>(params, 0)));
  const u64 second = static_cast<u64>(static_cast<long long>(Positional<CParamInt>(params, 1)));
  std::memcpy(block, &number, sizeof(number));
  std::memcpy(block + 8, &second, sizeof(second));
  FSA_DISK_SET set;
  std::memcpy(&set, block, sizeof(set));
  return set;
}

FSA_STATUS PrintPartition(FSA_STATUS code, void*, const tag_FSA_CONTAINER*, const FSA_PARTITION* partition,
                          void* data) {
  // Only the report of a single partition that carries a partition is printed, and the answer is 1
  // for every call.
  if (code != FSA_ENUM_ONE_PARTITION || partition == nullptr) return 1;
  CVrenCmdCLI* cli = static_cast<CVrenCmdCLI*>(data);
  cli->DisplayOutputF("Bus : %d ID : %d LUN : %d\n", partition->device.scsi.bus, partition->device.scsi.target,
                      partition->device.scsi.lun);
  return 1;
}

// Every text ends in a newline. Functions 6, 10, 11, 13 and anything above 18 give null, which
// PrintJobProgress replaces with its own text.
const char* TaskName(u32 function) {
  switch (function) {
    case 0: return "Device Zero\n";
    case 1: return "Verify\n";
    case 2: return "Exercise\n";
    case 3: return "Container Clear\n";
    case 4: return "Container Copy \n";
    case 5: return "Mirror Create\n";
    case 7: return "Mirror Scrub\n";
    case 8: return "Raid5 Rebuild\n";
    case 9: return "Raid5 Scrub\n";
    case 12: return "Device Replace \n";
    case 14: return "Morph\n";
    case 15: return "Format to NTFS\n";
    case 16: return "Format to FAT\n";
    case 17: return "Mirror Rebuild\n";
    case 18: return "Snapshot Update\n";
    default: return nullptr;
  }
}

// This table is indexed by the task state 0 to 4; any state from 5 up prints UNKNOWN instead.
const char* const kTaskStates[] = {"RUNNING\n", "SUSPENDED\n", "FINISHED\n", "FAILURE\n", "TERMINATED\n"};

void PrintJobProgress(CVrenCmdCLI* cli, const FSA_TASK_INFO& task) {
  cli->DisplayOutputF("Received a job progress event.\n");
  cli->DisplayOutputF(" Task Type : ");
  const u32 function = task.task.function;
  const char* name = TaskName(function);
  // An unknown function prints the fallback text and then skips the container line below.
  cli->DisplayOutputF("%s", name != nullptr ? name : "Some Bogus task type.\n");
  // Tasks on a device alone name no container.
  if (name != nullptr && function != 0 && function != 2)
    cli->DisplayOutputF(" Container : %d\n", static_cast<int>(task.task.container.number));
  cli->DisplayOutputF("  TaskState : ");
  cli->DisplayOutputF("%s", task.state < std::size(kTaskStates) ? kTaskStates[task.state] : "UNKNOWN\n");
  // Progress is kept in tenths of a percent, so 457 prints "45.7".
  cli->DisplayOutputF("  Percent Done : %d.%d\n", static_cast<int>(task.progress / 10),
                      static_cast<int>(task.progress % 10));
}

// The code is compared for equality with the event code. The container flag says whether the
// event's first detail word is printed as a container number.
struct EventLine {
  u32 code;
  const char* text;
  bool container;
};
// The job progress event is absent from this table because DoTestGetEvent handles it before the
// table is searched.
const EventLine kEventLines[] = {
    {0x1, "Received an acknowledge event.\n", false},
    {0x2, "Received a close event.\n", false},
    {0x4, "Received a config change event.\n", false},
    {0x8, "Received a disk failure event.\n", false},
    {0x10, "Received an adapter text event.\n", false},
    {0x20, "Received a container change event.\n", true},
    {0x40, "Received a drive letter change.\n", true},
    {0x80, "Received a file system change event.\n", true},
    {0x100, "Received a container event.\n", false},
    {0x200, "Received a network failure event.\n", false},
    {0x400, "Received an adapter paused event.", false},
    {0x800, "Received an adapter resumed event.", false},
    {0x1000, "Received a failover change event.\n", false},
    {0x2000, "Received an enclosure event.\n", false},
    {0x4000, "Received a battery change event.\n", false},
    {0x10000, "Received a Global Cache change event.\n", false},
    {0x20000, "Received a container add event.\n", true},
    {0x40000, "Received a container delete event.\n", true},
    {0xFFFFFFFF, "Got all events.  This is broken. \n", false},
};
// The details of an event with this code hold an FSA_TASK_INFO, which is copied out and printed
// field by field.
constexpr u32 kJobProgressEvent = 0x8000;

}  // namespace

// The six positionals are printed in a fixed order, followed by the six switches. The answer is 1
// even when the free-space fix-up fails.
int DoCmdtestAll(CVrenCmdCLI* cli, CParamValueArray& params) {
  cli->DisplayOutputF("Parameter FA_BOOL: %s\n", PositionalText(params, 0));
  cli->DisplayOutputF("Parameter INTEGER: %s\n", PositionalText(params, 1));
  cli->DisplayOutputF("Parameter STRING: %s\n", PositionalText(params, 2));
  cli->DisplayOutputF("Parameter SCSI DEVICE: %s\n", PositionalText(params, 3));
  cli->DisplayOutputF("Parameter FREE SPACE: %s\n", PositionalText(params, 4));
  cli->DisplayOutputF("Parameter CONTAINER: %s\n\n", PositionalText(params, 5));
  cli->DisplayOutputF("Switch FA_BOOL: %s\n", SwitchText(params, "/boolean"));
  cli->DisplayOutputF("Switch INTEGER: %s\n", SwitchText(params, "/integer"));
  cli->DisplayOutputF("Switch STRING: %s\n", SwitchText(params, "/string"));
  cli->DisplayOutputF("Switch SCSI DEVICE: %s\n", SwitchText(params, "/scsi_device"));
  cli->DisplayOutputF("Switch FREE SPACE: %s\n", SwitchText(params, "/free_space"));
  cli->DisplayOutputF("Switch CONTAINER: %s\n", SwitchText(params, "/container"));
  // The library forms of the values: the free space completed from the defaults.
  CParamFreeSpace space = Positional<CParamFreeSpace>(params, 4);
  // Only a free space that was given is fixed up, and a failure adds no more than the hint line.
  if (space.Specified() && !FixUpFreeSpace(cli, space, 0))
    cli->DisplayOutputF("Try setting a valid default disk with \"disk set default\".\n");
  return 1;
}

int DoCmdtestRptbool(CVrenCmdCLI* cli, CParamValueArray& params) {
  const u32 count = params.GetParameterCount();
  cli->DisplayOutputF("Number of parameters specified: %d\n", static_cast<int>(count));
  // The count covers every positional given, so each one is printed under its 1-based number.
  for (u32 i = 0; i < count; ++i)
    cli->DisplayOutputF("Boolean parameter #%d: %s\n", static_cast<int>(i + 1), PositionalText(params, static_cast<int>(i)));
  return 0;
}

int DoCmdtestDefaults(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice devices[3] = {Positional<CParamScsiDevice>(params, 0), Positional<CParamScsiDevice>(params, 1),
                                 Positional<CParamScsiDevice>(params, 2)};
  CParamFreeSpace spaces[2] = {Positional<CParamFreeSpace>(params, 3), Positional<CParamFreeSpace>(params, 4)};
  int all = 1;
  // The first device is fixed up with 0 and the other two with 1. Because &= is used rather than a
  // short-circuit, every fix-up runs and every value is printed even after one fails; the answer
  // is 1 only if all five succeeded.
  for (int i = 0; i < 3; ++i) all &= FixUpScsiDevice(cli, devices[i], i == 0 ? 0 : 1) ? 1 : 0;
  // Each free space is fixed up with its own index, 0 or 1.
  for (int i = 0; i < 2; ++i) all &= FixUpFreeSpace(cli, spaces[i], i) ? 1 : 0;
  cli->DisplayOutputF("Fixed up SCSI DEVICE 1: %s\n", devices[0].GetFormattedText());
  cli->DisplayOutputF("Fixed up SCSI DEVICE 2: %s\n", devices[1].GetFormattedText());
  cli->DisplayOutputF("Fixed up SCSI DEVICE 3: %s\n", devices[2].GetFormattedText());
  cli->DisplayOutputF("\nFixed up FREE SPACE 1: %s\n", spaces[0].GetFormattedText());
  cli->DisplayOutputF("Fixed up FREE SPACE 2: %s\n", spaces[1].GetFormattedText());
  return all;
}

int DoTestPartitionList(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  unsigned int count = 0;
  // The answer and the count from this call are not used; the enumeration below runs whatever it
  // returns.
  FsaFailoverSpace(Handle(cli), &container, kListSpares, &count, nullptr);
  tag_FSA_GENERATION generation{};
  // A zeroed generation is passed, and PrintPartition prints one line per partition the
  // enumeration reports.
  return FsaCheckStatus(FsaEnumPartitionsByContainer(Handle(cli), &generation, &container, PrintPartition, cli), cli);
}

int DoTestContainerCreate(CVrenCmdCLI* cli, CParamValueArray& params) {
  char label[kLabelRoom + 1] = {};
  // strncpy copies at most 16 characters into the zeroed 17-byte buffer, so the last byte stays a
  // terminator.
  if (const char* given = SwitchString(params, "/label")) std::strncpy(label, given, kLabelRoom);
  // Type 3 is the default, the same as /volume. The first switch that is set wins, in the order
  // volume, stripe, raid5, mirror, raid10, vofm, vofv.
  FSA_CONTAINER_TYPE type = 3;
  if (SwitchBool(params, "/volume", 0))
    type = 3;
  else if (SwitchBool(params, "/stripe", 0))
    type = 2;
  else if (SwitchBool(params, "/raid5", 0))
    type = 4;
  else if (SwitchBool(params, "/mirror", 0))
    type = 1;
  else if (SwitchBool(params, "/raid10", 0))
    type = 13;
  else if (SwitchBool(params, "/vofm", 0))
    type = 15;
  else if (SwitchBool(params, "/vofv", 0))
    type = 20;
  if (!CheckAdapterOpen(cli)) return 0;
  const u32 given = params.GetParameterCount();
  // Each positional is one piece of free space, so more than 32 is refused before any request is
  // built.
  if (given > kMaxCreateRequests) {
    cli->DisplayCommandError("At most 32 pieces of free space can be given.");
    return 0;
  }
  std::vector<FSA_STORAGE_DEVICE_SPACE> requests;
  for (u32 i = 0; i < given; ++i) {
    CParamFreeSpace space = Positional<CParamFreeSpace>(params, static_cast<int>(i));
    // Each request keeps the device and size of its free space, but its offset is forced to 0.
    FSA_STORAGE_DEVICE_SPACE request = space;
    request.offset = 0;
    requests.push_back(request);
  }
  tag_FSA_GENERATION generation{};
  // The current generation is read first; if that read fails, it is reported and no create is
  // tried.
  FSA_STATUS status = FsaGetCurrentGeneration(Handle(cli), &generation);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  const tag_FSA_CONTAINER_PARAMS cache{3, 1};
  tag_FSA_CONTAINER made{};
  status = FsaCreateContainer(Handle(cli), &generation, label, &made, type, kTestChunkBytes,
                              static_cast<u32>(requests.size()), &cache, requests.data());
  // The outcome is reported: a container that was not made says why.
  return FsaCheckStatus(status, cli);
}

int DoTestListContainers(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  std::vector<tag_FSA_CONTAINER> list(kListBytes / sizeof(tag_FSA_CONTAINER));
  tag_FSA_GENERATION generation{};
  u32 count = 0;
  // A zeroed generation is passed along with the byte room of the vector.
  const FSA_STATUS status = FsaGetContainerList(Handle(cli), &generation, kListBytes, &count, list.data());
  // The heading comes before the status check, so a failure prints the heading and then the error.
  cli->DisplayOutputF("\nContainers Found : \n");
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // The loop stops at the smaller of the reported count and the vector's capacity.
  for (u32 i = 0; i < count && i < list.size(); ++i) cli->DisplayOutputF("%d\n", static_cast<int>(list[i].number));
  return 1;
}

int DoTestGetEvent(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  std::vector<u8> buffer(kEventBytes, 0);
  bool any = false;
  // Polling goes on until a poll does not succeed, which empties every queued event in one
  // command. "No Events" appears only when the first poll fails.
  while (FsaPollForEvent(Handle(cli), kEventBytes, buffer.data()) == FSA_STS_SUCCESS) {
    any = true;
    FSA_POLLED_EVENT event;
    // Each event is copied out of the byte buffer before it is read, which keeps its fields
    // aligned.
    std::memcpy(&event, buffer.data(), sizeof(event));
    cli->DisplayOutputF("\n");
    if (event.event == kJobProgressEvent) {
      FSA_TASK_INFO task;
      std::memcpy(&task, &event.details, sizeof(task));
      PrintJobProgress(cli, task);
      continue;
    }
    // The whole table is scanned for an exact code match. An event with no match prints only the
    // blank line above it.
    for (const EventLine& line : kEventLines) {
      if (line.code != event.event) continue;
      cli->DisplayOutputF("%s", line.text);
      if (line.container) cli->DisplayOutputF(" Container : %d\n", static_cast<int>(event.details.w[0]));
    }
  }
  if (!any) cli->DisplayOutputF("No Events\n");
  return 1;
}

int DoTestFailDevice(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamInt offset = SwitchInt(params, "/offset");
  const CParamInt size = SwitchInt(params, "/size");
  // The piece's offset and size are bytes in 64 bits: a negative one is no
  // place on the disk.
  u64 offsetBytes = 0;
  u64 sizeBytes = 0;
  if (!TypedWord(cli, offset, &offsetBytes) || !TypedWord(cli, size, &sizeBytes)) return 0;
  CParamScsiDevice device = Positional<CParamScsiDevice>(params, 0);
  FixUpScsiDevice(cli, device, 0);
  FSA_STORAGE_DEVICE_SPACE piece{static_cast<const FSA_STORAGE_DEVICE>(device), 0, 0};
  // The offset and size are used only when both are given; otherwise the piece has offset 0 and
  // size 0.
  if (offset.Specified() && size.Specified()) {
    piece.offset = offsetBytes;
    piece.size = sizeBytes;
  }
  // Members marked dead before the controller refused one are named.
  return FsaCheckChangeStatus(FsaFailPartition(Handle(cli), &piece), cli);
}

int DoTestFlushCache(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  // The container must already exist; ExistingContainer reports the problem otherwise.
  return FsaCheckStatus(FsaFlushContainerCache(Handle(cli), &container), cli);
}

// No open adapter is needed for this command.
int DoClutestOpenAdapterByDS(CVrenCmdCLI* cli, CParamValueArray& params) {
  const FSA_DISK_SET set = DiskSetOf(params);
  u32 found = 0;
  char name[16] = {};
  const FSA_STATUS status = FsaGetAdapterNamebyDiskSet(&set, &found, name);
  if (status == FSA_STS_SUCCESS) {
    // The last of the 16 bytes is forced to a terminator before the name is printed.
    name[sizeof(name) - 1] = '\0';
    cli->DisplayOutputF("The adapter that has the disk set is found: %s\n", name);
    cli->DisplayOutputF("\n");
    // A nonzero number found is turned into a handle and closed.
    if (found != 0) FsaCloseAdapter(FsaHandleFromNumber(found));
  }
  return FsaCheckStatus(status, cli);
}

// The library's answer is returned as it is, without FsaCheckStatus, so no error text is printed.
int DoClutestSendHostId(CVrenCmdCLI*, CParamValueArray&) { return FsaSendHostInfoToAdapters(); }

int DoClutestExpose(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  return FsaCheckStatus(FaclExposeContainers(Handle(cli)), cli);
}

int DoClutestListContainer(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_DISK_SET set = DiskSetOf(params);
  u32 count = 0;
  // Room for 64 containers; the printing loop stops at 64 whatever count comes back.
  tag_FSA_CONTAINER list[64] = {};
  const FSA_STATUS status = FaclGetContainersByDiskSet(Handle(cli), &set, &count, list);
  if (status == FSA_STS_SUCCESS) {
    cli->DisplayOutputF("The containers that are part of the disk set are:\n");
    for (u32 i = 0; i < count && i < std::size(list); ++i) cli->DisplayOutputF("%d ", static_cast<int>(list[i].number));
    cli->DisplayOutputF("\n");
  }
  return FsaCheckStatus(status, cli);
}

int DoClutestKeepAlive(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_DISK_SET set = DiskSetOf(params);
  // The raw status is returned as an int without FsaCheckStatus, so nothing is printed for it; the
  // two commands below work the same way.
  return static_cast<int>(FsaKeepClaimAlive(Handle(cli), &set));
}

int DoClutestArbitrate(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_DISK_SET set = DiskSetOf(params);
  return static_cast<int>(FsaArbitrate(Handle(cli), &set));
}

int DoClutestRelease(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_DISK_SET set = DiskSetOf(params);
  return static_cast<int>(FsaRelease(Handle(cli), &set));
}
