// The built qrtcli's disk-set commands that change the controller in
// several requests, each run once with nothing refused and then once per
// changing request with that one refused by the emulator: the controller's
// model, part by part, is either as it was or every change in it is named
// in the output ("Done: ..." / "Not done: ..." lines before the error), and
// nothing is left locked or half-attached without a word.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/disk_set_config.h"
#include "e2e/refusal_table.h"
#include "port/fsa_cluster.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"
#include "support/emulator_fixture.h"
#include "support/refusal_steps.h"

namespace {

using nlohmann::json;
using disk_set_config::kOtherId;
using disk_set_config::Mirror;
using disk_set_config::Set;
using disk_set_config::Volume;

// The AIF request that stops a task, and the result of a stop the
// controller refuses.
constexpr u32 kAifStopTask = 104;
constexpr u32 kAifStopRefused = 2;
// A job that clears a container's space, on which no task moves unless the
// clock is stepped.
constexpr u32 kJobClear = 101;
// A drive's verify, its target the drive's handle (bus << 7 | target).
constexpr u32 kJobVerifyDrive = 3;

// One controller with two shared buses of 16 drives of 1 GiB (slice s is
// bus s / 16, target s % 16) and a bus of two drives that is not shared,
// and these sets:
//   0x101 "three"  attached, (0,0) (0,1) (0,2): volumes 0 and 1, mirror 2 on (0,1) and (0,2)
//   0x102 "busy"   attached, (0,3) (0,4): volumes 3 and 4, a clear running on 3
//   0x104 "empty"  attached, (0,8)
//   0x105 "four"   attached, (1,0)..(1,3): volumes 7 on (1,1) and 8 on (1,2)
//   0x106 "nobody's" unowned, (0,9): volume 9
//   0x107 "far"    owned by another controller, (0,11)
//   0x108 "idle"   detached, (1,4) (1,5) (1,6): a verify running on (1,5)
//   0x109 "theirs" private, owned by another controller, (2,0)
// Drives (0,12) to (0,15) are free.
json Config() {
  const json sets = {Set(0x101, "three", {0, 1, 2}),       Set(0x102, "busy", {3, 4}),
                     Set(0x104, "empty", {8}),               Set(0x105, "four", {16, 17, 18, 19}),
                     Set(0x106, "nobody's", {9}, false, 0), Set(0x107, "far", {11}, false, kOtherId),
                     Set(0x108, "idle", {20, 21, 22}, false), Set(0x109, "theirs", {32}, false, kOtherId)};
  const json containers = {Volume(0, 0), Volume(1, 1), Mirror(2, 1, 2), Volume(3, 3), Volume(4, 4),
                           Volume(7, 17), Volume(8, 18), Volume(9, 9)};
  const json jobs = {{{"type", kJobClear}, {"target", 3}, {"total", 1000}, {"rate", 0}},
                     {{"type", kJobVerifyDrive}, {"target", 1u << 7 | 5}, {"total", 1000}, {"rate", 0}}};
  return disk_set_config::WithPrivateLastBus(disk_set_config::Config(sets, containers, jobs, 3, 2));
}

// Every request a disk-set command changes the controller with, and how a
// refusal of it is answered.
const std::vector<RequestKind>& Changing() {
  static const std::vector<RequestKind> kinds = {
      {"cluster", CL_CREATE_DISK_SET, CL_STS_9},  {"cluster", CL_DELETE_DISK_SET, CL_STS_9},
      {"cluster", CL_ADD_DRIVE, CL_STS_9},        {"cluster", CL_REMOVE_DRIVE, CL_STS_9},
      {"cluster", CL_TAKE_OWNERSHIP, CL_STS_9},   {"cluster", CL_RELEASE_OWNERSHIP, CL_STS_9},
      {"cluster", CL_FORCE_OWNERSHIP, CL_STS_9},  {"cluster", CL_SET_ATTRIBUTES, CL_STS_9},
      {"cluster", CL_ATTACH, CL_STS_9},           {"cluster", CL_DETACH, CL_STS_9},
      {"cluster", CL_CONTAINERS_ONLINE, CL_STS_9},
      {"ct", CT_WRITE_MBR, CT_CONTAINER_IS_LOCKED},           {"ct", CT_DESTROY_CONTAINER, CT_CONTAINER_IS_LOCKED},
      {"ct", CT_ZERO_CONTAINER_SPACE, CT_CONTAINER_IS_LOCKED}, {"ct", CT_LOCK_DRAINIO, CT_CONTAINER_IS_LOCKED},
      {"ct", CT_CONTAINER_OFFLINE, CT_CONTAINER_IS_LOCKED},    {"ct", CT_UNLOCK_CONTAINER, CT_CONTAINER_IS_LOCKED},
      {"ct", CT_LOCK_CONTAINER, CT_CONTAINER_IS_LOCKED},
      {"aif", kAifStopTask, kAifStopRefused}};
  return kinds;
}

enum class Scene {
  Configured,   // Config() as it is
  SetDetached,  // Config() after the program detached 0x101: its containers offline
};

struct Row {
  const char* name;
  Scene scene;
  std::string command;
  size_t steps;  // changing requests of the run with nothing refused
  // A refusal of the first changing request leaves the model as it was
  // (not so for the drive-by-drive changes, which go on with the next drive).
  bool firstLeavesAll;
  // The command drains containers first: a refusal after that leaves none
  // of them locked.
  bool unlocksDrained;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DiskSetRefusalsE2E : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { emu_ = EmulatorProcess::TakeSpareOrStart(Config().dump()); }
  static void TearDownTestSuite() {
    if (emu_) EmulatorProcess::HandBack(std::move(emu_));
  }

  // The configuration of a scene.
  static std::string SceneConfig(Scene scene) {
    if (scene == Scene::Configured) return Config().dump();
    RefusalPlan detach;
    detach.config = Config().dump();
    detach.commands = {"disk_set detach 0x101 0x1000123456"};
    RefusalSteps run(*emu_, detach);
    if (!run.Survey()) return "";
    EXPECT_EQ(run.Unrefused().after.at("diskSets")[0]["attached"], false) << run.Unrefused().result.out;
    return json{{"adapters", {json::parse(emu_->Query({"dump", "0"}))}}}.dump();
  }

  static std::unique_ptr<EmulatorProcess> emu_;
};

std::unique_ptr<EmulatorProcess> DiskSetRefusalsE2E::emu_;

TEST_P(DiskSetRefusalsE2E, EachRefusedStepIsReported) {
  const Row& row = GetParam();
  ASSERT_TRUE(emu_ && emu_->Running()) << (emu_ ? emu_->Log() : "");
  RefusalPlan plan;
  plan.config = SceneConfig(row.scene);
  ASSERT_FALSE(plan.config.empty());
  plan.commands = {row.command};
  plan.changing = Changing();
  ExpectEachRefusedStepReported(*emu_, plan, row.steps, [&row](size_t i, const RefusalStep& step) {
    if (i == 0 && row.firstLeavesAll) {
      EXPECT_FALSE(step.Changed());
    }
    if (row.unlocksDrained) {
      for (const json& c : step.after.at("containerRecords")["list"]) {
        EXPECT_EQ(c["flags"].get<u64>() & CT_CTR_LOCKED, 0u) << "container " << c["number"] << " left locked";
      }
    }
  });
}

// Drives: (0,12) to (0,15) are free; (1,1) and (1,2) hold volumes 7 and 8.
INSTANTIATE_TEST_SUITE_P(
    Commands, DiskSetRefusalsE2E,
    ::testing::Values(
        // Drains the three containers, detaches, takes them offline.
        Row{"Detach", Scene::Configured, "disk_set detach 0x101 0x1000123456", 7, true, true},
        // Stops the clear, clears and deletes both volumes, detaches, deletes the set.
        Row{"DeleteUnconditional", Scene::Configured, "disk_set delete /unconditional 0x102 0x1000123456", 7, true,
            false},
        // Clears and deletes the three containers, fresh MBRs on the
        // attached set's drives, deletes it.
        Row{"DeleteInit", Scene::Configured, "disk_set delete /init 0x101 0x1000123456", 10, true, false},
        // A set owned by no one: ownership taken, the volume cleared and
        // deleted, the set attached for the fresh MBR, detached and deleted.
        Row{"DeleteInitUnowned", Scene::Configured, "disk_set delete /init 0x106 0x1000123456", 7, true, false},
        // An empty set: detached, deleted.
        Row{"DeletePlain", Scene::Configured, "disk_set delete 0x104 0x1000123456", 2, true, false},
        // Attached, its containers brought back online.
        Row{"Attach", Scene::SetDetached, "disk_set attach 0x101 0x1000123456", 2, true, false},
        Row{"Remove", Scene::Configured, "disk_set remove /unconditional 0x105 0x1000123456 (1,1) (1,2)", 2, false,
            false},
        // A set not attached here: the drive's verify stopped (a stop
        // refused ends the command before any change), each drive removed.
        Row{"RemoveDetachedWithTask", Scene::Configured,
            "disk_set remove /unconditional 0x108 0x1000123456 (1,5) (1,6)", 3, true, false},
        // Each drive: its volume cleared and deleted, a fresh MBR, removed.
        Row{"RemoveInit", Scene::Configured, "disk_set remove /init 0x105 0x1000123456 (1,1) (1,2)", 8, false, false},
        Row{"Add", Scene::Configured, "disk_set add 0x104 0x1000123456 (0,12) (0,13) (0,14)", 3, false, false},
        // Both drives added, then given fresh MBRs.
        Row{"AddInit", Scene::Configured, "disk_set add /init 0x104 0x1000123456 (0,12) (0,13)", 4, false, false},
        Row{"Create", Scene::Configured, "disk_set create (0,12) (0,13) (0,14)", 3, false, false},
        // Made with both drives, attached for their fresh MBRs, detached.
        Row{"CreateInit", Scene::Configured, "disk_set create /init (0,12) (0,13)", 6, false, false},
        Row{"TakeOwnership", Scene::Configured, "disk_set takeownership 0x106 0x1000123456", 1, true, false},
        Row{"ForceOwnership", Scene::Configured, "disk_set forceownership 0x107 0x1000123456", 1, true, false},
        // Another controller's private set: its owner's hold released, then taken.
        Row{"TakeOwnershipOfAPrivateSet", Scene::Configured, "disk_set takeownership 0x109 0x1000123456", 2, true,
            false},
        // Drains, detaches and takes offline the three containers, then lets the set go.
        Row{"ReleaseUnconditional", Scene::Configured, "disk_set releaseownership /unconditional 0x101 0x1000123456", 8,
            true, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
