// The controller commands that show what a controller is and what it has:
// the controllers of a computer, the details and revisions of the open one,
// its channels, the reset of a channel, the rescan, and the snapshot buffers.
#include "commands/fc_controller.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "api/containers/fa_ctr_queries.h"
#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_nvram.h"
#include "api/fa_api.h"
#include "api/fa_enum.h"
#include "api/fa_string.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"

namespace {

// The flavour whose wording says "Channel".
constexpr u32 kChannelFlavour = 4;
// The serial number's marker word of a production controller.
constexpr u32 kProductionSerial = 0xFAFAF001;
// Rooms of the parts of a computer name.
constexpr unsigned kServerRoom = 261;
// Room, in characters, for the host and domain parts of a parsed computer name. It is also how far
// Narrow reads them.
constexpr unsigned kNameRoom = 52;
// Feature bit of the clustering columns.
constexpr u32 kClusteringColumns = 2;
// Characters of a text of the general information that are shown.
constexpr size_t kTypeTextShown = 17;

// Indexed by an adapter's availability value. Each entry is padded to 11 characters so the
// Clustering column stays aligned.
const char* const kAvailability[] = {"Unavailable", "Unknown    ", "read only  ", "read/write "};

// Indexed by a channel's bus-type code through TranslateBusTypeToText; a code past the end shows
// "Unknown".
const char* const kChannelTypes[] = {"NoInfo", "Slow",      "SlowWide",  "Fast",      "FastWide",
                                     "Ultra",  "UltraWide", "Ultra2LVD", "FibreChnl", "Ultra160"};

const char* const kCpuKinds[] = {"X86 series",    "i960 J series", "i960 C series", "i960 H series",
                                 "i960 R series", "Strong Arm 110", "Unknown"};

// Indexed by the NVRAM state's battery value.
const char* const kBatteryStates[] = {"Not Present", "Reconditioning", "Low", "Ok"};

template <size_t N>
const char* Pick(const char* const (&table)[N], u32 index, const char* otherwise) {
  // Bounds-checked lookup with N taken from the array. For kBatteryStates, N is 4, so index 3
  // gives "Ok" and index 4 gives `otherwise`.
  return index < N ? table[index] : otherwise;
}

// Wide text of the general information as narrow text, at most `room` characters.
std::string Narrow(const wchar_t* text, size_t room) {
  std::string out;
  // Keeps only the low byte of each wide character and stops at the first zero or after `room`
  // characters. With room 17, a longer type text is cut to 17 characters.
  for (size_t i = 0; i < room && text[i] != 0; ++i) out += static_cast<char>(text[i] & 0xFF);
  return out;
}

// Each plain mode and its LL form show the same word.
const char* AccessModeText(u32 mode) {
  switch (mode) {
    case FSA_ACC_READ_ONLY:
    case FSA_ACC_LL_READ_ONLY: return "READ-ONLY";
    case FSA_ACC_READ_WRITE:
    case FSA_ACC_LL_READ_WRITE: return "READ-WRITE";
    case FSA_ACC_SNAPSHOT:
    case FSA_ACC_LL_SNAPSHOT: return "SNAPSHOT";
    case FSA_ACC_UTILITY: return "UTILITY";
    default: return "UNKNOWN";
  }
}

// Types 0 and 4 add no word. The others end in a space so they join the "(Build" that follows.
const char* RevisionTypeText(u8 type) {
  switch (type) {
    case 0:
    case 4: return "";
    case 1: return "Internal ";
    case 2: return "Alpha ";
    case 3: return "Beta ";
    default: return "??? ";
  }
}

void RevPrintf(CVrenCmdCLI* cli, const char* label, const FsaRevision& r) {
  // A revision with major, type and build all zero prints nothing. For example, major 3, minor 0,
  // dash 1, type 3 and build 1234 print "3.0-1 Beta (Build #1234)", while build 0 prints just
  // "3.0".
  if (r.major == 0 && r.type == 0 && r.build == 0) return;
  if (r.build != 0)
    cli->DisplayOutputF("%s: %d.%d-%d %s(Build #%u)\n", label, r.major, r.minor, r.dash, RevisionTypeText(r.type),
                        r.build);
  else
    cli->DisplayOutputF("%s: %d.%d\n", label, r.major, r.minor);
}

// Shows only the build number, and only when both type and build are nonzero.
void NoRevPrintf(CVrenCmdCLI* cli, const char* label, const FsaRevision& r) {
  if (r.type != 0 && r.build != 0) cli->DisplayOutputF("%s: (Build #%u)\n", label, r.build);
}

// The CLI's own revision line appears only when withCli is set. Firmware uses the build-only form.
void RevisionLines(CVrenCmdCLI* cli, const FSA_GENERAL_INFO& gi, bool withCli) {
  cli->DisplayOutputF("Component Revisions\n");
  cli->DisplayOutputF("-------------------\n");
  if (withCli) {
    FsaRevision own;
    RevGetFullRevision(&own);
    RevPrintf(cli, "                CLI", own);
  }
  RevPrintf(cli, "                API", gi.apiRevision);
  RevPrintf(cli, "            Service", gi.serviceRevision);
  RevPrintf(cli, "         Remote API", gi.remoteApiRevision);
  RevPrintf(cli, "    Miniport Driver", gi.miniportDriverRevision);
  RevPrintf(cli, "Controller Software", gi.controllerSoftwareRevision);
  RevPrintf(cli, "    Controller BIOS", gi.controllerBiosRevision);
  NoRevPrintf(cli, "Controller Firmware", gi.controllerFirmwareRevision);
  RevPrintf(cli, "Controller Hardware", gi.controllerHardwareRevision);
}

// One block of the details: the controller at `index` of the cluster.
void DetailsBlock(CVrenCmdCLI* cli, void* handle, u32 index, u32 count) {
  // Zeroed first, so fields the call leaves unset read as empty text and zero.
  FSA_GENERAL_INFO gi;
  std::memset(&gi, 0, sizeof(gi));
  FsaGetGeneralInformation(handle, &gi);
  // Blocks after the first are set apart by two blank lines.
  if (index > 0) cli->DisplayOutputF("\n\n");
  if (count == 1)
    cli->DisplayOutputF("Controller Information\n");
  else
    cli->DisplayOutputF("Clustered Partner Controller %u Information\n", index);
  cli->DisplayOutputF("----------------------\n");
  if (gi.remoteComputerName[0] != 0)
    cli->DisplayOutputF("         Remote Computer: %s\n",
                        Narrow(gi.remoteComputerName, std::size(gi.remoteComputerName)).c_str());
  cli->DisplayOutputF("             Device Name: %s\n", Narrow(gi.adapterName, std::size(gi.adapterName)).c_str());
  cli->DisplayOutputF("         Controller Type: %s\n", Narrow(gi.adapterTypeText, kTypeTextShown).c_str());
  cli->DisplayOutputF("             Access Mode: %s\n", AccessModeText(gi.accessMode));
  char serial[16];
  // At least eight hex digits, space-padded and upper-cased. For 0x12ab34cd the text is
  // "12AB34CD", and the last six shown are "AB34CD".
  std::snprintf(serial, sizeof serial, "%8x", gi.serialNumber);
  FA_strupr(serial);
  if (gi.serialNumberHigh == kProductionSerial)
    cli->DisplayOutputF("Controller Serial Number: Last Six Digits = %s\n", serial + std::strlen(serial) - 6);
  else
    cli->DisplayOutputF("Controller Serial Number: Engineering Prototype\n");
  // The wording follows the open controller's flavour, even in a partner's block.
  if (cli->GetCommonInfo()->generalInfo.oemFlavour == kChannelFlavour) {
    cli->DisplayOutputF("      Number of Channels: %u\n", gi.numberOfBuses);
    cli->DisplayOutputF("     Devices per Channel: %u\n", gi.devicesPerBus);
  } else {
    cli->DisplayOutputF("         Number of Buses: %u\n", gi.numberOfBuses);
    cli->DisplayOutputF("         Devices per Bus: %u\n", gi.devicesPerBus);
  }
  cli->DisplayOutputF("          Controller CPU: %s\n", Pick(kCpuKinds, gi.cpuFamily, "???"));
  if (gi.cpuClockMHz != 0) cli->DisplayOutputF("    Controller CPU Speed: %u Mhz\n", gi.cpuClockMHz);
  // memorySize is in bytes; shifting by 20 gives megabytes, so 67108864 shows 64.
  cli->DisplayOutputF("       Controller Memory: %u Mbytes\n", gi.memorySize >> 20);
  FSA_NVRAM_INFO nvram;
  std::memset(&nvram, 0, sizeof(nvram));
  const char* battery = "Unknown";
  // Stays "Unknown" when the NVRAM state cannot be read or its battery value is past the table.
  if (FsaNvram(handle, FSA_NVRAM_STATE, &nvram) == FSA_STS_SUCCESS) battery = Pick(kBatteryStates, nvram.battery, "Unknown");
  cli->DisplayOutputF("           Battery State: %s\n\n", battery);
  // The CLI revision is listed only in the first block.
  RevisionLines(cli, gi, index == 0);
}

// Callback for FsaEnumAdaptersA, with `data` being the cli passed there. A failed or empty entry
// prints nothing, and every case answers 1.
FSA_STATUS DisplayAdapters(FSA_STATUS status, FSA_ADAPTER_ENUM_INFO* info, void* data) {
  if (status != FSA_STS_SUCCESS || info == nullptr) return 1;
  CVrenCmdCLI* cli = static_cast<CVrenCmdCLI*>(data);
  char name[32];
  fcos_GetAdapterName(name, info->adapterName, nullptr);
  cli->DisplayOutputF("%-20.20s%-10.10s        %s", name, Narrow(info->adapterTypeText, kTypeTextShown).c_str(),
                      Pick(kAvailability, info->availability, "Unknown    "));
  cli->DisplayOutputF(info->clustered ? "          Yes\n" : "          No\n");
  return 1;
}

const char* TranslateBusTypeToText(u32 type) { return Pick(kChannelTypes, type, "Unknown"); }

// Passed as the data of FsaEnumChannels. `clustered` picks the row layout that matches the header
// already printed.
struct ChannelPrinting {
  CVrenCmdCLI* cli;
  bool clustered;
};

void OutputChannelInfo(u32 channels, FSA_CHANNEL_ENUM_INFO* c, void* data) {
  (void)channels;
  const ChannelPrinting* p = static_cast<const ChannelPrinting*>(data);
  if (!p->clustered) {
    p->cli->DisplayOutputF("%3u  %3d      %3u      %-9s  %-9s\n", c->channel, c->hostId, c->targets,
                           TranslateBusTypeToText(c->channelType), TranslateBusTypeToText(c->maxUsageType));
    return;
  }
  // Shows "None" unless the channel has a partner; otherwise the partner's number, right-aligned
  // in three places.
  char partner[16] = "None";
  if (c->partnerChannel != FSA_NO_PARTNER_CHANNEL) std::snprintf(partner, sizeof partner, "%3u", c->partnerChannel);
  p->cli->DisplayOutputF("%3u  %3d      %3u      %-9s  %-9s  %s         %s\n", c->channel, c->hostId, c->targets,
                         TranslateBusTypeToText(c->channelType), TranslateBusTypeToText(c->maxUsageType),
                         c->shared ? "Yes" : "No", partner);
}

}  // namespace

// With no open controller, only the revision list is shown, from information asked for without a
// handle.
void DisplayDetails(CVrenCmdCLI* cli) {
  void* open = cli->GetCommonInfo()->handle;
  if (open == nullptr) {
    FSA_GENERAL_INFO gi;
    FsaGetGeneralInformation(nullptr, &gi);
    RevisionLines(cli, gi, true);
    return;
  }
  // A cluster count of zero means a single controller. A partner whose handle cannot be had is
  // skipped, and its index is kept so later headings still number correctly.
  const u32 count = cli->GetClusteredCount() ? cli->GetClusteredCount() : 1;
  for (u32 i = 0; i < count; ++i) {
    void* handle = nullptr;
    if (FsaGetHandleFromIndex(open, i, &handle) != FSA_STS_SUCCESS) continue;
    DetailsBlock(cli, handle, i, count);
  }
}

int DoControllerList(CVrenCmdCLI* cli, CParamValueArray& params) {
  const CParamString given = Positional<CParamString>(params, 0);
  // Defaults to "." when no computer is named. Only a name beginning with two backslashes is
  // parsed into host and domain; any other text is passed on whole.
  std::string computer = given.Specified() ? given.GetString() : ".";
  std::string domain;
  if (computer.size() >= 2 && computer[0] == '\\' && computer[1] == '\\') {
    std::vector<wchar_t> wide(computer.size() + 1);
    FA_mbstowcs(wide.data(), computer.c_str(), static_cast<int>(wide.size()));
    std::vector<wchar_t> server(kServerRoom + 1), host(kNameRoom + 1), dom(kNameRoom + 1);
    FSA_STATUS status = FsaParseAdapterName(wide.data(), server.data(), kServerRoom, host.data(), kNameRoom,
                                            dom.data(), kNameRoom);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    // A parse that found no host part is refused as a bad computer name.
    if (host[0] == 0) return FsaCheckStatus(FSA_STS_BAD_COMPUTER_NAME, cli);
    computer = Narrow(host.data(), kNameRoom);
    domain = Narrow(dom.data(), kNameRoom);
  }
  // When both the name and the switch give a domain, the duplicate is reported but the command
  // goes on with the switch's value.
  if (const char* d = SwitchString(params, "/domain")) {
    // The switch wins, after the duplicate is reported.
    if (!domain.empty()) FsaCheckStatus(FSA_STS_DOMAIN_GIVEN_TWICE, cli);
    domain = d;
  }
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("%s%s%s%s\n", "Adapter Name       ", "Adapter Type       ", "Availability       ", "Clustering");
  cli->DisplayOutputF("%s%s%s%s\n", "------------       ", "------------       ", "------------       ",
                      "------------");
  // The cli is the data each DisplayAdapters call receives. Only the enumeration's own status
  // decides the result.
  FSA_STATUS status = FsaEnumAdaptersA(computer.c_str(), domain.c_str(), cli, DisplayAdapters);
  cli->DisplayOutputF("\n");
  return FsaCheckStatus(status, cli);
}

int DoControllerDetails(CVrenCmdCLI* cli, CParamValueArray&) {
  DisplayDetails(cli);
  return 1;
}

int DoControllerShowChannels(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  const FSA_GENERAL_INFO& gi = cli->GetCommonInfo()->generalInfo;
  // The Clustered and Partner columns appear only when the clustering feature bit is set and
  // FsaIsNTOS accepts the host type.
  ChannelPrinting printing{cli, (gi.featureBits & kClusteringColumns) != 0 && FsaIsNTOS(gi.hostOSType) != 0};
  if (printing.clustered) {
    cli->DisplayOutputF("\nCh#  Host ID  Targets  Type       Max Usage  Clustered  Partner Ch#\n");
    cli->DisplayOutputF("---  -------  -------  ---------  ---------  ---------  -----------\n");
  } else {
    cli->DisplayOutputF("\nCh#  Host ID  Targets  Type       Max Usage\n");
    cli->DisplayOutputF("---  -------  -------  ---------  ---------\n");
  }
  return FsaCheckStatus(FsaEnumChannels(cli->GetCommonInfo()->handle, &printing, OutputChannelInfo), cli);
}

int DoControllerReset_scsi_bus(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // The bus is reset on the controller "/cluster_partner" names, never
  // silently on the open one.
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  // Answers null when the partner cannot be had; the command then stops, with no reset on any
  // controller.
  void* member = CheckAdapterPartner(cli, &partner);
  if (member == nullptr) return 0;
  const long long bus = Positional<CParamInt>(params, 0);
  // A number that does not fit would name another channel once cut to 32 bits.
  if (bus < 0 || bus > 0xFFFFFFFFll) return FsaCheckStatus(FSA_STS_NO_SUCH_CHANNEL, cli);
  return FsaCheckStatus(FsaResetScsiBus(member, static_cast<u32>(bus)), cli);
}

int DoControllerRescan(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = cli->GetCommonInfo()->handle;
  // A failed pause stops the command before any resume is tried.
  FSA_STATUS status = FsaPauseResumeIo(handle, 1);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  status = FsaPauseResumeIo(handle, 0);
  // A resume that failed with the pause still held is tried once more, so
  // that the library is not left refusing every later command.
  u32 state = 0;
  // The resume is retried only when the state query confirms I/O is still paused. The first
  // failure is reported, and the retry's status becomes the command's.
  if (status != FSA_STS_SUCCESS && FsaPauseResumeIoStatus(handle, &state) == FSA_STS_SUCCESS &&
      state == FSA_STS_ADAPTER_PAUSED) {
    FsaCheckStatus(status, cli);
    status = FsaPauseResumeIo(handle, 0);
  }
  return FsaCheckStatus(status, cli);
}

// The controller's answer, reported through FsaCheckStatus, is the command's result.
int DoControllerFree_snapshots(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  return FsaCheckStatus(FsaFreeUnconfigSnapshotBuffersEx(cli->GetCommonInfo()->handle), cli);
}

int DoControllerShowUnconfigured_snapshots(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  int used = 0;
  FSA_STATUS status = FsaHasUnconfigSnapshotBuffersEx(cli->GetCommonInfo()->handle, &used);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // The line depends only on whether the query reported the buffers as in use.
  if (used)
    cli->DisplayOutputF("\nNVRAM is being used for unconfigured snapshots\n");
  else
    cli->DisplayOutputF("\nNo NVRAM is being used for unconfigured snapshots\n");
  return 1;
}
