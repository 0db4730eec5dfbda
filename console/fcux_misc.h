// Console services for the interpreter and the handlers: output-to-screen
// state, width, screen reset, exit, login callback, adapter names, QA mode,
// language markers, usage text and banner.
#pragma once

#include <cwchar>

#include "api/fsa_types.h"

class CVrenCmdCLI;

int fcos_TestOutputToDisplay();
void fcos_ForceOutputToDisplay();
void fcos_TurnOffOutputToDisplay();
int fcos_getScreenWidth();
// Asks the console to rebuild the screen at the next output.
void fcos_resetWindow(CVrenCmdCLI* cli);
[[noreturn]] void fcos_exit(int status);
// The login callback handed to the adapter open: asks for nothing, status 6.
FSA_STATUS fcos_LoginCallback(char* user, char* password, void* data);
// The wide adapter name as multibyte text of at most 17 bytes, terminated,
// in `name`; returns `name`.
char* fcos_GetAdapterName(char* name, wchar_t* wideName, char* unused);
// Reports a newly created container: "Container %d created at %s" with the
// host's raw device name when the controller describes one, else
// "Container %d created" (neither ends in a newline).
void fcos_displayCreateSuccess(CVrenCmdCLI* cli, tag_FSA_CONTAINER* container);

int fcos_IsQATesting();
int getQATestingMode();
void setQATestingModeTrue();
void setQATestingModeFalse();

void* SwitchToEnglish();
void SwitchToOldLanguage(void* previous);

// Fetches message `id` into buffer (size in *size) and returns buffer.
char* fcux_GetString(char* buffer, unsigned* size, unsigned id);
void fcux_displayHelp(CVrenCmdCLI* cli);
void fcux_displayBanner(CVrenCmdCLI* cli);
