// Helpers for reading what qrtcli writes in plain mode: a whole file, the
// output behind the start-up banner, and that output without the status
// line's progress reports.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The plain banner: a line of 80 dashes, the title and notice, the dashes
// again and an empty line. Returns the output behind it, or the whole output
// when there is none.
inline std::string StripBanner(const std::string& out, bool* found = nullptr) {
  const std::string dashes(80, '-');
  if (found) *found = false;
  if (out.compare(0, dashes.size() + 1, dashes + "\n") != 0) return out;
  size_t second = out.find("\n" + dashes + "\n", dashes.size());
  if (second == std::string::npos) return out;
  size_t end = second + 1 + dashes.size() + 1;
  if (out.compare(end, 1, "\n") != 0) return out;
  if (found) *found = true;
  return out.substr(end + 1);
}

// The status line's task-progress reports: written when the controller's
// events arrive, so between any two lines of the output. Only whole lines
// that begin with "Stat:" are taken out: a report written into the middle of
// a line leaves that line split, and the difference shows. One that comes
// while the program waits at its prompt is written below the prompt, which
// is then shown again: the prompt's line before the reports goes with them
// when the line after them begins with the same prompt. Line by line, so
// that any number of reports costs no more than their length.
inline std::string WithoutProgressLines(const std::string& out) {
  std::vector<std::string_view> kept;  // each line with its newline, if it has one
  // The last kept line is a prompt that the reports since it follow directly.
  bool reportsBelowPrompt = false;
  const std::string_view text(out);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? end : end + 1 - at);
    at += line.size();
    if (line.back() == '\n' && line.starts_with("Stat:")) {
      reportsBelowPrompt = reportsBelowPrompt || (!kept.empty() && kept.back().ends_with("> \n"));
      continue;
    }
    if (reportsBelowPrompt && line.starts_with(kept.back().substr(0, kept.back().size() - 1))) kept.pop_back();
    reportsBelowPrompt = false;
    kept.push_back(line);
  }
  std::string result;
  result.reserve(out.size());
  for (std::string_view line : kept) result += line;
  return result;
}

// What each command after the first (the open) wrote, from its "Executing:"
// line to the next one; the closing `exit` is left out.
inline std::vector<std::string> CommandBlocks(const std::string& out) {
  std::vector<std::string> blocks;
  const std::string executing = "Executing: ";
  size_t at = out.find(executing);
  bool first = true;
  while (at != std::string::npos) {
    const size_t next = out.find(executing, at + 1);
    const std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next;
    if (first || block.rfind("Executing: exit", 0) == 0) {
      first = false;
      continue;
    }
    blocks.push_back(block);
  }
  return blocks;
}
