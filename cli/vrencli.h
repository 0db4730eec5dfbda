// The command interpreter object: root tables, the group stack, prompts, the
// command context, output operations and the running of one command line.
#pragma once

#include <cstdio>
#include <vector>

#include "api/fsa_types.h"
#include "cli/fc_string.h"
#include "cli/fc_table.h"
#include "cli/fc_types.h"

// Groups that can be entered one inside another.
constexpr u32 FC_GROUP_STACK_SIZE = 16;

// Results of CVrenCmdCommandTable::ParseCommand.
enum FC_MATCH_RESULT {
  FC_MATCH_NONE = 0,
  FC_MATCH_AMBIGUOUS = 1,
  FC_MATCH_PREFIX = 2,
  FC_MATCH_EXACT = 3,
  FC_MATCH_HELP = 4,
};

// The handlers' shared adapter state.
struct CFCCommonCommandInfo {
  void* handle = nullptr;  // the open adapter's handle; null when none is open
  FSA_GENERAL_INFO generalInfo{};
  int ownsAdapter = 1;  // open, close and exit act only while it is 1
  CParamInt partner;
  CParamScsiDevice lastDevice;
  CParamScsiDevice defaultDevice{0, 0, 0};
};

// The start-up word clusterforall: rows of OS classes 0x01 and 0x08 are
// offered on this host too.
extern int clusterForAll;

// The context rule: nonzero when a row (or switch) with `rowMask` is offered
// in `context`.
int CompareContext(unsigned rowMask, unsigned context);

// Reads a type word of a parameter format at pos.
int GetFormatType(const CFCString& text, int& pos, FC_VALUE_TYPE& type);

class CVrenCmdCLI {
 public:
  CVrenCmdCLI();
  CVrenCmdCLI(const CVrenCmdCLI&) = delete;
  CVrenCmdCLI& operator=(const CVrenCmdCLI&) = delete;

  // Output routes, overridden by the console.
  virtual void DisplayOutput(const char* text) = 0;
  virtual void DisplayAsyncOutput(const char* text) = 0;
  virtual void DisplayStatusOutput(const char* text) = 0;
  virtual void DisplayCleanLine(const char* text);
  virtual ~CVrenCmdCLI();

  // Root tables and the group stack.
  void AddTablePointer(const CVrenCmdCommandTable* table);
  void PushCommandTable(const CVrenCmdCommandTable* table, CFCString name);
  void PopCommandTable();
  const CVrenCmdCommandTable* GetTopCommandTable() const;
  CFCString GetTopCommand() const;
  u32 GetGroupDepth() const { return m_groupDepth; }
  u32 GetRootCount() const { return static_cast<u32>(m_rootTables.size()); }

  // Prompt and context.
  void SetPrompt(const CFCString& prompt, const CFCString& groupFormat);
  void GetPrompt(CFCString& out) const;
  void SetCurrentContext();
  u32 GetCurrentContext() const { return m_contextMask; }
  // Computes the context mask from general information (`adapterOpen` says
  // whether it is an open adapter's).
  static u32 ComputeContext(const FSA_GENERAL_INFO& info, int adapterOpen, int softErrorCommands);

  // Output.
  void DisplayOutputF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void DisplayAsyncOutputF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void DisplayStatusOutputF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void DisplayI64(u64 value);
  void DisplayParsingError(const char* message, const char* line, int column);
  void DisplayCommandError(const char* message);
  void DisplayNoCommandError();
  void InternalDisplayCleanLine(const char* text);
  void DisplayHelpTranslate(int indent, int width, const char* title, unsigned messageId);
  void DisplayHelp(int indent, int width, const char* title, const char* text);
  void DebugOutputF(unsigned level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Script files and the output log.
  unsigned ExecFromFile(const char* name);
  int StartLoggingOutput(const char* path, int append);
  int StopLoggingOutput();
  FILE* GetLogFile() const { return m_logFile; }
  void SetLogFile(FILE* file) { m_logFile = file; }

  // Runs one command line.
  int SendLine(const CFCString& line);

  // Fields the handlers read and set.
  int GetExitRequested() const { return m_exitRequested; }
  void SetExitRequested(int value) { m_exitRequested = value; }
  int GetPagingPrompt() const { return m_pagingPrompt; }
  void SetPagingPrompt(int value) { m_pagingPrompt = value; }
  int GetHistorySize() const { return m_historySize; }
  void SetHistorySize(int value) { m_historySize = value; }
  int GetSoftErrorCommands() const { return m_softErrorCommands; }
  CFCCommonCommandInfo* GetCommonInfo() const { return m_commonInfo; }
  u32 GetClusteredCount() const { return m_clusteredCount; }
  void SetClusteredCount(u32 count) { m_clusteredCount = count > 16 ? 16 : count; }
  u32* GetClusteredSerials() { return m_clusteredSerials; }
  const FSA_GENERAL_INFO& GetGeneralInfo() const { return *m_generalInfo; }

 private:
  // Reads "/full" (any prefix of it) after a help word.
  int ReadHelpSwitch(const CFCString& line, int& pos, int& full);

  u32 m_contextMask;
  std::vector<const CVrenCmdCommandTable*> m_rootTables;
  CFCString m_groupNames[FC_GROUP_STACK_SIZE];
  u32 m_groupDepth;
  const CVrenCmdCommandTable* m_groupTables[FC_GROUP_STACK_SIZE];
  CFCString m_prompt;
  CFCString m_groupPromptFormat;
  CFCString m_currentGroupName;
  FILE* m_logFile;
  int m_exitRequested;
  int m_pagingPrompt;
  int m_historySize;
  int m_softErrorCommands;
  CFCCommonCommandInfo* m_commonInfo;
  u32 m_clusteredCount;
  u32 m_clusteredSerials[16];
  FSA_GENERAL_INFO* m_generalInfo;
};
