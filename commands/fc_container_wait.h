// The wait that the mirror, clear, scrub and snapshot-update commands share:
// until no task runs on a container, or on each member of a multilevel one.
#pragma once

#include "api/fsa_types.h"

class CVrenCmdCLI;

// Waits for the tasks on the container (each member's for a multilevel
// container); answers FsaCheckStatus of reading the container's description,
// or of the first wait that failed, and 0 after the failure line of a task
// that did not end well.
int WaitforMultiContainer(CVrenCmdCLI* cli, const tag_FSA_CONTAINER* container);
