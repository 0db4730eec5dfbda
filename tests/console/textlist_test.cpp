// The command history: recording with a size, numbering, trimming, and the
// recall order the up and down keys see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/fcux_textlist.h"

namespace {

// Empties the history between tests (it is one global list).
class History : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }

  static void Clear() {
    clsCmdHistory.clearTextList(static_cast<int>(clsCmdHistory.getMostRecentEntryNum()));
    clsCmdHistory.setListSize(0);
    clsCmdHistory.setNullFlag(0);
    clsCmdHistory.setLocationFlag(0);
  }

  static void Add(int size, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) fcux_AddCommandToList(size, line.c_str());
  }

  static std::string Text(const char* text) { return text ? text : "<none>"; }

  // Everything recalled by pressing up until nothing more comes.
  static std::vector<std::string> AllUp() {
    std::vector<std::string> seen;
    fcux_StartCommandRetrieval();
    for (const char* t; (t = fcux_getPrevCommand()) != nullptr;) seen.push_back(t);
    return seen;
  }
};

}  // namespace

TEST_F(History, UpAndDownWalkTheEntries) {
  Add(200, {"one", "two", "three"});
  EXPECT_EQ(clsCmdHistory.getNumberNodes(), 3u);
  EXPECT_EQ(clsCmdHistory.getMostRecentEntryNum(), 3u);

  // Each step: the key and what it shows ("<none>": the line is unchanged or,
  // for down, emptied).
  const std::pair<char, const char*> steps[] = {
      {'u', "three"}, {'u', "two"},   {'u', "one"},    {'u', "<none>"}, {'d', "two"},
      {'d', "three"}, {'d', "<none>"}, {'u', "three"}, {'u', "two"},
  };
  fcux_StartCommandRetrieval();
  for (const auto& [key, expected] : steps) {
    std::string got;
    if (key == 'u') {
      got = Text(fcux_getPrevCommand());
    } else {
      const char* next = fcux_getNextCommand();
      if (!next) fcux_setLastCommand();  // the editor empties the line
      got = Text(next);
    }
    EXPECT_EQ(got, expected) << key;
  }
}

TEST_F(History, AddingPointsRecallAtTheNewLine) {
  Add(200, {"one", "two"});
  EXPECT_EQ(Text(fcux_getPrevCommand()), "two");
  EXPECT_EQ(Text(fcux_getPrevCommand()), "one");
  Add(200, {"three"});
  EXPECT_EQ(Text(fcux_getPrevCommand()), "three");
  EXPECT_EQ(Text(fcux_getPrevCommand()), "two");
}

TEST_F(History, EmptyHistoryAndEmptyLines) {
  EXPECT_EQ(fcux_getPrevCommand(), nullptr);
  EXPECT_EQ(fcux_getNextCommand(), nullptr);
  Add(200, {"", "only", ""});
  EXPECT_EQ(clsCmdHistory.getNumberNodes(), 1u);
  EXPECT_EQ(AllUp(), std::vector<std::string>({"only"}));
}

TEST_F(History, SizeKeepsTheNewestAndNumbersGoOn) {
  Add(200, {"c1", "c2", "c3", "c4", "c5"});
  // history_size 3, then ten commands.
  std::vector<std::string> ten;
  for (int i = 6; i <= 15; ++i) ten.push_back(std::string("c").append(std::to_string(i)));
  Add(3, ten);
  EXPECT_EQ(clsCmdHistory.getNumberNodes(), 3u);
  EXPECT_EQ(clsCmdHistory.getMostRecentEntryNum(), 15u);
  EXPECT_EQ(AllUp(), std::vector<std::string>({"c15", "c14", "c13"}));

  // Growing the size again keeps what is there and lets the list grow.
  Add(5, {"c16", "c17"});
  EXPECT_EQ(AllUp(), std::vector<std::string>({"c17", "c16", "c15", "c14", "c13"}));
  Add(5, {"c18"});
  EXPECT_EQ(AllUp(), std::vector<std::string>({"c18", "c17", "c16", "c15", "c14"}));
}

TEST_F(History, SizeOneAndSizeZero) {
  Add(1, {"a", "b", "c"});
  EXPECT_EQ(AllUp(), std::vector<std::string>({"c"}));
  // No history at all with size 0.
  Add(0, {"d"});
  EXPECT_EQ(clsCmdHistory.getNumberNodes(), 0u);
  EXPECT_EQ(fcux_getPrevCommand(), nullptr);
}

TEST_F(History, NegativeSizeNeverTrims) {
  Add(2, {"a", "b"});
  Add(-1, {"c", "d", "e"});
  EXPECT_EQ(AllUp(), std::vector<std::string>({"e", "d", "c", "b", "a"}));
}

TEST_F(History, RemovingTheRecalledEntryLeavesNoDanglingCursor) {
  Add(200, {"a", "b", "c"});
  fcux_StartCommandRetrieval();
  EXPECT_EQ(Text(fcux_getPrevCommand()), "c");
  EXPECT_EQ(Text(fcux_getPrevCommand()), "b");
  EXPECT_EQ(Text(fcux_getPrevCommand()), "a");
  clsCmdHistory.removeTextEntry(3);  // drops a and b
  EXPECT_EQ(clsCmdHistory.getNumberNodes(), 1u);
  EXPECT_EQ(fcux_getPrevCommand(), nullptr);
  EXPECT_EQ(fcux_getNextCommand(), nullptr);
  clsCmdHistory.clearTextList(3);
  EXPECT_EQ(clsCmdHistory.getNumberNodes(), 0u);
}
