// The built qrtcli's controller firmware commands against a real emulator of
// flavour 3: save, compare, update from a changed image (the controller then
// reports the new build), the refusals of damaged files with nothing sent to
// the flash, an update whose piece fails, a read-only open, and a save that
// will not overwrite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "api/devices/fa_flash.h"
#include "e2e/plain_output.h"
#include "port/fsa_device.h"
#include "port/fsa_flash.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<unsigned char>;

constexpr u32 kBiosSize = 8 * SCSI_FLASH_PIECE;
constexpr u32 kFirmwareSize = 30 * SCSI_FLASH_PIECE;
constexpr size_t kDirectoryAt = 64;  // the factory image's flash directory

// Flavour 3 (adapter-information word 21 = 2) offers the firmware group.
std::string Config() {
  json adapter{{"index", 0},
               {"info", {{"21", 2}}},
               {"flash", {{"biosSize", kBiosSize}, {"firmwareSize", kFirmwareSize}}}};
  return json{{"adapters", json::array({adapter})}}.dump();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ControllerFirmwareE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<EmulatorProcess>(Config());
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    char templ[] = "/tmp/qrt-fw-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The path quoted, as a command line takes a name that starts with "/".
  std::string Q(const std::string& name) const { return std::string("\"").append(Path(name)).append("\""); }
  std::string Run(const std::string& input) {
    ProgramResult r = RunProgram(QrtcliPath(), {"-s"}, input, {{"CTLEMU_DIR", emu_->Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    return StripBanner(r.out);
  }
  // The output of one command within a run: from its "Executing:" line to the next prompt.
  static std::string Part(const std::string& out, const std::string& command, int nth = 0) {
    size_t at = 0;
    for (int i = 0; i <= nth; ++i) {
      at = out.find("Executing: " + command, i == 0 ? 0 : at + 1);
      if (at == std::string::npos) return "";
    }
    const size_t end = out.find("> \n", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  Bytes Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void Store(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  u32 FirmwareBuild() { return json::parse(emu_->Query({"dump", "0", "info"}))[10].get<u32>(); }
  u32 BiosBuild() { return json::parse(emu_->Query({"dump", "0", "info"}))[14].get<u32>(); }
  // The flash requests logged since the last clear, by their function, in order.
  std::vector<u32> FlashFunctions() {
    std::vector<u32> functions;
    std::istringstream log(emu_->Query({"request-log"}));
    std::string line;
    while (std::getline(log, line)) {
      if (line.empty() || line[0] != '{') continue;
      const json e = json::parse(line);
      if (!e.contains("fib") || e["fib"]["Command"] != 500) continue;
      const json& w = e["fib"]["words"];
      if (w.size() > 7 && w[0] == 3 && w[4] == SCSI_METHOD_FLASH) functions.push_back(w[7].get<u32>());
    }
    return functions;
  }

  // The saved set fw01.UFI as `name`, its checksums made anew: its firmware
  // changed to name `build` (0: as saved), every image id `id` (0: as saved),
  // its BIOS changed to name `biosBuild` (0: as saved).
  void WriteRewritten(const std::string& name, u32 build, u32 id = 0, u32 biosBuild = 0) {
    Bytes set = Contents("fw01.UFI");
    ASSERT_GT(set.size(), 116u);
    UFI_FILE_HEADER h;
    std::memcpy(&h, set.data(), sizeof(h));
    UFI_IMAGE_HEADER images[2];
    std::memcpy(images, set.data() + sizeof(h), sizeof(images));
    Bytes bios(set.begin() + images[0].offset, set.begin() + images[0].offset + images[0].size);
    Bytes firmware(set.begin() + images[1].offset, set.begin() + images[1].offset + images[1].size);
    if (biosBuild != 0) {
      bios[1000] ^= 0xFF;
      std::memcpy(bios.data() + kDirectoryAt + FLASH_DIRECTORY_BUILD, &biosBuild, sizeof(biosBuild));
    }
    if (build != 0) {
      firmware[3000] ^= 0xFF;
      std::memcpy(firmware.data() + kDirectoryAt + FLASH_DIRECTORY_BUILD, &build, sizeof(build));
    }
    const UFI_IMAGE_ROW rows[] = {{id != 0 ? id : images[0].imageId, static_cast<u32>(bios.size()), bios.data()},
                                  {id != 0 ? id : images[1].imageId, static_cast<u32>(firmware.size()),
                                   firmware.data()}};
    controller_id_t controller;
    std::memcpy(controller.word, h.identity, sizeof(controller.word));
    UFI_FILE_HEADER header;
    UFI_IMAGE_HEADER headers[2];
    createHeader(controller, rows, 2, build != 0 ? build : h.buildNumber, &header, headers);
    ASSERT_EQ(writeUFIToFile(Path(name).c_str(), header, headers, rows, 2), 0);
  }
  void WriteChangedFirmware(const std::string& name, u32 build) { WriteRewritten(name, build); }

  std::unique_ptr<EmulatorProcess> emu_;
  std::string dir_;
};

TEST_F(ControllerFirmwareE2E, SaveCompareUpdate) {
  std::string out = Run("open qvd0\ncontroller firmware save " + Q("fw") + "\ncontroller firmware save " +
                        Q("fw.ufi") + "\ncontroller firmware compare " + Q("fw01.ufi") + "\nexit\n");
  EXPECT_EQ(Part(out, "controller firmware save"), "Executing: controller firmware save " + Q("fw") + " \n\nQVD0")
      << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware save", 1), "Command Error: <A file with the specified name already exists.>"))
      << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"),
                       "\nThe controller's firmware matches the firmware in the specified flash image file.\n"))
      << out;
  const Bytes saved = Contents("fw01.UFI");
  EXPECT_EQ(saved.size(), 76u + 40u + kBiosSize + kFirmwareSize);

  WriteChangedFirmware("new01.UFI", 4600);
  out = Run("open qvd0\ncontroller firmware compare " + Q("new") + "\ncontroller firmware update " + Q("new") +
            "\ncontroller firmware compare " + Q("new") + "\ncontroller firmware compare " + Q("fw") +
            "\ncontroller details\nexit\n");
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"),
                       "Command Error: <The flash image file differs from the firmware on the controller.>"))
      << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware update"),
                       "\n!!The controller's firmware has been successfully updated; you need to restart the system!!.\n"))
      << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare", 1), "firmware matches")) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare", 2), "differs")) << out;
  EXPECT_EQ(FirmwareBuild(), 4600u);
  // The open took its revision before the update; the next open sees the new one.
  out = Run("open qvd0\ncontroller details\nexit\n");
  EXPECT_TRUE(Contains(out, "Controller Firmware: (Build #4600)")) << out;
  EXPECT_EQ(Contents("fw01.UFI"), saved) << "the first save's file is as it was";
}

// Damaged or missing files are refused with their status in words, and not
// one flash request goes to the controller.
TEST_F(ControllerFirmwareE2E, DamagedFilesAreNotFlashed) {
  Run("open qvd0\ncontroller firmware save " + Q("fw") + "\nexit\n");
  const Bytes good = Contents("fw01.UFI");
  ASSERT_FALSE(good.empty());
  Bytes truncated(good.begin(), good.end() - 100);
  Store("short01.UFI", truncated);
  Bytes bad = good;
  bad[500] ^= 1;
  Store("sum01.UFI", bad);
  Bytes many = good;
  const u32 tooMany = UFI_MAX_IMAGES + 1;
  std::memcpy(many.data() + offsetof(UFI_FILE_HEADER, imageCount), &tooMany, sizeof(tooMany));
  Store("many01.UFI", many);
  Bytes large = good;
  const u32 total = UFI_COMMAND_BUFFER_SIZE + 4;
  std::memcpy(large.data() + offsetof(UFI_FILE_HEADER, totalSize), &total, sizeof(total));
  Store("large01.UFI", large);

  emu_->Query({"request-log", "clear"});
  const std::string out = Run("open qvd0\ncontroller firmware update " + Q("short") + "\ncontroller firmware update " +
                              Q("sum") + "\ncontroller firmware update " + Q("many") +
                              "\ncontroller firmware update " + Q("large") + "\ncontroller firmware update " +
                              Q("absent") + "\nexit\n");
  const char* corrupt = "Command Error: <The flash image file is corrupt; a size or checksum is wrong.>";
  EXPECT_TRUE(Contains(Part(out, "controller firmware update", 0), corrupt)) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware update", 1), corrupt)) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware update", 2), corrupt)) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware update", 3), "Command Error: <The flash image file is too large.>"))
      << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware update", 4), "Command Error: <The flash image file could not be opened.>"))
      << out;
  EXPECT_FALSE(Contains(out, "successfully")) << out;
  EXPECT_TRUE(FlashFunctions().empty());
}

// A whole, well-formed file whose images are all of a kind the program
// skips has nothing to compare or write: both commands fail with that
// cause, and the flash is as it was.
TEST_F(ControllerFirmwareE2E, FileOfSkippedImagesIsNoSuccess) {
  Run("open qvd0\ncontroller firmware save " + Q("fw") + "\nexit\n");
  // Every image id 3: a kind the program skips.
  WriteRewritten("skip01.UFI", 0, 3);
  const json flash = json::parse(emu_->Query({"dump", "0", "flash"}));
  const std::string out = Run("open qvd0\ncontroller firmware compare " + Q("skip") + "\ncontroller firmware update " +
                              Q("skip") + "\ncontroller firmware compare " + Q("fw") + "\nexit\n");
  const char* nothing = "Command Error: <The flash image does not contain an image for this controller.>";
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"), nothing)) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware update"), nothing)) << out;
  EXPECT_FALSE(Contains(out, "successfully")) << out;
  // Only the good file matches.
  EXPECT_FALSE(Contains(Part(out, "controller firmware compare"), "matches")) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare", 1), "firmware matches")) << out;
  EXPECT_EQ(json::parse(emu_->Query({"dump", "0", "flash"})), flash);
  EXPECT_EQ(FirmwareBuild(), 4574u);
}

// A piece that fails mid-update: failure reported, the flash as it was;
// a read-only open compares but does not write.
TEST_F(ControllerFirmwareE2E, FailedUpdateAndReadOnlyOpen) {
  Run("open qvd0\ncontroller firmware save " + Q("fw") + "\nexit\n");
  WriteChangedFirmware("new01.UFI", 4600);
  ASSERT_TRUE(emu_->Control({"flash-fail", "0", "piece", "15"}));
  std::string out = Run("open qvd0\ncontroller firmware update " + Q("new") + "\ncontroller firmware compare " +
                        Q("fw") + "\nexit\n");
  EXPECT_TRUE(Contains(Part(out, "controller firmware update"), "Command Error: <The controller firmware could not be written.>"))
      << out;
  EXPECT_FALSE(Contains(out, "successfully")) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"), "firmware matches")) << out;
  EXPECT_EQ(FirmwareBuild(), 4574u);

  out = Run("open /readonly qvd0\ncontroller firmware update " + Q("new") + "\ncontroller firmware compare " +
            Q("fw") + "\nexit\n");
  EXPECT_TRUE(Contains(Part(out, "controller firmware update"), "Command Error: <")) << out;
  EXPECT_FALSE(Contains(out, "successfully")) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"), "firmware matches")) << out;
  EXPECT_EQ(FirmwareBuild(), 4574u);
}

// A set whose BIOS and firmware both differ from the controller's: the
// BIOS is completed before the firmware is sent. When the firmware fails,
// the BIOS is written back from what was read before the update, and the
// controller is as it was. When the write-back fails too, the report names
// the image written and the one not; the update given again finishes the
// job.
TEST_F(ControllerFirmwareE2E, FailureAfterTheBiosWasCompletedPutsItBackOrNamesIt) {
  Run("open qvd0\ncontroller firmware save " + Q("fw") + "\nexit\n");
  WriteRewritten("both01.UFI", 4600, 0, 77);
  const json info = json::parse(emu_->Query({"dump", "0", "info"}));
  ASSERT_NE(BiosBuild(), 77u);
  const std::string update = "controller firmware update " + Q("both");

  // The BIOS takes 8 pieces: the 12th is the firmware's 4th.
  ASSERT_TRUE(emu_->Control({"flash-fail", "0", "piece", "12"}));
  emu_->Query({"request-log", "clear"});
  std::string out = Run("open qvd0\n" + update + "\ncontroller firmware compare " + Q("fw") + "\nexit\n");
  std::string part = Part(out, "controller firmware update");
  EXPECT_TRUE(Contains(part, "Command Error: <The controller firmware could not be written.>")) << out;
  EXPECT_FALSE(Contains(part, "Done:")) << out;
  EXPECT_FALSE(Contains(out, "successfully")) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"), "firmware matches")) << out;
  EXPECT_EQ(json::parse(emu_->Query({"dump", "0", "info"})), info) << "the builds the controller reports are as they were";

  // The write-back is the second BIOS start; refused, the BIOS stays new.
  const std::vector<u32> functions = FlashFunctions();
  std::vector<size_t> biosStarts;
  for (size_t i = 0; i < functions.size(); ++i)
    if (functions[i] == SCSI_FLASH_START_BIOS) biosStarts.push_back(i);
  ASSERT_EQ(biosStarts.size(), 2u);
  ASSERT_TRUE(emu_->Control({"flash-fail", "0", "piece", "12"}));
  ASSERT_TRUE(emu_->Control({"force-reply", "0", "method", std::to_string(SCSI_METHOD_FLASH), "99", "1",
                             std::to_string(biosStarts[1])}));
  out = Run("open qvd0\n" + update + "\ncontroller firmware compare " + Q("fw") + "\nexit\n");
  part = Part(out, "controller firmware update");
  EXPECT_TRUE(Contains(part, "\nDone: BIOS image written.\nNot done: firmware image written.\n"
                             "Command Error: <The firmware image: The controller firmware could not be written.>"))
      << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"), "differs")) << out;
  EXPECT_EQ(BiosBuild(), 77u);
  EXPECT_EQ(FirmwareBuild(), 4574u);

  // Given again, the update writes both.
  out = Run("open qvd0\n" + update + "\ncontroller firmware compare " + Q("both") + "\nexit\n");
  EXPECT_TRUE(Contains(Part(out, "controller firmware update"), "successfully updated")) << out;
  EXPECT_TRUE(Contains(Part(out, "controller firmware compare"), "firmware matches")) << out;
  EXPECT_EQ(BiosBuild(), 77u);
  EXPECT_EQ(FirmwareBuild(), 4600u);
}

}  // namespace
