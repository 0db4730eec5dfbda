// Helpers shared by the port-layer tests: a counted polling sleep, a clock
// whose wait limits pass at once, a private temporary directory and a trace
// session that writes into it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/faux_debug.h"
#include "port/faux_threads.h"

// Replaces the polling sleep while alive: waits run at once and their steps
// are counted.
class CountedSleep {
 public:
  CountedSleep() {
    steps() = 0;
    millis() = 0;
    m_previous = faux_SetSleepHook(&CountedSleep::Step);
  }
  ~CountedSleep() { faux_SetSleepHook(m_previous); }
  static std::atomic<long>& steps() {
    static std::atomic<long> n{0};
    return n;
  }
  static std::atomic<long>& millis() {
    static std::atomic<long> n{0};
    return n;
  }
  // Called on every step after counting it, when set.
  static std::atomic<void (*)(long step)>& onStep() {
    static std::atomic<void (*)(long)> fn{nullptr};
    return fn;
  }

 private:
  static void Step(unsigned ms) {
    long n = ++steps();
    millis() += ms;
    if (auto fn = onStep().load()) fn(n);
  }
  FAUX_SLEEP_HOOK m_previous;
};

// Replaces the clock of the port layer's timed waits while alive: every
// wait that would block asks here first; the limit is recorded and passes
// at once, unless onWait() is set, whose answer decides (false: the wait
// blocks for real).
class InstantLimits {
 public:
  InstantLimits() {
    waits() = 0;
    lastLimit() = 0;
    onWait() = nullptr;
    m_previous = faux_SetWaitLimitHook(&InstantLimits::Ask);
  }
  ~InstantLimits() {
    faux_SetWaitLimitHook(m_previous);
    onWait() = nullptr;
  }
  static std::atomic<long>& waits() {
    static std::atomic<long> n{0};
    return n;
  }
  static std::atomic<unsigned>& lastLimit() {
    static std::atomic<unsigned> ms{0};
    return ms;
  }
  static std::atomic<bool (*)(unsigned limitMs)>& onWait() {
    static std::atomic<bool (*)(unsigned)> fn{nullptr};
    return fn;
  }

 private:
  static bool Ask(unsigned limitMs) {
    ++waits();
    lastLimit() = limitMs;
    auto fn = onWait().load();
    return fn ? fn(limitMs) : true;
  }
  FAUX_WAIT_LIMIT_HOOK m_previous;
};

// A fresh directory under /tmp, removed with its files at the end.
class TempDir {
 public:
  // Lower case only: the trace file name is always lower-cased.
  TempDir() {
    static std::atomic<int> counter{0};
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      std::string path = "/tmp/qrt-port-" + std::to_string(getpid()) + "-" +
                         std::to_string(counter++) + "-" + std::to_string(attempt);
      if (mkdir(path.c_str(), 0700) == 0) m_path = path;
    }
  }
  ~TempDir() {
    if (!m_path.empty()) {
      std::string cmd = "rm -rf '" + m_path + "'";
      int rc = std::system(cmd.c_str());
      (void)rc;
    }
  }
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Tracing on into a file of a private directory for the life of the object;
// the trace is off again afterwards.
class TraceSession {
 public:
  explicit TraceSession(int level = 5, bool allModules = true) {
    std::string name = m_dir.file("trace.log");
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    FsaUxDbgFileSetName(buffer.data());
    FsaUxDbgFileClrModule(0xFFFFFFFFu, 0xFFFFFFFFu);
    FsaUxDbgFileSetLevel(level);
    if (allModules) FsaUxDbgFileSetAll();
  }
  ~TraceSession() {
    FsaUxDbgFileSetLevel(0);
    FsaUxDbgFileClrModule(0xFFFFFFFFu, 0xFFFFFFFFu);
  }
  std::string path() const { return FsaUxDbgFileGetName(); }
  std::string text() const { return ReadFile(path()); }
  std::vector<std::string> lines() const { return ReadLines(path()); }
  const TempDir& dir() const { return m_dir; }

 private:
  TempDir m_dir;
};
