// The remote commands: the network connection database of management hosts
// (add, delete, lock, unlock, scan, list) and the users of a remote host.
#include <cctype>
#include <cstring>
#include <string>

#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"
#include "api/fsa_status.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// The domain argument that stands for the NetWare domain.
const char kNetWareDomain[] = "%!*-NETWARE-*!%";
// Room of a host name after conversion, and of the list context's domain.
constexpr size_t kHostRoom = 52;
constexpr size_t kDomainRoom = 264;
// Room of each of the two buffers FsaAddHostRecordA is given; DoRemoteAdd reads neither afterward.
constexpr size_t kAddResultRoom = 52;
// Reports of the host callback.
constexpr FSA_STATUS kOneHost = 1;
// Both kNoHosts and kEndOfHosts signal the list's semaphore, ending DoRemoteList's wait; only
// kNoHosts also prints a message.
constexpr FSA_STATUS kNoHosts = 2;
constexpr FSA_STATUS kEndOfHosts = 99;

// Handed to FsaEnumHostsA as the opaque context and cast back in DisplayHostCallback; it lives on
// DoRemoteList's stack, which waits on done before returning when enumeration started.
struct HostListContext {
  CVrenCmdCLI* cli;
  void* done;  // signalled at the end of the list
  // An uppercased copy of the listed domain; empty when none was given, which switches the
  // callback to the shorter line.
  char domain[kDomainRoom];
};

// The text of the positional at index, or null when not given; the text is read from keep, so the
// caller's keep must outlast the pointer's use.
const char* StringAt(CParamValueArray& params, int index, CParamString& keep) {
  keep = Positional<CParamString>(params, index);
  return keep.Specified() ? keep.GetString() : nullptr;
}

// The first argument of delete, lock and unlock; false after reporting when
// both a domain and the NetWare switch were given.
bool DomainArgument(CVrenCmdCLI* cli, CParamValueArray& params, const char** domain) {
  // The domain argument is the /domain text when given, else kNetWareDomain when /netware is on,
  // else null.
  const char* given = SwitchString(params, "/domain");
  const bool netware = SwitchBool(params, "/netware", 0) != 0;
  if (given != nullptr && netware) {
    FsaCheckStatus(FSA_STS_DOMAIN_AND_NETWARE, cli);
    return false;
  }
  *domain = given != nullptr ? given : (netware ? kNetWareDomain : nullptr);
  return true;
}

int LockHost(CVrenCmdCLI* cli, CParamValueArray& params, int lock) {
  const char* domain = nullptr;
  if (!DomainArgument(cli, params, &domain)) return 0;
  CParamString computer;
  return FsaCheckStatus(FsaSetLockHostRecordA(domain, StringAt(params, 0, computer), lock), cli);
}

}  // namespace

FSA_STATUS DisplayHostCallback(FSA_STATUS code, const wchar_t* host, int locked, void* context) {
  HostListContext* list = static_cast<HostListContext*>(context);
  // A null context prints nothing; every path answers 1.
  if (list == nullptr) return 1;
  if (code == kOneHost && host != nullptr) {
    char name[kHostRoom + 1] = {};
    FA_wcstombs(name, host, static_cast<int>(kHostRoom));
    // The conversion gets at most kHostRoom bytes and the last byte is forced to NUL, so a longer
    // host name is cut to 52 characters.
    name[kHostRoom] = '\0';
    const char* lock = locked ? "     L         " : "     U         ";
    // With a domain the line shows the domain before the name; without one the name follows two
    // backslashes.
    if (list->domain[0] != '\0')
      list->cli->DisplayOutputF("%s\\\\\\%s\\\\%s\n", lock, list->domain, name);
    else
      list->cli->DisplayOutputF("%s\\\\%s\n", lock, name);
  } else if (code == kNoHosts) {
    list->cli->DisplayOutputF("\nNo Remote Hosts Found.\n");
    FsaPHSetSemaphore(list->done);
  } else if (code == kEndOfHosts) {
    FsaPHSetSemaphore(list->done);
  }
  return 1;
}

FSA_STATUS DisplayUsersCallback(FSA_STATUS, void*, void*) { return 1; }

int DoRemoteAdd(CVrenCmdCLI* cli, CParamValueArray& params) {
  CParamString computerText, protocolText;
  const char* computer = StringAt(params, 0, computerText);
  const char* typed = StringAt(params, 1, protocolText);
  std::string protocol = typed != nullptr ? typed : "";
  // Uppercased so the protocol matches regardless of case, e.g. "tcpip" selects code 0; the
  // unsigned char cast keeps toupper defined for bytes above 127. A missing protocol becomes empty
  // and is refused.
  for (char& c : protocol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  u32 code;
  if (protocol == "TCPIP")
    code = 0;
  else if (protocol == "NETBEUI")
    code = 2;
  else if (protocol == "SPX")
    code = 1;
  else
    return FsaCheckStatus(FSA_STS_PROTOCOL_STRING_INVALID, cli);
  char first[kAddResultRoom] = {};
  char second[kAddResultRoom] = {};
  return FsaCheckStatus(
      FsaAddHostRecordA(computer, code, first, static_cast<u32>(kAddResultRoom), second, static_cast<u32>(kAddResultRoom)),
      cli);
}

int DoRemoteDelete(CVrenCmdCLI* cli, CParamValueArray& params) {
  const char* domain = nullptr;
  if (!DomainArgument(cli, params, &domain)) return 0;
  CParamString computer;
  return FsaCheckStatus(FsaDeleteHostRecordA(domain, StringAt(params, 0, computer)), cli);
}

int DoRemoteLock(CVrenCmdCLI* cli, CParamValueArray& params) { return LockHost(cli, params, 1); }

int DoRemoteUnlock(CVrenCmdCLI* cli, CParamValueArray& params) { return LockHost(cli, params, 0); }

int DoRemoteScan(CVrenCmdCLI* cli, CParamValueArray& params) {
  CParamString domain;
  return FsaCheckStatus(FsaScanDomainForHostsA(StringAt(params, 0, domain), 0, 0), cli);
}

int DoRemoteUsers(CVrenCmdCLI* cli, CParamValueArray& params) {
  CParamString computer;
  CVrenCmdCLI* context = cli;
  return FsaCheckStatus(FsaGetRemoteUsersA(StringAt(params, 0, computer), SwitchString(params, "/domain"), &context,
                                           DisplayUsersCallback),
                        cli);
}

int DoRemoteList(CVrenCmdCLI* cli, CParamValueArray& params) {
  CParamString domainText;
  const char* domain = StringAt(params, 0, domainText);
  const bool netware = SwitchBool(params, "/netware", 0) != 0;
  HostListContext list{};
  list.cli = cli;
  // A domain longer than the context holds is refused before anything is asked.
  if (domain != nullptr && std::strlen(domain) >= kDomainRoom) {
    cli->DisplayCommandError("The domain name is too long.");
    return 0;
  }
  // Created before enumeration so the callback has something to signal.
  FSA_STATUS status = FsaPHCreateSemaphore(&list.done);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // Fits because the length was checked to be below kDomainRoom.
  if (domain != nullptr) std::strcpy(list.domain, domain);
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("Lock Status    Computer\n");
  cli->DisplayOutputF("--------------------------------------\n");
  if (domain != nullptr) {
    if (netware) {
      // A domain together with /netware is refused with this status; nothing is enumerated.
      status = FSA_STS_DOMAIN_NAME_AND_NETWARE;
    } else {
      // Only the display copy is uppercased; FsaEnumHostsA receives the domain as typed.
      FA_strupr(list.domain);
      status = FsaEnumHostsA(domain, &list, DisplayHostCallback, 0);
    }
  } else {
    status = FsaEnumHostsA(netware ? kNetWareDomain : nullptr, &list, DisplayHostCallback, 0);
  }
  // The wait happens only after a successful start; a failed start's status is reported directly.
  if (status == FSA_STS_SUCCESS) status = FsaPHWaitForSemaphore(list.done);
  // Destroyed on every path once created, including the refused domain-and-netware case.
  FsaPHDestroySemaphore(list.done);
  return FsaCheckStatus(status, cli);
}
