// Shared helpers of the command handlers: reporting a failed library call.
#include "commands/fc_std_func.h"

#include "cli/vrencli.h"
#include "console/fcux_misc.h"
#include "messages/intl_msg.h"

int FsaCheckStatus(FSA_STATUS status, CVrenCmdCLI* cli) {
  if (status == FSA_STS_SUCCESS) return 1;
  void* language = SwitchToEnglish();
  char text[FSA_ERROR_TEXT_SIZE + 16] = "";
  FsaGetErrorTextA(status, text);
  text[sizeof text - 1] = '\0';
  cli->DisplayCommandError(text);
  SwitchToOldLanguage(language);
  return 0;
}
