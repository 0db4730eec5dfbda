// Comparing a program's output with an expected text in which "{{regex}}"
// marks what the emulator decides (dates, device names, ids): line by line,
// literal outside the marks; a mismatch is reported as a diff.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace scenario {

// Lines of a text; the last one may lack its newline (a prompt).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

inline std::string EscapeRegex(const std::string& literal) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : literal) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Whether one actual line fits one expected line.
inline bool LineMatches(const std::string& expected, const std::string& actual) {
  if (expected.find("{{") == std::string::npos) return expected == actual;
  std::string pattern;
  size_t at = 0;
  for (;;) {
    size_t open = expected.find("{{", at);
    if (open == std::string::npos) {
      pattern += EscapeRegex(expected.substr(at));
      break;
    }
    size_t close = expected.find("}}", open + 2);
    if (close == std::string::npos) return false;  // an unclosed mark matches nothing
    // A mark that ends in a brace of its own ("{{\d{6}}}") closes at the last two.
    while (close + 2 < expected.size() && expected[close + 2] == '}') ++close;
    pattern += EscapeRegex(expected.substr(at, open - at));
    pattern += "(?:" + expected.substr(open + 2, close - open - 2) + ")";
    at = close + 2;
  }
  return std::regex_match(actual, std::regex(pattern));
}

struct Result {
  bool same = true;
  std::string diff;  // "- expected" / "+ actual" lines around each difference
};

inline Result Compare(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> want = Lines(expected), got = Lines(actual);
  const size_t n = std::max(want.size(), got.size());
  std::vector<bool> ok(n);
  Result r;
  for (size_t i = 0; i < n; ++i) {
    ok[i] = i < want.size() && i < got.size() && LineMatches(want[i], got[i]);
    r.same = r.same && ok[i];
  }
  if (r.same) return r;
  constexpr size_t kContext = 2;
  size_t shownUpTo = 0;
  for (size_t i = 0; i < n; ++i) {
    if (ok[i]) continue;
    const size_t from = std::max(shownUpTo, i >= kContext ? i - kContext : 0);
    if (from > shownUpTo || (shownUpTo == 0 && from > 0)) r.diff += "@@ line " + std::to_string(from + 1) + "\n";
    for (size_t k = from; k < i; ++k) r.diff += "  " + want[k] + "\n";
    if (i < want.size()) r.diff += "- " + want[i] + "\n";
    if (i < got.size()) r.diff += "+ " + got[i] + "\n";
    shownUpTo = i + 1;
  }
  if (want.size() != got.size())
    r.diff += "(" + std::to_string(want.size()) + " lines expected, " + std::to_string(got.size()) + " written)\n";
  return r;
}

}  // namespace scenario
