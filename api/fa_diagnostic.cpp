// FsaDiagnostic: the controller's partition table, container tree, battery
// readings and history logs rendered as fixed-column text for a callback,
// the configuration dump to a file and the reload of the containers.
#include "api/fa_diagnostic.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "port/faux_dumpconfig.h"
#include "port/fsa_device.h"

namespace {

// Cap on the members read per container and the size of ShowContainer's member array; members past
// it are not shown.
constexpr u32 kMaxShownMembers = 48;
// Containers of containers nest two or three deep; the tree is followed no
// deeper than this, whatever numbers the controller's records name.
constexpr u32 kMaxTreeDepth = 8;
// Entries read from each history buffer, shown as indexes [00] to [99].
constexpr u32 kHistoryEntries = 100;
// Selector handed to CT_GetNvLogEntry for the buffer of the last run; kHistoryCurrent picks the
// current run.
constexpr u32 kHistoryLast = 1;
constexpr u32 kHistoryCurrent = 0;
// Modes handed to CT_ReConfig: kReconfigLoad for FSA_DIAG_LOAD_CONTAINERS, kReconfigOnly for
// FSA_DIAG_RECONFIG.
constexpr u32 kReconfigLoad = 2;
constexpr u32 kReconfigOnly = 1;
// Container type codes, matching TypeName's SSRW, SSRO and PASSTHRU.
constexpr u32 kSnapshotRw = 5;
constexpr u32 kSnapshotRo = 6;
constexpr u32 kPassThrough = 8;
// Partition kind codes, matching KindLetter's M, S and R.
constexpr u32 kKindMirror = 2;
constexpr u32 kKindStripe = 3;
constexpr u32 kKindRaid5 = 4;
// Bit of a member's word at offset 84 that puts "I" in the R5 column.
constexpr u32 kRaid5MemberMark = 0x40;
// Top bit of a container record's flags, printed as LOCK "YES".
constexpr u32 kLockedFlag = 0x80000000u;

// One dump: where its text goes and which containers it has shown.
struct DiagOutput {
  FSA_DIAG_CALLBACK callback;
  void* data;
  // Every container number shown so far, so that a record naming itself or
  // a cycle is printed once and not followed again.
  std::set<u32> shown;

  // Formats one piece (at most 255 characters) and hands it on.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // vsnprintf cuts longer output to 255 characters plus the terminator; with a null callback the
    // piece is thrown away.
    char piece[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof(piece), format, args);
    va_end(args);
    if (callback != nullptr) callback(piece, data);
  }
};

// Fields of a partition record by their byte offset.
u32 U32At(const Partition& p, size_t at) {
  // memcpy reads the field whatever its alignment, in host byte order.
  u32 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&p) + at, sizeof(v));
  return v;
}
u16 U16At(const Partition& p, size_t at) {
  u16 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&p) + at, sizeof(v));
  return v;
}
u8 U8At(const Partition& p, size_t at) { return reinterpret_cast<const u8*>(&p)[at]; }

// The creation stamp: month, day, two-digit year, hours, minutes, seconds.
struct Stamp {
  int month, day, year, hours, minutes, seconds;
};
// The word at offset 8 packs the month in bits 0-3, the day in 4-8, hours in 10-15, minutes in
// 16-21 and seconds in 22-27. The year is byte 7 plus 1900, reduced to two digits: byte 7 = 99
// gives 1999, printed as 99.
Stamp StampOf(const Partition& p) {
  const u32 packed = U32At(p, 8);
  return Stamp{static_cast<int>(packed & 0xF),          static_cast<int>((packed >> 4) & 0x1F),
               static_cast<int>((U8At(p, 7) + 1900) % 100), static_cast<int>((packed >> 10) & 0x3F),
               static_cast<int>((packed >> 16) & 0x3F), static_cast<int>((packed >> 22) & 0x3F)};
}

const char* TypeName(u32 type) {
  switch (type) {
    case 0: return "NONE";
    case 1: return "VOLUME";
    case 2: return "MIRROR";
    case 3: return "STRIPE";
    case 4: return "RAID5";
    case 5: return "SSRW";
    case 6: return "SSRO";
    case 8: return "PASSTHRU";
    default: return "???";
  }
}

const char* KindLetter(u32 kind) {
  switch (kind) {
    case 1: return "V";
    case 2: return "M";
    case 3: return "S";
    case 4: return "R";
    case 8: return "P";
    default: return "?";
  }
}

const char* LocationName(u32 kind) {
  switch (kind) {
    case 1: return "MEM";
    case 2: return "DSK";
    case 3: return "BTH";
    case 4: return "VIR";
    case 5: return "SPC";
    case 6: return "SUS";
    case 7: return "DED";
    case 8: return "DSP";
    default: return "???";
  }
}

// Either of the two low bits wins over bit 2, so a state of 0x5 prints "fg".
const char* StateCode(u32 state) {
  if (state & 0x3) return "fg";
  if (state & 0x4) return "fb";
  return "??";
}

// Only stripes and RAID5 show a chunk: the word at offset 92 is halved, so 128 prints "64KB".
// Other kinds get four spaces to keep the column width.
void PChunk(const Partition& p, char* out, size_t room) {
  const u32 kind = U32At(p, 48);
  if (kind == kKindStripe || kind == kKindRaid5)
    std::snprintf(out, room, "%2dKB", static_cast<int>(U32At(p, 92) / 2));
  else
    std::snprintf(out, room, "    ");
}

// Refreshes the cache before taking its lock. The lock is held for the whole loop, so the count
// and the elements stay in step. Free-space elements print only start, count and drive.
void ShowPartitions(FSAAPI_CONTEXT* ctx, DiagOutput& out) {
  CT_UpdateCache(ctx);
  CT_CACHE_LOCK lock(ctx);
  out.Printf("Partitions:%d\n", static_cast<int>(lock.Count()));
  out.Printf("     Start   Sector Drv       Pri Sec Cnt Cfg Dsk     Cn Cn\n");
  out.Printf(
      "Par  Sector   Count Num Flags Cnt Cnt Ent Drv Par Age Ty Of R/W Orp Dirty Loc Date     Time     Serial "
      "Number       BN   A\n");
  out.Printf(
      "---  ------  ------ --- ----- --- --- --- --- --- --- -- -- --- --- ----- --- -------- -------- "
      "------------------- ---- -\n");
  for (u32 i = 0; i < lock.Count(); ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
    const Partition& p = e.partition;
    if (e.kind == FSA_PCE_FREE) {
      out.Printf("NA %8d %7d %2d (Free Space)\n", static_cast<int>(U32At(p, 24)), static_cast<int>(U32At(p, 28)),
                 static_cast<int>(U32At(p, 40)));
      continue;
    }
    const u32 flags = U32At(p, 112);
    // Both conditions are needed: flags 0x40000001 print "!CNF" even though bit 0 is set.
    const bool configured = (flags & 0x1) != 0 && (flags & 0x40000000u) == 0;
    // A zero halfword at offset 76 prints the secondary count as -1.
    const int secondary = U16At(p, 76) != 0 ? static_cast<int>(U16At(p, 72)) : -1;
    out.Printf("%2d %8d %7d %2d  %3s:%s  %2d %2d %3d %3d %3d %4d  %s %2d %2s", static_cast<int>(U32At(p, 0)),
               static_cast<int>(U32At(p, 24)), static_cast<int>(U32At(p, 28)), static_cast<int>(U32At(p, 40)),
               configured ? "CNF" : "!CNF", StateCode(U32At(p, 116)), static_cast<int>(U16At(p, 52)), secondary,
               static_cast<int>(U16At(p, 56)), static_cast<int>(U32At(p, 44)), static_cast<int>(U16At(p, 88)),
               static_cast<int>(U32At(p, 20)), KindLetter(U32At(p, 48)), static_cast<int>(U16At(p, 60)),
               U32At(p, 128) != 0 ? "RO" : "RW");
    const u32 kind = U32At(p, 48);
    // Mirrors and RAID5 show the word at offset 64 in hex; the other kinds get six spaces so the
    // later columns line up.
    if (kind == kKindMirror || kind == kKindRaid5)
      out.Printf("  %02x  ", U32At(p, 64));
    else
      out.Printf("      ");
    out.Printf("0x%02x ", static_cast<unsigned>(U16At(p, 110)));
    const Stamp s = StampOf(p);
    const u32 low = U32At(p, 12), high = U32At(p, 16);
    // The serial prints high word first, each half split into 16-bit groups: high 0x12345678 and
    // low 0x9ABCDEF0 give 1234-5678-9ABC-DEF0.
    out.Printf("%s %2d/%2d/%02d %2d:%2d:%2d %04X-%04X-%04X-%04X %04d %1d\n", LocationName(e.kind), s.month, s.day,
               s.year, s.hours, s.minutes, s.seconds, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF,
               static_cast<int>(U8At(p, 4)), static_cast<int>(U8At(p, 6)));
  }
  out.Printf("\n\n");
}

// Returns 1 when it printed the container, and 0 when the record could not be read, a non-snapshot
// has no members, or the number was already shown. A header call also empties `shown`, so every
// full dump starts afresh. `depth` bounds the recursion through composite members.
int ShowContainer(FSAAPI_CONTEXT* ctx, DiagOutput& out, u32 n, bool header, bool topLevel, u32 depth = 0) {
  if (header) {
    out.Printf(
        "               TOTAL        FSA         CHUNK  SCSI       PARTI                                              "
        "SLICE         USER\n");
    out.Printf(
        "CONTR TYPE     SIZE   PROT  LOCK SIZE   SIZE  B:T:L SLICE TION  DATE     TIME     SERIAL NUMBER       BN   "
        "A OFFSET     R5 FLAG\n");
    out.Printf(
        "----- ------  ------- ----  ---- -----  ----- ----- ----- ----- -------- -------- ------------------- ---- - "
        "---------- ---------- -- ----\n");
    out.shown.clear();
  }
  cttype record;
  std::memset(&record, 0, sizeof(record));
  unsigned int type = 0;
  if (!CT_GetContainer(ctx, n, &record, &type)) return 0;
  // Snapshots are printed even with no members.
  if (record.memberCount == 0 && type != kSnapshotRw && type != kSnapshotRo) return 0;
  // A container reached twice in one dump is printed once.
  if (!out.shown.insert(n).second) return 0;
  // Members with number 0 are not read and stay zeroed; members[1] is zeroed too when there is
  // only one member, so the checks below can read it.
  const u32 count = record.memberCount < kMaxShownMembers ? record.memberCount : kMaxShownMembers;
  Partition members[kMaxShownMembers];
  std::memset(members, 0, sizeof(members));
  for (u32 i = 0; i < count; ++i)
    if (record.members[i] != 0) CT_GetPartitionInMemory(ctx, record.members[i], &members[i]);

  // Picks the member whose record describes the container. members[0] is taken when its halfword
  // at 56 is nonzero, unless it is a mirror whose halfword at 52 equals n. Otherwise members[1] is
  // tried the same way, and a mirror there forces RO. A nonzero word at offset 24 in a taken
  // member turns off the composite form. If neither member qualifies, members[0] is used.
  bool composite = type != kPassThrough;
  int selected = -1;
  bool forcedReadOnly = false;
  if (U16At(members[0], 56) != 0) {
    if (U32At(members[0], 24) != 0) composite = false;
    selected = 0;
    if (U32At(members[0], 48) == kKindMirror && U16At(members[0], 52) == n) selected = -1;
  }
  if (U16At(members[1], 56) != 0 && selected < 0) {
    if (U32At(members[1], 24) != 0) composite = false;
    selected = 1;
    if (U32At(members[1], 48) == kKindMirror) forcedReadOnly = true;
  } else if (selected < 0) {
    selected = 0;
  }
  const Partition& chosen = members[selected];
  char size[32];
  FsaDiagSizeString(static_cast<int>(record.sizeSectors), size);
  char chunk[16];
  PChunk(chosen, chunk, sizeof(chunk));
  const char* locked = (record.flags & kLockedFlag) ? "YES" : "NO ";

  // The snapshot line prints related[2], related[3] and related[0] under the labels rw, ro and
  // original.
  if (type == kSnapshotRw || type == kSnapshotRo) {
    out.Printf("%-2d    %6s %7s       %-3s  %s      ", static_cast<int>(n), TypeName(type), size, locked, chunk);
    out.Printf(" SNAPSHOT(rw:%d ro:%d original:%d)\n", static_cast<int>(record.related[2]),
               static_cast<int>(record.related[3]), static_cast<int>(record.related[0]));
    return 1;
  }
  // A composite prints one line, then recurses on each member whose count at offset 28 is nonzero,
  // using the word at offset 40 as the container number. With depth + 1 < 8, the recursion goes no
  // deeper than depth 7.
  if (composite) {
    out.Printf("%-2d    %6s %7s         %-3s %s\n", static_cast<int>(n), TypeName(type), size, locked, chunk);
    for (u32 i = 0; i < count && depth + 1 < kMaxTreeDepth; ++i)
      if (U32At(members[i], 28) != 0) ShowContainer(ctx, out, U32At(members[i], 40), false, false, depth + 1);
    return 1;
  }
  // RO when a mirror was chosen as the second member or the chosen member's word at offset 128 is
  // nonzero.
  const bool readOnly = forcedReadOnly || U32At(chosen, 128) != 0;
  out.Printf("%s%-2d%s %-7s%7s  %3s    %s %s", topLevel ? "" : "   ", static_cast<int>(n), topLevel ? "   " : "",
             TypeName(type), size, readOnly ? "RO" : "RW", locked, chunk);
  bool first = true;
  // Members with a zero halfword at 56 are skipped. The first member printed follows on the
  // container's own line; later ones are indented 39 spaces to sit under it.
  for (u32 i = 0; i < count; ++i) {
    const Partition& m = members[i];
    if (U16At(m, 56) == 0) continue;
    FSA_STORAGE_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    SCSI_GetStandardID(ctx, &device, static_cast<int>(U32At(m, 124)));
    char memberSize[32];
    FsaDiagSizeString(static_cast<int>(U32At(m, 28)), memberSize);
    const Stamp s = StampOf(m);
    const u32 low = U32At(m, 12), high = U32At(m, 16);
    const bool r5 = type == kKindRaid5 && (U32At(m, 84) & kRaid5MemberMark) != 0;
    out.Printf("%s%6s %d:%x:%d %3d   %3d   %2d/%2d/%02d %2d:%2d:%2d %04X-%04X-%04X-%04X %04d %1d 0x%08x %2s %04X\n",
               first ? "  " : "                                       ", memberSize,
               static_cast<int>(device.scsi.bus), static_cast<unsigned>(device.scsi.target),
               static_cast<int>(device.scsi.lun), static_cast<int>(U32At(m, 40)), static_cast<int>(record.members[i]),
               s.month, s.day, s.year, s.hours, s.minutes, s.seconds, high >> 16, high & 0xFFFF, low >> 16,
               low & 0xFFFF, static_cast<int>(U8At(m, 4)), static_cast<int>(U8At(m, 6)), U32At(m, 24),
               r5 ? "I" : " ", static_cast<unsigned>(U16At(m, 62)));
    first = false;
  }
  return 1;
}

// Container 0 carries the header, and the header prints before its record is read, so the header
// shows even when container 0 itself is skipped.
void ShowContainers(FSAAPI_CONTEXT* ctx, DiagOutput& out) {
  // The count is the controller's answer: no more numbers are asked than a
  // controller can have, whatever it says.
  const u32 count = std::min(CT_GetContainerCount(ctx, nullptr, nullptr), CT_CONTAINER_NUMBERS);
  for (u32 n = 0; n < count; ++n)
    if (ShowContainer(ctx, out, n, n == 0, true)) out.Printf("\n");
  out.Printf("\n\n");
}

// One battery reading as text, or "Unknown" when the battery does not answer.
enum class Reading { Plain, MilliAmpHours, Current, Specification, Temperature, Hex };

// Reads 4 bytes for Hex and 2 otherwise; when the battery does not answer, "Unknown" is printed. A
// 2-byte word of 0x8000 or more is negative, and its magnitude is 0x10000 - word: 0xFF38 gives
// 200. Current always prints that magnitude and Specification prints it only when the word is
// negative, both without a sign. Temperature is in tenths: 2981 prints "298.1 K". The line format
// takes exactly one %s.
void BatteryLine(FSAAPI_CONTEXT* ctx, DiagOutput& out, u32 method, Reading kind, const char* line) {
  char text[48] = "Unknown";
  u8 value[4] = {};
  const int bytes = kind == Reading::Hex ? 4 : 2;
  if (SCSI_sendfibToTarget(ctx, SCSI_METHOD_TARGET_BATTERY, 0, method, value, bytes, 0) == FSA_STS_SUCCESS) {
    u32 word = 0;
    // Copies only the bytes read into the low end of the zeroed word, in host byte order.
    std::memcpy(&word, value, static_cast<size_t>(bytes));
    // A negative reading arrives as a 16-bit two's complement word.
    const bool negative = bytes == 2 && word >= 0x8000;
    const int magnitude = negative ? static_cast<int>(0x10000 - word) : static_cast<int>(word);
    switch (kind) {
      case Reading::Plain: std::snprintf(text, sizeof(text), "%d", static_cast<int>(word)); break;
      case Reading::MilliAmpHours: std::snprintf(text, sizeof(text), "%d mAh", static_cast<int>(word)); break;
      case Reading::Current: std::snprintf(text, sizeof(text), "%d mA", magnitude); break;
      case Reading::Specification:
        if (negative)
          std::snprintf(text, sizeof(text), "%d mA", magnitude);
        else
          std::snprintf(text, sizeof(text), "%d", static_cast<int>(word));
        break;
      case Reading::Temperature:
        std::snprintf(text, sizeof(text), "%d.%d K", static_cast<int>(word / 10), static_cast<int>(word % 10));
        break;
      case Reading::Hex: std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(word)); break;
    }
  }
  out.Printf(line, text);
}

void ShowBattery(FSAAPI_CONTEXT* ctx, DiagOutput& out) {
  out.Printf("\n\nBattery Information");
  out.Printf("\n-------------------");
  BatteryLine(ctx, out, 0x80000, Reading::Plain, "\nBattery Serial Number:     %s");
  BatteryLine(ctx, out, 128, Reading::MilliAmpHours, "\nFull Charge Capacity:      %s");
  BatteryLine(ctx, out, 240, Reading::MilliAmpHours, "\nDesign capacity:           %s");
  BatteryLine(ctx, out, 112, Reading::MilliAmpHours, "\nRemaining Capacity:        %s");
  BatteryLine(ctx, out, 128, Reading::MilliAmpHours, "\nFull Charge Capacity:      %s");
  BatteryLine(ctx, out, 32, Reading::Current, "\nCurrent:                   %s");
  BatteryLine(ctx, out, 256, Reading::Specification, "\nSpecification Information: %s");
  BatteryLine(ctx, out, 8, Reading::Temperature, "\nTemperature:               %s");
  BatteryLine(ctx, out, 2048, Reading::Hex, "\nLast recondition date:     %s");
  BatteryLine(ctx, out, 0xA0000, Reading::Hex, "\nNext recondition date:     %s");
}

// An entry gets an index prefix only when the entry before it ended with a newline. "abc" followed
// by "def\n" prints "[00]: abcdef\n", and entry 2 is prefixed [02]. An empty entry clears
// lineStart, so the next entry is not prefixed.
void ShowHistory(FSAAPI_CONTEXT* ctx, DiagOutput& out, u32 which) {
  out.Printf(which == kHistoryLast ? "\n\n *** HISTORY BUFFER FROM LAST RUN ***\n\n"
                                   : "\n\n *** HISTORY BUFFER FROM CURRENT CONTROLLER RUN ***\n\n");
  bool lineStart = true;
  for (u32 index = 0; index < kHistoryEntries; ++index) {
    char entry[CT_NVLOG_ENTRY_SIZE + 1];
    std::memset(entry, 0, sizeof(entry));
    CT_GetNvLogEntry(ctx, index, which, entry);
    // The controller's text need not be terminated within its 61 bytes.
    entry[CT_NVLOG_ENTRY_SIZE] = 0;
    if (lineStart)
      out.Printf("[%02d]: %s", static_cast<int>(index), entry);
    else
      out.Printf("%s", entry);
    const size_t length = std::strlen(entry);
    lineStart = length > 0 && entry[length - 1] == '\n';
  }
  out.Printf("\n");
}

// Each mask bit is tested on its own; sections always appear in this order.
void TextDump(FSAAPI_CONTEXT* ctx, u32 mask, DiagOutput& out) {
  if (mask & FSA_DIAG_PARTITIONS) ShowPartitions(ctx, out);
  if (mask & FSA_DIAG_CONTAINERS) ShowContainers(ctx, out);
  if (mask & FSA_DIAG_BATTERY_INFO) ShowBattery(ctx, out);
  if (mask & FSA_DIAG_HISTORY_LAST) ShowHistory(ctx, out, kHistoryLast);
  if (mask & FSA_DIAG_HISTORY_CURRENT) ShowHistory(ctx, out, kHistoryCurrent);
}

}  // namespace

// Halves sectors to kilobytes, then picks the unit by strict comparison: exactly 1024 KB prints
// "1024KB". Exact multiples print whole numbers; others print one decimal: 3000 sectors is 1500
// KB, which prints " 1.5MB". At most 16 bytes, terminator included, are written to `out`.
char* FsaDiagSizeString(int sectors, char* out) {
  const int kilobytes = sectors / 2;
  const float asFloat = static_cast<float>(kilobytes);
  constexpr int kGiga = 1048576, kMega = 1024;
  if (kilobytes > kGiga) {
    if (kilobytes % kGiga == 0)
      std::snprintf(out, 16, "%4dGB", kilobytes / kGiga);
    else
      std::snprintf(out, 16, "%4.1fGB", static_cast<double>(asFloat / 1048576.0f));
  } else if (kilobytes > kMega) {
    if (kilobytes % kMega == 0)
      std::snprintf(out, 16, "%4dMB", kilobytes / kMega);
    else
      std::snprintf(out, 16, "%4.1fMB", static_cast<double>(asFloat / 1024.0f));
  } else {
    std::snprintf(out, 16, "%4dKB", kilobytes);
  }
  return out;
}

// Any open access mode may dump and reconfigure; loading containers also needs the read-write
// class. A status thrown by the inner calls is caught and returned. For FSA_DIAG_TEXT the argument
// points at the u32 section mask.
FSA_STATUS FsaDiagnostic(void* handle, u32 operation, void* argument, FSA_DIAG_CALLBACK callback, void* data) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  DiagOutput out{callback, data, {}};
  try {
    switch (operation) {
      case FSA_DIAG_TEXT:
        if (argument == nullptr) return FSA_STS_BAD_PARAMETER;
        TextDump(ctx, *static_cast<const u32*>(argument), out);
        return FSA_STS_SUCCESS;
      case FSA_DIAG_DUMP_CONFIG:
        if (argument == nullptr) return FSA_STS_BAD_PARAMETER;
        faos_MiscDumpConfigData(ctx, static_cast<const char*>(argument));
        return FSA_STS_SUCCESS;
      case FSA_DIAG_LOAD_CONTAINERS: {
        const FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE);
        if (access != FSA_STS_SUCCESS) return access;
        CT_ReConfig(ctx, kReconfigLoad);
        return FSA_STS_SUCCESS;
      }
      case FSA_DIAG_RECONFIG:
        CT_ReConfig(ctx, kReconfigOnly);
        return FSA_STS_SUCCESS;
      case FSA_DIAG_BATTERY:
        ShowBattery(ctx, out);
        return FSA_STS_SUCCESS;
      default:
        return FSA_STS_BAD_OPERATION;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
}

// The block ends the entry, so its guards are given back before the member handle is looked up and
// FsaDiagnostic runs its own entry on it.
FSA_STATUS FsaDiagnosticEx(void* handle, u32 index, u32 operation, void* argument, FSA_DIAG_CALLBACK callback,
                           void* data) {
  void* member = nullptr;
  {
    FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
    if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  }
  const FSA_STATUS found = FsaGetHandleFromIndex(handle, index, &member);
  if (found != FSA_STS_SUCCESS) return found;
  return FsaDiagnostic(member, operation, argument, callback, data);
}
