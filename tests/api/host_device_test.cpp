// The library's host-device hooks against the emulator and its stand-in
// host tools: the exported and internal brackets, the adapter without a
// host driver, remote contexts and the statuses that reach the caller.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/fa_host_device.h"
#include "api/host_disk_support.h"
#include "port/faux_status.h"

namespace {

using nlohmann::json;

// The fixture works over two volumes on two disks. Tools lists, in order, the host tools the
// emulator ran, and DiskIoctls counts the disk query and delete requests in its request log.
class HostDeviceTest : public TwoVolumesTest {
 protected:
  std::vector<std::string> Tools() {
    std::vector<std::string> tools;
    const std::string text = emu.Control({"host-tool-runs"});
    // Each match of the 8-character key "tool":" is followed by the name up to the next quote. The
    // scan resumes 8 past the match so the same key is not found twice.
    for (size_t at = 0; (at = text.find("\"tool\":\"", at)) != std::string::npos; at += 8)
      tools.push_back(text.substr(at + 8, text.find('"', at + 8) - at - 8));
    return tools;
  }
  size_t DiskIoctls() {
    size_t n = 0;
    // Only QUERY_DISK and DELETE_DISK entries count; other ioctls in the log are ignored.
    for (const json& e : emu.RequestLog())
      if (e.contains("ioctl") && (e["ioctl"] == "QUERY_DISK" || e["ioctl"] == "DELETE_DISK")) ++n;
    return n;
  }
};

// Handle 4000 is not registered, so every hook returns the invalid-handle status, boot keeps its
// 5, and no host tool runs.
TEST_F(HostDeviceTest, AnUnknownHandleGives9) {
  void* bad = FsaHandleFromNumber(4000);
  FAOS_CTR_REMOVE_BASE* removal = nullptr;
  FAOS_CTR_CHANGE_BASE* change = nullptr;
  int boot = 5;
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaPrepareCtrForRemoval(bad, 0, 1, 0, &removal));
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaCtrRemovalComplete(bad, 0, 0, nullptr));
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaExposeCtrToOs(bad, 0, 0));
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaPrepareCtrForChange(bad, 0, &change));
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaCtrChangeComplete(bad, 0, 0, nullptr));
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaCtrIsSystemBootDevice(bad, 0, &boot));
  EXPECT_EQ(5, boot);
  EXPECT_TRUE(Tools().empty());
}

// After the expose, preparing removal of container 1 hands out a token. Completing it deletes and
// unmaps host disk 1, leaves host disk 0, and runs sdiadd and then sdirm.
TEST_F(HostDeviceTest, TheRemovalBracketTakesTheHostDiskAway) {
  ASSERT_EQ(1u, FsaExposeCtrToOs(handle, 0, 0));
  EXPECT_EQ(true, HostDisk(1)["valid"]);
  FAOS_CTR_REMOVE_BASE* token = nullptr;
  ASSERT_EQ(1u, FsaPrepareCtrForRemoval(handle, 1, 1, 0, &token));
  ASSERT_NE(nullptr, token);
  ASSERT_EQ(1u, FsaCtrRemovalComplete(handle, 1, 0, token));
  EXPECT_EQ(true, HostDisk(1)["deleted"]);
  EXPECT_EQ(true, HostDisk(1)["unmapped"]);
  EXPECT_EQ(false, HostDisk(0)["deleted"]);
  EXPECT_EQ((std::vector<std::string>{"sdiadd", "sdirm"}), Tools());
}

TEST_F(HostDeviceTest, AnOpenContainerIsRefusedAndNoTokenIsGiven) {
  ASSERT_EQ(1u, FsaExposeCtrToOs(handle, 0, 0));
  emu.Control({"host-disk", "0", "1", "open"});
  const json before = Model("hostDisks");
  // token starts as a non-null dummy so the test can see the refusal overwrite it with null.
  FAOS_CTR_REMOVE_BASE* token = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(this);
  EXPECT_EQ(FSA_STS_UX_DISK_OPEN, FsaPrepareCtrForRemoval(handle, 1, 1, 0, &token));
  EXPECT_EQ(nullptr, token);
  // A refused removal leaves the host disk model exactly as it was.
  EXPECT_EQ(before, Model("hostDisks"));
}

// With the simulator flag set, both halves of the removal bracket return 1 with no token, no disk
// ioctl and no host tool.
TEST_F(HostDeviceTest, AnAdapterWithoutAHostDriverIsNotTold) {
  ctx->simulatorFlag = 1;
  ClearLog();
  FAOS_CTR_REMOVE_BASE* token = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(this);
  EXPECT_EQ(1u, FsaPrepareCtrForRemoval(handle, 1, 1, 0, &token));
  EXPECT_EQ(nullptr, token);
  EXPECT_EQ(1u, FsaCtrRemovalComplete(handle, 1, 0, nullptr));
  ctx->simulatorFlag = 0;
  EXPECT_EQ(0u, DiskIoctls());
  EXPECT_TRUE(Tools().empty());
}

TEST_F(HostDeviceTest, ARemoteContextIsServedByTheRemoteForms) {
  ctx->connectionKind = FSA_CONN_REMOTE;
  FAOS_CTR_REMOVE_BASE* removal = reinterpret_cast<FAOS_CTR_REMOVE_BASE*>(this);
  FAOS_CTR_CHANGE_BASE* change = reinterpret_cast<FAOS_CTR_CHANGE_BASE*>(this);
  int boot = 5;
  // All six results are collected while the context is remote, and the kind is put back to local
  // right after, before the checks run.
  const std::vector<FSA_STATUS> statuses = {
      FsaPrepareCtrForRemoval(handle, 0, 1, 0, &removal), FsaCtrRemovalComplete(handle, 0, 0, nullptr),
      FsaExposeCtrToOs(handle, 0, 0),                     FsaPrepareCtrForChange(handle, 0, &change),
      FsaCtrChangeComplete(handle, 0, 0, nullptr),        FsaCtrIsSystemBootDevice(handle, 0, &boot)};
  ctx->connectionKind = FSA_CONN_LOCAL;
  EXPECT_EQ(std::vector<FSA_STATUS>(6, FSA_STS_NOT_IMPLEMENTED), statuses);
  // The remote forms clear both token pointers but leave boot untouched.
  EXPECT_EQ(nullptr, removal);
  EXPECT_EQ(nullptr, change);
  EXPECT_EQ(5, boot);
  EXPECT_TRUE(Tools().empty());
}

TEST_F(HostDeviceTest, NoContainerIsTheBootDevice) {
  int boot = 5;
  // Container 0 is reported as not the boot device, with boot set to 0.
  EXPECT_EQ(1u, FsaCtrIsSystemBootDevice(handle, 0, &boot));
  EXPECT_EQ(0, boot);
}

// Preparing a change gives no token, and completing it rescans and makes host disk 0 valid. Once
// sdiadd is set to fail, the next two calls report the tool failure; each of the three calls ran
// sdiadd once.
TEST_F(HostDeviceTest, TheChangeBracketRescansAndReportsAFailedScan) {
  FAOS_CTR_CHANGE_BASE* token = reinterpret_cast<FAOS_CTR_CHANGE_BASE*>(this);
  ASSERT_EQ(1u, FsaPrepareCtrForChange(handle, 0, &token));
  EXPECT_EQ(nullptr, token);
  EXPECT_EQ(1u, FsaCtrChangeComplete(handle, 0, 0, token));
  EXPECT_EQ(true, HostDisk(0)["valid"]);
  emu.Control({"host-tool-fail", "sdiadd", "1", "2"});
  EXPECT_EQ(FSA_STS_UX_HOST_TOOL_FAILED, FsaCtrChangeComplete(handle, 1, 0, nullptr));
  EXPECT_EQ(FSA_STS_UX_HOST_TOOL_FAILED, FsaExposeCtrToOs(handle, 1, 0));
  EXPECT_EQ((std::vector<std::string>{"sdiadd", "sdiadd", "sdiadd"}), Tools());
}

}  // namespace
