// A program run in a real terminal: a detached tmux session of fixed size on
// a tmux server of its own, driven with send-keys and read with capture-pane.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/wait_until.h"

class TmuxSession {
 public:
  // The tmux program, found on PATH; empty when there is none.
  static std::string TmuxPath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      std::string candidate = dir + "/tmux";
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
  }

  // Quotes a word for the shell that runs the session's command.
  static std::string Quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // Starts `command` (a shell command line) in a cols x rows terminal.
  TmuxSession(int cols, int rows, const std::string& command) : tmux_(TmuxPath()) {
    static std::atomic<int> counter{0};
    socket_ = "qrtc" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    if (tmux_.empty()) return;
    // Leak checking is off for the program in the terminal: when the session
    // is killed under it, the leak checker's exit scan can hang and leave the
    // process spinning.
    ProgramResult r = Run({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                           std::to_string(rows), "-e", "ASAN_OPTIONS=detect_leaks=0", command});
    started_ = r.exitStatus == 0;
    if (started_) {
      socketPath_ = Run({"display-message", "-p", "-t", "t", "#{socket_path}"}).out;
      while (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
      panePid_ = std::atoi(Run({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out.c_str());
    }
  }

  // Ends the server (and with it the program) and removes its socket file,
  // which tmux leaves behind.
  ~TmuxSession() {
    if (tmux_.empty()) return;
    Run({"kill-server"});
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    // Whatever the pane ran must not outlive the test: the pane's shell leads
    // the process group of everything it started.
    if (panePid_ > 1) kill(-panePid_, SIGKILL);
  }

  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }

  // Key names as tmux knows them (Enter, Up, BSpace, C-c, ...).
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    Run(args);
  }

  // Text typed as it stands.
  void Type(const std::string& text) { Run({"send-keys", "-t", "t", "-l", text}); }

  void Resize(int cols, int rows) {
    Run({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }

  // The screen, one string per row, trailing blanks removed (wrapped rows
  // joined when `join`).
  std::vector<std::string> Screen(bool join = false) {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "t"};
    if (join) args.push_back("-J");
    std::vector<std::string> rows;
    std::stringstream lines(Run(args).out);
    std::string line;
    while (std::getline(lines, line)) {
      size_t end = line.find_last_not_of(' ');
      rows.push_back(end == std::string::npos ? std::string() : line.substr(0, end + 1));
    }
    return rows;
  }

  std::string ScreenText(bool join = false) {
    std::string all;
    for (const std::string& row : Screen(join)) all += row + "\n";
    return all;
  }

  // All rows run together: a text that curses wrapped over several rows
  // reads as one.
  std::string ScreenFlat() {
    std::string all;
    for (const std::string& row : Screen()) all += row;
    return all;
  }

  // The row the cursor is on, and its column.
  int CursorRow() { return Number("#{cursor_y}"); }
  int CursorColumn() { return Number("#{cursor_x}"); }
  std::string CursorLine() {
    std::vector<std::string> rows = Screen();
    int row = CursorRow();
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[row] : std::string();
  }

  // Looks at the screen until `done` holds; false after `seconds`.
  bool WaitUntil(const std::function<bool()>& done, int seconds = 30,
                 CallSite where = CallSite::Here()) {
    return ::WaitUntil(done, std::chrono::seconds(seconds), where);
  }

  bool WaitForText(const std::string& text, bool join = false, int seconds = 30,
                   CallSite where = CallSite::Here()) {
    return WaitUntil([&] { return ScreenText(join).find(text) != std::string::npos; }, seconds, where);
  }

 private:
  ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_});
    return RunProgram(tmux_, args, "", {}, 30);
  }

  int Number(const std::string& format) {
    std::string out = Run({"display-message", "-p", "-t", "t", format}).out;
    try {
      return std::stoi(out);
    } catch (...) {
      return -1;
    }
  }

  std::string tmux_;
  std::string socket_;
  std::string socketPath_;
  bool started_ = false;
  int panePid_ = 0;
};
