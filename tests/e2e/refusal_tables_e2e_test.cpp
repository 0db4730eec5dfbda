// Each changing request of a command refused in turn, the built qrtcli
// against a real emulator: offline, move, split, snapshot creation and
// removal (battery in order and low), spare lists (a container's and the
// global one) and a firmware update of a BIOS and a firmware. After each
// refusal the model is either as it was, or every change that stays is
// named in the output before the error.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/devices/fa_flash.h"
#include "e2e/plain_output.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "port/fsa_flash.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/refusal_steps.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

// A reply no command expects: each wrapper turns it into its own failure.
constexpr u32 kRefused = 99;

std::string ScenarioConfig(const std::string& folder, const std::string& name) {
  return ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/" + folder + "/" + name);
}
// 0 volume "data", 1 mirror, 2 RAID-5, 3 volume, 4 stripe of mirrors, 5
// snapshotted onto 6 (hidden 61 and 60), 7 mirror.
std::string ManageConfig() { return ScenarioConfig("container_manage", "emulator.json"); }
// The same without the snapshot: 5 and 6 plain volumes.
std::string ManageConfigWithoutSnapshot() {
  json config = json::parse(ManageConfig());
  json& containers = config["adapters"][0]["containers"];
  for (auto it = containers.begin(); it != containers.end();)
    it = (*it)["kind"] == "snapshot-pair" ? containers.erase(it) : it + 1;
  return config.dump();
}
// 0 mirror (disks 0, 1), 1 RAID-5, 2 volume; (1,2,0) and (1,3,0) free.
std::string SpareConfig() { return ScenarioConfig("failover", "spare_checks.json"); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A directory of the test's own, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/qrt-refusals-XXXXXX";
    if (mkdtemp(templ) != nullptr) path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  bool Made() const { return !path_.empty(); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class RefusalTablesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = EmulatorProcess::TakeSpareOrStart(ManageConfig());
    ASSERT_TRUE(emu_->Running()) << emu_->Log();
  }
  void TearDown() override {
    if (emu_) EmulatorProcess::HandBack(std::move(emu_));
  }

  // Refuses each changing request of the plan in turn; every step must pass
  // the harness's check, and what it cannot phrase is handed to `judge`
  // (none allowed without one). The number of steps.
  size_t EveryStep(const RefusalPlan& plan,
                   const std::function<void(const RefusalStep&, std::vector<std::string>&)>& judge = nullptr) {
    RefusalSteps steps(*emu_, plan);
    const size_t n = steps.ForEachStep([&](const RefusalStep& step) {
      StepCheck check = CheckStep(step, &steps.Unrefused());
      if (judge) judge(step, check.faults);
      for (const std::string& f : check.faults) ADD_FAILURE() << step.Name() << ": " << f << "\n" << step.result.out;
      if (!judge)
        for (const std::string& u : check.unphrased)
          ADD_FAILURE() << step.Name() << ": " << u << "\n" << step.result.out;
      EXPECT_TRUE(Contains(step.result.out, "Command Error: <")) << step.Name() << ": " << step.result.out;
    });
    EXPECT_TRUE(CheckStep(steps.Unrefused()).faults.empty()) << steps.Unrefused().result.out;
    return n;
  }

  std::unique_ptr<EmulatorProcess> emu_;
};

TEST_F(RefusalTablesE2E, OfflineMoveAndSplit) {
  RefusalPlan plan;
  plan.config = ManageConfig();
  plan.commands = {"container offline 3"};
  plan.changing = {{"ct", CT_LOCK_DRAINIO, kRefused}, {"ct", CT_CONTAINER_OFFLINE, kRefused}};
  EXPECT_EQ(EveryStep(plan), 2u) << "the drain and the offline";

  plan.commands = {"container move 0 9"};
  plan.changing = {{"ct", CT_MOVE_CONTAINER, kRefused}};
  EXPECT_EQ(EveryStep(plan), 1u);

  plan.commands = {"container split 1"};
  plan.changing = {{"ct", CT_SPLIT, kRefused}, {"ct", CT_SPLIT2, kRefused}};
  EXPECT_EQ(EveryStep(plan), 1u);
}

// Records compared without the UIDs a snapshot made again gets anew.
bool SameWithoutUids(json before, json after) {
  for (json* part : {&before, &after}) {
    part->erase("nextUid");
    if (part->contains("list"))
      for (json& c : (*part)["list"]) c.erase("uid");
  }
  return before == after;
}

TEST_F(RefusalTablesE2E, SnapshotCreationAndRemoval) {
  RefusalPlan plan;
  plan.config = ManageConfigWithoutSnapshot();
  plan.commands = {"container create snapshot 5 6"};
  plan.changing = {{"ct", CT_MOVE_CONTAINER, kRefused}, {"ct", CT_MAKE_SNAPSHOT, kRefused}};
  EXPECT_EQ(EveryStep(plan), 2u) << "the move to a hidden number and the snapshot";

  // The battery in order: every refusal puts the pair back; the pair's
  // hidden containers get new UIDs, nothing else differs.
  plan.config = ManageConfig();
  plan.commands = {"container remove snapshot 6"};
  plan.changing = {{"ct", CT_REMOVE_SNAPSHOT, kRefused},
                   {"ct", CT_MOVE_CONTAINER, kRefused},
                   {"ct", CT_ZERO_CONTAINER_SPACE, kRefused}};
  EXPECT_EQ(EveryStep(plan,
                      [](const RefusalStep& step, std::vector<std::string>&) {
                        const RefusalRun& run = step;  // the models, not the step's count
                        EXPECT_TRUE(SameWithoutUids(run.before.at("containerRecords"), run.after.at("containerRecords")))
                            << step.Name() << ": " << step.result.out;
                        EXPECT_FALSE(Contains(step.result.out, "Done:")) << step.Name() << ": " << step.result.out;
                      }),
            3u)
      << "the removal, the move back and the clear";

  // The battery low: the snapshot cannot be made again. The output names
  // the snapshot removed and where its backing container is.
  plan.setup = {{"battery", "0", "low"}};
  EXPECT_EQ(EveryStep(plan,
                      [](const RefusalStep& step, std::vector<std::string>& faults) {
                        const std::string& out = step.result.out;
                        if (!step.Changed()) return;
                        EXPECT_TRUE(Contains(out, "Done: snapshot 6 removed.\n")) << step.Name() << ": " << out;
                        EXPECT_TRUE(Contains(out, "Not done: snapshot 6 made again: ")) << step.Name() << ": " << out;
                        // The source's data, hidden at 61, is the source's own again.
                        std::erase_if(faults, [](const std::string& f) { return f == "container 61 is gone and the output does not say so"; });
                      }),
            3u);
}

// The spares of each list, by address, from the model parts of a run.
std::set<std::string> SpareLines(const json& spares, const json& disks, const json& records, bool removed,
                                 const json& otherSpares) {
  auto uidNumber = [&records](u32 uid) {
    for (const json& c : records["list"])
      if (c["uid"] == uid) return c["number"].get<u32>();
    return 0u;
  };
  std::set<std::string> lines;
  for (const json& list : spares) {
    std::vector<u32> other;
    for (const json& l : otherSpares)
      if (l["key"] == list["key"]) other = l["slices"].get<std::vector<u32>>();
    for (const json& s : list["slices"]) {
      const u32 slice = s.get<u32>();
      if (std::find(other.begin(), other.end(), slice) != other.end()) continue;
      const json& d = disks[slice];
      char text[128];
      const u32 key = list["key"].get<u32>();
      std::snprintf(text, sizeof text, "Done: disk (%1u,%02u,%1u) %s as a hot spare", d.value("bus", 0u),
                    d.value("target", 0u), d.value("lun", 0u), removed ? "removed" : "assigned");
      std::string line = text;
      if (key != CT_GLOBAL_FAILOVER) line += " of container " + std::to_string(uidNumber(key));
      lines.insert(line + ".");
    }
  }
  return lines;
}

TEST_F(RefusalTablesE2E, SpareLists) {
  auto judge = [](const RefusalStep& step, std::vector<std::string>&) {
    const RefusalRun& run = step;  // the models, not the step's count
    const json& before = run.before.at("spares");
    const json& after = run.after.at("spares");
    const json& disks = run.before.at("disks");
    std::set<std::string> expected = SpareLines(after, disks, run.after.at("containerRecords"), false, before);
    const std::set<std::string> gone = SpareLines(before, disks, run.before.at("containerRecords"), true, after);
    expected.insert(gone.begin(), gone.end());
    std::set<std::string> said;
    std::istringstream lines(step.result.out);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("Done: ", 0) == 0 || line.rfind("Not done: ", 0) == 0) said.insert(line);
    EXPECT_EQ(said, expected) << step.Name() << ": " << step.result.out;
  };
  // The lists as the removals find them: (1,2,0) and (1,3,0) spares of
  // container 0, and global spares.
  auto withSpares = [](const json& spares) {
    json config = json::parse(SpareConfig());
    config["adapters"][0]["spares"] = spares;
    return config.dump();
  };
  struct Case {
    std::string config;
    std::string command;
  };
  const std::vector<Case> cases = {
      {SpareConfig(), "container set failover 0 (1,2,0) (1,3,0)"},
      {SpareConfig(), "container set global_failover (1,2,0) (1,3,0)"},
      {withSpares({{{"container", 0}, {"slices", {6, 7}}}}), "container remove failover 0 (1,2,0) (1,3,0)"},
      {withSpares({{{"key", CT_GLOBAL_FAILOVER}, {"slices", {6, 7}}}}),
       "container remove global_failover (1,2,0) (1,3,0)"},
  };
  for (const Case& c : cases) {
    RefusalPlan plan;
    plan.config = c.config;
    plan.parts.push_back("spares");
    plan.commands = {c.command};
    plan.changing = {{"ct", CT_ASSIGN_FAILOVER, kRefused}, {"ct", CT_CLEAR_FAILOVER, kRefused}};
    EXPECT_EQ(EveryStep(plan, judge), 2u) << c.command << ": one request a disk";
  }
}

// The firmware update: the identity, the BIOS read before the update, then
// each image's start, pieces and completion. Each start, the first and last
// piece and each completion is refused in turn (a piece through the
// flash's own failure, the rest by their replies): the controller is as it
// was (both images compare equal to the save), or the output names the
// image written and the one not.
TEST_F(RefusalTablesE2E, FirmwareUpdateOfABiosAndAFirmware) {
  constexpr u32 kBiosPieces = 8, kFirmwarePieces = 30;
  const json adapter{{"index", 0},
                     {"info", {{"21", 2}}},
                     {"flash", {{"biosSize", kBiosPieces * SCSI_FLASH_PIECE},
                                {"firmwareSize", kFirmwarePieces * SCSI_FLASH_PIECE}}}};
  const std::string config = json{{"adapters", json::array({adapter})}}.dump();
  ASSERT_TRUE(emu_->ResetTo(config));
  ScratchDir dir;
  ASSERT_TRUE(dir.Made());
  auto run = [&](const std::string& commands) {
    return RunProgram(QrtcliPath(), {"-s"}, "open qvd0\n" + commands + "exit\n", {{"CTLEMU_DIR", emu_->Dir()}}).out;
  };
  const std::string saved = "\"" + dir.Path("fw") + "\"";
  run("controller firmware save " + saved + "\n");
  // The saved set with both images changed (their builds too).
  std::ifstream in(dir.Path("fw01.UFI"), std::ios::binary);
  const std::vector<unsigned char> set((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(set.size(), sizeof(UFI_FILE_HEADER) + 2 * sizeof(UFI_IMAGE_HEADER));
  UFI_FILE_HEADER h;
  std::memcpy(&h, set.data(), sizeof(h));
  UFI_IMAGE_HEADER images[2];
  std::memcpy(images, set.data() + sizeof(h), sizeof(images));
  std::vector<unsigned char> bios(set.begin() + images[0].offset, set.begin() + images[0].offset + images[0].size);
  std::vector<unsigned char> firmware(set.begin() + images[1].offset,
                                      set.begin() + images[1].offset + images[1].size);
  bios[1000] ^= 0xFF;
  firmware[3000] ^= 0xFF;
  const UFI_IMAGE_ROW rows[] = {{images[0].imageId, static_cast<u32>(bios.size()), bios.data()},
                                {images[1].imageId, static_cast<u32>(firmware.size()), firmware.data()}};
  controller_id_t id;
  std::memcpy(id.word, h.identity, sizeof(id.word));
  UFI_FILE_HEADER header;
  UFI_IMAGE_HEADER headers[2];
  createHeader(id, rows, 2, h.buildNumber, &header, headers);
  ASSERT_EQ(writeUFIToFile(dir.Path("both").c_str(), header, headers, rows, 2), 0);
  const std::string update = "controller firmware update \"" + dir.Path("both") + "\"\n";
  const std::string compareSaved = "controller firmware compare " + saved + "\n";
  const std::string compareNew = "controller firmware compare \"" + dir.Path("both") + "\"\n";

  // The flash requests of an update with nothing refused, by function.
  ASSERT_TRUE(emu_->Control({"request-log", "clear"}));
  ASSERT_TRUE(Contains(run(update), "successfully updated"));
  std::vector<u32> functions;
  std::istringstream log(emu_->Query({"request-log"}));
  for (std::string line; std::getline(log, line);) {
    if (line.empty() || line[0] != '{') continue;
    const json e = json::parse(line);
    if (!e.contains("fib") || e["fib"]["Command"] != 500) continue;
    const json& w = e["fib"]["words"];
    if (w.size() > 7 && w[0] == 3 && w[4] == SCSI_METHOD_FLASH) functions.push_back(w[7].get<u32>());
  }
  // The steps: each start and completion, and the first and last piece of each image.
  std::vector<size_t> steps;
  size_t piecesSeen = 0;
  for (size_t i = 0; i < functions.size(); ++i) {
    const u32 f = functions[i];
    if (f == SCSI_FLASH_START_BIOS || f == SCSI_FLASH_START_FIRMWARE || f == SCSI_FLASH_COMPLETE) steps.push_back(i);
    if (f == SCSI_FLASH_WRITE) {
      ++piecesSeen;
      if (piecesSeen == 1 || piecesSeen == kBiosPieces || piecesSeen == kBiosPieces + 1 ||
          piecesSeen == kBiosPieces + kFirmwarePieces)
        steps.push_back(i);
    }
  }
  ASSERT_EQ(steps.size(), 8u) << "two starts, four pieces, two completions";

  for (size_t step : steps) {
    ASSERT_TRUE(emu_->ResetTo(config));
    const json info = ModelPart(*emu_, "info");
    ASSERT_TRUE(emu_->Control({"force-reply", "0", "method", std::to_string(SCSI_METHOD_FLASH),
                               std::to_string(kRefused), "1", std::to_string(step)}));
    const std::string out = run(update + compareSaved + compareNew);
    const std::string what = "request " + std::to_string(step) + " (function " + std::to_string(functions[step]) + ")";
    EXPECT_TRUE(Contains(out, "Command Error: <")) << what << ": " << out;
    EXPECT_FALSE(Contains(out, "successfully")) << what << ": " << out;
    if (ModelPart(*emu_, "info") == info) {
      // As it was: no line claims a change, and the saved images match.
      EXPECT_FALSE(Contains(out, "Done:")) << what << ": " << out;
      EXPECT_TRUE(Contains(out, "firmware matches")) << what << ": " << out;
    } else {
      // Left changed: the BIOS written (its completion came), the firmware not.
      EXPECT_TRUE(Contains(out, "Done: BIOS image written.\nNot done: firmware image written.\n")) << what << ": " << out;
    }
  }
}

}  // namespace
