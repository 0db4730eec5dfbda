// A qrtcli that keeps running while a test feeds it lines and reads what it
// has written so far, a per-test directory for its files, and small text
// helpers for what it writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/plain_output.h"
#include "support/run_program.h"
#include "support/wait_until.h"

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A per-test directory for files the program writes.
class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/qrt-e2e-XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A qrtcli that keeps running while the test feeds it lines; its output goes
// to a file so that it never blocks on a full pipe.
class LiveProgram {
 public:
  // `env` adds variables to the program's environment or replaces them.
  LiveProgram(const std::vector<std::string>& args, const std::string& outputFile,
              const std::map<std::string, std::string>& env = {})
      : outputFile_(outputFile) {
    // A program that ended early makes a write to its input fail, not end
    // the test process (which would leave its emulator behind).
    signal(SIGPIPE, SIG_IGN);
    int in[2];
    if (pipe(in) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // It ends with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(in[0], 0);
      int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      close(in[0]);
      close(in[1]);
      close(out);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> all{QrtcliPath()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    input_ = in[1];
  }
  ~LiveProgram() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Send(const std::string& text) {
    if (input_ < 0) return;
    EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()))
        << "the program has ended";
  }
  // Waits (bounded) until the output holds `text` at least `times` times;
  // false at once when the program has ended without it.
  bool WaitForOutput(const std::string& text, size_t times = 1) {
    return WaitForOutputThat([&](const std::string& out) { return Count(out, text) >= times; });
  }
  // Waits (bounded) until `done` holds for the output so far; false at once
  // when the program has ended without it.
  bool WaitForOutputThat(const std::function<bool(const std::string&)>& done) {
    WaitUntil([&] { return Ended() || done(Output()); });
    return done(Output());
  }
  // Waits (bounded) until the program's main thread is blocked reading its
  // standard input: the read system call (0) on descriptor 0.
  bool WaitUntilReadingInput() {
    bool reading = false;
    WaitUntil([&] {
      if (Ended()) return true;
      reading = ReadFile("/proc/" + std::to_string(pid_) + "/syscall").rfind("0 0x0 ", 0) == 0;
      return reading;
    });
    return reading;
  }
  // Sends a signal to the running program and waits (bounded) until one of
  // its threads has taken it: it is no longer pending for the process. False
  // when the program has ended, or still has the signal pending at `bound`.
  bool Signal(int sig, std::chrono::milliseconds bound = kWaitBound) {
    if (Ended() || kill(pid_, sig) != 0) return false;
    const unsigned long long bit = 1ull << (sig - 1);
    bool taken = false;
    WaitUntil(
        [&] {
          if (Ended()) return true;
          const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
          const size_t at = status.find("ShdPnd:");
          if (at == std::string::npos) return true;
          taken = (std::strtoull(status.c_str() + at + 7, nullptr, 16) & bit) == 0;
          return taken;
        },
        bound);
    return taken && !Ended();
  }
  // Ends the input and waits (bounded) for the exit status; -2 when the
  // program did not end.
  int Finish() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    return WaitUntil([&] { return Ended(); }) ? exitStatus_ : -2;
  }
  std::string Output() const { return ReadFile(outputFile_); }

 private:
  // Whether the program has ended; its exit status (-1 for a signal) is kept.
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  std::string outputFile_;
  pid_t pid_ = -1;
  int input_ = -1;
  int exitStatus_ = -1;
};
