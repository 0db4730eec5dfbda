// Shared helpers of the command handlers: the status check that reports a
// failed library call.
#pragma once

#include "api/fsa_types.h"

class CVrenCmdCLI;

// 1 for status 1; otherwise reports the status text as a command error and
// answers 0.
int FsaCheckStatus(FSA_STATUS status, CVrenCmdCLI* cli);
