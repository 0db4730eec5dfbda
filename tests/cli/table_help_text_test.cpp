// Every help id of the program's command tree names a text of the message
// table: all four root tables, every sub-table and every switch table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/fc_table.h"
#include "cli/fc_tables.h"
#include "messages/intl_msg.h"

namespace {

struct HelpUse {
  std::string where;  // command path, and the switch name for a switch row
  u32 id;
};

// Walks a table and everything below it, each table and switch table once.
void Collect(const CVrenCmdCommandTable* table, const std::string& path,
             std::set<const CVrenCmdCommandTable*>& tables, std::set<const CVrenCmdSwitchTable*>& switchTables,
             std::vector<HelpUse>& uses) {
  if (!tables.insert(table).second) return;
  for (const SVrenCmdCommandEntry& row : *table) {
    const std::string where = path.empty() ? row.keyword : path + " " + row.keyword;
    uses.push_back({where, row.helpId});
    if (row.switchTable && switchTables.insert(row.switchTable).second)
      for (const SVrenCmdSwitchEntry& sw : *row.switchTable) uses.push_back({where + " " + sw.name, sw.helpId});
    if (row.subTable) Collect(row.subTable, where, tables, switchTables, uses);
  }
}

TEST(CommandTreeHelp, EveryHelpIdHasAText) {
  std::set<const CVrenCmdCommandTable*> tables;
  std::set<const CVrenCmdSwitchTable*> switchTables;
  std::vector<HelpUse> uses;
  for (const CVrenCmdCommandTable* root :
       {&CommandTableForNonAdpt, &CommandTableForDki, &CommandTableForStd, &CommandTableForTest})
    Collect(root, "", tables, switchTables, uses);

  // The whole tree was walked: 49 tables with 225 rows, 91 switch tables
  // with 343 rows.
  EXPECT_EQ(tables.size(), 49u);
  EXPECT_EQ(switchTables.size(), 91u);
  EXPECT_EQ(uses.size(), 225u + 343u);

  for (const HelpUse& use : uses) {
    char text[4096] = "";
    u32 size = sizeof text;
    EXPECT_EQ(FsaGetStringA(text, &size, use.id), FSA_MSG_OK) << use.where << ": help id " << use.id;
    EXPECT_NE(text[0], '\0') << use.where << ": help id " << use.id << " has an empty text";
  }
}

// The check itself tells a missing id from a present one.
TEST(CommandTreeHelp, LookupRefusesAnIdWithoutText) {
  char text[64] = "";
  u32 size = sizeof text;
  EXPECT_EQ(FsaGetStringA(text, &size, 7777), FSA_MSG_NOT_FOUND);
  size = sizeof text;
  EXPECT_EQ(FsaGetStringA(text, &size, 572), FSA_MSG_OK);
}

}  // namespace
