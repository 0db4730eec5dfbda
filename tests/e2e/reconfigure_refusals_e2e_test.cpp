// The built qrtcli's commands that make several changes to containers, end
// to end against a real controller emulator: `container extend mvolume`
// and `extend volume`, `container unmirror` of a container of mirrors,
// `disk remove dead_partitions`, `clitest fail`, and the I/O delay that a
// scrub or a mirror's creation sets. Each checks everything before its
// first change (a refusal found then leaves the model as it was), names
// what it changed and left when the controller refuses a step part-way,
// and a repeat finishes the work. The tables refuse each changing request
// in turn and read the model part by part.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/emulator_e2e.h"
#include "e2e/live_program.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/refusal_steps.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

// Texts of the refusals.
const std::string kLocked = "The operation cannot be done because the specified container is locked.";
const std::string kTaskRuns =
    "The operation cannot be done while a task is running on the specified container or storage device.";
const std::string kReadOnly = "The operation cannot be performed on a read-only container.";
const std::string kMember = "The operation cannot be performed on a member of a multilevel container.";
const std::string kSnapshot = "The operation cannot be performed on a snapshot container.";
const std::string kFileSystem = "A container that was used to extend a volume had a file system on it.";
const std::string kCannotFail = "The controller could not fail the partition.";
const std::string kFailLocked = "The partition cannot be failed because it is locked.";
const std::string kNotRedundant =
    "The operation can only be performed on a redundant container (mirror set or RAID5 set).";

// Job types of the controller's tasks.
constexpr u32 kClearJob = 101;
constexpr u32 kMirrorRebuildJob = 110;

json Volume(u32 number, u32 slice, const char* size = "64MiB") {
  return {{"kind", "volume"}, {"number", number}, {"disks", {slice}}, {"size", size}};
}
json Pieces(const char* kind, u32 number, const std::vector<u32>& slices, const char* size = "64MiB") {
  return {{"kind", kind}, {"number", number}, {"disks", slices}, {"size", size}};
}

// Two buses of four 2 GiB disks (slices 0-3 are 0:00-0:03, 4-7 are 1:00-1:03).
json Config(const json& containers, const json& extra = json::object()) {
  json adapter = {{"index", 0},
                  {"battery", "ok"},
                  {"disks", {{{"bus", 0}, {"count", 4}, {"size", "2GiB"}}, {{"bus", 1}, {"count", 4}, {"size", "2GiB"}}}},
                  {"containers", containers}};
  for (const auto& [key, value] : extra.items()) adapter[key] = value;
  return {{"adapters", {adapter}}};
}

// The host sees only the containers named.
json HostSees(const std::vector<u32>& numbers) {
  json disks = json::array();
  for (u32 n : numbers) disks.push_back({{"container", n}, {"valid", true}, {"bus", 0}, {"target", n}, {"lun", 0}});
  return {{"disks", disks}};
}

// Volume 0 of volumes 60 and 61; volumes 2, 3 and 4 (the host sees 0 and
// 4), read-only volume 7, volume 5 snapshotted onto 6, mirror 8, locked
// volume 9.
json ExtendConfig() {
  json readOnly = Volume(7, 7);
  readOnly["readOnly"] = true;
  json locked = Volume(9, 5);
  locked["locked"] = true;
  return Config({Volume(60, 0), Volume(61, 1), {{"kind", "volume"}, {"number", 0}, {"members", {60, 61}}},
                 Volume(2, 2), Volume(3, 3), Volume(4, 4), readOnly, Volume(5, 5, "16MiB"), Volume(6, 6),
                 {{"kind", "snapshot-pair"}, {"source", 5}, {"backing", 6}}, Pieces("mirror", 8, {6, 7}), locked},
                {{"hostDisks", HostSees({0, 4})}});
}

// The controller's containers by number.
std::map<u32, json> Records(const EmulatorProcess& emu) {
  std::map<u32, json> out;
  const json records = ModelPart(emu, "containerRecords");
  for (const json& r : records["list"]) out[r["number"].get<u32>()] = r;
  return out;
}
std::map<u32, json> Records(const std::map<std::string, json>& parts) {
  std::map<u32, json> out;
  auto it = parts.find("containerRecords");
  if (it == parts.end()) return out;
  for (const json& r : it->second["list"]) out[r["number"].get<u32>()] = r;
  return out;
}
// The numbers of the containers whose records differ, or that came or went.
std::set<u32> ChangedRecords(const std::map<u32, json>& before, const std::map<u32, json>& after) {
  std::set<u32> changed;
  for (const auto& [n, r] : before)
    if (!after.count(n) || after.at(n) != r) changed.insert(n);
  for (const auto& [n, r] : after)
    if (!before.count(n)) changed.insert(n);
  return changed;
}

// The parts a refusal must leave as they were.
const std::vector<std::string> kParts = {"containerRecords", "partitionTable", "disks", "hostDisks", "jobs"};
std::map<std::string, json> Parts(const EmulatorProcess& emu) {
  std::map<std::string, json> out;
  for (const std::string& p : kParts) out[p] = ModelPart(emu, p);
  return out;
}
void ExpectSameParts(const std::map<std::string, json>& before, const std::map<std::string, json>& after,
                     const std::string& what) {
  for (const auto& [name, part] : before) EXPECT_EQ(after.at(name), part) << what << ": " << name;
}

// A program (extend mvolume, the test table and the developer commands
// offered) that opens qvd0 and takes one command at a time.
class Session {
 public:
  explicit Session(const EmulatorProcess& emu)
      : cli_({"-s", "clusterforall", "-s", "ttbl", "-s", "dki"}, dir_ / "out", {{"CTLEMU_DIR", emu.Dir()}}) {
    Run("open qvd0");
  }
  // What the command wrote, up to the prompt after it, without the task
  // reports (which show the prompt again when they come while it waits).
  std::string Run(const std::string& line) {
    auto shown = [this] { return WithoutProgressLines(StripBanner(cli_.Output())); };
    const size_t before = Count(shown(), kPrompt);
    cli_.Send(line + "\n");
    EXPECT_TRUE(cli_.WaitForOutputThat([&](const std::string&) { return Count(shown(), kPrompt) > before; }))
        << line << ": " << cli_.Output();
    const std::string out = shown();
    size_t from = 0;
    for (size_t n = 0; n < before && from != std::string::npos; ++n) {
      from = out.find(kPrompt, from);
      if (from != std::string::npos) from += kPrompt.size();
    }
    return from == std::string::npos ? out : out.substr(from);
  }
  int Close() {
    cli_.Send("exit\n");
    return cli_.Finish();
  }

 private:
  inline static const std::string kPrompt = "QVD0> ";
  TempDir dir_;
  LiveProgram cli_;
};

// The program against the test's emulator.
class ReconfigureRefusalsE2E : public EmulatorE2E {};

// ---- container extend mvolume ---------------------------------------------------

// A container that cannot be added, named after one that can: the command
// refuses it before the first is moved, and the controller is as it was.
TEST_F(ReconfigureRefusalsE2E, ExtendMvolumeChecksEveryContainerBeforeTheFirstMoves) {
  Start(ExtendConfig());
  Control({"job-start", "0", std::to_string(kClearJob), "3", "1000", "0"});
  Session s(Emu());
  struct Case {
    std::string command;
    std::string error;
  } cases[] = {
      {"container extend mvolume 0 2 3", "Container 3: " + kTaskRuns},
      {"container extend mvolume 0 2 9", "Container 9: " + kLocked},
      {"container extend mvolume 0 2 7", "Container 7: " + kReadOnly},
      {"container extend mvolume 0 2 61", "Container 61: " + kMember},
      {"container extend mvolume 0 2 5", "Container 5: " + kSnapshot},
      {"container extend mvolume 0 2 2", "Container 2: " + kMember},  // named twice
      {"container extend mvolume 0 2 4", kFileSystem},                 // the host sees it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::map<std::string, json> before = Parts(Emu());
    const std::string out = s.Run(c.command);
    EXPECT_TRUE(Contains(out, "Command Error: <" + c.error + ">")) << out;
    EXPECT_FALSE(Contains(out, "Done:")) << out;
    ExpectSameParts(before, Parts(Emu()), c.command);
  }
  EXPECT_EQ(s.Close(), 0);
}

// The containers are added in two arrangements: two volumes, then a mirror;
// each leaves its number for a hidden one under the volume, with its UID.
TEST_F(ReconfigureRefusalsE2E, ExtendMvolumeAddsEachContainer) {
  Start(ExtendConfig());
  const std::map<u32, json> before = Records(Emu());
  Session s(Emu());
  const std::string first = s.Run("container extend mvolume 0 2 3");
  const std::map<u32, json> middle = Records(Emu());
  const std::string second = s.Run("container extend mvolume 0 8");
  const std::map<u32, json> after = Records(Emu());
  EXPECT_EQ(s.Close(), 0);

  EXPECT_TRUE(Contains(first, "Container 0 extended.")) << first;
  EXPECT_TRUE(Contains(second, "Container 0 extended.")) << second;
  auto uidsUnder = [](const std::map<u32, json>& records, u32 volume) {
    std::set<u32> uids;
    for (const auto& [n, r] : records)
      if (n >= 24 && n != volume) uids.insert(r["uid"].get<u32>());
    return uids;
  };
  ASSERT_EQ(middle.at(0)["members"].size(), 4u);
  EXPECT_FALSE(middle.count(2) || middle.count(3));
  const std::set<u32> hidden = uidsUnder(middle, 0);
  EXPECT_TRUE(hidden.count(before.at(2)["uid"]) && hidden.count(before.at(3)["uid"])) << json(hidden);
  EXPECT_EQ(middle.at(0)["sectors"].get<u64>(), before.at(0)["sectors"].get<u64>() * 2);
  ASSERT_EQ(after.at(0)["members"].size(), 5u);
  EXPECT_FALSE(after.count(8));
  EXPECT_TRUE(uidsUnder(after, 0).count(before.at(8)["uid"]));
  // Nothing else changed.
  std::set<u32> changed = ChangedRecords(before, after);
  for (u32 n : {0u, 2u, 3u, 8u}) changed.erase(n);
  for (const auto& [n, r] : after)
    if (!before.count(n)) changed.erase(n);
  EXPECT_TRUE(changed.empty()) << json(changed);
}

// What a run of `container extend mvolume V C...` left, judged against
// what it said: each container added (gone from its number, the volume a
// member larger) is named "Done: container C added to container V.", and
// no other; a container not added is at its number as it was.
void JudgeAdditions(const RefusalRun& run, u32 volume, const std::vector<u32>& candidates) {
  const std::map<u32, json> before = Records(run.before), after = Records(run.after);
  const std::string& out = run.result.out;
  const bool failed = Contains(out, "Command Error");
  size_t added = 0;
  for (u32 c : candidates) {
    const std::string line = "Done: container " + std::to_string(c) + " added to container " + std::to_string(volume) + ".";
    const bool gone = !after.count(c);
    EXPECT_EQ(Contains(out, line), failed && gone) << c << ": " << out;
    if (gone) {
      ++added;
    } else {
      EXPECT_EQ(after.at(c), before.at(c)) << c << " is not at its number as it was: " << out;
    }
  }
  ASSERT_TRUE(after.count(volume));
  EXPECT_EQ(after.at(volume)["members"].size(), before.at(volume)["members"].size() + added) << out;
  EXPECT_EQ(failed, added != candidates.size()) << out;
  const StepCheck check = CheckStep(run);
  for (const std::string& f : check.faults)
    if (!Contains(f, "is gone and") && !Contains(f, "was made and")) ADD_FAILURE() << f << "\n" << out;
}

// Each request that moves or adds a container refused in turn, in two
// arrangements: two volumes added, and a mirror and a volume.
TEST_F(ReconfigureRefusalsE2E, ExtendMvolumeRefusedAtEachStep) {
  Start(ExtendConfig());
  struct Arrangement {
    u32 volume;
    std::vector<u32> added;
  } arrangements[] = {{0, {2, 3}}, {0, {8, 2}}};
  for (const Arrangement& a : arrangements) {
    RefusalPlan plan;
    plan.config = ExtendConfig().dump();
    std::string command = "container extend mvolume " + std::to_string(a.volume);
    for (u32 c : a.added) command.append(" ").append(std::to_string(c));
    SCOPED_TRACE(command);
    plan.commands = {command};
    plan.changing = {{"ct", CT_MOVE_CONTAINER, CT_MOVE_BAD_DESTINATION}, {"ct", CT_VOLUME_ADD2, 3}};
    RefusalSteps steps(Emu(), plan);
    const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
      SCOPED_TRACE(step.Name());
      JudgeAdditions(step, a.volume, a.added);
    });
    EXPECT_EQ(n, 2 * a.added.size()) << steps.Unrefused().result.out;
    JudgeAdditions(steps.Unrefused(), a.volume, a.added);
  }
}

// ---- container extend volume ----------------------------------------------------

// Each piece's addition refused in turn: the output says how many of the
// pieces were added, and the volume holds that many more.
TEST_F(ReconfigureRefusalsE2E, ExtendVolumeRefusedAtEachStep) {
  const json config = Config({Volume(0, 0), Volume(1, 4)});
  Start(config);
  struct Arrangement {
    u32 volume;
    std::string pieces;
    size_t count;
  } arrangements[] = {{0, "((0,1,0),32M) ((0,2,0),32M) ((0,3,0),32M)", 3}, {1, "((1,1,0),64M) ((0,0,0),32M)", 2}};
  for (const Arrangement& a : arrangements) {
    RefusalPlan plan;
    plan.config = config.dump();
    plan.commands = {"container extend volume " + std::to_string(a.volume) + " " + a.pieces};
    SCOPED_TRACE(plan.commands[0]);
    plan.changing = {{"ct", CT_VOLUME_ADD, 12}};
    RefusalSteps steps(Emu(), plan);
    const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
      SCOPED_TRACE(step.Name());
      const RefusalRun& run = step;  // its model parts (the step's own `before` counts requests)
      const std::map<u32, json> before = Records(run.before), after = Records(run.after);
      const size_t grown = after.at(a.volume)["members"].size() - before.at(a.volume)["members"].size();
      EXPECT_EQ(grown, step.index) << step.result.out;
      if (grown != 0)
        EXPECT_TRUE(Contains(step.result.out, "expanded by the first " + std::to_string(grown) + " of the " +
                                                  std::to_string(a.count) + " pieces"))
            << step.result.out;
      else
        EXPECT_FALSE(step.Changed()) << step.result.out;
      EXPECT_TRUE(Contains(step.result.out, "Command Error")) << step.result.out;
    });
    EXPECT_EQ(n, a.count);
  }
}

// ---- container unmirror ---------------------------------------------------------

// A stripe of mirrors 4 on slices 2-5 (members 63 on 2, 3 and 62 on 4, 5),
// a volume on slice 0, a spare on slice 7.
json UnmirrorConfig() {
  return Config({Volume(0, 0), Pieces("stripe-of-mirrors", 4, {2, 3, 4, 5})},
                {{"spares", {{{"key", 99}, {"slices", {7}}}}}});
}
// The same with a volume of three mirrors (slices 0-5) beside it.
json ThreeMirrorsConfig() {
  return Config(json::array({Pieces("volume-of-mirrors", 1, {0, 1, 2, 3, 4, 5})}));
}

// The second mirror rebuilds onto the spare: the unmirror refuses it before
// the first mirror is unmirrored, naming it, and nothing changes; once the
// rebuild is over, every mirror is unmirrored.
TEST_F(ReconfigureRefusalsE2E, UnmirrorChecksEveryMemberBeforeTheFirst) {
  Start(UnmirrorConfig());
  Control({"disk", "0", "5", "fail"});
  const json jobs = ModelPart(Emu(), "jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0]["type"], kMirrorRebuildJob);
  ASSERT_EQ(jobs[0]["target"], 62);
  Session s(Emu());
  const std::map<std::string, json> before = Parts(Emu());
  const std::string refused = s.Run("container unmirror 4");
  EXPECT_TRUE(Contains(refused, "Command Error: <Container 62: " + kTaskRuns + ">")) << refused;
  EXPECT_FALSE(Contains(refused, "Done:")) << refused;
  ExpectSameParts(before, Parts(Emu()), "unmirror during a rebuild");

  Control({"step-clock", "5000"});
  ASSERT_TRUE(ModelPart(Emu(), "jobs")["jobs"].empty());
  const std::string done = s.Run("container unmirror 4");
  EXPECT_FALSE(Contains(done, "Command Error")) << done;
  EXPECT_EQ(s.Close(), 0);
  const std::map<u32, json> after = Records(Emu());
  for (u32 member : {62u, 63u}) {
    EXPECT_EQ(after.at(member)["kind"], CT_KIND_VOLUME) << member;
    EXPECT_EQ(after.at(member)["members"].size(), 1u) << member;
  }
  EXPECT_EQ(after.at(4)["kind"], CT_KIND_STRIPE);
}

// Unmirrored in two arrangements (a stripe of two mirrors, a volume of
// three); a refusal part-way names the mirrors unmirrored before it, and
// the repeated command unmirrors the rest.
TEST_F(ReconfigureRefusalsE2E, UnmirrorRefusedPartWayNamesWhatWasDoneAndARepeatFinishes) {
  struct Arrangement {
    json config;
    u32 top;
    std::vector<u32> mirrors;  // in the order they are unmirrored
  } arrangements[] = {{UnmirrorConfig(), 4, {63, 62}}, {ThreeMirrorsConfig(), 1, {63, 62, 61}}};
  Start(UnmirrorConfig());
  for (const Arrangement& a : arrangements) {
    SCOPED_TRACE(a.top);
    ASSERT_TRUE(Emu().ResetTo(a.config.dump()));
    // The second unmirror is refused.
    Control({"force-reply", "0", "ct", std::to_string(CT_UNMIRROR), "3", "1", "1"});
    Session s(Emu());
    const std::string unmirror = "container unmirror " + std::to_string(a.top);
    const std::string first = s.Run(unmirror);
    const std::map<u32, json> middle = Records(Emu());
    const std::string second = s.Run(unmirror);
    EXPECT_EQ(s.Close(), 0);
    const std::string done = "Done: mirror " + std::to_string(a.mirrors[0]) + " unmirrored.\n";
    EXPECT_TRUE(Contains(first, done + "Command Error: <Container " + std::to_string(a.mirrors[1]) + ": " + kLocked +
                                    ">"))
        << first;
    EXPECT_EQ(middle.at(a.mirrors[0])["kind"], CT_KIND_VOLUME);
    for (size_t i = 1; i < a.mirrors.size(); ++i) EXPECT_EQ(middle.at(a.mirrors[i])["kind"], CT_KIND_MIRROR);
    EXPECT_FALSE(Contains(second, "Command Error")) << second;
    const std::map<u32, json> after = Records(Emu());
    for (u32 m : a.mirrors) {
      EXPECT_EQ(after.at(m)["kind"], CT_KIND_VOLUME) << m;
      EXPECT_EQ(after.at(m)["members"].size(), 1u) << m;
    }
  }
}

// What an unmirror run left, judged against what it said: the mirrors now
// volumes are exactly those named "Done: mirror M unmirrored.".
void JudgeUnmirrored(const RefusalRun& run, const std::vector<u32>& mirrors) {
  const std::map<u32, json> before = Records(run.before), after = Records(run.after);
  const std::string& out = run.result.out;
  const bool failed = Contains(out, "Command Error");
  size_t done = 0;
  std::set<u32> changed = ChangedRecords(before, after);
  for (u32 m : mirrors) {
    const bool unmirrored = after.at(m)["kind"] == CT_KIND_VOLUME;
    EXPECT_EQ(Contains(out, "Done: mirror " + std::to_string(m) + " unmirrored."), failed && unmirrored)
        << m << ": " << out;
    if (!unmirrored) {
      EXPECT_EQ(after.at(m), before.at(m)) << m;
    }
    done += unmirrored;
    changed.erase(m);
  }
  EXPECT_TRUE(changed.empty()) << json(changed) << ": " << out;
  EXPECT_EQ(failed, done != mirrors.size()) << out;
  EXPECT_EQ(run.result.exitStatus, 0);
}

TEST_F(ReconfigureRefusalsE2E, UnmirrorRefusedAtEachStep) {
  struct Arrangement {
    json config;
    u32 top;
    std::vector<u32> mirrors;
  } arrangements[] = {{UnmirrorConfig(), 4, {63, 62}}, {ThreeMirrorsConfig(), 1, {63, 62, 61}}};
  Start(UnmirrorConfig());
  for (const Arrangement& a : arrangements) {
    SCOPED_TRACE(a.top);
    RefusalPlan plan;
    plan.config = a.config.dump();
    plan.commands = {"container unmirror " + std::to_string(a.top)};
    plan.changing = {{"ct", CT_UNMIRROR, 3}};
    RefusalSteps steps(Emu(), plan);
    const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
      SCOPED_TRACE(step.Name());
      JudgeUnmirrored(step, a.mirrors);
    });
    EXPECT_EQ(n, a.mirrors.size());
    JudgeUnmirrored(steps.Unrefused(), a.mirrors);
  }
}

// ---- the I/O delay of a scrub or a mirror's creation --------------------------

json D1() {
  return Config({Volume(0, 0), Pieces("mirror", 1, {0, 1}), Pieces("stripe", 2, {0, 2}, "128MiB"),
                 Pieces("raid5", 3, {0, 2, 3}, "128MiB"), Volume(4, 4)});
}

// A scrub or a mirror's creation that the controller refuses leaves the
// delay the container had; one that starts sets it.
TEST_F(ReconfigureRefusalsE2E, ARefusedScrubOrMirrorLeavesTheDelayAsItWas) {
  Start(D1());
  Control({"disk", "0", "6", "fail"});  // (1,2,0): a mirror onto it is refused
  Session s(Emu());
  auto delay = [&](u32 n) { return ContainerRecord(Emu(), n)["ioDelay"].get<u32>(); };
  for (const char* c : {"container set io_delay 4 7", "container set io_delay 0 9",
                        "container create mirror 4 (1,1,0)"})
    ASSERT_FALSE(Contains(s.Run(c), "Command Error")) << c;
  struct Case {
    const char* command;
    u32 container;
    u32 delay;  // afterwards
    bool refused;
  } cases[] = {
      {"container scrub /io_delay=50 4", 4, 7, true},              // the mirror's creation runs
      {"container create mirror /io_delay=50 0 (1,2,0)", 0, 9, true},  // onto the failed disk
      {"container scrub /io_delay=30 1", 1, 30, false},            // a mirror
      {"container scrub /io_delay=40 3", 3, 40, false},            // a RAID-5
      {"container create mirror /io_delay=60 0 (1,3,0)", 0, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = s.Run(c.command);
    EXPECT_EQ(Contains(out, "Command Error"), c.refused) << out;
    EXPECT_FALSE(Contains(out, "Done:")) << out;
    EXPECT_EQ(delay(c.container), c.delay);
  }
  EXPECT_EQ(s.Close(), 0);
}

// Each request of a scrub and of a mirror's creation refused in turn: the
// delay is set back when the start is refused; a delay that could not be set
// back is named.
TEST_F(ReconfigureRefusalsE2E, DelayedStartsRefusedAtEachStep) {
  json config = D1();
  config["adapters"][0]["containers"][1]["ioDelay"] = 7;
  config["adapters"][0]["containers"][4]["ioDelay"] = 9;
  Start(config);
  struct Arrangement {
    const char* command;
    u32 container;
    u32 start;  // the CT command that starts the task
    u32 asked;
  } arrangements[] = {{"container scrub /io_delay=50 1", 1, CT_SCRUB, 50},
                      {"container create mirror /io_delay=60 4 (1,1,0)", 4, CT_GEN_MIRROR, 60}};
  for (const Arrangement& a : arrangements) {
    SCOPED_TRACE(a.command);
    RefusalPlan plan;
    plan.config = config.dump();
    plan.commands = {a.command};
    plan.changing = {{"ct", CT_MIRROR_DELAY, CT_DELAY_BAD_CONTAINER}, {"ct", a.start, 3}};
    RefusalSteps steps(Emu(), plan);
    const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
      SCOPED_TRACE(step.Name());
      EXPECT_TRUE(Contains(step.result.out, "Command Error")) << step.result.out;
      EXPECT_FALSE(step.Changed()) << step.result.out;
    });
    EXPECT_EQ(n, 2u) << steps.Unrefused().result.out;
    EXPECT_EQ(Records(steps.Unrefused().after).at(a.container)["ioDelay"], a.asked);

    // The start refused and the delay's return refused too: the delay in
    // force is named.
    ASSERT_TRUE(Emu().ResetTo(config.dump()));
    Control({"force-reply", "0", "ct", std::to_string(a.start), "3", "1", "0"});
    Control({"force-reply", "0", "ct", std::to_string(CT_MIRROR_DELAY), "1", "1", "1"});
    const ProgramResult r =
        RunProgram(QrtcliPath(), {"-s", "clusterforall"}, std::string("open qvd0\n") + a.command + "\nexit\n",
                   {{"CTLEMU_DIR", Emu().Dir()}});
    const std::string named = "Done: I/O delay of container " + std::to_string(a.container) + " set to " +
                              std::to_string(a.asked) + ".\nCommand Error: <";
    EXPECT_TRUE(Contains(r.out, named)) << r.out;
    EXPECT_EQ(ContainerRecord(Emu(), a.container)["ioDelay"], a.asked);
  }
}

// ---- disk remove dead_partitions --------------------------------------------------

// Mirror 1 on slices 0 and 1 rebuilds onto the spare 1:03 (slice 7) after
// slice 1 fails; mirror 5 (slice 6, and the spare's disk) lost its member
// there too: the walk removes mirror 5's dead partition and passes over the
// member the rebuild writes, and the rebuild goes on. While the spare
// waits, no container is made on it.
TEST_F(ReconfigureRefusalsE2E, RemovingDeadPartitionsPassesOverTheMemberARebuildWrites) {
  Start(Config({Pieces("mirror", 1, {0, 1}), Volume(5, 6)},
               {{"spares", {{{"key", 99}, {"slices", {7}}}}}}));
  Session s(Emu());
  {
    // No container is made on the spare while it waits.
    const std::map<std::string, json> waiting = Parts(Emu());
    for (const char* made : {"container create volume ((1,3,0),64M)", "container create mirror 5 (1,3,0)"})
      EXPECT_TRUE(Contains(s.Run(made), "Command Error")) << made;
    ExpectSameParts(waiting, Parts(Emu()), "made on a waiting spare");
  }
  Control({"disk", "0", "1", "fail"});
  json jobs = ModelPart(Emu(), "jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0]["target"], 1);
  const std::string rebuild = std::to_string(jobs[0]["id"].get<u32>());
  // Mirror 5 is made onto the spare's disk while the rebuild is held.
  ASSERT_FALSE(Contains(s.Run("container create mirror 5 (1,3,0)"), "Command Error"));
  Control({"job-stall", "0", rebuild, "on"});
  Control({"step-clock", "5000"});
  Control({"job-stall", "0", rebuild, "off"});
  const std::string setdead = s.Run("config setdead 5 1");
  ASSERT_FALSE(Contains(setdead, "Command Error")) << setdead;
  const std::map<u32, json> before = Records(Emu());
  ASSERT_EQ(before.at(5)["deadMask"], 2) << setdead << before.at(5) << ModelPart(Emu(), "jobs");
  ASSERT_EQ(before.at(1)["deadMask"], 2);  // the member the rebuild writes

  const std::string out = s.Run("disk remove dead_partitions (1,3,0)");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  const std::map<u32, json> after = Records(Emu());
  EXPECT_EQ(after.at(5)["members"][1], 0) << "mirror 5's dead partition is removed";
  EXPECT_EQ(after.at(1), before.at(1)) << "the rebuilding member stays";
  jobs = ModelPart(Emu(), "jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["target"], 1);
  // The rebuild ends well.
  Control({"step-clock", "5000"});
  EXPECT_EQ(ContainerRecord(Emu(), 1)["deadMask"], 0);
  EXPECT_EQ(s.Close(), 0);
}

// Dead members of a RAID-5 and of a mirror on 1:03, and of a mirror on
// 1:02; automatic failover off.
json DeadPartitionsConfig() {
  json raid = Pieces("raid5", 3, {2, 3, 7});
  raid["deadMembers"] = {2};
  json mirror = Pieces("mirror", 5, {6, 7});
  mirror["deadMembers"] = {1};
  json other = Pieces("mirror", 6, {6, 1});
  other["deadMembers"] = {0};
  return Config({Pieces("mirror", 1, {0, 1}), raid, mirror, other}, {{"settings", {{"autoFailover", false}}}});
}

// What a removal run left, judged against what it said: the containers
// whose dead member's slot is now empty are those named "Done: dead
// partition on disk (B,TT,L) removed from container C.".
void JudgeRemovals(const RefusalRun& run, const std::string& disk, const std::vector<u32>& containers) {
  const std::map<u32, json> before = Records(run.before), after = Records(run.after);
  const std::string& out = run.result.out;
  const bool failed = Contains(out, "Command Error");
  std::set<u32> changed = ChangedRecords(before, after);
  size_t removed = 0;
  for (u32 c : containers) {
    const bool gone = after.at(c)["members"] != before.at(c)["members"];
    EXPECT_EQ(Contains(out, "Done: dead partition on " + disk + " removed from container " + std::to_string(c) + "."),
              failed && gone)
        << c << ": " << out;
    removed += gone;
    changed.erase(c);
  }
  EXPECT_TRUE(changed.empty()) << json(changed) << ": " << out;
  EXPECT_EQ(failed, removed != containers.size()) << out;
}

TEST_F(ReconfigureRefusalsE2E, RemovingDeadPartitionsRefusedAtEachStep) {
  const json config = DeadPartitionsConfig();
  Start(config);
  struct Arrangement {
    std::string device;
    std::string disk;
    std::vector<u32> containers;
  } arrangements[] = {{"(1,3,0)", "disk (1,03,0)", {3, 5}}, {"(1,2,0)", "disk (1,02,0)", {6}}};
  for (const Arrangement& a : arrangements) {
    SCOPED_TRACE(a.device);
    RefusalPlan plan;
    plan.config = config.dump();
    plan.commands = {"disk remove dead_partitions " + a.device};
    plan.changing = {{"ct", CT_ZERO_PAR_ENTRY, 3}};
    RefusalSteps steps(Emu(), plan);
    const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
      SCOPED_TRACE(step.Name());
      JudgeRemovals(step, a.disk, a.containers);
    });
    EXPECT_EQ(n, a.containers.size());
    JudgeRemovals(steps.Unrefused(), a.disk, a.containers);
  }
}

// ---- clitest fail -------------------------------------------------------------------

// Disk 0:01 carries members of mirror 1, RAID-5 3 and mirror 5; 1:01 one
// of mirror 6; automatic failover off.
json FailConfig() {
  return Config({Pieces("mirror", 1, {0, 1}), Pieces("raid5", 3, {1, 2, 3}), Pieces("mirror", 5, {1, 4}),
                 Pieces("mirror", 6, {5, 6})},
                {{"settings", {{"autoFailover", false}}}});
}

// A locked container among those on the disk refuses the whole request
// before the first member is marked; once unlocked every member there is
// marked dead. A member whose container lost its other half already, and a
// container without redundancy, refuse likewise.
TEST_F(ReconfigureRefusalsE2E, FailingADiskChecksEveryMemberFirst) {
  json config = FailConfig();
  config["adapters"][0]["containers"].push_back(Volume(7, 7));
  Start(config);
  Session s(Emu());
  ASSERT_FALSE(Contains(s.Run("container lock 5"), "Command Error"));
  std::map<std::string, json> before = Parts(Emu());
  std::string out = s.Run("clitest fail (0,1,0)");
  EXPECT_TRUE(Contains(out, "Command Error: <Container 5: " + kFailLocked + ">")) << out;
  EXPECT_FALSE(Contains(out, "Done:")) << out;
  ExpectSameParts(before, Parts(Emu()), "a locked member");

  // Two arrangements: one member on the disk, then three.
  ASSERT_FALSE(Contains(s.Run("container unlock 5"), "Command Error"));
  out = s.Run("clitest fail (1,1,0)");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_EQ(ContainerRecord(Emu(), 6)["deadMask"], 1);
  out = s.Run("clitest fail (0,1,0)");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  const std::map<u32, json> after = Records(Emu());
  EXPECT_EQ(after.at(1)["deadMask"], 2);
  EXPECT_EQ(after.at(3)["deadMask"], 1);
  EXPECT_EQ(after.at(5)["deadMask"], 1);

  struct Case {
    const char* command;
    std::string error;
  } cases[] = {
      {"clitest fail (1,0,0)", "Container 5: " + kCannotFail},  // mirror 5's other half
      {"clitest fail (1,3,0)", "Container 7: " + kNotRedundant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    before = Parts(Emu());
    out = s.Run(c.command);
    EXPECT_TRUE(Contains(out, "Command Error: <" + c.error + ">")) << out;
    ExpectSameParts(before, Parts(Emu()), c.command);
  }
  // Failing the disk again finds its members dead already: nothing to do.
  before = Parts(Emu());
  out = s.Run("clitest fail (0,1,0)");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  ExpectSameParts(before, Parts(Emu()), "failed again");
  EXPECT_EQ(s.Close(), 0);
}

// What a run of `clitest fail` left, judged against what it said: the
// members now dead are those named "Done: member P of container C marked
// dead.".
void JudgeMarked(const RefusalRun& run, const std::map<u32, u32>& members) {
  const std::map<u32, json> before = Records(run.before), after = Records(run.after);
  const std::string& out = run.result.out;
  const bool failed = Contains(out, "Command Error");
  std::set<u32> changed = ChangedRecords(before, after);
  size_t marked = 0;
  for (const auto& [c, position] : members) {
    const bool dead = (after.at(c)["deadMask"].get<u32>() >> position & 1u) != 0;
    EXPECT_EQ(Contains(out, "Done: member " + std::to_string(position) + " of container " + std::to_string(c) +
                                " marked dead."),
              failed && dead)
        << c << ": " << out;
    marked += dead;
    changed.erase(c);
  }
  EXPECT_TRUE(changed.empty()) << json(changed) << ": " << out;
  EXPECT_EQ(failed, marked != members.size()) << out;
}

// Each member's marking refused in turn; a repeat after a refusal part-way
// marks the rest.
TEST_F(ReconfigureRefusalsE2E, FailingADiskRefusedAtEachStep) {
  const json config = FailConfig();
  Start(config);
  RefusalPlan plan;
  plan.config = config.dump();
  plan.startWords = {"-s", "ttbl"};
  plan.commands = {"clitest fail (0,1,0)"};
  plan.changing = {{"ct", CT_SET_DEAD, 3}};
  RefusalSteps steps(Emu(), plan);
  const std::map<u32, u32> members = {{1, 1}, {3, 0}, {5, 0}};
  const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
    SCOPED_TRACE(step.Name());
    JudgeMarked(step, members);
  });
  EXPECT_EQ(n, members.size());
  JudgeMarked(steps.Unrefused(), members);

  // The last one refused, then the command repeated.
  ASSERT_TRUE(Emu().ResetTo(config.dump()));
  Control({"force-reply", "0", "ct", std::to_string(CT_SET_DEAD), "3", "1", "2"});
  const ProgramResult r = RunProgram(QrtcliPath(), {"-s", "ttbl"},
                                     "open qvd0\nclitest fail (0,1,0)\nclitest fail (0,1,0)\nexit\n",
                                     {{"CTLEMU_DIR", Emu().Dir()}});
  EXPECT_EQ(Count(r.out, "Command Error"), 1u) << r.out;
  const std::map<u32, json> after = Records(Emu());
  for (const auto& [c, position] : members) EXPECT_EQ(after.at(c)["deadMask"], 1u << position) << c;
}

}  // namespace
