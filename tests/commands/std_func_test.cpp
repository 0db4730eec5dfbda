// The handlers' shared helpers: status reporting, the task-progress line,
// size texts and container-type labels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/fc_std_func.h"
#include "commands/recording_cli.h"

namespace {

TEST(FsaCheckStatus, SuccessIsSilent) {
  RecordingCli cli;
  // Status 1 counts as success: the call returns 1 and writes nothing.
  EXPECT_EQ(FsaCheckStatus(1, &cli), 1);
  EXPECT_EQ(cli.out, "");
}

// Each failing status returns 0 and prints its text as "Command Error: <text>\n". A status with no
// row of its own, such as 999999, gets the fixed fallback text instead.
TEST(FsaCheckStatus, FailureReportsTheStatusText) {
  struct Case {
    FSA_STATUS status;
    const char* text;
  } cases[] = {
      {134, "Another application has opened this controller for read-write access."},
      {122, "This operation can only be performed if the controller was opened for read-write access."},
      {66, "The routine called with the specified parameters is not implemented yet."},
      // A status without a row of its own.
      {999999, "ERROR TEXT: Could not translate message to its text description. "},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh interpreter, so no output carries over from the case before.
    RecordingCli cli;
    EXPECT_EQ(FsaCheckStatus(c.status, &cli), 0) << c.status;
    EXPECT_EQ(cli.out, std::string("Command Error: <") + c.text + ">\n") << c.status;
  }
}

// Every field that is not set here stays zero. Progress is in tenths of a percent, so 125 prints
// as 12.5% and 1000 as 100.0%.
FSA_TASK_INFO Task(u32 id, u32 function, u32 container, u32 state, u32 progress) {
  FSA_TASK_INFO info{};
  info.task.taskId = id;
  info.task.function = function;
  info.task.container.number = container;
  info.state = state;
  info.progress = progress;
  return info;
}

TEST(TestCallback, ProgressLines) {
  struct Case {
    FSA_STATUS status;
    FSA_TASK_INFO info;
    const char* line;
  } cases[] = {
      {1, Task(1, 9, 2, 0, 125), "Stat:OK!, Task:   1, Func:R5S Ctr: 2, State:RUN  12.5%\n"},
      {99, Task(7, 0, FSA_CONTAINER_NONE, 2, 1000), "Stat:LCB, Task:   7, Func:SCZ Ctr:  , State:DNE 100.0%\n"},
      {5, Task(12345, 14, 63, 3, 999), "Stat:UNK, Task:12345, Func:RCF Ctr:63, State:BAD  99.9%\n"},
      {1, Task(3, 6, 0, 1, 0), "Stat:OK!, Task:   3, Func:??? Ctr: 0, State:SUS   0.0%\n"},
      {1, Task(3, 10, 0, 4, 0), "Stat:OK!, Task:   3, Func:??? Ctr: 0, State:???   0.0%\n"},
      {1, Task(3, 11, 0, 5, 0), "Stat:OK!, Task:   3, Func:??? Ctr: 0, State:UNK   0.0%\n"},
      {1, Task(3, 13, 0, 77, 0), "Stat:OK!, Task:   3, Func:??? Ctr: 0, State:???   0.0%\n"},
      {1, Task(4, 20, 1, 0, 500), "Stat:OK!, Task:   4, Func:UNK Ctr: 1, State:RUN  50.0%\n"},
      {1, Task(4, 18, 1, 0, 500), "Stat:OK!, Task:   4, Func:SSU Ctr: 1, State:RUN  50.0%\n"},
      // The adapter's own jobs are not shown.
      {1, Task(5, 19, 0, 0, 10), ""},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    TestCallback(c.status, &c.info, &cli);
    EXPECT_EQ(cli.status, c.line);
    EXPECT_EQ(cli.out, "") << "progress goes to the status line only";
  }
}

TEST(TestCallback, ProgressLineIsNotLogged) {
  // mkstemp creates the log file empty, so any byte later read from it came from the callback.
  char path[] = "/tmp/qrt-callback-log-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  RecordingCli cli;
  ASSERT_TRUE(cli.StartLoggingOutput(path, 0));
  FSA_TASK_INFO info = Task(1, 1, FSA_CONTAINER_NONE, 0, 10);
  TestCallback(1, &info, &cli);
  cli.StopLoggingOutput();
  FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  char buffer[64];
  // Reading zero bytes shows that the progress line never reached the log, while the last check
  // shows it still reached the status line.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 0u);
  std::fclose(f);
  unlink(path);
  EXPECT_NE(cli.status, "");
}

// Units step by 1024: 1023 stays in bytes, while 1024 becomes 1.00KB. The text keeps three
// significant digits, so 1536 prints as 1.50KB and 1048576000 prints as 1000MB, because that is
// still under 1024 MB. A fraction argument of 0 drops the decimals.
TEST(SpaceSize2Text, Sizes) {
  constexpr u64 K = 1024, M = K * K, G = M * K, T = G * K;
  struct Case {
    u64 bytes;
    int fraction;
    const char* text;
  } cases[] = {
      {1536, 1, "1.50KB"},
      {500, 1, "500 B"},
      {5, 1, "5.00 B"},
      {5, 0, "5 B"},
      {0, 1, "0.00 B"},
      {1023, 1, "1023 B"},
      {1024, 1, "1.00KB"},
      {1048576000, 1, "1000MB"},
      {T, 1, "1.00TB"},
      {10 * G + 512 * M, 1, "10.5GB"},
      {99 * M + 1023 * K, 1, "99.9MB"},  // cut, never rounded
      {4 * G, 0, "4GB"},
      {9999 * T, 1, "9999TB"},
      // Counts beyond four digits of terabytes keep to the room of the text.
      {10000 * T, 1, "9999TB"},
      {~0ull, 1, "9999TB"},
  };
  for (const Case& c : cases) {
    // The buffer is filled with 'x' beyond the room, so a stray write past SPACE_SIZE_TEXT_ROOM
    // would change the byte checked below.
    char out[SPACE_SIZE_TEXT_ROOM + 8];
    std::memset(out, 'x', sizeof out);
    EXPECT_STREQ(SpaceSize2Text(c.bytes, out, c.fraction), c.text) << c.bytes;
    EXPECT_LT(std::strlen(out), static_cast<size_t>(SPACE_SIZE_TEXT_ROOM)) << c.bytes;
    EXPECT_EQ(out[SPACE_SIZE_TEXT_ROOM], 'x') << "nothing written behind the room";
  }
}

TEST(OutputContainerType, Labels) {
  struct Case {
    FSA_CONTAINER_TYPE type;
    const char* label;
  } cases[] = {{0, "None  "}, {1, "Mirror"}, {2, "Stripe"}, {3, "Volume"}, {4, "RAID-5"},
               {16, "Reconf"}, {21, "Legacy"}, {22, "Unknwn"}, {5, "??????"}, {6, "??????"}};
  for (const Case& c : cases) {
    RecordingCli cli;
    OutputContainerType(&cli, c.type);
    EXPECT_EQ(cli.out, c.label);
  }
}

// On this host bPrintIfNotUnix returns 0.
TEST(PrintIfNotUnix, ThisHostIsUnix) { EXPECT_EQ(bPrintIfNotUnix(), 0); }

}  // namespace
