// Knowing, without sleeping for a guess, that a running qrtcli has started a
// device task on the controller and now waits for it, so that a test can
// move the emulator's clock (or fail the task) only then.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "support/emulator_fixture.h"
#include "support/wait_until.h"

// How often the program has asked adapter 0 for a task's details (request
// 103 of the event channel's command 700). The log is searched as text: a
// test looks again and again while the program waits, and parsing every
// line of a long log each time would cost more than the program's own run.
inline size_t TaskDetailRequests(const EmulatorProcess& emu, u32 task) {
  const std::string log = emu.Query({"request-log"});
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

// Waits (bounded) until the program waits for the task it started of one of
// the job types: it has asked twice for the task's details, the second time
// from the wait itself, after its watch on the task's reports is in place.
// The task's id, or 0 when the program did not get there (it reported an
// error, or no such task started).
inline u32 WaitUntilWaitingForTask(LiveProgram& cli, const EmulatorProcess& emu, std::initializer_list<u32> types) {
  u32 task = 0;
  bool waiting = false;
  WaitUntil([&] {
    if (Contains(cli.Output(), "Command Error")) return true;
    if (task == 0) {
      const nlohmann::json jobs = nlohmann::json::parse(emu.Query({"dump", "0", "jobs"}))["jobs"];
      for (const nlohmann::json& j : jobs)
        for (u32 type : types)
          if (j["type"] == type) task = j["id"].get<u32>();
    }
    waiting = task != 0 && TaskDetailRequests(emu, task) >= 2;
    return waiting;
  });
  return waiting ? task : 0;
}
