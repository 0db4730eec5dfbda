// The README's examples against a real emulator: every configuration file
// the README names loads and keeps the default controller's disks; its
// disk-set example (create, list, delete, the IDs typed as the list prints
// them) and its firmware paragraph (save, a second save, compare by either
// name) do what the README says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/live_program.h"
#include "port/fsa_flash.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path RepositoryRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// The configuration files the README names (examples/NAME.json), each once.
std::vector<std::string> NamedConfigurations() {
  const std::string readme = ReadFile(RepositoryRoot() / "README.md");
  const std::regex name(R"(examples/[A-Za-z0-9_]+\.json)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), name); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return {names.begin(), names.end()};
}

std::string Configuration(const std::string& name) { return ReadFile(RepositoryRoot() / name); }

// The creator ID of the disk-set configuration's controller (its serial
// words 1 and 0xC0FFEE), as the list prints it and as it is typed.
constexpr u64 kCreator = 0x100c0ffee;
const char kCreatorListed[] = "0x0000000100c0ffee";
const char kCreatorTyped[] = "0x100c0ffee";

class ReadmeExamples : public ::testing::Test {
 protected:
  void Start(const std::string& config) {
    emu_ = EmulatorProcess::TakeSpareOrStart(config);
    ASSERT_TRUE(emu_->Running()) << emu_->Log();
  }
  void TearDown() override {
    if (emu_) EmulatorProcess::HandBack(std::move(emu_));
  }
  std::unique_ptr<EmulatorProcess> emu_;
};

// Each file loads, and the controller it makes has the default's disks and
// enclosure: only what the file is for differs.
TEST_F(ReadmeExamples, EveryNamedConfigurationLoadsWithTheDefaultDisks) {
  const std::vector<std::string> names = NamedConfigurations();
  for (const char* used : {"examples/disk_sets.json", "examples/firmware.json"})
    EXPECT_EQ(std::count(names.begin(), names.end(), used), 1) << used << " is not named in the README";
  Start("");
  const json disks = ModelPart(*emu_, "disks");
  const json enclosures = ModelPart(*emu_, "enclosures");
  ASSERT_EQ(disks.size(), 8u);
  for (const std::string& name : names) {
    ASSERT_TRUE(fs::exists(RepositoryRoot() / name)) << name;
    ASSERT_TRUE(emu_->ResetTo(Configuration(name))) << name << ": " << emu_->Log();
    EXPECT_EQ(ModelPart(*emu_, "disks"), disks) << name;
    EXPECT_EQ(ModelPart(*emu_, "enclosures"), enclosures) << name;
  }
}

// The README's disk-set session: a set made of two disks, listed with the
// IDs it is typed by, deleted by them; the disks are free again.
TEST_F(ReadmeExamples, DiskSetExampleCreatesListsAndDeletes) {
  Start(Configuration("examples/disk_sets.json"));
  TempDir dir;
  LiveProgram cli({"-s", "clusterforall"}, dir / "cli.out", {{"CTLEMU_DIR", emu_->Dir()}});
  cli.Send("open qvd0\ndisk_set create /label=alpha (0,0) (0,1)\ndisk_set list\n");
  const std::regex row("\n(0x[0-9a-f]{16}) " + std::string(kCreatorListed) + " QVD0 +2 +NO\n");
  ASSERT_TRUE(cli.WaitForOutputThat([&](const std::string& out) { return std::regex_search(out, row); }))
      << cli.Output();
  const std::string out = cli.Output();
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(out, listed, row));
  const std::string number = listed[1];
  const u64 value = std::stoull(number, nullptr, 16);
  // The create names the set by the same IDs, without leading zeros.
  char created[64];
  std::snprintf(created, sizeof created, "\n0x%llx %s\n", static_cast<unsigned long long>(value), kCreatorTyped);
  EXPECT_TRUE(Contains(out, created)) << out;
  const json sets = ModelPart(*emu_, "diskSets");
  ASSERT_EQ(sets.size(), 1u) << sets.dump();
  EXPECT_EQ(sets[0]["number"], value);
  EXPECT_EQ(sets[0]["creator"], kCreator);
  EXPECT_EQ(sets[0]["label"], "alpha");
  EXPECT_EQ(sets[0]["slices"], json({0, 1}));

  cli.Send("disk_set delete " + number + " " + kCreatorTyped + "\ndisk_set list\nexit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string all = StripBanner(cli.Output());
  EXPECT_TRUE(Contains(all, "Executing: disk_set delete ")) << all;
  EXPECT_EQ(Count(all, "Command Error"), 1u) << all;
  EXPECT_TRUE(Contains(all, "Command Error: <Have no disk sets.>")) << all;
  EXPECT_TRUE(ModelPart(*emu_, "diskSets").empty());
}

// The README's firmware configuration with a flash of a few pieces: a save
// and a compare cost a request per piece, and the naming rule and the refused
// second save show on a small flash as on the whole one.
std::string FirmwareExampleWithASmallFlash() {
  json config = json::parse(Configuration("examples/firmware.json"));
  config["adapters"][0]["flash"] = {{"biosSize", 4 * SCSI_FLASH_PIECE}, {"firmwareSize", 12 * SCSI_FLASH_PIECE}};
  return config.dump();
}

// The firmware paragraph: the commands are offered; a save adds the number
// to the name in place of its extension, a second save to the same name is
// refused, and compare reads the file by the same rule under either name.
TEST_F(ReadmeExamples, FirmwareExampleSavesOnceAndComparesByEitherName) {
  Start(FirmwareExampleWithASmallFlash());
  TempDir dir;
  const std::string fw = "\"" + (dir / "fw.ufi") + "\"";
  const std::string input = "open qvd0\ncontroller firmware save " + fw + "\ncontroller firmware save " + fw +
                            "\ncontroller firmware compare " + fw + "\ncontroller firmware compare \"" +
                            (dir / "fw01.UFI") + "\"\nexit\n";
  const ProgramResult r = RunProgram(QrtcliPath(), {"-s"}, input, {{"CTLEMU_DIR", emu_->Dir()}});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir / "fw01.UFI"));
  EXPECT_FALSE(fs::exists(dir / "fw.ufi"));
  EXPECT_EQ(Count(r.out, "Command Error"), 1u) << r.out;
  EXPECT_TRUE(Contains(r.out, "Command Error: <A file with the specified name already exists.>")) << r.out;
  EXPECT_EQ(Count(r.out, "The controller's firmware matches the firmware in the specified flash image file."), 2u)
      << r.out;
}

}  // namespace
