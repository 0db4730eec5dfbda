// The refusal-steps harness: against a real emulator, the request each step
// refuses is the very one the survey listed for it, counted as force-reply
// counts, and the first refusal of a detach leaves the model as it was; on
// made-up model differences, the check finds changes not named, claims the
// model does not bear out and containers left locked.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "port/fsa_cluster.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"
#include "support/emulator_fixture.h"
#include "support/refusal_steps.h"

namespace {

using nlohmann::json;

// One controller, one shared bus of four drives, a set of two drives
// attached here with a volume on each.
json Config() {
  json containers = json::array();
  for (u32 n : {0u, 1u}) containers.push_back({{"kind", "volume"}, {"number", n}, {"disks", {n}}, {"size", "16MiB"}});
  const json set = {{"number", 0x101}, {"creator", 0x1000123456}, {"label", "two"}, {"owner", 0x1000123456},
                    {"attached", true}, {"updateCount", 1}, {"slices", {0, 1}}};
  const json adapter = {{"index", 0},
                        {"info", {{"1", 2}, {"2", 4}, {"3", 100}, {"6", 67108864}, {"21", 3}}},
                        {"buses", 1},
                        {"settings", {{"serialNumber", 0x123456}, {"serialNumberHigh", 16}}},
                        {"disks", {{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}}},
                        {"diskSets", {set}},
                        {"cluster", {{"channels", {{{"shared", true}, {"partnerBus", 0}}}}}},
                        {"containers", containers}};
  return {{"adapters", {adapter}}};
}

// The answer's status word of a logged request of the family.
u64 AnsweredCode(const json& entry, const std::string& family) {
  const json& words = entry["reply"]["words"];
  const size_t at = family == "ct" ? 2 : 0;  // a CT answer's status is its first parameter
  return at < words.size() ? words[at].get<u64>() : 0;
}

TEST(RefusalStepsE2E, EachStepRefusesTheRequestTheSurveyListed) {
  std::unique_ptr<EmulatorProcess> emu = EmulatorProcess::TakeSpareOrStart(Config().dump());
  ASSERT_TRUE(emu->Running()) << emu->Log();
  RefusalPlan plan;
  plan.config = Config().dump();
  plan.commands = {"disk_set detach 0x101 0x1000123456"};
  plan.changing = {{"ct", CT_LOCK_DRAINIO, CT_CONTAINER_IS_LOCKED},
                   {"ct", CT_CONTAINER_OFFLINE, CT_CONTAINER_IS_LOCKED},
                   {"cluster", CL_DETACH, CL_STS_9}};
  RefusalSteps steps(*emu, plan);
  ASSERT_TRUE(steps.Survey());
  EXPECT_TRUE(CheckStep(steps.Unrefused()).faults.empty()) << steps.Unrefused().result.out;
  // Both volumes are drained, the set detached, both taken offline.
  ASSERT_EQ(steps.Steps().size(), 5u) << steps.Unrefused().result.out;
  for (size_t i = 0; i < steps.Steps().size(); ++i) {
    const RefusalStep step = steps.Refuse(i);
    // The refused run's log: the entry counted as this step answers the
    // forced code, and no other request of the kind does.
    std::string log;
    ASSERT_TRUE(emu->Control({"request-log"}, &log));
    const std::vector<ChangingRequest> sent = ChangingRequests(log, plan.changing);
    std::istringstream lines(log);
    std::string line;
    int refused = 0;
    while (std::getline(lines, line)) {
      const json e = json::parse(line);
      for (const ChangingRequest& r : sent) {
        if (r.seq != e["seq"].get<u64>() || plan.changing[r.kind].family != step.kind.family ||
            plan.changing[r.kind].command != step.kind.command)
          continue;
        const bool isStep = r.before == step.before;
        EXPECT_EQ(AnsweredCode(e, step.kind.family) == step.kind.refusal, isStep) << step.Name() << ": " << line;
        refused += isStep;
      }
    }
    EXPECT_EQ(refused, 1) << step.Name();
    if (i == 0) {
      EXPECT_FALSE(step.Changed()) << step.result.out;
    }
  }
  EmulatorProcess::HandBack(std::move(emu));
}

// A made-up run: the parts before and after, and the output.
struct MadeUpCase {
  const char* name;
  json before, after;  // containerRecords, diskSets
  std::string out;
  size_t faults;
};

json Records(const std::vector<u32>& online, const std::vector<u32>& offline = {}, u32 locked = 99) {
  json r = {{"list", json::array()}};
  for (u32 n : online) r["list"].push_back({{"number", n}, {"flags", n == locked ? u64{CT_CTR_LOCKED} : 0}});
  for (u32 n : offline) r["offline"].push_back({{"container", {{"number", n}, {"flags", 0}}}, {"entries", {{{"slice", n}}}}});
  return r;
}
json Sets(const std::vector<u32>& slices, bool attached, u64 owner = 1) {
  return {{{"number", 0x101}, {"slices", slices}, {"attached", attached}, {"owner", owner}}};
}
const json kDisks = {{{"bus", 0}, {"target", 0}, {"lun", 0}}, {{"bus", 0}, {"target", 1}, {"lun", 0}}};

TEST(RefusalStepsCheck, FindsWhatTheOutputLeavesUnsaid) {
  const std::string error = "Command Error: <refused>\n";
  const MadeUpCase cases[] = {
      {"deleted and said", {Records({0, 1}), Sets({0, 1}, true)}, {Records({1}), Sets({0, 1}, true)},
       "Done: container 0 deleted.\n" + error, 0},
      {"deleted unsaid", {Records({0, 1}), Sets({0, 1}, true)}, {Records({1}), Sets({0, 1}, true)}, error, 1},
      {"said but not done", {Records({0, 1}), Sets({0, 1}, true)}, {Records({0, 1}), Sets({0, 1}, true)},
       "Done: container 0 deleted.\n" + error, 1},
      {"cleared is unseen", {Records({0, 1}), Sets({0, 1}, true)}, {Records({0, 1}), Sets({0, 1}, true)},
       "Done: file system of container 0 cleared.\n" + error, 0},
      {"left locked and said", {Records({0, 1}), Sets({0, 1}, true)}, {Records({0, 1}, {}, 1), Sets({0, 1}, true)},
       "Not done: container 1 unlocked.\n" + error, 0},
      {"left locked unsaid", {Records({0, 1}), Sets({0, 1}, true)}, {Records({0, 1}, {}, 1), Sets({0, 1}, true)},
       error, 1},
      {"drive removed and said", {Records({}), Sets({0, 1}, true)}, {Records({}), Sets({0}, true)},
       "Done: disk (0,01,0) removed from the disk set.\nNot done: disk (0,00,0) removed from the disk set.\n" + error, 0},
      {"drive said removed, still in", {Records({}), Sets({0, 1}, true)}, {Records({}), Sets({0}, true)},
       "Done: disk (0,00,0) removed from the disk set.\nDone: disk (0,01,0) removed from the disk set.\n" + error, 1},
      {"attached, one stays offline", {Records({}, {0, 1}), Sets({0, 1}, false)}, {Records({1}, {0}), Sets({0, 1}, true)},
       "Done: disk set attached.\nNot done: container 0 brought online.\n" + error, 0},
      {"attached, offline unsaid", {Records({}, {0, 1}), Sets({0, 1}, false)}, {Records({1}, {0}), Sets({0, 1}, true)},
       "Done: disk set attached.\n" + error, 1},
      // A set gone takes its containers kept offline with it.
      {"set deleted and said", {Records({}, {0}), Sets({0, 1}, false)}, {Records({}), json::array()},
       "Done: disk set deleted.\n" + error, 0},
      {"set deleted unsaid", {Records({}, {0}), Sets({0, 1}, false)}, {Records({}), json::array()}, error, 2},
      {"set said deleted, still there", {Records({}), Sets({0, 1}, false)}, {Records({}, {}, 99), Sets({0, 1}, true)},
       "Done: disk set attached.\nDone: disk set deleted.\n" + error, 1},
      {"owner released and said", {Records({}), Sets({0, 1}, false, 7)}, {Records({}), Sets({0, 1}, false, 0)},
       "Done: ownership of the disk set released.\n" + error, 0},
      {"owner released unsaid", {Records({}), Sets({0, 1}, false, 7)}, {Records({}), Sets({0, 1}, false, 0)}, error, 1},
      {"owner said released, still owned", {Records({}), Sets({0, 1}, false, 7)}, {Records({}), Sets({0, 1}, true, 7)},
       "Done: disk set attached.\nDone: ownership of the disk set released.\n" + error, 1},
  };
  for (const MadeUpCase& c : cases) {
    RefusalRun run;
    run.result.exitStatus = 0;
    run.result.out = c.out;
    run.before = {{"containerRecords", c.before[0]}, {"diskSets", c.before[1]}, {"disks", kDisks}};
    run.after = {{"containerRecords", c.after[0]}, {"diskSets", c.after[1]}, {"disks", kDisks}};
    const StepCheck check = CheckStep(run);
    EXPECT_EQ(check.faults.size(), c.faults) << c.name << ": " << ::testing::PrintToString(check.faults);
    EXPECT_TRUE(check.unphrased.empty()) << c.name << ": " << ::testing::PrintToString(check.unphrased);
  }
}

}  // namespace
