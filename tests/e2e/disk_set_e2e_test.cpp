// The built qrtcli's disk-set commands against a real controller emulator,
// where a scenario file cannot say it all: sets holding every arrangement of
// containers deleted whole with their drives left blank; refusals that come
// before the first change, each naming its cause (and the container it was
// found for), with the controller's model compared whole before and after;
// and the changes that now go through to their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/disk_set_config.h"
#include "e2e/emulator_e2e.h"
#include "e2e/plain_output.h"
#include "port/fsa_cluster.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/refusal_steps.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;
using namespace disk_set_config;

// The texts of the refusals.
const std::string kHoldsContainers = "The disk set cannot be deleted because it still holds containers.";
const std::string kNotOwner = "Not owner of the disk set.";
const std::string kOpenOnHost =
    "The system could not complete the delete request because the specified container is either mounted or opened.";
const std::string kTaskRuns =
    "The operation cannot be done while a task is running on the specified container or storage device.";
const std::string kStillAttached = "The disk set is still attached. Try to detach it.";
const std::string kWrongState = "The container is not in a state that allows the operation.";
const std::string kOutside = "The container also lies on disks outside the disk set, or is joined to a container that does.";
const std::string kSplit = "The container would be split between disks that leave the disk set and disks that stay in it.";
const std::string kNoTable = "The controller could not update the partition table.";
const std::string kAddFailed = "Adding disks to a disk set failed.";
const std::string kCreateFailed = "Creating a disk set failed.";
const std::string kLocked = "The operation cannot be done because the specified container is locked.";
const std::string kNoDevice = "The specified device was not found.";
const std::string kHasContainers = "The storage device holds containers that must be deleted first.";
const std::string kNamedTwice = "The same disk is specified more than once.";
const std::string kNotInSet = "The disk is not in the disk set.";
const std::string kSetFull = "A disk set holds no more than 64 disks.";
const std::string kSomeStayedOffline = "The disk set is attached, but some of its containers could not be brought online.";
const std::string kNoneCameBack = "The disk set is attached, but none of its containers could be brought online.";

std::string Named(u32 container, const std::string& text) { return "Container " + std::to_string(container) + ": " + text; }

// A drive's handle on the emulated controller.
u32 Handle(u32 bus, u32 target) { return bus << 7 | target; }

class DiskSetE2E : public EmulatorE2E {
 protected:
  // Everything a refusal must leave as it was, part by part.
  static constexpr const char* kParts[] = {"containerRecords", "partitionTable", "disks",
                                           "diskSets",         "hostDisks",      "jobs"};
  std::vector<std::string> Configuration() {
    std::vector<std::string> parts;
    for (const char* part : kParts) parts.push_back(Model(part).dump());
    return parts;
  }
  // Runs the program (the cluster commands offered) on the commands, on
  // qvd0, and answers what it wrote.
  std::string Run(const std::vector<std::string>& commands) {
    std::string input = "open qvd0\n";
    for (const std::string& c : commands) input += c + "\n";
    input += "exit\n";
    ProgramResult r = RunProgram(QrtcliPath(), {"-s", "clusterforall"}, input, {{"CTLEMU_DIR", emu_->Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    return StripBanner(r.out);
  }
  // The error each command after the open reported ("" for none), in order.
  static std::vector<std::string> Errors(const std::string& out) {
    std::vector<std::string> errors;
    const std::string marker = "Command Error: <";
    for (const std::string& block : CommandBlocks(out)) {
      const size_t error = block.find(marker);
      const size_t end = error == std::string::npos ? error : block.find(">\n", error);
      errors.push_back(error == std::string::npos ? "" : block.substr(error + marker.size(), end - error - marker.size()));
    }
    return errors;
  }
  // What each command after the open said of its changes and its error:
  // its "Done:", "Not done:" and "Command Error:" lines, in order.
  static std::vector<std::vector<std::string>> Said(const std::string& out) {
    std::vector<std::vector<std::string>> said;
    for (const std::string& block : CommandBlocks(out)) {
      std::vector<std::string> lines;
      size_t from = 0;
      while (from < block.size()) {
        size_t end = block.find('\n', from);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(from, end - from);
        for (const char* lead : {"Done: ", "Not done: ", "Command Error: "})
          if (line.rfind(lead, 0) == 0) lines.push_back(line);
        from = end + 1;
      }
      said.push_back(lines);
    }
    return said;
  }
  // Runs commands that must each be refused with its text, and checks that
  // the controller is left as it was.
  void ExpectRefusedLeavingAll(const std::vector<std::pair<std::string, std::string>>& refusals) {
    const std::vector<std::string> before = Configuration();
    std::vector<std::string> commands, expected;
    for (const auto& [command, error] : refusals) {
      commands.push_back(command);
      expected.push_back(error);
    }
    const std::string out = Run(commands);
    const std::vector<std::string> errors = Errors(out);
    ASSERT_EQ(errors.size(), expected.size()) << out;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(errors[i], expected[i]) << commands[i];
    const std::vector<std::string> after = Configuration();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i] == before[i]) << kParts[i] << " changed";
  }
  json SetOf(u32 number) {
    for (const json& s : Model("diskSets"))
      if (s["number"] == number) return s;
    return json();
  }
  // The numbers of the containers the controller keeps offline.
  std::vector<u32> OfflineNumbers() {
    std::vector<u32> numbers;
    const json records = Model("containerRecords");
    if (!records.contains("offline")) return numbers;
    for (const json& o : records["offline"]) numbers.push_back(o["container"]["number"].get<u32>());
    return numbers;
  }
  std::vector<u32> ContainerNumbers() {
    std::vector<u32> numbers;
    const json records = Model("containerRecords");
    for (const json& c : records["list"]) numbers.push_back(c["number"].get<u32>());
    return numbers;
  }

};

// Every arrangement of containers on a set goes with a delete with init:
// volumes on each drive and on one drive, a mirror beside volumes, a volume
// of containers, a stripe of mirrors beside a stripe (unconditional), a
// snapshot pair and a RAID-5 beside volumes. Each set is gone and its drives
// carry no partition; the volume outside every set stays.
TEST_F(DiskSetE2E, DeleteWithInitTakesEveryArrangementWhole) {
  const json sets = {Set(0x101, "volumes", {0, 1}),  Set(0x102, "one drive", {2, 3}),
                     Set(0x103, "mirrored", {4, 5}), Set(0x104, "nested", {6, 7}),
                     Set(0x105, "striped", {8, 9, 10, 11}), Set(0x106, "snapshot", {12, 13}),
                     Set(0x107, "raid", {14, 15, 16})};
  const json containers = {Volume(0, 0), Volume(1, 1), Volume(2, 2), Volume(3, 2),
                           Mirror(4, 4, 5), Volume(5, 4), Volume(6, 5),
                           Volume(7, 6), Volume(8, 7), OfContainers(9, {7, 8}),
                           {{"kind", "stripe-of-mirrors"}, {"number", 10}, {"disks", {8, 9, 10, 11}}, {"size", "16MiB"}},
                           {{"kind", "stripe"}, {"number", 11}, {"disks", {8, 9}}, {"size", "16MiB"}},
                           Volume(12, 12), Volume(13, 13, "64MiB"),
                           {{"kind", "snapshot-pair"}, {"source", 12}, {"backing", 13}},
                           {{"kind", "raid5"}, {"number", 14}, {"disks", {14, 15, 16}}, {"size", "32MiB"}},
                           Volume(15, 14), Volume(16, 16), Volume(17, 17)};
  Start(Config(sets, containers, json::array(), 2, 2));
  const std::string out = Run({"disk_set delete /init 0x101 0x1000123456", "disk_set delete /init 0x102 0x1000123456",
                               "disk_set delete /init 0x103 0x1000123456", "disk_set delete /init 0x104 0x1000123456",
                               "disk_set delete /init /unconditional 0x105 0x1000123456",
                               "disk_set delete /init 0x106 0x1000123456", "disk_set delete /init 0x107 0x1000123456"});
  EXPECT_EQ(Errors(out), std::vector<std::string>(7, "")) << out;
  EXPECT_TRUE(Model("diskSets").empty()) << Model("diskSets");
  const json disks = Model("disks");
  for (u32 slice = 0; slice <= 16; ++slice) EXPECT_TRUE(disks[slice]["records"].empty()) << "slice " << slice;
  EXPECT_EQ(ContainerNumbers(), std::vector<u32>{17});
  EXPECT_TRUE(Model("containerRecords")["offline"].empty());
}

// Deletes, detaches and releases that would delete containers no switch
// asked for, strand containers offline, or stop at a container that cannot
// go are refused before their first change, naming the container.
TEST_F(DiskSetE2E, DeleteDetachAndReleaseRefuseBeforeAnyChange) {
  const json sets = {Set(0x101, "plain", {0, 1}),     Set(0x102, "far", {2}, false, kOtherId),
                     Set(0x103, "fresh", {3}, false), Set(0x104, "scrub", {4, 5}),
                     Set(0x105, "nested", {6, 7}),    Set(0x106, "snapshot", {8, 9}),
                     Set(0x107, "half out", {10}),    Set(0x108, "detached", {12, 13}),
                     Set(0x109, "locked", {14}),      Set(0x10a, "busy", {15, 16}),
                     Set(0x10b, "drive task", {17}),  Set(0x10c, "unowned", {18}, false, 0)};
  json locked = Volume(13, 14);
  locked["locked"] = true;
  // "nested" holds a plain volume beside a volume of containers, which
  // the controller will not take offline: the volume is drained first and
  // must be unlocked again.
  const json containers = {Volume(0, 0), Volume(1, 1), Volume(2, 2), Volume(3, 3), Mirror(4, 4, 5),
                           Volume(5, 6), Volume(6, 6), Volume(7, 7), OfContainers(8, {6, 7}),
                           Volume(9, 8), Volume(10, 9, "64MiB"), {{"kind", "snapshot-pair"}, {"source", 9}, {"backing", 10}},
                           Mirror(11, 10, 11), Mirror(12, 12, 13), locked, Volume(14, 15), Volume(15, 16),
                           Volume(16, 17), Volume(17, 18)};
  // A scrub of the mirror, a clear of volume 14 and a drive's verify that
  // refuses to stop, none of which moves unless the clock is stepped.
  const json jobs = {{{"type", 105}, {"target", 4}, {"total", 1000}, {"rate", 0}},
                     {{"type", 101}, {"target", 14}, {"total", 1000}, {"rate", 0}},
                     {{"type", 3}, {"target", Handle(1, 1)}, {"total", 1000}, {"rate", 0}, {"refusesStop", true}}};
  Start(Config(sets, containers, jobs, 2, 3));
  for (const char* open : {"2", "15", "17"}) Control({"host-disk", "0", open, "open"});
  // "plain" and "detached" are detached first: their containers go offline.
  ASSERT_EQ(Errors(Run({"disk_set detach 0x101 0x1000123456", "disk_set detach 0x108 0x1000123456"})),
            std::vector<std::string>(2, ""));
  ASSERT_EQ(OfflineNumbers(), (std::vector<u32>{0, 1, 12}));

  ExpectRefusedLeavingAll({
      // No switch deletes no container, attached or not, and a set another
      // controller owns is refused as every other change of it is.
      {"disk_set delete 0x101 0x1000123456", kHoldsContainers},
      {"disk_set delete 0x103 0x1000123456", kHoldsContainers},
      {"disk_set delete 0x102 0x1000123456", kNotOwner},
      {"disk_set delete /unconditional 0x102 0x1000123456", kNotOwner},
      // Ownership is taken only after the checks.
      {"disk_set delete /init 0x102 0x1000123456", Named(2, kOpenOnHost)},
      {"disk_set delete /init 0x10c 0x1000123456", Named(17, kOpenOnHost)},
      // A detach refused for a container leaves the set attached, so a
      // release without unconditional is refused too.
      {"disk_set detach 0x104 0x1000123456", Named(4, kTaskRuns)},
      {"disk_set releaseownership 0x104 0x1000123456", kStillAttached},
      {"disk_set releaseownership /unconditional 0x104 0x1000123456", Named(4, kTaskRuns)},
      {"disk_set detach 0x105 0x1000123456", Named(6, kWrongState)},
      {"disk_set detach 0x106 0x1000123456", Named(9, kWrongState)},
      {"disk_set detach 0x10b 0x1000123456", "Disk (1,01,0): " + kTaskRuns},
      // A mirror with one half outside the set is neither stranded offline
      // nor deleted with the set; nor is a detached mirror's half removed.
      {"disk_set detach 0x107 0x1000123456", Named(11, kOutside)},
      {"disk_set delete /unconditional 0x107 0x1000123456", Named(11, kOutside)},
      {"disk_set delete /init 0x107 0x1000123456", Named(11, kOutside)},
      {"disk_set remove 0x108 0x1000123456 (0,13)", Named(12, kSplit)},
      // Both delete forms refuse a locked container and one the host has
      // open, before a task is stopped or a container locked.
      {"disk_set delete /unconditional 0x109 0x1000123456", Named(13, kLocked)},
      {"disk_set delete /init /unconditional 0x109 0x1000123456", Named(13, kLocked)},
      {"disk_set delete /unconditional 0x10a 0x1000123456", Named(15, kOpenOnHost)},
  });
  EXPECT_EQ(SetOf(0x102)["owner"], kOtherId);
  EXPECT_EQ(SetOf(0x10c)["owner"], 0);
}

// Deletes with init that would take containers related to ones outside
// the set, or a drive the controller cannot write; a removal with init
// that would delete a container the host has open; creates and adds that
// would wipe containers, name a drive twice or a drive that does not
// exist; a drive to remove that is not in the set; a set past 64 drives.
TEST_F(DiskSetE2E, RelationsDrivesAndTextsRefuseBeforeAnyChange) {
  std::vector<u32> big;
  for (u32 s = 17; s < 17 + 63; ++s) big.push_back(s);
  const json sets = {Set(0x201, "parent elsewhere", {0}), Set(0x202, "x", {1}), Set(0x203, "reconfigured", {2}),
                     Set(0x204, "other piece", {4}),      Set(0x205, "y", {5}), Set(0x206, "pulled", {6, 7}),
                     Set(0x207, "member outside", {8}),   Set(0x208, "three", {10, 11, 12}),
                     Set(0x209, "one", {13}),             Set(0x20a, "big", big)};
  const json containers = {Volume(0, 0), Volume(1, 1), OfContainers(2, {0, 1}),
                           Volume(3, 2), Volume(4, 3), {{"kind", "reconfiguring"}, {"number", 5}, {"from", 3}, {"to", 4}},
                           Mirror(6, 4, 5), Volume(7, 6), Volume(8, 8), Volume(9, 9), OfContainers(10, {8, 9}),
                           Volume(11, 10), Volume(12, 11), Volume(14, 14)};
  Start(Config(sets, containers, json::array(), 6, 8));
  Control({"host-disk", "0", "12", "open"});
  Control({"disk", "0", "7", "pull"});
  ExpectRefusedLeavingAll({
      {"disk_set delete /init 0x201 0x1000123456", Named(0, kOutside)},
      {"disk_set delete /init 0x203 0x1000123456", Named(3, kOutside)},
      {"disk_set delete /init 0x204 0x1000123456", Named(6, kOutside)},
      {"disk_set delete /init 0x207 0x1000123456", Named(8, kOutside)},
      {"disk_set delete /init 0x206 0x1000123456", "Disk (0,07,0): " + kNoDevice},
      {"disk_set remove /init 0x208 0x1000123456 (0,10) (0,11)", Named(12, kOpenOnHost)},
      {"disk_set create /init (0,14)", kHasContainers},
      {"disk_set add /init 0x209 0x1000123456 (0,14)", kHasContainers},
      {"disk_set create (0,15) (0,15)", kNamedTwice},
      {"disk_set add 0x208 0x1000123456 (0,15) (0,15)", kNamedTwice},
      {"disk_set remove 0x208 0x1000123456 (0,10) (0,10)", kNamedTwice},
      {"disk_set create (5,12)", kNoDevice},
      {"disk_set add 0x209 0x1000123456 (5,12)", kNoDevice},
      {"disk_set remove 0x208 0x1000123456 (0,15)", kNotInSet},
      {"disk_set add 0x20a 0x1000123456 (5,0) (5,1)", kSetFull},
  });
}

// Changes that stopped half-way now go through: an unconditional delete of
// a set with a host's job running on a container, a stripe of mirrors, a
// volume of containers and a snapshot pair; a delete with init of a set no
// one owned, and of one another controller owned. An attach after which containers stayed offline (a create
// took their table entries meanwhile) says so. Drives leave a set with the
// containers that lie on them alone, or on them and outside the set.
TEST_F(DiskSetE2E, ChangesGoThroughToTheirEnd) {
  const json sets = {Set(0x301, "host job", {0, 1}),       Set(0x302, "mirrors", {2, 3, 4, 5}),
                     Set(0x303, "nested", {6, 7}),         Set(0x304, "snapshot", {8, 9}),
                     Set(0x305, "unowned", {10}, false, 0), Set(0x306, "two", {12, 13}),
                     Set(0x307, "one", {14}),              Set(0x308, "leaving", {17, 18, 20}),
                     Set(0x309, "far", {21}, false, kOtherId)};
  const json containers = {Volume(0, 0), Volume(1, 1),
                           {{"kind", "stripe-of-mirrors"}, {"number", 2}, {"disks", {2, 3, 4, 5}}, {"size", "16MiB"}},
                           Volume(3, 6), Volume(4, 7), OfContainers(5, {3, 4}),
                           Volume(6, 8), Volume(7, 9, "64MiB"), {{"kind", "snapshot-pair"}, {"source", 6}, {"backing", 7}},
                           Volume(8, 10), Volume(9, 12), Volume(10, 13), Volume(11, 14),
                           Volume(12, 17), Mirror(13, 18, 19), Volume(14, 21)};
  const json jobs = {{{"type", 300}, {"target", 0}, {"total", 1000}, {"rate", 0}, {"host", true}}};
  Start(Config(sets, containers, jobs, 2, 6));
  // The two detached sets' containers go offline; the creates take the
  // table entries of container 9 and then of container 11, the highest.
  const std::string out = Run({"disk_set detach 0x306 0x1000123456", "disk_set detach 0x307 0x1000123456",
                               "container create volume ((0,15,0),16M)", "disk_set attach 0x306 0x1000123456",
                               "container create volume ((1,0,0),16M)", "disk_set attach 0x307 0x1000123456",
                               "disk_set delete /unconditional 0x301 0x1000123456",
                               "disk_set delete /unconditional 0x302 0x1000123456",
                               "disk_set delete /unconditional 0x303 0x1000123456",
                               "disk_set delete /unconditional 0x304 0x1000123456",
                               "disk_set delete /init 0x305 0x1000123456",
                               "disk_set delete /init 0x309 0x1000123456",
                               "disk_set remove 0x308 0x1000123456 (1,1) (1,2)"});
  EXPECT_EQ(Errors(out),
            (std::vector<std::string>{"", "", "", kSomeStayedOffline, "", kNoneCameBack, "", "", "", "", "", "", ""}))
      << out;
  // The host's job ended with its container; every deleted set and its
  // containers are gone, the attached sets are attached with the
  // containers that came back, and those that could not are kept offline.
  EXPECT_TRUE(Model("jobs")["jobs"].empty()) << Model("jobs");
  for (u32 gone : {0x301u, 0x302u, 0x303u, 0x304u, 0x305u, 0x309u}) EXPECT_TRUE(SetOf(gone).is_null()) << gone;
  EXPECT_EQ(SetOf(0x306)["attached"], true);
  EXPECT_EQ(SetOf(0x307)["attached"], true);
  EXPECT_EQ(OfflineNumbers(), (std::vector<u32>{9, 11}));
  EXPECT_EQ(SetOf(0x308)["slices"], json({20}));
  const std::vector<u32> left = ContainerNumbers();
  EXPECT_EQ(left.size(), 5u) << ::testing::PrintToString(left);
  for (u32 kept : {10u, 12u, 13u}) EXPECT_NE(std::find(left.begin(), left.end(), kept), left.end()) << kept;
  const json disks = Model("disks");
  for (u32 slice : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 21u})
    EXPECT_TRUE(disks[slice]["records"].empty()) << "slice " << slice;
}

json Spanning(u32 number, const std::vector<u32>& slices) {
  return {{"kind", "volume"}, {"number", number}, {"disks", slices}, {"size", "16MiB"}};
}
// A mirror scrub of the container that moves only when the clock is stepped.
json Scrub(u32 container, bool refusesStop = false) {
  json j = {{"type", 105}, {"target", container}, {"total", 1000}, {"rate", 0}};
  if (refusesStop) j["refusesStop"] = true;
  return j;
}
std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }
std::string Error(const std::string& text) { return "Command Error: <" + text + ">"; }

// A removal with init deletes only the containers that die with its drives
// (a mirror that loses one half stays, degraded, even while the host has
// it open), and refuses by name one that would take pieces outside the set
// with it (a volume reaching outside, a volume of containers over two sets,
// a snapshot whose source lies on another set) or one that would be left
// split between drives that leave and drives that stay; the delete and the
// detach of the first set refuse the reaching volume too. Each refusal
// leaves the controller as it was.
TEST_F(DiskSetE2E, RemoveWithInitTakesOnlyWhatDiesWithItsDrivesInsideTheSet) {
  const json sets = {Set(785, "setA", {0, 2}),          Set(0x312, "members", {8, 10}),
                     Set(0x313, "other members", {9}),  Set(0x314, "store", {11, 12}),
                     Set(0x315, "source", {16}),        Set(0x316, "split", {17, 18, 19}),
                     Set(0x317, "degraded", {20, 21, 22}), Set(0x318, "plain", {23, 24})};
  const json containers = {Spanning(0, {0, 5}), Volume(1, 2), Mirror(2, 0, 6),
                           Volume(3, 8), Volume(4, 9), OfContainers(5, {3, 4}),
                           Volume(6, 16), Volume(7, 11, "64MiB"), {{"kind", "snapshot-pair"}, {"source", 6}, {"backing", 7}},
                           Mirror(8, 17, 18), Mirror(9, 20, 25), Volume(10, 23), Volume(11, 24)};
  Start(Config(sets, containers));
  ExpectRefusedLeavingAll({
      {"disk_set remove /init 785 68720669782 (0,0)", Named(0, kOutside)},
      {"disk_set delete /init 785 68720669782", Named(0, kOutside)},
      {"disk_set detach 785 68720669782", Named(0, kOutside)},
      {"disk_set remove /init 0x312 0x1000123456 (0,8)", Named(3, kOutside)},
      {"disk_set remove /init 0x314 0x1000123456 (0,11)", Named(6, kOutside)},
      {"disk_set remove /init 0x316 0x1000123456 (1,1)", Named(8, kSplit)},
      {"disk_set remove 0x316 0x1000123456 (1,1)", Named(8, kSplit)},
  });
  // The mirror reaching outside the set only loses its half on the drive
  // that leaves, open on the host or not; the volume alone on its drive dies.
  Control({"host-disk", "0", "9", "open"});
  const std::string out = Run({"disk_set remove /init 0x317 0x1000123456 (1,4)",
                               "disk_set remove /init 0x318 0x1000123456 (1,7)"});
  EXPECT_EQ(Errors(out), std::vector<std::string>(2, "")) << out;
  EXPECT_EQ(SetOf(0x317)["slices"], json({21, 22}));
  EXPECT_EQ(SetOf(0x318)["slices"], json({24}));
  const std::vector<u32> left = ContainerNumbers();
  EXPECT_NE(std::find(left.begin(), left.end(), 9u), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), 10u), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), 11u), left.end());
  const json disks = Model("disks");
  EXPECT_TRUE(disks[20]["records"].empty());
  EXPECT_TRUE(disks[23]["records"].empty());
  EXPECT_FALSE(disks[25]["records"].empty());
}

// A removal with init from a set not attached here gives the drives fresh
// partition tables: the containers taken offline with the set that lay on
// them alone (a volume on one drive, a volume over two) are gone with their
// records, and only those left on the set's other drives come back when it
// is attached again.
TEST_F(DiskSetE2E, RemoveWithInitFromADetachedSetTakesTheOfflineContainersOfItsDrives) {
  const json sets = json::array({Set(0x320, "away", {0, 1, 2, 3, 4})});
  const json containers = {Volume(0, 0), Volume(1, 1), Spanning(2, {2, 3}), Volume(3, 4)};
  Start(Config(sets, containers));
  const std::string out = Run({"disk_set detach 0x320 0x1000123456", "disk_set remove /init 0x320 0x1000123456 (0,1)",
                               "disk_set remove /init 0x320 0x1000123456 (0,2) (0,3)"});
  EXPECT_EQ(Errors(out), std::vector<std::string>(3, "")) << out;
  EXPECT_EQ(OfflineNumbers(), (std::vector<u32>{0, 3}));
  EXPECT_EQ(SetOf(0x320)["slices"], json({0, 4}));
  EXPECT_EQ(SetOf(0x320)["attached"], false);
  const json disks = Model("disks");
  for (u32 slice : {1u, 2u, 3u}) EXPECT_TRUE(disks[slice]["records"].empty()) << "slice " << slice;
  const std::string attached = Run({"disk_set attach 0x320 0x1000123456"});
  EXPECT_EQ(Errors(attached), std::vector<std::string>{""}) << attached;
  EXPECT_TRUE(OfflineNumbers().empty());
  EXPECT_EQ(ContainerNumbers(), (std::vector<u32>{0, 3}));
}

// A refusal that comes once the set is deleted, or once another
// controller's hold on a private set is released for a take, says what
// stays done before its error: the controller refusing to read its
// configuration again after the delete, and refusing the take, or the
// re-read of the set, after the release. The model shows the set gone and
// the set owned by no one.
TEST_F(DiskSetE2E, ARefusalAfterTheSetsDeleteOrAReleaseSaysWhatStaysDone) {
  const json config = WithPrivateLastBus(Config(
      json::array({Set(0x350, "gone", {0}), Set(0x351, "theirs", {32}, false, kOtherId)}), json::array(), json::array(), 3, 2));
  const std::string take = "disk_set takeownership 0x351 0x1000123456";
  const std::vector<std::string> released = {"Done: ownership of the disk set released.",
                                             Error("The node does not own the disk.")};
  Start(config);
  Control({"force-reply", "0", "ct", std::to_string(CT_RECONFIG), std::to_string(CT_CONTAINER_IS_LOCKED), "1"});
  Control({"force-reply", "0", "cluster", std::to_string(CL_TAKE_OWNERSHIP), std::to_string(CL_STS_NOT_OWNER), "1"});
  const std::string out = Run({"disk_set delete 0x350 0x1000123456"});
  EXPECT_EQ(Said(out), (std::vector<std::vector<std::string>>{{"Done: disk set detached.", "Done: disk set deleted.",
                                                                 Error("General failure: The requested function failed.")}}))
      << out;
  EXPECT_TRUE(SetOf(0x350).is_null());
  Control({"request-log", "clear"});
  const std::string refused = Run({take});
  EXPECT_EQ(Said(refused), std::vector<std::vector<std::string>>{released}) << refused;
  EXPECT_EQ(SetOf(0x351)["owner"], 0);

  // The take again, with the re-read of the set after the release refused:
  // as many reads of it pass as came before the release above.
  const std::vector<RequestKind> kinds = {{"cluster", CL_GET_DISK_SET, 0}, {"cluster", CL_RELEASE_OWNERSHIP, 0}};
  u32 readsBefore = 0;
  for (const ChangingRequest& r : ChangingRequests(Emu().Query({"request-log"}), kinds)) {
    if (r.kind == 1) break;
    ++readsBefore;
  }
  Start(config);
  Control({"force-reply", "0", "cluster", std::to_string(CL_GET_DISK_SET), std::to_string(CL_STS_NOT_FOUND), "1",
           std::to_string(readsBefore)});
  const std::string again = Run({take});
  EXPECT_EQ(Said(again), (std::vector<std::vector<std::string>>{
                             {"Done: ownership of the disk set released.", Error("Have no disk sets.")}}))
      << again;
  EXPECT_EQ(SetOf(0x351)["owner"], 0);
}

// A detach refuses a container the host has open, naming it, as the delete
// does; with the host's disk closed both go through.
TEST_F(DiskSetE2E, ADetachRefusesAContainerOpenOnTheHost) {
  const json sets = {Set(1793, "open", {0, 1}), Set(0x702, "closed", {2})};
  const json containers = {Volume(0, 0), Mirror(1, 0, 1), Volume(2, 1), Volume(3, 4), Volume(4, 2)};
  Start(Config(sets, containers));
  Control({"host-disk", "0", "1", "open"});
  ExpectRefusedLeavingAll({{"disk_set delete /unconditional 1793 68720669782", Named(1, kOpenOnHost)},
                           {"disk_set detach 1793 68720669782", Named(1, kOpenOnHost)}});
  Control({"host-disk", "0", "1", "closed"});
  const std::string out = Run({"disk_set detach 1793 68720669782", "disk_set detach 0x702 0x1000123456"});
  EXPECT_EQ(Errors(out), std::vector<std::string>(2, "")) << out;
  EXPECT_EQ(OfflineNumbers(), (std::vector<u32>{0, 1, 2, 4}));
  EXPECT_EQ(SetOf(1793)["attached"], false);
  EXPECT_EQ(ContainerNumbers(), std::vector<u32>{3});
}

// A delete refused by the controller part-way says which containers it
// deleted, that it took ownership, which drives it prepared and which not,
// then the error naming the container or drive it came from; a second
// delete finishes what the first left.
TEST_F(DiskSetE2E, ADeleteRefusedPartWaySaysWhatItDid) {
  const json sets = {Set(2305, "setA", {0, 1, 2}), Set(0x902, "far", {3, 4}, false, kOtherId)};
  const json containers = {Volume(0, 0), Volume(1, 1), Volume(2, 2), Volume(3, 0), Volume(4, 5), Volume(5, 3)};
  Start(Config(sets, containers));
  Control({"force-reply", "0", "ct", "17", "3", "1", "1"});
  std::string out = Run({"disk_set delete /unconditional 2305 68720669782"});
  // The forced delete clears a container's first sectors before the destroy
  // the controller refuses: that clear is said too.
  EXPECT_EQ(Said(out), std::vector<std::vector<std::string>>{
                           Lines({"Done: container 0 deleted.", "Done: file system of container 1 cleared.",
                                  Error(Named(1, kLocked))})})
      << out;
  EXPECT_EQ(ContainerNumbers(), (std::vector<u32>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(SetOf(2305).is_null());

  Control({"force-reply", "0", "ct", "6", "3", "1", "1"});
  out = Run({"disk_set delete /init 2305 68720669782"});
  EXPECT_EQ(Said(out), std::vector<std::vector<std::string>>{Lines(
                           {"Done: container 1 deleted.", "Done: container 2 deleted.", "Done: container 3 deleted.",
                            "Done: disk (0,00,0) prepared.", "Not done: disk (0,01,0) prepared.",
                            "Not done: disk (0,02,0) prepared.", Error("Disk (0,01,0): " + kNoTable)})})
      << out;
  EXPECT_EQ(ContainerNumbers(), (std::vector<u32>{4, 5}));
  EXPECT_FALSE(SetOf(2305).is_null());

  // Another controller's set: the ownership taken stays taken.
  Control({"force-reply", "0", "ct", "6", "3", "1"});
  out = Run({"disk_set delete /init 0x902 0x1000123456", "disk_set delete /init 2305 68720669782",
             "disk_set delete /init 0x902 0x1000123456"});
  EXPECT_EQ(Said(out), (std::vector<std::vector<std::string>>{
                           Lines({"Done: ownership of the disk set taken.", "Done: container 5 deleted.",
                                  "Not done: disk (0,03,0) prepared.", "Not done: disk (0,04,0) prepared.",
                                  Error("Disk (0,03,0): " + kNoTable)}),
                           Lines({}), Lines({})}))
      << out;
  EXPECT_TRUE(SetOf(2305).is_null());
  EXPECT_TRUE(SetOf(0x902).is_null());
  EXPECT_EQ(ContainerNumbers(), std::vector<u32>{4});
}

// A detach whose second container the controller will not take offline:
// the set stays detached, the others go offline, the refused container is
// unlocked again, and the output says so; a second detach takes the rest
// offline, and the set can then be deleted. An attach whose containers the
// controller will not bring online says the set is attached and which
// containers stay offline; a second attach brings them online.
TEST_F(DiskSetE2E, ADetachOrAttachRefusedPartWaySaysWhatItDidAndARepeatFinishes) {
  const json sets = {Set(1793, "setA", {0, 1}), Set(0x702, "setB", {2, 3})};
  const json containers = {Volume(0, 0), Mirror(1, 0, 1), Volume(2, 1), Volume(3, 4), Volume(4, 2), Volume(5, 3)};
  Start(Config(sets, containers));
  Control({"force-reply", "0", "ct", "134", "3", "1", "1"});
  std::string out = Run({"disk_set detach 1793 68720669782"});
  ASSERT_EQ(Said(out).size(), 1u) << out;
  const std::vector<std::string> said = Said(out)[0];
  ASSERT_EQ(said.size(), 4u) << out;
  EXPECT_EQ(said[0], "Done: disk set detached.");
  EXPECT_EQ(said[1], "Done: container 0 taken offline.");
  EXPECT_EQ(said[2], "Done: container 2 taken offline.");
  EXPECT_EQ(said[3].rfind("Command Error: <Container 1: ", 0), 0u) << said[3];
  EXPECT_EQ(SetOf(1793)["attached"], false);
  EXPECT_EQ(OfflineNumbers(), (std::vector<u32>{0, 2}));
  // Container 1 is online and no longer locked by the drain.
  const json records = Model("containerRecords");
  bool seen = false;
  for (const json& c : records["list"])
    if (c["number"] == 1) {
      seen = true;
      EXPECT_EQ(c["flags"].get<u32>() & (1u << 31), 0u) << c;
    }
  EXPECT_TRUE(seen);

  out = Run({"disk_set detach 1793 68720669782", "disk_set detach 0x702 0x1000123456"});
  EXPECT_EQ(Errors(out), std::vector<std::string>(2, "")) << out;
  EXPECT_EQ(OfflineNumbers(), (std::vector<u32>{0, 1, 2, 4, 5}));

  Control({"force-reply", "0", "cluster", "19", "2", "1"});
  out = Run({"disk_set attach 0x702 0x1000123456"});
  ASSERT_EQ(Said(out).size(), 1u) << out;
  EXPECT_EQ(Said(out)[0].size(), 4u) << out;
  EXPECT_EQ(Said(out)[0][0], "Done: disk set attached.") << out;
  EXPECT_EQ(Said(out)[0][1], "Not done: container 4 brought online.") << out;
  EXPECT_EQ(Said(out)[0][2], "Not done: container 5 brought online.") << out;
  EXPECT_EQ(SetOf(0x702)["attached"], true);
  EXPECT_EQ(OfflineNumbers(), (std::vector<u32>{0, 1, 2, 4, 5}));

  out = Run({"disk_set attach 0x702 0x1000123456", "disk_set delete /unconditional 1793 68720669782"});
  EXPECT_EQ(Errors(out), std::vector<std::string>(2, "")) << out;
  EXPECT_EQ(OfflineNumbers(), std::vector<u32>{});
  EXPECT_TRUE(SetOf(1793).is_null());
  EXPECT_EQ(ContainerNumbers(), (std::vector<u32>{3, 4, 5}));
}

// Drive changes refused part-way name the drives done and not done: an add
// and a create of three drives whose second the controller refuses; a
// removal with init whose second container delete is refused keeps both
// drives in the set and says which container it deleted.
TEST_F(DiskSetE2E, DriveChangesRefusedPartWayNameTheDrivesDoneAndNotDone) {
  const json sets = {Set(0xa01, "grow", {0}), Set(0xa02, "shrink", {4, 5, 6})};
  const json containers = {Volume(0, 4), Volume(1, 5), Volume(2, 6)};
  Start(Config(sets, containers));
  Control({"force-reply", "0", "cluster", "5", "2", "1", "1"});
  std::string out = Run({"disk_set add 0xa01 0x1000123456 (0,1) (0,2) (0,3)"});
  EXPECT_EQ(Said(out), std::vector<std::vector<std::string>>{Lines(
                           {"Done: disk (0,01,0) added to the disk set.", "Not done: disk (0,02,0) added to the disk set.",
                            "Done: disk (0,03,0) added to the disk set.",
                            Error("Disk (0,02,0): " + kAddFailed)})})
      << out;
  EXPECT_EQ(SetOf(0xa01)["slices"], json({0, 1, 3}));

  Control({"force-reply", "0", "cluster", "5", "2", "1"});
  out = Run({"disk_set create /label=made (0,8) (0,9) (0,10)"});
  EXPECT_EQ(Said(out), std::vector<std::vector<std::string>>{Lines(
                           {"Done: disk (0,08,0) added to the disk set.", "Not done: disk (0,09,0) added to the disk set.",
                            "Done: disk (0,10,0) added to the disk set.",
                            Error("Disk (0,09,0): " + kCreateFailed)})})
      << out;

  Control({"force-reply", "0", "ct", "17", "3", "1", "1"});
  out = Run({"disk_set remove /init 0xa02 0x1000123456 (0,4) (0,5)"});
  EXPECT_EQ(Said(out), std::vector<std::vector<std::string>>{Lines(
                           {"Done: container 0 deleted.", "Done: file system of container 1 cleared.",
                            "Not done: disk (0,04,0) removed from the disk set.",
                            "Not done: disk (0,05,0) removed from the disk set.", Error(Named(1, kLocked))})})
      << out;
  EXPECT_EQ(SetOf(0xa02)["slices"], json({4, 5, 6}));
  EXPECT_EQ(ContainerNumbers(), (std::vector<u32>{1, 2}));
  // Tried again, the removal finishes.
  out = Run({"disk_set remove /init 0xa02 0x1000123456 (0,4) (0,5)"});
  EXPECT_EQ(Errors(out), std::vector<std::string>{""}) << out;
  EXPECT_EQ(SetOf(0xa02)["slices"], json({6}));
  EXPECT_EQ(ContainerNumbers(), std::vector<u32>{2});
}

// An unconditional delete whose second container's task refuses to stop
// says which task it stopped before the refusal, and nothing else changed.
TEST_F(DiskSetE2E, ATaskStopRefusedPartWaySaysWhichTasksWereStopped) {
  const json sets = json::array({Set(0xb01, "scrubs", {0, 1, 2})});
  const json containers = {Mirror(0, 0, 1), Mirror(1, 1, 2), Volume(2, 0)};
  Start(Config(sets, containers, {Scrub(0), Scrub(1, true)}));
  const json allJobs = Model("jobs");
  const json jobs = allJobs["jobs"];
  ASSERT_EQ(jobs.size(), 2u);
  u32 stopped = 0;
  for (const json& j : jobs)
    if (j["target"] == 0) stopped = j["id"].get<u32>();
  const std::vector<std::string> before = Configuration();
  const std::string out = Run({"disk_set delete /unconditional 0xb01 0x1000123456"});
  EXPECT_EQ(Said(out), std::vector<std::vector<std::string>>{Lines(
                           {"Done: task " + std::to_string(stopped) + " stopped.", Error(Named(1, kTaskRuns))})})
      << out;
  const std::vector<std::string> after = Configuration();
  for (size_t i = 0; i < before.size(); ++i) {
    if (std::string(kParts[i]) != "jobs") {
      EXPECT_TRUE(after[i] == before[i]) << kParts[i] << " changed";
    }
  }
  ASSERT_EQ(Model("jobs")["jobs"].size(), 1u);
  EXPECT_EQ(Model("jobs")["jobs"][0]["target"], 1);
}

}  // namespace
