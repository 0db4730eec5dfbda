// Container-configuration handlers of the controller as a whole: the
// configuration age, serial number, last-drive word, firmware parameters and
// NV slots, the NVRAM image and history log, caches, dumps and traces,
// profile counters, the events registration, the pause and release of host
// I/O; and the take-a-break FIB.
#include <algorithm>

#include "ctlemu/firmware/ct_handler_support.h"

namespace ctlemu {

namespace {

constexpr u32 kMinCacheSize = 512;  // cache sizes the controller accepts, KiB
constexpr u32 kMaxCacheSize = 65536;
constexpr u32 kCacheSizeUnit = 1024;  // bytes of a unit of the cache sizes (statistics head word 19)
// Selectors of the statistics.
constexpr u32 kStatsRead = 0;
constexpr u32 kStatsReadAndClear = 1;
// Words of the statistics head beside the sizes: gauges of the cache's
// blocks, and counters, which grow with the clock and are cleared by
// selector 1 (word 16 sums the NV buffers free at each write of word 17, so
// that their quotient is the average).
constexpr u32 kHeadFreeReadBlocks = 12;
constexpr u32 kHeadReadBlocksOnLru = 13;
constexpr u32 kHeadFreeWriteBlocks = 14;
constexpr u32 kHeadWriteBlocksOnLru = 15;
constexpr u32 kHeadNvBuffersFree = 16;
constexpr u32 kHeadNvWrites = 17;
constexpr u32 kHeadNvWaits = 18;
constexpr u32 kCacheBlockUnits = 4;  // size units (KiB) of a cache block
// Words of a container's statistics entry.
constexpr u32 kEntryRawBuffers = 2;
constexpr u32 kEntryDirtyBuffers = 3;
constexpr u32 kEntryReadFlags = 4;   // bit 0: read cache on
constexpr u32 kEntryWriteFlags = 5;  // bit 0: write cache on, bit 1: also without battery
constexpr u32 kReadCacheOn = 0x1;
constexpr u32 kWriteCacheOn = 0x1;
constexpr u32 kWriteCacheAlways = 0x2;
constexpr u32 kNvLogCurrent = 0;    // which history log an entry is read from
constexpr u32 kNvLogLast = 1;
// The longest pause of host I/O the firmware takes, and its two modes (1:
// the pause a resume makes before it releases).
constexpr u32 kMaxPauseSeconds = 150;
constexpr u32 kPauseModeLast = 1;

u32 Ok(CtCall& call) {
  call.param[0] = CT_OK;
  return 0;
}

u32 ReadConfigAge(CtCall& call) {
  call.param[0] = call.adapter.settings.configAge;
  return 0;
}

u32 WriteConfigAge(CtCall& call) {
  const u32 age = call.param[0];
  // 0 and 201 are never ages (201 reads as "more packets follow").
  if (age == 0 || age == CT_CONTINUATION_DATA) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.adapter.settings.configAge = age;
  call.changed = true;
  return Ok(call);
}

u32 ReadSerialNumber(CtCall& call) {
  CtReply(call, SerialNumberT{call.adapter.settings.serialNumber, call.adapter.settings.serialNumberHigh});
  return Ok(call);
}

// A new serial number: this controller still owns what it owned, so its
// partitions carry the new number.
void ChangeSerial(CtCall& call, u32 low, u32 high) {
  AdapterModel& a = call.adapter;
  const u32 old = a.settings.serialNumber;
  for (Disk& d : a.disks.list)
    for (Partition& r : d.records)
      if (r.ownerSerial == old && !(d.Usable() && a.table.Live(r.entry))) r.ownerSerial = low;
  for (u32 e = 1; e < a.table.entries.size(); ++e)
    if (a.table.Live(e) && a.table.entries[e].ownerSerial == old)
      UpdateEntry(a, e, [low](Partition& p) { p.ownerSerial = low; });
  a.settings.serialNumber = low;
  a.settings.serialNumberHigh = high;
  call.changed = true;
}

u32 SetSerialNumber(CtCall& call) {
  const SerialNumberT s = CtRequestRecord<SerialNumberT>(call);
  FirmwareSettings& f = call.adapter.firmware;
  if (s.low == 0) {  // 0 would mark every partition unused
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  if (f.factorySerial == 0) {
    f.factorySerial = call.adapter.settings.serialNumber;
    f.factorySerialHigh = call.adapter.settings.serialNumberHigh;
  }
  ChangeSerial(call, s.low, s.high);
  return Ok(call);
}

u32 ResetSerialNumber(CtCall& call) {
  FirmwareSettings& f = call.adapter.firmware;
  if (f.factorySerial != 0) {
    ChangeSerial(call, f.factorySerial, f.factorySerialHigh);
    f.factorySerial = f.factorySerialHigh = 0;
  }
  CtReply(call, SerialNumberT{call.adapter.settings.serialNumber, call.adapter.settings.serialNumberHigh});
  return Ok(call);
}

u32 ReadLastDrive(CtCall& call) {
  call.param[0] = call.adapter.firmware.lastDrive;
  return 0;
}

u32 WriteLastDrive(CtCall& call) {
  call.adapter.firmware.lastDrive = call.param[0];
  call.changed = true;
  return Ok(call);
}

u32 SetValue(CtCall& call) {
  const FirmwareParam* p = ParamById(call.param[0]);
  if (!p) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.adapter.firmware.values[p->id] = call.param[1];
  call.changed = true;
  return Ok(call);
}

u32 GetValue(CtCall& call) {
  const FirmwareParam* p = ParamById(call.param[0]);
  call.param[1] = p ? call.adapter.firmware.Value(*p) : 0;
  call.param[0] = p ? CT_OK : kReplyBadParameter;
  return 0;
}

u32 GetParam(CtCall& call) {
  const FirmwareParam* p = ParamByIndex(call.param[0]);
  if (!p) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  char text[CT_PARAM_TEXT_SIZE] = {};
  std::strncpy(text, p->name, sizeof(text) - 1);
  CtReply(call, text);
  call.param[1] = p->id;
  return Ok(call);
}

u32 NvParamSize(CtCall& call) {
  call.param[0] = kNvParamSlots;
  return 0;
}

u32 TableSize(CtCall& call, const std::vector<FirmwareParam>& table) {
  call.param[0] = call.param[0] == CT_PARAM_SIZE_SELECTOR ? static_cast<u32>(table.size()) : 0;
  return 0;
}

u32 GetNvParam(CtCall& call) {
  if (call.param[0] >= kNvParamSlots) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  CtReply(call, call.adapter.firmware.nvSlots[call.param[0]]);
  call.param[0] = CT_PARAMETERS_OK;
  return 0;
}

u32 SetNvParam(CtCall& call) {
  const NvParam p = CtRequestRecord<NvParam>(call);
  // A slot is free or names a parameter of the tables.
  if (call.param[0] >= kNvParamSlots || (p.index != CT_NV_PARAM_FREE && !ParamByIndex(p.index))) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.adapter.firmware.nvSlots[call.param[0]] = p;
  call.changed = true;
  call.param[0] = CT_PARAMETERS_OK;
  return 0;
}

u32 GetNvram(CtCall& call) {
  const std::vector<u8>& image = call.adapter.nvram.image.bytes;
  call.reply.assign(CT_NVRAM_IMAGE_SIZE, 0);
  std::copy_n(image.begin(), std::min<size_t>(image.size(), CT_NVRAM_IMAGE_SIZE), call.reply.begin());
  call.param[0] = CT_GET_NVRAM_OK;
  return 0;
}

u32 GetNvLogEntry(CtCall& call) {
  const u32 which = call.param[1];
  if (which != kNvLogCurrent && which != kNvLogLast) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  // The current run always has its log; the last run's may be absent.
  // Entries not yet written read empty.
  const std::vector<u8>& log = (which == kNvLogCurrent ? call.adapter.logs.current : call.adapter.logs.last).bytes;
  if (call.param[0] >= kHistoryEntries || (which == kNvLogLast && call.adapter.logs.lastAbsent)) {
    call.param[0] = CT_NVLOG_NONE;
    return 0;
  }
  const u64 at = u64{call.param[0]} * kHistoryEntryBytes;
  call.reply.assign(kHistoryEntryBytes, 0);
  if (at + kHistoryEntryBytes <= log.size())
    std::copy_n(log.begin() + static_cast<long>(at), kHistoryEntryBytes, call.reply.begin());
  call.param[0] = CT_NVLOG_OK;
  return 0;
}

u32 SetCacheSize(CtCall& call) {
  const u32 read = call.param[0], write = call.param[1];
  if (read < kMinCacheSize || read > kMaxCacheSize || write < kMinCacheSize || write > kMaxCacheSize) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.adapter.caches.readSize = read;
  call.adapter.caches.writeSize = write;
  call.changed = true;
  return Ok(call);
}

// A container's cache settings: bytes 137 (read) and 136 (write) of its
// members, which its statistics entry reports.
u32 CacheSet(CtCall& call) {
  const CacheSetCommand rq = CtRequestRecord<CacheSetCommand>(call);
  AdapterModel& a = call.adapter;
  Container* c = a.containers.Find(rq.container);
  if (!c || c->members.empty() || rq.readSetting > 0xFF || rq.writeSetting > 0xFF) {
    call.param[0] = !c || c->members.empty() ? kReplyNoSuchContainer : kReplyBadParameter;
    return 0;
  }
  UpdateMembers(a, *c, [&rq](Partition& p) {
    p.readCache = static_cast<u8>(rq.readSetting);
    p.writeCache = static_cast<u8>(rq.writeSetting);
  });
  call.changed = true;
  call.param[0] = CT_CACHE_INSERT_SUCCESS;
  return 0;
}

// The statistics: the sizes and limits, the block gauges and the NV
// counters in the head, one entry per container number with its buffers
// and settings, as long as the caller's area. Selector 1 answers the
// counters and clears them.
u32 CacheStats(CtCall& call) {
  AdapterModel& a = call.adapter;
  if (call.param[1] != kStatsRead && call.param[1] != kStatsReadAndClear) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  const u64 now = call.services.NowMs();
  const CacheSettings::Counters counted = a.caches.CountersAt(now);
  // Under a steady load most blocks sit on the LRU lists; the rest are free.
  const u32 readBlocks = a.caches.readSize / kCacheBlockUnits;
  const u32 writeBlocks = a.caches.writeSize / kCacheBlockUnits;
  GlobalCacheStats head{};
  head.word[1] = kMaxCacheSize;
  head.word[3] = kMinCacheSize;
  head.word[4] = kMinCacheSize;
  head.word[5] = a.caches.readSize;
  head.word[6] = kMaxCacheSize;
  head.word[8] = a.caches.writeSize;
  head.word[kHeadFreeReadBlocks] = readBlocks / 8;
  head.word[kHeadReadBlocksOnLru] = readBlocks - readBlocks / 8;
  head.word[kHeadFreeWriteBlocks] = writeBlocks / 4;
  head.word[kHeadWriteBlocksOnLru] = writeBlocks - writeBlocks / 4;
  head.word[kHeadNvBuffersFree] = counted.nvBuffersFree;
  head.word[kHeadNvWrites] = counted.nvWrites;
  head.word[kHeadNvWaits] = counted.nvWaits;
  head.word[19] = kCacheSizeUnit;
  if (call.param[1] == kStatsReadAndClear) {
    a.caches.countersSinceMs = now;
    call.changed = true;
  }
  const size_t length = std::max<size_t>(call.receiveLength, sizeof(head));
  call.reply.assign(length, 0);
  std::memcpy(call.reply.data(), &head, sizeof(head));
  for (u32 n = 0; n < a.settings.containerCount; ++n) {
    const size_t at = CT_CACHE_STATS_HEAD + size_t{n} * CT_CACHE_STATS_ENTRY;
    if (at + CT_CACHE_STATS_ENTRY > length) break;
    CacheStatsEntry e{};
    auto held = a.caches.buffers.find(n);
    if (held != a.caches.buffers.end()) {
      e.word[kEntryRawBuffers] = held->second.raw;
      e.word[kEntryDirtyBuffers] = held->second.dirty;
    }
    if (const Container* c = a.containers.Find(n)) {
      const CacheBytes settings = ContainerCacheBytes(a, *c);
      e.word[kEntryReadFlags] = settings.read & kReadCacheOn;
      e.word[kEntryWriteFlags] = settings.write & (kWriteCacheOn | kWriteCacheAlways);
    }
    std::memcpy(call.reply.data() + at, &e, sizeof(e));
  }
  return Ok(call);
}

// Writes a container's unwritten cache data: its buffers stay, clean.
u32 FlushCache(CtCall& call) {
  if (!NamedContainer(call)) {
    call.param[0] = kReplyNoSuchContainer;
    return 0;
  }
  auto held = call.adapter.caches.buffers.find(call.param[0]);
  if (held != call.adapter.caches.buffers.end() && held->second.dirty != 0) {
    held->second.dirty = 0;
    call.changed = true;
  }
  return Ok(call);
}

// Releases a container number's cache buffers, also of a number that names
// no container any more (its buffers are orphans); parameter 1 answers how
// many were released.
u32 TossCache(CtCall& call) {
  if (call.param[0] >= call.adapter.settings.containerCount) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  auto held = call.adapter.caches.buffers.find(call.param[0]);
  call.param[1] = 0;
  if (held != call.adapter.caches.buffers.end()) {
    call.param[1] = held->second.raw;
    call.adapter.caches.buffers.erase(held);
    call.changed = true;
  }
  return Ok(call);
}

u32 SetDumpContainer(CtCall& call) {
  if (!NamedContainer(call)) {
    call.param[0] = kReplyNoSuchContainer;
    return 0;
  }
  call.adapter.firmware.dumpContainer = call.param[0];
  call.changed = true;
  return Ok(call);
}

u32 TraceStop(CtCall& call) {
  CtReply(call, TraceResult{});
  return Ok(call);
}

u32 ForceDump(CtCall& call) {
  FirmwareSettings& f = call.adapter.firmware;
  if (f.dumpsStopped) {
    call.param[0] = kReplyWrongState;
    return 0;
  }
  f.validDump = true;
  call.changed = true;
  return Ok(call);
}

u32 ClearValidDump(CtCall& call) {
  call.adapter.firmware.validDump = false;
  call.changed = true;
  return Ok(call);
}

u32 CoreSize(CtCall& call) {
  const FirmwareSettings& f = call.adapter.firmware;
  call.param[0] = f.validDump ? f.dumpBytes : 0;
  return 0;
}

u32 StopDumps(CtCall& call) {
  call.adapter.firmware.dumpsStopped = true;
  call.changed = true;
  return Ok(call);
}

u32 PanicOnBreak(CtCall& call) {
  if (call.param[0] > 1) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.adapter.firmware.panicOnBreak = call.param[0] != 0;
  call.changed = true;
  return Ok(call);
}

// Pauses host I/O for p0 seconds (1 to 150; mode p1 0 or 1, p2 0); a pause
// while paused starts the time again.
u32 PauseIo(CtCall& call) {
  const u32 seconds = call.param[0];
  if (seconds == 0 || seconds > kMaxPauseSeconds || call.param[1] > kPauseModeLast || call.param[2] != 0) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.adapter.identity.pauseEndsMs = call.services.NowMs() + u64{seconds} * 1000;
  call.changed = true;
  call.param[0] = CT_PAUSE_SUCCESS;
  return 0;
}

// Ends a pause (the firmware's own, or one the controller was set to report).
u32 ReleaseIo(CtCall& call) {
  Identity& id = call.adapter.identity;
  if (!id.Paused(call.services.NowMs())) {
    call.param[0] = CT_RELEASE_NOT_PAUSED;
    return 0;
  }
  id.pauseEndsMs = 0;
  id.paused = 0;
  call.changed = true;
  call.param[0] = CT_RELEASE_SUCCESS;
  return 0;
}

// Take-a-break (FIB 124): the firmware answers, counts it and stops: it
// answers nothing more until it is restarted.
int TakeABreak(FibCall& call) {
  call.adapter.firmware.breaks++;
  call.adapter.firmware.dead = true;
  call.changed = true;
  FibSetPayloadWord(call.fib, 0, 0);
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_READ_CONFIG_AGE, "READ_CONFIG_AGE", ReadConfigAge},
      {CT_WRITE_CONFIG_AGE, "WRITE_CONFIG_AGE", WriteConfigAge},
      {CT_READ_SERIAL_NUMBER, "READ_SERIAL_NUMBER", ReadSerialNumber},
      {CT_READ_LAST_DRIVE, "READ_LAST_DRIVE", ReadLastDrive},
      {CT_WRITE_LAST_DRIVE, "WRITE_LAST_DRIVE", WriteLastDrive},
      {CT_SET, "SET", SetValue},
      {CT_GET, "GET", GetValue},
      {CT_GET_NVLOG_ENTRY, "GET_NVLOG_ENTRY", GetNvLogEntry},
      {CT_GET_NV_PARAM, "GET_NV_PARAM", GetNvParam},
      {CT_GET_PARAM, "GET_PARAM", GetParam},
      {CT_NV_PARAM_SIZE, "NV_PARAM_SIZE", NvParamSize},
      {CT_COMMON_PARAM_SIZE, "COMMON_PARAM_SIZE", [](CtCall& c) { return TableSize(c, CommonParams()); }},
      {CT_PLATFORM_PARAM_SIZE, "PLATFORM_PARAM_SIZE", [](CtCall& c) { return TableSize(c, PlatformParams()); }},
      {CT_SET_NV_PARAM, "SET_NV_PARAM", SetNvParam},
      {CT_GET_NVRAM, "GET_NVRAM", GetNvram},
      {CT_CACHE_SET, "CACHE_SET", CacheSet},
      {CT_CACHE_STAT, "CACHE_STAT", CacheStats},
      {CT_TRACE_START, "TRACE_START", SetDumpContainer},
      {CT_TRACE_STOP, "TRACE_STOP", TraceStop},
      {CT_FORCE_CORE_DUMP, "FORCE_CORE_DUMP", ForceDump},
      {CT_SET_SERIAL_NUMBER, "SET_SERIAL_NUMBER", SetSerialNumber},
      {CT_RESET_SERIAL_NUMBER, "RESET_SERIAL_NUMBER", ResetSerialNumber},
      {CT_CLEAR_VALID_DUMP_FLAG, "CLEAR_VALID_DUMP_FLAG", ClearValidDump},
      {CT_GET_CORE_SIZE, "GET_CORE_SIZE", CoreSize},
      {CT_STOP_DUMPS, "STOP_DUMPS", StopDumps},
      {CT_PANIC_ON_TAKE_A_BREAK, "PANIC_ON_TAKE_A_BREAK", PanicOnBreak},
      {CT_FLUSH_CACHE, "FLUSH_CACHE", FlushCache},
      {CT_TOSS_CACHE, "TOSS_CACHE", TossCache},
      {CT_SET_CACHE_SIZE, "SET_CACHE_SIZE", SetCacheSize},
      {CT_OPEN_READ_WRITE, "OPEN_READ_WRITE", Ok},
      {CT_PAUSE_IO, "PAUSE_IO", PauseIo},
      {CT_RELEASE_IO, "RELEASE_IO", ReleaseIo},
  };
  RegisterCtCommands(rows);
  RegisterFibHandler(TakeABreakPt, "TakeABreakPt", TakeABreak);
  return true;
}();

}  // namespace

}  // namespace ctlemu
