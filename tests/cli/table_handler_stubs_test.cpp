// Handlers whose commands are not built yet answer failure and say so.
#include <gtest/gtest.h>

#include <string>

#include "cli/fc_types.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"

namespace {

// An interpreter that keeps what it prints.
class RecordingCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override { out += text; }
  void DisplayAsyncOutput(const char* text) override { out += text; }
  void DisplayStatusOutput(const char* text) override { out += text; }
  std::string out;
};

// Commands not built yet; drop a handler from this list when its command
// is built.
const FC_HANDLER kUnbuilt[] = {&DoEnclosureList, &DoContainerShowFailover};

TEST(HandlerStubs, ReportNotAvailableAndFail) {
  for (FC_HANDLER handler : kUnbuilt) {
    RecordingCli cli;
    CParamValueArray params;
    EXPECT_EQ(handler(&cli, params), 0);
    EXPECT_EQ(cli.out, "Command Error: <This command is not available yet.>\n");
  }
}

}  // namespace
