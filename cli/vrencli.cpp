// The command interpreter object: group stack, prompts, context, output
// operations and SendLine, which runs one command line.
#include "cli/vrencli.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/fa_api.h"
#include "console/fcux_misc.h"

namespace {

// One formatted output text: at least 1025 bytes, more when a text needs it,
// so that nothing is cut or overrun.
struct FormattedText {
  std::unique_ptr<char[]> text;
  bool ok = false;
};

// Measures the text with vsnprintf on a copy of the list, then allocates at least 1025 bytes. For
// example, "abc" needs 3 bytes and gets 1025; a 2000-character text gets 2001. On success ok is
// true and text holds the whole result.
FormattedText FormatText(const char* format, va_list args) {
  FormattedText out;
  va_list copy;
  // The measuring call consumes its va_list, so it works on a copy and leaves args fresh for the
  // real write below. The caller still owns args and must end it.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative count means vsnprintf could not format the text; the result keeps ok false and text
  // null.
  if (needed < 0) return out;
  size_t size = static_cast<size_t>(needed) + 1;
  if (size < 1025) size = 1025;
  out.text.reset(new (std::nothrow) char[size]);
  if (!out.text) return out;
  std::vsnprintf(out.text.get(), size, format, args);
  out.ok = true;
  return out;
}


// True when nothing but blanks is left from pos.
int NothingLeft(const CFCString& line, int pos) { return !line.PassBlankSpace(pos); }

const CFCString kHelpWord("help");
const CFCString kFullWord("full");

}  // namespace

// The context mask starts with every bit set, so every row is offered until SetCurrentContext
// narrows it. The two info objects are heap-owned and freed in the destructor, which is why
// copying is deleted.
CVrenCmdCLI::CVrenCmdCLI()
    : m_contextMask(0xFFFFFFFF),
      m_groupDepth(0),
      m_groupTables{},
      m_prompt("VRENCMD> "),
      m_groupPromptFormat("_%s> "),
      m_currentGroupName(""),
      m_logFile(nullptr),
      m_exitRequested(0),
      m_pagingPrompt(0),
      m_historySize(200),
      m_softErrorCommands(0),
      m_commonInfo(new CFCCommonCommandInfo),
      m_clusteredCount(0),
      m_clusteredSerials{},
      m_generalInfo(new FSA_GENERAL_INFO{}) {}

CVrenCmdCLI::~CVrenCmdCLI() {
  delete m_commonInfo;
  delete m_generalInfo;
}

// The default ignores the text; the echo of a command goes through InternalDisplayCleanLine
// instead.
void CVrenCmdCLI::DisplayCleanLine(const char* text) { (void)text; }

// ---------------------------------------------------------------------------
// Tables and groups

void CVrenCmdCLI::AddTablePointer(const CVrenCmdCommandTable* table) {
  // Null tables are dropped, so the root loop in SendLine never calls through a null pointer.
  if (table) m_rootTables.push_back(table);
}

void CVrenCmdCLI::PushCommandTable(const CVrenCmdCommandTable* table, CFCString name) {
  // Once 16 levels are held, a further push does nothing, and the prompt keeps the last accepted
  // group's name.
  if (m_groupDepth >= FC_GROUP_STACK_SIZE) return;
  m_groupTables[m_groupDepth] = table;
  m_groupNames[m_groupDepth] = name;
  ++m_groupDepth;
  m_currentGroupName = name;
}

void CVrenCmdCLI::PopCommandTable() {
  if (m_groupDepth == 0) return;
  --m_groupDepth;
  // The freed slot is cleared and the current name falls back to the level below, or to empty at
  // the root.
  m_groupTables[m_groupDepth] = nullptr;
  m_groupNames[m_groupDepth] = "";
  m_currentGroupName = m_groupDepth ? m_groupNames[m_groupDepth - 1] : CFCString("");
}

const CVrenCmdCommandTable* CVrenCmdCLI::GetTopCommandTable() const {
  return m_groupDepth ? m_groupTables[m_groupDepth - 1] : nullptr;
}

CFCString CVrenCmdCLI::GetTopCommand() const { return m_groupDepth ? m_groupNames[m_groupDepth - 1] : CFCString(""); }

// ---------------------------------------------------------------------------
// Prompt and context

void CVrenCmdCLI::SetPrompt(const CFCString& prompt, const CFCString& groupFormat) {
  m_prompt = prompt;
  m_groupPromptFormat = groupFormat;
}

// The group prompt format's one "%s" takes the group name ("%%" is a percent
// sign); it is filled by hand, never handed to printf.
void CVrenCmdCLI::GetPrompt(CFCString& out) const {
  if (m_groupDepth == 0) {
    out = m_prompt;
    return;
  }
  CFCString prompt;
  const char* f = m_groupPromptFormat.GetString();
  int nameUsed = 0;
  // Only the first "%s" takes the name; a later one is copied as written. For example, "_%s> "
  // with group "disk" gives "_disk> ". A lone '%' at the end sees '\0' next and is copied as is.
  for (int i = 0; f[i]; ++i) {
    if (f[i] == '%' && f[i + 1] == 's' && !nameUsed) {
      prompt += m_currentGroupName.GetString();
      nameUsed = 1;
      ++i;
    } else if (f[i] == '%' && f[i + 1] == '%') {
      prompt += '%';
      ++i;
    } else {
      prompt += f[i];
    }
  }
  out = prompt;
}

u32 CVrenCmdCLI::ComputeContext(const FSA_GENERAL_INFO& info, int adapterOpen, int softErrorCommands) {
  u32 mask = 0xFFFFFFFF;
  // A nonzero topMostOSType wins over hostOSType; an OS value not listed sets all four class bits
  // 0x0F.
  u32 os = info.topMostOSType != 0 ? info.topMostOSType : info.hostOSType;
  u32 osClass;
  switch (os) {
    case 1: osClass = 0x01; break;
    case 3: osClass = 0x02; break;
    case 4: case 5: case 9: case 11: osClass = 0x04; break;
    case 10: osClass = 0x08; break;
    default: osClass = 0x0F; break;
  }
  // Worked case: os 10, oemFlavour 4, no adapter, softErrorCommands 0. The low nibble gives
  // 0xFFFFFFF8. Clearing bits 8 to 15 and adding 0x200 gives 0xFFFF02F8. Dropping 0x20000 gives
  // 0xFFFD02F8, and dropping 0x100000 gives 0xFFED02F8.
  mask = (mask & ~0x0Fu) | osClass;
  mask &= ~0xFF00u;
  mask |= info.oemFlavour == 3 ? 0x100u : info.oemFlavour == 4 ? 0x200u : 0x400u;
  if (os == 3 || os == 4 || os == 5 || os == 9 || os == 11 || (adapterOpen && !(info.featureBits & 0x1)))
    mask &= ~0x00010000u;
  // Bit 0x20000 is cleared for every input.
  mask &= ~0x00020000u;
  if (adapterOpen && (!(info.featureBits & 0x2) || !FsaIsNTOS(FsaGetOSType()))) mask &= ~0x00040000u;
  if (adapterOpen && (info.replyWord19 == 4 || info.replyWord19 == 5)) mask &= ~0x00080000u;
  if (!softErrorCommands || (adapterOpen && !(info.featureBits & 0x100))) mask &= ~0x00100000u;
  return mask;
}

// Adapter-dependent bits are tested only when the common handle is non-null. The info read through
// that handle is kept in m_generalInfo for GetGeneralInfo.
void CVrenCmdCLI::SetCurrentContext() {
  void* handle = m_commonInfo->handle;
  FsaGetGeneralInformation(handle, m_generalInfo);
  m_contextMask = ComputeContext(*m_generalInfo, handle != nullptr, m_softErrorCommands);
}

// ---------------------------------------------------------------------------
// Output

void CVrenCmdCLI::DisplayOutputF(const char* format, ...) {
  // The same full text goes to the log file, when one is set, and then to the display. The fixed
  // allocation-failure message is shown but not logged.
  va_list args;
  va_start(args, format);
  FormattedText text = FormatText(format, args);
  va_end(args);
  if (!text.ok) {
    DisplayOutput("INTERNAL ERROR: Could not allocate output buffer.");
    return;
  }
  if (m_logFile) std::fputs(text.text.get(), m_logFile);
  DisplayOutput(text.text.get());
}

// Unlike DisplayOutputF, this uses a fixed 1025-byte buffer, so longer text is cut to 1024
// characters, and nothing is logged.
void CVrenCmdCLI::DisplayAsyncOutputF(const char* format, ...) {
  char text[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DisplayAsyncOutput(text);
}

void CVrenCmdCLI::DisplayStatusOutputF(const char* format, ...) {
  char text[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DisplayStatusOutput(text);
}

void CVrenCmdCLI::DisplayI64(u64 value) {
  // The value is printed as two 32-bit halves because %08x takes an unsigned int. For example,
  // 0x100000002 prints as 0x0000000100000002.
  DisplayOutputF("0x%08x%08x", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value & 0xFFFFFFFFu));
}

void CVrenCmdCLI::DisplayParsingError(const char* message, const char* line, int column) {
  if (!line) line = "";
  // The column is clamped to the line, so the caret lands at most just past its end. For line "foo
  // bar" and column 4, the third line is ">>> " plus four spaces and "^", under the "b".
  int length = static_cast<int>(std::strlen(line));
  if (column < 0) column = 0;
  if (column > length) column = length;
  DisplayOutputF("Parsing Error: <%s>\n", message);
  DisplayOutputF(">>> %s\n", line);
  DisplayOutputF(">>> %*s^\n", column, "");
}

void CVrenCmdCLI::DisplayCommandError(const char* message) {
  int forced = 0;
  // Display output is turned on for the message only when it was off, and turned off again
  // afterwards only in that case.
  if (!fcos_TestOutputToDisplay()) {
    fcos_ForceOutputToDisplay();
    forced = 1;
  }
  DisplayOutputF("Command Error: <%s>\n", message);
  if (forced) fcos_TurnOffOutputToDisplay();
}

void CVrenCmdCLI::DisplayNoCommandError() { DisplayOutputF("Command not found.\n"); }

void CVrenCmdCLI::InternalDisplayCleanLine(const char* text) {
  // The log receives both this "COMMAND:" line and, through DisplayOutputF, the "Executing:" line.
  if (m_logFile) std::fprintf(m_logFile, "COMMAND: %s", text);
  DisplayOutputF("Executing: %s", text);
}

// Debug output is discarded whatever the level.
void CVrenCmdCLI::DebugOutputF(unsigned level, const char* format, ...) {
  (void)level;
  (void)format;
}

// ---------------------------------------------------------------------------
// SendLine

int CVrenCmdCLI::ReadHelpSwitch(const CFCString& line, int& pos, int& full) {
  // Returns 1 when no '/' follows, having skipped only blanks, or when any prefix of "full"
  // follows. For example, "/f" sets full. Any other switch prints an error at the column after the
  // slash and returns 0.
  line.PassBlankSpace(pos);
  if (line.At(pos) != '/') return 1;
  ++pos;
  int p = pos;
  // The keyword must also pass CheckDelimiter; otherwise the switch is reported as unrecognized.
  if (line.MatchPartialKeyword(kFullWord, p) && line.CheckDelimiter(p)) {
    full = 1;
    pos = p;
    line.PassBlankSpace(pos);
    return 1;
  }
  DisplayParsingError("Unrecognized switch for HELP command", line, pos);
  return 0;
}

int CVrenCmdCLI::SendLine(const CFCString& line) {
  enum { HELP_OFF, HELP_ON, HELP_TENTATIVE };
  int pos = 0;

  // 1. A blank line leaves one group level.
  if (!line.PassBlankSpace(pos)) {
    // At the root level PopCommandTable does nothing, so a blank line there just succeeds.
    PopCommandTable();
    return 1;
  }
  const int lineStart = pos;

  // 2. Help forms and comments.
  int helpMode = HELP_OFF;
  int full = 0;
  int helpFromWord = 0;  // help was asked with "?" or the whole word
  {
    int p = pos;
    // "?" or the full word help turns help on at once. A bare prefix such as "he" is only
    // tentative, because a command may start the same way. A line starting with '!' is a comment
    // and returns 1.
    if (line.At(pos) == '?') {
      helpMode = HELP_ON;
      helpFromWord = 1;
      ++pos;
      line.PassBlankSpace(pos);
    } else if (line.MatchFullKeyword(kHelpWord, p)) {
      helpMode = HELP_ON;
      helpFromWord = 1;
      pos = p;
      if (!ReadHelpSwitch(line, pos, full)) return 0;
    } else if ((p = pos, line.MatchPartialKeyword(kHelpWord, p)) && line.CheckDelimiter(p)) {
      helpMode = HELP_TENTATIVE;
    } else if (line.At(pos) == '!') {
      return 1;
    }
  }

  // 3. Script files.
  if (helpMode == HELP_OFF && line.At(pos) == '@') {
    // The file name is the rest of the line after '@' and blanks, with trailing spaces trimmed.
    // Result 0 gives 1, and 1 or 2 print their messages. Any nonzero result returns 0.
    int p = pos + 1;
    line.PassBlankSpace(p);
    CFCString name;
    name.GetRight(line.GetString(), p);
    name.TrimTrailingSpaces();
    unsigned result = ExecFromFile(name.GetString());
    if (result == 1)
      DisplayOutputF("The file '%s' was not found.\n", name.GetString());
    else if (result == 2)
      DisplayOutputF("Execution of '%s' was terminated by user.\n", name.GetString());
    return result == 0 ? 1 : 0;
  }

  // 4. Root matching.
  struct Match {
    int result = FC_MATCH_NONE;
    const CVrenCmdCommandTable* root = nullptr;  // the root table that matched
    const CVrenCmdCommandTable* table = nullptr;  // sub-table of a group row
    int index = -1;                               // row of a command row
    int pos = 0;
    CFCString words;
  };
  Match rootMatch;
  int helpPrinted = 0;
  int start = pos;
  // The loop runs at most twice; the second pass follows a tentative help that became real help,
  // with start moved past the help word.
  for (;;) {
    rootMatch = Match();
    rootMatch.pos = start;
    Match prefix;
    int sawHelp = 0;
    int allRootHelp = 0;
    for (const CVrenCmdCommandTable* root : m_rootTables) {
      // At the root with help and nothing after it, each root table prints its list. "Executing:
      // help" appears once, and SendLine then returns 0.
      if (m_groupDepth == 0 && helpMode == HELP_ON && NothingLeft(line, start)) {
        if (!helpPrinted) DisplayOutputF("Executing: help\n");
        helpPrinted = 1;
        root->OutputHelp(this, CFCString(""), 0, full);
        allRootHelp = 1;
        continue;
      }
      Match m;
      m.root = root;
      m.table = root;
      m.pos = start;
      m.result = root->ParseCommand(this, line, m.pos, m.words, &m.table, &m.index);
      // An exact match from any root wins at once. Only the first prefix match is kept. A second
      // prefix match, or any prefix match while help is tentative, makes the line ambiguous; "he"
      // may then mean help or that command.
      if (m.result == FC_MATCH_EXACT) {
        rootMatch = m;
        break;
      }
      if (m.result == FC_MATCH_PREFIX) {
        if (helpMode == HELP_TENTATIVE || prefix.result == FC_MATCH_PREFIX) {
          rootMatch = Match();
          rootMatch.result = FC_MATCH_AMBIGUOUS;
          rootMatch.pos = start;
          break;
        }
        prefix = m;
        continue;
      }
      if (m.result == FC_MATCH_AMBIGUOUS) {
        rootMatch = Match();
        rootMatch.result = FC_MATCH_AMBIGUOUS;
        rootMatch.pos = start;
        break;
      }
      // A help result counts only when no root matched.
      if (m.result == FC_MATCH_HELP) sawHelp = 1;
    }
    if (allRootHelp) return 0;
    if (rootMatch.result == FC_MATCH_NONE) {
      if (prefix.result == FC_MATCH_PREFIX)
        rootMatch = prefix;
      else if (sawHelp)
        rootMatch.result = FC_MATCH_HELP;
    }
    // A prefix of "help" that no command claims is the word help.
    if (helpMode == HELP_TENTATIVE && rootMatch.result != FC_MATCH_EXACT &&
        rootMatch.result != FC_MATCH_AMBIGUOUS) {
      // The tentative help word is consumed here, and its optional /full switch is read before the
      // roots are tried again.
      int p = start;
      line.MatchPartialKeyword(kHelpWord, p);
      if (!ReadHelpSwitch(line, p, full)) return 0;
      start = p;
      helpMode = HELP_ON;
      continue;
    }
    break;
  }

  // 5./6. What to parse next.
  const CVrenCmdCommandTable* current = nullptr;
  CFCString words;
  int chosenIndex = -1;
  const CVrenCmdCommandTable* chosenTable = nullptr;
  int fromRoot = 0;     // the words come from the root match
  Match saved;          // a root match kept while a group's table is tried
  int haveSaved = 0;

  // Index -1 marks a group row, whose sub-table is in table; a command row carries its row index.
  int rootIsCommand =
      (rootMatch.result == FC_MATCH_EXACT || rootMatch.result == FC_MATCH_PREFIX) && rootMatch.index >= 0;
  if (m_groupDepth == 0) {
    switch (rootMatch.result) {
      case FC_MATCH_NONE:
        DisplayParsingError("Unrecognized command", line, rootMatch.pos);
        return 0;
      case FC_MATCH_AMBIGUOUS:
        DisplayParsingError("Ambiguous command", line, rootMatch.pos);
        return 0;
      case FC_MATCH_HELP:
        return 0;
      default:
        break;
    }
    pos = rootMatch.pos;
    words = rootMatch.words;
    fromRoot = 1;
    if (rootIsCommand) {
      chosenTable = rootMatch.root;
      chosenIndex = rootMatch.index;
    } else {
      current = rootMatch.table;
    }
  } else {
    // Inside a group, a root command row is taken first. A root group match is saved and used only
    // if the group's own table matches nothing.
    if (rootMatch.result == FC_MATCH_HELP) return 0;
    if (rootIsCommand) {
      pos = rootMatch.pos;
      words = rootMatch.words;
      fromRoot = 1;
      chosenTable = rootMatch.root;
      chosenIndex = rootMatch.index;
    } else {
      if (rootMatch.result == FC_MATCH_PREFIX || rootMatch.result == FC_MATCH_EXACT) {
        saved = rootMatch;
        haveSaved = 1;
      }
      // After a root match the group's own table reads the line again from
      // its start, so a help word there prints the group's command list.
      // Otherwise the group's table reads on behind the help word ("help lock"
      // is the help of lock; a bare "help" lists the group).
      const int rereadHelp = helpMode == HELP_ON && helpFromWord && haveSaved;
      // For example, in a group, "help" alone after a root match rereads from lineStart, so the
      // group's table sees the help word and lists the group.
      pos = rereadHelp ? lineStart : start;
      current = GetTopCommandTable();
    }
  }

  // 7. Descend through groups until a command row is chosen.
  while (chosenIndex < 0) {
    // With help on and nothing left, descent stops, and step 8 prints the help of the table
    // reached.
    if (helpMode == HELP_ON && NothingLeft(line, pos)) break;
    const CVrenCmdCommandTable* table = current;
    int index = -1;
    int result = current->ParseCommand(this, line, pos, words, &table, &index);
    if (result == FC_MATCH_AMBIGUOUS) {
      DisplayParsingError("Ambiguous subcommand", line, pos);
      return 0;
    }
    if (result == FC_MATCH_HELP) return 0;
    if (result == FC_MATCH_EXACT || result == FC_MATCH_PREFIX) {
      if (index >= 0) {
        chosenTable = current;
        chosenIndex = index;
      } else {
        current = table;
      }
      continue;
    }
    // No match.
    if (words.GetLength() != 0) {
      // Words were matched but the rest fits no row. If only blanks remain, the group reached is
      // entered and SendLine returns 0. From a root match, every level is popped first and the
      // name is the words alone; otherwise the words are appended to the current group name.
      if (NothingLeft(line, pos)) {
        CFCString name;
        if (fromRoot) {
          while (m_groupDepth) PopCommandTable();
          name = words;
        } else {
          name = m_currentGroupName;
          name += words.GetString();
        }
        PushCommandTable(current, name);
        return 0;
      }
      DisplayParsingError("Unrecognized subcommand", line, pos);
      return 0;
    }
    // The saved root match is tried once, when the group's table matched nothing.
    if (haveSaved) {
      haveSaved = 0;
      words = saved.words;
      pos = saved.pos;
      current = saved.table;
      fromRoot = 1;
      continue;
    }
    DisplayParsingError("Unrecognized subcommand", line, pos);
    return 0;
  }

  // 8. Help.
  if (helpMode == HELP_ON) {
    // "Executing:" is skipped when the root help list already printed it. A chosen row prints its
    // summary; otherwise the current table prints its list.
    if (!helpPrinted) DisplayOutputF("Executing: %shelp\n", words.GetString());
    if (chosenIndex >= 0)
      chosenTable->OutputSummaryHelp(this, words, chosenIndex);
    else if (current)
      current->OutputHelp(this, words, 0, full);
    return 0;
  }

  // 9. Parameters, echo, handler.
  CParamValueArray params;
  // The handler runs only when the parameters parse and nothing but blanks follows them.
  if (!chosenTable->ParseCommandParameters(this, line, pos, words, params, chosenIndex)) return 0;
  if (!NothingLeft(line, pos)) {
    DisplayOutputF("Too many parameters\n");
    return 0;
  }
  // The echo ends in a newline and, for a group's command, carries the group name before the
  // words. A blank line follows the handler's output.
  words += "\n";
  CFCString echo;
  if (fromRoot) {
    echo = words;
  } else {
    echo = m_currentGroupName;
    echo += words.GetString();
  }
  InternalDisplayCleanLine(echo.GetString());
  int result = chosenTable->ExecuteCommand(this, chosenIndex, params);
  DisplayOutputF("\n");
  return result;
}
