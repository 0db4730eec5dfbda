// The config table's raw commands: container-configuration requests the
// interpreter puts into a FIB itself (cache figures, marking a member dead,
// the task counters), and the disk-administrator number, SMART settings
// and a controller memory dump.
#include <algorithm>
#include <cstring>
#include <vector>

#include "api/devices/fa_readonly.h"
#include "api/devices/fa_smart.h"
#include "api/fa_api.h"
#include "api/fa_library_fib.h"
#include "api/fa_string.h"
#include "api/fsa_status.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_config_raw.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"

namespace {

// The container count no controller exceeds: a larger answer is not taken
// at its word when the figures' room is sized.
constexpr u32 kMaxContainers = 256;
// Container-configuration command that marks a member dead; p0 carries the container's number and
// p1 the member's position.
constexpr u32 kSetDead = 72;
// The answer in p0 that means the member was marked dead; any other answer but CT_NO_CONTAINER is
// reported as a failure.
constexpr u32 kSetDeadOk = 190;
// Second parameter of the cache-statistics request, asking for a plain read.
constexpr u32 kCacheStatsRead = 1;
constexpr u32 kMsPerSecond = 1000;

// The FIB's data area is read and written as the container-configuration payload; the pointer
// stays valid as long as that FIB object lives.
CT_PAYLOAD* Payload(_FIB& fib) { return reinterpret_cast<CT_PAYLOAD*>(fib.data); }

// Sends the FIB; a failed send is the status the library throws.
FSA_STATUS Send(CVrenCmdCLI* cli, _FIB& fib) {
  // The library reports a failed send by throwing its status; it is caught and returned like any
  // other status.
  try {
    return FsaSendReceiveFib(Handle(cli), &fib);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// A request of the continuation of a long reply (83, 84).
FSA_STATUS Continue(CVrenCmdCLI* cli, _FIB& fib, u32 command, u32 handle, u32 chunk) {
  // Rebuilds the caller's FIB in place rather than making a new one, so a payload pointer the
  // caller already holds still sees the reply.
  fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
  CT_PAYLOAD* p = Payload(fib);
  p->vmCommand = VM_ContainerConfig;
  p->ctCommand = command;
  p->handle = handle;
  p->chunk = chunk;
  return Send(cli, fib);
}

// The global words of the cache figures and the per-container record.
const u32* GlobalWords(const std::vector<u8>& area) { return reinterpret_cast<const u32*>(area.data()); }
// Entry i begins after the head, at CT_CACHE_STATS_HEAD + i * CT_CACHE_STATS_ENTRY bytes.
const u32* ContainerWords(const std::vector<u8>& area, u32 i) {
  return reinterpret_cast<const u32*>(area.data() + CT_CACHE_STATS_HEAD + size_t{i} * CT_CACHE_STATS_ENTRY);
}

// A zero whole gives 0 instead of dividing by zero; Percent and AverageK below follow the same
// rule.
double Ratio(u32 part, u32 whole) { return whole == 0 ? 0.0 : static_cast<double>(part) / whole; }
double Percent(u32 part, u32 whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }
// Blocks per request, in kilobytes (two blocks a kilobyte).
double AverageK(u32 blocks, u32 requests) { return requests == 0 ? 0.0 : static_cast<double>(blocks) / requests / 2; }

// Printed in the order of the counters in TaskCounters.
const char* const kTaskCounterNames[CT_TASK_COUNTERS] = {
    "CT_CREATE_ONE",         "CT_CREATE_TWO",      "CT_MERGE_ONE", "CT_MERGE_TWO",
    "CT_MIRROR_SCRUB_ONE",   "CT_MIRROR_CORRUPT_ONE", "CT_RAID5_SCRUB_ONE", "CT_CCOPY",
    "CT_ZERO",               "CT_OTHER_CONTAINER", "CT_DEVICE",    "CT_RESERVED"};

// Reads the task counters; false after the error line when the controller
// did not answer them.
bool ReadTaskCounters(CVrenCmdCLI* cli, TaskCounters* counters) {
  // Must come back as CT_TASK_COUNT_OK; a successful send with any other answer still counts as a
  // failed read.
  u32 p0 = 0;
  // Zeroed so that counters the reply does not fill read 0.
  std::memset(counters, 0, sizeof(*counters));
  const FSA_STATUS status =
      DKI_CT_SendReceiveFIB(cli, CT_GET_TASK_COUNT, &p0, nullptr, nullptr, nullptr, 0, counters, sizeof(*counters), 1);
  if (status != FSA_STS_SUCCESS || p0 != CT_TASK_COUNT_OK) {
    cli->DisplayOutputF("error reading task count\n");
    return false;
  }
  return true;
}

// The enum names word positions inside one container's entry. A container with no read flags, no
// write cache and no dirty buffers prints nothing.
void PrintContainerFigures(CVrenCmdCLI* cli, const u32* w, u32 i) {
  enum {
    kReadBuffers, kWriteBuffers, kDirty, kLockSize, kReadFlags, kWriteCache, kRawReadRequests, kRawReadBlocks,
    kReadAccesses, kReadHits, kStreamChecks, kStreamSpawns, kDirtyReadHits, kReadBlocks, kReadRequests,
    kRawWriteRequests, kRawWriteBlocks, kWriteAccesses, kWriteHits, kWriteBlocks, kWriteRequests, kSuspend,
    kBypassThreshold
  };
  const u32 flags = w[kReadFlags];
  if (flags == 0 && w[kWriteCache] == 0 && w[kDirty] == 0) return;
  cli->DisplayOutputF("\tCalibratedBypassThreshold:%d\n", static_cast<int>(w[kBypassThreshold]));
  cli->DisplayOutputF("    Container[%02d] Suspend:%d\n", static_cast<int>(i), static_cast<int>(w[kSuspend]));
  cli->DisplayOutputF("\tDirty Write Buffers: %d\n", static_cast<int>(w[kDirty]));
  // With caching off but dirty buffers present, only the threshold, suspend and dirty lines are
  // shown.
  if (flags == 0 && w[kWriteCache] == 0) return;
  // AverageK halves blocks per request. Example: 64 blocks over 4 requests shows 8.00k.
  cli->DisplayOutputF("\tAvg Raw Read Request:        %6.2fk  Raw Read Requests:       %7d\n",
                      AverageK(w[kRawReadBlocks], w[kRawReadRequests]), static_cast<int>(w[kRawReadRequests]));
  cli->DisplayOutputF("\tAvg Container Read Request:  %6.2fk  Container Read Requests: %7d\n",
                      AverageK(w[kReadBlocks], w[kReadRequests]), static_cast<int>(w[kReadRequests]));
  cli->DisplayOutputF("\tAvg Raw Write Request:       %6.2fk  Raw Write Requests:      %7d\n",
                      AverageK(w[kRawWriteBlocks], w[kRawWriteRequests]), static_cast<int>(w[kRawWriteRequests]));
  cli->DisplayOutputF("\tAvg Container Write Request: %6.2fk  Container Write Requests:%7d\n",
                      AverageK(w[kWriteBlocks], w[kWriteRequests]), static_cast<int>(w[kWriteRequests]));
  cli->DisplayOutputF("\tLockSize:     %d\n", static_cast<int>(w[kLockSize]));
  cli->DisplayOutputF("\tReadBuffers:  %d\n", static_cast<int>(w[kReadBuffers]));
  cli->DisplayOutputF("\tWriteBuffers: %d\n", static_cast<int>(w[kWriteBuffers]));
  // Bit 1 is read caching, bit 2 read streams, bit 4 read hits on NV. Bits 4 to 6 pick the
  // force-cache line.
  if (flags != 0) {
    if (flags & 1) cli->DisplayOutputF("\tREAD_CACHE_ENABLE\n");
    if (flags & 2) cli->DisplayOutputF("\t  READ_STREAMS_ENABLE\n");
    if (flags & 4) cli->DisplayOutputF("\t  READ_HIT_ON_NV\n");
    static const char* const kForce[] = {"\t  No Force Cache\n",       "\t  Force Cache <= 4K\n",
                                         "\t  Force Cache <= 8K\n",    "\t  Force Cache <= 16K\n",
                                         "\t  Force Cache <= 32K\n",   "\t  Force Cache <= 64K\n"};
    // Example: flags 0x23 shows read cache and streams enabled, and (0x23 >> 4) & 7 = 2 picks
    // "Force Cache <= 8K". Values 6 and 7 have no line and print nothing.
    const u32 force = (flags >> 4) & 7;
    if (force < std::size(kForce)) cli->DisplayOutputF("%s", kForce[force]);
    cli->DisplayOutputF("\t\tt_raw_read_accesses: %8d\n", static_cast<int>(w[kRawReadRequests]));
    cli->DisplayOutputF("\t\tt_read_accesses:     %8d\n", static_cast<int>(w[kReadAccesses]));
    cli->DisplayOutputF("\t\tt_read_hits:         %8d %%%-6.1f\n", static_cast<int>(w[kReadHits]),
                        Percent(w[kReadHits], w[kReadAccesses]));
    if (flags & 2) {
      cli->DisplayOutputF("\t\tt_stream_checks:     %8d\n", static_cast<int>(w[kStreamChecks]));
      cli->DisplayOutputF("\t\tt_stream_spawns:     %8d %%%-6.1f\n", static_cast<int>(w[kStreamSpawns]),
                          Percent(w[kStreamSpawns], w[kStreamChecks]));
    }
  }
  if (w[kWriteCache] != 0) {
    cli->DisplayOutputF("\tWRITE_CACHE_ENABLE\n");
    cli->DisplayOutputF("\t\tt_raw_write_accesses:%8d\n", static_cast<int>(w[kRawWriteRequests]));
    cli->DisplayOutputF("\t\tt_write_accesses:    %8d\n", static_cast<int>(w[kWriteAccesses]));
    cli->DisplayOutputF("\t\tt_write_hits:        %8d %%%-6.1f\n", static_cast<int>(w[kWriteHits]),
                        Percent(w[kWriteHits], w[kWriteAccesses]));
    // Dirty read hits are shown only when NV read hits are on, as a share of read accesses.
    if (flags & 4)
      cli->DisplayOutputF("\t\tt_dirty_read_hits:   %8d %%%-6.1f\n", static_cast<int>(w[kDirtyReadHits]),
                          Percent(w[kDirtyReadHits], w[kReadAccesses]));
  }
}

}  // namespace

// Builds one container-configuration FIB with three parameters and optional data, then checks the
// reply. A reply that says more data follows is collected chunk by chunk into receiveData, then
// closed with a stop request.
FSA_STATUS DKI_CT_SendReceiveFIB(CVrenCmdCLI* cli, unsigned command, unsigned* p0, unsigned* p1, unsigned* p2,
                                 const void* sendData, unsigned sendLength, void* receiveData,
                                 unsigned receiveLength, int throwOnError) {
  (void)throwOnError;  // every failure is returned; the callers stop at it
  // Only the request must fit one packet; a long reply comes in several.
  if (sendLength > CT_DATA_SIZE) {
    cli->DisplayOutputF("Error: count larger then packet size fcount:%d tcount:%d\n", static_cast<int>(sendLength),
                        static_cast<int>(receiveLength));
    return FSA_STS_CT_REPLY_TOO_LONG;
  }
  _FIB fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
  CT_PAYLOAD* p = Payload(fib);
  p->vmCommand = VM_ContainerConfig;
  p->ctCommand = command;
  // Null parameter pointers send 0 and receive nothing.
  p->param[0] = p0 ? *p0 : 0;
  p->param[1] = p1 ? *p1 : 0;
  p->param[2] = p2 ? *p2 : 0;
  p->receiveLength = receiveLength;
  if (sendData != nullptr && sendLength != 0) std::memcpy(p->data, sendData, sendLength);
  FSA_STATUS status = Send(cli, fib);
  if (status != FSA_STS_SUCCESS) return status;
  // A nonzero vmCommand in the reply is the controller's refusal.
  if (p->vmCommand != 0) return FSA_STS_CT_BAD_STATUS;
  // The reply must echo the command that was sent.
  if (p->ctCommand != command) {
    cli->DisplayOutputF("Received wrong response, aborting command\n");
    return FSA_STS_CT_BAD_RESPONSE;
  }
  // A continued reply gives the total length in param[1], the final p0 in param[2], and the
  // transfer's handle.
  if (p->param[0] == CT_CONTINUATION_DATA) {
    const u32 total = p->param[1];
    const u32 finalValue = p->param[2];
    const u32 handle = p->handle;
    // Never more than the caller's area holds, whatever the total says.
    const u32 wanted = receiveData != nullptr ? std::min(total, receiveLength) : 0;
    // Rounded up to whole chunks. Example: with a 400-byte payload, 1000 wanted bytes take 3
    // chunks, the last copying 200.
    const u32 chunks = (wanted + CT_DATA_SIZE - 1) / CT_DATA_SIZE;
    for (u32 i = 0; i < chunks; ++i) {
      status = Continue(cli, fib, CT_CONTINUE_DATA, handle, i);
      if (status != FSA_STS_SUCCESS) return status;
      if (p->vmCommand != 0) return FSA_STS_CT_BAD_STATUS;
      if (p->ctCommand != CT_CONTINUE_DATA) {
        cli->DisplayOutputF("Received wrong response2, aborting command\n");
        return FSA_STS_CT_BAD_RESPONSE;
      }
      const u32 at = i * CT_DATA_SIZE;
      std::memcpy(static_cast<u8*>(receiveData) + at, p->data, std::min(CT_DATA_SIZE, wanted - at));
    }
    // The transfer is always closed, even when no chunk was fetched.
    status = Continue(cli, fib, CT_STOP_DATA, handle, 0);
    if (status != FSA_STS_SUCCESS) return status;
    if (p->vmCommand != 0) return FSA_STS_CT_BAD_STATUS;
    if (p->ctCommand != CT_STOP_DATA) {
      cli->DisplayOutputF("Received wrong response, aborting command\n");
      return FSA_STS_CT_BAD_RESPONSE;
    }
    // On a good stop, p0 gets the final value from the first reply, and p1, p2 and the data are
    // left as fetched.
    if (p->param[0] == CT_CONTINUATION_STOP_OK) {
      if (p0) *p0 = finalValue;
      return FSA_STS_SUCCESS;
    }
  }
  // Reached by a single reply, or by a stop answered with anything but CT_CONTINUATION_STOP_OK, in
  // which case the stop reply's parameters are returned.
  if (p0) *p0 = p->param[0];
  if (p1) *p1 = p->param[1];
  if (p2) *p2 = p->param[2];
  if (receiveData != nullptr && receiveLength != 0)
    std::memcpy(receiveData, p->data, std::min<unsigned>(receiveLength, CT_DATA_SIZE));
  return FSA_STS_SUCCESS;
}

// First asks how many containers there are, then reads the cache figures into an area sized for
// that count. Prints the global words, then each container's block.
int DoConfigShowCache(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 count = 0, p1 = 0, p2 = 0;
  FSA_STATUS status = DKI_CT_SendReceiveFIB(cli, CT_GET_CONTAINER_COUNT, &count, &p1, &p2, nullptr, 0, nullptr, 0, 1);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // The count is capped, so an inflated answer cannot size a huge area or loop past it.
  count = std::min(count, kMaxContainers);
  // Room for the head and one entry more than the count. Example: a count of 2 sizes the head plus
  // 3 entries.
  const u32 bytes = CT_CACHE_STATS_HEAD + CT_CACHE_STATS_ENTRY * (count + 1);
  std::vector<u8> area(bytes, 0);
  u32 s0 = 0, s1 = kCacheStatsRead;
  status = DKI_CT_SendReceiveFIB(cli, CT_CACHE_STAT, &s0, &s1, nullptr, nullptr, 0, area.data(), bytes, 0);
  // Figures the controller did not give are not shown as zeros.
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  const u32* g = GlobalWords(area);
  cli->DisplayOutputF("\nGlobal\n");
  cli->DisplayOutputF("  nBuffers:               %7d\n", static_cast<int>(g[1]));
  cli->DisplayOutputF("  nBuffersMaxRawWithXVB:  %7d\n", static_cast<int>(g[2]));
  cli->DisplayOutputF("  nBuffersMinRaw:         %7d\n", static_cast<int>(g[3]));
  cli->DisplayOutputF("  nBuffersRawReserved:    %7d\n", static_cast<int>(g[5]));
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("  nvBuffers:              %7d\n", static_cast<int>(g[6]));
  cli->DisplayOutputF("  nvBuffersMaxRawWithXVB: %7d\n", static_cast<int>(g[7]));
  cli->DisplayOutputF("  nvBuffersMinRaw:        %7d\n", static_cast<int>(g[4]));
  cli->DisplayOutputF("  nvBuffersRawReserved:   %7d\n", static_cast<int>(g[8]));
  cli->DisplayOutputF(" Read\n");
  cli->DisplayOutputF("  FreeEntries:%7d\n", static_cast<int>(g[12]));
  cli->DisplayOutputF("  LruEntries: %7d\n", static_cast<int>(g[13]));
  cli->DisplayOutputF(" Write\n");
  cli->DisplayOutputF("  FreeEntries:%7d\n", static_cast<int>(g[14]));
  cli->DisplayOutputF("  LruEntries: %7d\n", static_cast<int>(g[15]));
  cli->DisplayOutputF("  maxbsize: %d\n", static_cast<int>(g[19]));
  // The time line appears only when both g[9] and g[10] are nonzero. Its value is printed only
  // when g[9] is below g[10] as signed words and the divisor g[11] is nonzero.
  if (g[9] != 0 && g[10] != 0) {
    cli->DisplayOutputF("Time: ");
    if (static_cast<s32>(g[9]) < static_cast<s32>(g[10]) && g[11] != 0)
      cli->DisplayOutputF("%d\n", static_cast<int>((g[10] - g[9]) / g[11]));
  }
  // The NV lines are printed only when g[17] is nonzero, as it divides both.
  if (g[17] != 0) {
    cli->DisplayOutputF(" Average NV Buffers Available: %6.1f\n", Ratio(g[16], g[17]));
    cli->DisplayOutputF(" Percent NV Waits: %%%-6.1f\n", Ratio(g[18], g[17]));
  }
  for (u32 i = 0; i < count; ++i) PrintContainerFigures(cli, ContainerWords(area, i), i);
  return 1;
}

int DoConfigSetDead(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // The member's position is sent as one word; one that does not fit would
  // name another member once cut.
  u32 p1 = 0;
  // The position is read before the container, so a bad position is reported first.
  if (!TypedWord(cli, Positional<CParamInt>(params, 1), &p1)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  // The controller takes the container by its number.
  u32 p0 = container.number;
  const FSA_STATUS status = DKI_CT_SendReceiveFIB(cli, kSetDead, &p0, &p1, nullptr, nullptr, 0, nullptr, 0, 1);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // The controller says whether it marked the member dead, or that it has
  // no such container.
  if (p0 == CT_NO_CONTAINER) return FsaCheckStatus(FSA_STS_NO_SUCH_CONTAINER, cli);
  if (p0 != kSetDeadOk) return FsaCheckStatus(FSA_STS_CANNOT_FAIL_PARTITION, cli);
  return 1;
}

int DoConfigTaskCount(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // The wait is slept in milliseconds, one word of them.
  u32 seconds = 0;
  // The seconds are capped so that seconds * 1000 milliseconds still fits one word.
  if (!TypedWord(cli, Positional<CParamInt>(params, 0), &seconds, kWholeWord / kMsPerSecond)) return 0;
  const int wait = SwitchBool(params, "/wait", 0);
  if (seconds > 0) FsaPHSleep(seconds * kMsPerSecond);
  TaskCounters counters;
  // Without /wait, the counters are read once and printed by name.
  if (!wait) {
    if (!ReadTaskCounters(cli, &counters)) return 0;
    for (u32 i = 0; i < CT_TASK_COUNTERS; ++i)
      cli->DisplayOutputF("%-22s%d\n", kTaskCounterNames[i], static_cast<int>(counters.count[i]));
    return 1;
  }
  // With /wait, the counters are polled once a second until all of them read zero, with no cap on
  // the number of polls; a failed read ends the loop with 0.
  for (;;) {
    FsaPHSleep(kMsPerSecond);
    if (!ReadTaskCounters(cli, &counters)) return 0;
    bool idle = true;
    for (u32 n : counters.count) idle = idle && n == 0;
    if (idle) break;
  }
  cli->DisplayOutputF("CT_TASK_COUNT_OK\n");
  return 1;
}

int DoConfigDiskAdmin(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  // The info buffer is sized for the largest container info, and the call is told that size.
  std::vector<u8> room(FSA_CONTAINER_INFO_MAX_SIZE, 0);
  auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(room.data());
  const FSA_STATUS status = FsaGetContainerInfo(Handle(cli), 0, &container, info, static_cast<u32>(room.size()));
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // A number that is negative as a signed word means the container has no Disk Administrator
  // number.
  if (static_cast<s32>(info->hostDiskNumber) < 0)
    cli->DisplayOutputF("No Disk Administrator number\n");
  else
    cli->DisplayOutputF("Disk Administrator number %d\n", static_cast<int>(info->hostDiskNumber));
  return 1;
}

// Applies SMART settings to one drive, or, with /all or no drive given, to every drive in turn.
// Each record is read, optionally cleared, then written back with the given settings.
int DoConfigDiskSetSmart(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamScsiDevice given = Positional<CParamScsiDevice>(params, 0);
  int all = SwitchBool(params, "/all", 0);
  if (!given.Specified()) all = 1;
  const int clear = SwitchBool(params, "/clear", 0);
  const CParamInt mrie = SwitchInt(params, "/mrie");
  u32 mrieValue = 0;
  if (!TypedWord(cli, mrie, &mrieValue)) return 0;
  CParamValue* testValue = params.SW(CFCString("/test"));
  // /test is looked up directly to tell a given false from an absent switch; only a given /test
  // changes the record.
  const bool testGiven = testValue != nullptr && static_cast<const CParamBool&>(*testValue).Specified();
  const int test = SwitchBool(params, "/test", 0);
  FSA_STORAGE_DEVICE device{};
  if (!all) {
    FixUpScsiDevice(cli, given, 0);
    device = static_cast<const FSA_STORAGE_DEVICE>(given);
  }
  // A null starting device with mode 1 asks for the first drive. Afterwards each drive returned
  // becomes the point the next call continues from.
  const FSA_STORAGE_DEVICE* from = all ? nullptr : &device;
  for (;;) {
    FSA_SMART_DATA record;
    std::memset(&record, 0, sizeof(record));
    FSA_STATUS status = FsaGetSmartDeviceInfo(Handle(cli), all ? 1 : 0, from, &record);
    // Running out of drives ends the walk with success, including when none is found at all.
    if (status == FSA_STS_NO_MORE_DEVICES) return 1;
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    device = record.device;
    from = &device;
    if (clear) {
      // Clearing comes before the write, so the settings written are the read record with only the
      // given switches changed.
      status = FsaClearSmartDevice(Handle(cli), &record.device);
      if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    }
    if (mrie.Specified()) record.mrie = mrieValue;
    if (testGiven) record.test = static_cast<u32>(test);
    status = FsaSetSmartDeviceInfo(Handle(cli), 0, &device, &record);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    // A single drive ends after one pass.
    if (!all) return 1;
  }
}

// Reads length bytes of controller memory from address. The optional file and /over_write are
// passed on as given.
int DoConfigDumpMemory(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 address = 0;
  u32 length = 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 0), &address)) return 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 1), &length)) return 0;
  const CParamString file = Positional<CParamString>(params, 2);
  const int overwrite = SwitchBool(params, "/over_write", 0);
  return FsaCheckStatus(
      FsaReadAdapterMemory(Handle(cli), address, length, overwrite, file.Specified() ? file.GetString() : nullptr),
      cli);
}
