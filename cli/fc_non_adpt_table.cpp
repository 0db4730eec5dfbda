// The commands offered with or without an open adapter, and the remote-management group.
#include <iterator>

#include "cli/fc_table.h"
#include "cli/fc_tables.h"
#include "commands/fc_handlers.h"

namespace {

// Command rows: keyword, format, help id, handler, context mask, sub-table,
// switch table, 0. Switch rows: name, type, context mask, help id.

// Rows refer to tables declared here and defined below in listing order.
extern const CVrenCmdCommandTable CommandTableForRemote;

// /readonly (mask 0) is offered in any context. /netware needs context bit 0x01 and /domain needs
// 0x01 or 0x08, unless clusterForAll is set. /snapshot is a feature bit, and CompareContext
// requires 0x20000 in the context even when clusterForAll is set.
const SVrenCmdSwitchEntry SwitchArrayForOpen[] = {
    {"/netware", "boolean", 0x1, 791},
    {"/readonly", "boolean", 0, 572},
    {"/snapshot", "boolean", 0x20000, 573},
    {"/domain", "string", 0x9, 574},
};
const CVrenCmdSwitchTable SwitchTableForOpen(SwitchArrayForOpen, std::size(SwitchArrayForOpen));

// root table, registered first
const SVrenCmdCommandEntry CommandArrayForNonAdpt[] = {
    {"close", "", 587, DoClose, 0, nullptr, nullptr, 0},
    {"exit", "", 589, DoExit, 0, nullptr, nullptr, 0},
    {"open", "!string", 588, DoOpen, 0, nullptr, &SwitchTableForOpen, 0},
    {"toggle_more", "", 1082, DoToggleMore, 0x2, nullptr, nullptr, 0},
    {"remote", nullptr, 590, nullptr, 0x9, &CommandTableForRemote, nullptr, 0},
    {"history_size", "!integer", 1158, DoHistorySize, 0x4, nullptr, nullptr, 0},
    {"reset_window", "", 1189, DoResetWindow, 0x4, nullptr, nullptr, 0},
};

// Each remote switch uses mask 0x9, like the group rows, so once the group is reachable its
// switches are too.
const SVrenCmdSwitchEntry SwitchArrayForRemoteDelete[] = {
    {"/domain", "string", 0x9, 575},
    {"/netware", "boolean", 0x9, 1089},
};
const CVrenCmdSwitchTable SwitchTableForRemoteDelete(
    SwitchArrayForRemoteDelete, std::size(SwitchArrayForRemoteDelete));

const SVrenCmdSwitchEntry SwitchArrayForRemoteList[] = {
    {"/netware", "boolean", 0x9, 1093},
};
const CVrenCmdSwitchTable SwitchTableForRemoteList(
    SwitchArrayForRemoteList, std::size(SwitchArrayForRemoteList));

const SVrenCmdSwitchEntry SwitchArrayForRemoteLock[] = {
    {"/domain", "string", 0x9, 576},
    {"/netware", "boolean", 0x9, 1090},
};
const CVrenCmdSwitchTable SwitchTableForRemoteLock(
    SwitchArrayForRemoteLock, std::size(SwitchArrayForRemoteLock));

const SVrenCmdSwitchEntry SwitchArrayForRemoteUnlock[] = {
    {"/domain", "string", 0x9, 577},
    {"/netware", "boolean", 0x9, 1091},
};
const CVrenCmdSwitchTable SwitchTableForRemoteUnlock(
    SwitchArrayForRemoteUnlock, std::size(SwitchArrayForRemoteUnlock));

const SVrenCmdSwitchEntry SwitchArrayForRemoteUsers[] = {
    {"/domain", "string", 0x9, 578},
};
const CVrenCmdSwitchTable SwitchTableForRemoteUsers(
    SwitchArrayForRemoteUsers, std::size(SwitchArrayForRemoteUsers));

// group "remote"
const SVrenCmdCommandEntry CommandArrayForRemote[] = {
    {"add", "!string !string", 580, DoRemoteAdd, 0x9, nullptr, nullptr, 0},
    {"delete", "!string", 581, DoRemoteDelete, 0x9, nullptr, &SwitchTableForRemoteDelete, 0},
    {"list", "?string", 582, DoRemoteList, 0x9, nullptr, &SwitchTableForRemoteList, 0},
    {"lock", "!string", 583, DoRemoteLock, 0x9, nullptr, &SwitchTableForRemoteLock, 0},
    {"scan", "?string", 584, DoRemoteScan, 0x9, nullptr, nullptr, 0},
    {"unlock", "!string", 585, DoRemoteUnlock, 0x9, nullptr, &SwitchTableForRemoteUnlock, 0},
    {"users", "!string", 586, DoRemoteUsers, 0x9, nullptr, &SwitchTableForRemoteUsers, 0},
};
// Every row here and the "remote" row leading to it use mask 0x9. So this group appears in help
// and matching only when the context has bit 0x01 or 0x08, or when clusterForAll is set.
const CVrenCmdCommandTable CommandTableForRemote(
    CommandArrayForRemote, std::size(CommandArrayForRemote));

}  // namespace

// "close", "exit" and "open" have mask 0 and match in every context. "toggle_more" needs context
// bit 0x02, and "history_size" and "reset_window" need 0x04. "open" takes one required string,
// e.g. "open qvd0", and its switches go before that string.
const CVrenCmdCommandTable CommandTableForNonAdpt(
    CommandArrayForNonAdpt, std::size(CommandArrayForNonAdpt));
