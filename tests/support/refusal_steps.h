// "Refuse each changing step in turn": an end-to-end check of a command of
// the built program that changes the controller in several requests.
//
// A test describes the run (an emulator configuration, control verbs that
// set the scene, the program's commands after `open qvd0`) and the kinds of
// request that change the controller, as `force-reply` names them (family
// and command: {"cluster", 5}, {"ct", 17}, {"method", N}, {"fib", N}...),
// each with the reply code a refusal of it answers.
//
//   1. Survey() resets the emulator to the configuration, applies the verbs,
//      runs the commands once with nothing refused and reads the request
//      log: the changing requests the commands sent, in order, are the
//      steps. A request is counted exactly as force-reply counts the
//      requests of its kind (ChangingRequests below).
//   2. Refuse(i) resets and sets the scene again, injects
//      `force-reply ADAPTER FAMILY COMMAND CODE 1 K` (K: the requests of the
//      same kind before step i), runs the commands again and hands back the
//      output with the chosen model parts before and after.
//   3. CheckStep() reads the model's difference and finds what the output
//      does not say: either the model is as it was (and no "Done:" line is
//      printed, but for what the model cannot show: a container's file
//      system cleared, a drive prepared), or every change it can phrase is
//      named ("Done: container 3 deleted.", "Done: disk (0,02,0) removed
//      from the disk set.", "Done: disk set attached." with "Not done:
//      container 4 brought online." for a container of the set still
//      offline...), nothing said done is untrue, and nothing is left stuck
//      (a container left locked must be named "Not done: container N
//      unlocked."; the program ends with status 0). A set gone must be
//      said ("Done: disk set deleted.", which also covers its containers
//      kept offline), and so must an owner released ("Done: ownership of
//      the disk set released."). Changes it cannot phrase (a task started,
//      other fields of a record) are listed apart for the test to judge. A run that
//      reports no failure must end as the run with nothing refused did.
//
// One program run a step; the emulator is the test's own (take it with
// EmulatorProcess::TakeSpareOrStart, hand it back after).
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"

// A kind of request that changes the controller, named as force-reply names
// it, and the reply code its refusal answers.
struct RequestKind {
  std::string family;  // fib, ct, method, cluster, aif or enclosure
  u32 command = 0;     // FIB command, CT command, method, cluster or AIF sub-command, enclosure word
  u32 refusal = 0;     // the reply code forced on it
  std::string Name() const;  // "cluster 5"
};

// One changing request of a run: its kind (an index into the kinds given),
// how many requests of the kind came before it, and its log entry's number.
struct ChangingRequest {
  size_t kind = 0;
  u32 before = 0;
  u64 seq = 0;
};

// The changing requests of a request log's text (one JSON entry a line), in
// order, for one adapter: a FIB request is of a kind when force-reply would
// count it against that kind (the FIB passed the header checks and reached
// the point where the family's forced replies are taken). Configurations
// that refuse CT commands by their settings (`refused`, old firmware) are
// not told apart.
std::vector<ChangingRequest> ChangingRequests(const std::string& logText, const std::vector<RequestKind>& kinds,
                                              int adapter = 0);

// What a test runs, step after step.
struct RefusalPlan {
  std::string config;                          // the emulator configuration (JSON)
  std::vector<std::vector<std::string>> setup;  // control verbs after each reset
  std::vector<std::string> commands;           // after "open qvd0"; "exit" is added
  std::vector<std::string> startWords = {"-s", "clusterforall"};  // the program's arguments
  std::vector<RequestKind> changing;
  std::vector<std::string> parts = {"containerRecords", "partitionTable", "disks", "diskSets", "hostDisks", "jobs"};
  int adapter = 0;
};

// A run of the plan's commands: what the program printed and how it ended,
// and the model parts before and after it.
struct RefusalRun {
  ProgramResult result;  // result.out is the whole output
  std::map<std::string, nlohmann::json> before, after;
  bool Changed() const { return before != after; }
};

// A run with one changing request refused.
struct RefusalStep : RefusalRun {
  size_t index = 0;  // among the changing requests
  RequestKind kind;
  u32 before = 0;    // requests of the kind before it
  std::string Name() const;  // "step 2 (cluster 5, #1)"
};

class RefusalSteps {
 public:
  RefusalSteps(EmulatorProcess& emu, RefusalPlan plan);

  // Runs the commands with nothing refused and lists their changing
  // requests. False, with a test failure, when the emulator cannot be reset
  // or a verb is refused.
  bool Survey();
  const RefusalRun& Unrefused() const { return unrefused_; }
  const std::vector<ChangingRequest>& Steps() const { return steps_; }

  // Runs the commands with step `i` refused.
  RefusalStep Refuse(size_t i);
  // Survey() and then every step in turn, each handed to `check`; answers
  // the number of steps (0 when the survey failed).
  size_t ForEachStep(const std::function<void(const RefusalStep&)>& check);

 private:
  bool SetScene();
  RefusalRun Run();

  EmulatorProcess& emu_;
  RefusalPlan plan_;
  RefusalRun unrefused_;
  std::vector<ChangingRequest> steps_;
};

// What a step's output leaves unsaid or says wrongly.
struct StepCheck {
  std::vector<std::string> faults;     // a change not named, a change named that was not made, something stuck
  std::vector<std::string> unphrased;  // changes this check cannot phrase: the test judges them
};
// Checks a run against its model difference as the header describes. A run
// that reports no failure (no "Command Error:", no "Done:"/"Not done:" line)
// absorbed its refusal: it must end as `unrefused` did, when given.
StepCheck CheckStep(const RefusalRun& run, const RefusalRun* unrefused = nullptr);

// The "Done: ..." and "Not done: ..." lines of an output, without the final period.
std::vector<std::string> ChangeLines(const std::string& out);
