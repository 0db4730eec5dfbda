// The built qrtcli's container management commands against a real
// controller emulator, where a scenario file cannot say it all: each change
// read back from the emulator's model, refusals that leave the controller as
// it was, scrubs and clears waited for and stepped on the emulator's clock
// to their end, and a read-only open beside a read-write one in another
// process.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "e2e/task_wait.h"
#include "port/fsa_container.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace {

using nlohmann::json;

// The scenarios' controller: 0 volume "data", 1 mirror, 2 RAID-5, 3 volume,
// 4 stripe of mirrors (members 63, 62), 5 snapshotted onto 6, 7 mirror.
std::string ScenarioConfig(const char* name = "emulator.json") {
  return ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/container_manage/" + name);
}

// Job types of the controller's container tasks.
constexpr u32 kMirrorScrubJob = 105;
constexpr u32 kRaid5ScrubJob = 107;
constexpr u32 kClearJob = 101;
constexpr u32 kMirrorCreateJob = 103;

class ContainerManageE2E : public ::testing::Test {
 public:
  void Start(const std::string& config) {
    emu_ = std::make_unique<EmulatorProcess>(config);
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    emu_->UseForThisProcess();
  }
  void SetUp() override { Start(ScenarioConfig()); }
  // The test's emulator started over with another of the scenarios' configurations.
  void Restart(const char* name) {
    emu_.reset();
    Start(ScenarioConfig(name));
  }
  EmulatorProcess& Emu() { return *emu_; }
  json Model(const std::string& part) { return ModelPart(Emu(), part); }
  json Record(u32 number) { return ContainerRecord(Emu(), number); }
  json Jobs() { return Model("jobs")["jobs"]; }
  // Everything a refusal must leave as it was.
  std::string Configuration() {
    return Model("containerRecords").dump() + Model("partitionTable").dump() + Model("disks").dump() +
           Jobs().dump();
  }
  // Starts a program (cluster rows offered) that opens qvd0 and stays for
  // the commands the test gives it one at a time.
  void OpenSession() {
    session_ = std::make_unique<LiveProgram>(std::vector<std::string>{"-s", "clusterforall"}, sessionDir_ / "out");
    ASSERT_TRUE(session_->WaitForOutput("VRENCMD> ")) << session_->Output();
    ASSERT_TRUE(Contains(Command("open qvd0"), "QVD0> ")) << session_->Output();
  }
  // Gives the session one command and waits (bounded) for the prompt after
  // it; what the command wrote, from its echo on, without progress reports.
  std::string Command(const std::string& line) {
    auto shown = [](const std::string& out) { return WithoutProgressLines(StripBanner(out)); };
    // Where the prompt after `from` ends (npos when none follows).
    auto afterPrompt = [](const std::string& out, size_t from) {
      const size_t adapter = out.find("QVD0> ", from), none = out.find("VRENCMD> ", from);
      if (adapter == std::string::npos && none == std::string::npos) return std::string::npos;
      return adapter < none ? adapter + 6 : none + 9;
    };
    auto prompts = [&](const std::string& out) {
      size_t n = 0;
      for (size_t at = afterPrompt(out, 0); at != std::string::npos; at = afterPrompt(out, at)) ++n;
      return n;
    };
    const size_t before = prompts(shown(session_->Output()));
    session_->Send(line + "\n");
    EXPECT_TRUE(session_->WaitForOutputThat([&](const std::string& out) { return prompts(shown(out)) > before; }))
        << line << ": " << session_->Output();
    const std::string out = shown(session_->Output());
    size_t from = 0;
    for (size_t n = 0; n < before && from != std::string::npos; ++n) from = afterPrompt(out, from);
    return from == std::string::npos ? out : out.substr(from);
  }
  // Ends the session; its exit status.
  int CloseSession() {
    session_->Send("exit\n");
    return session_->Finish();
  }
  // Runs the program (cluster rows offered) on `input`, which ends with
  // exit, and answers what it wrote after the banner.
  std::string Run(const std::string& input) {
    ProgramResult r = RunProgram(QrtcliPath(), {"-s", "clusterforall"}, input, {{"CTLEMU_DIR", Emu().Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    return StripBanner(r.out);
  }
  // Waits (bounded) until a job of the type has started on the container
  // and the program has asked after it; its id, or 0.
  u32 WaitForJobAskedAfter(LiveProgram& cli, u32 type, u32 container) {
    u32 task = 0;
    WaitUntil([&] {
      if (Contains(cli.Output(), "Command Error")) return true;
      for (const json& j : Jobs())
        if (j["type"] == type && j["target"] == container && TaskDetailRequests(Emu(), j["id"]) >= 1)
          task = j["id"].get<u32>();
      return task != 0;
    });
    return task;
  }
  // Once the program waits for the job it started, steps the controller's
  // clock past the job's end and waits (bounded) for the program's
  // `prompts`-th prompt; the job's id, or 0 after a failure.
  u32 StepPastTheWait(LiveProgram& cli, u32 type, u32 container, size_t prompts) {
    const u32 task = WaitForJobAskedAfter(cli, type, container);
    if (task == 0) {
      ADD_FAILURE() << "no job of type " << type << " waited for: " << cli.Output();
      return 0;
    }
    // Longer than any task on the scenarios' containers (64 MiB at most).
    Emu().Query({"step-clock", "5000"});
    if (!cli.WaitForOutput("QVD0> ", prompts)) {
      ADD_FAILURE() << "the program did not come back: " << cli.Output();
      return 0;
    }
    return task;
  }
  // The task ended, and no other one runs or ended.
  void ExpectOnlyEnded(u32 task) {
    EXPECT_TRUE(Jobs().empty());
    EXPECT_EQ(Model("jobs")["finished"], json::array({task}));
  }

  std::unique_ptr<EmulatorProcess> emu_;
  TempDir sessionDir_;
  std::unique_ptr<LiveProgram> session_;
};

// Each change, read back from the model, in one session of the program.
TEST_F(ContainerManageE2E, EachChangeReachesTheModel) {
  struct Case {
    const char* command;
    std::function<void(ContainerManageE2E&)> check;
  };
  const std::vector<Case> cases = {
      {"container lock 0", [](ContainerManageE2E& t) { EXPECT_NE(t.Record(0)["flags"].get<u32>() & CT_CTR_LOCKED, 0u); }},
      {"container unlock 0", [](ContainerManageE2E& t) { EXPECT_EQ(t.Record(0)["flags"].get<u32>() & CT_CTR_LOCKED, 0u); }},
      {"container readonly 3",
       [](ContainerManageE2E& t) { EXPECT_NE(t.Record(3)["flags"].get<u32>() & CT_CTR_READ_ONLY, 0u); }},
      {"container readwrite 3",
       [](ContainerManageE2E& t) { EXPECT_EQ(t.Record(3)["flags"].get<u32>() & CT_CTR_READ_ONLY, 0u); }},
      {"container set io_delay 1 40", [](ContainerManageE2E& t) { EXPECT_EQ(t.Record(1)["ioDelay"], 40); }},
      {"container scrub /io_delay=20 7",
       [](ContainerManageE2E& t) {
         EXPECT_EQ(t.Record(7)["ioDelay"], 20);
         bool repairing = false;
         for (const json& j : t.Jobs()) repairing |= j["target"] == 7 && j["type"] == kMirrorScrubJob && j["word28"] == 0;
         EXPECT_TRUE(repairing) << t.Jobs();
       }},
      {"container scrub /no_repair 2",
       [](ContainerManageE2E& t) {
         bool checking = false;
         for (const json& j : t.Jobs()) checking |= j["target"] == 2 && j["type"] == kRaid5ScrubJob && j["word28"] == 1;
         EXPECT_TRUE(checking) << t.Jobs();
       }},
      {"container scrub /no_repair=false 2",
       [](ContainerManageE2E& t) {
         bool repairing = false;
         for (const json& j : t.Jobs()) repairing |= j["target"] == 2 && j["type"] == kRaid5ScrubJob && j["word28"] == 0;
         EXPECT_TRUE(repairing) << "a switch set false is not the switch: " << t.Jobs();
       }},
      {"container move 0 8",
       [](ContainerManageE2E& t) {
         EXPECT_TRUE(t.Record(0).is_null());
         EXPECT_EQ(t.Record(8)["name"], "data");
       }},
      {"container promote 8",
       [](ContainerManageE2E& t) {
         const json r = t.Record(8);
         ASSERT_EQ(r["members"].size(), 1u);
         EXPECT_EQ(r["kind"], CT_KIND_VOLUME);
       }},
      {"container split 1",
       [](ContainerManageE2E& t) {
         EXPECT_EQ(t.Record(1)["kind"], CT_KIND_VOLUME);
         EXPECT_EQ(t.Record(0)["kind"], CT_KIND_VOLUME) << "the half split off took the lowest free number";
       }},
      {"container unmirror 7",
       [](ContainerManageE2E& t) {
         EXPECT_EQ(t.Record(7)["kind"], CT_KIND_VOLUME);
         EXPECT_EQ(t.Record(7)["members"].size(), 1u);
       }},
      {"container remove snapshot 6",
       [](ContainerManageE2E& t) {
         EXPECT_EQ(t.Record(6)["kind"], CT_KIND_VOLUME);
         EXPECT_EQ(t.Record(5)["kind"], CT_KIND_VOLUME);
         EXPECT_TRUE(t.Record(60).is_null());
         EXPECT_TRUE(t.Record(61).is_null());
       }},
      {"container delete 3", [](ContainerManageE2E& t) { EXPECT_TRUE(t.Record(3).is_null()); }},
  };
  OpenSession();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = Command(c.command);
    EXPECT_FALSE(Contains(out, "Command Error")) << out;
    c.check(*this);
    // Tasks a command started end before the next command.
    Emu().Query({"step-clock", "5000"});
  }
  EXPECT_EQ(CloseSession(), 0) << session_->Output();
}

// A refused command changes nothing on the controller (one session of the
// program gives them all).
TEST_F(ContainerManageE2E, RefusalsChangeNothing) {
  OpenSession();
  ASSERT_TRUE(Contains(Command("container lock 0"), "Executing: container lock 0"));
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"container delete 0", "the specified container is locked."},
      {"container delete /always 0", "the specified container is locked."},
      {"container move 0 8", "the specified container is locked."},
      {"container move 3 1", "The specified container number is already in use."},
      {"container set io_delay 1 101", "The I/O delay must be between 0 and 100 milliseconds."},
      {"container scrub /io_delay=500 1", "The I/O delay must be between 0 and 100 milliseconds."},
      {"container scrub 3", "redundant container"},
      {"container split 3", "The operation can only be performed on a mirror set."},
      {"container promote 4", "multilevel container."},
      {"container add_level 63", "member of a multilevel container."},
      {"container remove snapshot 3", "is not a snapshot container."},
      {"container lock 9", "The specified container was not found."},
  };
  const std::string before = Configuration();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = Command(c.command);
    EXPECT_TRUE(Contains(out, c.error)) << out;
    EXPECT_EQ(Configuration(), before);
  }
  EXPECT_EQ(CloseSession(), 0) << session_->Output();
}

// A line on standard input that does not fit the command buffer, or holds a
// NUL character, is refused whole: the part before the cut would name
// another container (3 of 30).
TEST_F(ContainerManageE2E, CutLinesOnStandardInputDeleteNothing) {
  std::string overlong = "container delete";
  overlong.resize(1022, ' ');
  overlong += "30";
  const std::string withNul = std::string("container delete 3") + '\0' + "0";
  const std::string before = Configuration();
  const std::string out = Run("open qvd0\n" + overlong + "\n" + withNul + "\nexit\n");
  EXPECT_TRUE(Contains(out, "Line 2 of standard input is longer than 1023 characters and was not run.\n")) << out;
  EXPECT_TRUE(Contains(out, "Line 3 of standard input holds a NUL character and was not run.\n")) << out;
  EXPECT_FALSE(Contains(out, "Executing: container delete")) << out;
  EXPECT_FALSE(Record(3).is_null());
  EXPECT_EQ(Configuration(), before);
}

// A scrub waited for: the program returns only after the task's end, which
// comes when the emulator's clock is stepped.
TEST_F(ContainerManageE2E, ScrubWaitedForToItsEnd) {
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\ncontainer scrub /wait 1\ncontainer list /full 1\n");
  const u32 task = StepPastTheWait(cli, kMirrorScrubJob, 1, 3);
  ASSERT_NE(task, 0u);
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();

  const std::string out = StripBanner(cli.Output());
  char done[80];
  std::snprintf(done, sizeof done, "Stat:OK!, Task:%4u, Func:MSC Ctr: 1, State:DNE 100.0%%\n", task);
  EXPECT_TRUE(Contains(out, done)) << out;
  // The listing after the wait finds no task on the mirror any more.
  EXPECT_FALSE(Contains(WithoutProgressLines(out), "Scrub")) << out;
  ExpectOnlyEnded(task);
}

// A clear waited for likewise; one that did not start is not waited for.
TEST_F(ContainerManageE2E, ClearWaitedForToItsEndAndNoWaitAfterARefusal) {
  Restart("clear.json");
  TempDir dir;
  LiveProgram cli({"-s", "clusterforall"}, dir / "cli.out");
  cli.Send("open qvd0\ncontainer clear /wait 0\n");
  const u32 task = StepPastTheWait(cli, kClearJob, 0, 2);
  ASSERT_NE(task, 0u);
  // A clear that was refused has nothing to wait for.
  cli.Send("container clear /wait 9\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 3)) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = StripBanner(cli.Output());
  EXPECT_TRUE(Contains(out, "Command Error: <The specified container was not found.>")) << out;
  ExpectOnlyEnded(task);
}

// A task waited for that fails on the controller prints its failure line
// (the command fails): a RAID-5 scrub, a clear and a mirror's copy.
TEST_F(ContainerManageE2E, FailedTasksWaitedForPrintTheirFailure) {
  // The clear's switches are offered on a controller of flavour 3.
  Restart("clear.json");
  TempDir dir;
  LiveProgram cli({"-s", "clusterforall"}, dir / "cli.out");
  struct Step {
    const char* command;
    u32 job;
    u32 container;
    const char* echo;
    const char* line;
  } steps[] = {
      {"container scrub /wait 2\n", kRaid5ScrubJob, 2, "container scrub /wait=TRUE 2",
       "The raid5 scrub operation failed to complete successfully"},
      {"container clear /wait 3\n", kClearJob, 3, "container clear /wait=TRUE 3",
       "The task failed to complete successfully"},
      {"container create mirror /wait 0 (1,0,0)\n", kMirrorCreateJob, 0,
       "container create mirror /wait=TRUE 0 (BUS=1,ID=0,LUN=0)", "The task failed to complete successfully"},
  };
  cli.Send("open qvd0\n");
  std::vector<u32> failed;
  size_t prompts = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    cli.Send(s.command);
    const u32 task = WaitForJobAskedAfter(cli, s.job, s.container);
    ASSERT_NE(task, 0u) << cli.Output();
    Emu().Query({"job-fail", "0", std::to_string(task)});
    ASSERT_TRUE(cli.WaitForOutput("QVD0> ", ++prompts)) << cli.Output();
    failed.push_back(task);
  }
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = WithoutProgressLines(StripBanner(cli.Output()));
  for (const Step& s : steps)
    EXPECT_TRUE(Contains(out, std::string("Executing: ") + s.echo + " \n\n" + s.line + "\n")) << s.command << out;
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(Model("jobs")["finished"], json(failed));
}

// A delete after the host's disk of the container went already (the
// container was taken offline, or cleared and its clear has ended) is
// reported as done: no host tool runs again for a disk that is gone, and
// the controller keeps nothing of the container, offline or not.
TEST_F(ContainerManageE2E, DeleteAfterTheHostDiskWentSucceeds) {
  Restart("clear.json");
  TempDir dir;
  LiveProgram cli({"-s", "clusterforall"}, dir / "cli.out");
  cli.Send("open qvd0\ncontainer offline 0\ncontainer delete 0\ncontainer clear /always 7\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 4)) << cli.Output();
  EXPECT_TRUE(Record(0).is_null());
  EXPECT_FALSE(Model("containerRecords").contains("offline")) << Model("containerRecords");
  ASSERT_EQ(Jobs().size(), 1u) << Jobs();
  EXPECT_EQ(Jobs()[0]["type"], kClearJob);
  // The clear runs to its end before the delete.
  Emu().Query({"step-clock", "5000"});
  ASSERT_TRUE(Jobs().empty()) << Jobs();
  cli.Send("container delete /always 7\nexit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();

  const std::string out = StripBanner(cli.Output());
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_TRUE(Record(7).is_null());
  const json disks = Model("hostDisks")["disks"];
  for (u32 gone : {0u, 7u}) {
    EXPECT_EQ(disks[gone]["deleted"], true) << disks;
    EXPECT_EQ(disks[gone]["unmapped"], true) << disks;
  }
  // Each disk was taken off the host once, by the offline and by the clear,
  // and the deletes ran the tool no more.
  const std::string runs = Emu().Query({"host-tool-runs"});
  EXPECT_EQ(Count(runs, "\"c0b0t0d0\"],\"exit\":0"), 1u) << runs;
  EXPECT_EQ(Count(runs, "\"c0b0t7d0\"],\"exit\":0"), 1u) << runs;
  EXPECT_EQ(Count(runs, "\"tool\":\"sdirm\""), 2u) << runs;
}

// A second process that opened the controller read-only is refused every
// change while the first holds it read-write.
TEST_F(ContainerManageE2E, ReadOnlyOpenBesideAReadWriteOneIsRefused) {
  TempDir dir;
  LiveProgram holder({"-s"}, dir / "holder.out");
  holder.Send("open qvd0\n");
  ASSERT_TRUE(holder.WaitForOutput("QVD0> ")) << holder.Output();
  const std::string before = Configuration();
  const std::string out =
      Run("open /readonly qvd0\ncontainer delete 3\ncontainer lock 0\ncontainer scrub 1\nexit\n");
  EXPECT_EQ(Count(out, "Command Error: <This operation can only be performed if the controller was opened for "
                       "read-write access.>"),
            3u)
      << out;
  EXPECT_EQ(Configuration(), before);
  holder.Send("exit\n");
  EXPECT_EQ(holder.Finish(), 0) << holder.Output();
}

}  // namespace
