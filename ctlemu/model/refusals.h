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
// A create the controller refuses: no status a caller reads as "made".
constexpr u32 kReplyNotMade = 0;
// A change the controller does not carry out (the reconfiguration restart
// reads it as "not supported").
constexpr u32 kReplyNotCarriedOut = CT_MORPH_NOT_SUPPORT;

}  // namespace ctlemu
