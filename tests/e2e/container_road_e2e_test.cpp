// The administrator's whole road through one qrtcli against one controller
// emulator: create a volume, a stripe and a RAID-5, list them, scrub the
// RAID-5 to its end, mirror the volume and split it, delete everything and
// list nothing again; the output is compared with the expected text, and the
// emulator's model is read after each step to agree with what was printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "e2e/plain_output.h"
#include "e2e/scenario_match.h"
#include "e2e/task_wait.h"
#include "port/fsa_container.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"
#include "support/test_watchdog.h"

namespace {

using nlohmann::json;

// Job types of the tasks the road waits for.
constexpr u32 kMirrorCreateJob = 103;
constexpr u32 kRaid5ScrubJob = 107;
// The emulator's clock moves a scrub or a copy of the road's sizes by a
// quarter per step.
constexpr int kQuarterStepMs = 8000;
constexpr int kMostSteps = 8;
constexpr u64 kSector = 512;
constexpr u64 kMiB = 1ull << 20;

// The road's controller: eight disks of 4 GiB on two buses.
std::string RoadConfig() {
  return ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/container_create/emulator.json");
}

// A container as the model keeps it, reduced to what the listing shows:
// its kind, total size, chunk (sectors), label and members (bus:target and
// start sector:size of each piece, in member order).
struct Shape {
  u32 kind = 0;
  u64 bytes = 0;
  u32 chunkSectors = 0;
  std::string label;
  std::vector<std::string> pieces;
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  os << "kind " << s.kind << ", " << s.bytes << " bytes, chunk " << s.chunkSectors << ", label '" << s.label
     << "', pieces";
  for (const std::string& p : s.pieces) os << " " << p;
  return os;
}

// The piece of a member: "bus:target start+sectors".
std::string Piece(u32 bus, u32 target, u64 startSector, u64 sectors) {
  return std::to_string(bus) + ":" + std::to_string(target) + " " + std::to_string(startSector) + "+" +
         std::to_string(sectors);
}

// The road's containers as the model must keep them.
const Shape vol0{CT_KIND_VOLUME, 1024 * kMiB, 0, "vol0", {Piece(0, 0, 128, 2097152)}};
const Shape stripe{CT_KIND_STRIPE, 1536 * kMiB, 64, "",
                   {Piece(0, 2, 128, 1048576), Piece(0, 3, 128, 1048576), Piece(1, 0, 128, 1048576)}};
const Shape raid5{CT_KIND_RAID5, 2048 * kMiB, 128, "",
                  {Piece(1, 0, 1048704, 2097152), Piece(1, 1, 128, 2097152), Piece(1, 2, 128, 2097152)}};
const Shape mirror{CT_KIND_MIRROR, 1024 * kMiB, 0, "vol0", {Piece(0, 0, 128, 2097152), Piece(0, 1, 128, 2097152)}};
// The halves of the split mirror: the half split off keeps the label.
const Shape half0{CT_KIND_VOLUME, 1024 * kMiB, 0, "vol0", {Piece(0, 0, 128, 2097152)}};
const Shape half1{CT_KIND_VOLUME, 1024 * kMiB, 0, "vol0", {Piece(0, 1, 128, 2097152)}};

class ContainerRoadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<EmulatorProcess>(RoadConfig());
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    emu_->UseForThisProcess();
  }
  EmulatorProcess& Emu() { return *emu_; }
  json Model(const std::string& part) { return json::parse(Emu().Query({"dump", "0", part})); }

  // Every container of the model by number, as its shape.
  std::map<u32, Shape> Containers() {
    const json disks = Model("disks");
    const json records = Model("containerRecords");
    std::map<u32, Shape> out;
    for (const json& c : records["list"]) {
      Shape s;
      s.kind = c["kind"];
      s.bytes = c["sectors"].get<u64>() * kSector;
      s.chunkSectors = c["chunk"];
      s.label = c["name"].get<std::string>();
      s.label.erase(s.label.find_last_not_of(' ') + 1);
      for (const json& m : c["members"]) s.pieces.push_back(PieceOf(m, disks));
      out[c["number"]] = s;
    }
    return out;
  }

  // The piece of a partition entry, from the disk whose records carry it.
  static std::string PieceOf(const json& entry, const json& disks) {
    for (const json& d : disks)
      for (const json& r : d["records"])
        if (r["entry"] == entry) return Piece(d["bus"], d["target"], r["startSector"], r["sectorCount"]);
    return "no disk carries entry " + entry.dump();
  }

  // Once the program waits for a task of the type, steps the emulator's
  // clock a quarter of a scrub at a time, each time until the task's next
  // report shows, to its final one; the program must not come back before.
  // The task's reports as the program printed them, a repeated one once.
  std::vector<std::string> DriveTaskToItsEnd(LiveProgram& cli, u32 type, size_t promptsBefore) {
    const u32 task = WaitUntilWaitingForTask(cli, Emu(), {type});
    if (task == 0) {
      ADD_FAILURE() << "no task of type " << type << " waited for: " << cli.Output();
      return {};
    }
    char mark[40];
    std::snprintf(mark, sizeof mark, "Task:%4u,", task);
    auto reports = [&] {
      std::vector<std::string> lines;
      for (const std::string& line : scenario::Lines(cli.Output()))
        if (Contains(line, mark) && (lines.empty() || lines.back() != line)) lines.push_back(line);
      return lines;
    };
    auto ended = [&] {
      const std::vector<std::string> sofar = reports();
      return !sofar.empty() && Contains(sofar.back(), "State:DNE");
    };
    for (int step = 0; step < kMostSteps && !ended(); ++step) {
      if (Count(cli.Output(), "QVD0> ") != promptsBefore) {
        ADD_FAILURE() << "the program came back before its task ended: " << cli.Output();
        return {};
      }
      const size_t before = Count(cli.Output(), mark);
      Emu().Query({"step-clock", std::to_string(kQuarterStepMs)});
      if (!cli.WaitForOutput(mark, before + 1)) {
        ADD_FAILURE() << "no report of task " << task << " after step " << step << ": " << cli.Output();
        return {};
      }
    }
    return reports();
  }

  std::unique_ptr<EmulatorProcess> emu_;
};

// What the road prints, the progress reports aside.
const char* const kRoadOutput = R"(VRENCMD> 
Executing: open "qvd0" 

QVD0> 
Executing: container create volume /label="vol0" ((BUS=0,ID=0,LUN=0),1,073,741,824 ) 
Container 0 created at /dev/rdsk/c0b0t0d0
QVD0> 
Executing: container create stripe /stripe_size=32,768  ((BUS=0,ID=2,LUN=0),536,870,912 ) (BUS=0,ID=3,LUN=0) (BUS=1,ID=0,LUN=0) 
Container 1 created at /dev/rdsk/c0b0t1d0
QVD0> 
Executing: container create raid5 /wait=TRUE ((BUS=1,ID=0,LUN=0),1,073,741,824 ) (BUS=1,ID=1,LUN=0) (BUS=1,ID=2,LUN=0) 
Container 2 created at /dev/rdsk/c0b0t2d0
QVD0> 
Executing: container list 
Num          Total  Oth Stripe          Scsi   Partition    
Label Type   Size   Ctr Size   Usage   C:ID:L Offset:Size  
----- ------ ------ --- ------ ------- ------ -------------
 0    Volume 1.00GB            Valid   0:00:0 64.0KB:1.00GB 
 /dev/rdsk/c0b0t0d0   vol0            

 1    Stripe 1.50GB       32KB Valid   0:02:0 64.0KB: 512MB 
 /dev/rdsk/c0b0t1d0                    0:03:0 64.0KB: 512MB 
                                       1:00:0 64.0KB: 512MB 

 2    RAID-5 2.00GB       64KB Valid   1:00:0  512MB:1.00GB 
 /dev/rdsk/c0b0t2d0                    1:01:0 64.0KB:1.00GB 
                                       1:02:0 64.0KB:1.00GB 


QVD0> 
Executing: container scrub /wait=TRUE 2 

QVD0> 
Executing: container create mirror /wait=TRUE 0 (BUS=0,ID=1,LUN=0) 

QVD0> 
Executing: container list 0 
Num          Total  Oth Stripe          Scsi   Partition    
Label Type   Size   Ctr Size   Usage   C:ID:L Offset:Size  
----- ------ ------ --- ------ ------- ------ -------------
 0    Mirror 1.00GB            Valid   0:00:0 64.0KB:1.00GB 
 /dev/rdsk/c0b0t0d0   vol0             0:01:0 64.0KB:1.00GB 


QVD0> 
Executing: container split 0 
Container 3 created at /dev/rdsk/c0b0t3d0
QVD0> 
Executing: container list 
Num          Total  Oth Stripe          Scsi   Partition    
Label Type   Size   Ctr Size   Usage   C:ID:L Offset:Size  
----- ------ ------ --- ------ ------- ------ -------------
 0    Volume 1.00GB            Valid   0:00:0 64.0KB:1.00GB 
 /dev/rdsk/c0b0t0d0   vol0            

 1    Stripe 1.50GB       32KB Valid   0:02:0 64.0KB: 512MB 
 /dev/rdsk/c0b0t1d0                    0:03:0 64.0KB: 512MB 
                                       1:00:0 64.0KB: 512MB 

 2    RAID-5 2.00GB       64KB Valid   1:00:0  512MB:1.00GB 
 /dev/rdsk/c0b0t2d0                    1:01:0 64.0KB:1.00GB 
                                       1:02:0 64.0KB:1.00GB 

 3    Volume 1.00GB            Valid   0:01:0 64.0KB:1.00GB 
 /dev/rdsk/c0b0t3d0   vol0            


QVD0> 
Executing: container delete 3 

QVD0> 
Executing: container delete 2 

QVD0> 
Executing: container delete 1 

QVD0> 
Executing: container delete 0 

QVD0> 
Executing: container list 
No containers found.

QVD0> 
Executing: close 

VRENCMD> 
Executing: exit 
)";

}  // namespace

TEST_F(ContainerRoadE2E, TheWholeRoadAgreesWithTheModelAtEachStep) {
  struct Step {
    const char* command;
    u32 waitedTask;  // the job type the command waits for, 0 for none
    std::map<u32, Shape> after;
    // The waited task's reports, without "Stat:OK!, Task:   N, " before them.
    std::vector<std::string> reports = {};
  };
  const std::vector<std::string> quarters = {"Func:R5S Ctr: 2, State:RUN   0.0%", "Func:R5S Ctr: 2, State:RUN  25.0%",
                                             "Func:R5S Ctr: 2, State:RUN  50.0%", "Func:R5S Ctr: 2, State:RUN  75.0%",
                                             "Func:R5S Ctr: 2, State:DNE 100.0%"};
  const std::vector<Step> road = {
      {"open qvd0", 0, {}},
      {"container create volume /label=vol0 ((0,0,0),1G)", 0, {{0, vol0}}},
      {"container create stripe /stripe_size=32K ((0,2,0),512M) (0,3,0) (1,0,0)", 0, {{0, vol0}, {1, stripe}}},
      {"container create raid5 /wait ((1,0,0),1G) (1,1,0) (1,2,0)", kRaid5ScrubJob,
       {{0, vol0}, {1, stripe}, {2, raid5}}, quarters},
      {"container list", 0, {{0, vol0}, {1, stripe}, {2, raid5}}},
      {"container scrub /wait 2", kRaid5ScrubJob, {{0, vol0}, {1, stripe}, {2, raid5}}, quarters},
      {"container create mirror /wait 0 (0,1,0)",
       kMirrorCreateJob,
       {{0, mirror}, {1, stripe}, {2, raid5}},
       {"Func:MCR Ctr: 0, State:RUN   0.0%", "Func:MCR Ctr: 0, State:RUN  50.0%", "Func:MCR Ctr: 0, State:DNE 100.0%"}},
      {"container list 0", 0, {{0, mirror}, {1, stripe}, {2, raid5}}},
      {"container split 0", 0, {{0, half0}, {1, stripe}, {2, raid5}, {3, half1}}},
      {"container list", 0, {{0, half0}, {1, stripe}, {2, raid5}, {3, half1}}},
      {"container delete 3", 0, {{0, half0}, {1, stripe}, {2, raid5}}},
      {"container delete 2", 0, {{0, half0}, {1, stripe}}},
      {"container delete 1", 0, {{0, half0}}},
      {"container delete 0", 0, {}},
      {"container list", 0, {}},
      {"close", 0, {}},
  };

  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  for (size_t i = 0; i < road.size(); ++i) {
    const Step& step = road[i];
    SCOPED_TRACE(step.command);
    cli.Send(std::string(step.command) + "\n");
    if (step.waitedTask != 0) {
      std::vector<std::string> reports = DriveTaskToItsEnd(cli, step.waitedTask, i);
      for (std::string& r : reports) r.erase(0, r.find("Func:"));
      EXPECT_EQ(reports, step.reports);
    }
    // The prompt after the command: one per command before, and the first
    // one's again after the close.
    const bool last = i + 1 == road.size();
    ASSERT_TRUE(cli.WaitForOutput(last ? "VRENCMD> " : "QVD0> ", last ? 2 : i + 1)) << cli.Output();
    EXPECT_EQ(Containers(), step.after);
    EXPECT_TRUE(Model("jobs")["jobs"].empty()) << "every task ended with the command that waited for it";
  }
  cli.Send("exit\n");
  ASSERT_EQ(cli.Finish(), 0) << cli.Output();

  const scenario::Result match = scenario::Compare(kRoadOutput, WithoutProgressLines(StripBanner(cli.Output())));
  EXPECT_TRUE(match.same) << "expected (-) and written (+) differ:\n" << match.diff;
}

// The road as one-shot runs of the program, the emulator killed with SIGKILL
// after each and started again on its run directory: every change reported
// done is in the reloaded model and in the listing, and a task that was
// running goes on after the restart.
TEST_F(ContainerRoadE2E, KillNineBetweenCommandsLosesNothingReportedDone) {
  struct Step {
    const char* command;
    const char* reported;  // what the program says of the change
    std::map<u32, Shape> after;
    u32 runningTask;  // the job type the change leaves running, 0 for none
  };
  const Step road[] = {
      {"container create volume /label=vol0 ((0,0,0),1G)", "Container 0 created", {{0, vol0}}, 0},
      {"container create stripe /stripe_size=32K ((0,2,0),512M) (0,3,0) (1,0,0)", "Container 1 created",
       {{0, vol0}, {1, stripe}}, 0},
      {"container create raid5 ((1,0,0),1G) (1,1,0) (1,2,0)", "Container 2 created",
       {{0, vol0}, {1, stripe}, {2, raid5}}, kRaid5ScrubJob},
      {"container create mirror 0 (0,1,0)", "Executing: container create mirror",
       {{0, mirror}, {1, stripe}, {2, raid5}}, kMirrorCreateJob},
      {"container split 0", "Container 3 created", {{0, half0}, {1, stripe}, {2, raid5}, {3, half1}}, 0},
      {"container delete 3", "Executing: container delete 3", {{0, half0}, {1, stripe}, {2, raid5}}, 0},
      {"container delete 2", "Executing: container delete 2", {{0, half0}, {1, stripe}}, 0},
      {"container delete 1", "Executing: container delete 1", {{0, half0}}, 0},
      {"container delete 0", "Executing: container delete 0", {}, 0},
  };
  // One run of the program, the commands after the open; what it printed.
  auto run = [&](const std::vector<std::string>& commands) {
    std::vector<std::string> args{"-s", "open qvd0"};
    for (const std::string& command : commands) args.insert(args.end(), {":", command});
    args.insert(args.end(), {":", "exit"});
    ProgramResult r = RunProgram(QrtcliPath(), args, "", {{"CTLEMU_DIR", Emu().Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    return WithoutProgressLines(StripBanner(r.out));
  };
  // The listing in an output, to the prompt after it.
  auto listing = [](const std::string& out) {
    const size_t at = out.find("Executing: container list");
    return at == std::string::npos ? out : out.substr(at, out.find("QVD0> ", at) - at);
  };
  for (const Step& step : road) {
    SCOPED_TRACE(step.command);
    // The change, and the listing after it in the same run.
    const std::string out = run({step.command, "container list"});
    ASSERT_TRUE(Contains(out, step.reported)) << out;
    ASSERT_FALSE(Contains(out, "Command Error")) << out;
    const std::string listed = listing(out);

    Emu().Kill();
    ASSERT_TRUE(Emu().Start()) << Emu().Log();
    EXPECT_EQ(Containers(), step.after);
    EXPECT_EQ(listing(run({"container list"})), listed);
    const json jobs = Model("jobs")["jobs"];
    if (step.runningTask == 0) {
      EXPECT_TRUE(jobs.empty()) << jobs;
      continue;
    }
    ASSERT_EQ(jobs.size(), 1u) << jobs;
    EXPECT_EQ(jobs[0]["type"], step.runningTask);
    // The task goes on from where the saved state left it, to its end.
    Emu().Query({"step-clock", "600000"});
    EXPECT_TRUE(Model("jobs")["jobs"].empty());
    EXPECT_EQ(Containers(), step.after);
  }
  EXPECT_TRUE(Contains(run({"container list"}), "No containers found."));
}

// A process that opened the controller read-only, alone or beside another
// that holds it read-write, is refused every create, and nothing changes.
TEST_F(ContainerRoadE2E, ReadOnlyOpenIsRefusedEveryCreate) {
  const std::string readOnly =
      "open /readonly qvd0\n"
      "container create volume /label=vol0 ((0,0,0),1G)\n"
      "container create stripe ((0,2,0),512M) (0,3,0)\n"
      "container create raid5 ((1,0,0),1G) (1,1,0) (1,2,0)\n"
      "container create mirror 0 (0,1,0)\n"
      "exit\n";
  const std::string refusal =
      "Command Error: <This operation can only be performed if the controller was opened for read-write access.>";
  const std::string before = Model("partitionTable").dump() + Model("containerRecords").dump();
  for (const bool holder : {false, true}) {
    SCOPED_TRACE(holder ? "beside a read-write open" : "alone");
    TempDir dir;
    std::unique_ptr<LiveProgram> writer;
    if (holder) {
      writer = std::make_unique<LiveProgram>(std::vector<std::string>{"-s"}, dir / "writer.out");
      writer->Send("open qvd0\n");
      ASSERT_TRUE(writer->WaitForOutput("QVD0> ")) << writer->Output();
    }
    ProgramResult r = RunProgram(QrtcliPath(), {"-s"}, readOnly, {{"CTLEMU_DIR", Emu().Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(Count(r.out, refusal), 4u) << r.out;
    EXPECT_EQ(Model("partitionTable").dump() + Model("containerRecords").dump(), before);
    EXPECT_TRUE(Model("jobs")["jobs"].empty());
    if (writer) {
      writer->Send("exit\n");
      EXPECT_EQ(writer->Finish(), 0) << writer->Output();
    }
  }
}

// A snapshot create that this host refuses after moving the backing
// container aside puts it back: the model is as it was.
TEST(ContainerSnapshotCreateE2E, RefusedCreateLeavesTheModelAsItWas) {
  EmulatorProcess emu(
      ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/container_create/snapshot/emulator.json"));
  ASSERT_TRUE(emu.Start()) << emu.Log();
  auto run = [&](const std::string& input) {
    ProgramResult r = RunProgram(QrtcliPath(), {"-s", "clusterforall"}, input, {{"CTLEMU_DIR", emu.Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    return r.out;
  };
  const std::string made = run(
      "open qvd0\ncontainer create volume /label=source ((0,0,0),64M)\n"
      "container create volume /label=store ((0,1,0),64M)\nexit\n");
  ASSERT_TRUE(Contains(made, "Container 1 created")) << made;
  auto model = [&] {
    return emu.Query({"dump", "0", "containerRecords"}) + emu.Query({"dump", "0", "partitionTable"}) +
           emu.Query({"dump", "0", "disks"});
  };
  const std::string before = model();
  for (const char* command : {"container create snapshot 0 1", "container create snapshot /compact 0 1"}) {
    SCOPED_TRACE(command);
    const std::string out = run(std::string("open qvd0\n") + command + "\nexit\n");
    EXPECT_TRUE(Contains(out, "Command Error: <The function specified is not supported for this controller.>"))
        << out;
    EXPECT_EQ(model(), before);
  }
}
