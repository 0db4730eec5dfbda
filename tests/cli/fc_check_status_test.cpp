// FsaCheckStatus: success passes silently; any other status is reported as a
// command error with its text.
#include <gtest/gtest.h>

#include <string>

#include "cli/vrencli.h"
#include "commands/fc_std_func.h"
#include "messages/intl_msg.h"

namespace {

// Only command output is kept, since these tests check nothing else.
class CaptureCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override { out += text; }
  void DisplayAsyncOutput(const char*) override {}
  void DisplayStatusOutput(const char*) override {}
  std::string out;
};

}  // namespace

TEST(CheckStatus, SuccessIsSilent) {
  CaptureCli cli;
  EXPECT_EQ(FsaCheckStatus(1, &cli), 1);
  EXPECT_EQ(cli.out, "");
}

TEST(CheckStatus, FailureShowsTheStatusText) {
  // The statuses include 99999, which must still produce non-empty error text. A failure returns 0
  // and writes exactly "Command Error: <", the text from FsaGetErrorTextA, ">" and a newline.
  for (FSA_STATUS status : {9u, 502u, 514u, 99999u}) {
    CaptureCli cli;
    char text[FSA_ERROR_TEXT_SIZE + 16] = "";
    FsaGetErrorTextA(status, text);
    EXPECT_EQ(FsaCheckStatus(status, &cli), 0);
    EXPECT_EQ(cli.out, std::string("Command Error: <") + text + ">\n") << status;
    EXPECT_GT(std::string(text).size(), 0u) << status;
  }
}
