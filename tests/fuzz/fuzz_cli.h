// The interpreter as the fuzz targets drive it: the full command tree (all
// four roots) mirrored with handlers that do nothing, so that no input can
// open, change or exit anything; matching, parameter parsing, script files,
// errors and the echo all run as in the program.
#pragma once

#include <cstdio>
#include <map>

#include "cli/fc_tables.h"
#include "cli/vrencli.h"

namespace fuzzcli {

class FuzzCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override { sink += text ? text[0] : 0; }
  void DisplayAsyncOutput(const char* text) override { sink += text ? text[0] : 0; }
  void DisplayStatusOutput(const char* text) override { sink += text ? text[0] : 0; }
  unsigned sink = 0;
};

// Reads every value a handler could ask for, as a handler would.
inline int InspectingHandler(CVrenCmdCLI*, CParamValueArray& params) {
  for (u32 i = 0; i < params.GetParameterCount(); ++i) {
    CParamValue copy(params.P(static_cast<int>(i)));
    if (copy.GetValue()) copy.GetValue()->GetFormattedText();
  }
  return 1;
}

// Copies a table and its sub-tables, every handler replaced.
inline const CVrenCmdCommandTable* Mirror(const CVrenCmdCommandTable* table,
                                   std::map<const CVrenCmdCommandTable*, const CVrenCmdCommandTable*>& done) {
  auto found = done.find(table);
  if (found != done.end()) return found->second;
  auto* rows = new SVrenCmdCommandEntry[table->GetCount() ? table->GetCount() : 1];
  auto* copy = new CVrenCmdCommandTable(rows, table->GetCount());
  done[table] = copy;
  for (u32 i = 0; i < table->GetCount(); ++i) {
    rows[i] = table->GetRow(i);
    if (rows[i].handler) rows[i].handler = InspectingHandler;
    if (rows[i].subTable) rows[i].subTable = Mirror(rows[i].subTable, done);
  }
  return copy;
}

inline FuzzCli* Setup() {
  std::freopen("/dev/null", "w", stdout);  // help and script stand-ins print directly
  std::freopen("/dev/null", "r", stdin);   // a script naming standard input ends at once
  auto* cli = new FuzzCli;
  cli->SetCurrentContext();
  std::map<const CVrenCmdCommandTable*, const CVrenCmdCommandTable*> done;
  for (const CVrenCmdCommandTable* root :
       {&CommandTableForNonAdpt, &CommandTableForDki, &CommandTableForStd, &CommandTableForTest})
    cli->AddTablePointer(Mirror(root, done));
  return cli;
}

}  // namespace fuzzcli
