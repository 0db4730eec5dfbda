// The standard command tree: the groups container, controller, diagnostic, disk,
// disk_set, enclosure, logfile, mail and task.
#include <iterator>

#include "cli/fc_table.h"
#include "cli/fc_tables.h"
#include "commands/fc_handlers.h"

namespace {

// Command rows: keyword, format, help id, handler, context mask, sub-table,
// switch table, 0. Switch rows: name, type, context mask, help id.
// Where help or availability differs by OEM flavour a word has twin rows (or
// switches) whose masks split the OEM bits, so each context sees one of them.

// Rows refer to tables declared here and defined below in listing order.
extern const CVrenCmdCommandTable CommandTableForContainer;
// Command rows hold pointers to sub-tables that are defined further down, so every sub-table is
// declared here first. Inside the unnamed namespace these extern declarations stay local to this
// file. Their order does not matter, only that each comes before its first use.
extern const CVrenCmdCommandTable CommandTableForContainerAssign;
extern const CVrenCmdCommandTable CommandTableForContainerCreate;
extern const CVrenCmdCommandTable CommandTableForContainerExtend;
extern const CVrenCmdCommandTable CommandTableForContainerRemove;
extern const CVrenCmdCommandTable CommandTableForContainerRestore;
extern const CVrenCmdCommandTable CommandTableForContainerSet;
extern const CVrenCmdCommandTable CommandTableForContainerShow;
extern const CVrenCmdCommandTable CommandTableForContainerUpdate;
extern const CVrenCmdCommandTable CommandTableForController;
extern const CVrenCmdCommandTable CommandTableForControllerSet;
extern const CVrenCmdCommandTable CommandTableForControllerShow;
extern const CVrenCmdCommandTable CommandTableForControllerFirmware;
extern const CVrenCmdCommandTable CommandTableForDiagnostic;
extern const CVrenCmdCommandTable CommandTableForDiagnosticClear;
extern const CVrenCmdCommandTable CommandTableForDiagnosticDump;
// Declared among the diagnostic tables and reached through the diagnostic row named moderation,
// though its name says Config.
extern const CVrenCmdCommandTable CommandTableForConfigModeration;
extern const CVrenCmdCommandTable CommandTableForConfigModerationShow;
extern const CVrenCmdCommandTable CommandTableForConfigModerationSet;
extern const CVrenCmdCommandTable CommandTableForDiagnosticSet;
extern const CVrenCmdCommandTable CommandTableForDiagnosticShow;
extern const CVrenCmdCommandTable CommandTableForDiagnosticSoftError;
extern const CVrenCmdCommandTable CommandTableForDisk;
extern const CVrenCmdCommandTable CommandTableForDiskRemove;
extern const CVrenCmdCommandTable CommandTableForDiskSet;
extern const CVrenCmdCommandTable CommandTableForDiskShow;
// Differs from CommandTableForDisk only by the underscore; it backs the root row disk_set.
extern const CVrenCmdCommandTable CommandTableForDisk_set;
extern const CVrenCmdCommandTable CommandTableForEnclosure;
extern const CVrenCmdCommandTable CommandTableForEnclosureActivate;
extern const CVrenCmdCommandTable CommandTableForEnclosureIdentify;
extern const CVrenCmdCommandTable CommandTableForEnclosurePrepare;
extern const CVrenCmdCommandTable CommandTableForEnclosureSet;
extern const CVrenCmdCommandTable CommandTableForEnclosureShow;
extern const CVrenCmdCommandTable CommandTableForLogfile;
extern const CVrenCmdCommandTable CommandTableForMail;
extern const CVrenCmdCommandTable CommandTableForMailClear;
extern const CVrenCmdCommandTable CommandTableForMailShow;
extern const CVrenCmdCommandTable CommandTableForMailSet;
extern const CVrenCmdCommandTable CommandTableForTask;

// root table, always registered
const SVrenCmdCommandEntry CommandArrayForStd[] = {
    {"container", nullptr, 987, nullptr, 0, &CommandTableForContainer, nullptr, 0},
    {"controller", nullptr, 988, nullptr, 0, &CommandTableForController, nullptr, 0},
    {"diagnostic", nullptr, 989, nullptr, 0, &CommandTableForDiagnostic, nullptr, 0},
    {"disk", nullptr, 990, nullptr, 0, &CommandTableForDisk, nullptr, 0},
    {"enclosure", nullptr, 991, nullptr, 0, &CommandTableForEnclosure, nullptr, 0},
    {"mail", nullptr, 992, nullptr, 0x9, &CommandTableForMail, nullptr, 0},
    {"logfile", nullptr, 993, nullptr, 0, &CommandTableForLogfile, nullptr, 0},
    {"task", nullptr, 994, nullptr, 0, &CommandTableForTask, nullptr, 0},
    {"disk_set", nullptr, 990, nullptr, 0xff, &CommandTableForDisk_set, nullptr, 0},
};

// The two switches carry different masks, 0xff00 and 0xff0b, so the contexts that offer /always on
// delete need not be those that offer /unconditional.
const SVrenCmdSwitchEntry SwitchArrayForContainerDelete[] = {
    {"/always", "boolean", 0xff00, 672},
    {"/unconditional", "boolean", 0xff0b, 673},
};
// std::size counts the array at compile time, so adding or removing a row needs no count to be
// edited; the same holds for every table below.
const CVrenCmdSwitchTable SwitchTableForContainerDelete(
    SwitchArrayForContainerDelete, std::size(SwitchArrayForContainerDelete));

// All six switches share mask 0xff01. /file_system and /label take strings here, while
// /file_system is a boolean in the extend tables; each switch table stands alone.
const SVrenCmdSwitchEntry SwitchArrayForContainerFormat[] = {
    {"/allocation_size", "integer", 0xff01, 683},
    {"/compressed", "boolean", 0xff01, 684},
    {"/file_system", "string", 0xff01, 685},
    {"/label", "string", 0xff01, 686},
    {"/quick", "boolean", 0xff01, 687},
    {"/wait", "boolean", 0xff01, 1079},
};
const CVrenCmdSwitchTable SwitchTableForContainerFormat(
    SwitchArrayForContainerFormat, std::size(SwitchArrayForContainerFormat));

// The /all and /full pair recurs in the disk list and enclosure list tables with help ids of their
// own (754 and 755, 964 and 965), so changing the help for one list leaves the others as they are.
const SVrenCmdSwitchEntry SwitchArrayForContainerList[] = {
    {"/all", "boolean", 0xff00, 653},
    {"/full", "boolean", 0xff00, 654},
};
const CVrenCmdSwitchTable SwitchTableForContainerList(
    SwitchArrayForContainerList, std::size(SwitchArrayForContainerList));

// Fourteen switches. The two /chunk_size rows form a twin pair as described at the top, with masks
// 0x500 and 0x200 and help ids 1024 and 1025. /stripe_size appears only under 0x200. /raid01 and
// /raid10 share help id 1033.
const SVrenCmdSwitchEntry SwitchArrayForContainerReconfigure[] = {
    {"/chunk_size", "integer", 0x500, 1024},
    {"/chunk_size", "integer", 0x200, 1025},
    {"/stripe_size", "integer", 0x200, 1026},
    {"/extend_fs", "boolean", 0xff01, 1038},
    {"/mirror", "boolean", 0xff00, 1029},
    {"/partition_move", "boolean", 0xff00, 1028},
    {"/partition_size", "integer", 0xff00, 1023},
    {"/raid5", "boolean", 0xff00, 1032},
    {"/raid01", "boolean", 0xff00, 1033},
    {"/raid10", "boolean", 0xff00, 1033},
    {"/restart", "boolean", 0xff00, 1039},
    {"/stripe", "boolean", 0xff00, 1030},
    {"/volume", "boolean", 0xff00, 1031},
    {"/wait", "boolean", 0xff00, 1037},
};
const CVrenCmdSwitchTable SwitchTableForContainerReconfigure(
    SwitchArrayForContainerReconfigure, std::size(SwitchArrayForContainerReconfigure));

// Three switches, all under 0xff00; /io_delay is the only integer among them.
const SVrenCmdSwitchEntry SwitchArrayForContainerScrub[] = {
    {"/io_delay", "integer", 0xff00, 662},
    {"/no_repair", "boolean", 0xff00, 664},
    {"/wait", "boolean", 0xff00, 663},
};
const CVrenCmdSwitchTable SwitchTableForContainerScrub(
    SwitchArrayForContainerScrub, std::size(SwitchArrayForContainerScrub));

// Both switches carry 0x500. This table is attached to the container row named clear, which runs
// DoContainerZero.
const SVrenCmdSwitchEntry SwitchArrayForContainerZero[] = {
    {"/always", "boolean", 0x500, 674},
    {"/wait", "boolean", 0x500, 675},
};
const CVrenCmdSwitchTable SwitchTableForContainerZero(
    SwitchArrayForContainerZero, std::size(SwitchArrayForContainerZero));

// group "container"
const SVrenCmdCommandEntry CommandArrayForContainer[] = {
    {"add_level", "!container", 676, DoContainerAdd_level, 0, nullptr, nullptr, 0},
    {"assign", nullptr, 677, nullptr, 0x1, &CommandTableForContainerAssign, nullptr, 0},
    {"create", nullptr, 678, nullptr, 0, &CommandTableForContainerCreate, nullptr, 0},
    {"delete", "!container", 679, DoContainerDelete, 0, nullptr, &SwitchTableForContainerDelete, 0},
    {"extend", nullptr, 680, nullptr, 0x1, &CommandTableForContainerExtend, nullptr, 0},
    {"format", "!string", 682, DoContainerFormat, 0x1, nullptr, &SwitchTableForContainerFormat, 0},
    {"list", "?container", 681, DoContainerList, 0, nullptr, &SwitchTableForContainerList, 0},
    {"lock", "!container", 688, DoContainerLock, 0, nullptr, nullptr, 0},
    {"move", "!container !container", 690, DoContainerMove, 0, nullptr, nullptr, 0},
    {"offline", "!container", 689, DoContainerOffline, 0, nullptr, nullptr, 0},
    {"promote", "!container", 691, DoContainerPromote, 0, nullptr, nullptr, 0},
    {"readonly", "!container", 692, DoContainerReadonly, 0, nullptr, nullptr, 0},
    {"readwrite", "!container", 693, DoContainerReadwrite, 0, nullptr, nullptr, 0},
    {"reconfigure", "!container ~scsi_device", 1022, DoContainerReconfigure, 0, nullptr, &SwitchTableForContainerReconfigure, 0},
    {"release_cache", "!container", 1041, DoContainerReleaseCache, 0, nullptr, nullptr, 0},
    {"remove", nullptr, 694, nullptr, 0, &CommandTableForContainerRemove, nullptr, 0},
    {"restore", nullptr, 1080, nullptr, 0, &CommandTableForContainerRestore, nullptr, 0},
    {"scrub", "!container", 695, DoContainerScrub, 0, nullptr, &SwitchTableForContainerScrub, 0},
    {"set", nullptr, 696, nullptr, 0, &CommandTableForContainerSet, nullptr, 0},
    {"show", nullptr, 697, nullptr, 0, &CommandTableForContainerShow, nullptr, 0},
    {"split", "!container", 701, DoContainerSplit, 0, nullptr, nullptr, 0},
    {"unmirror", "!container", 702, DoContainerUnmirror, 0, nullptr, nullptr, 0},
    {"unlock", "!container", 703, DoContainerUnlock, 0, nullptr, nullptr, 0},
    {"update", nullptr, 698, nullptr, 0x10609, &CommandTableForContainerUpdate, nullptr, 0},
    {"clear", "!container", 705, DoContainerZero, 0x50b, nullptr, &SwitchTableForContainerZero, 0},
};
// Twenty-five rows. Eight of them (assign, create, extend, remove, restore, set, show, update)
// have no format and no handler and only lead to a sub-table; the rest have a handler and no
// sub-table. The keyword clear runs DoContainerZero with the Zero switch table, so the handler and
// table names there do not follow the keyword.
const CVrenCmdCommandTable CommandTableForContainer(
    CommandArrayForContainer, std::size(CommandArrayForContainer));

// group "container assign"
const SVrenCmdCommandEntry CommandArrayForContainerAssign[] = {
    {"drive_letter", "!container ?string", 610, DoContainerAssignDrive_letter, 0x1, nullptr, nullptr, 0},
};
// One row. Its mask 0x1 matches that of the container row assign that leads here.
const CVrenCmdCommandTable CommandTableForContainerAssign(
    CommandArrayForContainerAssign, std::size(CommandArrayForContainerAssign));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateMirror[] = {
    {"/wait", "boolean", 0xff00, 612},
    {"/io_delay", "integer", 0xff00, 613},
};
// mirror and mmirror offer the same two switch names in opposite orders, with help ids 612 and 613
// against 614 and 615. The tables are separate objects, so either can change alone.
const CVrenCmdSwitchTable SwitchTableForContainerCreateMirror(
    SwitchArrayForContainerCreateMirror, std::size(SwitchArrayForContainerCreateMirror));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateMmirror[] = {
    {"/io_delay", "integer", 0xff00, 614},
    {"/wait", "boolean", 0xff00, 615},
};
// The mmirror switches: /io_delay first, then /wait.
const CVrenCmdSwitchTable SwitchTableForContainerCreateMmirror(
    SwitchArrayForContainerCreateMmirror, std::size(SwitchArrayForContainerCreateMmirror));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateMstripe[] = {
    {"/chunk_size", "integer", 0x500, 620},
    {"/chunk_size", "integer", 0x200, 621},
    {"/stripe_size", "integer", 0x200, 622},
    {"/label", "string", 0xff00, 623},
};
// Another twin /chunk_size pair under 0x500 and 0x200, with /stripe_size under 0x200 alone and
// /label under 0xff00.
const CVrenCmdSwitchTable SwitchTableForContainerCreateMstripe(
    SwitchArrayForContainerCreateMstripe, std::size(SwitchArrayForContainerCreateMstripe));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateMvolume[] = {
    {"/label", "string", 0xff00, 624},
};
// Holds /label alone, with help id 624, separate from the mstripe /label with 623.
const CVrenCmdSwitchTable SwitchTableForContainerCreateMvolume(
    SwitchArrayForContainerCreateMvolume, std::size(SwitchArrayForContainerCreateMvolume));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateRaid5[] = {
    {"/cache", "boolean", 0xff00, 1057},
    {"/chunk_size", "integer", 0x500, 625},
    {"/chunk_size", "integer", 0x200, 626},
    {"/stripe_size", "integer", 0x200, 627},
    {"/label", "string", 0xff00, 628},
    {"/scrub", "boolean", 0xff0b, 629},
    {"/wait", "boolean", 0xff00, 630},
    {"/clear", "boolean", 0x50b, 631},
};
// Eight switches. /cache uses help id 1057 here and also in the stripe and volume tables. /clear
// carries 0x50b, the same mask as the container row clear, and /scrub carries 0xff0b.
const CVrenCmdSwitchTable SwitchTableForContainerCreateRaid5(
    SwitchArrayForContainerCreateRaid5, std::size(SwitchArrayForContainerCreateRaid5));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateSnapshot[] = {
    {"/chunk_size", "integer", 0x10409, 632},
    {"/chunk_size", "integer", 0x10209, 633},
    {"/stripe_size", "integer", 0x10209, 634},
    {"/compact", "boolean", 0x10609, 636},
    {"/safe_mode", "boolean", 0x10609, 635},
};
// The twin /chunk_size masks 0x10409 and 0x10209 differ only in 0x400 against 0x200. Together they
// cover the bits of 0x10609, the mask of the other three switches and of the snapshot row.
const CVrenCmdSwitchTable SwitchTableForContainerCreateSnapshot(
    SwitchArrayForContainerCreateSnapshot, std::size(SwitchArrayForContainerCreateSnapshot));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateStripe[] = {
    {"/cache", "boolean", 0xff00, 1057},
    {"/chunk_size", "integer", 0x500, 637},
    {"/chunk_size", "integer", 0x200, 638},
    {"/stripe_size", "integer", 0x200, 639},
    {"/label", "string", 0xff00, 640},
};
// Same /cache, twin /chunk_size and /stripe_size layout as the raid5 table, with help ids of its
// own apart from /cache.
const CVrenCmdSwitchTable SwitchTableForContainerCreateStripe(
    SwitchArrayForContainerCreateStripe, std::size(SwitchArrayForContainerCreateStripe));

const SVrenCmdSwitchEntry SwitchArrayForContainerCreateVolume[] = {
    {"/cache", "boolean", 0xff00, 1057},
    {"/label", "string", 0xff00, 641},
};
// /cache with the shared help id 1057, and a /label of its own.
const CVrenCmdSwitchTable SwitchTableForContainerCreateVolume(
    SwitchArrayForContainerCreateVolume, std::size(SwitchArrayForContainerCreateVolume));

// group "container create"
const SVrenCmdCommandEntry CommandArrayForContainerCreate[] = {
    {"mirror", "!container !scsi_device", 642, DoContainerCreateMirror, 0, nullptr, &SwitchTableForContainerCreateMirror, 0},
    {"mmirror", "!container !scsi_device ~scsi_device", 643, DoContainerCreateMmirror, 0, nullptr, &SwitchTableForContainerCreateMmirror, 0},
    {"mstripe", "!container ~container", 644, DoContainerCreateMstripe, 0, nullptr, &SwitchTableForContainerCreateMstripe, 0},
    {"mvolume", "!container ~container", 645, DoContainerCreateMvolume, 0, nullptr, &SwitchTableForContainerCreateMvolume, 0},
    {"raid5", "!free_space ~scsi_device", 646, DoContainerCreateRaid5, 0, nullptr, &SwitchTableForContainerCreateRaid5, 0},
    {"snapshot", "!container !container", 647, DoContainerCreateSnapshot, 0x10609, nullptr, &SwitchTableForContainerCreateSnapshot, 0},
    {"stripe", "!free_space ~scsi_device", 648, DoContainerCreateStripe, 0, nullptr, &SwitchTableForContainerCreateStripe, 0},
    {"volume", "!free_space ~free_space", 649, DoContainerCreateVolume, 0, nullptr, &SwitchTableForContainerCreateVolume, 0},
};
// Eight leaf rows, each with its own switch table. Only snapshot carries a mask, 0x10609. raid5,
// stripe and volume begin their formats with free_space, the others with container.
const CVrenCmdCommandTable CommandTableForContainerCreate(
    CommandArrayForContainerCreate, std::size(CommandArrayForContainerCreate));

const SVrenCmdSwitchEntry SwitchArrayForContainerExtendMvolume[] = {
    {"/file_system", "boolean", 0xff01, 650},
};
// Same single boolean /file_system with help id 650 as the volume table below. They are two
// objects, so editing one leaves the other as it is.
const CVrenCmdSwitchTable SwitchTableForContainerExtendMvolume(
    SwitchArrayForContainerExtendMvolume, std::size(SwitchArrayForContainerExtendMvolume));

const SVrenCmdSwitchEntry SwitchArrayForContainerExtendVolume[] = {
    {"/file_system", "boolean", 0xff01, 650},
};
// Twin of the mvolume switch table above.
const CVrenCmdSwitchTable SwitchTableForContainerExtendVolume(
    SwitchArrayForContainerExtendVolume, std::size(SwitchArrayForContainerExtendVolume));

// group "container extend"
const SVrenCmdCommandEntry CommandArrayForContainerExtend[] = {
    {"file_system", "!container", 1040, DoContainerExtendFileSystem, 0x1, nullptr, nullptr, 0},
    {"mvolume", "!container !container ~container", 651, DoContainerExtendMvolume, 0x1, nullptr, &SwitchTableForContainerExtendMvolume, 0},
    {"volume", "!container !free_space ~free_space", 652, DoContainerExtendVolume, 0x1, nullptr, &SwitchTableForContainerExtendVolume, 0},
};
// Three rows, all with mask 0x1 like the container row extend; only file_system has no switch
// table.
const CVrenCmdCommandTable CommandTableForContainerExtend(
    CommandArrayForContainerExtend, std::size(CommandArrayForContainerExtend));

const SVrenCmdSwitchEntry SwitchArrayForContainerRemoveSnapshot[] = {
    {"/unconditional", "boolean", 0x10609, 661},
};
// /unconditional here carries the snapshot mask 0x10609, unlike the 0xff0b /unconditional of
// container delete.
const CVrenCmdSwitchTable SwitchTableForContainerRemoveSnapshot(
    SwitchArrayForContainerRemoveSnapshot, std::size(SwitchArrayForContainerRemoveSnapshot));

// group "container remove"
const SVrenCmdCommandEntry CommandArrayForContainerRemove[] = {
    {"drive_letter", "!string", 656, DoContainerRemoveDrive_letter, 0x1, nullptr, nullptr, 0},
    {"failover", "!container !scsi_device ~scsi_device", 657, DoContainerRemoveFailover, 0, nullptr, nullptr, 0},
    {"file_system", "!container", 659, DoContainerRemoveFile_system, 0x1, nullptr, nullptr, 0},
    {"global_failover", "!scsi_device ~scsi_device", 658, DoContainerRemoveGlobalFailover, 0, nullptr, nullptr, 0},
    {"snapshot", "!container", 660, DoContainerRemoveSnapshot, 0x10609, nullptr, &SwitchTableForContainerRemoveSnapshot, 0},
};
// Five rows. drive_letter takes a single string, while assign drive_letter takes a container and
// then a string. failover and global_failover use the same formats as the rows of the same names
// under container set.
const CVrenCmdCommandTable CommandTableForContainerRemove(
    CommandArrayForContainerRemove, std::size(CommandArrayForContainerRemove));

// group "container restore"
const SVrenCmdCommandEntry CommandArrayForContainerRestore[] = {
    {"RAID5", "!container", 1081, DoContainerRestoreRaid5, 0, nullptr, nullptr, 0},
};
// The keyword is written RAID5 in capitals, unlike the lower-case words around it; the handler is
// DoContainerRestoreRaid5.
const CVrenCmdCommandTable CommandTableForContainerRestore(
    CommandArrayForContainerRestore, std::size(CommandArrayForContainerRestore));

const SVrenCmdSwitchEntry SwitchArrayForContainerSetCache[] = {
    {"/read_cache_enable", "boolean", 0xff00, 1014},
    {"/unprotected", "boolean", 0xff00, 1016},
    {"/write_cache_enable", "boolean", 0xff00, 1015},
};
// Three boolean switches, all under 0xff00.
const CVrenCmdSwitchTable SwitchTableForContainerSetCache(
    SwitchArrayForContainerSetCache, std::size(SwitchArrayForContainerSetCache));

// group "container set"
const SVrenCmdCommandEntry CommandArrayForContainerSet[] = {
    {"cache", "!container", 1011, DoContainerSetCache, 0, nullptr, &SwitchTableForContainerSetCache, 0},
    {"failover", "!container !scsi_device ~scsi_device", 665, DoContainerSetFailover, 0, nullptr, nullptr, 0},
    {"global_failover", "!scsi_device ~scsi_device", 666, DoContainerSetGlobalFailover, 0, nullptr, nullptr, 0},
    {"io_delay", "!container !integer", 667, DoContainerSetIo_delay, 0, nullptr, nullptr, 0},
    {"label", "!container !string", 668, DoContainerSetLabel, 0, nullptr, nullptr, 0},
};
// Five leaf rows, and only cache has switches. io_delay takes an integer and label a string after
// the container.
const CVrenCmdCommandTable CommandTableForContainerSet(
    CommandArrayForContainerSet, std::size(CommandArrayForContainerSet));

// group "container show"
const SVrenCmdCommandEntry CommandArrayForContainerShow[] = {
    {"cache", "!container", 1012, DoContainerShowCache, 0, nullptr, nullptr, 0},
    {"failover", "?container", 669, DoContainerShowFailover, 0, nullptr, nullptr, 0},
    {"file_system", "?container", 670, DoContainerShowFile_system, 0x20000, nullptr, nullptr, 0},
    {"snapshot", "!container", 671, DoContainerShowSnapshot, 0x10609, nullptr, nullptr, 0},
};
// Four rows. file_system carries 0x20000, a mask no other row in this table uses; snapshot carries
// 0x10609 like the other snapshot rows.
const CVrenCmdCommandTable CommandTableForContainerShow(
    CommandArrayForContainerShow, std::size(CommandArrayForContainerShow));

const SVrenCmdSwitchEntry SwitchArrayForContainerUpdateSnapshot[] = {
    {"/wait", "boolean", 0x10609, 700},
};
// /wait under the snapshot mask 0x10609.
const CVrenCmdSwitchTable SwitchTableForContainerUpdateSnapshot(
    SwitchArrayForContainerUpdateSnapshot, std::size(SwitchArrayForContainerUpdateSnapshot));

// group "container update"
const SVrenCmdCommandEntry CommandArrayForContainerUpdate[] = {
    {"snapshot", "!container", 699, DoContainerUpdateSnapshot, 0x10609, nullptr, &SwitchTableForContainerUpdateSnapshot, 0},
};
// One row; the container row update that leads here carries the same 0x10609.
const CVrenCmdCommandTable CommandTableForContainerUpdate(
    CommandArrayForContainerUpdate, std::size(CommandArrayForContainerUpdate));

const SVrenCmdSwitchEntry SwitchArrayForControllerBattery_recondition[] = {
    {"/cluster_partner", "integer", 0xcff09, 1075},
};
// /cluster_partner here carries 0xcff09, as in the diagnostic battery_replace table, while most
// /cluster_partner switches in this file carry 0x4ff09.
const CVrenCmdSwitchTable SwitchTableForControllerBattery_recondition(
    SwitchArrayForControllerBattery_recondition, std::size(SwitchArrayForControllerBattery_recondition));

const SVrenCmdSwitchEntry SwitchArrayForControllerList[] = {
    {"/domain", "string", 0xff09, 591},
};
// /domain is a string switch; the list row's format is ?string as well.
const CVrenCmdSwitchTable SwitchTableForControllerList(
    SwitchArrayForControllerList, std::size(SwitchArrayForControllerList));

const SVrenCmdSwitchEntry SwitchArrayForControllerReset_scsi_bus[] = {
    {"/cluster_partner", "integer", 0x4ff09, 603},
};
// Shared by three controller rows: both reset_scsi_bus rows and reset_scsi_channel point at this
// one table.
const CVrenCmdSwitchTable SwitchTableForControllerReset_scsi_bus(
    SwitchArrayForControllerReset_scsi_bus, std::size(SwitchArrayForControllerReset_scsi_bus));

// group "controller"
const SVrenCmdCommandEntry CommandArrayForController[] = {
    {"battery_recondition", "", 1074, DoControllerBattery_recondition, 0x800ff, nullptr, &SwitchTableForControllerBattery_recondition, 0},
    {"details", "", 592, DoControllerDetails, 0, nullptr, nullptr, 0},
    {"free_snapshots", "", 593, DoControllerFree_snapshots, 0x10609, nullptr, nullptr, 0},
    {"list", "?string", 595, DoControllerList, 0, nullptr, &SwitchTableForControllerList, 0},
    {"pause_io", "?integer", 596, DoControllerPause_io, 0xff0b, nullptr, nullptr, 0},
    {"rescan", "", 598, DoControllerRescan, 0, nullptr, nullptr, 0},
    {"reset_scsi_bus", "!integer", 600, DoControllerReset_scsi_bus, 0x500, nullptr, &SwitchTableForControllerReset_scsi_bus, 0},
    {"reset_scsi_bus", "!integer", 602, DoControllerReset_scsi_bus, 0x200, nullptr, &SwitchTableForControllerReset_scsi_bus, 0},
    {"reset_scsi_channel", "!integer", 601, DoControllerReset_scsi_bus, 0x200, nullptr, &SwitchTableForControllerReset_scsi_bus, 0},
    {"resume_io", "", 604, DoControllerResume_io, 0, nullptr, nullptr, 0},
    {"set", nullptr, 1060, nullptr, 0, &CommandTableForControllerSet, nullptr, 0},
    {"show", nullptr, 1061, nullptr, 0, &CommandTableForControllerShow, nullptr, 0},
    {"firmware", nullptr, 605, nullptr, 0x100, &CommandTableForControllerFirmware, nullptr, 0},
};
// Thirteen rows. reset_scsi_bus is a twin pair with masks 0x500 and 0x200 and help ids 600 and
// 602. reset_scsi_channel, under 0x200, runs the same DoControllerReset_scsi_bus with the same
// switches, so that handler serves both keywords. Leaves with no positional arguments use an empty
// format, while set, show and firmware, which lead to sub-tables, use nullptr.
const CVrenCmdCommandTable CommandTableForController(
    CommandArrayForController, std::size(CommandArrayForController));

const SVrenCmdSwitchEntry SwitchArrayForControllerSetAutomatic_failover[] = {
    {"/cluster_partner", "integer", 0x4ff09, 1064},
    {"/failover_enabled", "boolean", 0xff00, 1063},
};
// /cluster_partner under 0x4ff09 and /failover_enabled under 0xff00.
const CVrenCmdSwitchTable SwitchTableForControllerSetAutomatic_failover(
    SwitchArrayForControllerSetAutomatic_failover, std::size(SwitchArrayForControllerSetAutomatic_failover));

const SVrenCmdSwitchEntry SwitchArrayForControllerSetContainerVerify[] = {
    {"/cluster_partner", "integer", 0x40609, 1069},
    {"/verify_enabled", "boolean", 0x600, 1070},
};
// /cluster_partner carries 0x40609 here rather than the 0x4ff09 used elsewhere. /verify_enabled
// carries 0x600, the mask of both container_verify rows.
const CVrenCmdSwitchTable SwitchTableForControllerSetContainerVerify(
    SwitchArrayForControllerSetContainerVerify, std::size(SwitchArrayForControllerSetContainerVerify));

// group "controller set"
const SVrenCmdCommandEntry CommandArrayForControllerSet[] = {
    {"automatic_failover", "", 1062, DoControllerSetAutomatic_failover, 0, nullptr, &SwitchTableForControllerSetAutomatic_failover, 0},
    {"container_verify", "", 1071, DoControllerSetContainerVerify, 0x600, nullptr, &SwitchTableForControllerSetContainerVerify, 0},
};
// Two rows with empty formats; every setting comes through switches.
const CVrenCmdCommandTable CommandTableForControllerSet(
    CommandArrayForControllerSet, std::size(CommandArrayForControllerSet));

const SVrenCmdSwitchEntry SwitchArrayForControllerShowAutomatic_failover[] = {
    {"/cluster_partner", "integer", 0x4ff09, 1066},
};
// /cluster_partner only, with help id 1066.
const CVrenCmdSwitchTable SwitchTableForControllerShowAutomatic_failover(
    SwitchArrayForControllerShowAutomatic_failover, std::size(SwitchArrayForControllerShowAutomatic_failover));

const SVrenCmdSwitchEntry SwitchArrayForControllerShowContainerVerify[] = {
    {"/cluster_partner", "integer", 0x40609, 1068},
};
// /cluster_partner under 0x40609, as in the set container_verify table.
const CVrenCmdSwitchTable SwitchTableForControllerShowContainerVerify(
    SwitchArrayForControllerShowContainerVerify, std::size(SwitchArrayForControllerShowContainerVerify));

// group "controller show"
const SVrenCmdCommandEntry CommandArrayForControllerShow[] = {
    {"automatic_failover", "", 1065, DoControllerShowAutomatic_failover, 0, nullptr, &SwitchTableForControllerShowAutomatic_failover, 0},
    {"channels", "", 1078, DoControllerShowChannels, 0, nullptr, nullptr, 0},
    {"container_verify", "", 1067, DoControllerShowContainerVerify, 0x600, nullptr, &SwitchTableForControllerShowContainerVerify, 0},
    {"unconfigured_snapshots", "", 594, DoControllerShowUnconfigured_snapshots, 0x10609, nullptr, nullptr, 0},
};
// Four rows, none with positional arguments. container_verify keeps the 0x600 of its set
// counterpart, and unconfigured_snapshots the snapshot mask 0x10609.
const CVrenCmdCommandTable CommandTableForControllerShow(
    CommandArrayForControllerShow, std::size(CommandArrayForControllerShow));

// group "controller firmware"
const SVrenCmdCommandEntry CommandArrayForControllerFirmware[] = {
    {"update", "!string", 606, DoControllerFirmwareUpdate, 0x100, nullptr, nullptr, 0},
    {"save", "!string", 607, DoControllerFirmwareSave, 0x100, nullptr, nullptr, 0},
    {"compare", "!string", 608, DoControllerFirmwareCompare, 0x100, nullptr, nullptr, 0},
};
// Three rows, each taking one string and carrying 0x100 like the controller row firmware.
const CVrenCmdCommandTable CommandTableForControllerFirmware(
    CommandArrayForControllerFirmware, std::size(CommandArrayForControllerFirmware));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticBattery_replace[] = {
    {"/cluster_partner", "integer", 0xcff09, 1077},
};
// /cluster_partner under 0xcff09, as in the battery_recondition table.
const CVrenCmdSwitchTable SwitchTableForDiagnosticBattery_replace(
    SwitchArrayForDiagnosticBattery_replace, std::size(SwitchArrayForDiagnosticBattery_replace));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticLoad_containers[] = {
    {"/cluster_partner", "integer", 0x4ff09, 744},
};
// /cluster_partner under 0x4ff09, with help id 744.
const CVrenCmdSwitchTable SwitchTableForDiagnosticLoad_containers(
    SwitchArrayForDiagnosticLoad_containers, std::size(SwitchArrayForDiagnosticLoad_containers));

// group "diagnostic"
const SVrenCmdCommandEntry CommandArrayForDiagnostic[] = {
    {"battery_replace", "", 1076, DoDiagnosticBattery_replace, 0x800ff, nullptr, &SwitchTableForDiagnosticBattery_replace, 0},
    {"clear", nullptr, 740, nullptr, 0, &CommandTableForDiagnosticClear, nullptr, 0},
    {"dump", nullptr, 742, nullptr, 0, &CommandTableForDiagnosticDump, nullptr, 0},
    {"load_containers", "", 743, DoDiagnosticLoad_containers, 0, nullptr, &SwitchTableForDiagnosticLoad_containers, 0},
    {"moderation", nullptr, 1156, nullptr, 0, &CommandTableForConfigModeration, nullptr, 0},
    {"set", nullptr, 745, nullptr, 0, &CommandTableForDiagnosticSet, nullptr, 0},
    {"show", nullptr, 746, nullptr, 0, &CommandTableForDiagnosticShow, nullptr, 0},
    {"soft_error", nullptr, 747, nullptr, 0x100209, &CommandTableForDiagnosticSoftError, nullptr, 0},
};
// Eight rows, six of which lead to sub-tables. moderation points at
// CommandTableForConfigModeration. soft_error carries 0x100209 on this row and on each row of its
// sub-table.
const CVrenCmdCommandTable CommandTableForDiagnostic(
    CommandArrayForDiagnostic, std::size(CommandArrayForDiagnostic));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticClearBoot_parameters[] = {
    {"/cluster_partner", "integer", 0x4ff09, 707},
};
// /cluster_partner under 0x4ff09, with help id 707.
const CVrenCmdSwitchTable SwitchTableForDiagnosticClearBoot_parameters(
    SwitchArrayForDiagnosticClearBoot_parameters, std::size(SwitchArrayForDiagnosticClearBoot_parameters));

// group "diagnostic clear"
const SVrenCmdCommandEntry CommandArrayForDiagnosticClear[] = {
    {"boot_parameters", "", 706, DoDiagnosticClearBoot_parameters, 0, nullptr, &SwitchTableForDiagnosticClearBoot_parameters, 0},
};
// One leaf with an empty format; only its switch takes input.
const CVrenCmdCommandTable CommandTableForDiagnosticClear(
    CommandArrayForDiagnosticClear, std::size(CommandArrayForDiagnosticClear));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticDumpStructures[] = {
    {"/cluster_partner", "integer", 0x4ff09, 718},
};
// structures and text each get their own /cluster_partner table, with help ids 718 and 720, though
// the two are otherwise alike.
const CVrenCmdSwitchTable SwitchTableForDiagnosticDumpStructures(
    SwitchArrayForDiagnosticDumpStructures, std::size(SwitchArrayForDiagnosticDumpStructures));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticDumpText[] = {
    {"/cluster_partner", "integer", 0x4ff09, 720},
};
// The text row's own copy, with help id 720.
const CVrenCmdSwitchTable SwitchTableForDiagnosticDumpText(
    SwitchArrayForDiagnosticDumpText, std::size(SwitchArrayForDiagnosticDumpText));

// group "diagnostic dump"
const SVrenCmdCommandEntry CommandArrayForDiagnosticDump[] = {
    {"structures", "!string", 717, DoDiagnosticDumpStructures, 0, nullptr, &SwitchTableForDiagnosticDumpStructures, 0},
    {"text", "", 719, DoDiagnosticDumpText, 0, nullptr, &SwitchTableForDiagnosticDumpText, 0},
};
// structures takes a string; text takes no positional argument.
const CVrenCmdCommandTable CommandTableForDiagnosticDump(
    CommandArrayForDiagnosticDump, std::size(CommandArrayForDiagnosticDump));

// group "diagnostic moderation"
const SVrenCmdCommandEntry CommandArrayForConfigModeration[] = {
    {"show", nullptr, 1151, nullptr, 0, &CommandTableForConfigModerationShow, nullptr, 0},
    {"set", nullptr, 1150, nullptr, 0, &CommandTableForConfigModerationSet, nullptr, 0},
};
// Two group rows, with show listed before set.
const CVrenCmdCommandTable CommandTableForConfigModeration(
    CommandArrayForConfigModeration, std::size(CommandArrayForConfigModeration));

// group "diagnostic moderation show"
const SVrenCmdCommandEntry CommandArrayForConfigModerationShow[] = {
    {"Timer", "", 1154, DoConfigModerationShowDefTimer, 0, nullptr, nullptr, 0},
    {"Count", "", 1155, DoConfigModerationShowDefCount, 0, nullptr, nullptr, 0},
};
// The keywords Timer and Count are written with a capital, and the handlers end in DefTimer and
// DefCount. Neither row takes a positional argument.
const CVrenCmdCommandTable CommandTableForConfigModerationShow(
    CommandArrayForConfigModerationShow, std::size(CommandArrayForConfigModerationShow));

// group "diagnostic moderation set"
const SVrenCmdCommandEntry CommandArrayForConfigModerationSet[] = {
    {"Timer", "!integer", 1152, DoConfigModerationSetDefTimer, 0, nullptr, nullptr, 0},
    {"Count", "!integer", 1153, DoConfigModerationSetDefCount, 0, nullptr, nullptr, 0},
};
// The same two keywords as the show table, each taking one integer, with help ids 1152 and 1153.
const CVrenCmdCommandTable CommandTableForConfigModerationSet(
    CommandArrayForConfigModerationSet, std::size(CommandArrayForConfigModerationSet));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticSetBoot_parameter[] = {
    {"/cluster_partner", "integer", 0x4ff09, 722},
};
// /cluster_partner under 0x4ff09, with help id 722.
const CVrenCmdSwitchTable SwitchTableForDiagnosticSetBoot_parameter(
    SwitchArrayForDiagnosticSetBoot_parameter, std::size(SwitchArrayForDiagnosticSetBoot_parameter));

// group "diagnostic set"
const SVrenCmdCommandEntry CommandArrayForDiagnosticSet[] = {
    {"boot_parameter", "!string !integer", 721, DoDiagnosticSetBoot_parameter, 0, nullptr, &SwitchTableForDiagnosticSetBoot_parameter, 0},
};
// boot_parameter takes a string and then an integer; the show row of the same name takes only the
// string.
const CVrenCmdCommandTable CommandTableForDiagnosticSet(
    CommandArrayForDiagnosticSet, std::size(CommandArrayForDiagnosticSet));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticShowBoot_parameter[] = {
    {"/cluster_partner", "integer", 0x4ff09, 734},
};
// /cluster_partner under 0x4ff09, with help id 734.
const CVrenCmdSwitchTable SwitchTableForDiagnosticShowBoot_parameter(
    SwitchArrayForDiagnosticShowBoot_parameter, std::size(SwitchArrayForDiagnosticShowBoot_parameter));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticShowHistory[] = {
    {"/old", "boolean", 0xff00, 730},
    {"/current", "boolean", 0xff00, 731},
    {"/cluster_partner", "integer", 0x4ff09, 732},
};
// /old and /current as booleans under 0xff00, and /cluster_partner under 0x4ff09.
const CVrenCmdSwitchTable SwitchTableForDiagnosticShowHistory(
    SwitchArrayForDiagnosticShowHistory, std::size(SwitchArrayForDiagnosticShowHistory));

// group "diagnostic show"
const SVrenCmdCommandEntry CommandArrayForDiagnosticShow[] = {
    {"boot_parameter", "!string", 733, DoDiagnosticShowBoot_parameter, 0, nullptr, &SwitchTableForDiagnosticShowBoot_parameter, 0},
    {"history", "", 739, DoDiagnosticShowHistory, 0, nullptr, &SwitchTableForDiagnosticShowHistory, 0},
};
// Two leaves; history takes no positional argument.
const CVrenCmdCommandTable CommandTableForDiagnosticShow(
    CommandArrayForDiagnosticShow, std::size(CommandArrayForDiagnosticShow));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticSoftErrorShow[] = {
    {"/disks", "boolean", 0x100209, 752},
};
// /disks carries 0x100209, the soft_error mask.
const CVrenCmdSwitchTable SwitchTableForDiagnosticSoftErrorShow(
    SwitchArrayForDiagnosticSoftErrorShow, std::size(SwitchArrayForDiagnosticSoftErrorShow));

// group "diagnostic soft_error"
const SVrenCmdCommandEntry CommandArrayForDiagnosticSoftError[] = {
    {"set", "", 748, DoDiagnosticSoftErrorSet, 0x100209, nullptr, nullptr, 0},
    {"clear", "", 749, DoDiagnosticSoftErrorClear, 0x100209, nullptr, nullptr, 0},
    {"disable", "", 750, DoDiagnosticSoftErrorDisable, 0x100209, nullptr, nullptr, 0},
    {"show", "", 751, DoDiagnosticSoftErrorShow, 0x100209, nullptr, &SwitchTableForDiagnosticSoftErrorShow, 0},
};
// Four rows with empty formats, all under 0x100209; only show has a switch table.
const CVrenCmdCommandTable CommandTableForDiagnosticSoftError(
    CommandArrayForDiagnosticSoftError, std::size(CommandArrayForDiagnosticSoftError));

const SVrenCmdSwitchEntry SwitchArrayForDiskBlink[] = {
    {"/wait", "boolean", 0, 1073},
};
// /wait here is the only switch in this file with mask 0.
const CVrenCmdSwitchTable SwitchTableForDiskBlink(
    SwitchArrayForDiskBlink, std::size(SwitchArrayForDiskBlink));

const SVrenCmdSwitchEntry SwitchArrayForDiskInitialize[] = {
    {"/always", "boolean", 0xff00, 762},
    {"/unconditional", "boolean", 0xff00, 763},
};
// /always and /unconditional, both under 0xff00, unlike container delete where their masks differ.
const CVrenCmdSwitchTable SwitchTableForDiskInitialize(
    SwitchArrayForDiskInitialize, std::size(SwitchArrayForDiskInitialize));

const SVrenCmdSwitchEntry SwitchArrayForDiskList[] = {
    {"/all", "boolean", 0xff00, 754},
    {"/full", "boolean", 0xff00, 755},
};
// /all and /full, with help ids 754 and 755.
const CVrenCmdSwitchTable SwitchTableForDiskList(
    SwitchArrayForDiskList, std::size(SwitchArrayForDiskList));

const SVrenCmdSwitchEntry SwitchArrayForDiskVerify[] = {
    {"/repair", "boolean", 0xff00, 764},
    {"/wait", "boolean", 0xff00, 765},
};
// /repair and /wait, both under 0xff00.
const CVrenCmdSwitchTable SwitchTableForDiskVerify(
    SwitchArrayForDiskVerify, std::size(SwitchArrayForDiskVerify));

const SVrenCmdSwitchEntry SwitchArrayForDiskZero[] = {
    {"/always", "boolean", 0xff0b, 766},
    {"/wait", "boolean", 0xff0b, 767},
};
// Both switches are under 0xff0b, while the zero row itself carries 0xb.
const CVrenCmdSwitchTable SwitchTableForDiskZero(
    SwitchArrayForDiskZero, std::size(SwitchArrayForDiskZero));

// group "disk"
const SVrenCmdCommandEntry CommandArrayForDisk[] = {
    {"blink", "!scsi_device !integer", 1072, DoDiskBlink, 0, nullptr, &SwitchTableForDiskBlink, 0},
    {"initialize", "!scsi_device", 770, DoDiskInitialize, 0, nullptr, &SwitchTableForDiskInitialize, 0},
    {"list", "?scsi_device", 771, DoDiskList, 0, nullptr, &SwitchTableForDiskList, 0},
    {"remove", nullptr, 772, nullptr, 0, &CommandTableForDiskRemove, nullptr, 0},
    {"set", nullptr, 769, nullptr, 0, &CommandTableForDiskSet, nullptr, 0},
    {"show", nullptr, 773, nullptr, 0, &CommandTableForDiskShow, nullptr, 0},
    {"verify", "!scsi_device", 774, DoDiskVerify, 0, nullptr, &SwitchTableForDiskVerify, 0},
    {"zero", "!scsi_device", 775, DoDiskZero, 0xb, nullptr, &SwitchTableForDiskZero, 0},
};
// Eight rows; remove, set and show lead to sub-tables. blink takes a device and then an integer,
// and zero carries 0xb. The root row disk_set reuses this group's help id 990.
const CVrenCmdCommandTable CommandTableForDisk(CommandArrayForDisk, std::size(CommandArrayForDisk));

// group "disk remove"
const SVrenCmdCommandEntry CommandArrayForDiskRemove[] = {
    {"dead_partitions", "!scsi_device", 768, DoDiskRemoveDeadPartitions, 0, nullptr, nullptr, 0},
};
// The keyword dead_partitions runs DoDiskRemoveDeadPartitions.
const CVrenCmdCommandTable CommandTableForDiskRemove(
    CommandArrayForDiskRemove, std::size(CommandArrayForDiskRemove));

const SVrenCmdSwitchEntry SwitchArrayForDiskSetSmart[] = {
    {"/all", "boolean", 0xffff, 1046},
    {"/clear", "boolean", 0xffff, 1047},
    {"/enable_exceptions", "boolean", 0xffff, 1056},
    {"/interval_timer", "integer", 0xffff, 1052},
    {"/logerr", "boolean", 0xffff, 1048},
    {"/mrie", "integer", 0xffff, 1049},
    {"/perf", "boolean", 0xffff, 1050},
    {"/report_count", "integer", 0xffff, 1051},
    {"/update", "boolean", 0xffff, 1053},
};
// Nine switches, all under 0xffff. /interval_timer, /mrie and /report_count take integers; the
// rest are booleans.
const CVrenCmdSwitchTable SwitchTableForDiskSetSmart(
    SwitchArrayForDiskSetSmart, std::size(SwitchArrayForDiskSetSmart));

// group "disk set"
const SVrenCmdCommandEntry CommandArrayForDiskSet[] = {
    {"default", "!scsi_device", 753, DoDiskSetDefault, 0xff, nullptr, nullptr, 0},
    {"smart", "?scsi_device", 1055, DoDiskSetSmart, 0xff, nullptr, &SwitchTableForDiskSetSmart, 0},
};
// Both rows carry 0xff; only smart has switches.
const CVrenCmdCommandTable CommandTableForDiskSet(
    CommandArrayForDiskSet, std::size(CommandArrayForDiskSet));

const SVrenCmdSwitchEntry SwitchArrayForDiskShowDefects[] = {
    {"/full", "boolean", 0xff00, 756},
};
// /full under 0xff00, with help id 756.
const CVrenCmdSwitchTable SwitchTableForDiskShowDefects(
    SwitchArrayForDiskShowDefects, std::size(SwitchArrayForDiskShowDefects));

const SVrenCmdSwitchEntry SwitchArrayForDiskShowSmart[] = {
    {"/all", "boolean", 0xff00, 1042},
    {"/full", "boolean", 0xff00, 1043},
    {"/view_changeable", "boolean", 0xff00, 1044},
};
// Three booleans under 0xff00.
const CVrenCmdSwitchTable SwitchTableForDiskShowSmart(
    SwitchArrayForDiskShowSmart, std::size(SwitchArrayForDiskShowSmart));

const SVrenCmdSwitchEntry SwitchArrayForDiskShowSpace[] = {
    {"/all", "boolean", 0xff00, 757},
};
// /all only, with help id 757.
const CVrenCmdSwitchTable SwitchTableForDiskShowSpace(
    SwitchArrayForDiskShowSpace, std::size(SwitchArrayForDiskShowSpace));

// group "disk show"
const SVrenCmdCommandEntry CommandArrayForDiskShow[] = {
    {"default", "", 758, DoDiskShowDefault, 0, nullptr, nullptr, 0},
    {"defects", "!scsi_device", 759, DoDiskShowDefects, 0, nullptr, &SwitchTableForDiskShowDefects, 0},
    {"partition", "", 760, DoDiskShowPartition, 0, nullptr, nullptr, 0},
    {"smart", "?scsi_device", 1045, DoDiskShowSmart, 0, nullptr, &SwitchTableForDiskShowSmart, 0},
    {"space", "?scsi_device", 761, DoDiskShowSpace, 0, nullptr, &SwitchTableForDiskShowSpace, 0},
};
// Five rows. default and partition take no positional argument, defects uses !scsi_device, and
// smart and space use ?scsi_device.
const CVrenCmdCommandTable CommandTableForDiskShow(
    CommandArrayForDiskShow, std::size(CommandArrayForDiskShow));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setList[] = {
    {"/members", "boolean", 0xff09, 1103},
    {"/full", "boolean", 0xff09, 8002},
};
// /members and /full, both under 0xff09; /full uses help id 8002, apart from the 1100-range ids
// around it.
const CVrenCmdSwitchTable SwitchTableForDisk_setList(
    SwitchArrayForDisk_setList, std::size(SwitchArrayForDisk_setList));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setCreate[] = {
    {"/label", "string", 0xff09, 1105},
    {"/partner", "boolean", 0xff09, 1111},
    {"/spare", "boolean", 0xff09, 1112},
    {"/init", "boolean", 0xff09, 8004},
};
// Four switches under 0xff09. /label is a string and the rest are booleans; /init uses help id
// 8004.
const CVrenCmdSwitchTable SwitchTableForDisk_setCreate(
    SwitchArrayForDisk_setCreate, std::size(SwitchArrayForDisk_setCreate));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setAdd[] = {
    {"/init", "boolean", 0xff09, 8005},
};
// /init alone, with help id 8005.
const CVrenCmdSwitchTable SwitchTableForDisk_setAdd(
    SwitchArrayForDisk_setAdd, std::size(SwitchArrayForDisk_setAdd));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setRemove[] = {
    {"/unconditional", "boolean", 0xff09, 1107},
    {"/init", "boolean", 0xff09, 1137},
};
// /unconditional and /init with help ids 1107 and 1137; the delete table pairs the same names with
// 1106 and 1136.
const CVrenCmdSwitchTable SwitchTableForDisk_setRemove(
    SwitchArrayForDisk_setRemove, std::size(SwitchArrayForDisk_setRemove));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setDelete[] = {
    {"/unconditional", "boolean", 0xff09, 1106},
    {"/init", "boolean", 0xff09, 1136},
};
// The delete row's switches, in the same order as the remove table's.
const CVrenCmdSwitchTable SwitchTableForDisk_setDelete(
    SwitchArrayForDisk_setDelete, std::size(SwitchArrayForDisk_setDelete));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setTakeOwnership[] = {
    {"/partner", "boolean", 0xff09, 1132},
    {"/unconditional", "boolean", 0xff09, 1146},
};
// /unconditional here uses help id 1146, the id also used by the release, force, changelabel and
// changesparepool tables.
const CVrenCmdSwitchTable SwitchTableForDisk_setTakeOwnership(
    SwitchArrayForDisk_setTakeOwnership, std::size(SwitchArrayForDisk_setTakeOwnership));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setReleaseOwnership[] = {
    {"/unconditional", "boolean", 0xff09, 1146},
};
// /unconditional alone, with the shared help id 1146.
const CVrenCmdSwitchTable SwitchTableForDisk_setReleaseOwnership(
    SwitchArrayForDisk_setReleaseOwnership, std::size(SwitchArrayForDisk_setReleaseOwnership));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setForceOwnership[] = {
    {"/partner", "boolean", 0xff09, 1131},
    {"/unconditional", "boolean", 0xff09, 1146},
};
// /partner has help id 1131 here and 1132 in the take-ownership table.
const CVrenCmdSwitchTable SwitchTableForDisk_setForceOwnership(
    SwitchArrayForDisk_setForceOwnership, std::size(SwitchArrayForDisk_setForceOwnership));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setChangeLabel[] = {
    {"/unconditional", "boolean", 0xff09, 1146},
};
// /unconditional alone, with help id 1146.
const CVrenCmdSwitchTable SwitchTableForDisk_setChangeLabel(
    SwitchArrayForDisk_setChangeLabel, std::size(SwitchArrayForDisk_setChangeLabel));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setChangeSparePool[] = {
    {"/unconditional", "boolean", 0xff09, 1146},
};
// /unconditional alone, with help id 1146.
const CVrenCmdSwitchTable SwitchTableForDisk_setChangeSparePool(
    SwitchArrayForDisk_setChangeSparePool, std::size(SwitchArrayForDisk_setChangeSparePool));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setOnline[] = {
    {"/unconditional", "boolean", 0xff09, 1129},
};
// Switch table of the attach row; /unconditional here has help id 1129.
const CVrenCmdSwitchTable SwitchTableForDisk_setOnline(
    SwitchArrayForDisk_setOnline, std::size(SwitchArrayForDisk_setOnline));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setOffline[] = {
    {"/unconditional", "boolean", 0xff09, 1130},
};
// Switch table of the detach row; /unconditional here has help id 1130.
const CVrenCmdSwitchTable SwitchTableForDisk_setOffline(
    SwitchArrayForDisk_setOffline, std::size(SwitchArrayForDisk_setOffline));

const SVrenCmdSwitchEntry SwitchArrayForDisk_setOsManaged[] = {
    {"/false", "boolean", 0xff09, 1139},
};
// A single boolean switch named /false.
const CVrenCmdSwitchTable SwitchTableForDisk_setOsManaged(
    SwitchArrayForDisk_setOsManaged, std::size(SwitchArrayForDisk_setOsManaged));

// group "disk_set"
const SVrenCmdCommandEntry CommandArrayForDisk_set[] = {
    {"list", "?string", 1102, DoDisk_setList, 0x9, nullptr, &SwitchTableForDisk_setList, 0},
    {"create", "!scsi_device ~scsi_device", 1104, DoDisk_setCreate, 0x9, nullptr, &SwitchTableForDisk_setCreate, 0},
    {"add", "!integer !integer !scsi_device ~scsi_device", 1108, DoDisk_setAdd, 0x9, nullptr, &SwitchTableForDisk_setAdd, 0},
    {"remove", "!integer !integer !scsi_device ~scsi_device", 1109, DoDisk_setRemove, 0x9, nullptr, &SwitchTableForDisk_setRemove, 0},
    {"delete", "!integer !integer", 1110, DoDisk_setDelete, 0x9, nullptr, &SwitchTableForDisk_setDelete, 0},
    {"takeownership", "!integer !integer", 1120, DoDisk_setTakeOwnership, 0x9, nullptr, &SwitchTableForDisk_setTakeOwnership, 0},
    {"releaseownership", "!integer !integer", 1121, DoDisk_setReleaseOwnership, 0x9, nullptr, &SwitchTableForDisk_setReleaseOwnership, 0},
    {"forceownership", "!integer !integer", 1122, DoDisk_setForceOwnership, 0x9, nullptr, &SwitchTableForDisk_setForceOwnership, 0},
    {"changelabel", "!integer !integer !string", 1123, DoDisk_setChangeLabel, 0x9, nullptr, &SwitchTableForDisk_setChangeLabel, 0},
    {"changesparepool", "!integer !integer !string", 1124, DoDisk_setChangeSparePool, 0x9, nullptr, &SwitchTableForDisk_setChangeSparePool, 0},
    {"attach", "!integer !integer", 1133, DoDisk_setOnline, 0x9, nullptr, &SwitchTableForDisk_setOnline, 0},
    {"detach", "!integer !integer", 1134, DoDisk_setOffline, 0x9, nullptr, &SwitchTableForDisk_setOffline, 0},
    {"OSmanaged", "!integer !integer", 1144, DoDisk_setOsManaged, 0x9, nullptr, &SwitchTableForDisk_setOsManaged, 0},
};
// Thirteen rows, all under 0x9 and each with its own switch table. Apart from list and create,
// each row begins with two integers. attach and detach run DoDisk_setOnline and DoDisk_setOffline
// with the Online and Offline tables, and OSmanaged is written with capitals.
const CVrenCmdCommandTable CommandTableForDisk_set(
    CommandArrayForDisk_set, std::size(CommandArrayForDisk_set));

const SVrenCmdSwitchEntry SwitchArrayForEnclosureList[] = {
    {"/all", "boolean", 0xff00, 964},
    {"/full", "boolean", 0xff00, 965},
};
// /all and /full, with help ids 964 and 965.
const CVrenCmdSwitchTable SwitchTableForEnclosureList(
    SwitchArrayForEnclosureList, std::size(SwitchArrayForEnclosureList));

// group "enclosure"
const SVrenCmdCommandEntry CommandArrayForEnclosure[] = {
    {"activate", nullptr, 981, nullptr, 0, &CommandTableForEnclosureActivate, nullptr, 0},
    {"identify", nullptr, 982, nullptr, 0, &CommandTableForEnclosureIdentify, nullptr, 0},
    {"list", "?enclosure", 983, DoEnclosureList, 0, nullptr, &SwitchTableForEnclosureList, 0},
    {"prepare", nullptr, 984, nullptr, 0, &CommandTableForEnclosurePrepare, nullptr, 0},
    {"set", nullptr, 985, nullptr, 0, &CommandTableForEnclosureSet, nullptr, 0},
    {"show", nullptr, 986, nullptr, 0, &CommandTableForEnclosureShow, nullptr, 0},
};
// Six rows; only list is a leaf, and the other five lead to sub-tables.
const CVrenCmdCommandTable CommandTableForEnclosure(
    CommandArrayForEnclosure, std::size(CommandArrayForEnclosure));

// group "enclosure activate"
const SVrenCmdCommandEntry CommandArrayForEnclosureActivate[] = {
    {"slot", "!enclosure !slot", 978, DoEnclosureActivateSlot, 0, nullptr, nullptr, 0},
};
// activate, identify and prepare each hold a single slot row with the format !enclosure !slot;
// only identify adds a switch.
const CVrenCmdCommandTable CommandTableForEnclosureActivate(
    CommandArrayForEnclosureActivate, std::size(CommandArrayForEnclosureActivate));

const SVrenCmdSwitchEntry SwitchArrayForEnclosureIdentifySlot[] = {
    {"/stop", "boolean", 0xff00, 1159},
};
// /stop under 0xff00.
const CVrenCmdSwitchTable SwitchTableForEnclosureIdentifySlot(
    SwitchArrayForEnclosureIdentifySlot, std::size(SwitchArrayForEnclosureIdentifySlot));

// group "enclosure identify"
const SVrenCmdCommandEntry CommandArrayForEnclosureIdentify[] = {
    {"slot", "!enclosure !slot", 979, DoEnclosureIdentifySlot, 0, nullptr, &SwitchTableForEnclosureIdentifySlot, 0},
};
const CVrenCmdCommandTable CommandTableForEnclosureIdentify(
    CommandArrayForEnclosureIdentify, std::size(CommandArrayForEnclosureIdentify));

// group "enclosure prepare"
const SVrenCmdCommandEntry CommandArrayForEnclosurePrepare[] = {
    {"slot", "!enclosure !slot", 980, DoEnclosurePrepareSlot, 0, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable CommandTableForEnclosurePrepare(
    CommandArrayForEnclosurePrepare, std::size(CommandArrayForEnclosurePrepare));

const SVrenCmdSwitchEntry SwitchArrayForEnclosureSetAlarm[] = {
    {"/on", "boolean", 0xff00, 963},
};
// /on under 0xff00.
const CVrenCmdSwitchTable SwitchTableForEnclosureSetAlarm(
    SwitchArrayForEnclosureSetAlarm, std::size(SwitchArrayForEnclosureSetAlarm));

const SVrenCmdSwitchEntry SwitchArrayForEnclosureSetDoor[] = {
    {"/lock", "boolean", 0xff00, 962},
};
// /lock under 0xff00.
const CVrenCmdSwitchTable SwitchTableForEnclosureSetDoor(
    SwitchArrayForEnclosureSetDoor, std::size(SwitchArrayForEnclosureSetDoor));

const SVrenCmdSwitchEntry SwitchArrayForEnclosureSetFan[] = {
    {"/off", "boolean", 0xff00, 960},
};
// /off with help id 960; the power table below also names /off, with help id 961.
const CVrenCmdSwitchTable SwitchTableForEnclosureSetFan(
    SwitchArrayForEnclosureSetFan, std::size(SwitchArrayForEnclosureSetFan));

const SVrenCmdSwitchEntry SwitchArrayForEnclosureSetPower[] = {
    {"/off", "boolean", 0xff00, 961},
};
// The power table's /off, with help id 961.
const CVrenCmdSwitchTable SwitchTableForEnclosureSetPower(
    SwitchArrayForEnclosureSetPower, std::size(SwitchArrayForEnclosureSetPower));

// group "enclosure set"
const SVrenCmdCommandEntry CommandArrayForEnclosureSet[] = {
    {"alarm", "!enclosure", 971, DoEnclosureSetAlarm, 0, nullptr, &SwitchTableForEnclosureSetAlarm, 0},
    {"door", "!enclosure !door", 972, DoEnclosureSetDoor, 0, nullptr, &SwitchTableForEnclosureSetDoor, 0},
    {"fan", "!enclosure !fan ?speed", 973, DoEnclosureSetFan, 0, nullptr, &SwitchTableForEnclosureSetFan, 0},
    {"interval", "!seconds", 974, DoEnclosureSetInterval, 0, nullptr, nullptr, 0},
    {"power", "!enclosure !powersupply", 975, DoEnclosureSetPower, 0, nullptr, &SwitchTableForEnclosureSetPower, 0},
    {"scsiid", "!enclosure !slot !device_id", 976, DoEnclosureSetScsiid, 0, nullptr, nullptr, 0},
    {"temperature", "!enclosure !degree", 977, DoEnclosureSetTemperature, 0, nullptr, nullptr, 0},
};
// Seven rows. interval takes only !seconds, with no enclosure, and only alarm, door, fan and power
// have switch tables.
const CVrenCmdCommandTable CommandTableForEnclosureSet(
    CommandArrayForEnclosureSet, std::size(CommandArrayForEnclosureSet));

// group "enclosure show"
const SVrenCmdCommandEntry CommandArrayForEnclosureShow[] = {
    {"fan", "?enclosure ?fan", 966, DoEnclosureShowFan, 0, nullptr, nullptr, 0},
    {"power", "?enclosure ?powersupply", 967, DoEnclosureShowPower, 0, nullptr, nullptr, 0},
    {"slot", "?enclosure ?slot", 968, DoEnclosureShowSlot, 0, nullptr, nullptr, 0},
    {"status", "?enclosure", 969, DoEnclosureShowStatus, 0, nullptr, nullptr, 0},
    {"temperature", "?enclosure ?sensor", 970, DoEnclosureShowTemperature, 0, nullptr, nullptr, 0},
};
// Five rows whose formats use only ? tokens, unlike those of the set group.
const CVrenCmdCommandTable CommandTableForEnclosureShow(
    CommandArrayForEnclosureShow, std::size(CommandArrayForEnclosureShow));

const SVrenCmdSwitchEntry SwitchArrayForLogfileStart[] = {
    {"/append", "boolean", 0xff00, 776},
};
// /append under 0xff00, with help id 776.
const CVrenCmdSwitchTable SwitchTableForLogfileStart(
    SwitchArrayForLogfileStart, std::size(SwitchArrayForLogfileStart));

// group "logfile"
const SVrenCmdCommandEntry CommandArrayForLogfile[] = {
    {"end", "", 777, DoLogfileEnd, 0, nullptr, nullptr, 0},
    {"start", "!string", 778, DoLogfileStart, 0, nullptr, &SwitchTableForLogfileStart, 0},
};
// end takes nothing; start takes one string and may carry /append.
const CVrenCmdCommandTable CommandTableForLogfile(
    CommandArrayForLogfile, std::size(CommandArrayForLogfile));

const SVrenCmdSwitchEntry SwitchArrayForMailTest[] = {
    {"/computer", "string", 0xff09, 839},
    {"/domain", "string", 0xff09, 840},
};
// /computer and /domain as strings under 0xff09; the same pair heads the server and message
// tables.
const CVrenCmdSwitchTable SwitchTableForMailTest(
    SwitchArrayForMailTest, std::size(SwitchArrayForMailTest));

// group "mail"
const SVrenCmdCommandEntry CommandArrayForMail[] = {
    {"clear", nullptr, 956, nullptr, 0x9, &CommandTableForMailClear, nullptr, 0},
    {"show", nullptr, 957, nullptr, 0x9, &CommandTableForMailShow, nullptr, 0},
    {"set", nullptr, 958, nullptr, 0x9, &CommandTableForMailSet, nullptr, 0},
    {"test", "!string", 959, DoMailTest, 0x9, nullptr, &SwitchTableForMailTest, 0},
};
// Four rows, all under 0x9 like the root row mail; test is the only leaf here.
const CVrenCmdCommandTable CommandTableForMail(CommandArrayForMail, std::size(CommandArrayForMail));

// Fifty-one switches: /computer and /domain as strings, then booleans. Most carry 0xff09, and the
// /ss_ pair carries 0x609. The show and set message tables hold the same fifty-one names, partly
// in another order, with help ids of their own.
const SVrenCmdSwitchEntry SwitchArrayForMailClearMessage[] = {
    {"/computer", "string", 0xff09, 849},
    {"/domain", "string", 0xff09, 850},
    {"/all", "boolean", 0xff09, 851},
    {"/battery", "boolean", 0xff09, 854},
    {"/config_change", "boolean", 0xff09, 863},
    {"/container", "boolean", 0xff09, 852},
    {"/fatal", "boolean", 0xff09, 853},
    {"/smart", "boolean", 0xff09, 894},
    {"/battery_dead", "boolean", 0xff09, 855},
    {"/battery_low_improving", "boolean", 0xff09, 856},
    {"/battery_low_degrading", "boolean", 0xff09, 857},
    {"/battery_recondition_start", "boolean", 0xff09, 859},
    {"/battery_dead_finished_recondition", "boolean", 0xff09, 860},
    {"/battery_low_finished_recondition", "boolean", 0xff09, 861},
    {"/battery_good_finished_recondition", "boolean", 0xff09, 862},
    {"/battery_good", "boolean", 0xff09, 858},
    {"/adapter_failure", "boolean", 0xff09, 864},
    {"/container_change", "boolean", 0xff09, 865},
    {"/drive_letter", "boolean", 0xff09, 866},
    {"/file_system", "boolean", 0xff09, 867},
    {"/pause", "boolean", 0xff09, 868},
    {"/resumed", "boolean", 0xff09, 869},
    {"/failover_change", "boolean", 0xff09, 870},
    {"/enclosure_fan", "boolean", 0xff09, 871},
    {"/enclosure_fan_change", "boolean", 0xff09, 872},
    {"/enclosure_power", "boolean", 0xff01, 873},
    {"/enclosure_power_change", "boolean", 0xff09, 874},
    {"/enclosure_temp_abnormal", "boolean", 0xff09, 875},
    {"/enclosure_temp_over", "boolean", 0xff09, 876},
    {"/not_mirror", "boolean", 0xff09, 877},
    {"/mirror_no_space", "boolean", 0xff09, 878},
    {"/no_unmirror", "boolean", 0xff09, 879},
    {"/mirror_failover", "boolean", 0xff09, 880},
    {"/mirror_no_create", "boolean", 0xff09, 881},
    {"/mirror_no_failover", "boolean", 0xff09, 882},
    {"/mirror_drive_failure", "boolean", 0xff09, 883},
    {"/r5_rebuild_start", "boolean", 0xff09, 884},
    {"/r5_rebuild_restart", "boolean", 0xff09, 885},
    {"/r5_drive_failure", "boolean", 0xff09, 886},
    {"/r5_no_rebuild", "boolean", 0xff09, 887},
    {"/r5_no_scrub", "boolean", 0xff09, 888},
    {"/r5_no_failover", "boolean", 0xff09, 889},
    {"/r5_no_space", "boolean", 0xff09, 890},
    {"/r5_rebuild_done", "boolean", 0xff09, 891},
    {"/smart_fpt_exceeded", "boolean", 0xff09, 895},
    {"/smart_fpt_test", "boolean", 0xff09, 896},
    {"/smart_warning", "boolean", 0xff09, 897},
    {"/smart_warning_temp", "boolean", 0xff09, 898},
    {"/smart_warning_degraded", "boolean", 0xff09, 899},
    {"/ss_almost_full", "boolean", 0x609, 892},
    {"/ss_full", "boolean", 0x609, 893},
};
// The clear message help ids run from 849 to 899.
const CVrenCmdSwitchTable SwitchTableForMailClearMessage(
    SwitchArrayForMailClearMessage, std::size(SwitchArrayForMailClearMessage));

// group "mail clear"
const SVrenCmdCommandEntry CommandArrayForMailClear[] = {
    {"message", "", 953, DoMailClearMessage, 0x9, nullptr, &SwitchTableForMailClearMessage, 0},
};
// message takes no positional argument; its switches carry all its input.
const CVrenCmdCommandTable CommandTableForMailClear(
    CommandArrayForMailClear, std::size(CommandArrayForMailClear));

// The same names as the clear table, with help ids from 900 to 952.
const SVrenCmdSwitchEntry SwitchArrayForMailShowMessage[] = {
    {"/computer", "string", 0xff09, 900},
    {"/domain", "string", 0xff09, 901},
    {"/all", "boolean", 0xff09, 902},
    {"/battery", "boolean", 0xff09, 906},
    {"/container", "boolean", 0xff09, 903},
    {"/fatal", "boolean", 0xff09, 904},
    {"/config_change", "boolean", 0xff09, 905},
    {"/smart", "boolean", 0xff09, 947},
    {"/battery_dead", "boolean", 0xff09, 907},
    {"/battery_low_improving", "boolean", 0xff09, 908},
    {"/battery_low_degrading", "boolean", 0xff09, 909},
    {"/battery_recondition_start", "boolean", 0xff09, 911},
    {"/battery_dead_finished_recondition", "boolean", 0xff09, 912},
    {"/battery_low_finished_recondition", "boolean", 0xff09, 913},
    {"/battery_good_finished_recondition", "boolean", 0xff09, 914},
    {"/battery_good", "boolean", 0xff09, 910},
    {"/adapter_failure", "boolean", 0xff09, 915},
    {"/container_change", "boolean", 0xff09, 916},
    {"/drive_letter", "boolean", 0xff09, 917},
    {"/file_system", "boolean", 0xff09, 918},
    {"/pause", "boolean", 0xff09, 919},
    {"/resumed", "boolean", 0xff09, 920},
    {"/failover_change", "boolean", 0xff09, 921},
    {"/enclosure_fan", "boolean", 0xff09, 922},
    {"/enclosure_fan_change", "boolean", 0xff09, 923},
    {"/enclosure_power", "boolean", 0xff09, 924},
    {"/enclosure_power_change", "boolean", 0xff09, 925},
    {"/enclosure_temp_abnormal", "boolean", 0xff09, 926},
    {"/enclosure_temp_over", "boolean", 0xff09, 927},
    {"/not_mirror", "boolean", 0xff09, 928},
    {"/mirror_no_space", "boolean", 0xff09, 929},
    {"/no_unmirror", "boolean", 0xff09, 930},
    {"/mirror_failover", "boolean", 0xff09, 931},
    {"/mirror_no_create", "boolean", 0xff09, 932},
    {"/mirror_no_failover", "boolean", 0xff09, 933},
    {"/mirror_drive_failure", "boolean", 0xff09, 934},
    {"/r5_rebuild_start", "boolean", 0xff09, 935},
    {"/r5_rebuild_restart", "boolean", 0xff09, 936},
    {"/r5_drive_failure", "boolean", 0xff09, 937},
    {"/r5_no_rebuild", "boolean", 0xff09, 938},
    {"/r5_no_scrub", "boolean", 0xff09, 939},
    {"/r5_no_failover", "boolean", 0xff09, 940},
    {"/r5_no_space", "boolean", 0xff09, 941},
    {"/r5_rebuild_done", "boolean", 0xff09, 942},
    {"/smart_fpt_exceeded", "boolean", 0xff09, 948},
    {"/smart_fpt_test", "boolean", 0xff09, 949},
    {"/smart_warning", "boolean", 0xff09, 950},
    {"/smart_warning_temp", "boolean", 0xff09, 951},
    {"/smart_warning_degraded", "boolean", 0xff09, 952},
    {"/ss_almost_full", "boolean", 0x609, 943},
    {"/ss_full", "boolean", 0x609, 944},
};
// The table for the show message row.
const CVrenCmdSwitchTable SwitchTableForMailShowMessage(
    SwitchArrayForMailShowMessage, std::size(SwitchArrayForMailShowMessage));

const SVrenCmdSwitchEntry SwitchArrayForMailShowServer[] = {
    {"/computer", "string", 0xff09, 841},
    {"/domain", "string", 0xff09, 842},
};
// /computer and /domain, with help ids 841 and 842.
const CVrenCmdSwitchTable SwitchTableForMailShowServer(
    SwitchArrayForMailShowServer, std::size(SwitchArrayForMailShowServer));

// group "mail show"
const SVrenCmdCommandEntry CommandArrayForMailShow[] = {
    {"message", "", 945, DoMailShowMessage, 0x9, nullptr, &SwitchTableForMailShowMessage, 0},
    {"server", "", 946, DoMailShowServer, 0x9, nullptr, &SwitchTableForMailShowServer, 0},
};
// Two rows, neither with positional arguments.
const CVrenCmdCommandTable CommandTableForMailShow(
    CommandArrayForMailShow, std::size(CommandArrayForMailShow));

// The same fifty-one names, with help ids from 794 to 848.
const SVrenCmdSwitchEntry SwitchArrayForMailSetMessage[] = {
    {"/computer", "string", 0xff09, 794},
    {"/domain", "string", 0xff09, 795},
    {"/all", "boolean", 0xff09, 796},
    {"/battery", "boolean", 0xff09, 799},
    {"/config_change", "boolean", 0xff09, 808},
    {"/container", "boolean", 0xff09, 797},
    {"/fatal", "boolean", 0xff09, 798},
    {"/smart", "boolean", 0xff09, 843},
    {"/battery_dead", "boolean", 0xff09, 800},
    {"/battery_low_improving", "boolean", 0xff09, 801},
    {"/battery_low_degrading", "boolean", 0xff09, 802},
    {"/battery_recondition_start", "boolean", 0xff09, 804},
    {"/battery_dead_finished_recondition", "boolean", 0xff09, 805},
    {"/battery_low_finished_recondition", "boolean", 0xff09, 806},
    {"/battery_good_finished_recondition", "boolean", 0xff09, 807},
    {"/battery_good", "boolean", 0xff09, 803},
    {"/adapter_failure", "boolean", 0xff09, 809},
    {"/container_change", "boolean", 0xff09, 810},
    {"/drive_letter", "boolean", 0xff09, 811},
    {"/pause", "boolean", 0xff09, 813},
    {"/resumed", "boolean", 0xff09, 814},
    {"/failover_change", "boolean", 0xff09, 815},
    {"/file_system", "boolean", 0xff09, 812},
    {"/enclosure_fan", "boolean", 0xff09, 816},
    {"/enclosure_fan_change", "boolean", 0xff09, 817},
    {"/enclosure_power", "boolean", 0x1, 818},
    {"/enclosure_power_change", "boolean", 0xff09, 819},
    {"/enclosure_temp_abnormal", "boolean", 0xff09, 820},
    {"/enclosure_temp_over", "boolean", 0xff09, 821},
    {"/not_mirror", "boolean", 0xff09, 822},
    {"/mirror_no_space", "boolean", 0xff09, 823},
    {"/no_unmirror", "boolean", 0xff09, 824},
    {"/mirror_failover", "boolean", 0xff09, 825},
    {"/mirror_no_create", "boolean", 0xff09, 826},
    {"/mirror_no_failover", "boolean", 0xff09, 827},
    {"/mirror_drive_failure", "boolean", 0xff09, 828},
    {"/r5_rebuild_start", "boolean", 0xff09, 829},
    {"/r5_rebuild_restart", "boolean", 0xff09, 830},
    {"/r5_drive_failure", "boolean", 0xff09, 831},
    {"/r5_no_rebuild", "boolean", 0xff09, 832},
    {"/r5_no_scrub", "boolean", 0xff09, 833},
    {"/r5_no_failover", "boolean", 0xff00, 834},
    {"/r5_no_space", "boolean", 0xff09, 835},
    {"/r5_rebuild_done", "boolean", 0xff09, 836},
    {"/smart_fpt_exceeded", "boolean", 0xff09, 844},
    {"/smart_fpt_test", "boolean", 0xff09, 845},
    {"/smart_warning", "boolean", 0xff09, 846},
    {"/smart_warning_temp", "boolean", 0xff09, 847},
    {"/smart_warning_degraded", "boolean", 0xff09, 848},
    {"/ss_almost_full", "boolean", 0x609, 837},
    {"/ss_full", "boolean", 0x609, 838},
};
// The table for the set message row.
const CVrenCmdSwitchTable SwitchTableForMailSetMessage(
    SwitchArrayForMailSetMessage, std::size(SwitchArrayForMailSetMessage));

// /computer and /domain, with help ids 792 and 793, just below the set message range.
const SVrenCmdSwitchEntry SwitchArrayForMailSetServer[] = {
    {"/computer", "string", 0xff09, 792},
    {"/domain", "string", 0xff09, 793},
};
// The table for the set server row.
const CVrenCmdSwitchTable SwitchTableForMailSetServer(
    SwitchArrayForMailSetServer, std::size(SwitchArrayForMailSetServer));

// group "mail set"
const SVrenCmdCommandEntry CommandArrayForMailSet[] = {
    {"message", "!string !string", 954, DoMailSetMessage, 0x9, nullptr, &SwitchTableForMailSetMessage, 0},
    {"server", "!string", 955, DoMailSetServer, 0x9, nullptr, &SwitchTableForMailSetServer, 0},
};
// message takes two strings and server one.
const CVrenCmdCommandTable CommandTableForMailSet(
    CommandArrayForMailSet, std::size(CommandArrayForMailSet));

// Each of the four task switch tables pairs /all under 0xff00 with /cluster_partner under 0x4ff09.
const SVrenCmdSwitchEntry SwitchArrayForTaskList[] = {
    {"/all", "boolean", 0xff00, 781},
    {"/cluster_partner", "integer", 0x4ff09, 782},
};
const CVrenCmdSwitchTable SwitchTableForTaskList(
    SwitchArrayForTaskList, std::size(SwitchArrayForTaskList));

// The resume switches, with help ids 779 and 780.
const SVrenCmdSwitchEntry SwitchArrayForTaskResume[] = {
    {"/all", "boolean", 0xff00, 779},
    {"/cluster_partner", "integer", 0x4ff09, 780},
};
const CVrenCmdSwitchTable SwitchTableForTaskResume(
    SwitchArrayForTaskResume, std::size(SwitchArrayForTaskResume));

// The stop switches, with help ids 783 and 784.
const SVrenCmdSwitchEntry SwitchArrayForTaskStop[] = {
    {"/all", "boolean", 0xff00, 783},
    {"/cluster_partner", "integer", 0x4ff09, 784},
};
const CVrenCmdSwitchTable SwitchTableForTaskStop(
    SwitchArrayForTaskStop, std::size(SwitchArrayForTaskStop));

// The suspend switches, with help ids 785 and 786.
const SVrenCmdSwitchEntry SwitchArrayForTaskSuspend[] = {
    {"/all", "boolean", 0xff00, 785},
    {"/cluster_partner", "integer", 0x4ff09, 786},
};
const CVrenCmdSwitchTable SwitchTableForTaskSuspend(
    SwitchArrayForTaskSuspend, std::size(SwitchArrayForTaskSuspend));

// group "task"
const SVrenCmdCommandEntry CommandArrayForTask[] = {
    {"list", "?integer", 787, DoTaskList, 0, nullptr, &SwitchTableForTaskList, 0},
    {"resume", "?integer", 788, DoTaskResume, 0, nullptr, &SwitchTableForTaskResume, 0},
    {"stop", "?integer", 789, DoTaskStop, 0, nullptr, &SwitchTableForTaskStop, 0},
    {"suspend", "?integer", 790, DoTaskSuspend, 0, nullptr, &SwitchTableForTaskSuspend, 0},
};
// Four rows, each with the format ?integer and its own switch table.
const CVrenCmdCommandTable CommandTableForTask(CommandArrayForTask, std::size(CommandArrayForTask));

}  // namespace

// This is the only table outside the unnamed namespace, so it is the only one that other files can
// name. The root array above holds nine group rows; disk_set carries 0xff and shares help id 990
// with disk, and mail carries 0x9. If these tables are set up at start-up, that happens in
// definition order within this file, so every table reached from here is ready before this one.
const CVrenCmdCommandTable CommandTableForStd(CommandArrayForStd, std::size(CommandArrayForStd));
