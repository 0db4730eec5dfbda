// The wait that the mirror, clear, scrub and snapshot-update commands share:
// until no task runs on a container, or on each member of a multilevel one.
#pragma once

#include "api/fa_api.h"
#include "api/fsa_types.h"

class CVrenCmdCLI;

// Waits for the tasks on the container (each member's for a multilevel
// container); answers FsaCheckStatus of reading the container's description,
// or of the first wait that failed, and 0 after the failure line of a task
// that did not end well.
int WaitforMultiContainer(CVrenCmdCLI* cli, const tag_FSA_CONTAINER* container);

// The function of the first task listed on a container, the adapter's own
// work left out: FSA_TASK_UNKNOWN when none is; false when the list could
// not be read.
bool TaskOnContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_TASK_FUNCTION* function);
