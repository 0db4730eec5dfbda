// Trace name tables and the record printers built on them.
#include "port/faux_print.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "port/faux_debug.h"

namespace {

// Looks a code up in a table indexed by value; a code past the end or a null entry answers
// `unknown`. For example, kAvailNames gives FSA_AVL_READ_WRITE for 3 and the fallback for 0 or 4.
template <size_t N>
const char* nameOf(const char* const (&table)[N], u32 code, const char* unknown) {
  return code < N && table[code] ? table[code] : unknown;
}

// Open modes, by FSA_ACCESS value.
const char* const kAccessNames[] = {
    "FSA_ACC_READ_ONLY",   "FSA_ACC_READ_WRITE",  "FSA_ACC_LL_READ_ONLY",
    "FSA_ACC_LL_READ_WRITE", "FSA_ACC_SNAPSHOT",  "FSA_ACC_LL_SNAPSHOT",
    "FSA_ACC_UTILITY",     "FSA_ACC_UNKNOWN",     "FSA_QRT_CLUSTER_MANAGER",
    "FSA_QRT_LL_CLUSTER_MANAGER",
};

// Adapter availability, by FSA_ADAPTER_AVAIL_TYPE value.
const char* const kAvailNames[] = {
    nullptr, "FSA_AVL_UNKNOWN", "FSA_AVL_READ_ONLY", "FSA_AVL_READ_WRITE",
};

// FIB StructType values.
const char* const kStructTypeNames[] = {nullptr, "TFib", "TQe", "TCtPerf"};

// Container usages; 15 has no name.
const char* const kUsageNames[] = {
    "FSA_CU_NONE",         "FSA_CU_RESERVED1",  "FSA_CU_MULTI_PARTTN", "FSA_CU_NOT_AVAILABLE",
    "FSA_CU_UNKNOWN",      "FSA_CU_RESERVED2",  "FSA_CU_SNAPSHOT_DEAD", "FSA_CU_NTFS",
    "FSA_CU_FAT",          "FSA_CU_HPFS",       "FSA_CU_BUSY",         "FSA_CU_NETWARE",
    "FSA_CU_UX_VALID",     "FSA_CU_UX_OPEN",    "FSA_CU_UX_DELETED",   nullptr,
    "FSA_CU_UX_UNMAPPED",  "FSA_CU_UX_UNKNOWN",
};

// Indexed by the whence value, so position 0 names SEEK_SET, 1 SEEK_CUR and 2 SEEK_END.
const char* const kWhenceNames[] = {"SEEK_SET", "SEEK_CUR", "SEEK_END"};

// FIB commands with a name.
struct FibCommandRow {
  // Matched exactly against the FIB's Command field.
  u16 command;
  // A static text, returned to the caller as it stands.
  const char* name;
};
// The rows are searched one by one rather than indexed, since the codes have gaps: 106 or 200 have
// no row and print as unknown FIB_COMMAND.
const FibCommandRow kFibCommandNames[] = {
    {1, "TestCommandResponse"},
    {2, "TestAdapterCommand"},
    {100, "LastTestCommand"},
    {101, "ReinitHostNormCommandQueue"},
    {102, "ReinitHostHighCommandQueue"},
    {103, "ReinitHostHighRespQueue"},
    {104, "ReinitHostNormRespQueue"},
    {105, "ReinitAdapNormCommandQueue"},
    {107, "ReinitAdapHighCommandQueue"},
    {108, "ReinitAdapHighRespQueue"},
    {109, "ReinitAdapNormRespQueue"},
    {110, "InterfaceShutdown"},
    {120, "DmaCommandFib"},
    {121, "StartProfile"},
    {122, "TermProfile"},
    {123, "SpeedTest"},
    {124, "TakeABreakPt"},
    {125, "RequestPerfData"},
    {126, "SetInterruptDefTimer"},
    {127, "SetInterruptDefCount"},
    {128, "GetInterruptDefStatus"},
    {129, "LastCommCommand"},
    {300, "NuFileSystem"},
    {301, "UFS"},
    {302, "HostFileSystem"},
    {303, "LastFileSystemCommand"},
    {500, "ContainerCommand"},
    {550, "ClusterCommand"},
    {600, "ScsiPortCommand"},
    {700, "AifRequest"},
    {701, "CheckRevision"},
    {702, "FsaHostShutdown"},
    {703, "RequestAdapterInfo"},
    {704, "IsAdapterPaused"},
    {706, "LastMiscCommand"},
};

// Container-configuration commands (payload word 1 of a 464-byte command 500),
// by code; codes without a name are null.
const char* const kCtCommandNames[] = {
    /*   0 */ "Null",
    /*   1 */ "GET_SLICE_COUNT",
    /*   2 */ "GET_PARTITION_COUNT",
    /*   3 */ "GET_PARTITION_INFO",
    /*   4 */ "GET_CONTAINER_COUNT",
    /*   5 */ nullptr,
    /*   6 */ "WRITE_MBR",
    /*   7 */ "WRITE_PARTITION",
    /*   8 */ "UPDATE_PARTITION",
    /*   9 */ "UNLOAD_CONTAINER",
    /*  10 */ "CONFIG_SINGLE_PRIMARY",
    /*  11 */ "READ_CONFIG_AGE",
    /*  12 */ "WRITE_CONFIG_AGE",
    /*  13 */ "READ_SERIAL_NUMBER",
    /*  14 */ "ZERO_PAR_ENTRY",
    /*  15 */ "READ_MBR",
    /*  16 */ "READ_PARTITION",
    /*  17 */ "DESTROY_CONTAINER",
    /*  18 */ "DESTROY2_CONTAINER",
    /*  19 */ "SLICE_SIZE",
    /*  20 */ "CHECK_CONFLICTS",
    /*  21 */ "MOVE_CONTAINER",
    /*  22 */ "READ_LAST_DRIVE",
    /*  23 */ "WRITE_LAST_DRIVE",
    /*  24 */ "UNMIRROR",
    /*  25 */ "MIRROR_DELAY",
    /*  26 */ "GEN_MIRROR",
    /*  27 */ "GEN_MIRROR2",
    /*  28 */ "TEST_CONTAINER",
    /*  29 */ "MOVE2",
    /*  30 */ "SPLIT",
    /*  31 */ "SPLIT2",
    /*  32 */ "SPLIT_BROKEN",
    /*  33 */ "SPLIT_BROKEN2",
    /*  34 */ "RECONFIG",
    /*  35 */ "BREAK2",
    /*  36 */ "BREAK",
    /*  37 */ "MERGE2",
    /*  38 */ "MERGE",
    /*  39 */ "FORCE_ERROR",
    /*  40 */ "CLEAR_ERROR",
    /*  41 */ "ASSIGN_FAILOVER",
    /*  42 */ "CLEAR_FAILOVER",
    /*  43 */ "GET_FAILOVER_DATA",
    /*  44 */ "VOLUME_ADD",
    /*  45 */ "VOLUME_ADD2",
    /*  46 */ "MIRROR_STATUS",
    /*  47 */ "COPY_STATUS",
    /*  48 */ "COPY",
    /*  49 */ "UNLOCK_CONTAINER",
    /*  50 */ "LOCK_CONTAINER",
    /*  51 */ "MAKE_READ_ONLY",
    /*  52 */ "MAKE_READ_WRITE",
    /*  53 */ "CLEAN_DEAD",
    /*  54 */ "ABORT_MIRROR_COMMAND",
    /*  55 */ "SET",
    /*  56 */ "GET",
    /*  57 */ "GET_NVLOG_ENTRY",
    /*  58 */ "GET_DELAY",
    /*  59 */ "ZERO_CONTAINER_SPACE",
    /*  60 */ "GET_ZERO_STATUS",
    /*  61 */ "SCRUB",
    /*  62 */ "GET_SCRUB_STATUS",
    /*  63 */ "GET_SLICE_INFO",
    /*  64 */ "GET_SCSI_METHOD",
    /*  65 */ "PAUSE_IO",
    /*  66 */ "RELEASE_IO",
    /*  67 */ "SCRUB2",
    /*  68 */ "MCHECK",
    /*  69 */ "CORRUPT",
    /*  70 */ "GET_TASK_COUNT",
    /*  71 */ "PROMOTE",
    /*  72 */ "SET_DEAD",
    /*  73 */ "CONTAINER_OPTIONS",
    /*  74 */ "GET_NV_PARAM",
    /*  75 */ "GET_PARAM",
    /*  76 */ "NV_PARAM_SIZE",
    /*  77 */ "COMMON_PARAM_SIZE",
    /*  78 */ "PLATFORM_PARAM_SIZE",
    /*  79 */ "SET_NV_PARAM",
    /*  80 */ "ABORT_SCRUB",
    /*  81 */ "GET_SCRUB_ERROR",
    /*  82 */ "LABEL_CONTAINER",
    /*  83 */ "CONTINUE_DATA",
    /*  84 */ "STOP_DATA",
    /*  85 */ "GET_PARTITION_TABLE",
    /*  86 */ "GET_DISK_PARTITIONS",
    /*  87 */ "GET_MISC_STATUS",
    /*  88 */ "GET_CONTAINER_PERF_INFO",
    /*  89 */ "GET_TIME",
    /*  90 */ "READ_DATA",
    /*  91 */ "CTR",
    /*  92 */ "CTL",
    /*  93 */ "DRAINIO",
    /*  94 */ "RELEASEIO",
    /*  95 */ "GET_NVRAM",
    /*  96 */ "GET_MEMORY",
    /*  97 */ "PRINT_CT_LOG",
    /*  98 */ "ADD_LEVEL",
    /*  99 */ "NV_ZERO",
    /* 100 */ "READ_SIGNATURE",
    /* 101 */ "THROTTLE_ON",
    /* 102 */ "THROTTLE_OFF",
    /* 103 */ "GET_THROTTLE_STATS",
    /* 104 */ "MAKE_SNAPSHOT",
    /* 105 */ "REMOVE_SNAPSHOT",
    /* 106 */ "WRITE_USER_FLAGS",
    /* 107 */ "READ_USER_FLAGS",
    /* 108 */ "MONITOR",
    /* 109 */ "GEN_MORPH",
    /* 110 */ "GET_SNAPSHOT_INFO",
    /* 111 */ "CACHE_SET",
    /* 112 */ "CACHE_STAT",
    /* 113 */ "TRACE_START",
    /* 114 */ "TRACE_STOP",
    /* 115 */ "TRACE_ENABLE",
    /* 116 */ "TRACE_DISABLE",
    /* 117 */ "FORCE_CORE_DUMP",
    /* 118 */ "SET_SERIAL_NUMBER",
    /* 119 */ "RESET_SERIAL_NUMBER",
    /* 120 */ "ENABLE_RAID5",
    /* 121 */ "CLEAR_VALID_DUMP_FLAG",
    /* 122 */ "GET_MEM_STATS",
    /* 123 */ "GET_CORE_SIZE",
    /* 124 */ nullptr,
    /* 125 */ "STOP_DUMPS",
    /* 126 */ "PANIC_ON_TAKE_A_BREAK",
    /* 127 */ "GET_CACHE_STATS",
    /* 128 */ "MOVE_PARTITION",
    /* 129 */ "FLUSH_CACHE",
    /* 130 */ "READ_NAME",
    /* 131 */ "WRITE_NAME",
    /* 132 */ "TOSS_CACHE",
    /* 133 */ "LOCK_DRAINIO",
    /* 134 */ "CONTAINER_OFFLINE",
    /* 135 */ "SET_CACHE_SIZE",
    /* 136 */ "CLEAN_SHUTDOWN_STATUS",
    /* 137 */ "CLEAR_DISKLOG_ON_DISK",
    /* 138 */ "CLEAR_ALL_DISKLOG",
    /* 139 */ "CACHE_FAVOR",
    /* 140 */ "READ_PASSTHRU_MBR",
    /* 141 */ "SCRUB_NOFIX",
    /* 142 */ "SCRUB2_NOFIX",
    /* 143 */ "FLUSH",
    /* 144 */ "REBUILD",
    /* 145 */ "FLUSH_CONTAINER",
    /* 146 */ "RESTART",
    /* 147 */ "GET_CONFIG_STATUS",
    /* 148 */ "TRACE_FLAG",
    /* 149 */ "RESTART_MORPH",
    /* 150 */ "GET_TRACE_INFO",
    /* 151 */ "GET_TRACE_ITEM",
    /* 152 */ "COMMIT_CONFIG",
    /* 153 */ "CONTAINER_EXISTS",
    /* 154 */ "GET_SLICE_FROM_DEVT",
    /* 155 */ "OPEN_READ_WRITE",
    /* 156 */ "WRITE_MEMORY_BLOCK",
    /* 157 */ "GET_CACHE_PARAMS",
    /* 158 */ "CRAZY_CACHE",
    /* 159 */ "GET_PROFILE_STRUCT",
    /* 160 */ "SET_IO_TRACE_FLAG",
    /* 161 */ "GET_IO_TRACE_STRUCT",
    /* 162 */ "CID_TO_64BITS_UID",
    /* 163 */ "64BITS_UID_TO_CID",
    /* 164 */ "PAR_TO_64BITS_UID",
    /* 165 */ "CID_TO_32BITS_UID",
    /* 166 */ "32BITS_UID_TO_CID",
    /* 167 */ "PAR_TO_32BITS_UID",
    /* 168 */ "SET_FAILOVER_OPTION",
    /* 169 */ "GET_FAILOVER_OPTION",
    /* 170 */ "STRIPE_ADD2",
    /* 171 */ "CREATE_VOLUME_SET",
    /* 172 */ "CREATE_STRIPE_SET",
    /* 173 */ nullptr,
    /* 174 */ nullptr,
    /* 175 */ nullptr,
    /* 176 */ nullptr,
    /* 177 */ nullptr,
    /* 178 */ "GET_CONTAINER_INFO",
    /* 179 */ "CREATE_CONTAINER",
    /* 180 */ "LAST_COMMAND",
};
// The count of 181 is also written as a literal in the range check of fauxAscii_FSA_TFibCommand,
// so the two must change together.
static_assert(sizeof(kCtCommandNames) / sizeof(kCtCommandNames[0]) == 181);

// A command-500 FIB of 464 bytes is decoded from payload word 1 as a container command. One of 12
// bytes is decoded from payload word 0, where 1 stands for VM_NameServe.
constexpr u16 kContainerCommand = 500;
constexpr u16 kCtCommandSize = 464;
constexpr u16 kNameServeSize = 12;
constexpr u32 kVmNameServe = 1;

}  // namespace

// Values 0 to 9 have names; any other value prints as unknown.
const char* fauxAscii_FSA_Access(u32 access) { return nameOf(kAccessNames, access, "unknown"); }

const char* fauxAscii_FSA_Avail(u32 availability) {
  return nameOf(kAvailNames, availability, "unknown");
}

// A linear search over the command rows, where the first row with an equal code wins.
const char* fauxAscii_FSA_FIBCommand(u16 command) {
  for (const FibCommandRow& row : kFibCommandNames)
    if (row.command == command) return row.name;
  return "unknown FIB_COMMAND";
}

// StructType 1 is TFib, 2 TQe and 3 TCtPerf. Zero, and anything above 3, print as unknown
// STRUCT_TYPES.
const char* fauxAscii_FSA_FIBStructType(u8 structType) {
  return nameOf(kStructTypeNames, structType, "unknown STRUCT_TYPES");
}

// Only a TFib with command 500 gets a detail. Any other FIB, and a null one, gives an empty text,
// so fauxPrint_FIB can always append the result.
const char* fauxAscii_FSA_TFibCommand(const _FIB* fib) {
  // A name of an unknown code is formatted here. The buffer belongs to the calling thread, and
  // that thread's next call overwrites it.
  thread_local char buffer[64];
  if (!fib || fib->StructType != FIB_STRUCT_TFIB || fib->Command != kContainerCommand) return "";
  if (fib->Size == kCtCommandSize) {
    u32 code = FibPayloadWord(*fib, 1);
    // Example: word 1 equal to 5 finds a null entry and prints as [unknown CTCOMMAND:5], while 179
    // gives CREATE_CONTAINER.
    if (code < 181 && kCtCommandNames[code]) return kCtCommandNames[code];
    std::snprintf(buffer, sizeof buffer, "[unknown CTCOMMAND:%d]", static_cast<int>(code));
  } else if (fib->Size == kNameServeSize) {
    u32 word = FibPayloadWord(*fib, 0);
    if (word == kVmNameServe) return "VM_NameServe";
    std::snprintf(buffer, sizeof buffer, "[unknown MNTINFO:VMCOMMAND:%d]", static_cast<int>(word));
  } else {
    // Any other size prints the size itself, for example [unknown TFib, Header.Size:32].
    std::snprintf(buffer, sizeof buffer, "[unknown TFib, Header.Size:%d]", fib->Size);
  }
  return buffer;
}

// Usage 15 and values above 17 print as unknown.
const char* fauxAscii_FSA_Usage(u32 usage) { return nameOf(kUsageNames, usage, "unknown"); }

// F_SETLKW and every other command print as unknown.
const char* fauxAscii_OS_Cmd(int cmd) {
  if (cmd == F_SETLK) return "F_SETLK";
  if (cmd == F_GETLK) return "F_GETLK";
  return "unknown";
}

const char* fauxAscii_OS_Type(int type) {
  if (type == F_RDLCK) return "F_RDLCK";
  if (type == F_WRLCK) return "F_WRLCK";
  if (type == F_UNLCK) return "F_UNLCK";
  return "unknown";
}

const char* fauxAscii_OS_Whence(int whence) {
  // Negative values answer unknown before the cast to unsigned.
  return whence >= 0 ? nameOf(kWhenceNames, static_cast<u32>(whence), "unknown") : "unknown";
}

// buffer must hold FAUX_MODE_TEXT_ROOM bytes. The text is the value in hex, then the sticky,
// setgid and setuid flags as t, g and u, then the link and directory flags, then the owner, group
// and other rwx triples. Example: 0x41ed, a directory with 0755, gives " 0x000041ed --- -d
// rwxr-xr-x".
char* fauxAscii_OS_mode(char* buffer, u32 mode) {
  auto bit = [mode](u32 mask, char letter) { return (mode & mask) ? letter : '-'; };
  const char isLink = (mode & S_IFMT) == S_IFLNK ? 'l' : '-';
  std::snprintf(buffer, FAUX_MODE_TEXT_ROOM, " 0x%08lx %c%c%c %c%c %c%c%c%c%c%c%c%c%c",
                static_cast<unsigned long>(mode), bit(0x200, 't'), bit(0x400, 'g'),
                bit(0x800, 'u'), isLink, bit(0x4000, 'd'), bit(0x100, 'r'), bit(0x80, 'w'),
                bit(0x40, 'x'), bit(0x20, 'r'), bit(0x10, 'w'), bit(0x8, 'x'), bit(0x4, 'r'),
                bit(0x2, 'w'), bit(0x1, 'x'));
  return buffer;
}

// ctime_r needs at least 26 bytes, so the local text has room to spare. Its trailing newline is
// cut, and the result is shortened to FAUX_TIME_TEXT_ROOM - 1 characters. A failed conversion
// leaves an empty text.
char* fauxAscii_OS_time_t(char* buffer, long time) {
  time_t t = static_cast<time_t>(time);
  char text[64] = {};
  if (!ctime_r(&t, text)) text[0] = '\0';
  text[strcspn(text, "\n")] = '\0';
  std::snprintf(buffer, FAUX_TIME_TEXT_ROOM, "%.*s", FAUX_TIME_TEXT_ROOM - 1, text);
  return buffer;
}

// Writes unknown whatever the type is, so buffer needs room for 8 bytes.
char* fauxAscii_OS_dki_ctype(char* buffer, int) {
  std::strcpy(buffer, "unknown");
  return buffer;
}

// fib must not be null. Its StructType, Command and TFib detail are turned into names through the
// lookups above.
void fauxPrint_FIB(u64 module, int level, const char* name, const _FIB* fib) {
  FsaUxDbgFilePrintf(module, level, "-- %s: Size=%d, StructType=%s, Command=%s:%s\n", name,
                     fib->Size, fauxAscii_FSA_FIBStructType(fib->StructType),
                     fauxAscii_FSA_FIBCommand(fib->Command), fauxAscii_FSA_TFibCommand(fib));
}

void fauxPrint_REVISION(u64 module, int level, const char* name, const FsaRevision* revision) {
  FsaUxDbgFilePrintf(module, level, "-- %s: BN=%d, dash=%d, type=%d, minor=%d, major=%d\n", name,
                     static_cast<int>(revision->build), revision->dash, revision->type,
                     revision->minor, revision->major);
}

// query must not be null; the three flags print as TRUE or FALSE.
void fauxPrint_UnixQueryDisk(u64 module, int level, const char* name, const _UNIX_QUERY_DISK* query) {
  FsaUxDbgFilePrintf(module, level,
                     "%s: ctr=%d, Instance=%d, Bus=%d, Target=%d, Lun=%d, Valid=%s, Locked=%s, "
                     "Deleted=%s\n",
                     name, query->ContainerNumber, query->Instance, query->Bus, query->Target,
                     query->Lun, query->Valid ? "TRUE" : "FALSE", query->Locked ? "TRUE" : "FALSE",
                     query->Deleted ? "TRUE" : "FALSE");
}

// psd is this process's id from getpid. l_pid is the value in the record, which an F_GETLK request
// fills with the id of the process holding the lock.
void fauxPrint_OS_FileLock(u64 module, int level, const char* name, int cmd, struct flock lock) {
  FsaUxDbgFilePrintf(module, level,
                     "-- %s: psd=%d, cmd=%s, l_type=%s, l_whence=%s, l_start=%ld, l_len=%ld, "
                     "l_pid=%ld\n",
                     name, static_cast<int>(getpid()), fauxAscii_OS_Cmd(cmd),
                     fauxAscii_OS_Type(lock.l_type), fauxAscii_OS_Whence(lock.l_whence),
                     static_cast<long>(lock.l_start), static_cast<long>(lock.l_len),
                     static_cast<long>(lock.l_pid));
}

// Writes three trace lines. The first starts with the name; the other two print an empty string at
// width strlen(name), so their fields line up under the first. Each time has its own buffer
// because all three are formatted in one call.
void fauxPrint_OS_StatStruct(u64 module, int level, const char* name, const struct stat* st) {
  char mode[FAUX_MODE_TEXT_ROOM];
  char atime[FAUX_TIME_TEXT_ROOM], mtime[FAUX_TIME_TEXT_ROOM], ctime[FAUX_TIME_TEXT_ROOM];
  const int width = static_cast<int>(std::strlen(name));
  FsaUxDbgFilePrintf(module, level,
                     "-- %s: st_dev=%lu, st_ino=%lu, st_mode=%s, st_nlink=%lu, st_uid=%lu, "
                     "st_gid=%lu,\n",
                     name, static_cast<unsigned long>(st->st_dev),
                     static_cast<unsigned long>(st->st_ino), fauxAscii_OS_mode(mode, st->st_mode),
                     static_cast<unsigned long>(st->st_nlink), static_cast<unsigned long>(st->st_uid),
                     static_cast<unsigned long>(st->st_gid));
  FsaUxDbgFilePrintf(module, level,
                     "   %*.*s  st_rdev=%lu, st_size=%lu, st_blksize=%lu, st_blocks=%lu,\n", width,
                     width, "", static_cast<unsigned long>(st->st_rdev),
                     static_cast<unsigned long>(st->st_size),
                     static_cast<unsigned long>(st->st_blksize),
                     static_cast<unsigned long>(st->st_blocks));
  FsaUxDbgFilePrintf(module, level, "   %*.*s  st_atim=%s, st_mtim=%s, st_ctim=%s\n", width, width,
                     "", fauxAscii_OS_time_t(atime, st->st_atime),
                     fauxAscii_OS_time_t(mtime, st->st_mtime),
                     fauxAscii_OS_time_t(ctime, st->st_ctime));
}

// A failed fstat prints nothing and reports nothing.
void fauxPrint_OS_FStatStruct(u64 module, int level, const char* name, int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0) fauxPrint_OS_StatStruct(module, level, name, &st);
}

// entry must not be null; d_name is printed between quotes as it stands.
void fauxPrint_OS_dirent(u64 module, int level, const char* name, const struct dirent* entry) {
  FsaUxDbgFilePrintf(module, level, "-- %s: ino_t=%lu, d_off=%lu, d_reclen=%lu, d_name='%s'\n",
                     name, static_cast<unsigned long>(entry->d_ino),
                     static_cast<unsigned long>(entry->d_off),
                     static_cast<unsigned long>(entry->d_reclen), entry->d_name);
}

// Prints nothing, whatever the arguments.
void fauxPrint_OS_dk_cfio(u64, int, const char*, int) {}
