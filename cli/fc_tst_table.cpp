// The developer test groups clitest and clutest, registered only with the start-up word ttbl.
#include <iterator>

#include "cli/fc_table.h"
#include "cli/fc_tables.h"
#include "commands/fc_handlers.h"

namespace {

// Command rows: keyword, format, help id, handler, context mask, sub-table,
// switch table, 0. Switch rows: name, type, context mask, help id.

// Rows refer to tables declared here and defined below in listing order.
extern const CVrenCmdCommandTable CommandTableForClitest;
// With extern these lines declare without defining, so the root array can take the groups'
// addresses before their definitions; inside the unnamed namespace the names stay private to this
// file.
extern const CVrenCmdCommandTable CommandTableForClutest;

// root table, registered only with the start-up word ttbl
const SVrenCmdCommandEntry CommandArrayForTest[] = {
    {"clitest", nullptr, 1004, nullptr, 0, &CommandTableForClitest, nullptr, 0},
    {"clutest", nullptr, 1004, nullptr, 0, &CommandTableForClutest, nullptr, 0},
};

// One switch per value type, each read as the type it is named after and with its own help id from
// 995 to 1000, so one command line can carry a switch of every type.
const SVrenCmdSwitchEntry SwitchArrayForCmdtestAll[] = {
    {"/boolean", "boolean", 0, 995},
    {"/integer", "integer", 0, 996},
    {"/scsi_device", "scsi_device", 0, 997},
    {"/string", "string", 0, 998},
    {"/free_space", "free_space", 0, 999},
    {"/container", "container", 0, 1000},
};
// The count comes from std::size, so adding or removing a row needs no other edit; the constexpr
// constructor lets these tables be constant-initialized, so their addresses are valid before any
// dynamic initialization runs.
const CVrenCmdSwitchTable SwitchTableForCmdtestAll(
    SwitchArrayForCmdtestAll, std::size(SwitchArrayForCmdtestAll));

// Several rows share a help id (995 for the first three, 998 for the last three), so their help
// entries show the same message.
const SVrenCmdSwitchEntry SwitchArrayForTestContainerCreate[] = {
    {"/volume", "boolean", 0, 995},
    {"/vofv", "boolean", 0, 995},
    {"/vofm", "boolean", 0, 995},
    {"/raid5", "boolean", 0, 996},
    {"/mirror", "boolean", 0, 997},
    {"/stripe", "boolean", 0, 998},
    {"/raid10", "boolean", 0, 998},
    {"/label", "string", 0, 998},
};
const CVrenCmdSwitchTable SwitchTableForTestContainerCreate(
    SwitchArrayForTestContainerCreate, std::size(SwitchArrayForTestContainerCreate));

// Used only by the fail row of clitest.
const SVrenCmdSwitchEntry SwitchArrayForTestFailDevice[] = {
    {"/offset", "integer", 0, 995},
    {"/size", "integer", 0, 995},
};
const CVrenCmdSwitchTable SwitchTableForTestFailDevice(
    SwitchArrayForTestFailDevice, std::size(SwitchArrayForTestFailDevice));

// group "clitest"
const SVrenCmdCommandEntry CommandArrayForClitest[] = {
    {"all", "!boolean !integer !string !scsi_device !free_space ?container", 1001, DoCmdtestAll, 0, nullptr, &SwitchTableForCmdtestAll, 0},
    {"rptbool", "~boolean", 1002, DoCmdtestRptbool, 0, nullptr, nullptr, 0},
    {"defaults", "!scsi_device !scsi_device !scsi_device !free_space !free_space", 1003, DoCmdtestDefaults, 0, nullptr, nullptr, 0},
    {"partitionList", "!container", 1001, DoTestPartitionList, 0, nullptr, nullptr, 0},
    {"create", "!free_space ~free_space", 1001, DoTestContainerCreate, 0, nullptr, &SwitchTableForTestContainerCreate, 0},
    {"list", "", 1001, DoTestListContainers, 0, nullptr, nullptr, 0},
    {"event", "", 1001, DoTestGetEvent, 0, nullptr, nullptr, 0},
    {"fail", "!scsi_device", 1001, DoTestFailDevice, 0, nullptr, &SwitchTableForTestFailDevice, 0},
    {"flush", "!container", 1001, DoTestFlushCache, 0, nullptr, nullptr, 0},
};
// Every clitest row is a command row, with a handler, a null sub-table and context mask 0, so each
// is offered in every context; "list" and "event" have the empty format and take no positional
// parameters.
const CVrenCmdCommandTable CommandTableForClitest(
    CommandArrayForClitest, std::size(CommandArrayForClitest));

// group "clutest"
const SVrenCmdCommandEntry CommandArrayForClutest[] = {
    {"GetAdapterByDiskSet", "!integer !integer", 1002, DoClutestOpenAdapterByDS, 0, nullptr, nullptr, 0},
    {"sendhostid", "", 1002, DoClutestSendHostId, 0, nullptr, nullptr, 0},
    {"expose", "", 1002, DoClutestExpose, 0, nullptr, nullptr, 0},
    {"listctr", "!integer !integer", 1002, DoClutestListContainer, 0, nullptr, nullptr, 0},
    {"keepalive", "!integer !integer", 1002, DoClutestKeepAlive, 0, nullptr, nullptr, 0},
    {"arbitrate", "!integer !integer", 1002, DoClutestArbitrate, 0, nullptr, nullptr, 0},
    {"release", "!integer !integer", 1002, DoClutestRelease, 0, nullptr, nullptr, 0},
};
// All clutest rows share help id 1002, take no switches, and have either two integer parameters in
// their format or none.
const CVrenCmdCommandTable CommandTableForClutest(
    CommandArrayForClutest, std::size(CommandArrayForClutest));

}  // namespace

// Only this table is defined outside the unnamed namespace, giving it the external linkage that
// the extern declaration in fc_tables.h needs.
const CVrenCmdCommandTable CommandTableForTest(CommandArrayForTest, std::size(CommandArrayForTest));
