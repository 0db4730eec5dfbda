// The built qrtcli against a real controller emulator, for commands that
// make a change and then take a further step (a host disk tool, a second
// controller request): when the step after the change fails, the output
// says what was changed and stays changed before the error, and what one
// request can undo is undone. Host tools that fail after a move, an
// offline, a clear, a split and a protection change; an offline refused
// after its drain; snapshot removals and creations refused part-way; spare
// assignments and removals whose take-back is refused too. The model is
// read back after each.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/emulator_e2e.h"
#include "e2e/plain_output.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

std::string ScenarioConfig(const std::string& folder, const std::string& name) {
  return ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/" + folder + "/" + name);
}
// 0 volume "data", 1 mirror, 2 RAID-5, 3 volume, 4 stripe of mirrors
// (members 63, 62), 5 snapshotted onto 6 (hidden 61 and 60), 7 mirror.
std::string ManageConfig() { return ScenarioConfig("container_manage", "emulator.json"); }
// 0 mirror (disks 0, 1), 1 RAID-5, 2 volume; disks (1,2,0) and (1,3,0)
// (slices 6 and 7) free.
std::string SpareConfig() { return ScenarioConfig("failover", "spare_checks.json"); }

constexpr u32 kClearJob = 101;
// A reply no command expects (each wrapper turns it into its own failure),
// and the exit code of a host tool made to fail.
const std::string kRefused = "99";
const std::string kToolExit = "3";
// A container command as the emulator's verbs name it.
std::string Ct(u32 command) { return std::to_string(command); }
const std::string kSdirmFailed = "Command Error: <The host's disk tool sdirm failed: exit code 3.>";
const std::string kSdiaddFailed = "Command Error: <The host's disk tool sdiadd failed: exit code 3.>";
const std::string kNotMoved = "The controller could not move the container to the specified container number.";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ChangeStepsE2E : public EmulatorE2E {
 protected:
  void Start(const std::string& config) { EmulatorE2E::Start(json::parse(config)); }
  json Record(u32 number) { return ContainerRecord(*emu_, number); }
  // Everything a failure that was undone must leave as it was, part by part.
  static constexpr const char* kParts[] = {"containerRecords", "partitionTable", "disks", "hostDisks", "spares",
                                           "jobs"};
  // `withoutUids`: the containers' UIDs left out.
  std::vector<std::string> Configuration(bool withoutUids = false) {
    std::vector<std::string> parts;
    for (const char* part : kParts) {
      json model = Model(part);
      if (withoutUids && model.contains("list")) {
        model.erase("nextUid");
        for (json& c : model["list"]) c.erase("uid");
      }
      parts.push_back(model.dump());
    }
    return parts;
  }
  void ExpectConfiguration(const std::vector<std::string>& before, bool withoutUids = false) {
    const std::vector<std::string> after = Configuration(withoutUids);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << kParts[i] << " changed";
  }
  // Runs the program (cluster rows offered) on qvd0 with the commands; the
  // output of each command after the open, from the line after its echo
  // to the next prompt.
  std::vector<std::string> Run(const std::vector<std::string>& commands) {
    std::string input = "open qvd0\n";
    for (const std::string& c : commands) input += c + "\n";
    input += "exit\n";
    ProgramResult r = RunProgram(QrtcliPath(), {"-s", "clusterforall"}, input, {{"CTLEMU_DIR", emu_->Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::string out = StripBanner(r.out);
    output_ = out;
    std::vector<std::string> blocks;
    size_t at = out.find("Executing: ");
    for (at = out.find("Executing: ", at + 1); at != std::string::npos;) {
      const size_t next = out.find("Executing: ", at + 1);
      std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
      block = block.substr(block.find('\n') + 1);
      const size_t prompt = block.find("QVD0> ");
      if (prompt != std::string::npos) block = block.substr(0, prompt);
      // Without the task reports that come while a command runs.
      for (size_t report = block.find("Stat:"); report != std::string::npos; report = block.find("Stat:"))
        block.erase(report, block.find('\n', report) - report + 1);
      while (!block.empty() && block.back() == '\n') block.pop_back();
      if (blocks.size() < commands.size()) blocks.push_back(block);
      at = next;
    }
    EXPECT_EQ(blocks.size(), commands.size()) << out;
    blocks.resize(commands.size());
    return blocks;
  }
  u32 Flags(u32 number) { return Record(number).value("flags", 0u); }
  bool Offline(u32 number) {
    const json records = Model("containerRecords");
    if (!records.contains("offline")) return false;
    for (const json& o : records["offline"])
      if (o["container"]["number"] == number) return true;
    return false;
  }
  bool Job(u32 type, u32 target) {
    const json jobs = Model("jobs");
    for (const json& j : jobs["jobs"])
      if (j["type"] == type && j["target"] == target) return true;
    return false;
  }
  // The slices of the spare list of a container (by its UID), or of the
  // global list (kGlobal).
  static constexpr u32 kGlobal = 99;
  std::vector<u32> SpareSlices(u32 number) {
    const json key = number == kGlobal ? json(kGlobal) : Record(number)["uid"];
    for (const json& l : Model("spares"))
      if (l["key"] == key) return l["slices"].get<std::vector<u32>>();
    return {};
  }

  std::string output_;  // what the last run wrote
};

// Every host step fails: each command's change was made on the controller
// and is named before the tool's error; a move whose second host step fails
// is named too.
TEST_F(ChangeStepsE2E, HostToolThatFailsAfterTheChangeIsReportedAfterIt) {
  Start(ManageConfig());
  Control({"host-tool-fail", "sdirm", kToolExit, "100"});
  Control({"host-tool-fail", "sdiadd", kToolExit, "100"});
  std::vector<std::string> out = Run({"container split 1", "container move 0 9", "container readonly 2",
                                      "container clear 7", "container offline 3"});
  EXPECT_EQ(out[0], "Done: mirror 1 split; the half split off is container 8.\n" + kSdiaddFailed);
  EXPECT_EQ(out[1], "Done: container 0 moved to 9.\n" + kSdirmFailed);
  EXPECT_EQ(out[2], "Done: container 2 made read-only.\n" + kSdiaddFailed);
  EXPECT_EQ(out[3], "Done: clear of container 7 started.\n" + kSdirmFailed);
  EXPECT_EQ(out[4], "Done: container 3 taken offline.\n" + kSdirmFailed) << output_;
  EXPECT_EQ(Record(1)["kind"], CT_KIND_VOLUME);
  EXPECT_EQ(Record(8)["kind"], CT_KIND_VOLUME);
  EXPECT_TRUE(Record(0).is_null());
  EXPECT_EQ(Record(9)["name"], "data");
  EXPECT_NE(Flags(2) & CT_CTR_READ_ONLY, 0u);
  EXPECT_TRUE(Job(kClearJob, 7)) << Model("jobs");
  EXPECT_TRUE(Offline(3));
  EXPECT_TRUE(Record(3).is_null());

  // The move's first host step (the old disk's removal) has nothing to do
  // for a container the host never saw; the second (the scan) fails.
  Control({"clear-injections"});
  Control({"host-tool-fail", "sdiadd", kToolExit, "1"});
  out = Run({"container move 9 10", "container move 10 11", "container move 2 12"});
  EXPECT_EQ(out[0], "Done: container 9 moved to 10.\n" + kSdiaddFailed);
  // With the tools in order, a volume and a RAID-5 move without a word.
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], "");
  EXPECT_TRUE(Record(10).is_null());
  EXPECT_EQ(Record(11)["name"], "data");
  EXPECT_TRUE(Record(2).is_null());
  EXPECT_EQ(Record(12)["kind"], CT_KIND_RAID5);
}

// An offline the controller refuses after the drain leaves the container
// unlocked and the configuration as it was; given again it goes through.
// When the unlock is refused too, the output says the container stays
// locked.
TEST_F(ChangeStepsE2E, OfflineRefusedAfterTheDrainTakesTheLockBack) {
  Start(ManageConfig());
  const std::vector<std::string> before = Configuration();
  Control({"force-reply", "0", "ct", Ct(CT_CONTAINER_OFFLINE), kRefused, "1"});
  std::vector<std::string> out = Run({"container offline 3"});
  EXPECT_EQ(out[0], "Command Error: <Container 3: The container is not in a state that allows the operation.>");
  ExpectConfiguration(before);

  Control({"force-reply", "0", "ct", Ct(CT_CONTAINER_OFFLINE), kRefused, "1"});
  Control({"force-reply", "0", "ct", Ct(CT_UNLOCK_CONTAINER), kRefused, "1"});
  out = Run({"container offline 3"});
  EXPECT_EQ(out[0],
            "Not done: container 3 unlocked.\n"
            "Command Error: <Container 3: The container is not in a state that allows the operation.>");
  EXPECT_NE(Flags(3) & CT_CTR_LOCKED, 0u);

  // A volume and a mirror go offline; a container locked before the
  // offline is not unlocked by a refusal.
  out = Run({"container unlock 3", "container offline 3", "container offline 7", "container lock 0"});
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], "");
  EXPECT_TRUE(Offline(3));
  EXPECT_TRUE(Offline(7));
  EXPECT_TRUE(Record(7).is_null());
  Control({"force-reply", "0", "ct", Ct(CT_CONTAINER_OFFLINE), kRefused, "1"});
  out = Run({"container offline 0"});
  EXPECT_TRUE(Contains(out[0], "Command Error: <Container 0: ")) << out[0];
  EXPECT_NE(Flags(0) & CT_CTR_LOCKED, 0u) << "locked before the offline, it stays locked";
}

// A removal refused after the snapshot was removed puts the pair back when
// it can; with the battery low the snapshot cannot be made again, and the
// backing container is brought back under its own number, or, when that is
// refused too, left where it is, and the output says which.
TEST_F(ChangeStepsE2E, SnapshotRemovalRefusedPartWaySaysWhereTheContainerIs) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> controls;
    std::string output;
    u32 storeAt;  // where the backing container named "store" is after it
  };
  const std::string notMade =
      "Not done: snapshot 6 made again: The controller has no more NVRAM for snapshots.\n";
  const std::vector<Case> cases = {
      {"the move back refused",
       {{"battery", "0", "low"}, {"force-reply", "0", "ct", Ct(CT_MOVE_CONTAINER), kRefused, "1"}},
       "Done: snapshot 6 removed.\nDone: container 60 moved to 6.\n" + notMade + "Command Error: <" + kNotMoved + ">",
       6},
      {"the move back refused, and again after the snapshot was refused",
       {{"battery", "0", "low"}, {"force-reply", "0", "ct", Ct(CT_MOVE_CONTAINER), kRefused, "2"}},
       "Done: snapshot 6 removed.\nNot done: container 60 moved to 6.\n" + notMade + "Command Error: <" + kNotMoved +
           ">",
       60},
      {"the store's clear refused",
       {{"battery", "0", "low"}, {"force-reply", "0", "ct", Ct(CT_ZERO_CONTAINER_SPACE), kRefused, "1"}},
       "Done: snapshot 6 removed.\nDone: container 60 moved to 6.\n" + notMade +
           "Command Error: <The controller could not clear the file system on the specified container.>",
       6},
  };
  for (const Case& c : cases) {
    Start(ManageConfig());
    for (const std::vector<std::string>& words : c.controls) Control(words);
    const std::vector<std::string> out = Run({"container remove snapshot 6"});
    EXPECT_EQ(out[0], c.output) << c.what;
    EXPECT_EQ(Record(c.storeAt)["name"], "store") << c.what;
    EXPECT_EQ(Record(c.storeAt)["kind"], CT_KIND_VOLUME) << c.what;
    EXPECT_TRUE(Record(c.storeAt == 6 ? 60 : 6).is_null()) << c.what;
    EXPECT_EQ(Record(5)["name"], "origin") << c.what << ": the source has its own data back";
  }

  // With the battery in order the pair is made again: as it was, but for
  // the UIDs the controller gives the pair's hidden containers anew.
  Start(ManageConfig());
  const std::vector<std::string> before = Configuration(true);
  Control({"force-reply", "0", "ct", Ct(CT_MOVE_CONTAINER), kRefused, "1"});
  std::vector<std::string> out = Run({"container remove snapshot 6"});
  EXPECT_EQ(out[0], "Command Error: <" + kNotMoved + ">");
  ExpectConfiguration(before, true);

  // A creation whose snapshot is refused, and whose move back is refused
  // too, says where the backing container is and why it stayed.
  Control({"force-reply", "0", "ct", Ct(CT_MAKE_SNAPSHOT), kRefused, "1"});
  Control({"force-reply", "0", "ct", Ct(CT_MOVE_CONTAINER), kRefused, "1", "2"});
  out = Run({"container remove snapshot 6", "container create snapshot 5 6"});
  EXPECT_EQ(out[0], "");
  // The source's own data took back its number: 61 is the first hidden one free.
  EXPECT_EQ(out[1], "Done: container 6 moved to 61.\nNot done: container 6 moved back: " + kNotMoved +
                        "\nCommand Error: <The function specified is not supported for this controller.>");
  EXPECT_EQ(Record(61)["name"], "store");
  EXPECT_TRUE(Record(6).is_null());
  EXPECT_EQ(Record(5)["kind"], CT_KIND_VOLUME) << "no snapshot was made";
}

// A spare change refused part-way whose take-back is refused too names the
// spare that stays assigned (or removed) before the refused disk.
TEST_F(ChangeStepsE2E, SpareTakeBackRefusedNamesTheSpareThatStays) {
  const std::string refused =
      "Command Error: <Disk (1,03,0): The controller could not change the failover assignment of the container.>";
  Start(SpareConfig());
  Control({"force-reply", "0", "ct", Ct(CT_ASSIGN_FAILOVER), kRefused, "1", "1"});
  Control({"force-reply", "0", "ct", Ct(CT_CLEAR_FAILOVER), kRefused, "1"});
  std::vector<std::string> out = Run({"container set failover 0 (1,2,0) (1,3,0)"});
  EXPECT_EQ(out[0], "Done: disk (1,02,0) assigned as a hot spare of container 0.\n" + refused);
  EXPECT_EQ(SpareSlices(0), std::vector<u32>({6}));

  Start(SpareConfig());
  Control({"force-reply", "0", "ct", Ct(CT_CLEAR_FAILOVER), kRefused, "1", "1"});
  Control({"force-reply", "0", "ct", Ct(CT_ASSIGN_FAILOVER), kRefused, "1", "2"});
  out = Run({"container set failover 0 (1,2,0) (1,3,0)", "container remove failover 0 (1,2,0) (1,3,0)"});
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], "Done: disk (1,02,0) removed as a hot spare of container 0.\n" + refused);
  EXPECT_EQ(SpareSlices(0), std::vector<u32>({7}));

  // The global list: the first stays assigned.
  Start(SpareConfig());
  Control({"force-reply", "0", "ct", Ct(CT_ASSIGN_FAILOVER), kRefused, "1", "1"});
  Control({"force-reply", "0", "ct", Ct(CT_CLEAR_FAILOVER), kRefused, "1"});
  out = Run({"container set global_failover (1,2,0) (1,3,0)"});
  EXPECT_EQ(out[0],
            "Done: disk (1,02,0) assigned as a hot spare.\n"
            "Command Error: <Disk (1,03,0): The controller could not change the failover assignment of the container.>");
  EXPECT_EQ(SpareSlices(kGlobal), std::vector<u32>({6}));
}

}  // namespace
