// Rows and table objects of the command language: command rows, switch rows,
// and the constant tables that link them into the command tree.
#pragma once

#include "api/fsa_types.h"

class CVrenCmdCLI;
class CParamValueArray;
class CFCString;
class CVrenCmdCommandTable;
class CVrenCmdSwitchTable;

// A command's handler: answers nonzero on success and 0 on failure.
typedef int (*FC_HANDLER)(CVrenCmdCLI*, CParamValueArray&);

// Context-mask bits. A row's mask says in which contexts it is offered; the
// interpreter's context word says what the host and the open adapter are.
constexpr u32 FC_CTX_OS_MASK = 0x000000ff;       // operating-system classes 0x1 to 0x8
constexpr u32 FC_CTX_OEM_MASK = 0x0000ff00;      // OEM flavours 0x100, 0x200, 0x400
constexpr u32 FC_CTX_SNAPSHOT = 0x00010000;      // snapshots supported
constexpr u32 FC_CTX_NEVER = 0x00020000;         // never set in the context
constexpr u32 FC_CTX_PARTNER = 0x00040000;       // a cluster partner can be addressed
constexpr u32 FC_CTX_BATTERY = 0x00080000;       // the controller has a battery
constexpr u32 FC_CTX_SOFT_ERROR = 0x00100000;    // soft-error reporting enabled

// One row of a command table: a group (names its sub-table) or a command
// (names its handler), never both.
struct SVrenCmdCommandEntry {
  const char* keyword;                     // as typed; matched whole or by prefix
  const char* format;                      // positional parameters; null in a group row, "" for none
  u32 helpId;                              // message id of the row's help text
  FC_HANDLER handler;                      // null in a group row
  u32 contextMask;                         // 0 = offered in every context
  const CVrenCmdCommandTable* subTable;    // null in a command row
  const CVrenCmdSwitchTable* switchTable;  // null when the command takes no switches
  u32 positionalMask;                      // 0 in every row
};

// One row of a switch table.
struct SVrenCmdSwitchEntry {
  const char* name;  // with its leading slash, e.g. "/wait"
  const char* type;  // "boolean", "integer", "string", "scsi_device", "free_space" or "container"
  u32 contextMask;
  u32 helpId;
};

// A table of switch rows over a static array; the rows are never changed
// and never released.
class CVrenCmdSwitchTable {
 public:
  constexpr CVrenCmdSwitchTable(const SVrenCmdSwitchEntry* rows, unsigned count)
      : m_count(count), m_rows(rows) {}

  u32 GetCount() const { return m_count; }
  const SVrenCmdSwitchEntry& GetRow(u32 index) const { return m_rows[index]; }
  const SVrenCmdSwitchEntry* begin() const { return m_rows; }
  const SVrenCmdSwitchEntry* end() const { return m_rows + m_count; }

  // Matching and help (defined with the matching engine).
  // Reads every "/name[=value]" at pos into params; 1 when read, 0 after an error.
  int ParseAllSwitches(CVrenCmdCLI* cli, const CFCString& line, int& pos, CFCString& words,
                       CParamValueArray& params) const;
  // Adds every switch not given, whatever its context, as an unspecified value.
  void AddUnusedSwitches(CParamValueArray& params) const;
  // One help entry per switch offered in the current context.
  void OutputSummaryHelp(CVrenCmdCLI* cli) const;

 private:
  u32 m_count;
  const SVrenCmdSwitchEntry* m_rows;
};

// A table of command rows over a static array; the rows are never changed
// and never released.
class CVrenCmdCommandTable {
 public:
  constexpr CVrenCmdCommandTable(const SVrenCmdCommandEntry* rows, unsigned count)
      : m_count(count), m_rows(rows) {}

  u32 GetCount() const { return m_count; }
  const SVrenCmdCommandEntry& GetRow(u32 index) const { return m_rows[index]; }
  const SVrenCmdCommandEntry* begin() const { return m_rows; }
  const SVrenCmdCommandEntry* end() const { return m_rows + m_count; }

  // Matching and help (defined with the matching engine).
  // Matches one word at pos: 0 none, 1 ambiguous, 2 prefix, 3 exact, 4 help printed.
  // A group row sets *table to its sub-table and *index to -1; a command row
  // sets *index to its row number.
  int ParseCommand(CVrenCmdCLI* cli, const CFCString& line, int& pos, CFCString& words,
                   const CVrenCmdCommandTable** table, int* index) const;
  // Reads the switches and positional parameters of row `index`; 1 when the
  // format was satisfied, 0 after an error or printed help.
  int ParseCommandParameters(CVrenCmdCLI* cli, const CFCString& line, int& pos, CFCString& words,
                             CParamValueArray& params, int index) const;
  // Calls row `index`'s handler when its context applies; its result, or 0.
  int ExecuteCommand(CVrenCmdCLI* cli, int index, CParamValueArray& params) const;
  // The command list of this table and, below each group, of its sub-table.
  void OutputHelp(CVrenCmdCLI* cli, const CFCString& prefix, int indent, int full) const;
  // Title, usage line and switches of row `index`.
  void OutputSummaryHelp(CVrenCmdCLI* cli, const CFCString& words, int index) const;

 private:
  u32 m_count;
  const SVrenCmdCommandEntry* m_rows;
};
