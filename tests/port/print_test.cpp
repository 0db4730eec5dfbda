// Trace name tables: code names, container-configuration command names and
// the record printers.
#include <fcntl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "port/faux_print.h"
#include "port_test_util.h"

namespace {

// Pairs a naming function with a code and the name it should give, so every table can be tested
// from one list.
struct NameCase {
  const char* (*fn)(u32);
  u32 code;
  const char* name;
};

// These wrappers narrow the u32 to each function's own parameter type, so all the functions fit
// NameCase's one signature.
const char* FibCommand(u32 c) { return fauxAscii_FSA_FIBCommand(static_cast<u16>(c)); }
const char* StructType(u32 c) { return fauxAscii_FSA_FIBStructType(static_cast<u8>(c)); }
const char* Cmd(u32 c) { return fauxAscii_OS_Cmd(static_cast<int>(c)); }
const char* Type(u32 c) { return fauxAscii_OS_Type(static_cast<int>(c)); }
const char* Whence(u32 c) { return fauxAscii_OS_Whence(static_cast<int>(c)); }

class CodeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CodeName, IsTheTablesName) {
  EXPECT_STREQ(GetParam().fn(GetParam().code), GetParam().name) << GetParam().code;
}

// Codes with no entry give a text that depends on the table. Access code 10, just past 9, gives
// "unknown", and so do avail 0 and usage 15. Usage 15 sits between the named 14 and 17, which
// shows the tables have gaps. FIB commands give "unknown FIB_COMMAND" and struct types give
// "unknown STRUCT_TYPES".
INSTANTIATE_TEST_SUITE_P(
    Tables, CodeName,
    ::testing::Values(NameCase{fauxAscii_FSA_Access, 0, "FSA_ACC_READ_ONLY"},
                      NameCase{fauxAscii_FSA_Access, 9, "FSA_QRT_LL_CLUSTER_MANAGER"},
                      NameCase{fauxAscii_FSA_Access, 10, "unknown"},
                      NameCase{fauxAscii_FSA_Avail, 2, "FSA_AVL_READ_ONLY"},
                      NameCase{fauxAscii_FSA_Avail, 0, "unknown"},
                      NameCase{FibCommand, 702, "FsaHostShutdown"},
                      NameCase{FibCommand, 500, "ContainerCommand"},
                      NameCase{FibCommand, 106, "unknown FIB_COMMAND"},
                      NameCase{FibCommand, 705, "unknown FIB_COMMAND"},
                      NameCase{StructType, 1, "TFib"}, NameCase{StructType, 3, "TCtPerf"},
                      NameCase{StructType, 4, "unknown STRUCT_TYPES"},
                      NameCase{fauxAscii_FSA_Usage, 14, "FSA_CU_UX_DELETED"},
                      NameCase{fauxAscii_FSA_Usage, 15, "unknown"},
                      NameCase{fauxAscii_FSA_Usage, 17, "FSA_CU_UX_UNKNOWN"},
                      NameCase{Cmd, F_SETLK, "F_SETLK"}, NameCase{Cmd, F_GETLK, "F_GETLK"},
                      NameCase{Type, F_WRLCK, "F_WRLCK"}, NameCase{Type, F_UNLCK, "F_UNLCK"},
                      NameCase{Whence, 2, "SEEK_END"}, NameCase{Whence, 3, "unknown"}));

// Sets the header fields and the first two payload words, which are all the container-command
// namer reads.
_FIB MakeFib(u16 command, u8 structType, u16 size, u32 word0, u32 word1) {
  _FIB fib{};
  fib.Command = command;
  fib.StructType = structType;
  fib.Size = size;
  FibSetPayloadWord(fib, 0, word0);
  FibSetPayloadWord(fib, 1, word1);
  return fib;
}

struct FibCase {
  _FIB fib;
  const char* name;
};

class ContainerCommandName : public ::testing::TestWithParam<FibCase> {};

TEST_P(ContainerCommandName, IsNamedFromTheFib) {
  EXPECT_STREQ(fauxAscii_FSA_TFibCommand(&GetParam().fib), GetParam().name);
}

// Command 500 with struct type 1 and size 464 takes the command from word 1, with word 0 at 2.
// Codes missing from the list, such as 5, 124, 175 and 181 past LAST_COMMAND, print "[unknown
// CTCOMMAND:n]". At size 12 word 0 selects a VM command instead. An unhandled size such as 100 is
// reported with that size. Any other command (703) or struct type (2) answers an empty string.
INSTANTIATE_TEST_SUITE_P(
    Fibs, ContainerCommandName,
    ::testing::Values(FibCase{MakeFib(500, 1, 464, 2, 0), "Null"},
                      FibCase{MakeFib(500, 1, 464, 2, 4), "GET_CONTAINER_COUNT"},
                      FibCase{MakeFib(500, 1, 464, 2, 6), "WRITE_MBR"},
                      FibCase{MakeFib(500, 1, 464, 2, 125), "STOP_DUMPS"},
                      FibCase{MakeFib(500, 1, 464, 2, 172), "CREATE_STRIPE_SET"},
                      FibCase{MakeFib(500, 1, 464, 2, 178), "GET_CONTAINER_INFO"},
                      FibCase{MakeFib(500, 1, 464, 2, 180), "LAST_COMMAND"},
                      FibCase{MakeFib(500, 1, 464, 2, 5), "[unknown CTCOMMAND:5]"},
                      FibCase{MakeFib(500, 1, 464, 2, 124), "[unknown CTCOMMAND:124]"},
                      FibCase{MakeFib(500, 1, 464, 2, 175), "[unknown CTCOMMAND:175]"},
                      FibCase{MakeFib(500, 1, 464, 2, 181), "[unknown CTCOMMAND:181]"},
                      FibCase{MakeFib(500, 1, 12, 1, 0), "VM_NameServe"},
                      FibCase{MakeFib(500, 1, 12, 7, 0), "[unknown MNTINFO:VMCOMMAND:7]"},
                      FibCase{MakeFib(500, 1, 100, 2, 0), "[unknown TFib, Header.Size:100]"},
                      FibCase{MakeFib(703, 1, 464, 2, 4), ""},
                      FibCase{MakeFib(500, 2, 464, 2, 4), ""}));

// The text holds the value in eight hex digits, the setuid/setgid/sticky letters, a type letter
// and the permissions. 0x41ed is octal 040755, a directory with rwxr-xr-x. 0xA000 is a link, 0xE00
// sets all three special bits, and 0x1b6 is octal 0666, which together make 0xafb6.
TEST(ModeText, ShowsTypeBitsAndPermissions) {
  char buffer[FAUX_MODE_TEXT_ROOM];
  EXPECT_STREQ(fauxAscii_OS_mode(buffer, 0x41ed), " 0x000041ed --- -d rwxr-xr-x");
  EXPECT_STREQ(fauxAscii_OS_mode(buffer, 0xA000 | 0xE00 | 0x1b6), " 0x0000afb6 tgu l- rw-rw-rw-");
}

TEST(TimeText, HasNoNewline) {
  char buffer[FAUX_TIME_TEXT_ROOM];
  fauxAscii_OS_time_t(buffer, 0);
  EXPECT_EQ(std::strchr(buffer, '\n'), nullptr);
  // The text for time 0 is exactly 24 characters, with no trailing newline.
  EXPECT_EQ(std::strlen(buffer), 24u);
  EXPECT_STREQ(fauxAscii_OS_dki_ctype(buffer, 3), "unknown");
}

// With the trace at level 3, the level 4 record is filtered out and the bad descriptor prints
// nothing, which leaves exactly four lines.
TEST(Printers, WriteTheirLinesUnderTheGivenModule) {
  TraceSession trace(3);
  _FIB ct = MakeFib(500, 1, 464, 2, 178);
  _FIB info = MakeFib(703, 1, 0, 0, 0);
  fauxPrint_FIB(FAUX_MOD_FIB, 3, "faos_SendReceiveFIB", &ct);
  fauxPrint_FIB(FAUX_MOD_FIB, 3, "faux_FillAdapterInfoStruct", &info);
  // The printed order differs from the order of the fields: the last value, 4574, comes out first
  // as BN.
  FsaRevision rev{1, 2, 3, 4, 4574};
  fauxPrint_REVISION(FAUX_MOD_DRIVER, 3, "rev", &rev);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  fauxPrint_OS_FileLock(FAUX_MOD_LOCK, 3, "fcntlLock", F_SETLK, lock);
  fauxPrint_OS_FStatStruct(FAUX_MOD_DRIVER, 3, "dev", -1);  // nothing for a bad descriptor
  fauxPrint_OS_FileLock(FAUX_MOD_LOCK, 4, "above the level", F_SETLK, lock);
  std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("FIB   -- faos_SendReceiveFIB: Size=464, StructType=TFib, "
                          "Command=ContainerCommand:GET_CONTAINER_INFO"),
            std::string::npos);
  // No container-configuration name: the line ends with the command's name and a colon.
  const std::string tail = "Command=RequestAdapterInfo:";
  // Stops the test before the substr below could get a position that wraps around below zero.
  ASSERT_GE(lines[1].size(), tail.size());
  EXPECT_EQ(lines[1].substr(lines[1].size() - tail.size()), tail);
  EXPECT_NE(lines[2].find("DRIVE -- rev: BN=4574, dash=1, type=2, minor=3, major=4"),
            std::string::npos);
  EXPECT_NE(lines[3].find("cmd=F_SETLK, l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, l_len=1, "
                          "l_pid=0"),
            std::string::npos);
}

// Valid 1 and Deleted 2 both print TRUE, so any nonzero flag reads as TRUE. Locked, left at 0,
// prints FALSE.
TEST(Printers, DiskQueryNamesItsFlags) {
  TraceSession trace(3);
  _UNIX_QUERY_DISK q{};
  q.ContainerNumber = 23;
  q.Instance = -1;
  q.Bus = 1;
  q.Target = 7;
  q.Valid = 1;
  q.Deleted = 2;
  fauxPrint_UnixQueryDisk(FAUX_MOD_DRIVER, 3, "faos_CtrGetUsage", &q);
  std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DRIVE faos_CtrGetUsage: ctr=23, Instance=-1, Bus=1, Target=7, Lun=0, Valid=TRUE, "
                          "Locked=FALSE, Deleted=TRUE"),
            std::string::npos)
      << lines[0];
}

// TempDir makes its directory with mode 0700, which appears as 0x41c0 in the stat line. The two
// continuation lines must start in the column just after the "name: " prefix of the first line.
TEST(Printers, StatLinesLineUpUnderTheName) {
  TraceSession trace(3);
  TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  fauxPrint_OS_FStatStruct(FAUX_MOD_DRIVER, 3, "faos_OpenChannelToAdapter", fd);
  close(fd);
  std::vector<std::string> lines = trace.lines();
  ASSERT_EQ(lines.size(), 3u);
  size_t nameAt = lines[0].find("-- faos_OpenChannelToAdapter: st_dev=");
  ASSERT_NE(nameAt, std::string::npos);
  EXPECT_NE(lines[0].find("st_mode= 0x000041c0 --- -d rwx------"), std::string::npos) << lines[0];
  const size_t column = nameAt + std::strlen("-- faos_OpenChannelToAdapter: ");
  EXPECT_EQ(lines[1].find("st_rdev="), column);
  EXPECT_EQ(lines[2].find("st_atim="), column);
}

}  // namespace
