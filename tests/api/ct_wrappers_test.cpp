// Container-configuration command wrappers against the controller emulator:
// what the reads return from a seeded controller, each wrapper's mapping of
// the controller's replies (forced per command) and of a transport failure,
// refusals the model decides, the request words the wrappers send, and the
// model after each change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/containers/fa_ct.h"
#include "api/fa_context.h"
#include "port/faux_status.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

// Six disks on bus 0: a volume (0, "data") on disk 0, a mirror (1) on disks
// 1 and 2, a volume (3) on disk 3 backing a snapshot (2) of container 0;
// disk 4 is a spare of the global list and of container 0's list; disk 5
// is blank.
std::string SeededConfig() {
  // The first entry creates disks 0 to 4 on bus 0, and the second adds target 5 uninitialised. The
  // tests treat target 5 as the blank disk: CT_MbrExists reports 0 for it and its MBR lacks
  // CT_MBR_SIGNATURE. Every disk is 1GiB, which SlicesAndMasterBootRecords expects as (1 << 21) -
  // 128 usable sectors.
  json disks = json::array({{{"bus", 0}, {"count", 5}, {"size", "1GiB"}},
                            {{"bus", 0}, {"target", 5}, {"size", "1GiB"}, {"initialised", false}}});
  // The snapshot names container 0 as its source and container 3 as its backing, both by number.
  // These two references are why the later tests expect destroying container 0 or container 3 to
  // be refused with FSA_STS_CONTAINER_LOCKED.
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}, {"name", "data"}},
      {{"kind", "mirror"}, {"number", 1}, {"disks", {1, 2}}, {"size", "64MiB"}},
      {{"kind", "volume"}, {"number", 3}, {"disks", {3}}, {"size", "64MiB"}},
      {{"kind", "snapshot"}, {"number", 2}, {"source", 0}, {"backing", 3}},
  });
  // The entry keyed 99 is the global list, and the entry with "container" is container 0's own
  // list. Disk 4 appears in both, so CT_GetSliceFailoverCount(ctx, 4) later expects 2 markers.
  json spares = json::array({{{"key", 99}, {"slices", {4}}}, {{"container", 0}, {"slices", {4}}}});
  // The whole model sits on adapter 0. That is why every emu.Control call below passes "0" right
  // after its verb.
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}, {"spares", spares}});
}

// Google Test builds a new fixture for each test. Each test therefore starts from the seeded
// model, and any change a test makes, including a forced reply or a failed disk, ends with that
// test.
class CtWrapperTest : public ::testing::Test {
 protected:
  // The emulator is built in the initializer list, so it already exists when SetUp checks Ready
  // and prints its start log on failure.
  CtWrapperTest() : emu(SeededConfig()) {}
  // An ASSERT that fails ends SetUp early. If OpenAdapter fails, handle stays nullptr and TearDown
  // skips the close. A result of 1u counts as success, the same convention FsaCloseAdapter
  // follows.
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    // Most CT_ wrappers take this context. CT_GetContainerSerialNumber is the exception: it takes
    // the raw handle.
    ctx = UtilGetContextFromHandle(handle);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
  }

  // This asks the emulator to dump one named part of adapter 0's model as JSON text and parses it.
  // The tests read back model state through this instead of trusting the wrappers' own replies.
  json Dump(const std::string& part) { return json::parse(emu.Control({"dump", "0", part})); }
  // This is a linear search of the "list" array for a record whose "number" matches. When none
  // matches it returns a null json, which DestroyByUidGivesTheSpaceBack checks with is_null.
  json ContainerRecord(u32 number) {
    const json records = Dump("containerRecords");
    for (const json& c : records["list"])
      if (c["number"] == number) return c;
    return json();
  }
  // Uid reads the "uid" of an existing container's record. The tests call it only for containers
  // that have not been destroyed.
  u32 Uid(u32 number) { return ContainerRecord(number)["uid"].get<u32>(); }
  // This makes the emulator answer container command `command` with reply code `code` instead of
  // the model's own outcome. Each wrapper's mapping of that code can then be checked in isolation.
  void Force(u32 command, u32 code) {
    emu.Control({"force-reply", "0", "ct", std::to_string(command), std::to_string(code)});
  }
  // This arranges for the next SENDFIB ioctl to fail with EIO. The tests expect a wrapper to
  // surface that as FSA_STS_UX_IOCTL_FAILED.
  void FailNextSend() { emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "500"}); }

  // The payload words of the last container-configuration request `command`.
  std::vector<u32> LastRequest(u32 command) {
    // The whole log is scanned and a later match overwrites an earlier one, so the result is the
    // most recent request. A match needs word 0 equal to 2 and word 1 equal to the container
    // command.
    std::vector<u32> words;
    for (const json& e : emu.RequestLog()) {
      if (!e.contains("fib") || e["fib"]["Command"] != 500) continue;
      const json& w = e["fib"]["words"];
      if (w.size() >= 2 && w[0] == 2 && w[1] == command) words = w.get<std::vector<u32>>();
    }
    // The result is padded with zeros to the full payload length, so tests may index any payload
    // word without a bounds check. With no matching request, every word is zero.
    words.resize(FSA_FIB_PAYLOAD_WORDS, 0);
    return words;
  }
  size_t CountRequests(u32 command) {
    // This uses the same filter as LastRequest. Each matching entry adds the bool result, which
    // counts as 0 or 1.
    size_t n = 0;
    for (const json& e : emu.RequestLog()) {
      if (!e.contains("fib") || e["fib"]["Command"] != 500) continue;
      const json& w = e["fib"]["words"];
      n += w.size() >= 2 && w[0] == 2 && w[1] == command;
    }
    return n;
  }

  // Members are initialised in declaration order, so emu is built before handle and ctx. Those two
  // are only filled in by SetUp.
  ApiEmulator emu;
  void* handle = nullptr;
  // The context comes from handle, so it is only used while the adapter is open.
  FSAAPI_CONTEXT* ctx = nullptr;
};

// ---- reads of the seeded controller ------------------------------------------------

TEST_F(CtWrapperTest, SlicesAndMasterBootRecords) {
  // The count covers all six disks, including the blank disk 5.
  EXPECT_EQ(CT_GetSliceCount(ctx), 6u);
  const u32 usable = (1u << 21) - 128;  // 1 GiB in sectors, less the reserved ones
  // Worked out, usable is 2,097,152 sectors less 128, which is 2,097,024.
  EXPECT_EQ(CT_GetSliceSize(ctx, 0), usable);
  // Each output starts at a value that differs from the result the test expects: handle0 is 0
  // against an expected 3, and adapter is 9 against an expected 0. A write that never happened
  // therefore shows up as a failure.
  u32 sectors = 0, word7 = 9, word1 = 9, handle0 = 0, adapter = 9;
  _DSKSLICE_TYPE type = 0;
  // Slice 3 is disk 3, which holds volume 3, the snapshot's backing.
  CT_GetSliceInfo(ctx, 3, &sectors, &word7, &word1, &handle0, &adapter, &type);
  EXPECT_EQ(sectors, usable);
  EXPECT_EQ(handle0, 3u) << "bus 0, target 3";
  EXPECT_EQ(adapter, 0u);
  EXPECT_EQ(type, CT_SLICE_TYPE_CONTAINER);

  int flag = 9;
  // The third argument selects how a failure is reported. With 0 the call returns -1 and with 1 it
  // throws. The tests check both modes, first for an unknown drive handle (0x77) and then for a
  // transport failure.
  EXPECT_EQ(CT_GetSliceFromDriveHandle(ctx, 5, 0, &flag), 5);
  EXPECT_EQ(flag, 0) << "the slice type is not 7";
  EXPECT_EQ(CT_GetSliceFromDriveHandle(ctx, 0x77, 0, nullptr), -1);
  EXPECT_EQ(Outcome([&] { CT_GetSliceFromDriveHandle(ctx, 0x77, 1, nullptr); }), FSA_STS_NO_SUCH_DEVICE);
  FailNextSend();
  EXPECT_EQ(CT_GetSliceFromDriveHandle(ctx, 5, 0, nullptr), -1);
  FailNextSend();
  EXPECT_EQ(Outcome([&] { CT_GetSliceFromDriveHandle(ctx, 5, 1, nullptr); }), FSA_STS_UX_IOCTL_FAILED);

  // CT_ReadMBR returns 1 whenever the disk can be read, even without the controller's signature.
  // CT_MbrExists has three results: 1 for present, 0 for absent and 2 for unreadable.
  SliceMBR mbr{};
  EXPECT_EQ(CT_ReadMBR(ctx, 1, &mbr), 1);
  EXPECT_EQ(mbr.signature, CT_MBR_SIGNATURE);
  // Disk 1 carries a single record, the one for mirror 1.
  EXPECT_EQ(mbr.recordCount, 1u);
  EXPECT_EQ(CT_MbrExists(ctx, 0), 1);
  EXPECT_EQ(CT_MbrExists(ctx, 5), 0) << "a blank disk reads, without the controller's MBR";
  EXPECT_EQ(CT_ReadMBR(ctx, 5, &mbr), 1);
  EXPECT_NE(mbr.signature, CT_MBR_SIGNATURE);
  // This marks disk 2 of adapter 0 as failed in the model. It lasts only for this test.
  emu.Control({"disk", "0", "2", "fail"});
  EXPECT_EQ(CT_ReadMBR(ctx, 2, &mbr), 0);
  EXPECT_EQ(CT_MbrExists(ctx, 2), 2) << "a failed disk's MBR cannot be read";
}

TEST_F(CtWrapperTest, PartitionTableInMemoryAndOnDisk) {
  const json table = Dump("partitionTable");
  const u32 size = CT_GetPartitionTableSize(ctx);
  // The tests see the first entry as not live: all[0] below reads back with ownerSerial 0.
  EXPECT_EQ(size, table.size() + 1) << "entries 1 to N-1 are live";

  Partition p{};
  CT_GetPartitionInMemory(ctx, 1, &p);
  EXPECT_EQ(p.entry, 1u);
  EXPECT_EQ(p.container, 0u);
  EXPECT_EQ(p.containerKind, CT_KIND_VOLUME);
  // 64MiB in 512-byte sectors is 64 × 2048, which is 131,072.
  EXPECT_EQ(p.sectorCount, 64u * 2048);
  Partition scratch{};
  // Entry 300 lies past the table, so the read throws FSA_STS_NO_PARTITION_TABLE instead of
  // returning.
  EXPECT_EQ(Outcome([&] { CT_GetPartitionInMemory(ctx, 300, &scratch); }), FSA_STS_NO_PARTITION_TABLE);

  // The whole table is longer than one packet.
  std::vector<Partition> all(size);
  // The length is given in bytes. The EXPECT_GT that follows confirms the request is larger than
  // one packet's CT_DATA_SIZE, so it must be answered in pieces. The memcmp then checks that the
  // piecewise copy of entry 1 matches the single-entry read.
  CT_GetPartitionsInMemory(ctx, all.data(), size * sizeof(Partition));
  EXPECT_GT(size * sizeof(Partition), CT_DATA_SIZE);
  EXPECT_EQ(std::memcmp(&all[1], &p, sizeof(p)), 0);
  EXPECT_EQ(all[0].ownerSerial, 0u);

  Partition onDisk{};
  // This reads record 0 of disk 0. The test then checks that word 4 of the CT_READ_PARTITION
  // request is 0.
  EXPECT_EQ(CT_GetPartitionOnDisk(ctx, 0, 0, &onDisk), 1u);
  EXPECT_EQ(std::memcmp(&onDisk, &p, sizeof(p)), 0) << "the disk's copy agrees with the table";
  EXPECT_EQ(LastRequest(CT_READ_PARTITION)[4], 0u);
  Partition records[2]{};
  // There is room for two records, but disk 1 holds only mirror 1's record. The second slot
  // therefore keeps its zero initialisation, with ownerSerial 0.
  CT_GetDiskPartitions(ctx, 1, records, 2);
  EXPECT_EQ(records[0].container, 1u);
  EXPECT_EQ(records[1].ownerSerial, 0u);
  // Once disk 1 is pulled, its records can no longer be read, and the call throws
  // FSA_STS_NO_PARTITION_TABLE.
  emu.Control({"disk", "0", "1", "pull"});
  EXPECT_EQ(Outcome([&] { CT_GetDiskPartitions(ctx, 1, records, 1); }), FSA_STS_NO_PARTITION_TABLE);
}

TEST_F(CtWrapperTest, ContainerReads) {
  cttype record{};
  u32 type = 0;
  // An unknown container makes CT_GetContainer return 0 instead of throwing. By contrast,
  // CT_GetContainerSize throws FSA_STS_NO_SUCH_CONTAINER for the same container.
  ASSERT_EQ(CT_GetContainer(ctx, 0, &record, &type), 1);
  EXPECT_EQ(type, CT_KIND_VOLUME);
  EXPECT_EQ(record.memberCount, 1u);
  EXPECT_EQ(u64{record.sizeSectors}, 64u * 2048);
  // The size comes back in bytes: 64ull << 20 is 67,108,864, which is 131,072 sectors of 512
  // bytes.
  EXPECT_EQ(CT_GetContainerSize(ctx, 0), 64ull << 20);
  ASSERT_EQ(CT_GetContainer(ctx, 2, &record, &type), 1) << "a snapshot exists without members";
  EXPECT_EQ(type, CT_KIND_SNAPSHOT_RW);
  EXPECT_EQ(CT_GetContainer(ctx, 7, &record, &type), 0);
  EXPECT_EQ(Outcome([&] { CT_GetContainerSize(ctx, 7); }), FSA_STS_NO_SUCH_CONTAINER);
  // The tests expect 1 for the existing mirror 1 and 0 for the absent container 7.
  EXPECT_EQ(CT_CheckConflicts(ctx, 1), 1u);
  EXPECT_EQ(CT_CheckConflicts(ctx, 7), 0u);

  // The buffer is zero-filled and one byte longer than CT_NAME_SIZE, so a name of full length
  // still ends in a zero for EXPECT_STREQ.
  char name[CT_NAME_SIZE + 1] = {};
  CT_GetName(ctx, 0, name);
  EXPECT_STREQ(name, "data");
  // Both outputs start at 9, so the expected 0 proves the seeded values were actually written.
  u32 delay = 9;
  CT_GetContainerDelay(ctx, 0, &delay);
  EXPECT_EQ(delay, 0u);
  u16 flags = 9;
  CT_ReadUserFlags(ctx, 0, &flags);
  EXPECT_EQ(flags, 0u);

  u32 uid = 0;
  // This wrapper returns its status instead of throwing. It returns 1 on success,
  // FSA_STS_NO_SUCH_CONTAINER for an unknown number and FSA_STS_INVALID_HANDLE for a null handle.
  EXPECT_EQ(CT_GetContainerSerialNumber(handle, 1, &uid), 1u);
  EXPECT_EQ(uid, Uid(1));
  EXPECT_EQ(CT_GetContainerSerialNumber(handle, 9, &uid), FSA_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(CT_GetContainerSerialNumber(nullptr, 1, &uid), FSA_STS_INVALID_HANDLE);

  MirrorStatus ms{};
  // Only the mirror has a mirror status. Asking for volume 0's status throws
  // FSA_STS_NO_MIRROR_STATUS.
  CT_MirrorStatus(ctx, 1, &ms);
  EXPECT_EQ(ms.state, CT_MIRROR_NORMAL);
  EXPECT_EQ(Outcome([&] { CT_MirrorStatus(ctx, 0, &ms); }), FSA_STS_NO_MIRROR_STATUS);
  FsaSnapshotInfo si{};
  CT_GetSnapshotInfo(ctx, 2, &si);
  EXPECT_EQ(si.alive, 1u);
  EXPECT_EQ(si.capacity, 64u * 2048) << "the backing container's size";
  // Container 1 exists and is not dead. Container 9 is out of range, so the call throws instead of
  // answering.
  EXPECT_EQ(CT_IsContainerDead(ctx, 1), 0);
  EXPECT_EQ(Outcome([&] { CT_IsContainerDead(ctx, 9); }), FSA_STS_CONTAINER_OUT_OF_RANGE);

  Partition p{};
  // The last argument chooses whether a failure is returned or thrown. The snapshot has no
  // members, so either way it reports FSA_STS_NO_MEMBER_PARTITIONS.
  EXPECT_EQ(CT_GetPartitionForContainer(ctx, 1, 0, &p, FSA_RETURN_IT), 1u);
  EXPECT_EQ(p.container, 1u);
  EXPECT_EQ(CT_GetPartitionForContainer(ctx, 9, 0, &p, FSA_RETURN_IT), FSA_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(CT_GetPartitionForContainer(ctx, 2, 0, &p, FSA_RETURN_IT), FSA_STS_NO_MEMBER_PARTITIONS);
  EXPECT_EQ(Outcome([&] { CT_GetPartitionForContainer(ctx, 2, 0, &p, FSA_THROW_IT); }),
            FSA_STS_NO_MEMBER_PARTITIONS);
  u32 first = 0, second = 0;
  // Mirror 1 has both its members, so asking for the parts of a broken mirror throws.
  EXPECT_EQ(Outcome([&] { CT_GetPartsOfBrokenMirror(ctx, 1, &first, &second); }), FSA_STS_NOT_A_BROKEN_MIRROR);
  // This checks the partition that the lookups above left in p.
  EXPECT_EQ(CTConfigedIn(ctx, &p), 1);
}

TEST_F(CtWrapperTest, SparesAndTheirMarkers) {
  FailoverSlices global{}, own{};
  // The global list is addressed by CT_GLOBAL_FAILOVER. Container 0's list is addressed by its
  // uid, and the wrapper marks word 3 of that request with CT_UID_ADDRESSING.
  CT_GetFailover(ctx, CT_GLOBAL_FAILOVER, &global);
  EXPECT_EQ(global.count, 1u);
  EXPECT_EQ(global.slices[0], 4u);
  CT_GetFailover(ctx, Uid(0), &own);
  EXPECT_EQ(own.count, 1u);
  EXPECT_EQ(LastRequest(CT_GET_FAILOVER_DATA)[3], CT_UID_ADDRESSING);
  // A key that neither list carries throws FSA_STS_NO_FAILOVER_DATA.
  EXPECT_EQ(Outcome([&] { CT_GetFailover(ctx, 12345, &own); }), FSA_STS_NO_FAILOVER_DATA);
  // Block 2 of the spare carries one marker of each kind.
  EXPECT_EQ(CT_GetSliceFailoverCount(ctx, 4), 2u);
  // Disk 0 is a member of volume 0 and carries no spare markers.
  EXPECT_EQ(CT_GetSliceFailoverCount(ctx, 0), 0u);
  EXPECT_EQ(LastRequest(CT_READ_DATA)[3], 2u) << "block 2";
}

TEST_F(CtWrapperTest, AdapterValues) {
  SerialNumberT serial{};
  EXPECT_EQ(CT_GetSerialNumber(ctx, &serial), 1u);
  // Both expected values come straight from the model's settings, not from constants, so the test
  // follows whatever the emulator seeds.
  EXPECT_EQ(serial.low, Dump("settings")["serialNumber"].get<u32>());
  EXPECT_EQ(CT_GetConfigAge(ctx), Dump("settings")["configAge"].get<u32>());
  unsigned first = 0, second = 0;
  EXPECT_EQ(CT_GetContainerCount(ctx, &first, &second), 64u);
  EXPECT_EQ(first, 24u);
  tag_FSA_GENERATION now{};
  // The generation taken here is current until a configuration change. Locking container 3 counts
  // as such a change. A copy of a stale generation still compares equal to the original.
  CT_GetGenerationId(ctx, &now);
  EXPECT_EQ(CT_IsGenerationCurrent(ctx, &now), 1);
  CT_LockContainer(ctx, 3);
  EXPECT_EQ(CT_IsGenerationCurrent(ctx, &now), 0) << "a change makes a new generation";
  tag_FSA_GENERATION same = now;
  EXPECT_EQ(CT_IsGenerationEqual(&now, &same), 1);
}

TEST_F(CtWrapperTest, OlderRecordWhenTheFirmwareLacksTheNewer) {
  cttype fresh{};
  u32 type = 0;
  ASSERT_EQ(CT_GetContainer(ctx, 1, &fresh, &type), 1);
  // From here on the model answers only the older container-info request. Clearing the log
  // afterwards makes the counts below cover only the second CT_GetContainer call.
  emu.Control({"old-firmware", "0", "on"});
  emu.Control({"request-log", "clear"});
  cttype old{};
  u32 oldType = 0;
  ASSERT_EQ(CT_GetContainer(ctx, 1, &old, &oldType), 1);
  EXPECT_EQ(oldType, type);
  EXPECT_EQ(old.memberCount, fresh.memberCount);
  EXPECT_EQ(u64{old.sizeSectors}, u64{fresh.sizeSectors});
  EXPECT_EQ(old.members[0], fresh.members[0]);
  EXPECT_EQ(old.members[1], fresh.members[1]);
  // One request of each kind shows the wrapper tries the newer request first and falls back once,
  // after it is refused. The field checks above show the older record maps onto the same fields.
  EXPECT_EQ(CountRequests(CT_GET_CONTAINER_INFO), 1u);
  EXPECT_EQ(CountRequests(CT_GET_CONTAINER_INFO_OLD), 1u);
}

TEST(CtWrapperFirmware, NeitherRecordKnownGivesNoContainer) {
  // This sets which commands the emulator refuses. The test expects CT_GetContainer to return 0
  // under that setting, with a null type pointer.
  json settings{{"refused", {178, 5}}};
  // There is no fixture here, so the emulator is built, opened read-only and closed by hand.
  ApiEmulator emu(OneAdapterConfig(0, {{"settings", settings}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  cttype record{};
  EXPECT_EQ(CT_GetContainer(UtilGetContextFromHandle(handle), 0, &record, nullptr), 0);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

// ---- each wrapper's mapping of the controller's replies ------------------------------

struct MappingCase {
  // The label becomes the parameterised test's name once cleaned up by the name generator below.
  const char* label;
  // A command of 0 means nothing is forced: the model decides the reply, as StatusOfTheReply
  // shows.
  u32 command;  // the command whose reply is forced
  u32 reply;    // the forced reply code
  std::function<void(FSAAPI_CONTEXT*)> call;
  FSA_STATUS expected;
};

// The lambdas are shared by several cases, so the same call can be checked against different
// forced replies. In the cases labelled "other", the forced code is one the wrapper does not treat
// as success. For example, move accepts only CT_MOVE_DONE, so a forced CT_OK must give
// FSA_STS_CANNOT_MOVE_CONTAINER.
std::vector<MappingCase> MappingCases() {
  // "destroy done" forces nothing. Mirror 1 is neither locked nor named by the snapshot, so the
  // model's own reply succeeds.
  auto destroy = [](FSAAPI_CONTEXT* c) { CT_DestroyContainer(c, 1, 0, 0); };
  auto move = [](FSAAPI_CONTEXT* c) { CT_MoveContainer(c, 3, 5); };
  auto delay = [](FSAAPI_CONTEXT* c) { CT_SetMirrorDelay(c, 1, 10); };
  auto clear = [](FSAAPI_CONTEXT* c) { CT_ClearFileSystem(c, 0, 0); };
  auto add2 = [](FSAAPI_CONTEXT* c) { CT_VolumeAdd2(c, 0, 3); };
  auto morph = [](FSAAPI_CONTEXT* c) { CT_RestartMorph(c, 0); };
  auto copy = [](FSAAPI_CONTEXT* c) { CT_Copy(c, 0, 3); };
  auto scrub = [](FSAAPI_CONTEXT* c) { CT_ScrubContainer(c, 1); };
  auto check = [](FSAAPI_CONTEXT* c) { CT_Check2Container(c, 1); };
  auto nvlog = [](FSAAPI_CONTEXT* c) {
    u8 entry[CT_NVLOG_ENTRY_SIZE];
    CT_GetNvLogEntry(c, 0, 0, entry);
  };
  auto dead = [](FSAAPI_CONTEXT* c) { CT_IsContainerDead(c, 0); };
  auto release = [](FSAAPI_CONTEXT* c) { CT_ReleaseIo(c); };
  auto abort = [](FSAAPI_CONTEXT* c) { CT_AbortMirror(c, 1); };
  auto promote = [](FSAAPI_CONTEXT* c) { CT_Promote(c, 1); };
  auto stats = [](FSAAPI_CONTEXT* c) {
    // This is the same buffer size that ControllerSettingsChange uses for the statistics read.
    std::vector<u8> buffer(172 + 92 * 64);
    CT_GetGlobalCacheStats(c, 0, static_cast<int>(buffer.size()), buffer.data());
  };
  return {
      {"destroy done", 0, 0, destroy, FSA_STS_SUCCESS},
      {"destroy locked", CT_DESTROY_CONTAINER, CT_CONTAINER_IS_LOCKED, destroy, FSA_STS_CONTAINER_LOCKED},
      {"destroy other", CT_DESTROY_CONTAINER, CT_NO_CONTAINER, destroy, FSA_STS_CANNOT_DELETE_CONTAINER},
      {"move done", CT_MOVE_CONTAINER, CT_MOVE_DONE, move, FSA_STS_SUCCESS},
      {"move locked", CT_MOVE_CONTAINER, CT_CONTAINER_IS_LOCKED, move, FSA_STS_CONTAINER_LOCKED},
      {"move no container", CT_MOVE_CONTAINER, CT_MOVE_NO_CONTAINER, move, FSA_STS_NO_SUCH_CONTAINER},
      {"move too large", CT_MOVE_CONTAINER, CT_MOVE_CONTAINER_TO_LARGE, move, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"move not configured", CT_MOVE_CONTAINER, CT_MOVE_CONTAINER_NOT_CONFIGED, move, FSA_STS_NO_SUCH_CONTAINER},
      {"move bad destination", CT_MOVE_CONTAINER, CT_MOVE_BAD_DESTINATION, move, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"move other", CT_MOVE_CONTAINER, CT_OK, move, FSA_STS_CANNOT_MOVE_CONTAINER},
      {"delay set", 0, 0, delay, FSA_STS_SUCCESS},
      {"delay bad container", CT_MIRROR_DELAY, CT_DELAY_BAD_CONTAINER, delay, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"delay other", CT_MIRROR_DELAY, CT_OK, delay, FSA_STS_CANNOT_DELETE_CONTAINER},
      {"clear done", 0, 0, clear, FSA_STS_SUCCESS},
      {"clear bad container", CT_ZERO_CONTAINER_SPACE, CT_ZERO_BAD_CONTAINER, clear, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"clear other", CT_ZERO_CONTAINER_SPACE, CT_OK, clear, FSA_STS_CANNOT_CLEAR_FILE_SYSTEM},
      {"zero other", CT_ZERO_CONTAINER_SPACE, CT_OK, [](FSAAPI_CONTEXT* c) { CT_Zero(c, 0); },
       FSA_STS_CANNOT_START_ZERO},
      {"volume add2 updated", CT_VOLUME_ADD2, CT_VOLUME_UPDATED, add2, FSA_STS_SUCCESS},
      {"volume add2 added", CT_VOLUME_ADD2, CT_VOLUME_ADDED, add2, FSA_STS_SUCCESS},
      {"volume add2 locked", CT_VOLUME_ADD2, CT_CONTAINER_IS_LOCKED, add2, FSA_STS_CONTAINER_LOCKED},
      {"volume add2 not locked", CT_VOLUME_ADD2, CT_CONTAINER_NOT_LOCKED, add2, FSA_STS_CONTAINER_NOT_LOCKED},
      {"volume add2 other", 0, 0, add2, FSA_STS_CANNOT_ADD_TO_VOLUME},
      {"unmirror done", CT_UNMIRROR, CT_UNMIRROR_DONE, [](FSAAPI_CONTEXT* c) { CT_UnMirror(c, 1); }, FSA_STS_SUCCESS},
      {"unmirror other", CT_UNMIRROR, CT_OK, [](FSAAPI_CONTEXT* c) { CT_UnMirror(c, 1); }, FSA_STS_CANNOT_UNMIRROR},
      {"split done", CT_SPLIT, CT_SPLIT_DONE, [](FSAAPI_CONTEXT* c) { CT_Split(c, 1, 5); }, FSA_STS_SUCCESS},
      {"split locked", CT_SPLIT2, CT_CONTAINER_IS_LOCKED, [](FSAAPI_CONTEXT* c) { CT_SplitTwo(c, 1, 5); },
       FSA_STS_CONTAINER_LOCKED},
      {"split broken other", 0, 0, [](FSAAPI_CONTEXT* c) { CT_SplitBroken(c, 1); }, FSA_STS_CANNOT_SPLIT_MIRROR},
      {"abort create", CT_ABORT_MIRROR_COMMAND, CT_ABORT_CREATE_DONE, abort, FSA_STS_SUCCESS},
      {"abort merge", CT_ABORT_MIRROR_COMMAND, CT_ABORT_MERGE_DONE, abort, FSA_STS_SUCCESS},
      {"abort other", 0, 0, abort, FSA_STS_CANNOT_ABORT_MIRROR},
      {"scrub started", CT_SCRUB, CT_SCRUB_STARTED, scrub, FSA_STS_SUCCESS},
      {"scrub no space", CT_SCRUB, CT_SCRUB_NO_SPACE, scrub, FSA_STS_SCRUB_NO_MEMORY},
      {"scrub bad container", CT_SCRUB, CT_SCRUB_BAD_CONTAINER, scrub, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"scrub wrong state", CT_SCRUB, CT_SCRUB_WRONG_STATE, scrub, FSA_STS_SCRUB_WRONG_STATE},
      {"scrub other", CT_SCRUB, CT_OK, scrub, FSA_STS_CANNOT_START_SCRUB},
      {"check no space", CT_SCRUB2_NOFIX, CT_SCRUB_NO_SPACE, check, FSA_STS_CHECK_NO_MEMORY},
      {"check wrong state", CT_SCRUB2_NOFIX, CT_SCRUB_WRONG_STATE, check, FSA_STS_CONTAINER_WRONG_STATE},
      {"check other", CT_SCRUB2_NOFIX, CT_OK, check, FSA_STS_CANNOT_START_CHECK},
      {"flush done", 0, 0, [](FSAAPI_CONTEXT* c) { CT_FlushContainer(c, 0); }, FSA_STS_SUCCESS},
      {"flush unknown", 0, 0, [](FSAAPI_CONTEXT* c) { CT_FlushContainer(c, 9); }, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"drain other", CT_LOCK_DRAINIO, CT_OK, [](FSAAPI_CONTEXT* c) { CT_LockDrainContainer(c, 0); },
       FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"offline other", 0, 0, [](FSAAPI_CONTEXT* c) { CT_OfflineContainer(c, 0); }, FSA_STS_CONTAINER_WRONG_STATE},
      {"morph started", CT_RESTART_MORPH, CT_MORPH_STARTED, morph, FSA_STS_SUCCESS},
      {"morph ok", CT_RESTART_MORPH, CT_MORPH_OK, morph, FSA_STS_CANNOT_RECONFIGURE},
      {"morph chunk", CT_RESTART_MORPH, CT_MORPH_BAD_CHUNKSIZE, morph, FSA_STS_MORPH_BAD_CHUNK},
      {"morph bad container", CT_RESTART_MORPH, CT_MORPH_BAD_CONTAINER, morph, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"morph too small", CT_RESTART_MORPH, CT_MORPH_TOO_SMALL, morph, FSA_STS_MORPH_TOO_SMALL},
      {"morph bad type", CT_RESTART_MORPH, CT_MORPH_BAD_TYPE, morph, FSA_STS_MORPH_BAD_TYPE},
      {"morph conflict", CT_RESTART_MORPH, CT_MORPH_CONFLICT, morph, FSA_STS_MORPH_CONFLICT},
      {"morph no memory", CT_RESTART_MORPH, CT_MORPH_NO_MEMORY, morph, FSA_STS_OUT_OF_MEMORY},
      {"morph not supported", CT_RESTART_MORPH, CT_MORPH_NOT_SUPPORT, morph, FSA_STS_NOT_SUPPORTED},
      {"morph 331", CT_RESTART_MORPH, CT_MORPH_TOO_SMALL_CONTAINER, morph, FSA_STS_MORPH_CONTAINER_TOO_SMALL},
      {"morph 332", CT_RESTART_MORPH, CT_MORPH_TOO_FEW_ELEMENTS, morph, FSA_STS_MORPH_TOO_FEW_ELEMENTS},
      {"morph other", CT_RESTART_MORPH, CT_OK, morph, FSA_STS_CANNOT_RECONFIGURE},
      {"copy started", CT_COPY, CT_COPY_STARTED, copy, FSA_STS_SUCCESS},
      {"copy bad capacity", CT_COPY, CT_COPY_BAD_CAPACITY, copy, FSA_STS_COPY_CAPACITY_MISMATCH},
      {"copy different", CT_COPY, CT_COPY_DIFFERENT_CAPACITIES, copy, FSA_STS_COPY_CAPACITY_MISMATCH},
      {"copy other", CT_COPY, CT_OK, copy, FSA_STS_CANNOT_START_COPY},
      {"lock refused", CT_LOCK_CONTAINER, CT_OK, [](FSAAPI_CONTEXT* c) { CT_LockContainer(c, 0); },
       FSA_STS_CANNOT_LOCK_CONTAINER},
      {"unlock refused", 0, 0, [](FSAAPI_CONTEXT* c) { CT_UnlockContainer(c, 9); }, FSA_STS_CANNOT_UNLOCK_CONTAINER},
      {"read only refused", 0, 0, [](FSAAPI_CONTEXT* c) { CT_MakeReadOnly(c, 9); }, FSA_STS_CANNOT_MAKE_READ_ONLY},
      {"read write refused", 0, 0, [](FSAAPI_CONTEXT* c) { CT_MakeReadWrite(c, 9); }, FSA_STS_CANNOT_MAKE_READ_WRITE},
      {"pause success", CT_PAUSE_IO, CT_PAUSE_SUCCESS, [](FSAAPI_CONTEXT* c) { CT_PauseIo(c, 1, 2, 3); },
       FSA_STS_SUCCESS},
      {"pause other", 0, 0, [](FSAAPI_CONTEXT* c) { CT_PauseIo(c, 1, 2, 3); }, FSA_STS_CANNOT_PAUSE_IO},
      {"release not paused", CT_RELEASE_IO, CT_RELEASE_NOT_PAUSED, release, FSA_STS_SUCCESS},
      {"release success", CT_RELEASE_IO, CT_RELEASE_SUCCESS, release, FSA_STS_SUCCESS},
      {"release other", CT_RELEASE_IO, CT_OK, release, FSA_STS_CANNOT_RELEASE_IO},
      {"enable raid5 done", CT_ENABLE_RAID5, CT_ENABLE_DONE, [](FSAAPI_CONTEXT* c) { CT_EnableRaid5(c, 0); },
       FSA_STS_SUCCESS},
      {"enable raid5 other", 0, 0, [](FSAAPI_CONTEXT* c) { CT_EnableRaid5(c, 0); }, FSA_STS_CANNOT_ENABLE_RAID5},
      {"remove snapshot locked", CT_REMOVE_SNAPSHOT, CT_CONTAINER_IS_LOCKED,
       [](FSAAPI_CONTEXT* c) { CT_RemoveSnapshot(c, 2); }, FSA_STS_CONTAINER_LOCKED},
      {"remove snapshot other", CT_REMOVE_SNAPSHOT, CT_OK, [](FSAAPI_CONTEXT* c) { CT_RemoveSnapshot(c, 2); },
       FSA_STS_CANNOT_REMOVE_SNAPSHOT},
      // Commands that first check room for partitions pass the check on
      // this controller and are then refused by it.
      {"promote room check", CT_PROMOTE, CT_OK, promote, FSA_STS_CANNOT_PROMOTE},
      {"add level room check", CT_ADD_LEVEL, CT_OK, [](FSAAPI_CONTEXT* c) { CT_AddLevel(c, 0); },
       FSA_STS_CANNOT_ADD_LEVEL},
      {"snapshot room check", CT_MAKE_SNAPSHOT, CT_OK, [](FSAAPI_CONTEXT* c) { CT_MakeSnapshot(c, 0, 3, 40, 128, 0, 0); },
       FSA_STS_CANNOT_MAKE_SNAPSHOT},
      {"failover written", CT_ASSIGN_FAILOVER, CT_FAILOVER_WRITTEN,
       [](FSAAPI_CONTEXT* c) { CT_AssignFailover(c, CT_GLOBAL_FAILOVER, 5); }, FSA_STS_SUCCESS},
      {"failover refused", 0, 0, [](FSAAPI_CONTEXT* c) { CT_ClearFailover(c, CT_GLOBAL_FAILOVER, 5); },
       FSA_STS_CANNOT_CHANGE_FAILOVER},
      {"failover data other", CT_GET_FAILOVER_DATA, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         // A forced CT_OK is not accepted as failover data, so the call throws before f would be
         // read.
         FailoverSlices f;
         CT_GetFailover(c, CT_GLOBAL_FAILOVER, &f);
       },
       FSA_STS_NO_FAILOVER_DATA},
      {"user flags read other", CT_READ_USER_FLAGS, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         u16 f;
         CT_ReadUserFlags(c, 0, &f);
       },
       FSA_STS_CANNOT_READ_USER_FLAGS},
      {"user flags write other", CT_WRITE_USER_FLAGS, CT_OK, [](FSAAPI_CONTEXT* c) { CT_WriteUserFlags(c, 0, 1); },
       FSA_STS_CANNOT_WRITE_USER_FLAGS},
      {"name other", CT_READ_NAME, CT_NO_CONTAINER,
       [](FSAAPI_CONTEXT* c) {
         char n[CT_NAME_SIZE];
         CT_GetName(c, 0, n);
       },
       FSA_STS_NO_CONTAINER_NAME},
      {"snapshot info other", CT_GET_SNAPSHOT_INFO, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         FsaSnapshotInfo s;
         CT_GetSnapshotInfo(c, 2, &s);
       },
       FSA_STS_NO_SNAPSHOT_INFO},
      {"dead yes", CT_IS_CONTAINER_DEAD, CT_CONTAINER_DEAD, dead, FSA_STS_SUCCESS},
      {"dead other", CT_IS_CONTAINER_DEAD, CT_OK, dead, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {"partition other", CT_GET_PARTITION_INFO, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         Partition p;
         CT_GetPartitionInMemory(c, 1, &p);
       },
       FSA_STS_NO_PARTITION_TABLE},
      {"table other", CT_GET_PARTITION_TABLE, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         // The byte length passed matches the eight entries t actually holds.
         std::vector<Partition> t(8);
         CT_GetPartitionsInMemory(c, t.data(), 8 * sizeof(Partition));
       },
       FSA_STS_NO_PARTITION_TABLE},
      {"update partition refused", CT_UPDATE_PARTITION, CT_NO_CONTAINER,
       [](FSAAPI_CONTEXT* c) {
         Partition p;
         CT_GetPartitionInMemory(c, 1, &p);
         // CT_UpdatePartition returns its status instead of throwing. The lambda throws a returned
         // failure itself, so Outcome sees the same status as for the throwing wrappers.
         if (CT_UpdatePartition(c, &p) != 1) throw FSA_STS_CANNOT_UPDATE_PARTITION;
       },
       FSA_STS_CANNOT_UPDATE_PARTITION},
      {"params other", CT_CONTAINER_OPTIONS, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         _ContainerParametersT p;
         CT_ContainerParams(c, &p);
       },
       FSA_STS_NO_CONTAINER_PARAMS},
      {"misc other", CT_GET_MISC_STATUS, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         MiscAdapterStatus m;
         CT_GetMiscStatus(c, &m);
       },
       FSA_STS_NO_MISC_STATUS},
      {"nv param set other", CT_SET_NV_PARAM, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         // This writes a zeroed parameter to slot 0, so the forced reply alone decides the
         // outcome.
         NvParam p{};
         CT_SetNvParam(c, 0, &p);
       },
       FSA_STS_BOOT_PARAM_FAILED},
      {"nvram other", CT_GET_NVRAM, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         std::vector<char> image(CT_NVRAM_IMAGE_SIZE);
         CT_GetNvram(c, image.data());
       },
       FSA_STS_BOOT_PARAM_FAILED},
      {"nv log none", CT_GET_NVLOG_ENTRY, CT_NVLOG_NONE, nvlog, FSA_STS_NVLOG_NOT_FOUND},
      {"nv log other", CT_GET_NVLOG_ENTRY, CT_OK, nvlog, FSA_STS_NVLOG_FAILED},
      {"cache size other", CT_SET_CACHE_SIZE, CT_NO_CONTAINER, [](FSAAPI_CONTEXT* c) { CT_CacheSize(c, 1024, 1024); },
       FSA_STS_CANNOT_SET_CACHE_SIZE},
      {"cache params other", 0, 0,
       [](FSAAPI_CONTEXT* c) {
         // The container goes in the record, not in the separate argument.
         // ControllerSettingsChange shows that argument is never sent. Container 9 does not exist,
         // so the model refuses.
         CacheSetCommand rq{};
         rq.container = 9;
         CT_UpdateCacheParms(c, 9, &rq);
       },
       FSA_STS_CANNOT_SET_CACHE_PARAMS},
      {"cache stats", 0, 0, stats, FSA_STS_SUCCESS},
      {"cache stats other", CT_CACHE_STAT, CT_NO_CONTAINER, stats, FSA_STS_NO_CACHE_STATS},
      {"flush cache other", 0, 0, [](FSAAPI_CONTEXT* c) { CT_FlushCache(c, 9); }, FSA_STS_CANNOT_FLUSH_CACHE},
      {"toss other", CT_TOSS_CACHE, CT_NO_CONTAINER, [](FSAAPI_CONTEXT* c) { CT_CacheToss(c, 0, nullptr); },
       FSA_STS_CANNOT_TOSS_CACHE},
      {"memory other", CT_GET_MEMORY, CT_OK,
       [](FSAAPI_CONTEXT* c) {
         // This reads 16 bytes at address 0, well under the reply limit that MemoryNvramAndHistory
         // probes.
         u8 m[16];
         CT_GetMemory(c, 0, 16, m);
       },
       FSA_STS_FAILURE},
      {"dump container other", 0, 0, [](FSAAPI_CONTEXT* c) { CT_SetDumpContainer(c, 9); },
       FSA_STS_CANNOT_SET_DUMP_CONTAINER},
      {"stop dumps other", CT_STOP_DUMPS, CT_NO_CONTAINER, [](FSAAPI_CONTEXT* c) { CT_StopDumps(c); },
       FSA_STS_CANNOT_STOP_DUMPS},
      {"force dump other", CT_FORCE_CORE_DUMP, CT_NO_CONTAINER, [](FSAAPI_CONTEXT* c) { CT_ForceDump(c); },
       FSA_STS_CANNOT_FORCE_DUMP},
      // Changes whose refusal the wrappers report instead of success.
      {"config refused", CT_CONFIG_SINGLE_PRIMARY, CT_NO_CONTAINER,
       [](FSAAPI_CONTEXT* c) { CT_ConfigContainer(c, 0); }, FSA_STS_FAILURE},
      {"reconfig refused", CT_RECONFIG, CT_NO_CONTAINER, [](FSAAPI_CONTEXT* c) { CT_ReConfig(c, 1); },
       FSA_STS_FAILURE},
      {"serial set refused", CT_SET_SERIAL_NUMBER, CT_NO_CONTAINER,
       [](FSAAPI_CONTEXT* c) {
         SerialNumberT s{7, 8};
         CT_SetSerialNumber(c, &s);
       },
       FSA_STS_FAILURE},
      {"valid dump refused", CT_CLEAR_VALID_DUMP_FLAG, CT_NO_CONTAINER,
       [](FSAAPI_CONTEXT* c) { CT_ClearValidDumpFlag(c); }, FSA_STS_FAILURE},
  };
}

class CtReplyMapping : public CtWrapperTest, public ::testing::WithParamInterface<MappingCase> {};

// Only a nonzero command is forced. After each call, the emulator's invariantFailures counter must
// still be 0, so a wrapper's request never leaves the model inconsistent.
TEST_P(CtReplyMapping, StatusOfTheReply) {
  const MappingCase& c = GetParam();
  if (c.command != 0) Force(c.command, c.reply);
  EXPECT_EQ(Outcome([&] { c.call(ctx); }), c.expected) << c.label;
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

// Google Test allows only letters, digits and underscores in parameter names, so every other
// character becomes '_'. For example, "move too large" becomes "move_too_large". Labels must stay
// unique, since Google Test reports duplicate parameter names as an error.
INSTANTIATE_TEST_SUITE_P(Wrappers, CtReplyMapping, ::testing::ValuesIn(MappingCases()),
                         [](const ::testing::TestParamInfo<MappingCase>& info) {
                           std::string name = info.param.label;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A transport failure reaches the caller as its own status, with throwing
// and returning wrappers alike.
TEST_F(CtWrapperTest, TransportFailure) {
  // Every entry reduces a wrapper to the status it reports. Throwing wrappers go through Outcome.
  // CT_GetContainerSerialNumber and CT_SetPanicOnTakeABreak return their status, so they are
  // called directly.
  const std::vector<std::function<FSA_STATUS()>> calls = {
      [&] { return Outcome([&] { CT_LockContainer(ctx, 0); }); },
      [&] { return Outcome([&] { CT_GetSliceCount(ctx); }); },
      [&] { return Outcome([&] { CT_DestroyContainer(ctx, 3, 0, 0); }); },
      [&] { return Outcome([&] { CT_SetDumpContainer(ctx, 0); }); },
      [&] {
        TraceResult t{};
        return Outcome([&] { CT_TraceStop(ctx, &t); });
      },
      [&] {
        cttype r{};
        return Outcome([&] { CT_GetContainer(ctx, 0, &r, nullptr); });
      },
      [&] {
        u32 uid = 0;
        return CT_GetContainerSerialNumber(handle, 0, &uid);
      },
      [&] { return CT_SetPanicOnTakeABreak(ctx, 1); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    // Each call gets its own injected failure, so no call succeeds by using up another call's
    // failure.
    FailNextSend();
    EXPECT_EQ(calls[i](), FSA_STS_UX_IOCTL_FAILED) << "call " << i;
  }
  // The model still holds container 3 after its destroy request was lost in transport.
  EXPECT_EQ(ContainerRecord(3)["number"], 3) << "nothing was destroyed";
}

// ---- refusals the model decides, and the model after each change --------------------

TEST_F(CtWrapperTest, DestroyOfALockedContainerIsRefusedAndChangesNothing) {
  // A lock shows in two places: the container record's CT_CTR_LOCKED flag and its partition's
  // CT_PART_LOCKED config flag.
  CT_LockContainer(ctx, 3);
  EXPECT_EQ(ContainerRecord(3)["flags"].get<u32>() & CT_CTR_LOCKED, CT_CTR_LOCKED);
  Partition p{};
  CT_GetPartitionForContainer(ctx, 3, 0, &p, FSA_THROW_IT);
  EXPECT_EQ(p.configFlags & CT_PART_LOCKED, CT_PART_LOCKED);
  const json before = Dump("partitionTable");
  EXPECT_EQ(Outcome([&] { CT_DestroyContainer(ctx, 3, 0, 0); }), FSA_STS_CONTAINER_LOCKED);
  // The refused destroy leaves the dumped partition table exactly as it was.
  EXPECT_EQ(Dump("partitionTable"), before);
  CT_UnlockContainer(ctx, 3);
  EXPECT_EQ(ContainerRecord(3)["flags"].get<u32>() & CT_CTR_LOCKED, 0u);
  // The backing of a snapshot is named by it: the model refuses.
  EXPECT_EQ(Outcome([&] { CT_DestroyContainer(ctx, 3, 0, 0); }), FSA_STS_CONTAINER_LOCKED);
  // An unknown container is refused with FSA_STS_CANNOT_DELETE_CONTAINER rather than reported as
  // locked.
  EXPECT_EQ(Outcome([&] { CT_DestroyContainer(ctx, 9, 0, 0); }), FSA_STS_CANNOT_DELETE_CONTAINER);
}

TEST_F(CtWrapperTest, DestroyByUidGivesTheSpaceBack) {
  const u32 uid = Uid(1);
  // The fourth argument is 1 here. Word 2 of the request carries the uid.
  CT_DestroyContainer(ctx, uid, 0, 1);
  const std::vector<u32> words = LastRequest(CT_DESTROY_CONTAINER);
  EXPECT_EQ(words[2], uid);
  EXPECT_EQ(words[4], CT_UID_ADDRESSING) << "force sends 2 in parameter 2";
  EXPECT_TRUE(ContainerRecord(1).is_null());
  const json disks = Dump("disks");
  // With the mirror gone, disks 1 and 2 lose its records. No disk is left with more than one
  // record.
  for (const json& d : disks) EXPECT_LE(d.value("records", json::array()).size(), 1u);
  EXPECT_EQ(CT_CheckConflicts(ctx, 1), 0u);
  EXPECT_EQ(Outcome([&] { CT_DestroyContainer(ctx, 0, 0, 0); }), FSA_STS_CONTAINER_LOCKED)
      << "the source of a snapshot stays";
  // With the fourth argument 0, word 4 of the request is 0 instead of CT_UID_ADDRESSING.
  EXPECT_EQ(LastRequest(CT_DESTROY_CONTAINER)[4], 0u);
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(CtWrapperTest, ContainerSettingsChangeTheModel) {
  CT_SetMirrorDelay(ctx, 1, 40);
  EXPECT_EQ(ContainerRecord(1)["ioDelay"], 40);
  // The model refuses a delay of 101, and the wrapper reports it with the same status as any delay
  // refusal. The stored 40 stays.
  EXPECT_EQ(Outcome([&] { CT_SetMirrorDelay(ctx, 1, 101); }), FSA_STS_CANNOT_DELETE_CONTAINER);
  EXPECT_EQ(ContainerRecord(1)["ioDelay"], 40);
  u32 delay = 0;
  CT_GetContainerDelay(ctx, 1, &delay);
  EXPECT_EQ(delay, 40u);

  CT_SetDumpContainerFlag(ctx, 0);
  CT_SetDumpActiveFlag(ctx, 0);
  // The two setters leave userFlags at 6. The second write request carries that combined value, so
  // the second setter keeps what the first one set.
  EXPECT_EQ(ContainerRecord(0)["userFlags"], 6);
  EXPECT_EQ(LastRequest(CT_WRITE_USER_FLAGS)[3], 6u);

  CT_MakeReadOnly(ctx, 0);
  // Making the container read-only also sets readOnly in its partition (entry 1). Making it
  // read-write clears both.
  EXPECT_EQ(ContainerRecord(0)["flags"].get<u32>() & CT_CTR_READ_ONLY, CT_CTR_READ_ONLY);
  Partition p{};
  CT_GetPartitionInMemory(ctx, 1, &p);
  EXPECT_EQ(p.readOnly, 1u);
  CT_MakeReadWrite(ctx, 0);
  CT_GetPartitionInMemory(ctx, 1, &p);
  EXPECT_EQ(p.readOnly, 0u);

  // After the lock, the model refuses read-only and leaves the flag unchanged. It also refuses
  // both kinds of zeroing. CT_ClearFileSystem with last argument 1 sends CT_ZERO_QUICK in word 3,
  // while CT_Zero sends CT_ZERO_ALL.
  CT_LockContainer(ctx, 0);
  EXPECT_EQ(Outcome([&] { CT_MakeReadOnly(ctx, 0); }), FSA_STS_CANNOT_MAKE_READ_ONLY);
  EXPECT_EQ(ContainerRecord(0)["flags"].get<u32>() & CT_CTR_READ_ONLY, 0u);
  EXPECT_EQ(Outcome([&] { CT_ClearFileSystem(ctx, 0, 1); }), FSA_STS_CANNOT_CLEAR_FILE_SYSTEM);
  EXPECT_EQ(LastRequest(CT_ZERO_CONTAINER_SPACE)[3], CT_ZERO_QUICK);
  EXPECT_EQ(Outcome([&] { CT_Zero(ctx, 0); }), FSA_STS_CANNOT_START_ZERO);
  EXPECT_EQ(LastRequest(CT_ZERO_CONTAINER_SPACE)[3], CT_ZERO_ALL);
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(CtWrapperTest, SpareListsChange) {
  CT_ClearFailover(ctx, CT_GLOBAL_FAILOVER, 4);
  // Word 3 of the request carries the slice and word 4 carries the addressing mode.
  std::vector<u32> words = LastRequest(CT_CLEAR_FAILOVER);
  EXPECT_EQ(words[3], 4u);
  EXPECT_EQ(words[4], 0u) << "the global list is named by 99 alone";
  // The model accepts as a spare neither the blank disk nor a disk that already belongs to a
  // container.
  EXPECT_EQ(Outcome([&] { CT_AssignFailover(ctx, Uid(1), 5); }), FSA_STS_CANNOT_CHANGE_FAILOVER)
      << "a blank disk is no spare";
  EXPECT_EQ(Outcome([&] { CT_AssignFailover(ctx, Uid(1), 0); }), FSA_STS_CANNOT_CHANGE_FAILOVER)
      << "a member is no spare";
  EXPECT_EQ(Outcome([&] { CT_ClearFailover(ctx, CT_GLOBAL_FAILOVER, 4); }), FSA_STS_CANNOT_CHANGE_FAILOVER)
      << "no longer listed";
  // Once disk 4 is freed from the global list, it can become container 1's spare. Container 1 is
  // addressed by uid, as word 4 shows.
  CT_AssignFailover(ctx, Uid(1), 4);
  words = LastRequest(CT_ASSIGN_FAILOVER);
  EXPECT_EQ(words[2], Uid(1));
  EXPECT_EQ(words[4], CT_UID_ADDRESSING);
  FailoverSlices f{};
  CT_GetFailover(ctx, Uid(1), &f);
  EXPECT_EQ(f.count, 1u);
  EXPECT_EQ(f.slices[0], 4u);
  const json spares = Dump("spares");
  // The model ends up holding two spare lists.
  EXPECT_EQ(spares.size(), 2u) << spares.dump();
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(CtWrapperTest, PartitionWritesKeepTheModelWhole) {
  Partition p{};
  CT_GetPartitionInMemory(ctx, 1, &p);
  p.userValue = 0x55;
  // The model accepts a change to userValue and mirrors it into the disk's record, which
  // CT_GetPartitionOnDisk reads back.
  EXPECT_EQ(CT_UpdatePartition(ctx, &p), 1u);
  Partition onDisk{};
  CT_GetPartitionOnDisk(ctx, 0, 0, &onDisk);
  EXPECT_EQ(onDisk.userValue, 0x55u) << "the disk's copy follows";
  p.sectorCount += 128;
  // A change to the partition's extent is refused, so CT_UpdatePartition can only rewrite fields
  // other than the place.
  EXPECT_EQ(CT_UpdatePartition(ctx, &p), FSA_STS_CANNOT_UPDATE_PARTITION) << "the place is not rewritten";
  EXPECT_EQ(CT_PartitionEntryZero(ctx, 1), FSA_STS_CANNOT_UPDATE_PARTITION) << "entry 1 holds container 0";
  // Entry 200 holds no container and can be zeroed.
  EXPECT_EQ(CT_PartitionEntryZero(ctx, 200), 1u);
  EXPECT_EQ(CT_WriteMBR(ctx, 0, 30), FSA_STS_CANNOT_UPDATE_PARTITION) << "container 0 lives on disk 0";
  // Disk 5 carries no container, so its MBR can be written. Word 4 of the request carries the 30
  // passed in.
  EXPECT_EQ(CT_WriteMBR(ctx, 5, 30), 1u);
  EXPECT_EQ(LastRequest(CT_WRITE_MBR)[4], 30u);
  EXPECT_EQ(CT_MbrExists(ctx, 5), 1) << "the blank disk now has an MBR";
  onDisk.userValue = 0x66;
  // A disk write must match the in-memory entry. The 0x66 copy is refused, and the copy restored
  // to 0x55 is accepted.
  EXPECT_EQ(CT_WritePartitionToDisk(ctx, 0, 0, &onDisk), FSA_STS_CANNOT_UPDATE_PARTITION)
      << "a record of this controller says what its entry says";
  onDisk.userValue = 0x55;
  EXPECT_EQ(CT_WritePartitionToDisk(ctx, 0, 0, &onDisk), 1u);
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(CtWrapperTest, ControllerSettingsChange) {
  const u32 age = CT_GetConfigAge(ctx);
  // The model accepts age + 10 and refuses 201.
  EXPECT_EQ(CT_SetConfigAge(ctx, age + 10), 1u);
  EXPECT_EQ(Dump("settings")["configAge"], age + 10);
  EXPECT_EQ(CT_SetConfigAge(ctx, 201), FSA_STS_FAILURE);
  // The value round-trips through the wrapper and also shows in the firmware dump.
  EXPECT_EQ(CT_WriteLastDrive(ctx, 7), 1u);
  EXPECT_EQ(CT_ReadLastDrive(ctx), 7u);
  EXPECT_EQ(Dump("firmware")["lastDrive"], 7);

  // Boot parameters: the tables, a value, an NV slot.
  EXPECT_EQ(CT_NvParamSize(ctx), 76u);
  // Word 2 of the size request carries CT_PARAM_SIZE_SELECTOR.
  const u32 common = CT_CommonParamSize(ctx);
  EXPECT_GT(common, 0u);
  EXPECT_EQ(LastRequest(CT_COMMON_PARAM_SIZE)[2], CT_PARAM_SIZE_SELECTOR);
  EXPECT_GT(CT_PlatformParamSize(ctx), 0u);
  char text[CT_PARAM_TEXT_SIZE] = {};
  u32 id = 0;
  // Parameter 0 yields an id and a non-empty name. Setting that id to 17 reads back as 17, and an
  // id the model lacks throws FSA_STS_FAILURE.
  EXPECT_EQ(CT_GetParam(ctx, 0, &id, text), CT_OK);
  EXPECT_STRNE(text, "");
  EXPECT_EQ(CT_Set(ctx, id, 17), 1u);
  u32 value = 0;
  EXPECT_EQ(CT_Get(ctx, id, &value), 1u);
  EXPECT_EQ(value, 17u);
  EXPECT_EQ(Outcome([&] { CT_Get(ctx, 0xDEAD, &value); }), FSA_STS_FAILURE);
  // The firmware dump shows slot 3 as the pair [index, value]. Slot 76 is refused because it is
  // the first index past the 76 that CT_NvParamSize reports.
  NvParam slot{};
  slot.index = 0;
  slot.value = 99;
  CT_SetNvParam(ctx, 3, &slot);
  NvParam back{};
  EXPECT_EQ(CT_GetNvParam(ctx, 3, &back), CT_PARAMETERS_OK);
  EXPECT_EQ(back.value, 99u);
  EXPECT_EQ(Dump("firmware")["nvSlots"][3], json::array({0, 99}));
  EXPECT_EQ(Outcome([&] { CT_SetNvParam(ctx, 76, &slot); }), FSA_STS_BOOT_PARAM_FAILED);

  // Caches: sizes, and a container's settings in its partitions.
  EXPECT_EQ(CT_CacheSize(ctx, 2048, 1024), 1u);
  EXPECT_EQ(Dump("caches")["readSize"], 2048);
  EXPECT_EQ(Dump("caches")["writeSize"], 1024);
  CacheSetCommand rq{};
  rq.container = 1;
  rq.readSetting = 1;
  rq.writeSetting = 3;
  // The request puts rq.container, rq.readSetting and rq.writeSetting in words 8, 9 and 10. The
  // model applies the settings to container 1's partition.
  EXPECT_EQ(CT_UpdateCacheParms(ctx, 99, &rq), 1u);
  const std::vector<u32> words = LastRequest(CT_CACHE_SET);
  EXPECT_EQ(words[2], 0u) << "the container argument is not sent";
  EXPECT_EQ(words[8], 1u);
  EXPECT_EQ(words[9], 1u);
  EXPECT_EQ(words[10], 3u);
  Partition p{};
  CT_GetPartitionForContainer(ctx, 1, 0, &p, FSA_THROW_IT);
  EXPECT_EQ(p.readCache, 1u);
  EXPECT_EQ(p.writeCache, 3u);
  std::vector<u8> stats(172 + 92 * 64);
  CT_GetGlobalCacheStats(ctx, 0, static_cast<int>(stats.size()), stats.data());
  CacheStatsEntry entry{};
  // This copies the second entry, which starts after the header and one entry. Word 5 of it is
  // expected to read 3 after the setting above.
  std::memcpy(&entry, stats.data() + CT_CACHE_STATS_HEAD + CT_CACHE_STATS_ENTRY, sizeof(entry));
  EXPECT_EQ(entry.word[5], 3u);
  // released starts at 9, so the expected 0 shows it was written.
  u32 released = 9;
  CT_CacheToss(ctx, 40, &released);
  EXPECT_EQ(released, 0u);
  EXPECT_EQ(CT_FlushCache(ctx, 1), 1u);

  // Dumps and the break switch.
  CT_ForceDump(ctx);
  EXPECT_EQ(CT_GetDumpSize(ctx), 256u) << "0x12345 rounds to (0x10000 + 0x10000) / 512";
  CT_ClearValidDumpFlag(ctx);
  // Clearing the valid-dump flag halves the reported size from 256 to 128.
  EXPECT_EQ(CT_GetDumpSize(ctx), 128u);
  EXPECT_EQ(CT_SetDumpContainer(ctx, 0), 1u);
  EXPECT_EQ(Dump("firmware")["dumpContainer"], 0);
  CT_StopDumps(ctx);
  // After CT_StopDumps, a forced dump is refused.
  EXPECT_EQ(Outcome([&] { CT_ForceDump(ctx); }), FSA_STS_CANNOT_FORCE_DUMP);
  TraceResult t{};
  t.word[0] = 5;
  EXPECT_EQ(CT_TraceStop(ctx, &t), CT_OK);
  EXPECT_EQ(LastRequest(CT_TRACE_STOP)[8], 5u) << "the record goes out and comes back";
  // The argument 7 goes out as 1 in word 2, and the model records the switch as on.
  EXPECT_EQ(CT_SetPanicOnTakeABreak(ctx, 7), 1u);
  EXPECT_EQ(LastRequest(CT_PANIC_ON_TAKE_A_BREAK)[2], 1u);
  EXPECT_EQ(Dump("firmware")["panicOnBreak"], true);
  profile_struct prof{};
  CT_GetProfileStruct(ctx, &prof);
  EXPECT_EQ(prof.word[0], 0u) << "the profiler is not running";
  EXPECT_EQ(prof.word[1], 0u) << "nothing was collected";
  EXPECT_EQ(prof.word[2], 8u) << "the size of one entry";
  // A break stops the controller: nothing is answered until it restarts.
  EXPECT_EQ(CT_DoBreak(ctx), 1u);
  EXPECT_EQ(Dump("firmware")["breaks"], 1);
  EXPECT_EQ(Dump("firmware")["dead"], true);
  // While the controller is dead, a read does not succeed. Restarting adapter 0 clears the dead
  // flag, and reads succeed again.
  EXPECT_NE(Outcome([&] { CT_GetConfigAge(ctx); }), 1u);
  emu.Control({"restart", "0"});
  EXPECT_EQ(Dump("firmware")["dead"], false);
  EXPECT_EQ(Outcome([&] { CT_GetConfigAge(ctx); }), 1u);
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(CtWrapperTest, SerialNumberSetAndReset) {
  const u32 factory = Dump("settings")["serialNumber"].get<u32>();
  // Only the low word is checked against the model's settings.
  SerialNumberT s{0x1234, 0xFAFAF001};
  CT_SetSerialNumber(ctx, &s);
  EXPECT_EQ(Dump("settings")["serialNumber"], 0x1234);
  Partition p{};
  CT_GetPartitionInMemory(ctx, 1, &p);
  // Setting a new serial carries over to the partitions' ownerSerial.
  EXPECT_EQ(p.ownerSerial, 0x1234u) << "the controller still owns its partitions";
  SerialNumberT back{};
  // The reset brings back the serial the test read before the change, both in the returned record
  // and in the model.
  CT_ResetSerialNumber(ctx, &back);
  EXPECT_EQ(back.low, factory);
  EXPECT_EQ(Dump("settings")["serialNumber"], factory);
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(CtWrapperTest, MemoryNvramAndHistory) {
  u8 memory[512];
  // A read of 512 bytes fits in one reply, and a read of 513 is refused as too long.
  EXPECT_EQ(CT_GetMemory(ctx, 0x1000, 512, memory), 1u);
  EXPECT_EQ(CT_GetMemory(ctx, 0x1000, 513, memory), FSA_STS_CT_REPLY_TOO_LONG);
  // The log is cleared so the count below covers only this NVRAM read. The image is filled with
  // 1s, so a 0 in its first byte shows the reply was written.
  emu.Control({"request-log", "clear"});
  std::vector<char> image(CT_NVRAM_IMAGE_SIZE, 1);
  CT_GetNvram(ctx, image.data());
  EXPECT_EQ(image[0], 0) << "a multi-packet reply of 65536 bytes";
  // The count is the image size divided by CT_DATA_SIZE and rounded up. For example, an image of
  // 10 units read 4 at a time needs 3 continuations.
  EXPECT_EQ(CountRequests(CT_CONTINUE_DATA), (CT_NVRAM_IMAGE_SIZE + CT_DATA_SIZE - 1) / CT_DATA_SIZE);
  u8 entry[CT_NVLOG_ENTRY_SIZE];
  // The third argument picks the run: 0 and 1 are answered, and 5 fails with FSA_STS_NVLOG_FAILED.
  // Word 3 of the request carries it. Entry 100 lies beyond the log.
  EXPECT_EQ(Outcome([&] { CT_GetNvLogEntry(ctx, 0, 0, entry); }), FSA_STS_SUCCESS) << "the current run's log";
  EXPECT_EQ(Outcome([&] { CT_GetNvLogEntry(ctx, 0, 1, entry); }), FSA_STS_SUCCESS) << "the last run's log";
  EXPECT_EQ(Outcome([&] { CT_GetNvLogEntry(ctx, 100, 0, entry); }), FSA_STS_NVLOG_NOT_FOUND) << "beyond the log";
  EXPECT_EQ(Outcome([&] { CT_GetNvLogEntry(ctx, 0, 5, entry); }), FSA_STS_NVLOG_FAILED);
  EXPECT_EQ(LastRequest(CT_GET_NVLOG_ENTRY)[3], 5u);
}

TEST_F(CtWrapperTest, RequestWordsTheWrappersFix) {
  Force(CT_SPLIT, CT_SPLIT_DONE);
  // Word 2 carries the container, word 3 carries the second argument and word 4 carries
  // CT_FAKE_SIM_SIGNATURE.
  CT_Split(ctx, 1, 6);
  std::vector<u32> w = LastRequest(CT_SPLIT);
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(w[3], 6u);
  EXPECT_EQ(w[4], CT_FAKE_SIM_SIGNATURE);
  Force(CT_SPLIT_BROKEN2, CT_SPLIT_DONE);
  CT_SplitBrokenTwo(ctx, 1);
  w = LastRequest(CT_SPLIT_BROKEN2);
  // CT_SplitBrokenTwo sends zeros in words 3 and 4.
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[4], 0u);
  Force(CT_PAUSE_IO, CT_PAUSE_SUCCESS);
  CT_PauseIo(ctx, 4, 5, 6);
  w = LastRequest(CT_PAUSE_IO);
  // The three CT_PauseIo arguments go out in words 2 to 4, in the order they are passed.
  EXPECT_EQ((std::vector<u32>{w[2], w[3], w[4]}), (std::vector<u32>{4, 5, 6}));
  Force(CT_VOLUME_ADD2, CT_VOLUME_ADDED);
  CT_VolumeAdd2(ctx, 0, 3);
  // Word 3 carries the container being added.
  EXPECT_EQ(LastRequest(CT_VOLUME_ADD2)[3], 3u);
  // Every request is a FIB 500 of VM command 2 with the receive length set.
  for (const json& e : emu.RequestLog()) {
    if (!e.contains("fib") || e["fib"]["Command"] != 500 || e["fib"]["words"][0] != 2) continue;
    EXPECT_EQ(e["fib"]["Size"], 464);
    EXPECT_EQ(e["fib"]["StructType"], 1);
  }
}

TEST_F(CtWrapperTest, EventRegistrationSentOnceForReadWrite) {
  // SetUp opened the adapter read-write. The second call finds eventUpdateSent already set and
  // sends nothing, so only one CT_OPEN_READ_WRITE request reaches the controller.
  CT_UpdateEvents(ctx);
  CT_UpdateEvents(ctx);
  EXPECT_EQ(CountRequests(CT_OPEN_READ_WRITE), 1u);
  EXPECT_EQ(ctx->eventUpdateSent, 1u);
}

// ---- what needs no controller --------------------------------------------------------

TEST(CtStatusNames, LookupIsBounded) {
  // CT_STATUS_NAME_COUNT is the first code past the name table, so it and every higher code, up to
  // 0xFFFFFFFF, give an empty name. CT_DebugPrintStatus is called with out-of-range codes and only
  // needs to return.
  EXPECT_STREQ(CT_StatusName(CT_OK), "CT_OK");
  EXPECT_STREQ(CT_StatusName(CT_DESTROY_DONE), "CT_DESTROY_DONE");
  EXPECT_STREQ(CT_StatusName(CT_STATUS_NAME_COUNT), "");
  EXPECT_STREQ(CT_StatusName(CT_CONTAINER_DEAD), "") << "335 lies above the firmware's table";
  EXPECT_STREQ(CT_StatusName(0xFFFFFFFFu), "");
  CT_DebugPrintStatus(-1);
  CT_DebugPrintStatus(336);
}

TEST(CtControllerTypes, MapToApiTypes) {
  // Each row pairs a controller type with the API type expected for it. Every controller type not
  // listed maps to 22, like 5, 7 and 99.
  const u32 expected[][2] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {4, 4}, {8, 21}, {5, 22}, {7, 22}, {99, 22}};
  for (const auto& row : expected) EXPECT_EQ(CT_GetFsaCtrType(row[0]), row[1]) << row[0];
}

TEST(CtGenerations, EqualByAge) {
  // Each generation is built from a single value. Only generations with equal values compare
  // equal.
  tag_FSA_GENERATION a{5}, b{5}, c{6};
  EXPECT_EQ(CT_IsGenerationEqual(&a, &b), 1);
  EXPECT_EQ(CT_IsGenerationEqual(&a, &c), 0);
}

}  // namespace
