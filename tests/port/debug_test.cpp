// The debug trace file: switches, filters, line layout, threads and failures.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_debug_ext.h"
#include "port/faux_status.h"
#include "port_test_util.h"

namespace {

// The process and thread columns of a line written by the calling thread.
std::string Head() {
  // Builds the prefix every trace line starts with: the process id right-aligned in five columns
  // and the thread id in at least two, each followed by a blank; for process 812 on thread 3 it
  // gives "  812  3 ".
  char head[32];
  std::snprintf(head, sizeof head, "%5d %2d ", static_cast<int>(getpid()), faux_ThreadTraceId());
  return head;
}

// Every test starts with the trace off and no module enabled.
class Trace : public ::testing::Test {
 protected:
  // Turning the trace off again in TearDown means a test that fails halfway leaves no level or
  // module on for the next test.
  void SetUp() override { Off(); }
  void TearDown() override { Off(); }
  // Level 0 stops all writing, and clearing every bit of both 32-bit halves of the module mask
  // leaves no module enabled.
  static void Off() {
    FsaUxDbgFileSetLevel(0);
    FsaUxDbgFileClrModule(0xFFFFFFFFu, 0xFFFFFFFFu);
  }
  // The word is copied with its terminator into a writable buffer because the parser takes a
  // non-const char*; it answers 1 when it takes the word and 0 when it refuses it.
  static int Parse(const char* word) {
    std::vector<char> buffer(word, word + std::strlen(word) + 1);
    return FsaUxParseCmdLineArg(buffer.data());
  }
};

struct ParseCase {
  const char* word;
  int taken;
  int level;  // level afterwards (-1: not checked)
};

class TraceSwitch : public Trace, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(TraceSwitch, IsTakenOrRefused) {
  // Starting from level 2 shows a refused word leaves the level alone: "-L6" is refused and the
  // level stays 2, while "-L0" is taken and sets it to 0.
  FsaUxDbgFileSetLevel(2);
  EXPECT_EQ(Parse(GetParam().word), GetParam().taken) << GetParam().word;
  if (GetParam().level >= 0) {
    EXPECT_EQ(FsaUxDbgFileGetLevel(), GetParam().level);
  }
}

// Levels 0 through 5 are taken after "-L" or "-l"; a value past that range, a negative value, a
// missing value or a non-digit is refused, as is "-M" or "-F" with nothing after it, an unknown
// letter, or a word with no dash.
INSTANTIATE_TEST_SUITE_P(
    Words, TraceSwitch,
    ::testing::Values(ParseCase{"-L3", 1, 3}, ParseCase{"-l5", 1, 5}, ParseCase{"-L0", 1, 0},
                      ParseCase{"-L6", 0, 2}, ParseCase{"-L-1", 0, 2}, ParseCase{"-L", 0, 2},
                      ParseCase{"-Lx", 0, 2}, ParseCase{"-Mnone", 0, -1},
                      ParseCase{"-M", 0, -1}, ParseCase{"-F", 0, -1}, ParseCase{"-Q3", 0, 2},
                      ParseCase{"L3", 0, 2}, ParseCase{"-", 0, 2}));

TEST_F(Trace, ModuleGroupsAddUp) {
  EXPECT_EQ(Parse("-Madapter"), 1);
  // Each module is a 64-bit mask, and the test call takes its low 32 bits and then its high 32
  // bits, hence the cast and the shift.
  for (u64 m : {FAUX_MOD_DEBUG, FAUX_MOD_THROW, FAUX_MOD_AIF, FAUX_MOD_DRIVER, FAUX_MOD_FIB,
                FAUX_MOD_IOCTL, FAUX_MOD_SNMP})
    EXPECT_TRUE(FsaUxDbgFileTstModule(static_cast<u32>(m), static_cast<u32>(m >> 32))) << m;
  EXPECT_FALSE(FsaUxDbgFileTstModule(0, 0x1)) << "LOCK belongs to INFRA";
  EXPECT_EQ(Parse("-m infra"), 0) << "the blank makes it another word";
  // Enabling a second group adds its modules to those already on rather than replacing them.
  EXPECT_EQ(Parse("-Minfra"), 1);
  EXPECT_TRUE(FsaUxDbgFileTstModule(0, 0x1));
  EXPECT_TRUE(FsaUxDbgFileTstModule(0x100000, 0)) << "ADAPTER stays enabled";
  EXPECT_FALSE(FsaUxDbgFileTstModule(0, 0x4000)) << "MISSED belongs to OTHER";
  EXPECT_EQ(Parse("-MOTHER"), 1);
  EXPECT_TRUE(FsaUxDbgFileTstModule(0, 0x10000));
  FsaUxDbgFileClrModule(0, 0x10000);
  EXPECT_FALSE(FsaUxDbgFileTstModule(0, 0x10000));
}

TEST_F(Trace, FileNameComesOutInLowerCase) {
  TempDir dir;
  EXPECT_EQ(Parse("-F/TMP/X.LOG"), 1);
  EXPECT_STREQ(FsaUxDbgFileGetName(), "/tmp/x.log");
  // Seven characters of "/tmp/" plus 80 more are refused as too long, and the earlier name is
  // kept.
  std::string tooLong = "-F/tmp/" + std::string(80, 'a');
  EXPECT_EQ(Parse(tooLong.c_str()), 0);
  EXPECT_STREQ(FsaUxDbgFileGetName(), "/tmp/x.log");
  char mixed[] = "/tmp/MyTrace";
  // The setter hands back the stored name, already lowered.
  EXPECT_STREQ(FsaUxDbgFileSetName(mixed), "/tmp/mytrace");
}

TEST_F(Trace, NothingIsWrittenWhileOff) {
  TraceSession session(5);
  // With the level back at 0, both calls answer 6 instead of the 1 they give while tracing, and
  // neither creates the file.
  FsaUxDbgFileSetLevel(0);
  FsaUxDbgFilePrintf(FAUX_MOD_DEBUG, 1, "not written\n");
  EXPECT_EQ(FsaUxDbgFileInUse(), 6u);
  EXPECT_EQ(FsaUxDbgFileOpenEmptyClose(), 6u);
  EXPECT_NE(access(session.path().c_str(), F_OK), 0) << "the file was never created";
}

TEST_F(Trace, LinesHaveProcessThreadModuleAndText) {
  TraceSession session(3);
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 3, "-> OpenLock (%d:%s)\n", 7, "/tmp/.qvd0lock");
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 1, "<> driver\n");
  FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "aif\n");
  // Level 4 is above the session's level of 3, so it is dropped, and level 0 is never written at
  // any level.
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "level four is above three\n");
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 0, "level zero is never written\n");
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK | FAUX_MOD_MUTEX, 3, "combined\n");
  const std::string expectedHead = Head();
  std::vector<std::string> lines = session.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], expectedHead + "LOCK  -> OpenLock (7:/tmp/.qvd0lock)");
  EXPECT_EQ(lines[1], expectedHead + "DRIVE <> driver");
  EXPECT_EQ(lines[2], expectedHead + "AIF   aif");
  EXPECT_EQ(lines[3], expectedHead + "????  combined");
}

TEST_F(Trace, DisabledModulesAreFilteredOut) {
  TraceSession session(5, false);
  // This enables the infra group only: FIB, in the adapter group, stays off, while THROW, which is
  // in each group, still passes.
  FsaUxDbgFileSetInfra();
  FsaUxDbgFilePrintf(FAUX_MOD_FIB, 1, "adapter group is off\n");
  FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 5, "infra is on\n");
  FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "throw is in every group\n");
  std::string text = session.text();
  EXPECT_EQ(text.find("adapter group"), std::string::npos);
  EXPECT_NE(text.find("SEMA  infra is on\n"), std::string::npos);
  EXPECT_NE(text.find("THROW throw is in every group\n"), std::string::npos);
}

TEST_F(Trace, MissedAndLaterLinesNameSourceFileAndFunction) {
  TraceSession session(2);
  // A MISSED or LATER line whose format passes two strings is rewritten as "-- file.cpp:
  // function() is missing" or "is put off".
  FsaUxDbgFilePrintf(FAUX_MOD_MISSED, 2, "%s:%s", "faux_ctrprep", "faos_CtrIsSystemBootDevice");
  FsaUxDbgFilePrintf(FAUX_MOD_LATER, 2, "%s %s", "faux_misc", "faos_IsThereOCE");
  // A format that does not pass two strings is written as it stands.
  FsaUxDbgFilePrintf(FAUX_MOD_MISSED, 2, "count %d\n", 3);
  std::vector<std::string> lines = session.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Head() + "MISSE -- faux_ctrprep.cpp: faos_CtrIsSystemBootDevice() is missing");
  EXPECT_EQ(lines[1], Head() + "LATER -- faux_misc.cpp: faos_IsThereOCE() is put off");
  EXPECT_EQ(lines[2], Head() + "MISSE count 3");
}

TEST_F(Trace, ALongTextIsCutNotOverrun) {
  TraceSession session(1);
  std::string big(5000, 'x');
  // The 5000 characters are cut to 1023, and the file still holds exactly one line.
  FsaUxDbgFilePrintf(FAUX_MOD_DEBUG, 1, "%s\n", big.c_str());
  std::vector<std::string> lines = session.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Head() + "DEBUG " + std::string(1023, 'x'));
}

TEST_F(Trace, ThreadsTracingAtOnceWriteWholeLines) {
  TraceSession session(1);
  // Eight threads each write 200 lines, so 1600 lines must come out, each matching the layout
  // whole; text from two threads mixed into one line would fail either the count or the match.
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        FsaUxDbgFilePrintf(FAUX_MOD_DEBUG, 1, "thread %d line %d %s\n", t, i,
                           "abcdefghijklmnopqrstuvwxyz");
    });
  for (auto& t : threads) t.join();
  std::vector<std::string> lines = session.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The thread column is allowed more than two digits, since ids past 99 widen it.
  std::regex layout(R"([ 0-9]{5} [ 0-9]{2,} DEBUG thread \d line \d+ abcdefghijklmnopqrstuvwxyz)");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, layout)) << line;
}

TEST_F(Trace, StartEmptiesTheFile) {
  TraceSession session(2);
  FsaUxDbgFilePrintf(FAUX_MOD_DEBUG, 1, "from an earlier run\n");
  ASSERT_FALSE(session.text().empty());
  EXPECT_EQ(FsaUxDbgFileInUse(), 1u);
  // Starting empties the file and, while tracing is on, answers 1 like the in-use check.
  EXPECT_EQ(FsaUxDbgFileOpenEmptyClose(), 1u);
  // Only its own closing line (TERM is enabled) is left.
  std::vector<std::string> lines = session.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Head() + "TERM  <- FsaUxDbgFileOpenEmptyClose");
  struct stat st {};
  ASSERT_EQ(stat(session.path().c_str(), &st), 0);
  // Masking with 077 checks that no group or other permission bit is set.
  EXPECT_EQ(st.st_mode & 077, 0u) << "only the owner may read the trace";
}

TEST_F(Trace, AFileThatCannotBeOpenedGives502WithItsErrno) {
  TraceSession session(2);
  // A directory stands where the file should be.
  ASSERT_EQ(mkdir(session.path().c_str(), 0700), 0);
  EXPECT_EQ(FsaUxDbgFileInUse(), 502u);
  EXPECT_EQ(FsaUxDbgFileOpenEmptyClose(), 502u);
  char text[FSA_ERROR_TEXT_SIZE] = {};
  FsaGetErrorTextA(502, text);
  EXPECT_EQ(std::string(text).rfind("Failed to open debug file, ", 0), 0u) << text;
  // The message's template carries the letters "nnn" until the errno is written in their place.
  EXPECT_EQ(std::string(text).find("nnn"), std::string::npos) << "errno was filled in: " << text;
  rmdir(session.path().c_str());
}

TEST_F(Trace, ASymbolicLinkIsNotFollowed) {
  TraceSession session(2);
  std::string victim = session.dir().file("victim");
  {
    FILE* f = std::fopen(victim.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me\n", f);
    std::fclose(f);
  }
  // The trace path is a link to the victim; opening is refused with 502, and the later print must
  // not write through the link.
  ASSERT_EQ(symlink(victim.c_str(), session.path().c_str()), 0);
  EXPECT_EQ(FsaUxDbgFileOpenEmptyClose(), 502u);
  FsaUxDbgFilePrintf(FAUX_MOD_DEBUG, 1, "must not reach the victim\n");
  EXPECT_EQ(ReadFile(victim), "keep me\n");
}

TEST_F(Trace, SignalSafeWriterUsesTheSameLayout) {
  TraceSession session(4);
  faux_DbgFileSignalSafePrint(FAUX_MOD_SIGNAL, 4, "<> faux_catchResetWindow\n");
  faux_DbgFileSignalSafePrint(FAUX_MOD_SIGNAL, 5, "above the level\n");
  char expected[64];
  // The expected line is built with the same layout: "%-5.5s" cuts "SIGNAL" to "SIGNA", and the
  // level 5 line, above level 4, is not written.
  std::snprintf(expected, sizeof expected, "%5d %2d %-5.5s %s", static_cast<int>(getpid()),
                faux_ThreadTraceId(), "SIGNAL", "<> faux_catchResetWindow\n");
  EXPECT_EQ(session.text(), expected);
}

}  // namespace
