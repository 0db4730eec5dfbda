// The emulator's enclosure processors, driven through its dispatch table:
// each switch has its physical effect on the model (even sub-commands switch
// on), the status record shows what the model holds, slots follow their
// disks, failures raise their enclosure events, a processor the controller
// cannot reach fails every request naming it, and every refused request
// leaves the model as it was.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/containers.h"
#include "ctlemu/model/enclosures.h"
#include "ctlemu/model/invariants.h"
#include "port/fsa_aif.h"
#include "port/fsa_ct.h"
#include "port/fsa_enclosure.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

// A services stub with a settable clock. Events are not kept here: tests read them from the
// adapter's own record, a.events.
class Clock : public EmulatorServices {
 public:
  void RaiseEvent(int, const _FIB&) override {}
  u64 NowMs() const override { return now; }
  u64 now = 0;
};

// `status` is the reply's vmCommand word, and `reply` is a copy of the whole payload after
// dispatch.
struct Answer {
  u32 status;
  CT_PAYLOAD reply;
};

// The default controller: disks at 0:0-3 and 1:0-3, one processor at 0:6
// with slots at ids 0-5, 8 and 9.
class EnclosureRequestTest : public ::testing::Test {
 public:
  // `a` is a reference into `model`, which is declared before it and so built first. Assigning to
  // `a` later replaces that adapter's contents and does not rebind the reference.
  EnclosureRequestTest() : model(DefaultModel()), a(model.adapters.at(0)) {}
  void SetUp() override { RegisterBuiltinHandlers(); }

  // The command goes in the high 16 bits of ctCommand and the sub-command in the low 16. param[0]
  // names the processor, param[1] the component and param[2] the value. A session is passed only
  // when a reply may come in packets.
  Answer Send(u32 command, u32 sub, u32 p1, u32 p2 = 0, u32 p3 = 0, SessionHold* session = nullptr) {
    _FIB fib = ContainerConfigRequest(command << 16 | sub, ECM_STATUS_REPLY_SIZE, 0, 0, VM_EnclosureMgt);
    CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
    p->param[0] = p1;
    p->param[1] = p2;
    p->param[2] = p3;
    FibCall call{a, fib, clock};
    call.session = session;
    EXPECT_EQ(DispatchFib(call), 0);
    // The answer is read back after dispatch, so `status` is whatever the handler wrote into
    // vmCommand.
    Answer answer{p->vmCommand, *p};
    return answer;
  }
  EcmStatusReply Status() {
    // Asks processor 0 for the status of all its components, and the request must succeed.
    const Answer s = Send(ECM_CMD_ENCLOSURE, ECM_SUB_STATUS, 0, ECM_ALL_COMPONENTS);
    EXPECT_EQ(s.status, ECM_STS_OK);
    EcmStatusReply r;
    std::memcpy(&r, s.reply.data, sizeof(r));
    return r;
  }
  // The enclosure events raised so far: {processor, component, code}.
  std::vector<std::vector<u32>> EnclosureEvents() const {
    std::vector<std::vector<u32>> out;
    for (const _FIB& aif : a.events->Recent()) {
      u32 w[4];
      // Each event's words start AIF_DATA_OFFSET bytes into its FIB. The first word tells the kind
      // of event, and only ECM_NOTIFY_ENCLOSURE events are kept.
      std::memcpy(w, reinterpret_cast<const u8*>(&aif) + AIF_DATA_OFFSET, sizeof(w));
      if (w[0] == ECM_NOTIFY_ENCLOSURE) out.push_back({w[1], w[2], w[3]});
    }
    return out;
  }
  Enclosure& E() { return a.enclosures.list[0]; }

  Clock clock;
  EmulatorModel model;
  AdapterModel& a;
};

TEST_F(EnclosureRequestTest, CountAndConfigurationComeFromTheModel) {
  const Answer count = Send(ECM_CMD_PROCESSOR_COUNT, ECM_SUB_COUNT, 0);
  ASSERT_EQ(count.status, ECM_STS_OK);
  u32 n;
  // The processor count is read from the first 4 bytes of the reply data.
  std::memcpy(&n, count.reply.data, 4);
  EXPECT_EQ(n, 1u);

  const Answer c = Send(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG, 0);
  ASSERT_EQ(c.status, ECM_STS_OK);
  EXPECT_EQ(c.reply.ctCommand, ECM_CMD_ENCLOSURE << 16 | ECM_SUB_CONFIG) << "the command word is echoed";
  EcmConfigReply r;
  std::memcpy(&r, c.reply.data, sizeof(r));
  EXPECT_EQ(r.standard, ECM_STANDARD_SAFTE);
  EXPECT_EQ(r.fans, 2u);
  EXPECT_EQ(r.powerSupplies, 2u);
  EXPECT_EQ(r.slots, 8u);
  EXPECT_EQ(r.doors, 1u);
  EXPECT_EQ(r.sensors, 2u);
  EXPECT_NE(r.speaker, 0u);
  EXPECT_EQ(r.bus, 0);
  EXPECT_EQ(r.target, 6);
  EXPECT_EQ(r.diagnostic, ECM_DIAGNOSTIC_PASSED);

  // Slots sit at the channel's ids around the processor's and the controller's.
  const EcmStatusReply s = Status();
  // The slot ids skip 6 and 7, which belong to the processor and the controller. Only the first
  // four slots hold disks.
  const u8 ids[] = {0, 1, 2, 3, 4, 5, 8, 9};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.slotAddress[i].target, ids[i]) << i;
    EXPECT_EQ((s.slotFlags[i] & ECM_SLOT_OCCUPIED) != 0, i < 4) << "slot " << i << " holds a disk";
  }
}

// `before` sets the enclosure to the opposite state, so that `after` can pass only through the
// request's own effect. p2 names the component and p3 carries the value.
struct SwitchCase {
  const char* name;
  u32 command, sub, p2, p3;
  std::function<void(Enclosure&)> before;
  std::function<bool(const Enclosure&)> after;
};

TEST_F(EnclosureRequestTest, EachSwitchHasItsPhysicalEffect) {
  const std::vector<SwitchCase> cases = {
      {"alarm on", 2, 0x100, 0, 0, [](Enclosure& e) { e.alarm = false; }, [](const Enclosure& e) { return e.alarm; }},
      {"alarm off", 2, 0x101, 0, 0, [](Enclosure& e) { e.alarm = true; }, [](const Enclosure& e) { return !e.alarm; }},
      {"door locked", 2, 0x114, 0, 0, [](Enclosure& e) { e.doorLocked = false; },
       [](const Enclosure& e) { return e.doorLocked; }},
      {"door unlocked", 2, 0x115, 0, 0, [](Enclosure& e) { e.doorLocked = true; },
       [](const Enclosure& e) { return !e.doorLocked; }},
      {"supply on", 5, 0x800, 1, 0, [](Enclosure& e) { e.powerSupplies[1].on = false; },
       [](const Enclosure& e) { return e.powerSupplies[1].on && e.powerSupplies[0].on; }},
      {"supply off", 5, 0x801, 1, 0, [](Enclosure&) {},
       [](const Enclosure& e) { return !e.powerSupplies[1].on && e.powerSupplies[0].on; }},
      {"fan off", 4, 0x600, 1, 0, [](Enclosure&) {}, [](const Enclosure& e) { return e.fans[1].speed == 0; }},
      {"fan speed 2", 4, 0x602, 0, 0, [](Enclosure&) {}, [](const Enclosure& e) { return e.fans[0].speed == 2; }},
      {"fan default", 4, 0x604, 0, 0, [](Enclosure& e) { e.fans[0].speed = 1; },
       [](const Enclosure& e) { return e.fans[0].speed == kFanSpeedDefault; }},
      {"identify", 3, 0x402, 2, 0, [](Enclosure&) {}, [](const Enclosure& e) { return e.slots[2].identify; }},
      {"identify stop", 3, 0x403, 2, 0, [](Enclosure& e) { e.slots[2].identify = true; },
       [](const Enclosure& e) { return !e.slots[2].identify; }},
      {"prepare", 3, 0x401, 1, 0, [](Enclosure&) {},
       [](const Enclosure& e) { return e.slots[1].prepared && !e.slots[1].activated; }},
      {"activate", 3, 0x400, 1, 0, [](Enclosure& e) { e.slots[1].prepared = true, e.slots[1].activated = false; },
       [](const Enclosure& e) { return !e.slots[1].prepared && e.slots[1].activated; }},
      {"threshold", 6, 0x1000, 0, 99, [](Enclosure&) {}, [](const Enclosure& e) { return e.threshold == 99; }},
      {"interval", 2, 0x117, 0, 90, [](Enclosure&) {}, [](const Enclosure& e) { return e.intervalSeconds == 90; }},
  };
  for (const SwitchCase& c : cases) {
    // Adapter 0 of a new default model is moved into `a` for each case, so earlier cases leave
    // nothing behind.
    EmulatorModel fresh = DefaultModel();
    a = std::move(fresh.adapters.at(0));
    c.before(E());
    const Answer r = Send(c.command, c.sub, 0, c.p2, c.p3);
    EXPECT_EQ(r.status, ECM_STS_OK) << c.name;
    EXPECT_TRUE(c.after(E())) << c.name;
    // The request's component and value parameters come back unchanged in the reply.
    EXPECT_EQ(r.reply.param[1], c.p2) << c.name << ": the parameters are echoed";
    EXPECT_EQ(r.reply.param[2], c.p3) << c.name;
  }
}

TEST_F(EnclosureRequestTest, TheStatusRecordShowsSwitchesAndFailures) {
  // The alarm, the door lock and supply 0 being switched off all go through requests, while fan 1
  // and supply 1 fail through model setters, which return "" on success.
  Send(ECM_CMD_ENCLOSURE, ECM_SUB_ALARM_ON, 0);
  Send(ECM_CMD_ENCLOSURE, ECM_SUB_DOOR_LOCK, 0, 0);
  Send(ECM_CMD_POWER, ECM_SUB_POWER_OFF, 0, 0);
  ASSERT_EQ(ModelSetEnclosureFan(a, 0, 1, EnclosurePartState::Failed), "");
  ASSERT_EQ(ModelSetEnclosureSupply(a, 0, 1, EnclosurePartState::Failed), "");
  // 1500 * 60000 = 90,000,000 ms, which the status record reports as 1500 minutes.
  clock.now = 1500 * 60000ull;
  EcmStatusReply s = Status();
  EXPECT_EQ(s.upMinutes, 1500u);
  EXPECT_NE(s.alarm, 0u);
  EXPECT_EQ(s.door, ECM_DOOR_LOCKED);
  EXPECT_EQ(s.fan[0], ECM_FAN_OK);
  EXPECT_EQ(s.fan[1], ECM_FAN_BAD);
  // Supply 0 is switched off but healthy, while supply 1 failed while on.
  EXPECT_EQ(s.power[0], ECM_POWER_OFF_OK);
  EXPECT_EQ(s.power[1], ECM_POWER_ON_BAD);
  EXPECT_EQ(s.temperatureStatus, 0u);

  // A sensor above the threshold makes the enclosure's temperature abnormal.
  ASSERT_EQ(ModelSetEnclosureTemperature(a, 0, 1, 140), "");
  s = Status();
  EXPECT_EQ(s.temperature[1], 140);
  EXPECT_NE(s.temperatureStatus, 0u);
  const std::vector<std::vector<u32>> events = EnclosureEvents();
  // The events are in the order the changes were made: the switch of supply 0, the failure of fan
  // 1 and of supply 1, then the enclosure's abnormal temperature and sensor 1 being over its
  // limit.
  const std::vector<std::vector<u32>> expected = {
      {0, 0, ECM_EVENT_POWER_CHANGED}, {0, 1, ECM_EVENT_FAN_FAILED}, {0, 1, ECM_EVENT_POWER_FAILED},
      {0, 0, ECM_EVENT_TEMPERATURE_ABNORMAL}, {0, 1, ECM_EVENT_TEMPERATURE_OVER}};
  EXPECT_EQ(events, expected);

  // Raising the threshold over it makes it normal again, without events.
  Send(ECM_CMD_TEMPERATURE, ECM_SUB_SET_THRESHOLD, 0, 0, 150);
  EXPECT_EQ(Status().temperatureStatus, 0u);
  EXPECT_EQ(EnclosureEvents().size(), expected.size());
}

TEST_F(EnclosureRequestTest, SlotsFollowTheirDisks) {
  // Disk 2 is pulled, which empties slot 2, clears its activated flag and leaves its insert count
  // at 0.
  ASSERT_TRUE(ModelSetDiskState(a, 2, static_cast<u32>(DiskState::Pulled)).Ok());
  EcmStatusReply s = Status();
  EXPECT_EQ(s.slotFlags[2] & ECM_SLOT_OCCUPIED, 0u) << "a pulled disk empties its slot";
  EXPECT_EQ(s.slotFlags[2] & ECM_SLOT_ACTIVATED, 0u);
  EXPECT_EQ(s.insertCount[2], 0);

  ASSERT_TRUE(ModelSetDiskState(a, 2, static_cast<u32>(DiskState::Ready)).Ok());
  s = Status();
  EXPECT_NE(s.slotFlags[2] & ECM_SLOT_OCCUPIED, 0u) << "an inserted disk fills it";
  EXPECT_NE(s.slotFlags[2] & ECM_SLOT_ACTIVATED, 0u);
  // The disk is put back in, which fills the slot and counts one insertion.
  EXPECT_EQ(s.insertCount[2], 1);

  ASSERT_TRUE(ModelSetDiskState(a, 3, static_cast<u32>(DiskState::Failed)).Ok());
  s = Status();
  // A failed disk leaves its slot occupied and marked failed, without the OK flag.
  EXPECT_EQ(s.slotFlags[3] & (ECM_SLOT_OK | ECM_SLOT_FAILED | ECM_SLOT_OCCUPIED), ECM_SLOT_FAILED | ECM_SLOT_OCCUPIED);

  const u32 handle = a.disks.list[2].DriveHandle();
  // Only two enclosure events are recorded, for the pull and the insert of disk 2, both naming its
  // drive handle, so the failure of disk 3 adds none.
  const std::vector<std::vector<u32>> expected = {{0, handle, 21}, {0, handle, 22}};
  EXPECT_EQ(EnclosureEvents(), expected);
}

TEST_F(EnclosureRequestTest, ASlotsScsiIdMovesItsDiskOnlyWhilePaused) {
  const json before = SaveAdapter(a);
  // While host I/O runs the id change fails, and the saved model is unchanged.
  EXPECT_EQ(Send(ECM_CMD_SLOT, ECM_SUB_SLOT_SET_ID, 0, 2, 12).status, ECM_STS_FAILED) << "host I/O runs";
  EXPECT_EQ(SaveAdapter(a), before);

  a.identity.paused = 1;
  EXPECT_EQ(Send(ECM_CMD_SLOT, ECM_SUB_SLOT_SET_ID, 0, 2, 12).status, ECM_STS_OK);
  EXPECT_EQ(E().slots[2].target, 12u);
  EXPECT_EQ(a.disks.list[2].target, 12u) << "the disk in the slot takes the id";
  EXPECT_NE(Status().slotFlags[2] & ECM_SLOT_OCCUPIED, 0u);
  // CheckController lists the broken invariants of the model. gtest evaluates the message only on
  // failure, so front() is never called on an empty list.
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
}

struct Refusal {
  const char* name;
  u32 command, sub, p1, p2, p3;
  u32 status;
};

// Each request answers its refusal and leaves the model as it was.
template <size_t N>
void ExpectRefusedWithoutChange(EnclosureRequestTest& t, const Refusal (&cases)[N]) {
  // The model is saved once before all the cases, and each refusal is compared with that one copy,
  // so a change made by any case fails every later comparison too.
  const json before = SaveAdapter(t.a);
  for (const Refusal& c : cases) {
    EXPECT_EQ(t.Send(c.command, c.sub, c.p1, c.p2, c.p3).status, c.status) << c.name;
    EXPECT_EQ(SaveAdapter(t.a), before) << c.name;
  }
}

TEST_F(EnclosureRequestTest, RefusedRequestsLeaveTheModelAsItWas) {
  a.identity.paused = 1;  // so that only the named fault refuses an id change
  // Fan 1 is failed and supply 1 is absent, and these two states are what the last two rows are
  // refused for.
  E().fans[1].state = EnclosurePartState::Failed;
  E().powerSupplies[1].state = EnclosurePartState::Absent;
  // Only processor 0 exists. It has fans 0 and 1, supplies 0 and 1, one door, slots 0 to 7 and
  // sensors 0 and 1. Ids 7, 6 and 1 are already taken, and 16 lies beyond the bus, so only ids
  // from 0 to 15 are allowed.
  const Refusal cases[] = {
      {"no processor 1", 2, 0x100, 1, 0, 0, ECM_STS_NO_SUCH_PROCESSOR},
      {"no processor 13", 4, 0x680, 13, ECM_ALL_COMPONENTS, 0, ECM_STS_NO_SUCH_PROCESSOR},
      {"unknown command", 7, 0x100, 0, 0, 0, ECM_STS_BAD_COMMAND},
      {"unknown sub-command", 2, 0x150, 0, 0, 0, ECM_STS_BAD_SUBCOMMAND},
      {"count with a sub-command", 1, 0x240, 0, 0, 0, ECM_STS_BAD_SUBCOMMAND},
      {"no fan 2", 4, 0x601, 0, 2, 0, ECM_STS_BAD_PARAMETER},
      {"no fan 5 to show", 4, 0x680, 0, 5, 0, ECM_STS_BAD_PARAMETER},
      {"no supply 2", 5, 0x801, 0, 2, 0, ECM_STS_BAD_PARAMETER},
      {"no door 1", 2, 0x114, 0, 1, 0, ECM_STS_BAD_PARAMETER},
      {"no slot 8", 3, 0x402, 0, 8, 0, ECM_STS_BAD_PARAMETER},
      {"no sensor 2 to show", 6, 0x1081, 0, 2, 0, ECM_STS_BAD_PARAMETER},
      {"interval 0", 2, 0x117, 0, 0, 0, ECM_STS_BAD_PARAMETER},
      {"threshold 300", 6, 0x1000, 0, 0, 300, ECM_STS_BAD_PARAMETER},
      {"id of the controller", 3, 0x404, 0, 4, 7, ECM_STS_BAD_PARAMETER},
      {"id of the processor", 3, 0x404, 0, 4, 6, ECM_STS_BAD_PARAMETER},
      {"id of another slot", 3, 0x404, 0, 4, 1, ECM_STS_BAD_PARAMETER},
      {"id beyond the bus", 3, 0x404, 0, 4, 16, ECM_STS_BAD_PARAMETER},
      {"speed of a failed fan", 4, 0x602, 0, 1, 0, ECM_STS_FAILED},
      {"switch of a missing supply", 5, 0x800, 0, 1, 0, ECM_STS_FAILED},
  };
  ExpectRefusedWithoutChange(*this, cases);
  // Without a speaker, alarm on answers not supported and the alarm stays off.
  E().speaker = false;
  EXPECT_EQ(Send(ECM_CMD_ENCLOSURE, ECM_SUB_ALARM_ON, 0).status, ECM_STS_NOT_SUPPORTED) << "no speaker";
  EXPECT_FALSE(E().alarm);
  // Control verbs refuse a missing component too, before any change.
  EXPECT_NE(ModelSetEnclosureFan(a, 0, 2, EnclosurePartState::Failed), "");
  EXPECT_NE(ModelSetEnclosureSupply(a, 1, 0, EnclosurePartState::Failed), "");
  EXPECT_NE(ModelSetEnclosureTemperature(a, 0, 2, 100), "");
  EXPECT_TRUE(EnclosureEvents().empty());
}

// A processor the controller cannot reach is still counted, and every
// request naming it fails as the enclosure's failure, changing nothing; the
// other processors answer as before, and the flag lasts through saving.
TEST_F(EnclosureRequestTest, AFailedProcessorIsCountedAndAnswersEveryRequestWithItsFailure) {
  // A copy of processor 0 is moved to bus 1, marked failed, and appended as processor 1.
  Enclosure second = E();
  second.bus = 1;
  second.failed = true;
  a.enclosures.list.push_back(second);
  u32 n = 0;
  std::memcpy(&n, Send(ECM_CMD_PROCESSOR_COUNT, ECM_SUB_COUNT, 0).reply.data, 4);
  EXPECT_EQ(n, 2u);

  // Every row names processor 1. The unknown command still gets BAD_COMMAND, so the command is
  // judged before the processor's failure.
  const Refusal cases[] = {
      {"configuration", 2, 0x240, 1, 0, 0, ECM_STS_ENCLOSURE_FAILED},
      {"status", 2, 0x280, 1, ECM_ALL_COMPONENTS, 0, ECM_STS_ENCLOSURE_FAILED},
      {"alarm on", 2, 0x100, 1, 0, 0, ECM_STS_ENCLOSURE_FAILED},
      {"interval", 2, 0x117, 1, 0, 90, ECM_STS_ENCLOSURE_FAILED},
      {"slot status", 3, 0x483, 1, ECM_ALL_COMPONENTS, 0, ECM_STS_ENCLOSURE_FAILED},
      {"identify", 3, 0x402, 1, 2, 0, ECM_STS_ENCLOSURE_FAILED},
      {"fan status", 4, 0x680, 1, ECM_ALL_COMPONENTS, 0, ECM_STS_ENCLOSURE_FAILED},
      {"fan speed", 4, 0x602, 1, 0, 0, ECM_STS_ENCLOSURE_FAILED},
      {"power status", 5, 0x880, 1, ECM_ALL_COMPONENTS, 0, ECM_STS_ENCLOSURE_FAILED},
      {"power off", 5, 0x801, 1, 0, 0, ECM_STS_ENCLOSURE_FAILED},
      {"temperature status", 6, 0x1081, 1, ECM_ALL_COMPONENTS, 0, ECM_STS_ENCLOSURE_FAILED},
      {"threshold", 6, 0x1000, 1, 0, 99, ECM_STS_ENCLOSURE_FAILED},
      {"unknown command", 7, 0x100, 1, 0, 0, ECM_STS_BAD_COMMAND},
  };
  ExpectRefusedWithoutChange(*this, cases);
  EXPECT_EQ(Status().fan[0], ECM_FAN_OK) << "the first processor still answers";

  // A save and load round trip keeps the failed flag for each processor separately.
  EmulatorModel back = LoadModel(SaveModel(model));
  ASSERT_EQ(back.adapters.at(0).enclosures.list.size(), 2u);
  EXPECT_FALSE(back.adapters.at(0).enclosures.list[0].failed);
  EXPECT_TRUE(back.adapters.at(0).enclosures.list[1].failed);
}

TEST_F(EnclosureRequestTest, AStatusInPacketsWhenTheFirmwareAlwaysSendsThem) {
  // With multiPacketAlways set, the first reply carries CT_CONTINUATION_DATA and the full size.
  // The whole status record is kept in the session under the reply's handle.
  a.settings.multiPacketAlways = true;
  SessionHold hold;
  const Answer first = Send(ECM_CMD_ENCLOSURE, ECM_SUB_STATUS, 0, ECM_ALL_COMPONENTS, 0, &hold);
  ASSERT_EQ(first.status, ECM_STS_OK);
  EXPECT_EQ(first.reply.param[0], CT_CONTINUATION_DATA);
  EXPECT_EQ(first.reply.param[1], ECM_STATUS_REPLY_SIZE);
  ASSERT_EQ(hold.pendingReplies.count(first.reply.handle), 1u);
  EXPECT_EQ(hold.pendingReplies[first.reply.handle].size(), ECM_STATUS_REPLY_SIZE);
}

}  // namespace
}  // namespace ctlemu
