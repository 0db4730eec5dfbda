// The commands around the console: open and close a controller, and the
// paging, history-size and window-reset settings.
#include <climits>
#include <cstring>
#include <string>

#include "api/fa_api.h"
#include "api/fa_string.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"

namespace {

// The API build this program was written against.
constexpr unsigned kApiBuild = 4574;
// Names and domains are cut at this many characters.
constexpr size_t kNameRoom = 255;
// The adapter opened, but its cluster partner did not.
constexpr FSA_STATUS kPartnerNotOpened = 418;
// Connection kinds of the open.
constexpr FSA_CONNECTION_TYPE kConnectDefault = 1;
// The /netware switch chooses between this value and kConnectNotNetware only when it is given;
// when it is left out, the open uses kConnectDefault.
constexpr FSA_CONNECTION_TYPE kConnectNetware = 2;
constexpr FSA_CONNECTION_TYPE kConnectNotNetware = 3;

// This is the prompt used while no adapter is open. ResetPrompt puts it back whenever the handle
// is dropped.
const char* const kNoAdapterPrompt = "VRENCMD> ";
// This printf-style format takes one string. ResetPrompt and a successful open both pass it
// unchanged as the second prompt text.
const char* const kGroupPromptFormat = "_%s> ";

void ResetPrompt(CVrenCmdCLI* cli) { cli->SetPrompt(CFCString(kNoAdapterPrompt), CFCString(kGroupPromptFormat)); }

// A null text becomes an empty string, and a longer text keeps only its first kNameRoom
// characters. For example, a 300-character domain is cut to its first 255.
std::string Cut(const char* text) {
  std::string s(text ? text : "");
  if (s.size() > kNameRoom) s.resize(kNameRoom);
  return s;
}

// Whether the general information says the adapter runs in a cluster.
int ReportsClustering(const FSA_GENERAL_INFO& info) {
  // Mode 1 always counts as clustered. Mode 2 counts only with a nonzero clusteringFlag, and every
  // other mode does not count.
  return info.clusteringMode == 1 || (info.clusteringMode == 2 && info.clusteringFlag != 0);
}

}  // namespace

// All switches are read before anything changes. An adapter that is already open is closed before
// the new open is tried, so a failed open leaves no adapter open. The answer is what
// FsaCheckStatus gives for the final status.
int DoOpen(CVrenCmdCLI* cli, CParamValueArray& params) {
  CFCCommonCommandInfo* common = cli->GetCommonInfo();
  const CParamString typed = Positional<CParamString>(params, 0);
  const std::string name = Cut(typed.Specified() ? typed.GetString() : "");
  const std::string domain = Cut(SwitchString(params, "/domain"));
  const int readOnly = SwitchBool(params, "/readonly", 0);
  const int snapshot = SwitchBool(params, "/snapshot", 0);
  CParamValue* netwareValue = params.SW(CFCString("/netware"));
  FSA_CONNECTION_TYPE connection = kConnectDefault;
  // If /netware is absent or not specified, kConnectDefault stays; true gives kConnectNetware and
  // false gives kConnectNotNetware.
  if (netwareValue) {
    const CParamBool& netware = *netwareValue;
    if (netware.Specified()) connection = netware ? kConnectNetware : kConnectNotNetware;
  }

  // Without ownership the command is refused before the current adapter is touched.
  if (!common->ownsAdapter) {
    cli->DisplayNoCommandError();
    return 0;
  }
  if (common->handle) {
    FsaCloseAdapter(common->handle);
    common->handle = nullptr;
    ResetPrompt(cli);
  }
  // The conflict is checked only after the old adapter has been closed, so a rejected open still
  // leaves no adapter open.
  if (readOnly && snapshot) {
    cli->DisplayCommandError("Conflicting switch settings.");
    // The old adapter is closed: the commands offered must say so too.
    cli->SetCurrentContext();
    return 0;
  }
  // Both switches together were refused above, so exactly one of the three access modes reaches
  // the open.
  FSA_ACCESS access = FSA_ACC_READ_WRITE;
  if (readOnly) access = FSA_ACC_READ_ONLY;
  if (snapshot) access = FSA_ACC_SNAPSHOT;
  if (clusterForAll) FsaSetClusterForAll();

  void* handle = nullptr;
  void* partner = nullptr;
  // An empty name is still passed, but an empty domain is passed as null.
  FSA_STATUS status = FsaOpenAdapter2(name.c_str(), domain.empty() ? nullptr : domain.c_str(), kApiBuild, access,
                                      connection, fcos_LoginCallback, cli, &handle, &partner);
  // A partner that did not open still counts as an opened adapter: the handle is kept and set up
  // the same way as on success.
  if (status == FSA_STS_SUCCESS || status == kPartnerNotOpened) {
    const int clustered = partner != nullptr;
    common->handle = handle;
    FsaGetGeneralInformation(handle, &common->generalInfo);
    u32 count = 0;
    // There is room for 16 serial numbers, and sizeof serials (64 bytes) tells the library how
    // much room it has.
    u32 serials[16] = {};
    if (FsaGetClusteredAdapters(handle, &count, serials, sizeof serials) != FSA_STS_SUCCESS) {
      // No list: the adapter alone, never the list of one opened before.
      count = 1;
      serials[0] = common->generalInfo.serialNumber;
    }
    cli->SetClusteredCount(count);
    // The copy runs up to the count read back from the interpreter after it was set.
    for (u32 i = 0; i < cli->GetClusteredCount(); ++i) cli->GetClusteredSerials()[i] = serials[i];
    // TestCallback is registered here with the interpreter as its data, so task reports reach the
    // status line from now on.
    FsaGetTaskProgress(handle, 0, 0, TestCallback, cli);
    if (common->generalInfo.miscStatusFlag)
      cli->DisplayOutputF("************* Adapter In Maintenance Mode *************\n");
    if (common->generalInfo.word35)
      cli->DisplayOutputF("*** Full Verify File System Required For Dirty File Systems ***\n");
    // If the open succeeds with no partner handle while the general information reports
    // clustering, the status becomes kPartnerNotOpened so that the warning below is printed.
    if (status == FSA_STS_SUCCESS && !clustered && ReportsClustering(common->generalInfo))
      status = kPartnerNotOpened;
    // The prompt is the typed name upper-cased, plus "> ". For example, "ctl0" gives "CTL0> ".
    std::string prompt = name;
    FA_strupr(prompt.data());
    prompt += "> ";
    cli->SetPrompt(CFCString(prompt.c_str()), CFCString(kGroupPromptFormat));
    if (clustered) {
      cli->DisplayOutputF("************* Adapter In Cluster Configuration *************\n");
    } else if (status == kPartnerNotOpened) {
      cli->DisplayOutputF("************* Couldn't Open Partner Adapter *************\n");
      // The warning replaces the error: FsaCheckStatus then reports nothing for a partner that did
      // not open.
      status = FSA_STS_SUCCESS;
    }
  }
  // This runs on every path that reaches it, whether the open succeeded or failed, so the commands
  // offered match the new state.
  cli->SetCurrentContext();
  return FsaCheckStatus(status, cli);
}

// The handle is cleared and the prompt reset even when the close call fails; only then is the
// failure reported.
int DoClose(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  CFCCommonCommandInfo* common = cli->GetCommonInfo();
  if (!common->ownsAdapter) {
    cli->DisplayNoCommandError();
    return 0;
  }
  FSA_STATUS status = FsaCloseAdapter(common->handle);
  common->handle = nullptr;
  cli->SetCurrentContext();
  ResetPrompt(cli);
  return FsaCheckStatus(status, cli);
}

int DoToggleMore(CVrenCmdCLI* cli, CParamValueArray&) {
  // The message reads the setting back after the flip, so it always names the new state.
  cli->SetPagingPrompt(!cli->GetPagingPrompt());
  if (cli->GetPagingPrompt())
    cli->DisplayOutputF("     <Press any key to continue> has been turned on.\n");
  else
    cli->DisplayOutputF("     <Press any key to continue> has been turned off.\n");
  return 1;
}

int DoHistorySize(CVrenCmdCLI* cli, CParamValueArray& params) {
  // The interpreter keeps the size as an int.
  u32 size = 0;
  // INT_MAX is the bound given to TypedWord, matching the int the interpreter stores. A zero
  // answer ends the command with 0.
  if (!TypedWord(cli, Positional<CParamInt>(params, 0), &size, INT_MAX)) return 0;
  cli->SetHistorySize(static_cast<int>(size));
  // The size printed is read back from the interpreter, so the line shows the value it actually
  // kept.
  cli->DisplayOutputF("\t\tHistory size has been set to %ld\n", static_cast<long>(cli->GetHistorySize()));
  return 1;
}

// This always answers 1.
int DoResetWindow(CVrenCmdCLI* cli, CParamValueArray&) {
  fcos_resetWindow(cli);
  return 1;
}
