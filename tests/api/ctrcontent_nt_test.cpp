// The host partition and drive-letter calls on this platform: every call's
// answer for a local, read-only, paused, remote and unknown adapter, the
// outputs of the fault-tolerant and dynamic-disk checks, and the narrow
// format's label limit. None reaches the controller.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/containers/fa_ctrcontent_nt.h"
#include "api/fa_drive_letters.h"
#include "api/device_emulator.h"
#include "port/fsa_fib.h"

namespace {

using Call = std::function<FSA_STATUS(void* handle)>;

// One container identity shared by every call in the table. Its fields start at zero, and SetUp
// copies the opened adapter's serial number into it, so each call names a container on the adapter
// behind the handle.
tag_FSA_CONTAINER g_container{0, 0, 0};

// Each call with the statuses it answers: on a read-write local adapter, a
// read-only one, a paused one and a remote context.
struct CallCase {
  const char* name;
  Call call;
  // ExpectEach reads these four columns through the selector each pass hands it. The
  // invalid-handle pass uses none of them, since every call must answer FSA_STS_INVALID_HANDLE
  // there.
  FSA_STATUS local;
  FSA_STATUS readOnly;
  FSA_STATUS paused;
  FSA_STATUS remote;
};

// kNo is what most calls answer on a local adapter, where this host partition work is not offered.
constexpr FSA_STATUS kNo = FSA_STS_NOT_AVAILABLE_ON_OS;
constexpr FSA_STATUS kRw = FSA_STS_NEEDS_READ_WRITE;
constexpr FSA_STATUS kPaused = FSA_STS_ADAPTER_PAUSED;

// The table is built once, on first use. The outputs the calls write live in function statics, so
// the lambdas reach them without capturing anything. Reading a row shows each call's check order.
// AssignDriveLetter and GetByDriveLetter answer kNo even when paused, so their platform refusal
// comes before the pause check. GetByContainer, LinkOther and DriveLetterUsage answer kNo on a
// read-only open, so they ask for no write access.
const std::vector<CallCase>& Calls() {
  static u32 word;
  static int flag;
  static u32 a, b, c;
  static const std::vector<CallCase> calls = {
      {"CreatePartition", [](void* h) { return FsaNTCreatePartition(h, &g_container, 1, 0, 1 << 20, &word); },
       kNo, kRw, kPaused, kNo},
      {"CreateFileSystem", [](void* h) { return FsaNTCreateFileSystem(h, &g_container, 0, 2); }, kNo, kRw, kPaused,
       kNo},
      {"RemovePartition", [](void* h) { return FsaNTRemovePartition(h, &g_container, 0); }, kNo, kRw, kPaused, kNo},
      {"AssignDriveLetter", [](void* h) { return FsaNTAssignDriveLetter(h, 'E', &g_container, 0); }, kNo, kRw, kNo,
       kNo},
      {"RemoveDriveLetter", [](void* h) { return FsaNTRemoveDriveLetter(h, 'E'); }, kNo, kRw, kPaused, kNo},
      {"RemoveDriveLetters", [](void* h) { return FsaNTRemoveDriveLetters(h, &g_container, 0); }, kNo, kRw, kPaused,
       kNo},
      {"GetByContainer", [](void* h) { return FsaNTGetByContainer(h, &g_container, 0, nullptr); }, kNo, kNo, kPaused,
       kNo},
      {"GetByDriveLetter", [](void* h) { return FsaNTGetByDriveLetter(h, 'E', 0, nullptr); }, kNo, kRw, kNo, kNo},
      {"CheckFTDisk", [](void* h) { return FsaNTCheckFTDiskOnContainer(h, &g_container, &flag); }, 1, 1, kPaused,
       kNo},
      {"CheckDynamicDisk",
       [](void* h) { return FsaNTCheckDynamicDiskOnContainer(h, &g_container, &a, &flag, &b, &c); }, 1, 1, kPaused,
       FSA_STS_NOT_IMPLEMENTED},
      {"FormatW", [](void* h) { return FsaNTFormatW(h, 'E', 2, L"label", 0, 0); }, kNo, kRw, kPaused, kNo},
      {"FormatA", [](void* h) { return FsaNTFormatA(h, 'E', 2, "label", 0, 0); }, kNo, kRw, kPaused, kNo},
      {"UpdateSnapshotW", [](void* h) { return FsaNTUpdateSnapshotW(h, &g_container, nullptr, 0); }, kNo, kRw,
       kPaused, kNo},
      {"UpdateSnapshotA", [](void* h) { return FsaNTUpdateSnapshotA(h, &g_container, nullptr, 0); }, kNo, kRw,
       kPaused, kNo},
      {"ExtendNativeFileSystem", [](void* h) { return FsaNTExtendNativeFileSystem(h, &g_container); }, kNo, kRw,
       kPaused, kNo},
      {"LinkAssign", [](void* h) { return FsaNTLinkForContainer(h, FSA_NTLINK_ASSIGN, &g_container, "E"); }, kNo,
       kRw, kPaused, kNo},
      {"LinkRemove", [](void* h) { return FsaNTLinkForContainer(h, FSA_NTLINK_REMOVE, nullptr, "E"); }, kNo, kRw,
       kPaused, kNo},
      {"LinkOther", [](void* h) { return FsaNTLinkForContainer(h, FSA_NTLINK_OTHER_5, nullptr, "E"); }, kNo, kNo,
       kPaused, kNo},
      {"LinkUnknownAsRemove", [](void* h) { return FsaNTLinkForContainer(h, 9, nullptr, "E"); }, kNo, kRw, kPaused,
       kNo},
      {"DriveLetterUsage",
       [](void* h) {
         // Sized to the full drive-letter count the call fills, and fresh on each run.
         u32 usage[FSA_DRIVE_LETTER_COUNT];
         return FsaGetDriveLetterUsage(h, usage);
       },
       kNo, kNo, kPaused, kNo},
  };
  return calls;
}

class HostPartitionTest : public DeviceTest {
 protected:
  HostPartitionTest() : DeviceTest(OneAdapterConfig(0)) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
    g_container.adapterSerialNumber = ctx->generalInfo.serialNumber;
  }
  // Runs every call and compares with the column `expected` picks.
  void ExpectEach(void* on, const std::function<FSA_STATUS(const CallCase&)>& expected) {
    // Clears earlier requests, such as those of Open, so the checks below see only this pass.
    ClearLog();
    for (const CallCase& c : Calls()) EXPECT_EQ(expected(c), c.call(on)) << c.name;
    // An empty container-command FIB list and no ioctl entry are what show the calls never reach
    // the controller.
    EXPECT_TRUE(Fibs(ContainerCommand).empty());
    for (const nlohmann::json& e : emu.RequestLog()) EXPECT_FALSE(e.contains("ioctl")) << e.dump();
  }
};

// Each state change is undone before the next pass, so no column is checked under two conditions
// at once. The read-only pass needs a close and a fresh open because the access mode is fixed when
// the adapter opens.
TEST_F(HostPartitionTest, EachCallAnswersAsThisPlatformHasIt) {
  ExpectEach(handle, [](const CallCase& c) { return c.local; });
  // Number 4000 names no open adapter. Every call answers FSA_STS_INVALID_HANDLE, so the handle is
  // checked before pause, access and platform.
  ExpectEach(FsaHandleFromNumber(4000), [](const CallCase&) { return FSA_STS_INVALID_HANDLE; });
  ctx->paused.store(1);
  ExpectEach(handle, [](const CallCase& c) { return c.paused; });
  ctx->paused.store(0);
  ctx->connectionKind = FSA_CONN_REMOTE;
  ExpectEach(handle, [](const CallCase& c) { return c.remote; });
  ctx->connectionKind = FSA_CONN_LOCAL;
  Close();
  Open(FSA_ACC_READ_ONLY);
  ExpectEach(handle, [](const CallCase& c) { return c.readOnly; });
}

TEST_F(HostPartitionTest, NoContainerIsAFaultTolerantOrDynamicDisk) {
  // The outputs start at 7, so a 0 afterwards proves the call wrote them.
  int faultTolerant = 7;
  EXPECT_EQ(1u, FsaNTCheckFTDiskOnContainer(handle, &g_container, &faultTolerant));
  EXPECT_EQ(0, faultTolerant);
  u32 partitions = 7, spans = 7, fileSystem = 7;
  int dynamic = 7;
  EXPECT_EQ(1u, FsaNTCheckDynamicDiskOnContainer(handle, &g_container, &partitions, &dynamic, &spans, &fileSystem));
  EXPECT_EQ(0u, partitions + spans + fileSystem);
  EXPECT_EQ(0, dynamic);
}

// The two checks differ on refusal. The fault-tolerant flag keeps its 7 after a remote refusal.
// The dynamic-disk outputs are zeroed even with an invalid handle, so they are cleared before the
// handle is looked at.
TEST_F(HostPartitionTest, ARefusedCheckLeavesTheFaultTolerantFlagButClearsTheDynamicOnes) {
  ctx->connectionKind = FSA_CONN_REMOTE;
  int faultTolerant = 7;
  const FSA_STATUS ft = FsaNTCheckFTDiskOnContainer(handle, &g_container, &faultTolerant);
  ctx->connectionKind = FSA_CONN_LOCAL;
  EXPECT_EQ(kNo, ft);
  EXPECT_EQ(7, faultTolerant);
  u32 partitions = 7, spans = 7, fileSystem = 7;
  int dynamic = 7;
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaNTCheckDynamicDiskOnContainer(FsaHandleFromNumber(4000), &g_container,
                                                                     &partitions, &dynamic, &spans, &fileSystem));
  EXPECT_EQ(0u, partitions + spans + fileSystem);
  EXPECT_EQ(0, dynamic);
}

// A label of exactly FSA_NT_LABEL_MAX characters passes the length check and goes on to the handle
// and platform checks. One character more gets FSA_STS_BUFFER_TOO_SMALL even on an invalid handle,
// so length is checked first.
TEST_F(HostPartitionTest, ANarrowLabelPastTheLimitIsRefusedFirst) {
  const std::string longest(FSA_NT_LABEL_MAX, 'L');
  const std::string tooLong(FSA_NT_LABEL_MAX + 1, 'L');
  EXPECT_EQ(FSA_STS_BUFFER_TOO_SMALL, FsaNTFormatA(FsaHandleFromNumber(4000), 'E', 2, tooLong.c_str(), 0, 0));
  EXPECT_EQ(FSA_STS_BUFFER_TOO_SMALL, FsaNTFormatA(handle, 'E', 2, tooLong.c_str(), 0, 0));
  EXPECT_EQ(FSA_STS_INVALID_HANDLE, FsaNTFormatA(FsaHandleFromNumber(4000), 'E', 2, longest.c_str(), 0, 0));
  EXPECT_EQ(kNo, FsaNTFormatA(handle, 'E', 2, longest.c_str(), 0, 0));
}

TEST_F(HostPartitionTest, AssigningALetterIsRefusedOnWindows2000AndUsageIsLeftUnwritten) {
  // With topMostOSType at 10, only assigning gets the W2K refusal; removing still gets kNo. The
  // type is reset to 0 before the usage call.
  ctx->generalInfo.topMostOSType = 10;
  EXPECT_EQ(FSA_STS_NOT_AVAILABLE_ON_W2K, FsaNTLinkForContainer(handle, FSA_NTLINK_ASSIGN, &g_container, "E"));
  EXPECT_EQ(kNo, FsaNTLinkForContainer(handle, FSA_NTLINK_REMOVE, nullptr, "E"));
  ctx->generalInfo.topMostOSType = 0;
  u32 usage[FSA_DRIVE_LETTER_COUNT];
  // Filled with 7 so that any write by the refusing call would show.
  for (u32& u : usage) u = 7;
  EXPECT_EQ(kNo, FsaGetDriveLetterUsage(handle, usage));
  for (u32 u : usage) EXPECT_EQ(7u, u);
}

// The forms for a cluster member: by index (one past the cluster list: 3)
// and by serial number, each ending where the plain call ends.
TEST_F(HostPartitionTest, ClusterMemberFormsFindTheMemberFirst) {
  const u32 serial = ctx->generalInfo.serialNumber;
  u32 usage[FSA_DRIVE_LETTER_COUNT];
  EXPECT_EQ(kNo, FsaGetDriveLetterUsageEx(handle, 0, usage));
  // ctx->clusterCount is one past the last valid index, so the lookup fails before the platform
  // refusal that index 0 reaches.
  EXPECT_EQ(FSA_STS_NO_SUCH_ADAPTER, FsaGetDriveLetterUsageEx(handle, ctx->clusterCount, usage));
  EXPECT_EQ(kNo, FsaNTLinkForContainerEx(handle, 0, FSA_NTLINK_ASSIGN, &g_container, "E"));
  EXPECT_EQ(FSA_STS_NO_SUCH_ADAPTER, FsaNTLinkForContainerEx(handle, ctx->clusterCount, FSA_NTLINK_ASSIGN, &g_container, "E"));
  EXPECT_EQ(kNo, FsaLinkForContainerExInternal(handle, serial, FSA_NTLINK_REMOVE, nullptr, "E"));
  // A serial one away from this adapter's names no member, and the test only requires that the
  // call does not succeed.
  EXPECT_NE(FSA_STS_SUCCESS, FsaLinkForContainerExInternal(handle, serial + 1, FSA_NTLINK_REMOVE, nullptr, "E"));
  ctx->paused.store(1);
  // Index 0 gets the pause answer, so finding the member comes before the pause check.
  EXPECT_EQ(FSA_STS_ADAPTER_PAUSED, FsaNTLinkForContainerEx(handle, 0, FSA_NTLINK_ASSIGN, &g_container, "E"));
  ctx->paused.store(0);
  Close();
  Open(FSA_ACC_READ_ONLY);
  // On a read-only open the assign form asks for write access, while the usage form still gets
  // kNo, as in the plain calls' read-only column.
  EXPECT_EQ(FSA_STS_NEEDS_READ_WRITE, FsaNTLinkForContainerEx(handle, 0, FSA_NTLINK_ASSIGN, &g_container, "E"));
  EXPECT_EQ(kNo, FsaGetDriveLetterUsageEx(handle, 0, usage));
}

}  // namespace
