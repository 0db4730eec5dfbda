// The built qrtcli's container delete and the deletes of disk initialize and
// disk zero against a real controller emulator: a forced delete stops the
// container's tasks and sees them end before anything is cleared; disk
// initialize checks the disk and what dies with it before it stops the
// disk's tasks; a delete refused part-way names what was deleted and the
// disk that was left; and every changing request of these commands, refused
// in turn, leaves the model as it was or named in the output.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/plain_output.h"
#include "e2e/refusal_table.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/refusal_steps.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

// Job types: a drive's zero and verify, a container's clear, a mirror's scrub.
constexpr u32 kZeroJob = 2;
constexpr u32 kVerifyJob = 3;
constexpr u32 kClearJob = 101;
constexpr u32 kMirrorScrubJob = 105;
// Drive handles of the emulated controller: bus << 7 | target.
constexpr u32 kDrive0_00 = 0;
constexpr u32 kDrive1_00 = 128;
// The AIF request that stops a task, and the result of a stop refused.
constexpr u32 kAifStopTask = 104;
constexpr u32 kAifStopRefused = 2;
// A CT reply code no command answers with success.
constexpr u32 kCtRefused = 99;

const std::string kTaskRuns =
    "The operation cannot be done while a task is running on the specified container or storage device.";
const std::string kOpenOnHost =
    "The system could not complete the delete request because the specified container is either mounted or opened.";
const std::string kNoDevice = "The specified device was not found.";
const std::string kNotDeleted =
    "The controller could not delete the specified container, or could not set its I/O delay.";

json Job(u32 type, u32 target, bool refusesStop = false) {
  json j = {{"type", type}, {"target", target}, {"total", 1000}, {"rate", 0}};
  if (refusesStop) j["refusesStop"] = true;
  return j;
}

// Disks 0:00-0:03 and 1:00-1:03 of 2 GiB; volume 0 on slice 0, mirror 1 on
// slices 0 and 1, stripe 2 on 0 and 2, RAID-5 3 on 0, 2 and 3, volume 4 on
// slice 4, each piece 64 MiB. Nothing moves on the controller's clock
// unless a test steps it.
json Config(const std::vector<json>& jobs = {}) {
  auto made = [](const char* kind, u32 number, const std::vector<u32>& disks) {
    return json{{"kind", kind}, {"number", number}, {"disks", disks}, {"size", "64MiB"}};
  };
  const json containers = {made("volume", 0, {0}), made("mirror", 1, {0, 1}), made("stripe", 2, {0, 2}),
                           made("raid5", 3, {0, 2, 3}), made("volume", 4, {4})};
  const json adapter = {
      {"index", 0},
      {"disks", {{{"bus", 0}, {"count", 4}, {"size", "2GiB"}}, {{"bus", 1}, {"count", 4}, {"size", "2GiB"}}}},
      {"containers", containers},
      {"jobs", json(jobs)}};
  return {{"adapters", {adapter}}};
}

// The model parts a command of these can change.
const std::vector<std::string> kParts = {"containerRecords", "partitionTable", "disks", "hostDisks", "jobs"};

class DeleteRefusalsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { emu_ = EmulatorProcess::TakeSpareOrStart(Config().dump()); }
  static void TearDownTestSuite() {
    if (emu_) EmulatorProcess::HandBack(std::move(emu_));
  }
  void SetUp() override { ASSERT_TRUE(emu_ && emu_->Running()) << (emu_ ? emu_->Log() : ""); }

  // Starts the emulator over with the configuration and the control verbs.
  void Scene(const json& config, const std::vector<std::vector<std::string>>& verbs = {}) {
    ASSERT_TRUE(emu_->ResetTo(config.dump())) << config.dump() << "\n" << emu_->Log();
    for (const std::vector<std::string>& verb : verbs) {
      std::string reply;
      ASSERT_TRUE(emu_->Control(verb, &reply)) << reply;
    }
    ASSERT_TRUE(emu_->Control({"request-log", "clear"}));
  }
  std::map<std::string, json> Parts() {
    std::map<std::string, json> parts;
    for (const std::string& p : kParts) parts[p] = ModelPart(*emu_, p);
    return parts;
  }
  // The program's output for each command after the open, without its
  // "Executing:" line, progress reports and the prompt after it.
  std::vector<std::string> Run(const std::vector<std::string>& commands) {
    std::string input = "open qvd0\n";
    for (const std::string& c : commands) input += c + "\n";
    input += "exit\n";
    const ProgramResult r = RunProgram(QrtcliPath(), {"-s", "clusterforall"}, input, {{"CTLEMU_DIR", emu_->Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::string out = WithoutProgressLines(StripBanner(r.out));
    std::vector<std::string> blocks;
    const std::string executing = "Executing: ";
    size_t at = out.find(executing);
    at = at == std::string::npos ? at : out.find(executing, at + 1);  // the open's
    for (; at != std::string::npos;) {
      const size_t next = out.find(executing, at + 1);
      if (out.compare(at, executing.size() + 4, executing + "exit") == 0) break;
      std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
      block.erase(0, block.find('\n') + 1);
      const size_t prompt = block.rfind("\nQVD0> ");
      if (prompt != std::string::npos) block.erase(prompt + 1);
      while (!block.empty() && block.back() == '\n') block.pop_back();
      blocks.push_back(block);
      at = next;
    }
    EXPECT_EQ(blocks.size(), commands.size()) << out;
    return blocks;
  }
  // The requests of a kind ("ct 59") the last runs sent.
  size_t Sent(const RequestKind& kind) {
    std::string log;
    EXPECT_TRUE(emu_->Control({"request-log"}, &log));
    return ChangingRequests(log, {kind}).size();
  }
  json Record(u32 number) { return ContainerRecord(*emu_, number); }
  std::vector<u32> Numbers() {
    std::vector<u32> numbers;
    const json records = ModelPart(*emu_, "containerRecords");
    for (const json& c : records["list"]) numbers.push_back(c["number"].get<u32>());
    return numbers;
  }
  std::vector<u32> JobIds() {
    std::vector<u32> ids;
    const json jobs = ModelPart(*emu_, "jobs");
    for (const json& j : jobs["jobs"]) ids.push_back(j["id"].get<u32>());
    return ids;
  }
  // Parts of the model that differ between two readings.
  static std::vector<std::string> Changed(const std::map<std::string, json>& a, const std::map<std::string, json>& b) {
    std::vector<std::string> changed;
    for (const auto& [name, part] : a)
      if (b.at(name) != part) changed.push_back(name);
    return changed;
  }

  static std::unique_ptr<EmulatorProcess> emu_;
};

std::unique_ptr<EmulatorProcess> DeleteRefusalsE2E::emu_;

std::string Named(const char* subject, const std::string& text) {
  return "Command Error: <" + std::string(subject) + ": " + text + ">";
}

// A forced delete of a container whose task the controller will not stop
// ends at the stop: nothing cleared, nothing destroyed, the task still
// runs, and the error says that a task runs on the container. The forced
// deletes of disk initialize end the same way.
TEST_F(DeleteRefusalsE2E, ARefusedStopEndsAForcedDeleteBeforeAnyChange) {
  struct Case {
    const char* name;
    std::vector<json> jobs;
    std::string command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"scrub of the mirror",
       {Job(kMirrorScrubJob, 1, true)},
       "container delete /unconditional 1",
       Named("Container 1", kTaskRuns)},
      {"clear of the stripe",
       {Job(kClearJob, 2, true)},
       "container delete /unconditional 2",
       Named("Container 2", kTaskRuns)},
      // The stripe dies with 0:00 and refuses the whole initialisation.
      {"clear of a container that dies with the disk",
       {Job(kClearJob, 2, true)},
       "disk initialize /unconditional (0,0,0)",
       Named("Container 2", kTaskRuns)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene(Config(c.jobs));
    const std::map<std::string, json> before = Parts();
    EXPECT_EQ(Run({c.command}), std::vector<std::string>{c.error});
    EXPECT_EQ(Changed(before, Parts()), std::vector<std::string>{});
    EXPECT_EQ(Sent({"ct", CT_ZERO_CONTAINER_SPACE}), 0u) << "nothing was cleared";
    EXPECT_EQ(Sent({"ct", CT_DESTROY_CONTAINER}), 0u);
  }
}

// A forced delete stops the tasks on the container, sees them end, and
// deletes it; tasks elsewhere run on.
TEST_F(DeleteRefusalsE2E, AForcedDeleteStopsItsContainersTasksAndDeletesIt) {
  Scene(Config({Job(kMirrorScrubJob, 1), Job(kClearJob, 2), Job(kClearJob, 4)}));
  EXPECT_EQ(Run({"container delete /unconditional 1", "container delete /unconditional 2",
                 "container delete /unconditional 0"}),
            std::vector<std::string>(3, ""));
  EXPECT_EQ(Numbers(), (std::vector<u32>{3, 4}));
  EXPECT_EQ(JobIds(), std::vector<u32>{3}) << "the clear of volume 4 runs on";
  EXPECT_EQ(ModelPart(*emu_, "jobs")["finished"], json::array({1, 2}));
  const json table = ModelPart(*emu_, "partitionTable");
  for (const json& p : table) {
    const u32 n = p.value("container", 0u);
    EXPECT_TRUE(n == 3 || n == 4) << p;
  }
}

// Disk initialize with tasks stopped checks the disk and the containers that
// die with it first: a refusal leaves the disk's tasks running.
TEST_F(DeleteRefusalsE2E, DiskInitializeChecksBeforeItStopsTheDisksTasks) {
  struct Case {
    const char* name;
    std::vector<json> jobs;
    std::vector<std::vector<std::string>> verbs;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"volume 4 open on the host",
       {Job(kVerifyJob, kDrive1_00)},
       {{"host-disk", "0", "4", "open"}},
       Named("Container 4", kOpenOnHost)},
      {"the disk failed",
       {Job(kVerifyJob, kDrive1_00)},
       {{"disk", "0", "4", "fail"}},
       "Command Error: <" + kNoDevice + ">"},
      {"a second task that refuses its stop",
       {Job(kVerifyJob, kDrive1_00), Job(kVerifyJob, kDrive1_00, true)},
       {{"host-disk", "0", "4", "open"}},
       Named("Container 4", kOpenOnHost)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene(Config(c.jobs), c.verbs);
    const std::map<std::string, json> before = Parts();
    EXPECT_EQ(Run({"disk initialize /unconditional (1,0,0)"}), std::vector<std::string>{c.error});
    EXPECT_EQ(Changed(before, Parts()), std::vector<std::string>{});
    EXPECT_EQ(Sent({"aif", kAifStopTask}), 0u) << "no task was stopped";
  }
}

// A stop the controller refuses ends the initialisation; a task stopped
// before it stays stopped and is named.
TEST_F(DeleteRefusalsE2E, DiskInitializeEndsAtAStopTheControllerRefuses) {
  Scene(Config({Job(kVerifyJob, kDrive1_00), Job(kVerifyJob, kDrive1_00, true)}));
  const std::map<std::string, json> before = Parts();
  EXPECT_EQ(Run({"disk initialize /unconditional (1,0,0)"}),
            std::vector<std::string>{"Done: task 1 stopped.\nNot done: disk (1,00,0) initialized.\n" +
                                     Named("Disk (1,00,0)", kTaskRuns)});
  EXPECT_EQ(JobIds(), std::vector<u32>{2});
  const std::map<std::string, json> after = Parts();
  EXPECT_EQ(Changed(before, after), std::vector<std::string>{"jobs"}) << "volume 4 and the disk are as they were";
}

// Disk initialize with tasks stopped, in two arrangements: the disk's
// verify stopped and its volume deleted; and a disk under four containers,
// two of which die with it and two lose a member.
TEST_F(DeleteRefusalsE2E, DiskInitializeStopsTheDisksTasksAndDeletesWhatDiesWithIt) {
  Scene(Config({Job(kVerifyJob, kDrive1_00), Job(kVerifyJob, kDrive0_00)}));
  EXPECT_EQ(Run({"disk initialize /unconditional (1,0,0)", "disk initialize /unconditional (0,0,0)"}),
            std::vector<std::string>(2, ""));
  EXPECT_TRUE(JobIds().empty());
  EXPECT_EQ(Numbers(), (std::vector<u32>{1, 3}));
  EXPECT_EQ(Record(1)["deadMask"], 1) << "the mirror lost its member on 0:00";
  EXPECT_EQ(Record(3)["deadMask"], 1) << "and so did the RAID-5";
  const json disks = ModelPart(*emu_, "disks");
  EXPECT_TRUE(disks[0]["records"].empty());
  EXPECT_TRUE(disks[4]["records"].empty());
}

// Deletes refused part-way by the controller: what was deleted is named,
// and the disk that was not initialised or zeroed; the same command again
// finishes the work.
TEST_F(DeleteRefusalsE2E, ADeleteRefusedPartWayNamesWhatWasDeletedAndTheDiskLeft) {
  struct Case {
    const char* command;
    const char* change;
  };
  for (const Case& c :
       {Case{"disk initialize /always (0,0,0)", "initialized"}, Case{"disk zero /always (0,0,0)", "zeroed"}}) {
    SCOPED_TRACE(c.command);
    // The second destroy (of stripe 2) is refused.
    Scene(Config(),
          {{"force-reply", "0", "ct", std::to_string(CT_DESTROY_CONTAINER), std::to_string(kCtRefused), "1", "1"}});
    const std::vector<std::string> out = Run({c.command});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ChangeLines(out[0]),
              (std::vector<std::string>{"Done: container 0 deleted", "Done: file system of container 2 cleared",
                                        std::string("Not done: disk (0,00,0) ") + c.change}));
    EXPECT_NE(out[0].find(Named("Container 2", kNotDeleted)), std::string::npos) << out[0];
    EXPECT_EQ(Numbers(), (std::vector<u32>{1, 2, 3, 4}));
    EXPECT_TRUE(JobIds().empty()) << "no zero started";
    EXPECT_FALSE(ModelPart(*emu_, "disks")[0]["records"].empty());
    // Again, with nothing refused: what was left is done.
    EXPECT_EQ(Run({c.command}), std::vector<std::string>{""});
    EXPECT_EQ(Numbers(), (std::vector<u32>{1, 3, 4}));
    EXPECT_TRUE(ModelPart(*emu_, "disks")[0]["records"].empty());
  }
}

// Disk initialize and zero with /always, in two more arrangements: the
// stripe dies with 0:02 and the RAID-5 loses its member there; volume 4
// dies with 1:00, whose zero then starts.
TEST_F(DeleteRefusalsE2E, DiskInitializeAndZeroDeleteWhatDiesWithTheDisk) {
  Scene(Config());
  EXPECT_EQ(Run({"disk initialize /always (0,2,0)", "disk zero /always (1,0,0)"}), std::vector<std::string>(2, ""));
  EXPECT_EQ(Numbers(), (std::vector<u32>{0, 1, 3}));
  EXPECT_EQ(Record(3)["deadMask"], 2) << "the RAID-5 lost its member on 0:02";
  EXPECT_EQ(Record(1)["deadMask"], 0);
  EXPECT_TRUE(ModelPart(*emu_, "disks")[2]["records"].empty());
  const json jobs = ModelPart(*emu_, "jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["type"], kZeroJob);
  EXPECT_EQ(jobs[0]["target"], kDrive1_00);
}

// Every request these commands change the controller with, and how a
// refusal of it is answered.
const std::vector<RequestKind>& Changing() {
  static const std::vector<RequestKind> kinds = {
      {"ct", CT_DESTROY_CONTAINER, kCtRefused}, {"ct", CT_ZERO_CONTAINER_SPACE, kCtRefused},
      {"ct", CT_WRITE_MBR, kCtRefused},         {"aif", kAifStopTask, kAifStopRefused},
      {"method", SCSI_METHOD_START_TASK, 1},
  };
  return kinds;
}

struct Row {
  const char* name;
  std::vector<json> jobs;
  std::vector<std::vector<std::string>> verbs;
  std::string command;
  size_t steps;  // changing requests of the run with nothing refused
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DeleteRefusalStepsE2E : public DeleteRefusalsE2E, public ::testing::WithParamInterface<Row> {};

// Each changing request refused in turn: the model is as it was, or every
// change in it is named before the error; a refusal of the first changes
// nothing.
TEST_P(DeleteRefusalStepsE2E, EachRefusedStepIsReported) {
  const Row& row = GetParam();
  RefusalPlan plan;
  plan.config = Config(row.jobs).dump();
  plan.setup = row.verbs;
  plan.commands = {row.command};
  plan.changing = Changing();
  plan.parts = kParts;
  ExpectEachRefusedStepReported(*emu_, plan, row.steps, [](size_t i, const RefusalStep& step) {
    EXPECT_NE(step.result.out.find("Command Error"), std::string::npos);
    if (i == 0) {
      EXPECT_FALSE(step.Changed());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DeleteRefusalStepsE2E,
    ::testing::Values(
        // Clear, destroy.
        Row{"Delete", {}, {}, "container delete 0", 2}, Row{"DeleteAlways", {}, {}, "container delete /always 3", 2},
        // The scrub stopped, clear, destroy.
        Row{"DeleteUnconditional", {Job(kMirrorScrubJob, 1)}, {}, "container delete /unconditional 1", 3},
        // Volume 0 and stripe 2 each cleared and destroyed, a fresh MBR.
        Row{"InitializeAlways", {}, {}, "disk initialize /always (0,0,0)", 5},
        // The verify stopped, volume 4 cleared and destroyed, a fresh MBR.
        Row{"InitializeUnconditional", {Job(kVerifyJob, kDrive1_00)}, {}, "disk initialize /unconditional (1,0,0)", 4},
        // The verify stopped, volume 0 and stripe 2 each cleared and
        // destroyed, a fresh MBR; the mirror and the RAID-5 lose a member.
        Row{"InitializeUnconditionalFourContainers",
            {Job(kVerifyJob, kDrive0_00)},
            {},
            "disk initialize /unconditional (0,0,0)",
            6},
        // Volume 0 and stripe 2 each cleared and destroyed, the zero started.
        Row{"ZeroAlways", {}, {}, "disk zero /always (0,0,0)", 5},
        Row{"ZeroAlwaysOneVolume", {}, {}, "disk zero /always (1,0,0)", 3}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
