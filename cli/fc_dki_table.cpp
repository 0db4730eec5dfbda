// The config group of internal service commands, registered only with the start-up word dki.
#include <iterator>

#include "cli/fc_table.h"
#include "cli/fc_tables.h"
#include "commands/fc_handlers.h"

namespace {

// Command rows: keyword, format, help id, handler, context mask, sub-table,
// switch table, 0. Switch rows: name, type, context mask, help id.

// Rows refer to tables declared here and defined below in listing order.
extern const CVrenCmdCommandTable CommandTableForConfig;
// Rows can only hold the address of a table that is already declared, so the "config" rows need
// these declarations before CommandTableForConfig and its sub-tables are defined further down.
extern const CVrenCmdCommandTable CommandTableForConfigProfile;
extern const CVrenCmdCommandTable CommandTableForConfigSerialNumber;

// root table, registered only with the start-up word dki
const SVrenCmdCommandEntry CommandArrayForDki[] = {
    {"config", nullptr, 1010, nullptr, 0, &CommandTableForConfig, nullptr, 0},
};

// A context mask of 0 makes CompareContext return 1 for any context: none of its three checks
// applies and the empty feature set is always contained.
const SVrenCmdSwitchEntry SwitchArrayForContainerShowCacheStat[] = {
    {"/clear", "boolean", 0, 1020},
};
// The count comes from std::size of the array, so adding or removing a switch row needs no other
// change.
const CVrenCmdSwitchTable SwitchTableForContainerShowCacheStat(
    SwitchArrayForContainerShowCacheStat, std::size(SwitchArrayForContainerShowCacheStat));

const SVrenCmdSwitchEntry SwitchArrayForConfigDumpMemory[] = {
    {"/over_write", "boolean", 0, 1087},
};
const CVrenCmdSwitchTable SwitchTableForConfigDumpMemory(
    SwitchArrayForConfigDumpMemory, std::size(SwitchArrayForConfigDumpMemory));

// The three boolean switches may be typed bare, since ParseAllSwitches then parses them as
// "=true". /mrie is an integer and must be given as "/mrie=value", or parsing stops with
// "Expecting \"=\" after switch".
const SVrenCmdSwitchEntry SwitchArrayForConfigDiskSetSmart[] = {
    {"/all", "boolean", 0, 1046},
    {"/clear", "boolean", 0, 1047},
    {"/mrie", "integer", 0, 1049},
    {"/test", "boolean", 0, 1054},
};
const CVrenCmdSwitchTable SwitchTableForConfigDiskSetSmart(
    SwitchArrayForConfigDiskSetSmart, std::size(SwitchArrayForConfigDiskSetSmart));

// Because "taskcount" has the format "?integer", the count may be left out while /wait is still
// given.
const SVrenCmdSwitchEntry SwitchArrayForConfigTaskCount[] = {
    {"/wait", "boolean", 0, 1005},
};
const CVrenCmdSwitchTable SwitchTableForConfigTaskCount(
    SwitchArrayForConfigTaskCount, std::size(SwitchArrayForConfigTaskCount));

// Each diagnostic command has its own one-row /cluster_partner array because the help id differs
// per command (727, 729, 710, 738).
const SVrenCmdSwitchEntry SwitchArrayForDiagnosticPanicOnBreak[] = {
    {"/cluster_partner", "integer", 0, 727},
};
const CVrenCmdSwitchTable SwitchTableForDiagnosticPanicOnBreak(
    SwitchArrayForDiagnosticPanicOnBreak, std::size(SwitchArrayForDiagnosticPanicOnBreak));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticFibTimeout[] = {
    {"/cluster_partner", "integer", 0, 729},
};
const CVrenCmdSwitchTable SwitchTableForDiagnosticFibTimeout(
    SwitchArrayForDiagnosticFibTimeout, std::size(SwitchArrayForDiagnosticFibTimeout));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticClearFs_nvram_cache[] = {
    {"/cluster_partner", "integer", 0, 710},
};
const CVrenCmdSwitchTable SwitchTableForDiagnosticClearFs_nvram_cache(
    SwitchArrayForDiagnosticClearFs_nvram_cache, std::size(SwitchArrayForDiagnosticClearFs_nvram_cache));

const SVrenCmdSwitchEntry SwitchArrayForDiagnosticShowFs_nvram_cache[] = {
    {"/cluster_partner", "integer", 0, 738},
};
const CVrenCmdSwitchTable SwitchTableForDiagnosticShowFs_nvram_cache(
    SwitchArrayForDiagnosticShowFs_nvram_cache, std::size(SwitchArrayForDiagnosticShowFs_nvram_cache));

// group "config"
const SVrenCmdCommandEntry CommandArrayForConfig[] = {
    {"break", "", 726, DoDiagnosticBreak, 0, nullptr, nullptr, 0},
    {"cache_stat", "", 1019, DoContainerShowCacheStat, 0, nullptr, &SwitchTableForContainerShowCacheStat, 0},
    {"diskadmin", "!container", 1008, DoConfigDiskAdmin, 0, nullptr, nullptr, 0},
    {"dump_memory", "!integer !integer !string", 1083, DoConfigDumpMemory, 0, nullptr, &SwitchTableForConfigDumpMemory, 0},
    {"profile", nullptr, 1140, nullptr, 0, &CommandTableForConfigProfile, nullptr, 0},
    {"serial_number", nullptr, 1147, nullptr, 0, &CommandTableForConfigSerialNumber, nullptr, 0},
    {"setdead", "!container !integer", 1006, DoConfigSetDead, 0, nullptr, nullptr, 0},
    {"showcache", "", 1009, DoConfigShowCache, 0, nullptr, nullptr, 0},
    {"smart", "?scsi_device", 761, DoConfigDiskSetSmart, 0, nullptr, &SwitchTableForConfigDiskSetSmart, 0},
    {"taskcount", "?integer", 1007, DoConfigTaskCount, 0, nullptr, &SwitchTableForConfigTaskCount, 0},
    {"DiagnosticPanicOnBreak", "!boolean", 725, DoDiagnosticPanicOnBreak, 0, nullptr, &SwitchTableForDiagnosticPanicOnBreak, 0},
    {"DiagnosticFibTimeout", "!boolean", 728, DoDiagnosticFibTimeout, 0, nullptr, &SwitchTableForDiagnosticFibTimeout, 0},
    {"DiagnosticClearFs_nvram_cache", "", 709, DoDiagnosticClearFs_nvram_cache, 0, nullptr, &SwitchTableForDiagnosticClearFs_nvram_cache, 0},
    {"DiagnosticShowFs_nvram_cache", "", 737, DoDiagnosticShowFs_nvram_cache, 0, nullptr, &SwitchTableForDiagnosticShowFs_nvram_cache, 0},
};
// Rows are tried in listing order. A full keyword match stops the search at once. A second partial
// match makes the word ambiguous and stops the search, even if a later row would match fully.
// "profile" and "serial_number" have no handler and no format: ParseCommand hands back their
// sub-table with index -1 so that matching goes on one level down.
const CVrenCmdCommandTable CommandTableForConfig(
    CommandArrayForConfig, std::size(CommandArrayForConfig));

// group "config profile"
const SVrenCmdCommandEntry CommandArrayForConfigProfile[] = {
    {"start", "", 1141, DoConfigProfileStart, 0, nullptr, nullptr, 0},
    {"stop", "", 1142, DoConfigProfileStop, 0, nullptr, nullptr, 0},
    {"terminate", "!string", 1143, DoConfigProfileTerminate, 0, nullptr, nullptr, 0},
};
// If MatchPartialKeyword accepts the same text for both "start" and "stop", that text is reported
// ambiguous. A longer word that only one of them accepts is enough to choose.
const CVrenCmdCommandTable CommandTableForConfigProfile(
    CommandArrayForConfigProfile, std::size(CommandArrayForConfigProfile));

// group "config serial_number"
const SVrenCmdCommandEntry CommandArrayForConfigSerialNumber[] = {
    {"set", "!integer !integer", 1149, DoConfigSetSerialNumber, 0, nullptr, nullptr, 0},
    {"reset", "", 1148, DoConfigResetSerialNumber, 0, nullptr, nullptr, 0},
};
// "set" needs two integers because each "!" item must be parsed. "reset" has an empty format, so
// parameter parsing returns 1 at once.
const CVrenCmdCommandTable CommandTableForConfigSerialNumber(
    CommandArrayForConfigSerialNumber, std::size(CommandArrayForConfigSerialNumber));

}  // namespace

// This is the one table here outside the unnamed namespace. Its single row leads into the config
// group, so every command in this file is reached through "config".
const CVrenCmdCommandTable CommandTableForDki(CommandArrayForDki, std::size(CommandArrayForDki));
