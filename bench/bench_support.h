// What the benchmark programs share: the programs built beside them, a
// controller emulator of their own, and a program run to its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// A program of the build, in the folder this benchmark program runs from
// (build/bin, or the folder it was installed to).
inline std::string ProgramBesideThis(const char* name) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + name;
}

// Points the port layer's host disk tools at the emulator's stand-ins beside
// this program (the variable's name is passed in: port/faux_ctrprep.h).
inline void UseHostToolsBesideThis(const char* variable) {
  const std::string self = ProgramBesideThis("ctlemu");
  setenv(variable, self.substr(0, self.rfind('/')).c_str(), 1);
}

// Runs a program with its output thrown away and waits for its end; its
// exit status, or -1 when it could not be run or ended by a signal.
inline int RunToEnd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One emulator (the ctlemu beside this program) for the whole run, in a run
// directory of its own that this process's driver boundary is pointed at;
// with a configuration (JSON) when one is given, else its built-in default,
// and `extraArgs` on its command line (such as --clock-rate R).
class BenchEmulator {
 public:
  explicit BenchEmulator(const std::string& configJson = "", const std::vector<std::string>& extraArgs = {})
      : program_(ProgramBesideThis("ctlemu")) {
    char tmpl[] = "/tmp/qrt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string config = dir_ + "/config.json";
    std::vector<std::string> args{program_, "--dir", dir_};
    if (!configJson.empty()) {
      FILE* f = std::fopen(config.c_str(), "w");
      if (!f) return;
      std::fputs(configJson.c_str(), f);
      std::fclose(f);
      args.insert(args.end(), {"--config", config});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setenv("CTLEMU_DIR", dir_.c_str(), 1);
    ready_ = pid_ > 0 && RunToEnd({program_, "--dir", dir_, "wait-ready", "20"}) == 0;
  }
  ~BenchEmulator() {
    if (pid_ > 0) {
      RunToEnd({program_, "--dir", dir_, "stop"});
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) RunToEnd({"/bin/rm", "-rf", dir_});
  }
  BenchEmulator(const BenchEmulator&) = delete;
  BenchEmulator& operator=(const BenchEmulator&) = delete;

  bool Ready() const { return ready_; }
  // What a control verb (such as "request-log") printed.
  std::string Control(const std::string& verb) const {
    std::string command = program_ + " --dir " + dir_ + " " + verb;
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }
  // The number of requests in the emulator's request log.
  long LoggedRequests() const {
    long lines = 0;
    for (char c : Control("request-log")) lines += c == '\n';
    return lines;
  }
  const std::string& Dir() const { return dir_; }
  const std::string& Program() const { return program_; }

 private:
  std::string program_;
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};
