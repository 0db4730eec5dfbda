// Knowing, without sleeping for a guess, that a running qrtcli has started a
// device task on the controller and now waits for it, so that a test can
// move the emulator's clock (or fail the task) only then.
#pragma once

#include <chrono>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "support/emulator_fixture.h"

// How often the program has asked adapter 0 for a task's details (request
// 103 of the event channel's command 700).
inline size_t TaskDetailRequests(const EmulatorProcess& emu, u32 task) {
  size_t n = 0;
  std::istringstream log(emu.Query({"request-log"}));
  std::string line;
  while (std::getline(log, line)) {
    if (line.empty() || line[0] != '{') continue;
    const nlohmann::json e = nlohmann::json::parse(line);
    if (!e.contains("fib") || e["fib"]["Command"] != 700) continue;
    const nlohmann::json& w = e["fib"]["words"];
    n += w.size() >= 2 && w[0] == 103 && w[1] == task;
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
  for (int i = 0; i < 1000; ++i) {
    if (Contains(cli.Output(), "Command Error")) return 0;
    if (task == 0) {
      const nlohmann::json jobs = nlohmann::json::parse(emu.Query({"dump", "0", "jobs"}))["jobs"];
      for (const nlohmann::json& j : jobs)
        for (u32 type : types)
          if (j["type"] == type) task = j["id"].get<u32>();
    } else if (TaskDetailRequests(emu, task) >= 2) {
      return task;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
