// File-system requests (FIB 300) and the container file-system calls
// against the emulator: what travels, what the controller answers, the
// entry statuses and what the calls leave on the host and the controller.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/containers/fa_filesys.h"
#include "api/fa_host_device.h"
#include "api/host_disk_support.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

class FileSystemTest : public TwoVolumesTest {
 protected:
  tag_FSA_CONTAINER Container(u32 number) { return tag_FSA_CONTAINER{number, 0, ctx->generalInfo.serialNumber}; }
  // Everything a call could have changed: the adapter's model and the
  // host tools' runs.
  std::string Everything() { return emu.Control({"dump", "0"}) + emu.Control({"host-tool-runs"}); }
};

struct RequestCase {
  const char* name;
  int requestLength;
  int replyLength;
  FSA_STATUS status;
};

class FileSystemRequestTest : public FileSystemTest, public ::testing::WithParamInterface<RequestCase> {};

// A request of a class the controller does not answer travels and is
// refused in the reply's response status, and changes nothing.
TEST_P(FileSystemRequestTest, TravelsAsOneFibOrIsRefusedBeforeSending) {
  const RequestCase& c = GetParam();
  constexpr u32 kUnansweredClass = 31;
  std::vector<u8> request(FS_REQUEST_MAX_LENGTH + 1, 0);
  u32 unanswered[2] = {kUnansweredClass, 1};
  std::memcpy(request.data(), unanswered, sizeof unanswered);
  std::vector<u8> reply(FS_REQUEST_MAX_LENGTH + 1, 0xAB);
  const std::string before = Everything();
  ClearLog();
  FSA_STATUS status = FSA_STS_SUCCESS;
  try {
    status = FS_SendReceiveFib(ctx, request.data(), c.requestLength, reply.data(), c.replyLength);
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  EXPECT_EQ(c.status, status);
  const std::vector<json> sent = Fibs(NuFileSystem);
  if (c.status != FSA_STS_SUCCESS) {
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(0xAB, reply[0]);
  } else {
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(c.requestLength, sent[0]["Size"]);
    EXPECT_EQ(FIB_STRUCT_TFIB, sent[0]["StructType"]);
    EXPECT_EQ(FIB_XFER_SENT, sent[0]["TransferFlags"]);
    EXPECT_EQ(c.requestLength >= 8 ? kUnansweredClass : 0u, Word(sent[0], 0));
    u32 responseStatus;
    std::memcpy(&responseStatus, reply.data(), 4);
    EXPECT_NE(0u, responseStatus);
    EXPECT_EQ(0xAB, reply[c.replyLength]);  // nothing copied past the reply's length
  }
  EXPECT_EQ(before, Everything());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FileSystemRequestTest,
    ::testing::Values(RequestCase{"Empty", 0, 8, FSA_STS_SUCCESS},
                      RequestCase{"NvramLength", 56, 436, FSA_STS_SUCCESS},
                      RequestCase{"WholePayload", 480, 480, FSA_STS_SUCCESS},
                      RequestCase{"RequestTooLong", 481, 8, FSA_STS_CT_REPLY_TOO_LONG},
                      RequestCase{"ReplyTooLong", 56, 481, FSA_STS_CT_REPLY_TOO_LONG},
                      RequestCase{"NegativeLength", -1, 8, FSA_STS_CT_REPLY_TOO_LONG}),
    [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string(i.param.name); });

TEST_F(FileSystemTest, AFailedSendIsThrownAsItsStatus) {
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "300"});
  u32 request[2] = {30, 1};
  u32 reply[2] = {};
  FSA_STATUS status = FSA_STS_SUCCESS;
  try {
    FS_SendReceiveFib(ctx, request, sizeof request, reply, sizeof reply);
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  EXPECT_EQ(479u, status);
}

using FileSystemCall = std::function<FSA_STATUS(void* handle, const tag_FSA_CONTAINER*)>;

struct EntryCase {
  const char* name;
  FSA_ACCESS mode;
  bool paused;
  bool badHandle;
  bool noContainer;
  FSA_STATUS status;
  u32 number = 0;  // the container named
};

class FileSystemEntryTest : public FileSystemTest, public ::testing::WithParamInterface<EntryCase> {};

// Both calls refuse before anything is sent or changed; past the entry, the
// container checks refuse a container the controller does not know.
TEST_P(FileSystemEntryTest, RefusesBeforeAnythingChanges) {
  const EntryCase& c = GetParam();
  const std::vector<std::pair<const char*, FileSystemCall>> calls = {
      {"remove", [](void* h, const tag_FSA_CONTAINER* t) { return FsaRemoveFileSystem(h, t); }},
      {"update", [](void* h, const tag_FSA_CONTAINER* t) { return FsaUpdateFileSystem(h, t, nullptr); }}};
  ASSERT_EQ(1u, FsaExposeCtrToOs(ctx, 0, 0));
  if (c.mode != FSA_ACC_READ_WRITE) {
    Close();
    Open(c.mode);
  }
  ctx->paused.store(c.paused ? 1 : 0);
  const tag_FSA_CONTAINER container = Container(c.number);
  const std::string before = Everything();
  ClearLog();
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.status, call(c.badHandle ? FsaHandleFromNumber(4000) : handle, c.noContainer ? nullptr : &container));
  }
  ctx->paused.store(0);
  // Refused at the entry, nothing is sent; refused by the checks, only
  // their reads are, and the host's disk is never touched.
  for (const json& e : emu.RequestLog()) {
    if (c.number == 0) {
      EXPECT_FALSE(e.contains("ioctl")) << e.dump();
    }
    if (e.contains("ioctl")) {
      EXPECT_EQ("SENDFIB", e["ioctl"]) << e.dump();
    }
  }
  EXPECT_EQ(before, Everything());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FileSystemEntryTest,
    ::testing::Values(EntryCase{"UnknownHandle", FSA_ACC_READ_WRITE, false, true, false, FSA_STS_INVALID_HANDLE},
                      EntryCase{"ReadOnlyOpen", FSA_ACC_READ_ONLY, false, false, false, FSA_STS_NEEDS_READ_WRITE},
                      EntryCase{"Paused", FSA_ACC_READ_WRITE, true, false, false, FSA_STS_ADAPTER_PAUSED},
                      EntryCase{"NoContainer", FSA_ACC_READ_WRITE, false, false, true, FSA_STS_BAD_PARAMETER},
                      EntryCase{"NoSuchContainer", FSA_ACC_READ_WRITE, false, false, false,
                                FSA_STS_NO_SUCH_CONTAINER, 7}),
    [](const ::testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

// The main road, once the container checks let a container through: the
// host disk goes, the controller clears the file system, the disk comes
// back; a refused clear leaves the host disk as it was.
TEST_F(FileSystemTest, RemoveClearsBetweenWithdrawingAndRestoringTheHostDisk) {
  ASSERT_EQ(1u, FsaExposeCtrToOs(ctx, 0, 0));
  const tag_FSA_CONTAINER container = Container(1);
  emu.Control({"force-reply", "0", "ct", "59", "154"});
  EXPECT_EQ(FSA_STS_CONTAINER_OUT_OF_RANGE, FsaRemoveFileSystem(handle, &container));
  EXPECT_EQ(json(false), HostDisk(1)["deleted"]);
  ClearLog();
  EXPECT_EQ(1u, FsaRemoveFileSystem(handle, &container));
  std::vector<std::string> steps;
  for (const json& e : emu.RequestLog()) {
    if (e.contains("ioctl") && e["ioctl"] == "DELETE_DISK") steps.push_back("delete disk");
    if (e.contains("fib") && e["fib"]["Command"] == ContainerCommand && Word(e["fib"], 1) == 59)
      steps.push_back("clear");
  }
  EXPECT_EQ((std::vector<std::string>{"clear", "delete disk"}), steps);
  EXPECT_EQ(json(true), HostDisk(1)["valid"]);
  EXPECT_EQ(json(false), HostDisk(1)["unmapped"]);
}

}  // namespace
