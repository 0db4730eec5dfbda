// libFuzzer target: arbitrary command lines through SendLine against the full
// command tree (all four roots). The tree is mirrored with handlers that do
// nothing, so that no input can open, change or exit anything; matching,
// parameter parsing, errors and the echo all run as in the program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/fc_tables.h"
#include "cli/vrencli.h"

namespace {

class FuzzCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override { sink += text ? text[0] : 0; }
  void DisplayAsyncOutput(const char* text) override { sink += text ? text[0] : 0; }
  void DisplayStatusOutput(const char* text) override { sink += text ? text[0] : 0; }
  unsigned sink = 0;
};

// Reads every value a handler could ask for, as a handler would.
int InspectingHandler(CVrenCmdCLI*, CParamValueArray& params) {
  for (u32 i = 0; i < params.GetParameterCount(); ++i) {
    CParamValue copy(params.P(static_cast<int>(i)));
    if (copy.GetValue()) copy.GetValue()->GetFormattedText();
  }
  return 1;
}

// Copies a table and its sub-tables, every handler replaced.
const CVrenCmdCommandTable* Mirror(const CVrenCmdCommandTable* table,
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

FuzzCli* Setup() {
  std::freopen("/dev/null", "w", stdout);  // help and script stand-ins print directly
  auto* cli = new FuzzCli;
  cli->SetCurrentContext();
  std::map<const CVrenCmdCommandTable*, const CVrenCmdCommandTable*> done;
  for (const CVrenCmdCommandTable* root :
       {&CommandTableForNonAdpt, &CommandTableForDki, &CommandTableForStd, &CommandTableForTest})
    cli->AddTablePointer(Mirror(root, done));
  return cli;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzCli* cli = Setup();
  if (size == 0) return 0;
  // The first byte picks the start-up word clusterforall and whether the
  // line starts inside a group entered by the previous inputs.
  clusterForAll = data[0] & 1;
  if (data[0] & 2)
    while (cli->GetGroupDepth()) cli->PopCommandTable();
  // The program reads at most 1023 characters of one line.
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  line = line.substr(0, line.find('\n'));
  if (line.size() > 1023) line.resize(1023);
  cli->SendLine(CFCString(line.c_str()));
  return 0;
}
