// Counting, in the emulator's request log, how often a program asked for a
// task's details: a program that waits for a task asks once more from the
// wait itself, after its watch on the task's reports is in place.
#pragma once

#include <cstddef>
#include <string>

#include "api/fsa_types.h"

// How often the program has asked adapter 0 for a task's details (request
// 103 of the event channel's command 700). The log is searched as text: a
// test looks again and again while the program waits, and parsing every
// line of a long log each time would cost more than the program's own run.
inline size_t TaskDetailRequestsIn(const std::string& log, u32 task) {
  // The request's FIB comes before its reply in a line, each with its words.
  const std::string request = "\"fib\":{\"Command\":700,";
  const std::string words = "\"words\":[";
  const std::string asked = "103," + std::to_string(task);
  size_t n = 0;
  for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
    const size_t first = log.find(words, at);
    if (first == std::string::npos) break;
    const size_t end = first + words.size() + asked.size();
    n += log.compare(first + words.size(), asked.size(), asked) == 0 && end < log.size() &&
         (log[end] == ',' || log[end] == ']');
  }
  return n;
}

