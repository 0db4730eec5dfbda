// The controller's profiler and interrupt moderation against the emulator:
// the bare FIBs each call sends, what the firmware holds afterwards, the
// profile file (created new, owner-only, its description then the
// profile's memory) and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/fa_api.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

class ProfileModerationTest : public DeviceTest {
 protected:
  ProfileModerationTest() : DeviceTest(OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 2}}})}})) {}
  void SetUp() override {
    DeviceTest::SetUp();
    // The path is built only after DeviceTest::SetUp has run, since it lies in the emulator's
    // directory.
    path = emu.Dir() + "/profile.bin";
  }
  // Reads the whole profile file; a file that cannot be opened gives an empty vector, because the
  // iterator over a failed stream starts at its end.
  std::vector<unsigned char> FileBytes() {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  // The emulator's model of the firmware is read again on each call, so every check sees the state
  // left by the calls just made.
  json Firmware() { return Model("firmware"); }
  std::string path;
};

TEST_F(ProfileModerationTest, ModerationSetsAndReadsTheControllersValues) {
  Open();
  // The log is cleared so that Fibs below sees only the FIBs these moderation calls send.
  ClearLog();
  u32 value = 250;
  // Status 1 is success throughout these tests.
  ASSERT_EQ(FsaModeration(handle, FSA_MODERATION_SET_TIMER, &value), 1u);
  value = 12;
  ASSERT_EQ(FsaModeration(handle, FSA_MODERATION_SET_COUNT, &value), 1u);
  EXPECT_EQ(Firmware()["moderationTimer"], 250);
  EXPECT_EQ(Firmware()["moderationCount"], 12);
  // Exactly one timer FIB goes out, with a 4-byte payload whose first word is the timer; the count
  // set does not send a second one of this command.
  const std::vector<json> timer = Fibs(SetInterruptDefTimer);
  ASSERT_EQ(timer.size(), 1u);
  EXPECT_EQ(timer[0]["Size"], 4);
  EXPECT_EQ(Word(timer[0], 0), 250u);
  value = 0;
  ASSERT_EQ(FsaModeration(handle, FSA_MODERATION_GET_TIMER, &value), 1u);
  EXPECT_EQ(value, 250u);
  ASSERT_EQ(FsaModeration(handle, FSA_MODERATION_GET_COUNT, &value), 1u);
  EXPECT_EQ(value, 12u);
  // Both reads use the same status FIB, a 12-byte payload, and take the timer or the count from
  // it.
  EXPECT_EQ(Fibs(GetInterruptDefStatus)[0]["Size"], 12);

  // An operation the call does not know sends nothing.
  ClearLog();
  // Operation 5 still returns 1, yet the empty log shows that no request was built.
  EXPECT_EQ(FsaModeration(handle, 5, &value), 1u);
  EXPECT_TRUE(SentFibs().empty());
}

TEST_F(ProfileModerationTest, RefusedValuesAndAccessChangeNothing) {
  Open();
  // A count the controller cannot take is refused and the old one stays.
  u32 value = 4096;
  // The count stays at 8, the value the emulator's firmware starts with.
  EXPECT_EQ(FsaModeration(handle, FSA_MODERATION_SET_COUNT, &value), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(Firmware()["moderationCount"], 8);
  Close();
  // A read-only open refuses even the moderation read and the profiler start, before any FIB is
  // sent.
  Open(FSA_ACC_READ_ONLY);
  ClearLog();
  value = 77;
  EXPECT_EQ(FsaModeration(handle, FSA_MODERATION_GET_TIMER, &value), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(value, 77u) << "no value without an answer";
  EXPECT_EQ(FsaProfile(handle, FSA_PROFILE_START, nullptr), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_TRUE(Fibs(StartProfile).empty());
  EXPECT_EQ(Firmware()["profiling"], false);
}

TEST_F(ProfileModerationTest, AControllerWithoutTheFeatureIsNotTakenAtItsWord) {
  Open();
  // The status FIB's reply is forced, so the call must judge the answer itself rather than trust
  // it.
  emu.Control({"force-reply", "0", "fib", std::to_string(GetInterruptDefStatus), std::to_string(0xFFFF)});
  u32 value = 5;
  EXPECT_EQ(FsaModeration(handle, FSA_MODERATION_GET_COUNT, &value), FSA_STS_NOT_SUPPORTED);
  EXPECT_EQ(value, 5u);
}

TEST_F(ProfileModerationTest, AProfileIsItsDescriptionThenItsEntries) {
  Open();
  ASSERT_EQ(FsaProfile(handle, FSA_PROFILE_START, nullptr), 1u);
  EXPECT_EQ(Firmware()["profiling"], true);
  // Requests while the profiler runs are its entries.
  u32 value = 0;
  for (int i = 0; i < 9; ++i) ASSERT_EQ(FsaModeration(handle, FSA_MODERATION_GET_TIMER, &value), 1u);
  ASSERT_EQ(FsaProfile(handle, FSA_PROFILE_STOP, nullptr), 1u);
  EXPECT_EQ(Firmware()["profiling"], false);
  // The firmware's profile holds two words for each entry, so 20 words give 10 entries.
  const u32 entries = static_cast<u32>(Firmware()["profile"].size() / 2);
  // At least ten: the nine reads plus the stop request, and the start may add more.
  EXPECT_GE(entries, 10u) << "nine reads and the stop";

  ASSERT_EQ(FsaProfile(handle, FSA_PROFILE_WRITE, path.c_str()), 1u);
  const std::vector<unsigned char> bytes = FileBytes();
  // A 24-byte description comes first, then 8 bytes for each entry; 10 entries make a 104-byte
  // file.
  ASSERT_EQ(bytes.size(), 24u + entries * 8u);
  profile_struct description;
  std::memcpy(&description, bytes.data(), sizeof(description));
  // The description's second word is the entry count, and its third is the size of one entry in
  // bytes.
  EXPECT_EQ(description.word[1], entries);
  EXPECT_EQ(description.word[2], 8u);
  int reads = 0;
  for (u32 i = 0; i < entries; ++i) {
    u32 command;
    // The first word of each entry is the command it records, so the nine timer reads appear as
    // nine GetInterruptDefStatus entries.
    std::memcpy(&command, bytes.data() + 24 + 8 * i, 4);
    if (command == GetInterruptDefStatus) ++reads;
  }
  EXPECT_EQ(reads, 9) << "the entries are the controller's memory, not a pattern";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the profile is the owner's only";

  // An existing file is never overwritten, nor is a link followed.
  EXPECT_EQ(FsaProfile(handle, FSA_PROFILE_WRITE, path.c_str()), FSA_STS_DUMP_FILE_EXISTS);
  // The refused second write leaves the first file at its size.
  EXPECT_EQ(FileBytes().size(), 24u + entries * 8u);
  const std::string link = emu.Dir() + "/profile.link";
  // The link points at a name that does not exist, so following it would create that file; the
  // access check shows nothing was created.
  ASSERT_EQ(symlink((emu.Dir() + "/elsewhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(FsaProfile(handle, FSA_PROFILE_WRITE, link.c_str()), FSA_STS_DUMP_FILE_EXISTS);
  EXPECT_NE(access((emu.Dir() + "/elsewhere").c_str(), F_OK), 0);
  // A file that cannot be created.
  EXPECT_EQ(FsaProfile(handle, FSA_PROFILE_WRITE, (emu.Dir() + "/no/such/dir").c_str()),
            FSA_STS_DUMP_FILE_NOT_CREATED);
}

TEST_F(ProfileModerationTest, NothingCollectedWritesNoFileAndUnknownOperationsSendNothing) {
  Open();
  // With nothing collected, the write still returns 1, but no file is made.
  ASSERT_EQ(FsaProfile(handle, FSA_PROFILE_WRITE, path.c_str()), 1u);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  ClearLog();
  // Operation 4 is refused before any FIB is built.
  EXPECT_EQ(FsaProfile(handle, 4, path.c_str()), FSA_STS_BAD_PROFILE_OPERATION);
  EXPECT_TRUE(SentFibs().empty());
}

TEST_F(ProfileModerationTest, AFailedMemoryReadIsReported) {
  Open();
  ASSERT_EQ(FsaProfile(handle, FSA_PROFILE_START, nullptr), 1u);
  ASSERT_EQ(FsaProfile(handle, FSA_PROFILE_STOP, nullptr), 1u);
  // The forced reply to the memory-read container command turns the write after a stop into
  // FSA_STS_FAILURE.
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_GET_MEMORY), "0"});
  EXPECT_EQ(FsaProfile(handle, FSA_PROFILE_WRITE, path.c_str()), FSA_STS_FAILURE);
}

}  // namespace
