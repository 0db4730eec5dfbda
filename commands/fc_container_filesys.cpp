// The container commands that deal with the file system on a container: its
// size, free space and layout figures, and formatting the host partition
// behind a drive letter.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "api/containers/fa_ctrcontent_nt.h"
#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_container_display.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// More containers than any controller numbers: a walk that has not ended by
// then is not making progress.
constexpr int kMaxContainerWalk = 4096;

// File-system kinds a format takes, by the names the administrator types.
struct FileSystemName {
  const char* lower;
  const char* upper;
  FSA_FILESYSTEM_TYPE type;
};
const FileSystemName kFileSystems[] = {
    {"ntfs", "NTFS", 2},
    {"fat", "FAT", 3},
    {"fat32", "FAT32", 8},
};

// Format flags.
constexpr u32 kFormatCompressed = 1;
constexpr u32 kFormatQuick = 2;

// The record a drive-letter host fills for a letter: the container behind
// it at bytes 8 to 19.
struct DriveLetterRecord {
  u8 head[8];
  tag_FSA_CONTAINER container;
  u8 tail[4];
};
static_assert(sizeof(DriveLetterRecord) == 24 && offsetof(DriveLetterRecord, container) == 8);

// Room of the task list read for a format: ten descriptors.
constexpr u32 kFormatTaskRoom = 10;

struct InfoBuffer {
  InfoBuffer() : bytes(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]()) {}
  FSA_CONTAINER_INFO* get() const { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  std::unique_ptr<u8[]> bytes;
};

FSA_STATUS Read(void* handle, int next, const tag_FSA_CONTAINER* id, const InfoBuffer& into) {
  if (!into.get()) return FSA_STS_OUT_OF_MEMORY;
  return FsaGetContainerInfo(handle, next, id, into.get(), FSA_CONTAINER_INFO_MAX_SIZE);
}

// Reads the file-system figures of a container and prints its row when
// they could be read; answers the read's status.
FSA_STATUS ShowFileSystem(CVrenCmdCLI* cli, const tag_FSA_CONTAINER& container) {
  FSA_FILE_SYSTEM_PARAMETERS parameters;
  FSA_FILE_SYSTEM_INFO info;
  std::memset(&parameters, 0, sizeof(parameters));
  std::memset(&info, 0, sizeof(info));
  const FSA_STATUS status = FsaGetFileSystemData(cli->GetCommonInfo()->handle, &container, &parameters, &info);
  if (status == FSA_STS_SUCCESS) OutputFileSystemRow(cli, parameters, info);
  return status;
}

// Waits for the format task on the container behind the letter, if there
// is one; 0 after reporting a failure.
int WaitForFormat(CVrenCmdCLI* cli, char letter) {
  void* handle = cli->GetCommonInfo()->handle;
  DriveLetterRecord record;
  std::memset(&record, 0, sizeof(record));
  FSA_STATUS status =
      FsaNTGetByDriveLetter(handle, letter, sizeof(record), reinterpret_cast<FSA_DRIVE_LETTER_INFO*>(&record));
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  FSA_TASK_DESCRIPTOR list[kFormatTaskRoom];
  std::memset(list, 0, sizeof(list));
  u32 count = 0;
  status = FsaGetTaskList(handle, nullptr, &record.container, list, &count, sizeof(list));
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  const u32 listed = count < kFormatTaskRoom ? count : kFormatTaskRoom;
  for (u32 i = 0; i < listed; ++i) {
    if (list[i].function != FSA_TASK_NTFS_FORMAT && list[i].function != FSA_TASK_FAT_FORMAT) continue;
    status = CliWaitForTask(cli, FSA_TASK_UNKNOWN, list[i].taskId, nullptr, nullptr);
    // A task that ended before the wait began is no failure.
    if (status == FSA_STS_TASK_FINISHED) return 1;
    return FsaCheckStatus(status, cli);
  }
  return 1;
}

}  // namespace

void OutputFileSystemRow(CVrenCmdCLI* cli, const FSA_FILE_SYSTEM_PARAMETERS& parameters,
                         const FSA_FILE_SYSTEM_INFO& info) {
  char total[SPACE_SIZE_TEXT_ROOM], free[SPACE_SIZE_TEXT_ROOM], density[SPACE_SIZE_TEXT_ROOM],
      extension[SPACE_SIZE_TEXT_ROOM];
  cli->DisplayOutputF("%2u ", info.container);
  cli->DisplayOutputF(" %6s", SpaceSize2Text(info.totalSize, total, 1));
  cli->DisplayOutputF(" %6s", SpaceSize2Text(info.freeSpace, free, 1));
  cli->DisplayOutputF(" %6u", parameters.blockSize);
  cli->DisplayOutputF(" %6u", parameters.fragmentSize);
  cli->DisplayOutputF(" %6s", SpaceSize2Text(parameters.inodeDensity, density, 1));
  cli->DisplayOutputF(" %11s", SpaceSize2Text(parameters.maxExtension, extension, 1));
  cli->DisplayOutputF("\n");
}

int DoContainerShowFile_system(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamContainer named = Positional<CParamContainer>(params, 0);
  if (!FixUpExistingContainer(cli, named)) return 0;
  void* handle = cli->GetCommonInfo()->handle;
  cli->DisplayOutputF("\n    Total  Free   Block Frag   Inode  Max Extend\n");
  cli->DisplayOutputF("Ctr Size   Space  Size  Size  Density    Size\n");
  cli->DisplayOutputF("--- ------ ------ ----- ----- ------- -----------\n");
  InfoBuffer current;
  if (named.Specified()) {
    // A container that cannot be read is reported as what it is, not as a
    // file system that cannot be.
    const tag_FSA_CONTAINER id = named;
    FSA_STATUS status = Read(handle, 0, &id, current);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    return FsaCheckStatus(ShowFileSystem(cli, current.get()->container), cli);
  }
  // Every container: one whose file system cannot be read is left out.
  tag_FSA_CONTAINER previous{};
  const tag_FSA_CONTAINER* from = nullptr;
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (int shown = 0; shown < kMaxContainerWalk; ++shown) {
    status = Read(handle, 1, from, current);
    if (status != FSA_STS_SUCCESS) break;
    previous = current.get()->container;
    from = &previous;
    ShowFileSystem(cli, previous);
  }
  // Only the end of the containers ends the walk quietly.
  if (status == FSA_STS_SUCCESS || status == FSA_STS_NO_MORE_CONTAINERS) return 1;
  return FsaCheckStatus(status, cli);
}

int DoContainerFormat(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamInt allocation = SwitchInt(params, "/allocation_size");
  const char* fileSystem = SwitchString(params, "/file_system");
  const char* label = SwitchString(params, "/label");
  u32 flags = 0;
  if (SwitchBool(params, "/compressed", 0)) flags |= kFormatCompressed;
  if (SwitchBool(params, "/quick", 0)) flags |= kFormatQuick;

  FSA_FILESYSTEM_TYPE type = kFileSystems[0].type;
  if (fileSystem != nullptr) {
    const FileSystemName* found = nullptr;
    for (const FileSystemName& f : kFileSystems)
      if (std::strcmp(fileSystem, f.lower) == 0 || std::strcmp(fileSystem, f.upper) == 0) found = &f;
    if (found == nullptr) {
      cli->DisplayCommandError("The file system type specified is not valid.");
      return 0;
    }
    type = found->type;
  }
  const CParamString given = Positional<CParamString>(params, 0);
  const char letter = DriveLetterOf(given.Specified() ? given.GetString() : nullptr);
  if (letter == 0) {
    cli->DisplayCommandError("The drive letter specified is invalid.");
    return 0;
  }
  // A size the format's word cannot hold is refused, not cut.
  long long allocationBytes = allocation.Specified() ? static_cast<long long>(allocation) : 0;
  if (allocationBytes < 0 || allocationBytes > 0xFFFFFFFFll) return FsaCheckStatus(FSA_STS_BAD_PARAMETER, cli);

  const FSA_STATUS status = FsaNTFormatA(cli->GetCommonInfo()->handle, letter, type, label != nullptr ? label : "",
                                         static_cast<u32>(allocationBytes), flags);
  if (!FsaCheckStatus(status, cli)) return 0;
  if (!SwitchBool(params, "/wait", 0)) return 1;
  return WaitForFormat(cli, letter);
}
