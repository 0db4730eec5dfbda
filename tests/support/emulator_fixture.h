// Starts a real ctlemu process (path from the environment's CTLEMU) in a
// fresh run directory with a configuration made for the test, waits until it
// answers, and stops it afterwards.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class EmulatorProcess {
 public:
  // `configJson` is the emulator's configuration; empty means its built-in
  // default (qvd0 with two channels of four disks).
  explicit EmulatorProcess(const std::string& configJson = "");
  ~EmulatorProcess();  // stops the emulator and removes the run directory
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Starts the emulator and waits (bounded) until it answers; false when it
  // did not come up (its output is in Log()). `extraArgs` are added to its
  // command line (such as --clock-rate R).
  bool Start(const std::vector<std::string>& extraArgs = {});
  // Asks it to stop and waits for the process; kills it if it does not end.
  // A model that broke an invariant while it ran fails the current test.
  void Stop();
  // Kills it with SIGKILL: nothing is cleaned up, as after a crash. A broken
  // invariant fails the current test here too.
  void Kill();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  const std::string& Dir() const { return dir_; }
  // Points this process's driver boundary at this emulator (CTLEMU_DIR).
  void UseForThisProcess() const;

  // Sends a control verb; true when it was carried out. `reply` gets the text.
  bool Control(const std::vector<std::string>& words, std::string* reply = nullptr) const;
  // The reply text of a verb that must succeed ("" when it failed).
  std::string Query(const std::vector<std::string>& words) const;
  // The number after `"key":` in the counters verb's reply (-1 if absent).
  long Counter(const std::string& key) const;
  // Waits (bounded) until a counter reaches `value`; the emulator notices a
  // closed descriptor a little after the close returns.
  bool WaitForCounter(const std::string& key, long value) const;

  std::string Log() const;  // what the emulator printed

  // A model that broke an invariant while it ran fails the current test.
  void FailOnBrokenInvariants() const;

  // Starts the running emulator over with `configJson` (empty: the default),
  // as a new emulator in the same directory would start: every client is
  // disconnected, the model, request log, injections and counters are new,
  // and its log is emptied. False when it does not answer.
  bool ResetTo(const std::string& configJson);

  // An emulator of this test process that a finished test handed back, reset
  // to `configJson`; null when there is none (start one of your own). One is
  // kept at a time; it stops when the process ends.
  static std::unique_ptr<EmulatorProcess> TakeSpare(const std::string& configJson);
  // The spare when there is one, else a new emulator started; Running()
  // tells whether it came up (its output is in Log()).
  static std::unique_ptr<EmulatorProcess> TakeSpareOrStart(const std::string& configJson);
  // Hands an emulator back for the next test, after its invariants are
  // checked; one that no longer runs, or when one is already kept, is
  // stopped and its directory removed.
  static void HandBack(std::unique_ptr<EmulatorProcess> emulator);

 private:
  void WriteConfig(const std::string& configJson) const;

  std::string dir_;
  pid_t pid_ = -1;
};
