// Helpers for reading what qrtcli writes in plain mode: a whole file, the
// output behind the start-up banner, and that output without the status
// line's progress reports.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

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
// events arrive, so wherever they fall in the output. One that comes while
// the program waits at its prompt is written below the prompt, which is then
// shown again; that repeated prompt goes with it.
inline std::string WithoutProgressLines(const std::string& out) {
  static const std::regex atPrompt("([^\n]*> )\n(?:Stat:[^\n]*\n)+\\1");
  static const std::regex progress("Stat:[^\n]*\n");
  std::string text = out;
  for (;;) {
    std::string fewer = std::regex_replace(text, atPrompt, "$1");
    if (fewer == text) break;
    text = std::move(fewer);
  }
  return std::regex_replace(text, progress, "");
}
