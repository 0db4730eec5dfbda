// The emulator's SMART, defect and bus-information device methods and its
// pause of host I/O, driven through its dispatch table: requests it must
// refuse leave the model as it was, and the pause ends on the model clock.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"

namespace ctlemu {
namespace {

// A services stub whose clock the test sets by hand through `now`, so that the pause's end can be
// reached to the millisecond. Raised events are discarded.
class Clock : public EmulatorServices {
 public:
  void RaiseEvent(int, const _FIB&) override {}
  u64 NowMs() const override { return now; }
  u64 now = 0;
};

// A container-command FIB with only its header filled in. Every payload byte starts at zero, and
// `size` is the payload size the handler sees.
_FIB Request(u16 size) {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_SENT;
  fib.Command = ContainerCommand;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = size;
  fib.SenderSize = FSA_FIB_SIZE;
  return fib;
}

// Drive 0 keeps SMART data, drive 1 has none, drive 2 allows no change,
// drive 3 has failed and drive 4 is pulled; drive 0 has 20 grown defects.
AdapterModel Model() {
  // Five disks with targets 0 to 4 are appended, each of 1 << 21 = 2097152 sectors. Per-drive
  // traits are then set on list entries 0 to 4.
  AdapterModel a = DefaultAdapter(0);
  for (u32 t = 0; t < 5; ++t) {
    Disk d;
    d.target = t;
    d.capacitySectors = 1u << 21;
    a.disks.list.push_back(d);
  }
  a.disks.list[0].smart.mrie = 4;
  // Drive 0 gets twenty grown defects at blocks 1000 to 1019, and TheLastDefectsOfAList reads the
  // last five of them.
  for (u32 i = 0; i < 20; ++i) a.disks.list[0].grownDefects.push_back(1000 + i);
  a.disks.list[1].smart.supported = false;
  SmartData& fixed = a.disks.list[2].smart;
  // Every changeable flag of drive 2 is cleared, so no mode select on it can change a field.
  fixed.mrieChangeable = fixed.dexcptChangeable = fixed.logerrChangeable = fixed.perfChangeable = false;
  fixed.reportCountChangeable = fixed.intervalChangeable = fixed.testChangeable = false;
  a.disks.list[3].state = DiskState::Failed;
  a.disks.list[4].state = DiskState::Pulled;
  // There are two channels, and only channel 1 gets a host id and bus code of its own. Channel 0
  // keeps the defaults that the bus-information test checks.
  a.cluster.channels.resize(2);
  a.cluster.channels[1].hostId = 5;
  a.cluster.channels[1].busCode = 3;
  return a;
}

// Members are public: the table's cases send through them.
class DriveMethodTest : public ::testing::Test {
 public:
  DriveMethodTest() : adapter(Model()) {}
  void SetUp() override { RegisterBuiltinHandlers(); }

  // Sends method `method` to drive `target` with `record`; the method status
  // (the record takes the reply).
  template <class T>
  u32 Method(u32 target, u32 method, T* record) {
    _FIB fib = Request(static_cast<u16>(SCSI_METHOD_DATA_OFFSET + sizeof(T)));
    FibSetPayloadWord(fib, 0, VM_DeviceMethod);
    FibSetPayloadWord(fib, 1, SCSI_METHOD_HEAD_WORD1);
    FibSetPayloadWord(fib, 2, adapter.settings.scsiMethod);
    FibSetPayloadWord(fib, 3, target);
    FibSetPayloadWord(fib, 4, method);
    std::memcpy(fib.data + SCSI_METHOD_DATA_OFFSET, record, sizeof(T));
    FibCall call{adapter, fib, clock};
    EXPECT_EQ(0, DispatchFib(call));
    // The reply is copied back over the caller's record so that callers can read the drive's
    // answer in place.
    std::memcpy(record, fib.data + SCSI_METHOD_DATA_OFFSET, sizeof(T));
    return FibPayloadWord(fib, 0);
  }
  // A container-configuration command; its result word 0.
  u32 Ct(u32 command, u32 p0 = 0, u32 p1 = 0, u32 p2 = 0) {
    // The payload is laid out as a CT_PAYLOAD with up to three parameters. The command's result
    // comes back in param[0].
    _FIB fib = Request(CT_FIB_SIZE);
    CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
    p->vmCommand = VM_ContainerConfig;
    p->ctCommand = command;
    p->param[0] = p0;
    p->param[1] = p1;
    p->param[2] = p2;
    FibCall call{adapter, fib, clock};
    EXPECT_EQ(0, DispatchFib(call));
    // The reply overwrites vmCommand, and every Ct call expects it to read 0 whatever result
    // param[0] holds.
    EXPECT_EQ(0u, p->vmCommand);
    return p->param[0];
  }
  bool PausedAnswer() {
    // A 4-byte IsAdapterPaused request sent on the same clock, so its answer follows whatever
    // clock.now holds at the moment of the call.
    _FIB fib = Request(4);
    fib.Command = IsAdapterPaused;
    FibCall call{adapter, fib, clock};
    EXPECT_EQ(0, DispatchFib(call));
    return FibPayloadWord(fib, 0) != 0;
  }

  AdapterModel adapter;
  Clock clock;
};

// A mode-sense request for the IE page. The page-control value is shifted into the control byte
// beside the page code, and the table's senseDefaultValues case passes 2 as that value.
SCSI_MODE_SENSE_IE Sense(u8 control) {
  SCSI_MODE_SENSE_IE rq{};
  rq.control = static_cast<u8>(SCSI_IE_PAGE_CODE | control << SCSI_PAGE_CONTROL_SHIFT);
  rq.blockLength = SCSI_MODE_BLOCK_LENGTH;
  return rq;
}

// A mode-select request with a complete IE page header, meaning code and length, plus the given
// MRIE. The refusal table changes one field of it at a time.
SCSI_MODE_SELECT_IE Select(u8 mrie) {
  SCSI_MODE_SELECT_IE rq{};
  rq.control = SCSI_IE_PAGE_CODE;
  rq.blockLength = SCSI_MODE_BLOCK_LENGTH;
  rq.page.code = SCSI_IE_PAGE_CODE;
  rq.page.length = SCSI_IE_PAGE_LENGTH;
  rq.page.mrie = mrie;
  return rq;
}

// A defect-data request. The token and list count are checked against what SCSI_METHOD_DEFECT_SIZE
// reported, while `first` and `number` choose the window of entries.
SCSI_DEFECT_DATA Defects(u32 token, u32 count, u32 first, u32 number, u8 list = SCSI_DEFECT_GROWN) {
  SCSI_DEFECT_DATA rq{};
  rq.list = list;
  rq.token = token;
  rq.listCount = count;
  rq.first = first;
  rq.number = number;
  return rq;
}

// One refused request: its test name, a sender that returns the method status, and the status
// expected.
struct RefusalCase {
  const char* name;
  u32 (*send)(DriveMethodTest&);
  u32 status;
};

class Refusals : public DriveMethodTest, public ::testing::WithParamInterface<RefusalCase> {};

// The adapter is saved to JSON before and after the request, and equal text shows that the refusal
// changed nothing the save records.
TEST_P(Refusals, ChangeNothing) {
  const json before = SaveAdapter(adapter);
  EXPECT_EQ(GetParam().send(*this), GetParam().status);
  EXPECT_EQ(SaveAdapter(adapter), before);
}

// The record is taken by value so that the table's lambdas can pass temporaries, and Method is
// handed a pointer it can write the reply through.
template <class T>
u32 Send(DriveMethodTest& t, u32 target, u32 method, T record) {
  return t.Method(target, method, &record);
}

// Grown defects of drive 0, asked for with its token (shifted to make it wrong).
u32 GrownDefects(DriveMethodTest& t, u32 count, u32 first, u32 number, u32 tokenShift = 0,
                 u8 list = SCSI_DEFECT_GROWN) {
  // The defect size is asked first so that the token is the drive's current one, and a tokenShift
  // of 1 makes it wrong by one. This size request must succeed, so any refusal comes from the data
  // request alone.
  SCSI_DEFECT_SIZE size{};
  EXPECT_EQ(kMethodOk, t.Method(0, SCSI_METHOD_DEFECT_SIZE, &size));
  return Send(t, 0, SCSI_METHOD_DEFECT_DATA, Defects(size.token + tokenShift, count, first, number, list));
}

// Drive 0 holds 20 grown defects. Count 19 does not match it, and numbers 0 and 16 are both
// refused. First 10 with 11 entries would end at 21, past 20. First 0xFFFFFFFF plus 2 wraps to 1
// in u32, so the range check must not rely on that sum. The list 'x' is not the grown list.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        RefusalCase{"senseOtherPage", [](DriveMethodTest& t) {
                      SCSI_MODE_SENSE_IE rq = Sense(SCSI_PAGE_CURRENT);
                      // 0x08 replaces the whole control byte, so it no longer names the IE page.
                      rq.control = 0x08;
                      return Send(t, 0, SCSI_METHOD_MODE_SENSE_IE, rq);
                    }, kBadRequest},
        RefusalCase{"senseDefaultValues", [](DriveMethodTest& t) {
                      return Send(t, 0, SCSI_METHOD_MODE_SENSE_IE, Sense(2));
                    }, kBadRequest},
        RefusalCase{"senseBlockLength", [](DriveMethodTest& t) {
                      SCSI_MODE_SENSE_IE rq = Sense(SCSI_PAGE_CURRENT);
                      // A block length of 8 in place of SCSI_MODE_BLOCK_LENGTH.
                      rq.blockLength = 8;
                      return Send(t, 0, SCSI_METHOD_MODE_SENSE_IE, rq);
                    }, kBadRequest},
        RefusalCase{"changeableWithoutSmart", [](DriveMethodTest& t) {
                      // Drive 1 has smart.supported false, so even its changeable values are
                      // refused.
                      return Send(t, 1, SCSI_METHOD_MODE_SENSE_IE, Sense(SCSI_PAGE_CHANGEABLE));
                    }, kBadRequest},
        RefusalCase{"changeableOfFailed", [](DriveMethodTest& t) {
                      // A failed drive answers not ready, and a pulled one (below) answers no such
                      // device, instead of the sense data.
                      return Send(t, 3, SCSI_METHOD_MODE_SENSE_IE, Sense(SCSI_PAGE_CHANGEABLE));
                    }, kNotReady},
        RefusalCase{"senseOfPulled", [](DriveMethodTest& t) {
                      return Send(t, 4, SCSI_METHOD_MODE_SENSE_IE, Sense(SCSI_PAGE_CURRENT));
                    }, kNoSuchDevice},
        RefusalCase{"selectOfFixedField", [](DriveMethodTest& t) {
                      // Drive 2 allows no change, so an MRIE of 6 cannot be set on it.
                      return Send(t, 2, SCSI_METHOD_MODE_SELECT_IE, Select(6));
                    }, kBadRequest},
        RefusalCase{"selectChangeableValues", [](DriveMethodTest& t) {
                      SCSI_MODE_SELECT_IE rq = Select(6);
                      // The select puts the changeable page control into its control byte, and the
                      // method refuses that.
                      rq.control = SCSI_IE_PAGE_CODE | SCSI_PAGE_CHANGEABLE << SCSI_PAGE_CONTROL_SHIFT;
                      return Send(t, 0, SCSI_METHOD_MODE_SELECT_IE, rq);
                    }, kBadRequest},
        RefusalCase{"selectShortPage", [](DriveMethodTest& t) {
                      SCSI_MODE_SELECT_IE rq = Select(6);
                      // The page length is 6 in place of SCSI_IE_PAGE_LENGTH.
                      rq.page.length = 6;
                      return Send(t, 0, SCSI_METHOD_MODE_SELECT_IE, rq);
                    }, kBadRequest},
        RefusalCase{"selectWithoutSmart", [](DriveMethodTest& t) {
                      return Send(t, 1, SCSI_METHOD_MODE_SELECT_IE, Select(0));
                    }, kBadRequest},
        RefusalCase{"clearOtherRequest", [](DriveMethodTest& t) {
                      // A clear request word of 2 is refused, as is the update record {6, 0}
                      // below.
                      return Send(t, 0, SCSI_METHOD_SMART_CLEAR, u32{2});
                    }, kBadRequest},
        RefusalCase{"updateOtherRequest", [](DriveMethodTest& t) {
                      return Send(t, 0, SCSI_METHOD_SMART_UPDATE, SCSI_SMART_UPDATE{6, 0});
                    }, kBadRequest},
        RefusalCase{"stateOfFailed", [](DriveMethodTest& t) {
                      return Send(t, 3, SCSI_METHOD_SMART_STATE, SCSI_SMART_STATE{});
                    }, kNotReady},
        RefusalCase{"defectsWrongToken", [](DriveMethodTest& t) { return GrownDefects(t, 20, 0, 15, 1); },
                    kBadRequest},
        RefusalCase{"defectsWrongCount", [](DriveMethodTest& t) { return GrownDefects(t, 19, 0, 15); }, kBadRequest},
        RefusalCase{"defectsNone", [](DriveMethodTest& t) { return GrownDefects(t, 20, 0, 0); }, kBadRequest},
        RefusalCase{"defectsSixteen", [](DriveMethodTest& t) { return GrownDefects(t, 20, 0, 16); }, kBadRequest},
        RefusalCase{"defectsPastTheEnd", [](DriveMethodTest& t) { return GrownDefects(t, 20, 10, 11); },
                    kBadRequest},
        RefusalCase{"defectsFarPastTheEnd", [](DriveMethodTest& t) { return GrownDefects(t, 20, 0xFFFFFFFF, 2); },
                    kBadRequest},
        RefusalCase{"defectsOtherList", [](DriveMethodTest& t) { return GrownDefects(t, 20, 0, 1, 0, 'x'); },
                    kBadRequest},
        RefusalCase{"defectsOfFailed", [](DriveMethodTest& t) {
                      // The failed drive 3 answers not ready to the size request itself, so it
                      // never hands out a token.
                      return Send(t, 3, SCSI_METHOD_DEFECT_SIZE, SCSI_DEFECT_SIZE{});
                    }, kNotReady},
        RefusalCase{"wrongLength", [](DriveMethodTest& t) {
                      // A bare u32 is sent as the record in place of a SCSI_SMART_STATE, and the
                      // method refuses it as a bad request.
                      return Send(t, 0, SCSI_METHOD_SMART_STATE, u32{0});
                    }, kBadRequest}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveMethodTest, TheLastDefectsOfAList) {
  SCSI_DEFECT_SIZE size{};
  // The size method reports 20 grown and 0 primary defects.
  ASSERT_EQ(kMethodOk, Method(0, SCSI_METHOD_DEFECT_SIZE, &size));
  EXPECT_EQ(size.grownCount, 20u);
  EXPECT_EQ(size.primaryCount, 0u);
  // Entries 15 to 19 make up a window that ends exactly at the list's end, and entries[4] is block
  // 1000 + 19 = 1019.
  SCSI_DEFECT_DATA rq = Defects(size.token, 20, 15, 5);
  ASSERT_EQ(kMethodOk, Method(0, SCSI_METHOD_DEFECT_DATA, &rq));
  // Block 1019 on 16 heads of 63 sectors: cylinder 1, head 0, sector 11.
  EXPECT_EQ(rq.entries[4].cylinder[2], 1);
  // 16 heads times 63 sectors is 1008 blocks per cylinder, so 1019 - 1008 leaves 11 in cylinder 1.
  EXPECT_EQ(rq.entries[4].head, 0);
  EXPECT_EQ(rq.entries[4].sector[3], 11);
  // entries[5] lies past the five entries asked for, so it keeps the zeros of the request.
  EXPECT_EQ(rq.entries[5].head, 0) << "entries past the number asked are empty";
}

TEST_F(DriveMethodTest, BusInformationCarriesEachChannelsId) {
  FSA_BUS_INFO info{};
  // numberOfBuses is 2 from channels.resize(2). Channel 0 reads host 7 and bus code 1, while
  // channel 1 reads the model's 5 and 3.
  ASSERT_EQ(kMethodOk, Method(0, SCSI_METHOD_BUS_INFO, &info));
  EXPECT_EQ(info.numberOfBuses, 2u);
  EXPECT_EQ(info.hostId[0], 7);
  EXPECT_EQ(info.busCode[0], 1);
  EXPECT_EQ(info.hostId[1], 5);
  EXPECT_EQ(info.busCode[1], 3);
  EXPECT_EQ(info.hostId[2], 7) << "a channel the cluster part does not list has the defaults";
}

TEST_F(DriveMethodTest, PauseLimitsAndItsEndOnTheClock) {
  struct PauseCase {
    u32 seconds, mode, third;
  };
  // Seconds 0 and 151 are both refused, so 150 is the largest length accepted. Mode 2 and a
  // nonzero third parameter are refused too, and each refusal must leave the saved model
  // unchanged.
  for (const PauseCase& c : {PauseCase{0, 0, 0}, PauseCase{151, 0, 0}, PauseCase{5, 2, 0}, PauseCase{5, 0, 1}}) {
    const json before = SaveAdapter(adapter);
    EXPECT_NE(Ct(CT_PAUSE_IO, c.seconds, c.mode, c.third), CT_PAUSE_SUCCESS) << c.seconds << " " << c.mode;
    EXPECT_EQ(SaveAdapter(adapter), before);
  }
  // A release with no pause in place answers not paused.
  EXPECT_EQ(Ct(CT_RELEASE_IO), CT_RELEASE_NOT_PAUSED);
  clock.now = 1000;
  // A pause at 1000 ms for 150 s ends at 1000 + 150 * 1000 = 151000 ms.
  ASSERT_EQ(Ct(CT_PAUSE_IO, 150, 0, 0), CT_PAUSE_SUCCESS);
  EXPECT_EQ(adapter.identity.pauseEndsMs, 151000u);
  EXPECT_TRUE(PausedAnswer());
  // Reads of the disks wait for the release.
  EXPECT_EQ(Ct(CT_READ_DATA, 0, 2), CT_NO_CONTAINER);
  // At 150999 ms the adapter is still paused, and at exactly 151000 it is not, so the end time
  // itself is already outside the pause.
  clock.now = 150999;
  EXPECT_TRUE(PausedAnswer());
  clock.now = 151000;
  EXPECT_FALSE(PausedAnswer()) << "the firmware resumes by itself";
  // Once the clock has ended the pause there is nothing left to release.
  EXPECT_EQ(Ct(CT_RELEASE_IO), CT_RELEASE_NOT_PAUSED);
  // Mode 1 is accepted, and an explicit release then ends the pause before its time.
  ASSERT_EQ(Ct(CT_PAUSE_IO, 1, 1, 0), CT_PAUSE_SUCCESS);
  EXPECT_EQ(Ct(CT_RELEASE_IO), CT_RELEASE_SUCCESS);
  EXPECT_FALSE(PausedAnswer());
  // A controller set to report a pause is released as well.
  adapter.identity.paused = 1;
  EXPECT_TRUE(PausedAnswer());
  EXPECT_EQ(Ct(CT_RELEASE_IO), CT_RELEASE_SUCCESS);
  EXPECT_FALSE(PausedAnswer());
}

}  // namespace
}  // namespace ctlemu
