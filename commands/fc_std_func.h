// Shared helpers of the command handlers: reporting a failed library call,
// the task-progress status line, size texts and container-type labels.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fsa_types.h"

class CVrenCmdCLI;

// 1 for status 1; otherwise reports the status text as a command error and
// answers 0.
int FsaCheckStatus(FSA_STATUS status, CVrenCmdCLI* cli);
// The same, the text after what it concerns ("Disk (0,01,0): ...") when
// `subject` is not null.
int FsaCheckStatusOf(FSA_STATUS status, CVrenCmdCLI* cli, const char* subject);

// The task-progress callback registered at open (data is the interpreter):
// one status line per report; runs on the adapter's event thread.
void TestCallback(FSA_STATUS status, const FSA_TASK_INFO* info, void* data);

// 1 when the host operating system is not a UNIX type.
int bPrintIfNotUnix();

// Room a size text needs, terminator included.
constexpr int SPACE_SIZE_TEXT_ROOM = 8;
// Writes a short size text ("1.50KB", "500 B", "1000MB") into out, which
// holds at least SPACE_SIZE_TEXT_ROOM bytes; returns out.
char* SpaceSize2Text(u64 bytes, char* out, int withFraction);

// Prints the 6-character label of a container type.
void OutputContainerType(CVrenCmdCLI* cli, FSA_CONTAINER_TYPE type);
