// A controller emulator of its own for a benchmark run, in a fresh run
// directory, with an optional configuration; CTLEMU names the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// Runs a controller emulator in a fresh temporary directory for the object's lifetime and stops it
// and removes its files on destruction; copying is deleted so one object owns the process and
// directory.
class BenchEmulator {
 public:
  explicit BenchEmulator(const std::string& configJson = "") {
    char templ[] = "/tmp/ctlemu-bench-XXXXXX";
    // Without a directory, dir_ stays empty and pid_ -1, so the destructor does nothing.
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    const std::string config = dir_ + "/config.json";
    if (!configJson.empty()) std::ofstream(config) << configJson;
    // CTLEMU in the environment overrides the built-in CTLEMU_PATH.
    const char* path = std::getenv("CTLEMU") ? std::getenv("CTLEMU") : CTLEMU_PATH;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (configJson.empty())
        execl(path, path, "--dir", dir_.c_str(), static_cast<char*>(nullptr));
      else
        execl(path, path, "--dir", dir_.c_str(), "--config", config.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails.
      _exit(127);
    }
    setenv("CTLEMU_DIR", dir_.c_str(), 1);
    // Waits up to 1500 × 10 ms = 15 s for the control file; on timeout the constructor returns
    // anyway.
    for (int i = 0; i < 1500 && access((dir_ + "/control").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~BenchEmulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      // Only these two files are removed; rmdir fails if anything else is left in the directory.
      for (const char* f : {"/state.json", "/config.json"}) unlink((dir_ + f).c_str());
      rmdir(dir_.c_str());
    }
  }
  BenchEmulator(const BenchEmulator&) = delete;
  BenchEmulator& operator=(const BenchEmulator&) = delete;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};
