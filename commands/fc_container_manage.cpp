// The container commands that act on one existing container: locking and
// protection, promotion and levels, taking offline, deletion, moving,
// clearing, scrubbing, the I/O delay, splitting and unmirroring, snapshots,
// removing a file system, and host drive letters.
#include <cstddef>

#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ctrcontent_nt.h"
#include "api/containers/fa_filesys.h"
#include "api/containers/fa_snapshot.h"
#include "api/fa_drive_letters.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_container_wait.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"

namespace {

// The commands that are one container operation with no arguments; what
// the operation changed before it failed is said before the error.
int OneOperation(CVrenCmdCLI* cli, CParamValueArray& params, FSA_CONTAINER_OPERATION operation) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  return FsaCheckChangeStatus(FsaContainer(Handle(cli), &container, operation, nullptr), cli);
}

// Sets the container's delay between the I/Os of its background tasks.
FSA_STATUS SetIoDelay(CVrenCmdCLI* cli, const tag_FSA_CONTAINER& container, u32 milliseconds) {
  FSA_CONTAINER_ARGS args{};
  args.ioDelay = milliseconds;
  return FsaContainer(Handle(cli), &container, FSA_CO_SET_IO_DELAY, &args);
}

// The letter of a drive-letter text ("e" or "e:"); after reporting, 0 for
// anything else.
char LetterOrReport(CVrenCmdCLI* cli, const char* text) {
  const char letter = DriveLetterOf(text);
  if (letter == 0) cli->DisplayCommandError("The drive letter specified is invalid.");
  return letter;
}

// Drive letters an automatic assignment may take.
constexpr char kFirstAssignableLetter = 'D';
constexpr char kLastAssignableLetter = 'Z';

}  // namespace

int DoContainerLock(CVrenCmdCLI* cli, CParamValueArray& params) { return OneOperation(cli, params, FSA_CO_LOCK); }

int DoContainerUnlock(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OneOperation(cli, params, FSA_CO_UNLOCK);
}

int DoContainerReadonly(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OneOperation(cli, params, FSA_CO_READ_ONLY);
}

int DoContainerReadwrite(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OneOperation(cli, params, FSA_CO_READ_WRITE);
}

int DoContainerPromote(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OneOperation(cli, params, FSA_CO_PROMOTE);
}

int DoContainerAdd_level(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OneOperation(cli, params, FSA_CO_ADD_LEVEL);
}

int DoContainerOffline(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OneOperation(cli, params, FSA_CO_OFFLINE);
}

int DoContainerDelete(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_CONTAINER_OPERATION operation = FSA_CO_DELETE;
  if (SwitchBool(params, "/unconditional", 0))
    operation = FSA_CO_FORCED_DELETE;
  else if (SwitchBool(params, "/always", 0))
    operation = FSA_CO_DELETE_NO_FS_TEST;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  // A delete that failed after its first change says what it left.
  return FsaCheckChangeStatus(FsaContainer(Handle(cli), &container, operation, nullptr), cli);
}

int DoContainerMove(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER first;
  if (!ExistingContainer(cli, params, 0, &first)) return 0;
  // The destination need not exist yet; it is on the first one's controller
  // unless it names its own.
  CParamContainer second = Positional<CParamContainer>(params, 1);
  if (!FixUpNewContainer(cli, second, first.adapterSerialNumber)) return 0;
  FSA_CONTAINER_ARGS args{};
  args.destination = second;
  return FsaCheckChangeStatus(FsaContainer(Handle(cli), &first, FSA_CO_MOVE, &args), cli);
}

int DoContainerZero(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const int always = SwitchBool(params, "/always", 0);
  const int wait = SwitchBool(params, "/wait", 0);
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  const FSA_CONTAINER_OPERATION operation = always ? FSA_CO_CLEAR_NO_FS_TEST : FSA_CO_CLEAR;
  FSA_STATUS status = FsaContainer(Handle(cli), &container, operation, nullptr);
  // Without /always, data on the container is what stands in the way.
  if (operation == FSA_CO_CLEAR && status == FSA_STS_CONTAINER_HAS_FILE_SYSTEM)
    status = FSA_STS_CLEAR_CONTAINER_IN_USE;
  // Only a clear that started has a task to wait for.
  if (status == FSA_STS_SUCCESS && wait) return WaitforMultiContainer(cli, &container);
  return FsaCheckChangeStatus(status, cli);
}

int DoContainerScrub(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamInt delay = SwitchInt(params, "/io_delay");
  u32 milliseconds = 0;
  if (!TypedWord(cli, delay, &milliseconds, kWholeWord, FSA_STS_BAD_IO_DELAY)) return 0;
  const int noRepair = SwitchBool(params, "/no_repair", 0);
  const int wait = SwitchBool(params, "/wait", 0);
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  // The delay goes with the request: it is set once the scrub's checks
  // passed, so a refused scrub leaves it as it was, and a delay refused
  // starts no scrub.
  FSA_CONTAINER_ARGS args{};
  args.ioDelay = milliseconds;
  const FSA_CONTAINER_OPERATION operation = noRepair ? FSA_CO_CHECK : FSA_CO_SCRUB;
  const FSA_STATUS status = FsaContainer(Handle(cli), &container, operation, delay.Specified() ? &args : nullptr);
  if (status == FSA_STS_SUCCESS && wait) return WaitforMultiContainer(cli, &container);
  // A delay that could not be set back after a refused start is named.
  return FsaCheckChangeStatus(status, cli);
}

int DoContainerSetIo_delay(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 milliseconds = 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 1), &milliseconds, kWholeWord, FSA_STS_BAD_IO_DELAY)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  return FsaCheckStatus(SetIoDelay(cli, container, milliseconds), cli);
}

int DoContainerSplit(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER mirror;
  if (!ExistingContainer(cli, params, 0, &mirror)) return 0;
  tag_FSA_CONTAINER split{};
  const FSA_STATUS status = FsaMirror(Handle(cli), FSA_MIRROR_SPLIT, &mirror, &split);
  if (status == FSA_STS_SUCCESS) fcos_displayCreateSuccess(cli, &split);
  return FsaCheckChangeStatus(status, cli);
}

int DoContainerUnmirror(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER mirror;
  if (!ExistingContainer(cli, params, 0, &mirror)) return 0;
  tag_FSA_CONTAINER unused{};
  // A mirror under a container of containers that the controller refused
  // part-way: the output names the members unmirrored before it.
  return FsaCheckChangeStatus(FsaMirror(Handle(cli), FSA_MIRROR_UNMIRROR, &mirror, &unused), cli);
}

int DoContainerRemoveSnapshot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_SNAPSHOT_OPERATION operation =
      SwitchBool(params, "/unconditional", 0) ? FSA_SNAPSHOT_REMOVE_UNCONDITIONAL : FSA_SNAPSHOT_REMOVE;
  tag_FSA_CONTAINER snapshot;
  if (!ExistingContainer(cli, params, 0, &snapshot)) return 0;
  return FsaCheckChangeStatus(FsaSnapshot(Handle(cli), operation, &snapshot, nullptr, nullptr, 0), cli);
}

int DoContainerShowSnapshot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER snapshot;
  if (!ExistingContainer(cli, params, 0, &snapshot)) return 0;
  FSA_SNAPSHOT_INFO info{};
  const FSA_STATUS status = FsaSnapshot(Handle(cli), FSA_SNAPSHOT_INFORMATION, &snapshot, nullptr, &info, 0);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  const bool compact = info.compact != 0;
  cli->DisplayOutputF("\nSnapshot information for container #%d:\n", static_cast<int>(snapshot.number));
  cli->DisplayOutputF("             Mode: %s\n", compact ? "Compact" : "Non-Compact");
  if (compact) cli->DisplayOutputF("     Backing Used: %d percent\n", static_cast<int>(info.usedThousandths / 10));
  cli->DisplayOutputF("       Total I/Os: %d\n", static_cast<int>(info.totalIos));
  cli->DisplayOutputF("   Data Copy I/Os: %d\n", static_cast<int>(info.copyIos));
  if (compact) cli->DisplayOutputF("Compact Mode I/Os: %d\n", static_cast<int>(info.compactIos));
  return 1;
}

int DoContainerUpdateSnapshot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const int wait = SwitchBool(params, "/wait", 0);
  tag_FSA_CONTAINER snapshot;
  if (!ExistingContainer(cli, params, 0, &snapshot)) return 0;
  FSA_SNAPSHOT_INFO info{};
  FSA_STATUS status = FsaSnapshot(Handle(cli), FSA_SNAPSHOT_INFORMATION, &snapshot, nullptr, &info, 0);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // The information names the container the update works on (its word at
  // byte 24) and a word the update takes (byte 32).
  constexpr size_t kSourceWord = 1;
  constexpr size_t kUpdateWord = 3;
  static_assert(offsetof(FSA_SNAPSHOT_INFO, counters) + kSourceWord * sizeof(u32) == 24);
  static_assert(offsetof(FSA_SNAPSHOT_INFO, counters) + kUpdateWord * sizeof(u32) == 32);
  tag_FSA_CONTAINER source{info.counters[kSourceWord], 0, snapshot.adapterSerialNumber};
  u32 word = info.counters[kUpdateWord];
  status = FsaNTUpdateSnapshotA(Handle(cli), &source, &word, 0);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  if (wait) return WaitforMultiContainer(cli, &source);
  return 1;
}

int DoContainerRemoveFile_system(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // Completed like every other container, so that the call names the
  // container the controller holds under that number now.
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  return FsaCheckStatus(FsaRemoveFileSystem(Handle(cli), &container), cli);
}

int DoContainerAssignDrive_letter(CVrenCmdCLI* cli, CParamValueArray& params) {
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  const CParamString given = Positional<CParamString>(params, 1);
  char letter = 0;
  if (given.Specified()) {
    letter = LetterOrReport(cli, given.GetString());
    if (letter == 0) return 0;
  } else {
    // The host's usage is taken only when it could be read.
    u32 usage[FSA_DRIVE_LETTER_COUNT] = {};
    const FSA_STATUS status = FsaGetDriveLetterUsage(Handle(cli), usage);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    for (char l = kFirstAssignableLetter; l <= kLastAssignableLetter && letter == 0; ++l)
      if (usage[l - 'A'] == 0) letter = l;
    if (letter == 0) {
      cli->DisplayCommandError("No more drive letters available.");
      return 0;
    }
  }
  if (!CheckAdapterOpen(cli)) return 0;
  const char text[2] = {letter, '\0'};
  const FSA_STATUS status = FsaNTLinkForContainer(Handle(cli), FSA_NTLINK_ASSIGN, &container, text);
  if (status == FSA_STS_SUCCESS)
    cli->DisplayOutputF("Drive Letter %c: assigned to Container %d", letter, static_cast<int>(container.number));
  return FsaCheckStatus(status, cli);
}

int DoContainerRemoveDrive_letter(CVrenCmdCLI* cli, CParamValueArray& params) {
  const CParamString given = Positional<CParamString>(params, 0);
  if (!CheckAdapterOpen(cli)) return 0;
  const char letter = LetterOrReport(cli, given.Specified() ? given.GetString() : nullptr);
  if (letter == 0) return 0;
  const char text[2] = {letter, '\0'};
  return FsaCheckStatus(FsaNTLinkForContainer(Handle(cli), FSA_NTLINK_REMOVE, nullptr, text), cli);
}
