// Helpers of the controller commands that other commands use too.
#pragma once

#include "api/fsa_types.h"

class CVrenCmdCLI;

// Prints the identity, hardware and component revisions of the open
// controller and of each clustered partner (or, with no controller open,
// only the component revisions).
void DisplayDetails(CVrenCmdCLI* cli);
