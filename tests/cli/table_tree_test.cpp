// Guards the command tree against transcription faults: every table, row and
// switch is compared with the reference listing (tests/cli/data/command_tree.txt),
// the totals are counted, and the rules every row must keep are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/fc_table.h"
#include "cli/fc_tables.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "support/run_program.h"

namespace {

// ---------------------------------------------------------------------------
// The reference listing.

struct RefRow {
  // One command row of the listing; help and mask are read as numbers, and "-" in handler, sub or
  // sw means none.
  int index = 0;
  std::string keyword, format, handler, sub, sw;
  u32 help = 0, mask = 0;
};

struct RefSwitch {
  int index = 0;
  std::string name, type;
  u32 mask = 0, help = 0;
};

struct Reference {
  std::vector<std::pair<std::string, u32>> tables;  // name, claimed row count, in listed order
  // Listed rows and switches, keyed by the name of the table they belong to, kept in listed order.
  std::map<std::string, std::vector<RefRow>> rows;
  std::map<std::string, std::vector<RefSwitch>> switches;
};

// Splits on tabs and keeps empty fields between two tabs; std::getline yields nothing after a
// final tab, so "a\t" gives one field.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

// Base 0 lets stoul read "0x" numbers as hex, a leading 0 as octal and anything else as decimal;
// text that is not a number throws.
u32 Number(const std::string& text) { return static_cast<u32>(std::stoul(text, nullptr, 0)); }

const Reference& LoadReference() {
  // Loaded once into a function-local static shared by all tests. A T line holds table name and
  // claimed row count; a C line holds table, index, keyword, format, help, handler, mask,
  // sub-table and switch table; an S line holds table, index, name, type, mask and help.
  static const Reference ref = [] {
    Reference r;
    // Beside this file when the source directory is not given.
    std::string path = SourceDir() + "/tests/cli/data/command_tree.txt";
    std::ifstream in(path);
    // If the source directory yields no file, the listing is looked for beside this test file.
    if (!in.good()) {
      const std::string self = __FILE__;
      path = self.substr(0, self.rfind('/')) + "/data/command_tree.txt";
      in.open(path);
    }
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a lambda that returns a value; an
    // unreadable file leaves the reference empty, and the 49-table check then stops the test.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // A non-empty line gives at least one field, so f[0] exists.
      auto f = SplitTabs(line);
      if (f[0] == "T" && f.size() == 3) {
        r.tables.emplace_back(f[1], Number(f[2]));
      } else if (f[0] == "C" && f.size() == 10) {
        r.rows[f[1]].push_back(
            RefRow{std::stoi(f[2]), f[3], f[4], f[6], f[8], f[9], Number(f[5]), Number(f[7])});
      } else if (f[0] == "S" && f.size() == 7) {
        r.switches[f[1]].push_back(RefSwitch{std::stoi(f[2]), f[3], f[4], Number(f[5]), Number(f[6])});
      } else {
        // Unknown tags and wrong field counts are reported and skipped, and loading goes on.
        ADD_FAILURE() << "unreadable reference line: " << line;
      }
    }
    return r;
  }();
  return ref;
}

// ---------------------------------------------------------------------------
// The program's side.

#define H(f) {#f, &f}
// Each handler is paired with its own name by stringizing, so rows can be compared with the
// listing's handler names and the handlers the tables use can be checked against this list.
const std::pair<const char*, FC_HANDLER> kHandlers[] = {
    H(DoClose), H(DoExit), H(DoOpen), H(DoToggleMore),
    H(DoHistorySize), H(DoResetWindow), H(DoRemoteAdd), H(DoRemoteDelete),
    H(DoRemoteList), H(DoRemoteLock), H(DoRemoteScan), H(DoRemoteUnlock),
    H(DoRemoteUsers), H(DoDiagnosticBreak), H(DoContainerShowCacheStat), H(DoConfigDiskAdmin),
    H(DoConfigDumpMemory), H(DoConfigSetDead), H(DoConfigShowCache), H(DoConfigDiskSetSmart),
    H(DoConfigTaskCount), H(DoDiagnosticPanicOnBreak), H(DoDiagnosticFibTimeout), H(DoDiagnosticClearFs_nvram_cache),
    H(DoDiagnosticShowFs_nvram_cache), H(DoConfigProfileStart), H(DoConfigProfileStop), H(DoConfigProfileTerminate),
    H(DoConfigSetSerialNumber), H(DoConfigResetSerialNumber), H(DoCmdtestAll), H(DoCmdtestRptbool),
    H(DoCmdtestDefaults), H(DoTestPartitionList), H(DoTestContainerCreate), H(DoTestListContainers),
    H(DoTestGetEvent), H(DoTestFailDevice), H(DoTestFlushCache), H(DoClutestOpenAdapterByDS),
    H(DoClutestSendHostId), H(DoClutestExpose), H(DoClutestListContainer), H(DoClutestKeepAlive),
    H(DoClutestArbitrate), H(DoClutestRelease), H(DoContainerAdd_level), H(DoContainerDelete),
    H(DoContainerFormat), H(DoContainerList), H(DoContainerLock), H(DoContainerMove),
    H(DoContainerOffline), H(DoContainerPromote), H(DoContainerReadonly), H(DoContainerReadwrite),
    H(DoContainerReconfigure), H(DoContainerReleaseCache), H(DoContainerScrub), H(DoContainerSplit),
    H(DoContainerUnmirror), H(DoContainerUnlock), H(DoContainerZero), H(DoContainerAssignDrive_letter),
    H(DoContainerCreateMirror), H(DoContainerCreateMmirror), H(DoContainerCreateMstripe), H(DoContainerCreateMvolume),
    H(DoContainerCreateRaid5), H(DoContainerCreateSnapshot), H(DoContainerCreateStripe), H(DoContainerCreateVolume),
    H(DoContainerExtendFileSystem), H(DoContainerExtendMvolume), H(DoContainerExtendVolume), H(DoContainerRemoveDrive_letter),
    H(DoContainerRemoveFailover), H(DoContainerRemoveFile_system), H(DoContainerRemoveGlobalFailover), H(DoContainerRemoveSnapshot),
    H(DoContainerRestoreRaid5), H(DoContainerSetCache), H(DoContainerSetFailover), H(DoContainerSetGlobalFailover),
    H(DoContainerSetIo_delay), H(DoContainerSetLabel), H(DoContainerShowCache), H(DoContainerShowFailover),
    H(DoContainerShowFile_system), H(DoContainerShowSnapshot), H(DoContainerUpdateSnapshot), H(DoControllerBattery_recondition),
    H(DoControllerDetails), H(DoControllerFree_snapshots), H(DoControllerList), H(DoControllerPause_io),
    H(DoControllerRescan), H(DoControllerReset_scsi_bus), H(DoControllerResume_io), H(DoControllerSetAutomatic_failover),
    H(DoControllerSetContainerVerify), H(DoControllerShowAutomatic_failover), H(DoControllerShowChannels), H(DoControllerShowContainerVerify),
    H(DoControllerShowUnconfigured_snapshots), H(DoControllerFirmwareUpdate), H(DoControllerFirmwareSave), H(DoControllerFirmwareCompare),
    H(DoDiagnosticBattery_replace), H(DoDiagnosticLoad_containers), H(DoDiagnosticClearBoot_parameters), H(DoDiagnosticDumpStructures),
    H(DoDiagnosticDumpText), H(DoConfigModerationShowDefTimer), H(DoConfigModerationShowDefCount), H(DoConfigModerationSetDefTimer),
    H(DoConfigModerationSetDefCount), H(DoDiagnosticSetBoot_parameter), H(DoDiagnosticShowBoot_parameter), H(DoDiagnosticShowHistory),
    H(DoDiagnosticSoftErrorSet), H(DoDiagnosticSoftErrorClear), H(DoDiagnosticSoftErrorDisable), H(DoDiagnosticSoftErrorShow),
    H(DoDiskBlink), H(DoDiskInitialize), H(DoDiskList), H(DoDiskVerify),
    H(DoDiskZero), H(DoDiskRemoveDeadPartitions), H(DoDiskSetDefault), H(DoDiskSetSmart),
    H(DoDiskShowDefault), H(DoDiskShowDefects), H(DoDiskShowPartition), H(DoDiskShowSmart),
    H(DoDiskShowSpace), H(DoDisk_setList), H(DoDisk_setCreate), H(DoDisk_setAdd),
    H(DoDisk_setRemove), H(DoDisk_setDelete), H(DoDisk_setTakeOwnership), H(DoDisk_setReleaseOwnership),
    H(DoDisk_setForceOwnership), H(DoDisk_setChangeLabel), H(DoDisk_setChangeSparePool), H(DoDisk_setOnline),
    H(DoDisk_setOffline), H(DoDisk_setOsManaged), H(DoEnclosureList), H(DoEnclosureActivateSlot),
    H(DoEnclosureIdentifySlot), H(DoEnclosurePrepareSlot), H(DoEnclosureSetAlarm), H(DoEnclosureSetDoor),
    H(DoEnclosureSetFan), H(DoEnclosureSetInterval), H(DoEnclosureSetPower), H(DoEnclosureSetScsiid),
    H(DoEnclosureSetTemperature), H(DoEnclosureShowFan), H(DoEnclosureShowPower), H(DoEnclosureShowSlot),
    H(DoEnclosureShowStatus), H(DoEnclosureShowTemperature), H(DoLogfileEnd), H(DoLogfileStart),
    H(DoMailTest), H(DoMailClearMessage), H(DoMailShowMessage), H(DoMailShowServer),
    H(DoMailSetMessage), H(DoMailSetServer), H(DoTaskList), H(DoTaskResume),
    H(DoTaskStop), H(DoTaskSuspend),
};
#undef H

std::string HandlerName(FC_HANDLER handler) {
  // "-" matches the listing's spelling of no handler; a function outside kHandlers yields
  // "<unnamed handler>".
  if (handler == nullptr) return "-";
  for (const auto& [name, fn] : kHandlers)
    if (fn == handler) return name;
  return "<unnamed handler>";
}

std::string FormatText(const char* format) {
  // Quoting keeps an empty format, shown as "", apart from a null one, shown as NULL.
  return format ? std::string("\"").append(format).append("\"") : "NULL";
}

std::string Hex(u32 v) {
  // Masks are compared as hex strings so a failure prints them in hex; 16 bytes hold "0x", eight
  // digits and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

const std::vector<std::pair<const char*, const CVrenCmdCommandTable*>>& Roots() {
  // The names under which the four roots are bound, as the listing names them.
  static const std::vector<std::pair<const char*, const CVrenCmdCommandTable*>> roots = {
      {"CommandTableForNonAdpt", &CommandTableForNonAdpt},
      {"CommandTableForDki", &CommandTableForDki},
      {"CommandTableForStd", &CommandTableForStd},
      {"CommandTableForTest", &CommandTableForTest},
  };
  return roots;
}

// Every command table reachable from the roots, each once, parents first.
std::vector<const CVrenCmdCommandTable*> AllTables() {
  // Breadth-first: out doubles as the queue, with the four roots first, so each parent comes
  // before its groups; seen keeps a shared sub-table from being listed twice.
  std::vector<const CVrenCmdCommandTable*> out;
  std::set<const CVrenCmdCommandTable*> seen;
  for (const auto& root : Roots()) {
    out.push_back(root.second);
    seen.insert(root.second);
  }
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& row : *out[i])
      if (row.subTable && seen.insert(row.subTable).second) out.push_back(row.subTable);
  return out;
}

// Binds reference names to program tables; one name, one table.
template <typename T>
class Binder {
 public:
  // Keeps names and tables one-to-one, and the first binding wins.
  explicit Binder(const char* kind) : kind_(kind) {}
  // A name seen again must name the same table, and a new name for a table already bound is a
  // failure; either way the earlier binding stands.
  void Bind(const std::string& name, const T* table, const std::string& where) {
    auto byName = byName_.find(name);
    if (byName != byName_.end()) {
      EXPECT_EQ(byName->second, table) << where << ": " << kind_ << " " << name
                                       << " is not the same table as in an earlier row";
      return;
    }
    auto byTable = byTable_.find(table);
    if (byTable != byTable_.end()) {
      ADD_FAILURE() << where << ": " << kind_ << " " << name << " is the same table as "
                    << byTable->second;
      return;
    }
    byName_[name] = table;
    byTable_[table] = name;
  }
  // Null for a name not yet bound, which the walk treats as not reached yet.
  const T* Find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
  }
  size_t size() const { return byName_.size(); }

 private:
  const char* kind_;
  std::map<std::string, const T*> byName_;
  std::map<const T*, std::string> byTable_;
};

TEST(CommandTree, EveryHandlerNameIsDistinct) {
  std::set<std::string> names;
  std::set<FC_HANDLER> fns;
  // Both names and function pointers must be unique, or HandlerName would give one name for two
  // functions.
  for (const auto& [name, fn] : kHandlers) {
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_TRUE(fns.insert(fn).second) << name << " shares its function with another name";
  }
}

// The program's tables hold exactly what the reference listing holds, row by
// row and switch by switch, in the same order.
TEST(CommandTree, MatchesReferenceListing) {
  const Reference& ref = LoadReference();
  // ASSERT so a missing or truncated listing stops here instead of failing once per table.
  ASSERT_EQ(ref.tables.size(), 49u) << "reference listing incomplete";

  Binder<CVrenCmdCommandTable> commands("command table");
  Binder<CVrenCmdSwitchTable> switches("switch table");
  // Roots are bound by name first; every other table becomes findable only when a row leading to
  // it binds its name.
  for (const auto& [name, table] : Roots()) commands.Bind(name, table, "roots");

  // Parents are listed before their groups, but walk until nothing changes to
  // be independent of the listing's order.
  std::set<std::string> done;
  // Repeats passes until one checks nothing new: each pass checks every bound table not yet done,
  // and checking a table binds its sub-tables, so tables bound earlier in a pass may be checked
  // later in the same pass or in the next one.
  for (bool progress = true; progress;) {
    progress = false;
    for (const auto& [name, claimed] : ref.tables) {
      const CVrenCmdCommandTable* table = commands.Find(name);
      if (table == nullptr || done.count(name)) continue;
      done.insert(name);
      progress = true;

      const auto rowsIt = ref.rows.find(name);
      ASSERT_NE(rowsIt, ref.rows.end()) << name;
      const std::vector<RefRow>& rows = rowsIt->second;
      // The listing's claimed count is checked against the rows it lists, apart from the program's
      // own count.
      EXPECT_EQ(rows.size(), claimed) << name << ": reference rows against its claimed count";
      EXPECT_EQ(table->GetCount(), rows.size()) << name << ": row count";
      // Only the shorter length is compared, so a count mismatch, already reported, cannot index
      // past either side.
      const u32 n = std::min<u32>(table->GetCount(), rows.size());
      for (u32 i = 0; i < n; ++i) {
        const SVrenCmdCommandEntry& got = table->GetRow(i);
        const RefRow& want = rows[i];
        const std::string where = name + " row " + std::to_string(i) + " (" + want.keyword + ")";
        EXPECT_STREQ(got.keyword, want.keyword.c_str()) << where;
        EXPECT_EQ(FormatText(got.format), want.format) << where;
        EXPECT_EQ(got.helpId, want.help) << where << ": help id";
        EXPECT_EQ(HandlerName(got.handler), want.handler) << where;
        EXPECT_EQ(Hex(got.contextMask), Hex(want.mask)) << where << ": context mask";
        // No row of the tree is expected to set positionalMask.
        EXPECT_EQ(got.positionalMask, 0u) << where;
        if (want.sub == "-") {
          EXPECT_EQ(got.subTable, nullptr) << where << ": unexpected sub-table";
        } else if (got.subTable == nullptr) {
          ADD_FAILURE() << where << ": sub-table " << want.sub << " missing";
        } else {
          // Binding the sub-table here makes it findable in this or a later pass; a second row
          // naming it must name the same table.
          commands.Bind(want.sub, got.subTable, where);
        }
        if (want.sw == "-") {
          EXPECT_EQ(got.switchTable, nullptr) << where << ": unexpected switch table";
        } else if (got.switchTable == nullptr) {
          ADD_FAILURE() << where << ": switch table " << want.sw << " missing";
        } else {
          // Switch tables are bound the same way and compared after the walk.
          switches.Bind(want.sw, got.switchTable, where);
        }
      }
    }
  }
  // A listed table that no bound row led to was never checked.
  for (const auto& [name, claimed] : ref.tables)
    EXPECT_TRUE(done.count(name)) << name << " is not reachable from the root tables";

  // The number of distinct switch tables bound by rows must equal the number the listing holds.
  EXPECT_EQ(switches.size(), ref.switches.size());
  for (const auto& [name, want] : ref.switches) {
    const CVrenCmdSwitchTable* table = switches.Find(name);
    if (table == nullptr) {
      // A listed switch table that no row bound has no program table to compare with.
      ADD_FAILURE() << name << " is named by no command row";
      continue;
    }
    EXPECT_EQ(table->GetCount(), want.size()) << name << ": row count";
    const u32 n = std::min<u32>(table->GetCount(), want.size());
    for (u32 i = 0; i < n; ++i) {
      const SVrenCmdSwitchEntry& got = table->GetRow(i);
      const std::string where = name + " row " + std::to_string(i) + " (" + want[i].name + ")";
      EXPECT_STREQ(got.name, want[i].name.c_str()) << where;
      EXPECT_STREQ(got.type, want[i].type.c_str()) << where;
      EXPECT_EQ(Hex(got.contextMask), Hex(want[i].mask)) << where << ": context mask";
      EXPECT_EQ(got.helpId, want[i].help) << where << ": help id";
    }
  }
}

// The totals of the tree as the listings give them (the switch totals are
// those of the listings, which hold over the summary count).
TEST(CommandTree, Totals) {
  // Walks each table once; a switch table shared by several rows adds its rows once, so switchRows
  // sums distinct tables only.
  size_t rows = 0, groups = 0, commandRows = 0, switchRows = 0;
  std::set<FC_HANDLER> handlers;
  std::set<const CVrenCmdSwitchTable*> switchTables;
  const auto tables = AllTables();
  for (const CVrenCmdCommandTable* table : tables) {
    for (const auto& row : *table) {
      ++rows;
      if (row.subTable) ++groups;
      if (row.handler) {
        ++commandRows;
        handlers.insert(row.handler);
      }
      if (row.switchTable && switchTables.insert(row.switchTable).second)
        switchRows += row.switchTable->GetCount();
    }
  }
  EXPECT_EQ(tables.size(), 49u);
  // 45 groups and 180 command rows make the 225 rows, consistent with each row having a handler or
  // a sub-table but not both.
  EXPECT_EQ(rows, 225u);
  EXPECT_EQ(groups, 45u);
  EXPECT_EQ(commandRows, 180u);
  // 178 distinct handlers serve 180 command rows, so some rows share a handler.
  EXPECT_EQ(handlers.size(), 178u);
  EXPECT_EQ(switchTables.size(), 91u);
  EXPECT_EQ(switchRows, 343u);
  // Each handler the tables name is one of the declared handlers.
  for (FC_HANDLER h : handlers) EXPECT_NE(HandlerName(h), "<unnamed handler>");
}

// ---------------------------------------------------------------------------
// Rules every row keeps, whatever the listing says.

const std::set<std::string> kTypeWords = {
    "boolean", "integer", "speed", "device_id", "seconds", "degree", "string", "scsi_device",
    "free_space", "container", "enclosure", "fan", "powersupply", "slot", "sensor", "door"};
// Switches accept only a subset of the format type words.
const std::set<std::string> kSwitchTypes = {"boolean", "integer", "string", "scsi_device",
                                            "free_space", "container"};

// Help ids outside 1 to 1230 and 8000 to 8014 fail the row and switch rules.
bool KnownHelpId(u32 id) { return (id >= 1 && id <= 1230) || (id >= 8000 && id <= 8014); }

std::string Lower(std::string s) {
  // The unsigned char cast is needed because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Two rows of one word are twins only when their OEM bits are disjoint, so
// that no context offers both.
void ExpectTwinsSplitOem(const std::string& where, u32 a, u32 b) {
  // Only the OEM bits count: both twins need some and must share none. OEM bits 0x100 against
  // 0x200 pass, while 0x100 against 0x100 plus 0x200 fails, as does a twin with no OEM bit.
  const u32 oemA = a & FC_CTX_OEM_MASK, oemB = b & FC_CTX_OEM_MASK;
  EXPECT_TRUE(oemA != 0 && oemB != 0 && (oemA & oemB) == 0)
      << where << ": rows of one word with masks " << Hex(a) << " and " << Hex(b);
}

TEST(CommandTree, RowsKeepTheRowRules) {
  for (const CVrenCmdCommandTable* table : AllTables()) {
    // seen is per table, so one word may appear in different tables freely.
    std::map<std::string, u32> seen;
    for (const auto& row : *table) {
      // where is built to cope with a null keyword so the failure message below can still name the
      // row.
      const std::string where = row.keyword ? row.keyword : "(null keyword)";
      ASSERT_NE(row.keyword, nullptr);
      EXPECT_NE(std::strlen(row.keyword), 0u);
      // The refused characters are those of the keyword delimiter set except line feed and
      // carriage return.
      EXPECT_EQ(std::strpbrk(row.keyword, " \t\"'?),:=-+*/"), nullptr) << where;
      // Each row is either a group, with a sub-table and no handler, or a command, with a handler
      // and no sub-table.
      EXPECT_NE(row.handler == nullptr, row.subTable == nullptr) << where << ": handler xor sub-table";
      if (row.subTable) {
        EXPECT_EQ(row.format, nullptr) << where;
        EXPECT_EQ(row.switchTable, nullptr) << where;
      } else {
        ASSERT_NE(row.format, nullptr) << where;
        // Items of one marker and one type word, single blanks, repeat last.
        std::istringstream items(row.format);
        std::string item;
        std::vector<std::string> list;
        while (std::getline(items, item, ' ')) list.push_back(item);
        if (std::strlen(row.format) == 0) list.clear();
        for (size_t i = 0; i < list.size(); ++i) {
          // ASSERT because the next checks read the marker at index 0 and the type word after it.
          ASSERT_GE(list[i].size(), 2u) << where << ": format \"" << row.format << "\"";
          EXPECT_NE(std::string("!?~").find(list[i][0]), std::string::npos) << where;
          EXPECT_TRUE(kTypeWords.count(list[i].substr(1))) << where << ": type " << list[i];
          // A '~' item repeats, so only the last item may carry it.
          if (list[i][0] == '~') {
            EXPECT_EQ(i + 1, list.size()) << where << ": repeat not last";
          }
        }
      }
      EXPECT_TRUE(KnownHelpId(row.helpId)) << where << ": help id " << row.helpId;
      // Keywords are compared lower-cased, so two rows differing only in case count as twins and
      // must split their OEM bits.
      auto [it, fresh] = seen.emplace(Lower(row.keyword), row.contextMask);
      if (!fresh) ExpectTwinsSplitOem(where, it->second, row.contextMask);
    }
  }
}

TEST(CommandTree, SwitchesKeepTheSwitchRules) {
  std::set<const CVrenCmdSwitchTable*> done;
  for (const CVrenCmdCommandTable* table : AllTables()) {
    for (const auto& row : *table) {
      // Each switch table is checked once even when several rows share it, and messages name it by
      // the first row met that uses it.
      if (!row.switchTable || !done.insert(row.switchTable).second) continue;
      std::map<std::string, u32> seen;
      for (const auto& sw : *row.switchTable) {
        const std::string where = std::string(row.keyword) + " " + sw.name;
        ASSERT_NE(sw.name, nullptr);
        EXPECT_EQ(sw.name[0], '/') << where;
        EXPECT_TRUE(kSwitchTypes.count(sw.type)) << where << ": type " << sw.type;
        EXPECT_TRUE(KnownHelpId(sw.helpId)) << where;
        // Twin switches follow the same OEM rule as twin rows.
        auto [it, fresh] = seen.emplace(Lower(sw.name), sw.contextMask);
        if (!fresh) ExpectTwinsSplitOem(where, it->second, sw.contextMask);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Which rows a context offers, by the interpreter's context rule, with and
// without the start-up word clusterforall.

bool Offered(u32 mask, u32 context, bool withClusterForAll) {
  // The global clusterForAll is set only around this one CompareContext call and then restored, so
  // later checks and tests see its earlier value.
  const int saved = clusterForAll;
  clusterForAll = withClusterForAll ? 1 : 0;
  const bool offered = CompareContext(mask, context) != 0;
  clusterForAll = saved;
  return offered;
}

// Contexts with no adapter open on this host (OS class 0x4), by OEM flavour.
constexpr u32 kHostOther = 0xFFEC04F4;  // OEM bit 0x400
constexpr u32 kHostOem3 = 0xFFEC01F4;   // OEM bit 0x100
constexpr u32 kHostOem4 = 0xFFEC02F4;   // OEM bit 0x200

// The rows of a command path ("container create raid5"); the last word may
// match twin rows.
std::vector<const SVrenCmdCommandEntry*> FindRows(const std::string& path) {
  // Each word is looked up among all rows of the current tables, starting with all four roots, by
  // exact case-sensitive comparison; the sub-tables of every matching row become the next tables.
  // The rows of the last word are returned, or none if any word matched nothing or followed a
  // command row.
  std::istringstream words(path);
  std::vector<std::string> list;
  std::string w;
  while (words >> w) list.push_back(w);
  std::vector<const CVrenCmdCommandTable*> tables;
  for (const auto& root : Roots()) tables.push_back(root.second);
  std::vector<const SVrenCmdCommandEntry*> found;
  for (size_t i = 0; i < list.size(); ++i) {
    found.clear();
    for (const CVrenCmdCommandTable* t : tables)
      for (const auto& row : *t)
        if (list[i] == row.keyword) found.push_back(&row);
    tables.clear();
    for (const auto* row : found)
      if (row->subTable) tables.push_back(row->subTable);
  }
  return found;
}

struct OfferCase {
  const char* path;
  const char* switchName;  // null: the command rows themselves
  u32 context;
  bool clusterForAll;
  std::vector<u32> offeredHelpIds;  // help ids of the offered rows; empty: hidden
};

// Names each case in test output by path, switch, context and clusterforall.
void PrintTo(const OfferCase& c, std::ostream* os) {
  *os << c.path << (c.switchName ? std::string(" ") + c.switchName : "") << " in " << Hex(c.context)
      << (c.clusterForAll ? " with clusterforall" : "");
}

class ContextSpotCheck : public testing::TestWithParam<OfferCase> {};

TEST_P(ContextSpotCheck, OffersTheExpectedRows) {
  const OfferCase& c = GetParam();
  const auto rows = FindRows(c.path);
  // An empty result means the path itself matches no row, so the case stops.
  ASSERT_FALSE(rows.empty()) << c.path;
  std::vector<u32> offered;
  for (const auto* row : rows) {
    if (c.switchName == nullptr) {
      // Command rows are checked directly, adding one help id per offered twin.
      if (Offered(row->contextMask, c.context, c.clusterForAll)) offered.push_back(row->helpId);
      continue;
    }
    ASSERT_NE(row->switchTable, nullptr) << c.path;
    bool named = false;
    for (const auto& sw : *row->switchTable) {
      // Only the named switch counts; the row's other switches are ignored.
      if (std::strcmp(sw.name, c.switchName) != 0) continue;
      named = true;
      if (Offered(sw.contextMask, c.context, c.clusterForAll)) offered.push_back(sw.helpId);
    }
    // Every row found for the path must hold the named switch.
    ASSERT_TRUE(named) << c.path << " " << c.switchName;
  }
  // Twin command rows share one switch table; count its switches once.
  if (c.switchName) {
    // Sorted and deduplicated because twin rows lead to the same switch table and would add the
    // same id once each.
    std::sort(offered.begin(), offered.end());
    offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
  }
  // An empty expected list means the rows or switch are hidden in that context.
  EXPECT_EQ(offered, c.offeredHelpIds)
      << c.path << (c.switchName ? std::string(" ") + c.switchName : "") << " in context "
      << Hex(c.context) << (c.clusterForAll ? " with clusterforall" : "");
}

// The expected help ids tell which of several twin rows or switches a context offers.
INSTANTIATE_TEST_SUITE_P(
    CommandTree, ContextSpotCheck,
    testing::Values(
        // Rows of other OS classes: hidden here, offered with clusterforall
        // when their class is 0x1 or 0x8.
        OfferCase{"toggle_more", nullptr, kHostOther, false, {}},
        OfferCase{"toggle_more", nullptr, kHostOther, true, {}},
        OfferCase{"history_size", nullptr, kHostOther, false, {1158}},
        OfferCase{"remote", nullptr, kHostOther, false, {}},
        OfferCase{"remote", nullptr, kHostOther, true, {590}},
        OfferCase{"mail", nullptr, kHostOther, false, {}},
        OfferCase{"mail set message", nullptr, kHostOther, true, {954}},
        OfferCase{"disk_set", nullptr, kHostOther, false, {990}},
        OfferCase{"disk_set attach", nullptr, kHostOther, false, {}},
        OfferCase{"disk_set attach", nullptr, kHostOther, true, {1133}},
        OfferCase{"container clear", nullptr, kHostOther, false, {}},
        OfferCase{"container clear", nullptr, kHostOther, true, {705}},
        OfferCase{"disk zero", nullptr, kHostOther, false, {}},
        OfferCase{"controller pause_io", nullptr, kHostOther, true, {596}},
        // Features the context lacks.
        OfferCase{"container create snapshot", nullptr, kHostOther, false, {}},
        OfferCase{"container create snapshot", nullptr, kHostOther, true, {647}},
        OfferCase{"container show file_system", nullptr, kHostOther, false, {}},
        OfferCase{"container show file_system", nullptr, kHostOther, true, {}},
        OfferCase{"diagnostic soft_error", nullptr, kHostOther, false, {}},
        OfferCase{"diagnostic soft_error show", nullptr, kHostOther, true, {751}},
        OfferCase{"controller battery_recondition", nullptr, kHostOther, false, {1074}},
        // OEM twins: each flavour sees one of them.
        OfferCase{"controller reset_scsi_bus", nullptr, kHostOther, false, {600}},
        OfferCase{"controller reset_scsi_bus", nullptr, kHostOem3, false, {600}},
        OfferCase{"controller reset_scsi_bus", nullptr, kHostOem4, false, {602}},
        OfferCase{"controller reset_scsi_channel", nullptr, kHostOther, false, {}},
        OfferCase{"controller reset_scsi_channel", nullptr, kHostOem4, false, {601}},
        OfferCase{"controller firmware", nullptr, kHostOther, false, {}},
        OfferCase{"controller firmware update", nullptr, kHostOem3, false, {606}},
        OfferCase{"controller set container_verify", nullptr, kHostOem3, false, {}},
        OfferCase{"controller set container_verify", nullptr, kHostOem4, false, {1071}},
        // Switches.
        OfferCase{"open", "/snapshot", kHostOther, true, {}},
        OfferCase{"open", "/readonly", kHostOther, false, {572}},
        OfferCase{"open", "/netware", kHostOther, false, {}},
        OfferCase{"open", "/netware", kHostOther, true, {791}},
        OfferCase{"open", "/domain", kHostOther, true, {574}},
        OfferCase{"task list", "/cluster_partner", kHostOther, false, {}},
        OfferCase{"task list", "/cluster_partner", kHostOther, true, {782}},
        OfferCase{"config DiagnosticFibTimeout", "/cluster_partner", kHostOther, false, {729}},
        OfferCase{"container create raid5", "/chunk_size", kHostOther, false, {625}},
        OfferCase{"container create raid5", "/chunk_size", kHostOem4, false, {626}},
        OfferCase{"container create raid5", "/stripe_size", kHostOther, false, {}},
        OfferCase{"container create raid5", "/stripe_size", kHostOem4, false, {627}},
        OfferCase{"container reconfigure", "/chunk_size", kHostOem3, false, {1024}},
        OfferCase{"controller reset_scsi_bus", "/cluster_partner", kHostOther, true, {603}},
        OfferCase{"disk set smart", "/mrie", kHostOther, false, {1049}},
        OfferCase{"mail set message", "/ss_full", kHostOther, false, {}},
        OfferCase{"mail set message", "/ss_full", kHostOther, true, {838}},
        OfferCase{"mail set message", "/r5_no_failover", kHostOther, false, {834}}));

// Twin rows of one command share their switch table; handlers named
// differently from their path are bound as listed.
TEST(CommandTree, TwinRowsShareTheirSwitchTable) {
  const auto bus = FindRows("controller reset_scsi_bus");
  const auto channel = FindRows("controller reset_scsi_channel");
  // Exactly two rows carry reset_scsi_bus and one carries reset_scsi_channel, and all three point
  // to one switch table.
  ASSERT_EQ(bus.size(), 2u);
  ASSERT_EQ(channel.size(), 1u);
  EXPECT_NE(bus[0]->switchTable, nullptr);
  EXPECT_EQ(bus[0]->switchTable, bus[1]->switchTable);
  EXPECT_EQ(bus[0]->switchTable, channel[0]->switchTable);
  // reset_scsi_channel runs the bus handler, and disk_set attach and config cache_stat run
  // handlers named after other paths.
  EXPECT_EQ(channel[0]->handler, &DoControllerReset_scsi_bus);
  EXPECT_EQ(FindRows("disk_set attach").at(0)->handler, &DoDisk_setOnline);
  EXPECT_EQ(FindRows("config cache_stat").at(0)->handler, &DoContainerShowCacheStat);
}

}  // namespace
