// The container-configuration handlers in process: each refusal answers the
// controller's status for its cause and leaves the model as it was; a fresh
// partition table or a zero under a mirror that survives it degrades it.
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"
#include "port/fsa_device.h"
#include "support/fib_requests.h"
#include "ctlemu/no_services.h"

namespace ctlemu {
namespace {

// Four disks on bus 0 and a failed one on bus 1 (slice 4); a volume (0) on
// disk 0, a mirror (1) on disks 1 and 2, a volume (2) on disk 3 that the
// fixture locks.
const char* kModel = R"({"adapters":[{"index":0,
  "disks":[{"count":4,"size":"1GiB"},{"bus":1,"size":"1GiB","state":"failed"}],
  "containers":[{"kind":"volume","number":0,"disks":[0],"size":"10MiB"},
                {"kind":"mirror","number":1,"disks":[1,2],"size":"10MiB"},
                {"kind":"volume","number":2,"disks":[3],"size":"10MiB"}]}]})";

constexpr u32 kFailedSlice = 4;
constexpr u32 kNone = 9;  // no container, slice or entry of that number
constexpr u32 kGlobal = 99;

struct Request {
  u32 command;
  u32 param[3];
  std::vector<u8> data;
};

class Handlers {
 public:
  Handlers() : model_(LoadModel(json::parse(kModel))), a(model_.adapters.begin()->second) {
    RegisterBuiltinHandlers();
  }
  // The request's status word; `changed` says whether the handler reported
  // a change.
  u32 Send(const Request& rq, bool* changed = nullptr) {
    _FIB fib = ContainerConfigRequest(rq.command, 0);
    CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
    std::memcpy(p->param, rq.param, sizeof(p->param));
    if (!rq.data.empty()) std::memcpy(p->data, rq.data.data(), rq.data.size());
    FibCall call{a, fib, services_};
    EXPECT_EQ(0, DispatchFib(call));
    EXPECT_EQ(0u, p->vmCommand) << rq.command;
    if (changed) *changed = call.changed;
    return p->param[0];
  }
  u32 Uid(u32 number) { return a.containers.Find(number)->uid; }
  u32 EntryOf(u32 number) { return a.containers.Find(number)->members.at(0); }
  u32 FreeEntry() {
    for (u32 e = 1; e < a.table.entries.size(); ++e)
      if (!a.table.Live(e)) return e;
    return 0;
  }

 private:
  EmulatorModel model_;
  NoServices services_;

 public:
  AdapterModel& a;
};

template <class T>
std::vector<u8> Bytes(const T& record) {
  std::vector<u8> out(sizeof(T));
  std::memcpy(out.data(), &record, sizeof(T));
  return out;
}

std::vector<u8> Name(const char* text) {
  std::vector<u8> out(CT_NAME_SIZE, 0);
  std::memcpy(out.data(), text, std::strlen(text));
  return out;
}

struct Case {
  const char* name;
  std::function<Request(Handlers&)> request;
  u32 status;
};

TEST(CtRefusals, EachCauseAnswersItsStatusAndChangesNothing) {
  const Case cases[] = {
      // Containers the request names that do not exist.
      {"nameOfNone", [](Handlers&) { return Request{CT_READ_NAME, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"uidOfNone", [](Handlers&) { return Request{CT_CID_TO_32BITS_UID, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"deadTestOfNone", [](Handlers&) { return Request{CT_IS_CONTAINER_DEAD, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"destroyOfNone", [](Handlers&) { return Request{CT_DESTROY_CONTAINER, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"lockOfNone", [](Handlers&) { return Request{CT_LOCK_CONTAINER, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"flushOfNone", [](Handlers&) { return Request{CT_FLUSH, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"userFlagsOfNone", [](Handlers&) { return Request{CT_WRITE_USER_FLAGS, {kNone, 1}, {}}; },
       kReplyNoSuchContainer},
      {"writeNameOfNone", [](Handlers&) { return Request{CT_WRITE_NAME, {kNone}, Name("x")}; },
       kReplyNoSuchContainer},
      {"delayOfNone", [](Handlers&) { return Request{CT_MIRROR_DELAY, {kNone, 1}, {}}; }, CT_DELAY_BAD_CONTAINER},
      {"cacheFlushOfNone", [](Handlers&) { return Request{CT_FLUSH_CACHE, {kNone}, {}}; }, kReplyNoSuchContainer},
      {"sparesOfNoUid", [](Handlers&) { return Request{CT_GET_FAILOVER_DATA, {12345, CT_UID_ADDRESSING}, {}}; },
       kReplyNoSuchContainer},
      // A container of another kind than the command reads.
      {"mirrorStatusOfAVolume", [](Handlers&) { return Request{CT_MIRROR_STATUS, {0}, {}}; }, kReplyWrongKind},
      {"snapshotInfoOfAMirror", [](Handlers&) { return Request{CT_GET_SNAPSHOT_INFO, {1}, {}}; }, kReplyWrongKind},
      // Values the command does not take.
      {"delayAbove100", [](Handlers&) { return Request{CT_MIRROR_DELAY, {0, 101}, {}}; }, kReplyBadParameter},
      {"userFlagsAbove16Bits", [](Handlers&) { return Request{CT_WRITE_USER_FLAGS, {0, 0x10000}, {}}; },
       kReplyBadParameter},
      {"unprintableName", [](Handlers&) { return Request{CT_WRITE_NAME, {0}, Name("a\tb")}; }, kReplyBadParameter},
      {"zeroOfNeitherKind", [](Handlers&) { return Request{CT_ZERO_CONTAINER_SPACE, {0, 5}, {}}; }, kReplyBadParameter},
      {"mirrorsOfNoDisks",
       [](Handlers&) {
         MirrorCommand m{};
         m.container = 0;
         return Request{CT_GEN_MIRROR2, {}, Bytes(m)};
       },
       kReplyBadParameter},
      {"cacheSettingAbove8Bits",
       [](Handlers&) {
         CacheSetCommand c{};
         c.readSetting = 0x100;
         return Request{CT_CACHE_SET, {}, Bytes(c)};
       },
       kReplyBadParameter},
      {"verifySwitchOf2", [](Handlers&) { return Request{CT_START_CONTAINER_VERIFY, {2}, {}}; }, kReplyBadParameter},
      {"sparesAddressedByNumber", [](Handlers& h) { return Request{CT_GET_FAILOVER_DATA, {h.Uid(1), 0}, {}}; },
       kReplyBadParameter},
      // In use: locked, a member of a container, or a spare already.
      {"readOnlyOfALockedOne", [](Handlers&) { return Request{CT_MAKE_READ_ONLY, {2}, {}}; }, kReplyInUse},
      {"nameOfALockedOne", [](Handlers&) { return Request{CT_WRITE_NAME, {2}, Name("x")}; }, kReplyInUse},
      {"spareOnAMember", [](Handlers& h) { return Request{CT_ASSIGN_FAILOVER, {h.Uid(1), 1, CT_UID_ADDRESSING}, {}}; },
       kReplyInUse},
      {"globalSpareOnADiskWithPartitions", [](Handlers&) { return Request{CT_ASSIGN_FAILOVER, {kGlobal, 0}, {}}; },
       kReplyInUse},
      {"zeroOfALiveEntry", [](Handlers& h) { return Request{CT_ZERO_PAR_ENTRY, {h.EntryOf(0)}, {}}; }, kReplyInUse},
      {"freshMbrUnderAContainer", [](Handlers&) { return Request{CT_WRITE_MBR, {0}, {}}; }, kReplyInUse},
      {"entryMoved",
       [](Handlers& h) {
         Partition p = h.a.table.entries[h.EntryOf(0)];
         p.startSector += 128;
         return Request{CT_UPDATE_PARTITION, {}, Bytes(p)};
       },
       kReplyInUse},
      // In no state for it: no redundancy, a failed disk.
      {"spareOfAVolume", [](Handlers& h) { return Request{CT_ASSIGN_FAILOVER, {h.Uid(0), 3, CT_UID_ADDRESSING}, {}}; },
       kReplyWrongState},
      {"spareOnAFailedDisk",
       [](Handlers& h) { return Request{CT_ASSIGN_FAILOVER, {h.Uid(1), kFailedSlice, CT_UID_ADDRESSING}, {}}; },
       kReplyWrongState},
      // Slices, entries and records that do not exist.
      {"spareOnNoSlice",
       [](Handlers& h) { return Request{CT_ASSIGN_FAILOVER, {h.Uid(1), kNone, CT_UID_ADDRESSING}, {}}; },
       kReplyNoSuchSlice},
      {"sliceInfoOfNone", [](Handlers&) { return Request{CT_GET_SLICE_INFO, {kNone}, {}}; }, kReplyNoSuchSlice},
      {"mbrOfNoSlice", [](Handlers&) { return Request{CT_READ_MBR, {kNone}, {}}; }, kReplyNoSuchSlice},
      {"entry0", [](Handlers&) { return Request{CT_GET_PARTITION_INFO, {0}, {}}; }, kReplyNoSuchEntry},
      {"recordPastTheLast", [](Handlers&) { return Request{CT_READ_PARTITION, {0, 0, 50}, {}}; }, kReplyNoSuchEntry},
      {"clearOfNoSpare", [](Handlers&) { return Request{CT_CLEAR_FAILOVER, {kGlobal, 3}, {}}; }, kReplyNoSuchEntry},
      {"updateOfAFreeEntry",
       [](Handlers& h) {
         Partition p{};
         p.entry = h.FreeEntry();
         return Request{CT_UPDATE_PARTITION, {}, Bytes(p)};
       },
       kReplyNoSuchEntry},
      // Disks that cannot be read, and reads a pause holds back.
      {"mbrOfAFailedDisk", [](Handlers&) { return Request{CT_READ_MBR, {kFailedSlice}, {}}; }, kReplyDiskUnreadable},
      {"recordsOfAFailedDisk", [](Handlers&) { return Request{CT_GET_DISK_PARTITIONS, {kFailedSlice}, {}}; },
       kReplyDiskUnreadable},
      {"readWhilePaused",
       [](Handlers& h) {
         h.a.identity.pauseEndsMs = 1000;
         return Request{CT_READ_DATA, {0, 2}, {}};
       },
       kReplyIoPaused},
  };
  for (const Case& c : cases) {
    Handlers h;
    ASSERT_EQ(DiskState::Failed, h.a.disks.list.at(kFailedSlice).state);
    ASSERT_EQ(CT_LOCK_OK, h.Send({CT_LOCK_CONTAINER, {2}, {}}));
    const Request rq = c.request(h);
    const json before = SaveAdapter(h.a);
    bool changed = true;
    EXPECT_EQ(c.status, h.Send(rq, &changed)) << c.name;
    EXPECT_FALSE(changed) << c.name;
    EXPECT_EQ(before, SaveAdapter(h.a)) << c.name;
  }
  // The causes the firmware gives no status of its own answer the
  // missing-container one, which no caller reads as done; the others are
  // the controller's own.
  for (u32 status : {kReplyBadParameter, kReplyNoSuchSlice, kReplyNoSuchEntry, kReplyWrongKind,
                     kReplyDiskUnreadable, kReplyIoPaused})
    EXPECT_EQ(CT_NO_CONTAINER, status);
  EXPECT_EQ(CT_SCRUB_WRONG_STATE, kReplyWrongState);
}

// A disk that waits as a hot spare takes no container's piece: a mirror
// made onto it and a volume grown onto it are refused and nothing changes;
// a spare taken by a rebuild may carry other pieces.
TEST(CtRefusals, NoPieceIsLaidOnAWaitingSpare) {
  EmulatorModel model = LoadModel(json::parse(R"({"adapters":[{"index":0,
    "disks":[{"count":4,"size":"1GiB"}],
    "containers":[{"kind":"volume","number":0,"disks":[0],"size":"40MiB"},
                  {"kind":"volume","number":1,"disks":[1],"size":"40MiB"}],
    "spares":[{"key":99,"slices":[2]}]}]})"));
  RegisterBuiltinHandlers();
  NoServices services;
  AdapterModel& a = model.adapters.begin()->second;
  auto send = [&](u32 command, std::vector<u32> params) {
    _FIB fib = ContainerConfigRequest(command, 0);
    CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
    for (size_t i = 0; i < params.size(); ++i) p->param[i] = params[i];
    FibCall call{a, fib, services};
    EXPECT_EQ(0, DispatchFib(call));
    return p->param[0];
  };
  const json before = SaveAdapter(a);
  EXPECT_NE(CT_MIRROR_START, send(CT_GEN_MIRROR, {0, 2}));
  EXPECT_EQ(before, SaveAdapter(a));
  EXPECT_NE(CT_VOLUME_ADDED, send(CT_VOLUME_ADD, {1, 2, 81920}));
  EXPECT_EQ(before, SaveAdapter(a));
  // Another disk takes both.
  EXPECT_EQ(CT_MIRROR_START, send(CT_GEN_MIRROR, {0, 3}));
  EXPECT_EQ(CT_VOLUME_ADDED, send(CT_VOLUME_ADD, {1, 3, 81920}));
  EXPECT_TRUE(CheckController(a).empty());
}

// A fresh partition table, or a zero (which starts at the disk's first
// block), forgets what the disk held: a container that needs it refuses the
// request and nothing changes; a mirror that keeps a live half is left
// degraded, its member there dead and its slot empty, and the model holds.
// The two requests that wipe a disk's partition records, with the status
// each answers when it is carried out and when a container refuses it.
u32 FreshMbr(Handlers& h, u32 slice) { return h.Send({CT_WRITE_MBR, {slice}, {}}); }
u32 Zero(Handlers& h, u32 slice) {
  SCSI_START_TASK rq{};
  rq.task = SCSI_TASK_ZERO;
  rq.driveHandle = h.a.disks.list.at(slice).DriveHandle();
  _FIB fib = RequestFib(ContainerCommand, static_cast<u16>(SCSI_METHOD_DATA_OFFSET + sizeof(rq)),
                        {VM_DeviceMethod, SCSI_METHOD_HEAD_WORD1, h.a.settings.scsiMethod, 0, SCSI_METHOD_START_TASK});
  std::memcpy(fib.data + SCSI_METHOD_DATA_OFFSET, &rq, sizeof(rq));
  NoServices services;
  FibCall call{h.a, fib, services};
  EXPECT_EQ(0, DispatchFib(call));
  return FibPayloadWord(fib, 0);
}
const struct DiskWipe {
  const char* name;
  std::function<u32(Handlers&, u32)> send;
  u32 accepted, refused;
} kDiskWipes[] = {{"fresh MBR", FreshMbr, CT_OK, kReplyInUse}, {"zero", Zero, kMethodOk, kDriveInUse}};

TEST(CtRefusals, ADiskChangeDegradesAMirrorThatSurvivesIt) {
  for (const DiskWipe& r : kDiskWipes) {
    Handlers h;
    const json before = SaveAdapter(h.a);
    EXPECT_EQ(r.refused, r.send(h, 0)) << r.name << ": the volume's only disk";
    EXPECT_EQ(before, SaveAdapter(h.a)) << r.name;

    const u32 gone = h.a.containers.Find(1)->members.at(0);
    EXPECT_EQ(r.accepted, r.send(h, 1)) << r.name << ": one half of the mirror";
    const Container& mirror = *h.a.containers.Find(1);
    EXPECT_EQ(1u, mirror.deadMask) << r.name;
    EXPECT_EQ(0u, mirror.members.at(0)) << r.name;
    EXPECT_FALSE(h.a.table.Live(gone)) << r.name;
    EXPECT_TRUE(h.a.disks.list.at(1).records.empty()) << r.name;
    EXPECT_EQ(1u, h.a.table.entries[mirror.members.at(1)].deadMask) << r.name;
    EXPECT_TRUE(CheckController(h.a).empty()) << r.name << ": " << ::testing::PrintToString(CheckController(h.a));

    const json degraded = SaveAdapter(h.a);
    EXPECT_EQ(r.refused, r.send(h, 2)) << r.name << ": the mirror's last live half";
    EXPECT_EQ(degraded, SaveAdapter(h.a)) << r.name;
  }
}

// A container taken offline is its records on the disks: a fresh partition
// table or a zero of the disk that held them all forgets it, so that it is
// no longer kept to be brought back. A mirror with a half left on another
// disk, and a container whose records lie on other disks, are kept.
TEST(CtRefusals, ADiskChangeForgetsTheOfflineContainerWhoseRecordsItHeld) {
  for (const DiskWipe& r : kDiskWipes) {
    Handlers h;
    for (u32 n : {0u, 1u, 2u}) {
      ASSERT_TRUE(ModelDrainContainer(h.a, n).Ok()) << n;
      ASSERT_TRUE(ModelTakeOffline(h.a, n).Ok()) << n;
    }
    EXPECT_EQ(r.accepted, r.send(h, 0)) << r.name << ": the offline volume's disk";
    EXPECT_EQ(r.accepted, r.send(h, 1)) << r.name << ": one half of the offline mirror";
    EXPECT_EQ(h.a.containers.offline.count(0), 0u) << r.name;
    EXPECT_EQ(h.a.containers.offline.count(1), 1u) << r.name;
    EXPECT_EQ(h.a.containers.offline.count(2), 1u) << r.name;
    EXPECT_TRUE(CheckController(h.a).empty()) << r.name << ": " << ::testing::PrintToString(CheckController(h.a));
    // The volume on the disk nothing wiped comes back.
    EXPECT_TRUE(ModelBringOnline(h.a, 2).Ok()) << r.name;
    EXPECT_EQ(r.accepted, r.send(h, 2)) << r.name << ": the offline mirror's other half";
    EXPECT_TRUE(h.a.containers.offline.empty()) << r.name;
    EXPECT_TRUE(CheckController(h.a).empty()) << r.name << ": " << ::testing::PrintToString(CheckController(h.a));
  }
}

}  // namespace
}  // namespace ctlemu
