// Controller maintenance commands: the pause and resume of host I/O, the
// automatic-failover and container-verify settings, the boot parameters,
// the reload of the containers, the structure dump to a file, the NVRAM
// cache and the battery.
#include <cstring>

#include "api/containers/fa_ctr_queries.h"
#include "api/containers/fa_failover.h"
#include "api/devices/fa_nvram.h"
#include "api/fa_api.h"
#include "api/fa_diagnostic.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// A pause without a length lasts this long.
constexpr u32 kDefaultPauseSeconds = 150;
// The flavour whose controllers fail over by default.
constexpr u32 kFailoverOnFlavour = 3;
// The words FsaSetAutomaticFailover receives for an enabled and a disabled setting;
// DoControllerShowAutomatic_failover treats any nonzero reply as enabled.
constexpr u32 kFailoverOn = 4;
constexpr u32 kFailoverOff = 0;

// The controller the "/cluster_partner" switch chooses; null after the
// reason was printed.
void* Partner(CVrenCmdCLI* cli, CParamValueArray& params) {
  // An absent switch reaches CheckAdapterPartner as an unspecified CParamInt, so which controller
  // that case picks is left to it; every handler below stops with 0 when this returns null.
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  return CheckAdapterPartner(cli, &partner);
}

const char* NvramStateText(u32 state) {
  switch (state) {
    case 0: return "Disabled";
    case 1: return "Enabled";
    case 2: return "Error";
    case 3: return "Not Checked (Battery low or dead)";
    case 4: return "Unknown";
    default: return "?????";
  }
}

const char* BatteryStateText(u32 state) {
  switch (state) {
    case 0: return "None or Dead";
    case 1: return "Reconditioning";
    case 2: return "Low power";
    case 3: return "Normal";
    default: return "?????";
  }
}

}  // namespace

int DoControllerPause_io(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // More than one clustered controller refuses the pause before anything is sent.
  if (cli->GetClusteredCount() > 1) {
    cli->DisplayCommandError("This command is not available in a clustered environment.");
    return 0;
  }
  // Preset because TypedWord leaves the word untouched when no length was typed, so a bare pause
  // lasts 150 seconds; a typed 0 passes the check and sends the same call as resume.
  u32 seconds = kDefaultPauseSeconds;
  if (!TypedWord(cli, Positional<CParamInt>(params, 0), &seconds)) return 0;
  return FsaCheckStatus(FsaPauseResumeIo(Handle(cli), seconds), cli);
}

int DoControllerResume_io(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  // Resume is the pause call with a length of 0 seconds.
  return FsaCheckStatus(FsaPauseResumeIo(Handle(cli), 0), cli);
}

int DoControllerSetAutomatic_failover(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  u32 value;
  // The default for an absent /failover_enabled depends on the flavour: on flavour 3 it is on (4
  // is sent), on any other it is off (0 is sent); a given switch wins either way.
  if (cli->GetCommonInfo()->generalInfo.oemFlavour == kFailoverOnFlavour)
    value = SwitchBool(params, "/failover_enabled", 1) ? kFailoverOn : kFailoverOff;
  else
    value = SwitchBool(params, "/failover_enabled", 0) ? kFailoverOn : kFailoverOff;
  return FsaCheckStatus(FsaSetAutomaticFailover(handle, value), cli);
}

int DoControllerShowAutomatic_failover(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  unsigned int value = 0;
  const FSA_STATUS status = FsaGetAutomaticFailover(handle, &value);
  // A failed read is reported through FsaCheckStatus, which prints the error text and answers 0;
  // nothing else is printed.
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF(value ? "Automatic failover ENABLED\n" : "Automatic failover DISABLED\n");
  return 1;
}

int DoControllerSetContainerVerify(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  // An absent /verify_enabled counts as enabled.
  return FsaCheckStatus(FsaVerifyContainer(handle, SwitchBool(params, "/verify_enabled", 1)), cli);
}

int DoControllerShowContainerVerify(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  FSA_CONTAINER_VERIFY_INFO info;
  // Zeroed first so any field the call leaves unwritten reads as 0 rather than stack contents.
  std::memset(&info, 0, sizeof(info));
  const FSA_STATUS status = FsaVerifyContainerGetInfo(handle, &info);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  if (info.running) {
    cli->DisplayOutputF("Container verify ENABLED\n");
    // The error count is shown only while verify is running.
    cli->DisplayOutputF("Errors found %d\n", info.reportWord1);
  } else {
    cli->DisplayOutputF("Container verify DISABLED\n");
  }
  return 1;
}

int DoDiagnosticShowBoot_parameter(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  const CParamString name = Positional<CParamString>(params, 0);
  u32 value = 0;
  // The name goes to the controller as typed; the value is printed in hex and decimal, e.g. 255 as
  // 0x000000FF (255 decimal).
  const FSA_STATUS status = FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, name.GetString(), &value);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("Parameter %s has value 0x%08X (%d decimal)", name.GetString(), value, value);
  return 1;
}

int DoDiagnosticSetBoot_parameter(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  const CParamString name = Positional<CParamString>(params, 0);
  // Stays 0 when no value is typed, so a set without a second positional writes 0; a negative
  // value or one above 0xFFFFFFFF is refused by TypedWord and nothing is sent.
  u32 value = 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 1), &value)) return 0;
  const FSA_STATUS status = FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, name.GetString(), &value);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("Parameter %s has been set to 0x%08X (%d decimal)", name.GetString(), value, value);
  return 1;
}

int DoDiagnosticClearBoot_parameters(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  // Clearing takes neither a name nor a value, so both go as null.
  const FSA_STATUS status = FsaAdapterParameters(handle, FSA_PARAM_CLEAR_BOOT, nullptr, nullptr);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("All boot time parameters cleared to default values.\n");
  return 1;
}

int DoDiagnosticLoad_containers(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  // The reload is a diagnostic call with no arguments; only its status is reported.
  return FsaCheckStatus(FsaDiagnostic(handle, FSA_DIAG_LOAD_CONTAINERS, nullptr, nullptr, nullptr), cli);
}

int DoDiagnosticDumpStructures(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  const CParamString file = Positional<CParamString>(params, 0);
  // The name goes as it was typed (the dump only reads it).
  const FSA_STATUS status =
      FsaDiagnostic(handle, FSA_DIAG_DUMP_CONFIG, const_cast<char*>(file.GetString()), nullptr, nullptr);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // Reached only on success, echoing the file name as typed.
  cli->DisplayOutputF("Important internal container structure were dumped to file \"%s\"", file.GetString());
  return 1;
}

int DoDiagnosticShowFs_nvram_cache(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  FSA_NVRAM_INFO info;
  std::memset(&info, 0, sizeof(info));
  const FSA_STATUS status = FsaNvram(handle, FSA_NVRAM_STATE, &info);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  char size[SPACE_SIZE_TEXT_ROOM];
  // The size text carries a fraction when the number part is short, e.g. 33554432 bytes gives
  // "32.0MB"; the buffer's room is SPACE_SIZE_TEXT_ROOM.
  SpaceSize2Text(info.nvramSize, size, 1);
  cli->DisplayOutputF("\nNVRAM Information\n");
  cli->DisplayOutputF("=================\n");
  cli->DisplayOutputF("General State: %s\n", NvramStateText(info.nvramState));
  cli->DisplayOutputF("Battery State: %s\n", BatteryStateText(info.battery));
  cli->DisplayOutputF("   Total size: %s\n", size);
  return 1;
}

int DoDiagnosticClearFs_nvram_cache(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  // Clearing passes no info block; only the status is reported.
  return FsaCheckStatus(FsaNvram(handle, FSA_NVRAM_CLEAR, nullptr), cli);
}

int DoControllerBattery_recondition(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  FSA_NVRAM_INFO info;
  std::memset(&info, 0, sizeof(info));
  // The info block is zeroed and handed over, but nothing is read back or printed from it.
  return FsaCheckStatus(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), cli);
}

int DoDiagnosticBattery_replace(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Partner(cli, params);
  if (handle == nullptr) return 0;
  FSA_NVRAM_INFO info;
  std::memset(&info, 0, sizeof(info));
  info.newBattery = 0;
  // Sent with newBattery 0; only the status is reported.
  return FsaCheckStatus(FsaNvram(handle, FSA_NVRAM_NEW_BATTERY, &info), cli);
}
