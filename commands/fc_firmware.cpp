// The controller firmware commands: save the open controller's flash images
// to a UFI file, update its firmware from a UFI file, or compare the two.
// The library does the file and controller work; a file that does not load
// is never compared or written.
#include <new>
#include <vector>

#include "api/devices/fa_flash.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// Loads the named file into a buffer of the commands' size and, when it
// loaded, writes (mode 1) or compares (mode 0) its images.
FSA_STATUS LoadAndApply(CVrenCmdCLI* cli, CParamValueArray& params, unsigned int mode) {
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(UFI_COMMAND_BUFFER_SIZE);
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
  const CParamString name = Positional<CParamString>(params, 0);
  const FSA_STATUS loaded = FsaCreateUFIfromFile(name.GetString(), buffer.data(), UFI_COMMAND_BUFFER_SIZE);
  if (loaded != FSA_STS_SUCCESS) return loaded;
  return FsaUpdateFlashImages(buffer.data(), UFI_COMMAND_BUFFER_SIZE, mode, Handle(cli));
}

}  // namespace

int DoControllerFirmwareUpdate(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_STATUS status = LoadAndApply(cli, params, 1);
  if (status == FSA_STS_SUCCESS)
    cli->DisplayOutputF("\n!!The controller's firmware has been successfully updated; you need to restart the system!!.\n");
  // An image written and left beside one that was not is named before the
  // error (a file that did not load leaves the command's record empty).
  return FsaCheckChangeStatus(status, cli);
}

int DoControllerFirmwareCompare(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_STATUS status = LoadAndApply(cli, params, 0);
  if (status == FSA_STS_SUCCESS)
    cli->DisplayOutputF("\nThe controller's firmware matches the firmware in the specified flash image file.\n");
  return FsaCheckStatus(status, cli);
}

int DoControllerFirmwareSave(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamString name = Positional<CParamString>(params, 0);
  return FsaCheckStatus(FsaReadFlashToFile(Handle(cli), name.GetString()), cli);
}
