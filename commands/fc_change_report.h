// Reporting what a changing command did before it failed: one line per
// change made and left, one per change it was to make and did not, then the
// error, naming the object the refusal was found for. Every command that
// makes more than one change reports a failure this way.
#pragma once

#include "api/fa_change_report.h"

class CVrenCmdCLI;

// The lines of a change record, without the error.
void ReportChanges(CVrenCmdCLI* cli, const FSA_CHANGE_REPORT& report);
// 1 for status 1 (and nothing printed); otherwise the record's lines, then
// the status as FsaCheckStatus reports it, after the refused object.
int FsaCheckStatusWithChanges(FSA_STATUS status, CVrenCmdCLI* cli, const FSA_CHANGE_REPORT& report);
// The same with the record of the last changing call on the open adapter;
// call it right after that call.
int FsaCheckChangeStatus(FSA_STATUS status, CVrenCmdCLI* cli);
