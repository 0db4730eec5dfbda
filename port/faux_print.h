// Trace name tables: names of driver and library codes, and printers that
// write records the port layer exchanges into the debug trace.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "api/fsa_types.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"

// Code to name. A code without a name gives "unknown" (or the text the table
// gives); formatted names stay valid until the same thread names again.
const char* fauxAscii_FSA_Access(u32 access);
const char* fauxAscii_FSA_Avail(u32 availability);
const char* fauxAscii_FSA_FIBCommand(u16 command);
const char* fauxAscii_FSA_FIBStructType(u8 structType);
const char* fauxAscii_FSA_TFibCommand(const _FIB* fib);
const char* fauxAscii_FSA_Usage(u32 usage);
const char* fauxAscii_OS_Cmd(int cmd);
const char* fauxAscii_OS_Type(int type);
const char* fauxAscii_OS_Whence(int whence);

// Texts written into the caller's buffer, which is returned.
constexpr int FAUX_MODE_TEXT_ROOM = 32;  // " 0x%08lx tgu ld rwxrwxrwx"
constexpr int FAUX_TIME_TEXT_ROOM = 32;
char* fauxAscii_OS_mode(char* buffer, u32 mode);
char* fauxAscii_OS_time_t(char* buffer, long time);
char* fauxAscii_OS_dki_ctype(char* buffer, int type);

// Record printers: one to three trace lines under the given module and level,
// beginning with the caller's name.
void fauxPrint_FIB(u64 module, int level, const char* name, const _FIB* fib);
void fauxPrint_REVISION(u64 module, int level, const char* name, const FsaRevision* revision);
void fauxPrint_UnixQueryDisk(u64 module, int level, const char* name, const _UNIX_QUERY_DISK* query);
void fauxPrint_OS_FileLock(u64 module, int level, const char* name, int cmd, struct flock lock);
void fauxPrint_OS_StatStruct(u64 module, int level, const char* name, const struct stat* st);
void fauxPrint_OS_FStatStruct(u64 module, int level, const char* name, int fd);
void fauxPrint_OS_dirent(u64 module, int level, const char* name, const struct dirent* entry);
void fauxPrint_OS_dk_cfio(u64 module, int level, const char* name, int value);
