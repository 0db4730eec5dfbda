// The disk_set commands: list the disk sets of the open controller (all or
// one by label, with members and creation times), and change them: create,
// add and remove disks, delete, take, release and force ownership, change the
// label, the spare pool and the host management, attach and detach. Each
// change is one FsaDiskSet call with a record filled from the command line.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_diskset_ops.h"
#include "api/fa_string.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"

namespace {

constexpr u32 kChannelFlavour = 4;
constexpr int kOwnerWidth = 19;
constexpr int kLabelWidth = 39;
constexpr const char* kBadSparePool = "Specify spare or nonspare.";

// The set named by the first two positionals.
FSA_DISK_SET NamedSet(CParamValueArray& params) {
  FSA_DISK_SET set{};
  // The number goes through long long before u64, so a negative value on the command line wraps:
  // -1 becomes 0xFFFFFFFFFFFFFFFF rather than being refused.
  set.number = static_cast<u64>(static_cast<long long>(Positional<CParamInt>(params, 0)));
  // The creator id is the second positional. Every change command names its set by this pair, so
  // the disks or label that follow start at positional 2.
  set.creatorId = static_cast<u64>(static_cast<long long>(Positional<CParamInt>(params, 1)));
  return set;
}

// The disks from positional `first` on, each completed from the default
// device (the first) or the disk before; false after the refusal was
// printed when there are more than a set holds.
bool Disks(CVrenCmdCLI* cli, CParamValueArray& params, u32 first, FSA_STORAGE_DEVICE* devices, u32* count) {
  // All positionals from `first` on are disks. Add and remove pass 2 because their first two
  // positionals name the set; create passes 0.
  const u32 total = params.GetParameterCount();
  // This guards the unsigned subtraction. With 5 positionals and first 2 there are 3 disks; with 1
  // positional and first 2 the count is 0 instead of wrapping to a huge number.
  const u32 n = total > first ? total - first : 0;
  // The refusal comes before any device is written. The caller then returns 0 without calling the
  // controller.
  if (n > FSA_DS_MAX_DEVICES) {
    FsaCheckStatus(FSA_STS_DISK_SET_FULL, cli);
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    CParamScsiDevice device = Positional<CParamScsiDevice>(params, static_cast<int>(first + i));
    // The index passed is the disk's place in the list, not in the positionals. So the first disk
    // (i 0) is the one completed from the default device, whatever `first` is.
    FixUpScsiDevice(cli, device, static_cast<int>(i));
    devices[i] = static_cast<const FSA_STORAGE_DEVICE>(device);
  }
  *count = n;
  return true;
}

// A label as at most 32 characters, zero-padded.
void CopyLabel(char (&out)[FSA_DS_LABEL_SIZE], const char* text) { FA_CopyPadded(out, text, sizeof(out)); }

// The change sequence's end: the operation, then the status, after what the
// operation changed before it failed and the object a refusal was found for.
int Change(CVrenCmdCLI* cli, FSA_DISK_SET* set, _FSA_DISKSET_OPERATION_ op, FSA_DISK_SET_ARGS* args) {
  // On create the controller fills `set`; for the other operations it names the target.
  const FSA_STATUS status = FsaDiskSet(Handle(cli), set, op, args);
  // The blank line is printed whether the operation succeeded or failed, before any status text.
  cli->DisplayOutputF("\n");
  // The command returns this value as it is. Add and remove stop on a 0 here and skip the
  // per-drive report.
  return FsaCheckChangeStatus(status, cli);
}

// Drives that failed while the operation as a whole went on: the drives
// done and not done, then the failure, naming the first drive refused.
int DriveFailures(CVrenCmdCLI* cli, u32 flags, u32 bit, FSA_STATUS report) {
  // A clear result bit means no drive failed, so this returns 1 and prints nothing. Otherwise the
  // given failure status goes through the change report, and its result becomes the command's.
  if ((flags & bit) == 0) return 1;
  return FsaCheckChangeStatus(report, cli);
}

// ---------------------------------------------------------------------------
// The list.

struct ListContext {
  CVrenCmdCLI* cli;
  // True lists every set; false lists only the set whose label matches `wanted`, and
  // DisplayDiskSets then ends the walk at that set.
  bool all;
  // Adds each set's member disks under its row.
  bool members;
  // Adds the creation time column and its header.
  bool full;
  // The label room plus one byte that stays zero, so the padded copy is always terminated. It is
  // zeroed by the `{}` in DoDisk_setList.
  char wanted[FSA_DS_LABEL_SIZE + 1];
};

// Owner id 0 prints "Unowned". A nonzero id prints the adapter name of whichever of controller
// indices 0 and 1 reports that owner id. It prints "Unknown" when neither matches or when reading
// that controller's information fails. snprintf cuts the text to `room`.
void OwnerText(CVrenCmdCLI* cli, u64 owner, char* out, size_t room) {
  void* handle = Handle(cli);
  std::snprintf(out, room, "%s", owner == 0 ? "Unowned" : "Unknown");
  if (owner == 0) return;
  // Only two controller indices are searched.
  for (u32 index = 0; index < 2; ++index) {
    if (FsaGetOwnerIdEx(handle, index) != owner) continue;
    FSA_GENERAL_INFO gi;
    if (FsaGetGeneralInformationEx(handle, index, &gi) != FSA_STS_SUCCESS) return;
    char name[32];
    fcos_GetAdapterName(name, gi.adapterName, nullptr);
    std::snprintf(out, room, "%s", name);
    return;
  }
}

// Labels are compared over 32 characters without regard to case.
bool SameLabel(const char* a, const char* b) {
  // One byte longer than the copied label and zeroed, so strcmp finds an end even when a label
  // fills all its bytes.
  char x[FSA_DS_LABEL_SIZE + 1] = {}, y[FSA_DS_LABEL_SIZE + 1] = {};
  FA_CopyPadded(x, a, FSA_DS_LABEL_SIZE);
  FA_CopyPadded(y, b, FSA_DS_LABEL_SIZE);
  FA_strlwr(x);
  FA_strlwr(y);
  // Both sides are lowercased first, so "Backup" and "BACKUP" match.
  return std::strcmp(x, y) == 0;
}

// Called once per member disk. It returns success even for a failed or missing entry, printing
// nothing for it, so the member listing is not cut short.
FSA_STATUS DisplayDiskSetMembers(FSA_STATUS status, void* data, FSA_STORAGE_DEVICE* device) {
  if (status != FSA_STS_SUCCESS || device == nullptr) return FSA_STS_SUCCESS;
  CVrenCmdCLI* cli = static_cast<CVrenCmdCLI*>(data);
  // Bus and lun take one digit and the target two zero-padded digits, as in 0:05:0.
  cli->DisplayOutputF("    %1d:%02d:%1d\n", device->scsi.bus, device->scsi.target, device->scsi.lun);
  return FSA_STS_SUCCESS;
}

FSA_STATUS DisplayDiskSets(FSA_STATUS status, void* data, FSA_DISK_SET_INFO* info) {
  // A failed or empty entry returns its own status unchanged, so the enumeration's error reaches
  // DoDisk_setList.
  if (status != FSA_STS_SUCCESS || info == nullptr) return status;
  ListContext* list = static_cast<ListContext*>(data);
  CVrenCmdCLI* cli = list->cli;
  char label[FSA_DS_LABEL_SIZE + 1] = {};
  // The label field need not be terminated, so it is copied into a zeroed buffer one byte longer.
  std::memcpy(label, info->label, FSA_DS_LABEL_SIZE);
  // Sets with other labels are skipped with success, so the walk goes on to the next set.
  if (!list->all && !SameLabel(list->wanted, label)) return FSA_STS_SUCCESS;
  char owner[40];
  OwnerText(cli, info->ownerId, owner, sizeof(owner));
  // Each set takes two lines that follow the two header lines: ids, owner, disk count and attached
  // first, then OS managed, label, shared, spare and the optional creation time.
  cli->DisplayI64(info->diskSetNumber);
  cli->DisplayOutputF(" ");
  cli->DisplayI64(info->creatorId);
  cli->DisplayOutputF(" ");
  cli->DisplayOutputF("%-*s", kOwnerWidth, owner);
  cli->DisplayOutputF(" %5d ", static_cast<int>(info->memberCount));
  cli->DisplayOutputF("     %s", info->attached == FSA_DS_ATTACHED_HERE       ? "YES"
                                 : info->attached == FSA_DS_NOT_ATTACHED_HERE ? " NO"
                                                                              : "???");
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("%s", info->hostManaged ? "YES" : "NO ");
  // "YES" or "NO " (3 characters) plus these 15 spaces plus the leading space of the label format
  // make 19. That starts the label under the 19-character "OS Managed" header column.
  cli->DisplayOutputF("               ");
  cli->DisplayOutputF(" %-*s", kLabelWidth, label);
  cli->DisplayOutputF("  %s", info->sharing == FSA_DS_SHARED    ? "YES"
                              : info->sharing == FSA_DS_PRIVATE ? " NO"
                              : info->sharing == FSA_DS_MIXED   ? "MIX"
                                                                : "???");
  cli->DisplayOutputF("      %s", info->sparePool ? "YES" : " NO");
  if (list->full) {
    const FSA_DISK_SET_TIME& t = info->creationTime;
    // The fields are printed month first, with no zero padding.
    cli->DisplayOutputF(" %d/%d/%d-%d:%d:%d ", t.month, t.day, t.year, t.hour, t.minute, t.second);
  }
  cli->DisplayOutputF("\n");
  FSA_STATUS result = FSA_STS_SUCCESS;
  if (list->members) {
    cli->DisplayOutputF("\n\nMembers of the Disk Set:\n");
    // The oemFlavour equal to kChannelFlavour heads the address column C:ID:L; any other value
    // heads it B:ID:L.
    cli->DisplayOutputF(cli->GetCommonInfo()->generalInfo.oemFlavour == kChannelFlavour ? "\n    C:ID:L\n"
                                                                                       : "\n    B:ID:L\n");
    cli->DisplayOutputF("    ------\n");
    // The same number and creator pair that NamedSet builds from the command line for the change
    // commands.
    const FSA_DISK_SET set{info->diskSetNumber, info->creatorId};
    // The member walk's status becomes this callback's result. In the all-sets case that status is
    // returned as it is.
    result = FsaEnumDiskSetMembers(Handle(cli), &set, DisplayDiskSetMembers, cli);
  }
  if (!list->all) {
    // The set named was found: the walk ends here.
    cli->DisplayOutputF("\n");
    // Success is turned into FSA_STS_NO_MORE_DISK_SETS so the enumeration stops after the match;
    // DoDisk_setList maps it back to success.
    return result == FSA_STS_SUCCESS ? FSA_STS_NO_MORE_DISK_SETS : result;
  }
  return result;
}

}  // namespace

int DoDisk_setList(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // Starts in all-sets mode, with `wanted` zeroed; a name given on the command line switches it
  // off below.
  ListContext list{cli, true, SwitchBool(params, "/members", 0) != 0, SwitchBool(params, "/full", 0) != 0, {}};
  const CParamString name = Positional<CParamString>(params, 0);
  if (name.Specified()) {
    list.all = false;
    // Only FSA_DS_LABEL_SIZE bytes are written, so the extra byte of `wanted` keeps the string
    // terminated.
    FA_CopyPadded(list.wanted, name.GetString(), FSA_DS_LABEL_SIZE);
  }
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("\n");
  if (list.full) {
    // The full header's second line adds a "Created" column after "Spare    " for the creation
    // time printed by DisplayDiskSets.
    cli->DisplayOutputF("%s%s%s%s\n%s%s%s%s%s\n", "Diskset ID         Creator ID         ", "Owner              ",
                        "Disks  ", "Attached ", "OS Managed         ", "Label                                 ",
                        "Shared ", "Spare    ", "Created");
    cli->DisplayOutputF("%s%s%s%s%s\n", "------------------ ------------------ ", "------------------ ", "------ ",
                        "-------- ", "---------------");
  } else {
    cli->DisplayOutputF("%s%s%s%s\n%s%s%s%s\n", "Diskset ID         Creator ID         ", "Owner              ",
                        "Disks  ", "Attached", "OS Managed         ", "Label                                 ",
                        "Shared ", "Spare");
    cli->DisplayOutputF("%s%s%s%s\n", "------------------ ------------------ ", "------------------ ", "------ ",
                        "-------- ");
  }
  // DisplayDiskSets is called once per set with `list` as its data, until it or the enumeration
  // returns something other than success.
  FSA_STATUS status = FsaEnumDiskSets(Handle(cli), nullptr, DisplayDiskSets, &list);
  cli->DisplayOutputF("\n");
  // A named set that was found ended the walk on purpose; a name no set
  // bears lists nothing.
  if (!list.all && (status == FSA_STS_NO_MORE_DISK_SETS || status == FSA_STS_SUCCESS)) status = FSA_STS_SUCCESS;
  return FsaCheckStatus(status, cli);
}

int DoDisk_setCreate(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET_ARGS args;
  // Zeroing clears every flag and the resultFlags read after the call. Options not given on the
  // command line are therefore sent as 0.
  std::memset(&args, 0, sizeof(args));
  FSA_DISKSET_CREATE_ARGS& a = args.create;
  a.sparePool = SwitchBool(params, "/spare", 0) ? 1 : 0;
  a.init = SwitchBool(params, "/init", 0) ? 1 : 0;
  a.onPartner = SwitchBool(params, "/partner", 0) ? 1 : 0;
  // The disks are checked before the label, so a list that is too long is refused before the
  // controller is asked for a name.
  if (!Disks(cli, params, 0, a.devices, &a.count)) return 0;
  if (const char* label = SwitchString(params, "/label")) {
    CopyLabel(a.label, label);
  } else {
    char name[FSA_DS_LABEL_SIZE + 1] = {};
    // Passed in as the room in `name`; the one extra byte of `name` stays zero as a terminator.
    u32 length = FSA_DS_LABEL_SIZE;
    const FSA_STATUS named = FsaGetNextDiskSetName(Handle(cli), &length, name);
    // When the controller gives no name, its status is printed and nothing is created.
    if (named != FSA_STS_SUCCESS) {
      FsaCheckStatus(named, cli);
      return 0;
    }
    CopyLabel(a.label, name);
  }
  cli->DisplayOutputF("\n");
  // Zeroed and filled by the controller on success with the new set's number and creator id, which
  // are printed below.
  FSA_DISK_SET set{};
  const FSA_STATUS status = FsaDiskSet(Handle(cli), &set, FSA_DS_OP_CREATE, &args);
  if (status == FSA_STS_SUCCESS) {
    cli->DisplayOutputF("\n");
    cli->DisplayOutputF("%s\n", "Diskset ID");
    cli->DisplayOutputF("%s\n", "------------------------------------  ");
    // The id is printed as two 64-bit hex numbers, the same pair the other disk_set commands take
    // as their first two positionals.
    cli->DisplayOutputF("0x%" PRIx64 " 0x%" PRIx64, set.number, set.creatorId);
  }
  cli->DisplayOutputF("\n");
  // A refused create returns 0 before the drive results are read.
  if (!FsaCheckChangeStatus(status, cli)) return 0;
  // Even after success, a set create bit in resultFlags reports that some drives failed.
  return DriveFailures(cli, a.resultFlags, FSA_DS_RESULT_CREATE, FSA_STS_DISK_SET_CREATE_FAILED);
}

int DoDisk_setAdd(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // The set is named by positionals 0 and 1; the disks to add start at positional 2.
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  args.add.init = SwitchBool(params, "/init", 0) ? 1 : 0;
  if (!Disks(cli, params, 2, args.add.devices, &args.add.count)) return 0;
  if (!Change(cli, &set, FSA_DS_OP_ADD, &args)) return 0;
  // The drive report runs only when the operation itself succeeded.
  return DriveFailures(cli, args.add.resultFlags, FSA_DS_RESULT_ADD, FSA_STS_DISK_SET_ADD_FAILED);
}

int DoDisk_setRemove(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  args.remove.unconditional = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  args.remove.init = SwitchBool(params, "/init", 0) ? 1 : 0;
  if (!Disks(cli, params, 2, args.remove.devices, &args.remove.count)) return 0;
  if (!Change(cli, &set, FSA_DS_OP_REMOVE, &args)) return 0;
  // As with add, a set remove bit means some drives were not removed while the operation went on.
  return DriveFailures(cli, args.remove.resultFlags, FSA_DS_RESULT_REMOVE, FSA_STS_DISK_SET_REMOVE_FAILED);
}

int DoDisk_setDelete(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  args.del.unconditional = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  args.del.initialise = SwitchBool(params, "/init", 0) ? 1 : 0;
  // Delete has no per-drive report; the change status is the whole result.
  return Change(cli, &set, FSA_DS_OP_DELETE, &args);
}

namespace {

// `partner` decides whether /partner is read at all. When it is false, onPartner stays 0 from the
// memset.
int Ownership(CVrenCmdCLI* cli, CParamValueArray& params, _FSA_DISKSET_OPERATION_ op, bool partner) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  args.ownership.unconditional = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  // Take and force ownership can act on the partner; release never does.
  if (partner) args.ownership.onPartner = SwitchBool(params, "/partner", 0) ? 1 : 0;
  return Change(cli, &set, op, &args);
}

int OnlineOffline(CVrenCmdCLI* cli, CParamValueArray& params, _FSA_DISKSET_OPERATION_ op) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  // Online and offline share this path and differ only in the operation sent.
  args.onlineOffline.unconditional = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  return Change(cli, &set, op, &args);
}

}  // namespace

int DoDisk_setTakeOwnership(CVrenCmdCLI* cli, CParamValueArray& params) {
  return Ownership(cli, params, FSA_DS_OP_TAKE_OWNERSHIP, true);
}
int DoDisk_setReleaseOwnership(CVrenCmdCLI* cli, CParamValueArray& params) {
  return Ownership(cli, params, FSA_DS_OP_RELEASE_OWNERSHIP, false);
}
int DoDisk_setForceOwnership(CVrenCmdCLI* cli, CParamValueArray& params) {
  return Ownership(cli, params, FSA_DS_OP_FORCE_OWNERSHIP, true);
}

int DoDisk_setChangeLabel(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  args.changeLabel.unconditional = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  const CParamString label = Positional<CParamString>(params, 2);
  // Without a third positional the new label is the empty text, padded by CopyLabel.
  CopyLabel(args.changeLabel.label, label.Specified() ? label.GetString() : "");
  return Change(cli, &set, FSA_DS_OP_CHANGE_LABEL, &args);
}

int DoDisk_setChangeSparePool(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  // word0 carries the /unconditional choice.
  args.sparePool.word0 = SwitchBool(params, "/unconditional", 0) ? 1 : 0;
  const CParamString kind = Positional<CParamString>(params, 2);
  // At most 15 characters are copied into the zeroed 16-byte buffer, so it stays terminated. A
  // longer word is cut and then matches neither choice.
  char word[16] = {};
  if (kind.Specified()) std::strncpy(word, kind.GetString(), sizeof(word) - 1);
  // Lowercased, so "Spare" and "NONSPARE" are both accepted.
  FA_strlwr(word);
  // Only the two words are taken; a typo is no silent change.
  if (std::strcmp(word, "spare") == 0) {
    args.sparePool.sparePool = 1;
  } else if (std::strcmp(word, "nonspare") == 0) {
    args.sparePool.sparePool = 0;
  } else {
    // Anything else, including no word at all, is refused here, and the controller is never
    // called.
    cli->DisplayCommandError(kBadSparePool);
    return 0;
  }
  return Change(cli, &set, FSA_DS_OP_CHANGE_SPARE_POOL, &args);
}

int DoDisk_setOnline(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OnlineOffline(cli, params, FSA_DS_OP_RESOURCE_ONLINE);
}
int DoDisk_setOffline(CVrenCmdCLI* cli, CParamValueArray& params) {
  return OnlineOffline(cli, params, FSA_DS_OP_RESOURCE_OFFLINE);
}

int DoDisk_setOsManaged(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  FSA_DISK_SET set = NamedSet(params);
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  // Host management is turned on unless /false is given.
  args.osManaged.hostManaged = SwitchBool(params, "/false", 0) ? 0 : 1;
  return Change(cli, &set, FSA_DS_OP_CHANGE_OS_MANAGED, &args);
}
