// Help output: the word-wrapped layout of one help entry, a table's command
// list (as a tree of groups), and one command's title, usage line and switches.
#include <memory>
#include <new>
#include <string>

#include "cli/vrencli.h"
#include "console/fcux_misc.h"
#include "messages/intl_msg.h"

namespace {

constexpr u32 kHelpTextSize = 400;

// Where the line that starts at `start` ends: at the end of the text when it
// comes within `room` characters, else at the last blank seen, else (no
// blank) right after `room` characters.
size_t FindBreak(const std::string& text, size_t start, size_t room) {
  size_t lastBlank = std::string::npos;
  size_t i = start;
  for (; i < text.size() && i - start < room; ++i)
    if (text[i] == ' ') lastBlank = i;
  if (i >= text.size()) return text.size();
  return lastBlank != std::string::npos ? lastBlank : i;
}

// The words text without trailing blanks.
std::string Trimmed(const CFCString& words) {
  std::string text(words.GetString());
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

void CVrenCmdCLI::DisplayHelpTranslate(int indent, int width, const char* title, unsigned messageId) {
  char fixed[kHelpTextSize] = "";
  u32 size = kHelpTextSize;
  u32 status = FsaGetStringA(fixed, &size, messageId);
  if (status == FSA_MSG_BUFFER_TOO_SMALL && size > kHelpTextSize) {
    // A longer text is shown whole rather than not at all.
    std::unique_ptr<char[]> large(new (std::nothrow) char[size]);
    u32 largeSize = size;
    if (large && FsaGetStringA(large.get(), &largeSize, messageId) == FSA_MSG_OK) {
      DisplayHelp(indent, width, title, large.get());
      return;
    }
  }
  // A text that cannot be fetched leaves the entry with its title alone.
  DisplayHelp(indent, width, title, status == FSA_MSG_OK ? fixed : "");
}

void CVrenCmdCLI::DisplayHelp(int indent, int width, const char* title, const char* text) {
  std::string head(static_cast<size_t>(indent > 0 ? indent : 0), ' ');
  if (title) head += title;
  if (title && *title) head += " - ";
  const std::string body(text ? text : "");
  const int headLength = static_cast<int>(head.size());
  const int hang = headLength < width / 3 ? headLength : width / 3;

  // Every line takes at least one character, so a narrow screen cannot stall.
  const int firstRoom = width - headLength;
  size_t brk = FindBreak(body, 0, static_cast<size_t>(firstRoom > 0 ? firstRoom : 0));
  DisplayOutputF("%s\n", (head + body.substr(0, brk)).c_str());

  const int room = width - hang > 0 ? width - hang : 1;
  const std::string hangText(static_cast<size_t>(hang > 0 ? hang : 0), ' ');
  while (brk < body.size()) {
    size_t start = body[brk] == ' ' ? brk + 1 : brk;
    brk = FindBreak(body, start, static_cast<size_t>(room));
    DisplayOutputF("%s\n", (hangText + body.substr(start, brk - start)).c_str());
  }
}

void CVrenCmdCommandTable::OutputHelp(CVrenCmdCLI* cli, const CFCString& prefix, int indent, int full) const {
  const int width = fcos_getScreenWidth();
  const u32 context = cli->GetCurrentContext();
  for (u32 i = 0; i < m_count; ++i) {
    const SVrenCmdCommandEntry& row = m_rows[i];
    if (!row.keyword || !CompareContext(row.contextMask, context)) continue;
    CFCString title(prefix);
    const int length = title.GetLength();
    if (length != 0 && title.At(length - 1) != ' ') title += " ";
    title += row.keyword;
    if (full)
      OutputSummaryHelp(cli, title, static_cast<int>(i));
    else
      cli->DisplayHelpTranslate(indent, width, title.GetString(), row.helpId);
    if (row.subTable) row.subTable->OutputHelp(cli, title, indent + 4, full);
  }
}

void CVrenCmdCommandTable::OutputSummaryHelp(CVrenCmdCLI* cli, const CFCString& words, int index) const {
  if (index < 0 || static_cast<u32>(index) >= m_count) return;
  const SVrenCmdCommandEntry& row = m_rows[index];
  const int width = fcos_getScreenWidth();
  const std::string trimmed = Trimmed(words);

  // Switches echoed into the words text are not part of the title.
  std::string title = trimmed;
  size_t slash = title.find('/');
  if (slash != std::string::npos) title = title.substr(0, slash > 0 ? slash - 1 : 0);
  cli->DisplayHelpTranslate(0, width, title.c_str(), row.helpId);

  if (!row.subTable && CompareContext(row.contextMask, cli->GetCurrentContext())) {
    std::string usage = trimmed;
    const std::string format(row.format ? row.format : "");
    size_t pos = 0;
    while (pos < format.size()) {
      while (pos < format.size() && format[pos] == ' ') ++pos;
      if (pos >= format.size()) break;
      const char marker = format[pos++];
      size_t end = format.find(' ', pos);
      if (end == std::string::npos) end = format.size();
      const std::string type = format.substr(pos, end - pos);
      pos = end;
      if (marker == '?')
        usage += " [{" + type + "}]";
      else if (marker == '~')
        usage += " [{" + type + "}...]";
      else
        usage += " {" + type + "}";
    }
    cli->DisplayHelp(2, width, "FORMAT", usage.c_str());
  }
  if (row.switchTable) row.switchTable->OutputSummaryHelp(cli);
}

void CVrenCmdSwitchTable::OutputSummaryHelp(CVrenCmdCLI* cli) const {
  const int width = fcos_getScreenWidth();
  const u32 context = cli->GetCurrentContext();
  for (u32 i = 0; i < m_count; ++i) {
    const SVrenCmdSwitchEntry& row = m_rows[i];
    if (!row.name || !CompareContext(row.contextMask, context)) continue;
    cli->DisplayHelpTranslate(4, width, row.name, row.helpId);
  }
}
