// Command matching and parameter parsing: the context rule, one word against
// a table, a row's switches and positional parameters, and the handler call.
#include <cstring>
#include <new>

#include "api/fa_change_report.h"
#include "cli/vrencli.h"
#include "commands/fc_std_func.h"

// CompareContext reads this flag. When it is nonzero, a row whose mask has bit 0x01 or 0x08 but
// shares neither with the context is accepted before any other check, including the feature check.
int clusterForAll = 0;

namespace {

// Several words map to one value type, so they parse alike. The usage line in help still shows the
// word as written in the format.
struct TypeWord {
  const char* word;
  FC_VALUE_TYPE type;
};

// In matching order.
const TypeWord kTypeWords[] = {
    {"boolean", FC_TYPE_BOOLEAN},       {"integer", FC_TYPE_INTEGER},
    {"speed", FC_TYPE_INTEGER},         {"device_id", FC_TYPE_INTEGER},
    {"seconds", FC_TYPE_INTEGER},       {"degree", FC_TYPE_INTEGER},
    {"string", FC_TYPE_STRING},         {"scsi_device", FC_TYPE_SCSI_DEVICE},
    {"free_space", FC_TYPE_FREE_SPACE}, {"container", FC_TYPE_CONTAINER},
    {"enclosure", FC_TYPE_ENCLOSURE},   {"fan", FC_TYPE_COMPONENT},
    {"powersupply", FC_TYPE_COMPONENT}, {"slot", FC_TYPE_COMPONENT},
    {"sensor", FC_TYPE_COMPONENT},      {"door", FC_TYPE_COMPONENT},
};

const CFCString kHelpWord("help");

// "?" or the whole word "help" at pos.
int AtHelp(const CFCString& line, int pos) {
  // The "?" only has to be at pos; AtHelp does not move pos.
  if (line.At(pos) == '?') return 1;
  return line.MatchFullKeyword(kHelpWord, pos);
}

}  // namespace

// The mask has three parts. The low byte and the next byte each pass if they are zero or share a
// bit with the context, and every bit in the high 16 must be in the context. For example, mask 0x9
// with context 0x2 gives 0, or 1 when clusterForAll is set. Mask 0x20000 needs context bit
// 0x20000.
int CompareContext(unsigned rowMask, unsigned context) {
  if ((rowMask & 0x09) && !(rowMask & 0x09 & context) && clusterForAll) return 1;
  if ((rowMask & 0xFF) && !(rowMask & 0xFF & context)) return 0;
  if ((rowMask & 0xFF00) && !(rowMask & 0xFF00 & context)) return 0;
  unsigned features = rowMask & 0xFFFF0000u;
  return (features & context) == features ? 1 : 0;
}

// kTypeWords is tried in order and the first full match wins. If none matches, the result is 0
// with FC_TYPE_NONE. The switch code ignores this result, so an unknown switch type is parsed as
// FC_TYPE_NONE.
int GetFormatType(const CFCString& text, int& pos, FC_VALUE_TYPE& type) {
  for (const TypeWord& t : kTypeWords) {
    if (text.MatchFullKeyword(CFCString(t.word), pos)) {
      type = t.type;
      return 1;
    }
  }
  type = FC_TYPE_NONE;
  return 0;
}

// On a match, the full keyword plus a blank is appended to words even if it was typed abbreviated,
// and pos moves past it. On no match or an ambiguous match, pos goes back to start and words is
// unchanged. *table is written only for sub-table rows.
int CVrenCmdCommandTable::ParseCommand(CVrenCmdCLI* cli, const CFCString& line, int& pos, CFCString& words,
                                       const CVrenCmdCommandTable** table, int* index) const {
  line.PassBlankSpace(pos);
  if (AtHelp(line, pos)) {
    OutputHelp(cli, words, 0, 0);
    return FC_MATCH_HELP;
  }
  const u32 context = cli->GetCurrentContext();
  int result = FC_MATCH_NONE;
  int chosen = -1;
  int behind = pos;
  const int start = pos;
  for (u32 i = 0; i < m_count; ++i) {
    const SVrenCmdCommandEntry& row = m_rows[i];
    // Rows with no keyword, or whose mask rejects the current context, cannot be matched.
    if (!row.keyword || !CompareContext(row.contextMask, context)) continue;
    CFCString keyword(row.keyword);
    int p = start;
    if (line.MatchFullKeyword(keyword, p)) {
      result = FC_MATCH_EXACT;
      chosen = static_cast<int>(i);
      behind = p;
      break;
    }
    p = start;
    if (line.MatchPartialKeyword(keyword, p)) {
      if (result == FC_MATCH_PREFIX) {
        result = FC_MATCH_AMBIGUOUS;
        break;
      }
      result = FC_MATCH_PREFIX;
      chosen = static_cast<int>(i);
      behind = p;
    }
  }
  if (result == FC_MATCH_NONE || result == FC_MATCH_AMBIGUOUS) {
    pos = start;
    return result;
  }
  const SVrenCmdCommandEntry& row = m_rows[chosen];
  if (row.subTable) {
    if (table) *table = row.subTable;
    if (index) *index = -1;
  } else {
    if (index) *index = chosen;
  }
  words += row.keyword;
  words += " ";
  pos = behind;
  return result;
}

// Switches are read until the next non-blank character is not '/'. An unknown or ambiguous name is
// reported and returns 0. The row's own leading '/' is dropped because the line's '/' has already
// been consumed.
int CVrenCmdSwitchTable::ParseAllSwitches(CVrenCmdCLI* cli, const CFCString& line, int& pos, CFCString& words,
                                          CParamValueArray& params) const {
  const u32 context = cli->GetCurrentContext();
  for (;;) {
    line.PassBlankSpace(pos);
    if (line.At(pos) != '/') return 1;
    ++pos;
    int chosen = -1;
    int behind = pos;
    for (u32 i = 0; i < m_count; ++i) {
      const SVrenCmdSwitchEntry& row = m_rows[i];
      if (!row.name || !CompareContext(row.contextMask, context)) continue;
      CFCString name(row.name[0] == '/' ? row.name + 1 : row.name);
      int p = pos;
      if (line.MatchFullKeyword(name, p)) {
        chosen = static_cast<int>(i);
        behind = p;
        break;
      }
      p = pos;
      if (line.MatchPartialKeyword(name, p)) {
        if (chosen >= 0) {
          cli->DisplayParsingError("Ambiguous switch", line, pos);
          return 0;
        }
        chosen = static_cast<int>(i);
        behind = p;
      }
    }
    if (chosen < 0) {
      cli->DisplayParsingError("Unrecognized switch", line, pos);
      return 0;
    }
    const SVrenCmdSwitchEntry& row = m_rows[chosen];
    pos = behind;
    line.PassBlankSpace(pos);
    CFCString typeWord(row.type ? row.type : "");
    FC_VALUE_TYPE type = FC_TYPE_NONE;
    int tpos = 0;
    GetFormatType(typeWord, tpos, type);
    CFCString name(row.name);
    CFCString text;
    if (line.At(pos) == '=') {
      ++pos;
      line.PassBlankSpace(pos);
      if (!params.ParseSwitch(line, pos, type, name, &text)) {
        CFCString message;
        message.Format("Bad parameter, expecting to find %s", typeWord.GetString());
        cli->DisplayParsingError(message, line, pos);
        return 0;
      }
    } else if (type == FC_TYPE_BOOLEAN) {
      CFCString trueText("true");
      int tp = 0;
      if (!params.ParseSwitch(trueText, tp, type, name, &text)) {
        CFCString message;
        message.Format("Bad parameter, expecting to find %s", typeWord.GetString());
        cli->DisplayParsingError(message, line, pos);
        return 0;
      }
    } else {
      cli->DisplayParsingError("Expecting \"=\" after switch", line, pos);
      return 0;
    }
    // The full row name, slash included, is echoed into words, e.g. "/clear=true ".
    // OutputSummaryHelp cuts its title at the first '/' for this reason.
    words += name.GetString();
    words += "=";
    words += text.GetString();
    words += " ";
  }
}

// This runs after ParseAllSwitches, so every named row reaches params whether or not it was typed.
// Context masks are not checked here.
void CVrenCmdSwitchTable::AddUnusedSwitches(CParamValueArray& params) const {
  for (u32 i = 0; i < m_count; ++i) {
    const SVrenCmdSwitchEntry& row = m_rows[i];
    if (!row.name) continue;
    CFCString typeWord(row.type ? row.type : "");
    FC_VALUE_TYPE type = FC_TYPE_NONE;
    int tpos = 0;
    GetFormatType(typeWord, tpos, type);
    params.AddSwitchIfNotSpecified(type, CFCString(row.name));
  }
}

// Switches are parsed first. Then each format item is read: "!" is required, "?" is optional, and
// "~" repeats until the line ends. Text left after the last item is not examined.
int CVrenCmdCommandTable::ParseCommandParameters(CVrenCmdCLI* cli, const CFCString& line, int& pos,
                                                 CFCString& words, CParamValueArray& params, int index) const {
  if (index < 0 || static_cast<u32>(index) >= m_count) return 0;
  const SVrenCmdCommandEntry& row = m_rows[index];
  if (row.switchTable) {
    if (!row.switchTable->ParseAllSwitches(cli, line, pos, words, params)) return 0;
    row.switchTable->AddUnusedSwitches(params);
  }
  const CFCString format(row.format ? row.format : "");
  int fpos = 0;
  int optional = 0;
  int repeatStart = -1;
  for (;;) {
    format.PassBlankSpace(fpos);
    line.PassBlankSpace(pos);
    // Help anywhere among the parameters shows this row's summary and returns 0, so the handler is
    // not run.
    if (AtHelp(line, pos)) {
      OutputSummaryHelp(cli, words, index);
      return 0;
    }
    // After a "~" item, every pass starts over at that item until the line is empty.
    if (repeatStart >= 0) fpos = repeatStart;
    if (fpos >= format.GetLength()) return 1;
    const int itemStart = fpos;
    const char marker = format.At(fpos);
    const int lineEmpty = pos >= line.GetLength();
    if (marker == '!') {
      optional = 0;
    } else if (marker == '?') {
      // Once one "?" item meets an empty line, optional stays set until a "!" item clears it. For
      // "?integer" on an empty line, one unspecified integer is added and 1 is returned.
      if (lineEmpty) optional = 1;
    } else if (marker == '~') {
      if (lineEmpty) return 1;
      repeatStart = itemStart;
    } else {
      return 0;  // not a marker: a table error
    }
    ++fpos;
    const int typeStart = fpos;
    FC_VALUE_TYPE type = FC_TYPE_NONE;
    if (!GetFormatType(format, fpos, type)) return 0;
    CFCString typeWord;
    typeWord.GetMid(format.GetString(), typeStart, fpos);
    if (optional) {
      params.AddUnspecifiedParameter(type);
      continue;
    }
    const int before = pos;
    CFCString text;
    // A parse that consumes nothing counts as a failure. This also keeps a "~" item from looping
    // forever on text it cannot read.
    if (!params.ParseParameter(line, pos, type, &text) || pos <= before) {
      CFCString message;
      message.Format("Bad parameter, expecting to find %s", typeWord.GetString());
      cli->DisplayParsingError(message, line, before);
      return 0;
    }
    words += text.GetString();
    words += " ";
  }
}

// The context is checked again here even though matching already applied it. A row without a
// handler returns 0.
int CVrenCmdCommandTable::ExecuteCommand(CVrenCmdCLI* cli, int index, CParamValueArray& params) const {
  if (index < 0 || static_cast<u32>(index) >= m_count) return 0;
  const SVrenCmdCommandEntry& row = m_rows[index];
  if (!CompareContext(row.contextMask, cli->GetCurrentContext())) {
    cli->DisplayOutputF(
        "The specified command is not available from the current context.  Use the help command to determine "
        "the commands that are currently available.\n");
    return 0;
  }
  if (!row.handler) return 0;
  // Each command's report of what it changed starts empty.
  if (void* handle = cli->GetCommonInfo()->handle) FsaClearChangeReport(handle);
  // A command that runs out of memory fails; the program goes on.
  try {
    return row.handler(cli, params);
  } catch (const std::bad_alloc&) {
    return FsaCheckStatus(FSA_STS_OUT_OF_MEMORY, cli);
  }
}
