// Helpers shared by the channel and event tests: configurations for the
// emulator and the port layer's statuses as the tests see them.
#pragma once

#include <string>
#include <vector>

#include "messages/intl_msg.h"

// A configuration of the given adapter descriptions (JSON objects).
inline std::string EmulatorConfig(const std::vector<std::string>& adapters) {
  std::string s = "{\"adapters\":[";
  for (size_t i = 0; i < adapters.size(); ++i) s += (i ? "," : "") + adapters[i];
  return s + "]}";
}

inline std::string Adapter(int index, const std::string& more = "") {
  return "{\"index\":" + std::to_string(index) + (more.empty() ? "" : "," + more) + "}";
}

// The status a call threw, or 1 when it threw nothing.
template <class F>
FSA_STATUS StatusOf(F&& f) {
  try {
    f();
  } catch (FSA_STATUS s) {
    return s;
  }
  return 1;
}

inline std::string StatusText(FSA_STATUS status) {
  char text[FSA_ERROR_TEXT_SIZE] = {};
  FsaGetErrorTextA(status, text);
  return text;
}
