// The controller's container-configuration statuses for a refused change,
// by cause: every model operation and handler answers a refusal with one of
// these (or a command's own status), never with a bare number.
#pragma once

#include "port/fsa_container.h"
#include "port/fsa_ct.h"

namespace ctlemu {

// The container (or the entry, slice or member) the request names does not exist.
constexpr u32 kReplyNoSuchContainer = CT_NO_CONTAINER;
// The container is locked, belongs to another, or a job runs on it.
constexpr u32 kReplyInUse = CT_CONTAINER_IS_LOCKED;
// The container is in no state for the change: not redundant, no live half,
// the adapter busy with as many jobs as it runs.
constexpr u32 kReplyWrongState = CT_SCRUB_WRONG_STATE;
// A value the command does not take. The firmware has no status of its own
// for it and answers the missing-container one, which no caller reads as done.
constexpr u32 kReplyBadParameter = CT_NO_CONTAINER;

// Further causes for which the firmware has no status of its own: each is
// answered with the missing-container status, named here by its cause.
// No slice (disk) of the number the request names.
constexpr u32 kReplyNoSuchSlice = CT_NO_CONTAINER;
// No partition-table entry, or no partition record on the disk, at the index
// the request names.
constexpr u32 kReplyNoSuchEntry = CT_NO_CONTAINER;
// The container is not of the kind the command reads (the mirror status of
// a container that is no mirror, the snapshot information of one that is no
// snapshot).
constexpr u32 kReplyWrongKind = CT_NO_CONTAINER;
// The disk cannot be read or written: failed or missing.
constexpr u32 kReplyDiskUnreadable = CT_NO_CONTAINER;
// Reads of the disks are host I/O, which a pause of the controller holds back.
constexpr u32 kReplyIoPaused = CT_NO_CONTAINER;
// A create the controller refuses: no status a caller reads as "made".
constexpr u32 kReplyNotMade = 0;
// A change the controller does not carry out (the reconfiguration restart
// reads it as "not supported").
constexpr u32 kReplyNotCarriedOut = CT_MORPH_NOT_SUPPORT;

}  // namespace ctlemu
