// The controller's debugging switches, a container's cache settings and
// statistics, the release of its cache buffers, its label, the blinking of a
// drive's light and the removal of a drive's dead partitions.
#include <cctype>
#include <cstring>
#include <vector>

#include "api/containers/fa_ct_operations.h"
#include "api/devices/fa_cache.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// The break request of the take-a-break switch.
constexpr u32 kForceBreak = 3;
// Longest label accepted, in characters; the check below rejects only a longer one, so a label of
// exactly 16 characters passes.
constexpr size_t kLabelRoom = 16;
// Polls of a blinking light: one a second, for the blink's own time and a
// little more, never without end.
constexpr u32 kBlinkPollMs = 1000;
// Extra polls past the blink's own seconds, so a light that stops a little late is still seen
// stopping. Example: a 10-second blink is watched for at most 15 polls.
constexpr u32 kBlinkWaitMargin = 5;
// Cap on the polls: any blink of 3600 seconds or more, including the 0xFFFFFFFF that blinks until
// stopped, is watched for 3600 polls at most.
constexpr u32 kBlinkUnboundedWait = 3600;

// Turns the status word of a container's cache entry into text; any value outside 1 to 11 reads
// "Unknown".
const char* WriteCacheStatusText(u32 status) {
  switch (status) {
    case 1: return "Active, protected";
    case 2: return "Active, not protected, battery low";
    case 3: return "Active, not protected, battery reconditioning";
    case 4: return "Active, not protected, battery not present";
    case 5: return "Active, not protected";
    case 6: return "Inactive, cache disabled";
    case 7: return "Inactive, container on cluster's shared channel";
    case 8: return "Inactive, battery low";
    case 9: return "Inactive, battery reconditioning";
    case 10: return "Inactive, battery not present";
    case 11: return "Inactive, write cache not supported";
    default: return "Unknown";
  }
}

// The statistics record of the controller: the head and as many container
// entries as its answer holds; empty (with the status) when it could not be
// read.
struct CacheStats {
  // FSA_STS_SUCCESS only when both the size question and the read succeeded; otherwise words stays
  // empty and entries is 0.
  FSA_STATUS status = FSA_STS_SUCCESS;
  std::vector<u32> words;  // the whole record, as words
  // Entries that are both claimed by head word 18 and wholly inside the returned bytes, so
  // Entry(i) for i below this stays inside words.
  u32 entries = 0;

  // Index is in words from the start of the record, not in bytes.
  u32 Head(u32 word) const { return words[word]; }
  // Entry offsets are in bytes and are turned into a word pointer. Example: entry 2 starts at
  // FSA_CACHE_STATS_HEAD_SIZE + 2 * FSA_CACHE_STATS_ENTRY_SIZE bytes, divided by 4.
  const u32* Entry(u32 i) const {
    return words.data() + (FSA_CACHE_STATS_HEAD_SIZE + size_t{i} * FSA_CACHE_STATS_ENTRY_SIZE) / sizeof(u32);
  }
};

// Two calls: one with no buffer, to learn the record's size, then one with a buffer of that size
// and the caller's selector (read or clear). A container of nullptr asks for every container.
CacheStats ReadCacheStats(void* handle, const tag_FSA_CONTAINER* container, int selector) {
  CacheStats stats;
  u32 size = 0;
  // The size question reads plainly: only the read that is shown may clear.
  FSA_STATUS status = FsaGetContainerCacheStats(handle, container, FSA_CACHE_STATS_READ, &size, nullptr);
  // The size question succeeds only by answering FSA_STS_BUFFER_TOO_SMALL with the size. Plain
  // success gives no size and is turned into FSA_STS_FAILURE.
  if (status != FSA_STS_BUFFER_TOO_SMALL) {
    // Only the size question's answer leads on to a record.
    stats.status = status == FSA_STS_SUCCESS ? FSA_STS_FAILURE : status;
    return stats;
  }
  // The size is raised to at least the head, so Head(18) below always has words to read.
  if (size < FSA_CACHE_STATS_HEAD_SIZE) size = FSA_CACHE_STATS_HEAD_SIZE;
  // Rounded up to whole words and zero-filled. Example: a size of 70 bytes gives 18 words, 72
  // bytes.
  std::vector<u32> record((size + sizeof(u32) - 1) / sizeof(u32), 0);
  // Passed in as the room in bytes; the call writes back the bytes it returned.
  u32 room = static_cast<u32>(record.size() * sizeof(u32));
  status = FsaGetContainerCacheStats(handle, container, selector, &room, record.data());
  if (status != FSA_STS_SUCCESS) {
    stats.status = status;
    return stats;
  }
  stats.words = std::move(record);
  // Only the entries the returned bytes hold are read.
  const u32 returned = room < size ? room : size;
  // Counts whole entries after the head. Example: a head plus 2.5 entries' worth of bytes gives 2.
  // Fewer bytes than the head gives 0.
  const u32 fit = returned < FSA_CACHE_STATS_HEAD_SIZE
                      ? 0
                      : (returned - FSA_CACHE_STATS_HEAD_SIZE) / FSA_CACHE_STATS_ENTRY_SIZE;
  // Head word 18 is the controller's own count of entries.
  const u32 said = stats.Head(18);
  // The smaller of the claimed count and the count that fits. Example: a claim of 5 with room for
  // 2 gives 2.
  stats.entries = said < fit ? said : fit;
  return stats;
}

// Turns a debugging switch on or off on the controller "/cluster_partner"
// names.
int DebugSwitch(CVrenCmdCLI* cli, CParamValueArray& params, FSA_STATUS (*set)(void*, u32)) {
  // The adapter must be open before the partner switch is resolved into a handle.
  if (!CheckAdapterOpen(cli)) return 0;
  // Picks the local controller or its cluster partner. A null handle from the check ends the
  // command with 0.
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  void* handle = CheckAdapterPartner(cli, &partner);
  if (handle == nullptr) return 0;
  const CParamBool on = Positional<CParamBool>(params, 0);
  // Any true value of the first positional argument sends 1, otherwise 0.
  return FsaCheckStatus(set(handle, static_cast<int>(on) ? 1 : 0), cli);
}

// Adapts FsaSetFibTimeoutEnable to the setter shape DebugSwitch takes.
FSA_STATUS FibTimeout(void* handle, u32 on) { return FsaSetFibTimeoutEnable(handle, on); }

}  // namespace

// Sets whether a take-a-break request panics the controller, on the chosen controller.
int DoDiagnosticPanicOnBreak(CVrenCmdCLI* cli, CParamValueArray& params) {
  return DebugSwitch(cli, params, FsaSetPanicOnTakeABreak);
}

// Uses the same setter as the panic switch, but with the break request, and always on the open
// adapter, not a partner.
int DoDiagnosticBreak(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  return FsaCheckStatus(FsaSetPanicOnTakeABreak(Handle(cli), kForceBreak), cli);
}

int DoDiagnosticFibTimeout(CVrenCmdCLI* cli, CParamValueArray& params) { return DebugSwitch(cli, params, FibTimeout); }

// Each switch reads -1 when absent, so an absent switch keeps the controller's current setting.
// Only when all three are absent are read and protected write caching both turned on.
int DoContainerSetCache(CVrenCmdCLI* cli, CParamValueArray& params) {
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  const int readGiven = SwitchBool(params, "/read_cache_enable", -1);
  const int writeGiven = SwitchBool(params, "/write_cache_enable", -1);
  const int unprotectedGiven = SwitchBool(params, "/unprotected", -1);
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Handle(cli);

  // The settings left as they are come from the controller: a failed read
  // changes nothing.
  FSA_CONTAINER_PARAMS current;
  // Zeroed so that fields the read leaves untouched compare as off.
  std::memset(&current, 0, sizeof(current));
  const FSA_STATUS read = FsaContainerGetCacheParams(handle, &container, &current);
  if (read != FSA_STS_SUCCESS) return FsaCheckStatus(read, cli);

  const bool unprotected = unprotectedGiven == 1;
  bool readOn, writeOn;
  // No switch given at all: read and write caching on, with write protected, since unprotected is
  // false.
  if (readGiven < 0 && writeGiven < 0 && unprotectedGiven < 0) {
    readOn = writeOn = true;
  } else {
    // An absent switch falls back to the current bits: read counts as on when FSA_READ_CACHE_ON is
    // set, write when either write mode is set.
    readOn = readGiven < 0 ? (current.readCache & FSA_READ_CACHE_ON) != 0 : readGiven != 0;
    writeOn = writeGiven < 0 ? (current.writeCache & (FSA_WRITE_CACHE_PROTECTED | FSA_WRITE_CACHE_ALWAYS)) != 0
                             : writeGiven != 0;
  }
  // Unprotected only modifies write caching. Example: /unprotected alone, with write caching
  // currently off, ends up here and is rejected.
  if (unprotected && !writeOn) {
    cli->DisplayOutputF(
        "\nContainer cache set operation failed, if /write_cache_enable is false the /unprotected cannot be "
        "specified.\n");
    return 0;
  }
  FSA_CONTAINER_PARAMS wanted;
  // Off writes 0; on picks ALWAYS for unprotected, PROTECTED otherwise.
  wanted.writeCache = !writeOn ? 0 : (unprotected ? FSA_WRITE_CACHE_ALWAYS : FSA_WRITE_CACHE_PROTECTED);
  // Turning read caching on keeps any other read bits the controller reported; turning it off
  // clears them all.
  wanted.readCache = readOn ? (current.readCache | FSA_READ_CACHE_ON) : 0;
  return FsaCheckStatus(FsaContainerSetCacheParams(handle, &container, &wanted), cli);
}

int DoContainerShowCache(CVrenCmdCLI* cli, CParamValueArray& params) {
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  if (!CheckAdapterOpen(cli)) return 0;
  void* handle = Handle(cli);
  FSA_GLOBAL_CACHE_PARAMS global;
  std::memset(&global, 0, sizeof(global));
  FSA_STATUS status = FsaContainerGetGlobalCacheParams(handle, &global);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // Sizes are reported as the controller's unit times its count of units.
  cli->DisplayOutputF("\nGlobal Container Read Cache Size  : %d\n", global.sizeUnit * global.readSize);
  cli->DisplayOutputF("Global Container Write Cache Size : %d\n", global.sizeUnit * global.writeSize);

  FSA_CONTAINER_PARAMS settings;
  std::memset(&settings, 0, sizeof(settings));
  // Settings that could not be read are reported, not shown as off.
  status = FsaContainerGetCacheParams(handle, &container, &settings);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("\nRead Cache Setting        : ");
  cli->DisplayOutputF((settings.readCache & FSA_READ_CACHE_ON) ? "ENABLE\n" : "DISABLE\n");
  cli->DisplayOutputF("Write Cache Setting       : ");
  if (settings.writeCache & FSA_WRITE_CACHE_PROTECTED)
    cli->DisplayOutputF("ENABLE WHEN PROTECTED\n");
  else if (settings.writeCache & FSA_WRITE_CACHE_ALWAYS)
    cli->DisplayOutputF("ENABLE ALWAYS \n");
  else
    cli->DisplayOutputF("DISABLE\n");

  // Only the first entry is used; its last word is the write cache status.
  const CacheStats stats = ReadCacheStats(handle, &container, FSA_CACHE_STATS_READ);
  if (stats.status != FSA_STS_SUCCESS) return FsaCheckStatus(stats.status, cli);
  // Index of the final u32 of an entry. Example: a 32-byte entry gives word 7.
  const u32 statusWord = FSA_CACHE_STATS_ENTRY_SIZE / sizeof(u32) - 1;
  cli->DisplayOutputF("Write Cache Status        : %s\n",
                      stats.entries > 0 ? WriteCacheStatusText(stats.Entry(0)[statusWord]) : "Unknown");
  return 1;
}

// Shows the head figures and then one block per container entry. With /clear, the record is read
// by the clear request, as the controller returns it under that selector.
int DoContainerShowCacheStat(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const int selector = SwitchBool(params, "/clear", 0) ? FSA_CACHE_STATS_CLEAR : FSA_CACHE_STATS_READ;
  // nullptr asks for the statistics of every container.
  const CacheStats stats = ReadCacheStats(Handle(cli), nullptr, selector);
  if (stats.status != FSA_STS_SUCCESS) return FsaCheckStatus(stats.status, cli);
  // Pairs each printed head figure with its word in the record; words not listed are not shown.
  static const struct {
    u32 word;
    const char* line;
  } kHeadLines[] = {
      {0, "Total Adapter Read Buffers                                        : %d\n"},
      {1, "Total Adapter Write Buffers                                       : %d\n"},
      {2, "Total Adapter RAW Read Blocks with an XVB File System installed   : %d\n"},
      {3, "Total Adapter RAW Write Blocks with an XVB File System installed  : %d\n"},
      {11, "Total Adapter Free Cache Blocks                                   : %d\n"},
      {12, "Total Adapter Read Cache Blocks on the LRU                        : %d\n"},
      {13, "Total Adapter Free Write Cache Blocks                             : %d\n"},
      {14, "Total Adapter Write Cache Blocks on the LRU                       : %d\n"},
      {15, "Total Available NV Buffers                                        : %d\n"},
      {16, "Total Number of NV Writes                                         : %d\n"},
      {17, "Total Number of NV Waits                                          : %d\n"},
  };
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("** Global Cache Settings **\n");
  // Head(word) indexes words, and every listed word is below 18, so all fall within the head.
  for (const auto& row : kHeadLines) cli->DisplayOutputF(row.line, stats.Head(row.word));
  // Only entries counted by ReadCacheStats are read, so Entry(i) stays inside the returned record.
  for (u32 i = 0; i < stats.entries; ++i) {
    const u32* e = stats.Entry(i);
    cli->DisplayOutputF("-----------------------------------------------------------------------\n");
    // Word 0 of an entry is the container's number.
    cli->DisplayOutputF("Caching Stastics for Container %d\n", e[0]);
    cli->DisplayOutputF("Total RAW Read Accesses   : %5d   Total RAW Write Accesses      : %d\n", e[7], e[16]);
    cli->DisplayOutputF("Total RAW Read Sectors    : %5d   Total RAW Write Sectors       : %d\n", e[8], e[17]);
    cli->DisplayOutputF("Total RAW Read Hits       : %5d   Total RAW Write Hits          : %d\n", e[10], e[19]);
    cli->DisplayOutputF("Total RAW Requests        : %5d   Total RAW Write Requests      : %d\n", e[15], e[21]);
    cli->DisplayOutputF("Total RAW Sectors Read    : %5d   Total RAW Sectors Written     : %d\n", e[14], e[20]);
    cli->DisplayOutputF("Total RAW Stream Checks   : %5d\n", e[11]);
    cli->DisplayOutputF("Total RAW Dirty Write Hits: %5d\n", e[13]);
    cli->DisplayOutputF("Internal Read Flags       : %5d\n", e[5]);
    cli->DisplayOutputF("Internal Write Flags      : %5d\n", e[6]);
  }
  return 1;
}

// The adapter is checked before the container is resolved. The result word the call fills is not
// shown.
int DoContainerReleaseCache(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  u32 result = 0;
  return FsaCheckStatus(FsaReleaseContainerCache(Handle(cli), &container, &result), cli);
}

// The label is the second positional argument, after the container.
int DoContainerSetLabel(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  const CParamString label = Positional<CParamString>(params, 1);
  const char* text = label.GetString();
  if (std::strlen(text) > kLabelRoom) {
    cli->DisplayCommandError("16 characters allowed for label");
    return 0;
  }
  // The controller keeps only printable names; say so rather than pass on
  // its refusal.
  for (const char* c = text; *c != '\0'; ++c) {
    // Cast to unsigned char because iscntrl is undefined for negative char values other than EOF.
    if (std::iscntrl(static_cast<unsigned char>(*c))) {
      cli->DisplayCommandError("A label cannot contain control characters.");
      return 0;
    }
  }
  FSA_CONTAINER_ARGS args;
  // Zeroed so that a shorter label ends in zeros inside the field.
  std::memset(&args, 0, sizeof(args));
  std::memcpy(args.label, text, std::strlen(text));
  return FsaCheckStatus(FsaContainer(Handle(cli), &container, FSA_CO_SET_LABEL, &args), cli);
}

// The optional /wait polls the drive once a second until its light stops or the poll limit is
// reached.
int DoDiskBlink(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const bool wait = SwitchBool(params, "/wait", 0) != 0;
  // 0xFFFFFFFF, typed as such, blinks until stopped; -1 is no count of seconds.
  u32 seconds = 0;
  // TypedWord accepts only a value that fits one word, so the typed 0xFFFFFFFF arrives intact.
  if (!TypedWord(cli, Positional<CParamInt>(params, 1), &seconds)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  // Completes the device address before it is turned into a storage device.
  FixUpScsiDevice(cli, given, 0);
  const FSA_STORAGE_DEVICE device = static_cast<const FSA_STORAGE_DEVICE>(given);
  FSA_STORAGE_DEVICE_ARGS args;
  std::memset(&args, 0, sizeof(args));
  // The operation is written into the arguments as well as passed to the call.
  args.unused0 = FSA_SD_BLINK;
  args.blinkSeconds = seconds;
  const FSA_STATUS status = FsaStorageDevice(Handle(cli), &device, FSA_SD_BLINK, &args);
  // Waiting happens only after a blink the controller accepted. The limit uses blinkSeconds as it
  // stands after the call.
  if (status == FSA_STS_SUCCESS && wait) {
    // The light is watched for the blink's own time and a little more.
    const u32 limit =
        args.blinkSeconds >= kBlinkUnboundedWait ? kBlinkUnboundedWait : args.blinkSeconds + kBlinkWaitMargin;
    // Each pass sleeps a second first, so the first check comes a second after the blink starts.
    for (u32 polls = 0; polls < limit; ++polls) {
      FsaPHSleep(kBlinkPollMs);
      FSA_STORAGE_DEVICE_INFO info;
      std::memset(&info, 0, sizeof(info));
      const FSA_STATUS read = FsaGetStorageDeviceInfo(Handle(cli), 0, &device, &info);
      // A failed read reports that read's status, not the blink's.
      if (read != FSA_STS_SUCCESS) return FsaCheckStatus(read, cli);
      if (info.blinking == 0) break;
    }
  }
  // Reached on success, on a failed blink, or when the wait ends, by stopping or by hitting the
  // limit.
  return FsaCheckStatus(status, cli);
}

// The partner is checked with an unspecified value, since this command reads no /cluster_partner
// switch.
int DoDiskRemoveDeadPartitions(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamInt partner;
  if (CheckAdapterPartner(cli, &partner) == nullptr) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  FixUpScsiDevice(cli, given, 0);
  const FSA_STORAGE_DEVICE device = static_cast<const FSA_STORAGE_DEVICE>(given);
  // Partitions removed before the controller refused one are named.
  return FsaCheckChangeStatus(FsaStorageDevice(Handle(cli), &device, FSA_SD_REMOVE_DEAD, nullptr), cli);
}
