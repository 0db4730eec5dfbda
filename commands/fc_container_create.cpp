// The container create commands (volume, stripe, RAID-5, multilevel volume
// and stripe, mirror, multilevel mirror, snapshot) and the commands that
// grow a volume by free space or by containers.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ct_primary.h"
#include "api/containers/fa_ctrcontent_nt.h"
#include "api/containers/fa_snapshot.h"
#include "api/devices/fa_cache.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_container_wait.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"

namespace {

// Items one command takes: the reservation table of the free-space fix-up,
// the RAID-5 command's own limit, and the children of a multilevel mirror.
constexpr u32 kMaxItems = FC_FREE_SPACE_RESERVATIONS;
constexpr u32 kMaxRaid5Items = 16;
constexpr u32 kMaxMirrorChildren = 24;
constexpr u32 kLabelBytes = 16;
constexpr u32 kDefaultChunk = 65536;
// Snapshot chunks: 32 KB for a source of 8 GiB or more, else 16 KB.
constexpr u64 kLargeSnapshotSource = 8ull << 30;
constexpr u32 kLargeSnapshotChunk = 32768;
constexpr u32 kSmallSnapshotChunk = 16384;
// The cache settings "/cache" asks for: read cache on, write cache on while
// the battery protects it.
constexpr tag_FSA_CONTAINER_PARAMS kCacheOn = {3, 1};
// A description read only for its fixed head.
constexpr u32 kHeadInfoBytes = 500;

const char kTooManySpaces[] = "CLI does not support more than 32 free space elements on container create.";
const char kTooManyRaid5Spaces[] = "CLI does not support more than 16 free spaces for RAID-5 creation.";
const char kTooManyMirrorChildren[] =
    "CLI does not support creation of secondary container with more then 48 elements.";
const char kParityConflict[] = "Conflicting values specified for /clear and /scrub switches.";
const char kTooManyExtendSpaces[] = "CLI does not support more than 32 free space elements for volume expansion.";
const char kTooManyExtendContainers[] =
    "CLI does not support more than 32 primary containers for multi-level volume expansion.";

u32 Positionals(CParamValueArray& params) { return params.GetParameterCount(); }

bool SwitchGiven(CParamValueArray& params, const char* name) { return SwitchBool(params, name, -1) != -1; }

// The label field: the text over 16 spaces (or over 16 zero bytes), cut at
// 16 characters; it travels without a terminator.
struct Label {
  char bytes[kLabelBytes];
};
Label MakeLabel(CParamValueArray& params, char pad) {
  Label label;
  std::memset(label.bytes, pad, kLabelBytes);
  if (const char* text = SwitchString(params, "/label"))
    std::memcpy(label.bytes, text, strnlen(text, kLabelBytes));
  return label;
}

FSA_STATUS ContainerInfo(void* handle, const tag_FSA_CONTAINER& container, std::unique_ptr<u8[]>& buffer,
                         u32 size) {
  buffer.reset(new (std::nothrow) u8[size]());
  if (!buffer) return FSA_STS_OUT_OF_MEMORY;
  return FsaGetContainerInfo(handle, 0, &container, reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.get()), size);
}
const FSA_CONTAINER_INFO* Info(const std::unique_ptr<u8[]>& buffer) {
  return reinterpret_cast<const FSA_CONTAINER_INFO*>(buffer.get());
}

// Positionals from `first` on as completed pieces of free space, each after
// the ones before it; false when one could not be completed (reported).
bool FreeSpaces(CVrenCmdCLI* cli, CParamValueArray& params, u32 first, std::vector<FSA_STORAGE_DEVICE_SPACE>* out) {
  for (u32 i = first; i < Positionals(params); ++i) {
    CParamFreeSpace space = Positional<CParamFreeSpace>(params, static_cast<int>(i));
    if (!FixUpFreeSpace(cli, space, static_cast<int>(i - first))) return false;
    out->push_back(static_cast<const FSA_STORAGE_DEVICE_SPACE>(space));
  }
  return true;
}

// Positionals from `first` on as existing containers.
bool Containers(CVrenCmdCLI* cli, CParamValueArray& params, u32 first, std::vector<tag_FSA_CONTAINER>* out) {
  for (u32 i = first; i < Positionals(params); ++i) {
    tag_FSA_CONTAINER container;
    if (!ExistingContainer(cli, params, static_cast<int>(i), &container)) return false;
    out->push_back(container);
  }
  return true;
}

// The first positional's piece and, on each device named after it, a piece
// of the same size; false when one could not be found (reported).
bool EqualPieces(CVrenCmdCLI* cli, CParamValueArray& params, std::vector<FSA_STORAGE_DEVICE_SPACE>* out) {
  CParamFreeSpace first = Positional<CParamFreeSpace>(params, 0);
  if (!FixUpFreeSpace(cli, first, 0)) return false;
  const FSA_STORAGE_DEVICE_SPACE firstSpace = first;
  out->push_back(firstSpace);
  for (u32 i = 1; i < Positionals(params); ++i) {
    CParamScsiDevice device = Positional<CParamScsiDevice>(params, static_cast<int>(i));
    FixUpScsiDevice(cli, device, static_cast<int>(i - 1));
    CParamFreeSpace item;
    item = static_cast<const FSA_STORAGE_DEVICE>(device);
    item.SetSize(firstSpace.size);
    if (!FixUpFreeSpace(cli, item, 1)) return false;
    out->push_back(static_cast<const FSA_STORAGE_DEVICE_SPACE>(item));
  }
  return true;
}

// Whether a container added to a volume carries no file system: no usage,
// or none known (a host disk the driver does not know is this host's unknown
// usage). A container the host sees may carry one.
bool CarriesNoFileSystem(FSA_CONTAINER_USAGE usage) {
  return usage == FSA_CU_NONE || usage == FSA_CU_UNKNOWN || usage == FSA_CU_UX_UNKNOWN;
}

// The identity a creation fills in once its container is made.
tag_FSA_CONTAINER NotMadeYet() { return tag_FSA_CONTAINER{FSA_CONTAINER_NONE, 0, 0}; }
bool Made(const tag_FSA_CONTAINER& created) { return created.number != FSA_CONTAINER_NONE; }

// The common end of the creations that report their container. One made
// before a later step failed (its label, the host's view, the cache, the
// first task) stays: it is reported as made, then the step's error.
int CreatedOrFailed(CVrenCmdCLI* cli, FSA_STATUS status, tag_FSA_CONTAINER& created) {
  if (status == FSA_STS_SUCCESS || Made(created)) fcos_displayCreateSuccess(cli, &created);
  if (status != FSA_STS_SUCCESS && Made(created)) cli->DisplayOutputF("\n");
  return FsaCheckStatus(status, cli);
}

// Whether the container's task is of `function`; true when the task list
// cannot be read (nothing is known to be missing then).
bool TaskRuns(CVrenCmdCLI* cli, const tag_FSA_CONTAINER& container, FSA_TASK_FUNCTION function) {
  FSA_TASK_FUNCTION running = FSA_TASK_UNKNOWN;
  return !TaskOnContainer(Handle(cli), &container, &running) || running == function;
}

FSA_STATUS CreatePrimary(CVrenCmdCLI* cli, CParamValueArray& params, FSA_CONTAINER_TYPE type, u32 chunk,
                         const std::vector<FSA_STORAGE_DEVICE_SPACE>& spaces, tag_FSA_CONTAINER* created) {
  const Label label = MakeLabel(params, ' ');
  const tag_FSA_CONTAINER_PARAMS cache =
      SwitchBool(params, "/cache", 0) ? kCacheOn : tag_FSA_CONTAINER_PARAMS{0, 0};
  return FsaCreatePrimaryContainer(Handle(cli), created, type, label.bytes, static_cast<u32>(spaces.size()),
                                   spaces.data(), chunk, &cache);
}

// The I/O delay asked for, set by the mirror's creation once its checks
// passed; null when none was asked for.
const u32* DelayAsked(const CParamInt& delay, const u32& milliseconds) {
  return delay.Specified() ? &milliseconds : nullptr;
}

}  // namespace

int DoContainerCreateVolume(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (Positionals(params) > kMaxItems) {
    cli->DisplayCommandError(kTooManySpaces);
    return 0;
  }
  std::vector<FSA_STORAGE_DEVICE_SPACE> spaces;
  if (!FreeSpaces(cli, params, 0, &spaces)) return 0;
  tag_FSA_CONTAINER created = NotMadeYet();
  const FSA_STATUS status = CreatePrimary(cli, params, FSA_CT_VOLUME, 0, spaces, &created);
  return CreatedOrFailed(cli, status, created);
}

int DoContainerCreateStripe(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (Positionals(params) > kMaxItems) {
    cli->DisplayCommandError(kTooManySpaces);
    return 0;
  }
  u32 chunk = 0;
  if (!ChunkSize(cli, params, kDefaultChunk, &chunk)) return 0;
  std::vector<FSA_STORAGE_DEVICE_SPACE> spaces;
  if (!EqualPieces(cli, params, &spaces)) return 0;
  tag_FSA_CONTAINER created = NotMadeYet();
  const FSA_STATUS status = CreatePrimary(cli, params, FSA_CT_STRIPE, chunk, spaces, &created);
  return CreatedOrFailed(cli, status, created);
}

int DoContainerCreateRaid5(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // Neither switch means scrub; one alone means the other's opposite.
  const bool clearGiven = SwitchGiven(params, "/clear");
  const bool scrubGiven = SwitchGiven(params, "/scrub");
  const bool clear = clearGiven ? SwitchBool(params, "/clear", 0) != 0
                                : (scrubGiven ? SwitchBool(params, "/scrub", 0) == 0 : false);
  const bool scrub = scrubGiven ? SwitchBool(params, "/scrub", 0) != 0 : !clear;
  if (clear == scrub) {
    cli->DisplayCommandError(kParityConflict);
    return 0;
  }
  if (Positionals(params) > kMaxRaid5Items) {
    cli->DisplayCommandError(kTooManyRaid5Spaces);
    return 0;
  }
  u32 chunk = 0;
  if (!ChunkSize(cli, params, kDefaultChunk, &chunk)) return 0;
  std::vector<FSA_STORAGE_DEVICE_SPACE> spaces;
  if (!EqualPieces(cli, params, &spaces)) return 0;
  tag_FSA_CONTAINER created = NotMadeYet();
  const FSA_CONTAINER_TYPE type = scrub ? FSA_CT_RAID5 : 8;
  const FSA_STATUS status = CreatePrimary(cli, params, type, chunk, spaces, &created);
  const FSA_TASK_FUNCTION parity = scrub ? FSA_TASK_RAID5_SCRUB : FSA_TASK_CTR_CLEAR;
  // The parity is waited for only when the set was made; the controller
  // holds its task from the answer on. A task that failed fails the command.
  int failed = 0;
  if (status == FSA_STS_SUCCESS && SwitchBool(params, "/wait", 0))
    FsaCheckStatus(CliWaitForTask(cli, parity, 0, &created, nullptr, &failed), cli);
  const int result = CreatedOrFailed(cli, status, created);
  // A set made whose parity task never started says so.
  if (status != FSA_STS_SUCCESS && Made(created) && !TaskRuns(cli, created, parity))
    cli->DisplayOutputF("The parity of RAID-5 container %d is not being built: its %s task did not start.\n",
                        static_cast<int>(created.number), scrub ? "scrub" : "clear");
  return failed ? 0 : result;
}

int DoContainerCreateMvolume(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (Positionals(params) > kMaxItems) return FsaCheckStatus(FSA_STS_TOO_MANY_ELEMENTS, cli);
  std::vector<tag_FSA_CONTAINER> members;
  if (!Containers(cli, params, 0, &members)) return 0;
  const Label label = MakeLabel(params, ' ');
  tag_FSA_CONTAINER created = NotMadeYet();
  const FSA_STATUS status = FsaCreateSecondaryContainer(Handle(cli), &created, FSA_CT_VOLUME, label.bytes,
                                                        static_cast<u32>(members.size()), members.data(), 0);
  return CreatedOrFailed(cli, status, created);
}

int DoContainerCreateMstripe(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (Positionals(params) > kMaxItems) return FsaCheckStatus(FSA_STS_TOO_MANY_ELEMENTS, cli);
  u32 chunk = 0;
  if (!ChunkSize(cli, params, kDefaultChunk, &chunk)) return 0;
  std::vector<tag_FSA_CONTAINER> members;
  if (!Containers(cli, params, 0, &members)) return 0;
  const Label label = MakeLabel(params, '\0');
  tag_FSA_CONTAINER created = NotMadeYet();
  const FSA_STATUS status = FsaCreateSecondaryContainer(Handle(cli), &created, FSA_CT_STRIPE, label.bytes,
                                                        static_cast<u32>(members.size()), members.data(), chunk);
  return CreatedOrFailed(cli, status, created);
}

int DoContainerCreateMirror(CVrenCmdCLI* cli, CParamValueArray& params) {
  const CParamInt delay = SwitchInt(params, "/io_delay");
  // A delay below 1 has a refusal of its own, below; one too large for its
  // word is refused before anything is asked.
  u32 milliseconds = 0;
  const bool positive = delay.Specified() && static_cast<long long>(delay) >= 1;
  if (positive && !TypedWord(cli, delay, &milliseconds, kWholeWord, FSA_STS_BAD_IO_DELAY)) return 0;
  tag_FSA_CONTAINER volume;
  if (!ExistingContainer(cli, params, 0, &volume)) return 0;
  if (delay.Specified() && static_cast<long long>(delay) < 1) return FsaCheckStatus(FSA_STS_NEGATIVE_IO_DELAY, cli);
  CParamScsiDevice disk = Positional<CParamScsiDevice>(params, 1);
  FixUpScsiDevice(cli, disk, 0);
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_STORAGE_DEVICE device = disk;
  const FSA_STATUS status =
      FsaCreateMirrorFromVolumeWithDelay(Handle(cli), &volume, 1, &device, DelayAsked(delay, milliseconds));
  if (!FsaCheckChangeStatus(status, cli)) return 0;
  if (SwitchBool(params, "/wait", 0)) return WaitforMultiContainer(cli, &volume);
  return 1;
}

int DoContainerCreateMmirror(CVrenCmdCLI* cli, CParamValueArray& params) {
  const CParamInt delay = SwitchInt(params, "/io_delay");
  u32 milliseconds = 0;
  if (!TypedWord(cli, delay, &milliseconds, kWholeWord, FSA_STS_BAD_IO_DELAY)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  // The device list is checked against its room before anything is stored.
  if (Positionals(params) - 1 > kMaxMirrorChildren) {
    cli->DisplayCommandError(kTooManyMirrorChildren);
    return 0;
  }
  std::vector<FSA_STORAGE_DEVICE> devices;
  for (u32 i = 1; i < Positionals(params); ++i) {
    CParamScsiDevice device = Positional<CParamScsiDevice>(params, static_cast<int>(i));
    FixUpScsiDevice(cli, device, static_cast<int>(i - 1));
    devices.push_back(static_cast<const FSA_STORAGE_DEVICE>(device));
  }
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Handle(cli);
  std::unique_ptr<u8[]> top, child;
  FSA_STATUS status = ContainerInfo(handle, container, top, FSA_CONTAINER_INFO_MAX_SIZE);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  if (Info(top)->membersAreDevices) return FsaCheckStatus(FSA_STS_MMIRROR_NOT_VOLUMES, cli);
  const u32 room = FsaContainerInfoRoom(FSA_CONTAINER_INFO_MAX_SIZE);
  const u32 members = Info(top)->memberCount < room ? Info(top)->memberCount : room;
  for (u32 i = 0; i < members; ++i) {
    const tag_FSA_CONTAINER member = FsaMemberContainer(Info(top), i);
    status = ContainerInfo(handle, member, child, FSA_CONTAINER_INFO_MAX_SIZE);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    if (Info(child)->baseType != FSA_CT_VOLUME) return FsaCheckStatus(FSA_STS_MMIRROR_NOT_VOLUMES, cli);
    if (Info(child)->memberCount > 1) return FsaCheckStatus(FSA_STS_MMIRROR_MEMBER_NOT_SINGLE, cli);
  }
  status = FsaCreateMirrorFromVolumeWithDelay(handle, &container, static_cast<u32>(devices.size()), devices.data(),
                                              DelayAsked(delay, milliseconds));
  if (!FsaCheckChangeStatus(status, cli)) return 0;
  if (SwitchBool(params, "/wait", 0)) return WaitforMultiContainer(cli, &container);
  return 1;
}

int DoContainerCreateSnapshot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 chunk = 0;
  if (!ChunkSize(cli, params, 0, &chunk)) return 0;
  tag_FSA_CONTAINER source;
  if (!ExistingContainer(cli, params, 0, &source)) return 0;
  tag_FSA_CONTAINER backing;
  if (!ExistingContainer(cli, params, 1, &backing)) return 0;
  void* handle = Handle(cli);
  std::unique_ptr<u8[]> info;

  if (chunk == 0 && !SwitchInt(params, "/stripe_size").Specified() && !SwitchInt(params, "/chunk_size").Specified()) {
    // The description's head is filled even when its members do not fit.
    const FSA_STATUS read = ContainerInfo(handle, source, info, kHeadInfoBytes);
    if (read != FSA_STS_SUCCESS && read != FSA_STS_BUFFER_TOO_SMALL) return FsaCheckStatus(read, cli);
    chunk = Info(info)->size >= kLargeSnapshotSource ? kLargeSnapshotChunk : kSmallSnapshotChunk;
  }
  bool compact = SwitchBool(params, "/compact", 0) != 0;
  if (!SwitchGiven(params, "/compact")) {
    FSA_SNAPSHOT_INFO answer;
    std::memset(&answer, 0, sizeof(answer));
    const FSA_STATUS asked = FsaSnapshot(handle, FSA_SNAPSHOT_SIZE, &source, nullptr, &answer, chunk);
    if (asked != FSA_STS_SUCCESS) return FsaCheckStatus(asked, cli);
    FSA_SNAPSHOT_NEEDS needs;
    std::memcpy(&needs, &answer, sizeof(needs));
    const FSA_STATUS read = ContainerInfo(handle, backing, info, kHeadInfoBytes);
    if (read != FSA_STS_SUCCESS && read != FSA_STS_BUFFER_TOO_SMALL) return FsaCheckStatus(read, cli);
    compact = Info(info)->size < needs.fullBytes;
  }
  const bool safe = SwitchBool(params, "/safe_mode", 0) != 0;
  const FSA_SNAPSHOT_OPERATION operation = compact && safe ? FSA_SNAPSHOT_CREATE_COMPACT_SAFE
                                           : compact       ? FSA_SNAPSHOT_CREATE_COMPACT
                                           : safe          ? FSA_SNAPSHOT_CREATE_SAFE
                                                           : FSA_SNAPSHOT_CREATE;
  // A creation that failed after it moved the backing container says where
  // that container is before the error.
  return FsaCheckChangeStatus(FsaSnapshot(handle, operation, &source, &backing, nullptr, chunk), cli);
}

int ExtendAnyFileSystem(CVrenCmdCLI* cli, const tag_FSA_CONTAINER* container) {
  void* handle = Handle(cli);
  std::unique_ptr<u8[]> info;
  const FSA_STATUS read = ContainerInfo(handle, *container, info, kHeadInfoBytes);
  if (read != FSA_STS_SUCCESS && read != FSA_STS_BUFFER_TOO_SMALL) return FsaCheckStatus(read, cli);
  if (!FsaCheckStatus(FsaNTExtendNativeFileSystem(handle, container), cli)) return 0;
  cli->DisplayOutputF("The system has been marked to expand the file system on the next reboot.\n");
  cli->DisplayOutputF("Reboot the system to get the file system to expand to show the new space.\n");
  return 1;
}

int DoContainerExtendVolume(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (Positionals(params) > kMaxItems) {
    cli->DisplayCommandError(kTooManyExtendSpaces);
    return 0;
  }
  tag_FSA_CONTAINER volume;
  if (!ExistingContainer(cli, params, 0, &volume)) return 0;
  std::vector<FSA_STORAGE_DEVICE_SPACE> spaces;
  if (!FreeSpaces(cli, params, 1, &spaces)) return 0;
  // Every piece is checked before the first is added; pieces added before
  // the controller refused one stay added, and the output says how many.
  unsigned int added = 0;
  const FSA_STATUS status = FsaGrowPrimaryVolumeSetBy(Handle(cli), &volume, static_cast<u32>(spaces.size()),
                                                      spaces.data(), &added);
  if (status != FSA_STS_SUCCESS) {
    if (added != 0)
      cli->DisplayOutputF("Container %d expanded by the first %u of the %u pieces of free space.\n", volume.number,
                          added, static_cast<u32>(spaces.size()));
    return FsaCheckStatus(status, cli);
  }
  cli->DisplayOutputF("Container %d expanded.\n", volume.number);
  if (SwitchBool(params, "/file_system", 0)) return ExtendAnyFileSystem(cli, &volume);
  return 1;
}

int DoContainerExtendMvolume(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (Positionals(params) > kMaxItems) {
    cli->DisplayCommandError(kTooManyExtendContainers);
    return 0;
  }
  std::vector<tag_FSA_CONTAINER> all;
  if (!Containers(cli, params, 0, &all)) return 0;
  const tag_FSA_CONTAINER multilevel = all[0];
  void* handle = Handle(cli);
  constexpr u32 kInfoBytes = 1024;
  std::unique_ptr<u8[]> info;
  for (size_t i = 1; i < all.size(); ++i) {
    const FSA_STATUS read = ContainerInfo(handle, all[i], info, kInfoBytes);
    if (read != FSA_STS_SUCCESS) return FsaCheckStatus(read, cli);
    if (!CarriesNoFileSystem(Info(info)->usage)) return FsaCheckStatus(FSA_STS_EXTENSION_HAS_FILE_SYSTEM, cli);
  }
  // Every container is checked before the first is moved; those added
  // before the controller refused one stay added, and the output names them.
  const FSA_STATUS status =
      FsaGrowSecondaryVolumeSetBy(handle, &multilevel, static_cast<u32>(all.size() - 1), &all[1]);
  if (!FsaCheckChangeStatus(status, cli)) return 0;
  cli->DisplayOutputF("Container %d extended.\n", multilevel.number);
  if (SwitchBool(params, "/file_system", 0)) return ExtendAnyFileSystem(cli, &multilevel);
  return 1;
}
