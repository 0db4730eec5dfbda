// Runs a built program as a child process with arguments and standard input,
// and collects what it prints and how it ended.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProgramResult {
  std::string out;   // standard output
  std::string err;   // standard error
  int exitStatus = -1;  // exit status, or -1 when it ended by a signal
  int signal = 0;       // the signal that ended it, 0 when it exited
};

// Runs `path` with `args`, feeding `input` on its standard input (then closing it).
// `env` adds or replaces environment variables. `timeoutSeconds` bounds the run:
// a program still running then is killed and the result says so by its signal.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input,
                         const std::map<std::string, std::string>& env = {},
                         int timeoutSeconds = 60);

// As RunProgram, with `env` as the whole environment: nothing is inherited.
ProgramResult RunProgramInEnvironment(const std::string& path, const std::vector<std::string>& args,
                                      const std::string& input,
                                      const std::map<std::string, std::string>& env,
                                      int timeoutSeconds = 60);

// Paths of the programs under test, from the environment CTest gives.
std::string QrtcliPath();
std::string CtlemuPath();
std::string SourceDir();
