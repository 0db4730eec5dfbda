// `container list` and the container rows it prints: the header of this
// controller's flavour, one row per container with its member lines and
// name line, member containers of multilevel containers, snapshots through
// the container they are made of, and the containers of a reconfiguration.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_container_display.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"

namespace {

constexpr u32 kInfoBytes = FSA_CONTAINER_INFO_MAX_SIZE;
// This is how many member entries fit in a maximum-size description; larger member counts are
// clamped to it wherever members are walked.
constexpr u32 kMaxMembers = FsaContainerInfoRoom(FSA_CONTAINER_INFO_MAX_SIZE);
// Room of the task list a row reads: four descriptors.
constexpr u32 kRowTaskRoom = 4;
// This byte size is what FsaGetTaskList is told the list can hold, matching the four-entry array
// in PrintTask.
constexpr u32 kRowTaskListBytes = kRowTaskRoom * sizeof(FSA_TASK_DESCRIPTOR);
// This is the width of the number, type, total, other, chunk and usage columns, which continuation
// rows indent past: header widths 6+7+7+4+7+8 make 39. NT adds 3 for the drive-letter column, and
// the cluster column adds 8.
constexpr int kIndentWidth = 39;
constexpr u32 kFlavourQv = 4;            // the OEM flavour of this build: "Channel" wording
constexpr u32 kClusteringFeature = 2;    // feature bit: clustering columns
// A member whose bus is this value prints "?" in the bus column.
constexpr u8 kUnknownBus = 255;
// The label field may fill all 16 bytes without a terminating zero, so it is read with a bound.
constexpr u32 kLabelLength = 16;

struct CodeText {
  u32 code;
  const char* text;
};

const CodeText kUsageTexts[] = {
    {0, "None    "},  {2, "MultPart"},  {3, "UnCfged "},  {4, "Unknown "},  {6, "DeadSnp "},
    {7, "NTFS    "},  {8, "FAT     "},  {10, "Unknown "}, {11, "Netware "}, {12, "Valid   "},
    {13, "Open    "}, {14, "Deleted "}, {15, "FAT32   "}, {16, "UnMap'd "}, {17, "Unknown "},
};

// Task names are seven characters wide; a function code not listed prints nothing.
const CodeText kTaskNames[] = {
    {0, "Zero   "},  {1, "Verify "},  {2, "Exer   "},  {3, "Clear  "},  {4, "Copy   "},  {5, "Create "},
    {7, "Scrub  "},  {8, "Rebuild"},  {9, "Scrub  "},  {12, "VfyRepl"}, {14, "Reconfg"}, {15, "FmtNTFS"},
    {16, "FmtFAT "}, {17, "Rebuild"}, {18, "SS updt"}, {20, "Unknown"},
};

const CodeText kRoleStates[] = {
    {FSA_MORPH_DESTINATION, "Dest   "}, {FSA_MORPH_SOURCE, "Source "}, {FSA_MORPH_COPY, "Copy   "},
    {FSA_MORPH_RAID5, "Raid5  "},       {FSA_MORPH_TEMP, "Temp   "},
};

const CodeText kMirrorStates[] = {
    {FSA_MIRROR_CREATING, "Create "}, {FSA_MIRROR_BROKEN, "Broken "}, {FSA_MIRROR_MERGING, "Merge  "},
    {FSA_MIRROR_NORMAL, "Normal "},
};

// Linear scan that returns the text of the first row with the code, or otherwise when no row
// matches.
template <size_t N>
const char* Lookup(const CodeText (&table)[N], u32 code, const char* otherwise) {
  for (const CodeText& row : table)
    if (row.code == code) return row.text;
  return otherwise;
}

// A description buffer of the largest size a container needs.
struct InfoBuffer {
  // The buffer is zero-filled and nothrow; a failed allocation leaves get() null, which Read
  // answers with out of memory without calling the controller.
  InfoBuffer() : bytes(new (std::nothrow) u8[kInfoBytes]()) {}
  FSA_CONTAINER_INFO* get() const { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  std::unique_ptr<u8[]> bytes;
};

// As used here, next 0 reads the container id names, and next 1 reads the one after id, or the
// first when id is null.
FSA_STATUS Read(void* handle, int next, const tag_FSA_CONTAINER* id, const InfoBuffer& into) {
  if (!into.get()) return FSA_STS_OUT_OF_MEMORY;
  return FsaGetContainerInfo(handle, next, id, into.get(), kInfoBytes);
}

// A container that another one names (the source of a snapshot, a member,
// a container of a reconfiguration) and that is gone: the listing says so
// where the container would be shown, and goes on.
constexpr const char* kMemberLead = "     ";
// A container that has no number, such as an empty slot, is reported by role alone, without a
// number.
void NoteGone(CVrenCmdCLI* cli, const char* lead, const char* role, u32 named) {
  if (named == FSA_NO_CONTAINER)
    cli->DisplayOutputF("%s--  %s was not found\n", lead, role);
  else
    cli->DisplayOutputF("%s--  %s %u was not found\n", lead, role, named);
}

// The copy stops at the first zero byte or at length, whichever comes first.
std::string Text(const char* field, size_t length) { return std::string(field, strnlen(field, length)); }

// The header of the columns: three lines, each of the parts this host and
// this controller show.
void PrintHeader(CVrenCmdCLI* cli, int full) {
  const u32 os = FsaGetOSType();
  const bool nt = FsaIsNTOS(os) != 0;
  const FSA_GENERAL_INFO& g = cli->GetGeneralInfo();
  // Cluster columns appear only on NT and only when the controller reports the clustering feature
  // bit; DoShowContainerEntry applies the same test for its rows.
  const bool clusterColumns = nt && (g.featureBits & kClusteringFeature);
  const bool qv = g.oemFlavour == kFlavourQv;
  // The three lines are built in step, so each piece added must have the same width on all three
  // for the titles to stay over their columns.
  std::string line[3];
  if (nt) {
    line[0] += "   ";
    line[1] += "Dr ";
    line[2] += "-- ";
  }
  if (clusterColumns) {
    line[0] += "Cluster ";
    line[1] += "Partner ";
    line[2] += "------- ";
  }
  line[0] += qv ? "Num          Total  Oth Stripe          Scsi   Partition    "
                : "Num          Total  Oth Chunk          Scsi   Partition    ";
  line[1] += qv ? "Label Type   Size   Ctr Size   Usage   C:ID:L Offset:Size  "
                : "Label Type   Size   Ctr Size   Usage   B:ID:L Offset:Size  ";
  line[2] += "----- ------ ------ --- ------ ------- ------ -------------";
  if (full) {
    line[0] += "                                  Creation       ";
    line[1] += " State   RO Lk Task    Done%  Ent Date   Time    ";
    line[2] += " ------- -- -- ------- ------ --- ------ --------";
    // The boot column uses the same test as the row code, so header and rows gain or lose it
    // together.
    if (bPrintIfNotUnix()) {
      line[0] += " Boot  ";
      line[1] += " Device";
      line[2] += " ------";
    }
    line[0] += " System";
    line[1] += "  Files";
    line[2] += " ------";
  }
  for (const std::string& l : line) cli->DisplayOutputF("%s\n", l.c_str());
}

// The state column of a "/full" row.
const char* StateText(const FSA_CONTAINER_INFO* info, int flags) {
  // The tests run in order of precedence: snapshot flags, then the reconfiguration role, then a
  // missing member, then a mirror half, then the mirror state. Every answer is seven characters
  // wide.
  if (flags & FC_ROW_SNAPSHOTTED) return info->mirrorState == FSA_MIRROR_CREATING ? "SnpdCrt" : "Snapped";
  if (flags & FC_ROW_SNAPSHOT) return info->mirrorState == FSA_MIRROR_CREATING ? "SnpCrt " : "SnpShot";
  if (const char* role = Lookup(kRoleStates, info->morphRole, nullptr)) return role;
  if (info->memberMissing) return "UnProt ";
  if (info->mirrorHalf) return "MirSnap";
  return Lookup(kMirrorStates, info->mirrorState, "       ");
}

// The task column: the first task on the container (on the container under
// reconfiguration for the other roles) and its progress, or blanks.
void PrintTask(CVrenCmdCLI* cli, void* handle, const FSA_CONTAINER_INFO* info) {
  // Thirteen blanks cover the seven-character task name plus the six-character progress field.
  if (!info->taskRunning) {
    cli->DisplayOutputF("             ");
    return;
  }
  // For the reconfiguration roles, the task is looked up on the container under reconfiguration
  // named in the related slot, not on this container.
  tag_FSA_CONTAINER target = info->container;
  switch (info->morphRole) {
    case FSA_MORPH_DESTINATION:
    case FSA_MORPH_COPY:
    case FSA_MORPH_SOURCE:
    case FSA_MORPH_TEMP:
      target = info->related[FsaRelatedSlot(FSA_MORPH_RECONFIGURING)];
      break;
    default:
      break;
  }
  FSA_TASK_DESCRIPTOR list[kRowTaskRoom] = {};
  u32 count = 0;
  const FSA_STATUS listed = FsaGetTaskList(handle, nullptr, &target, list, &count, kRowTaskListBytes);
  // More tasks than the room fill the room, and say so with status 5.
  if ((listed != FSA_STS_SUCCESS && listed != FSA_STS_BUFFER_TOO_SMALL) || count == 0) {
    cli->DisplayOutputF("             ");
    return;
  }
  // Only the first task listed is shown.
  cli->DisplayOutputF("%s", Lookup(kTaskNames, list[0].function, ""));
  FSA_TASK_INFO details{};
  if (FsaGetTaskDetails(handle, list[0].taskId, &details) == FSA_STS_SUCCESS)
    cli->DisplayOutputF(" %3d%% ", static_cast<int>(details.progress / 10));
  else
    cli->DisplayOutputF("      ");
}

}  // namespace

// Prints one container row, then a continuation row for each further device member, then a name
// line if no continuation row took it. Flags carry the row kind in the low four bits, the /full
// columns, the snapshot flags and, for snapshots, the listed number in bits 16-23. It always
// answers 1.
int DoShowContainerEntry(CVrenCmdCLI* cli, const FSA_CONTAINER_INFO* info, int flags, int showName) {
  void* handle = cli->GetCommonInfo()->handle;
  const int kind = flags & FC_ROW_KIND_MASK;
  const int full = flags & FC_ROW_FULL;
  const int snapshotRow = flags & (FC_ROW_SNAPSHOTTED | FC_ROW_SNAPSHOT);
  const u32 os = FsaGetOSType();
  const bool nt = FsaIsNTOS(os) != 0;
  const bool unix = FsaIsUnixOS(os) != 0;
  const bool clusterColumns = nt && (cli->GetGeneralInfo().featureBits & kClusteringFeature);
  const std::string name = Text(info->name, kLabelLength);
  const std::string device = Text(info->rawDeviceName, sizeof(info->rawDeviceName));
  const bool devices = info->membersAreDevices != 0;
  const bool bootOrSystem = info->bootDevice || info->systemDevice;

  // A name line is due when there is a label and showName is set. When the host gives a device
  // name, the line is due instead only on Unix outside QA testing, whether or not a label exists.
  bool namePending = !name.empty() && showName;
  if (!device.empty()) namePending = unix && !fcos_IsQATesting();
  // The name line: the host's device name and the label.
  auto nameText = [&]() {
    std::string text;
    if (unix && !device.empty()) {
      char raw[32];
      std::snprintf(raw, sizeof raw, "%-20.20s ", device.c_str());
      text += raw;
    }
    if (showName) text += name;
    return text;
  };

  if (nt) {
    if (info->driveLetter) cli->DisplayOutputF("%c: ", info->driveLetter);
    else cli->DisplayOutputF("   ");
    if (clusterColumns) {
      // If a serial appears more than once, the last matching index wins; with no match the column
      // reads "unknown".
      int index = -1;
      for (u32 i = 0; i < cli->GetClusteredCount(); ++i)
        if (cli->GetClusteredSerials()[i] == info->container.adapterSerialNumber) index = static_cast<int>(i);
      if (index >= 0) cli->DisplayOutputF("  %2d    ", index);
      else cli->DisplayOutputF("unknown ");
    }
  }
  const int number = static_cast<int>(info->container.number);
  if (snapshotRow) {
    // A snapshot row shows the listed snapshot's number and then the source container's number.
    // For example, snapshot 7 of container 3 prints " 7+ 3 ", with '*' in place of '+' for a boot
    // or system container.
    const int listed = (flags & FC_ROW_LISTED_MASK) >> FC_ROW_LISTED_SHIFT;
    cli->DisplayOutputF(bootOrSystem ? "%2d*%2d " : "%2d+%2d ", listed, number);
  } else if (kind == FC_ROW_MEMBER) {
    cli->DisplayOutputF("  %2d  ", number);
  } else {
    cli->DisplayOutputF(bootOrSystem ? "%2d*   " : "%2d    ", number);
  }
  OutputContainerType(cli, info->baseType);

  const u32 members = info->memberCount < kMaxMembers ? info->memberCount : kMaxMembers;
  // A container with device members gets one row per member, and at least one row. Any other
  // container gets a single row, since its member containers are printed separately.
  const u32 rows = devices ? (members ? members : 1) : 1;
  for (u32 i = 0; i < rows; ++i) {
    if (i > 0) {
      std::string indent = nt ? "    " : " ";
      // The first continuation row carries the pending name in its indent, which clears the need
      // for a separate name line.
      if (namePending) {
        indent += nameText();
        namePending = false;
      }
      // %-*.* both pads and cuts the indent to exactly width; on NT with cluster columns that is
      // 39+3+8 = 50.
      const int width = kIndentWidth + (nt ? 3 : 0) + (nt && clusterColumns ? 8 : 0);
      cli->DisplayOutputF("%-*.*s", width, width, indent.c_str());
    }
    char total[SPACE_SIZE_TEXT_ROOM], offset[SPACE_SIZE_TEXT_ROOM], size[SPACE_SIZE_TEXT_ROOM];
    SpaceSize2Text(info->size, total, 1);
    const FSA_PARTITION& member = *FsaMember(info, i);
    bool missing = false, marked = false;
    if (devices) {
      SpaceSize2Text(member.offset, offset, 1);
      SpaceSize2Text(member.size, size, 1);
      // An offset of 0 marks the member as missing, except in legacy containers. Otherwise the
      // partition is read, and a dead partition replaces ':' with '!' between offset and size.
      if (member.offset == 0 && info->baseType != FSA_CT_LEGACY) {
        missing = true;
      } else {
        FSA_PARTITION_INFO partition{};
        marked = FsaGetFsaPartitionInfo(handle, 0, &member, &partition) == FSA_STS_SUCCESS &&
                 partition.state == FSA_PARTITION_STATE_DEAD;
      }
    }
    // Total, other half, chunk and usage appear on the first row only.
    if (i == 0) {
      cli->DisplayOutputF(" %6s ", total);
      // Member rows leave the other-half column blank.
      if (kind != FC_ROW_MEMBER && info->otherHalf.number != FSA_NO_CONTAINER)
        cli->DisplayOutputF("%2d  ", static_cast<int>(info->otherHalf.number));
      else
        cli->DisplayOutputF("    ");
      if (info->chunkSize != 0) {
        char chunk[SPACE_SIZE_TEXT_ROOM];
        cli->DisplayOutputF("%6s ", SpaceSize2Text(info->chunkSize, chunk, 0));
      } else {
        cli->DisplayOutputF("       ");
      }
      // Member rows leave the usage column as eight blanks.
      cli->DisplayOutputF("%s", kind == FC_ROW_MEMBER ? "        " : Lookup(kUsageTexts, info->usage, "??????  "));
    }
    // Rows of containers without device members end without a newline; the name line below or the
    // caller ends them.
    if (devices) {
      if (missing) {
        cli->DisplayOutputF("  --- Missing ---\n");
        // A missing member's row carries none of the /full columns.
        continue;
      }
      if (member.device.scsi.bus == kUnknownBus) cli->DisplayOutputF("?:");
      else cli->DisplayOutputF("%1d:", member.device.scsi.bus);
      cli->DisplayOutputF("%02d:", member.device.scsi.target);
      cli->DisplayOutputF("%1d ", member.device.scsi.lun);
      cli->DisplayOutputF("%6s%c%6s ", offset, marked ? '!' : ':', size);
      if (full) {
        cli->DisplayOutputF("%s ", StateText(info, flags));
        cli->DisplayOutputF("%s ", info->readOnly && kind != FC_ROW_MEMBER ? "RO" : "  ");
        cli->DisplayOutputF("%s ", info->locked ? "L " : "  ");
        PrintTask(cli, handle, info);
        // The entry column shows the member's index on this row.
        cli->DisplayOutputF("  %2d ", static_cast<int>(i));
        // Creation is printed as month, day and the year modulo 100, each in two digits, followed
        // by the time.
        cli->DisplayOutputF(" %02d%02d%02d %02d:%02d:%02d", info->creationMonth, info->creationDay,
                            info->creationYear % 100, info->creationHour, info->creationMinute,
                            info->creationSecond);
        if (bPrintIfNotUnix()) cli->DisplayOutputF("%s", info->bootDevice ? "   X   " : "       ");
        cli->DisplayOutputF("%s", info->systemDevice ? "    X   " : "        ");
      }
      cli->DisplayOutputF("\n");
    }
  }
  // This is reached when no continuation row took the name, for example for a container with one
  // device member or with member containers.
  if (namePending) {
    // Here the row itself has not yet ended its line.
    if (!devices) cli->DisplayOutputF("\n");
    cli->DisplayOutputF("%s%s", nt ? "    " : " ", nameText().c_str());
    if (devices) cli->DisplayOutputF("\n");
  }
  return 1;
}

int DisplayMorphContainer(CVrenCmdCLI* cli, tag_FSA_CONTAINER container, FSA_MORPH_TYPE role, int flags) {
  // A role slot with no container prints nothing and counts as success.
  if (container.number == FSA_NO_CONTAINER) return 1;
  void* handle = cli->GetCommonInfo()->handle;
  InfoBuffer shown, member;
  FSA_STATUS status = Read(handle, 0, &container, shown);
  if (status == FSA_STS_NO_SUCH_CONTAINER) {
    NoteGone(cli, kMemberLead, "Reconfiguration container", container.number);
    return 1;
  }
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // Only the local copy is changed, so the state column shows the role this container plays in the
  // reconfiguration.
  shown.get()->morphRole = role;
  // The caller's kind bits are dropped so that each row sets its own kind.
  const int base = flags & ~FC_ROW_KIND_MASK;
  DoShowContainerEntry(cli, shown.get(), base | FC_ROW_IN_CONTEXT, 0);
  // A device-member container's row already ended its lines, and it has no member containers to
  // show.
  if (shown.get()->membersAreDevices) return 1;
  cli->DisplayOutputF("\n");
  const u32 count = shown.get()->memberCount < kMaxMembers ? shown.get()->memberCount : kMaxMembers;
  for (u32 i = 0; i < count; ++i) {
    const tag_FSA_CONTAINER id = FsaMemberContainer(shown.get(), i);
    if (id.number == FSA_NO_CONTAINER) {
      cli->DisplayOutputF("     --  No primary container available (unconfigured container)\n");
      continue;
    }
    status = Read(handle, 0, &id, member);
    if (status == FSA_STS_NO_SUCH_CONTAINER) {
      NoteGone(cli, kMemberLead, "Member container", id.number);
      continue;
    }
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    // A member without a role takes the given one, so it is shown in context unless the given role
    // is none.
    if (member.get()->morphRole == FSA_MORPH_NONE) member.get()->morphRole = role;
    const int rowFlags = member.get()->morphRole != FSA_MORPH_NONE
                             ? base | FC_ROW_IN_CONTEXT
                             : (base & ~(FC_ROW_SNAPSHOTTED | FC_ROW_SNAPSHOT)) | FC_ROW_MEMBER;
    DoShowContainerEntry(cli, member.get(), rowFlags, 0);
  }
  return 1;
}

// Lists every container by enumeration, or only the named one when /all is not given. Each
// top-level container is shown with its member containers, snapshots are shown through their
// source, and a reconfiguration is shown with the containers of its roles.
int DoContainerList(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = cli->GetCommonInfo()->handle;
  const int all = SwitchBool(params, "/all", 0);
  const int full = SwitchBool(params, "/full", 0);
  CParamContainer named = Positional<CParamContainer>(params, 0);
  // /all lists everything even when a container is named.
  const bool listAll = !named.Specified() || all;

  tag_FSA_CONTAINER id{};
  const tag_FSA_CONTAINER* from = nullptr;
  int next = 1;
  // A named container is checked and then read directly with next 0, and the loop ends after it.
  if (!listAll) {
    if (!FixUpExistingContainer(cli, named)) return 0;
    id = named;
    from = &id;
    next = 0;
  }
  const int base = full ? FC_ROW_FULL : 0;
  InfoBuffer current, related, member;
  bool shownAny = false;
  for (;;) {
    FSA_STATUS status = Read(handle, next, from, current);
    if (status != FSA_STS_SUCCESS) {
      // Only the end of the enumeration, or no such container, means that
      // there is nothing (more) to show; any other failure is reported.
      if (status == (listAll ? FSA_STS_NO_MORE_CONTAINERS : FSA_STS_NO_SUCH_CONTAINER)) break;
      return FsaCheckStatus(status, cli);
    }
    // The header is printed only once a container has been read, so an empty result prints just
    // the not-found line.
    if (!shownAny) PrintHeader(cli, full);
    shownAny = true;

    FSA_CONTAINER_INFO* shown = current.get();
    const tag_FSA_CONTAINER listed = shown->container;
    int flags = base;
    const u32 type = shown->baseType;
    if ((type == FSA_CT_SNAPSHOTTED || type == FSA_CT_SNAPSHOT) && shown->memberCount > 0) {
      // A snapshot is shown through the container it is made of.
      const tag_FSA_CONTAINER source = FsaMemberContainer(shown, 0);
      // A source slot with no number is treated as a gone container without a read.
      status = source.number == FSA_NO_CONTAINER ? FSA_STS_NO_SUCH_CONTAINER : Read(handle, 0, &source, related);
      if (status == FSA_STS_NO_SUCH_CONTAINER) {
        char lead[16];
        // The lead puts the listed container's number in the number column ahead of the note.
        std::snprintf(lead, sizeof lead, "%2u    ", listed.number);
        NoteGone(cli, lead, type == FSA_CT_SNAPSHOTTED ? "Snapshot source container" : "Snapshot backing container",
                 source.number);
        cli->DisplayOutputF("\n");
        shown = nullptr;
      } else if (status != FSA_STS_SUCCESS) {
        return FsaCheckStatus(status, cli);
      } else {
        FSA_CONTAINER_INFO* made = related.get();
        // The snapshot's own usage, drive letter, read-only state and partner are laid over the
        // source's description, so the row shows the source's size and members with the snapshot's
        // columns.
        made->usage = shown->usage;
        made->driveLetter = shown->driveLetter;
        made->readOnly = shown->readOnly;
        made->otherHalf = shown->snapshotPartner;
        // Only the low eight bits fit in bits 16-23, so a listed number of 300 would be shown as
        // 44.
        flags |= static_cast<int>((listed.number & 0xFF) << FC_ROW_LISTED_SHIFT);
        flags |= type == FSA_CT_SNAPSHOTTED ? FC_ROW_SNAPSHOTTED : FC_ROW_SNAPSHOT;
        // Clearing containing lets the source pass the top-level test below and get a row even if
        // it belongs to another container.
        made->containing.number = FSA_NO_CONTAINER;
        shown = made;
      }
    }

    if (shown == nullptr) {
      // Its note is written.
    } else if (shown->morphRole == FSA_MORPH_RECONFIGURING) {
      // The reconfiguring container is shown first, then the container in each role slot.
      DoShowContainerEntry(cli, shown, flags | FC_ROW_IN_CONTEXT, 1);
      cli->DisplayOutputF("\n");
      const FSA_MORPH_TYPE roles[] = {FSA_MORPH_DESTINATION, FSA_MORPH_SOURCE, FSA_MORPH_TEMP, FSA_MORPH_COPY,
                                      FSA_MORPH_RAID5};
      for (FSA_MORPH_TYPE role : roles) {
        // The destination comes first, so without /full only it is shown.
        if (role != FSA_MORPH_DESTINATION && !full) break;
        if (!DisplayMorphContainer(cli, shown->related[FsaRelatedSlot(role)], role, flags)) return 0;
      }
      cli->DisplayOutputF("\n");
    } else if (shown->containing.number == FSA_NO_CONTAINER && shown->morphRole == FSA_MORPH_NONE) {
      // Containers that belong to another container or play a reconfiguration role get no row of
      // their own here; they appear under their parent or their reconfiguration.
      bool printed = true;
      if (shown->membersAreDevices) {
        DoShowContainerEntry(cli, shown, flags | FC_ROW_DISKS, 1);
      } else {
        const u32 count = shown->memberCount < kMaxMembers ? shown->memberCount : kMaxMembers;
        u32 first = 0;
        while (first < count && FsaMemberContainer(shown, first).number == FSA_NO_CONTAINER) ++first;
        // Only the first member with a number is read, to find out whether a reconfiguration uses
        // it as its source.
        if (first < count) {
          const tag_FSA_CONTAINER firstId = FsaMemberContainer(shown, first);
          status = Read(handle, 0, &firstId, member);
          // A first member that is gone does not stop the container from being shown.
          if (status != FSA_STS_SUCCESS && status != FSA_STS_NO_SUCH_CONTAINER) return FsaCheckStatus(status, cli);
          // A container whose member is a reconfiguration's source is shown
          // by the reconfiguration.
          printed = status != FSA_STS_SUCCESS ||
                    member.get()->related[FsaRelatedSlot(FSA_MORPH_SOURCE)].number == FSA_NO_CONTAINER;
        }
        if (printed) {
          DoShowContainerEntry(cli, shown, flags | FC_ROW_IN_CONTEXT, 1);
          cli->DisplayOutputF("\n");
          for (u32 i = 0; i < count; ++i) {
            const tag_FSA_CONTAINER memberId = FsaMemberContainer(shown, i);
            if (memberId.number == FSA_NO_CONTAINER) {
              cli->DisplayOutputF("     --  No primary container available (unconfigured container)\n");
              continue;
            }
            status = Read(handle, 0, &memberId, member);
            if (status == FSA_STS_NO_SUCH_CONTAINER) {
              NoteGone(cli, kMemberLead, "Member container", memberId.number);
              continue;
            }
            if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
            // Members with a role stay in context, while plain members drop the snapshot flags and
            // use the member kind.
            const int rowFlags = member.get()->morphRole != FSA_MORPH_NONE
                                     ? flags | FC_ROW_IN_CONTEXT
                                     : (flags & ~(FC_ROW_SNAPSHOTTED | FC_ROW_SNAPSHOT)) | FC_ROW_MEMBER;
            DoShowContainerEntry(cli, member.get(), rowFlags, 0);
          }
        }
      }
      // A blank line separates each shown group.
      if (printed) cli->DisplayOutputF("\n");
    }

    // The walk goes on from the listed container's own id, not the snapshot source swapped in
    // above, so the enumeration is not disturbed.
    id = listed;
    from = &id;
    next = 1;
    if (!listAll) break;
  }
  // Only when nothing at all was read does the listing print a not-found line.
  if (!shownAny) cli->DisplayOutputF(listAll ? "No containers found.\n" : "Container not found.\n");
  return 1;
}
