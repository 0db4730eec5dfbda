// Runs a built program as a child process with arguments and standard input,
// and collects what it prints and how it ended.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/bound_log.h"

struct ProgramResult {
  std::string out;   // standard output
  std::string err;   // standard error
  int exitStatus = -1;  // exit status, or -1 when it ended by a signal
  int signal = 0;       // the signal that ended it, 0 when it exited
};

// Runs `path` with `args`, feeding `input` on its standard input (then closing it).
// `env` adds or replaces environment variables. `timeoutSeconds` bounds the run:
// a program still running then is killed and the result says so by its signal.
// Only a hang reaches the bound: a run takes at most a twentieth of it on a
// quiet machine (the longest, about five seconds, are the program's own
// five-second wait after it fails a disk), so a machine whose every core is
// busy stays far from it.
// The time the run took is noted under `where` (support/bound_log.h).
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input,
                         const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 120,
                         CallSite where = CallSite::Here());

// As RunProgram, with `env` as the whole environment: nothing is inherited.
ProgramResult RunProgramInEnvironment(const std::string& path, const std::vector<std::string>& args,
                                      const std::string& input,
                                      const std::map<std::string, std::string>& env,
                                      int timeoutSeconds = 120,
                                      CallSite where = CallSite::Here());

// Paths of the programs under test, from the environment CTest gives.
std::string QrtcliPath();
std::string CtlemuPath();
std::string SourceDir();
