// The report of a newly created container, as the create commands print it.
#include <gtest/gtest.h>

#include "commands/recording_cli.h"
#include "console/fcux_misc.h"

namespace {

// Until the controller can describe the container, the report has no device
// name, and it never ends in a newline.
TEST(CreateSuccess, WithoutADescriptionTheShortTextIsPrinted) {
  struct Case {
    u32 number;
    const char* expected;
  } cases[] = {{0, "Container 0 created"}, {23, "Container 23 created"}, {24, "Container 24 created"}};
  for (const Case& c : cases) {
    RecordingCli cli;
    tag_FSA_CONTAINER container{c.number, 0x1234, 0};
    fcos_displayCreateSuccess(&cli, &container);
    EXPECT_EQ(cli.Out(), c.expected);
  }
}

}  // namespace
