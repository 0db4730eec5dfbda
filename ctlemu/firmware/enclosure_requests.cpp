// The emulated firmware's enclosure-management service (FIB 500, VM command
// 12): the processor count, a processor's configuration and status, and the
// settings of its alarm, door, fans, power supplies, slots, monitor interval
// and temperature threshold, answered from and carried out on the model.
// Every request is checked whole (processor, component, value) before the
// model changes; replies echo the command word and the parameters.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/model/enclosures.h"
#include "port/fsa_enclosure.h"

namespace ctlemu {

namespace {

// Carries one enclosure-management request through the handlers. `command` and `sub` are the high
// and low halves of the payload's command word, `p1` picks the processor, `p2` a component of the
// chosen kind, and `p3` is the new value. `reply` collects the record to answer with, and
// `changed` tells the FIB layer the model needs saving.
struct EcmCall {
  AdapterModel& adapter;
  u64 nowMs;
  u32 command;
  u32 sub;
  u32 p1, p2, p3;
  std::vector<u8> reply;
  bool changed = false;
};

// Replaces any earlier reply with the record's raw bytes, so the reply is exactly sizeof(T) long.
template <class T>
void Reply(EcmCall& call, const T& record) {
  call.reply.resize(sizeof(T));
  std::memcpy(call.reply.data(), &record, sizeof(T));
}

// Zero-fills the whole field and then copies at most `room` bytes. A text of exactly `room` bytes
// or longer fills the field with no zero after it; an 8-byte field given "ABCDEFGHIJ" holds
// "ABCDEFGH".
void CopyText(char* field, size_t room, const std::string& text) {
  std::memset(field, 0, room);
  std::memcpy(field, text.data(), std::min(room, text.size()));
}

// The reply is a single 4-byte count. It includes failed processors, because Carry refuses those
// only after this command is answered.
u32 Count(EcmCall& call) {
  const u32 n = static_cast<u32>(call.adapter.enclosures.list.size());
  Reply(call, n);
  return ECM_STS_OK;
}

// Counts come straight from the sizes of the model's vectors. The LUN is always reported as 0.
u32 Config(EcmCall& call, const Enclosure& e) {
  EcmConfigReply r{};
  r.standard = ECM_STANDARD_SAFTE;
  r.fans = static_cast<u32>(e.fans.size());
  r.powerSupplies = static_cast<u32>(e.powerSupplies.size());
  r.slots = static_cast<u32>(e.slots.size());
  r.doors = e.doors;
  r.sensors = static_cast<u32>(e.temperatures.size());
  r.speaker = e.speaker ? 1 : 0;
  r.bus = static_cast<u8>(e.bus);
  r.target = static_cast<u8>(e.target);
  r.lun = 0;
  r.diagnostic = static_cast<u8>(e.diagnostic);
  CopyText(r.vendor, sizeof(r.vendor), e.vendor);
  CopyText(r.product, sizeof(r.product), e.product);
  CopyText(r.firmware, sizeof(r.firmware), e.firmware);
  r.enclosureId = e.id;
  Reply(call, r);
  return ECM_STS_OK;
}

u8 FanStatus(const EnclosureFan& f) {
  switch (f.state) {
    case EnclosurePartState::Ok: return ECM_FAN_OK;
    case EnclosurePartState::Failed: return ECM_FAN_BAD;
    case EnclosurePartState::Absent: return ECM_FAN_NOT_INSTALLED;
  }
  // Reached only for a state outside the three enum values.
  return ECM_FAN_UNKNOWN;
}

u8 SupplyStatus(const EnclosureSupply& p) {
  switch (p.state) {
    case EnclosurePartState::Ok: return p.on ? ECM_POWER_ON_OK : ECM_POWER_OFF_OK;
    case EnclosurePartState::Failed: return p.on ? ECM_POWER_ON_BAD : ECM_POWER_OFF_BAD;
    case EnclosurePartState::Absent: return ECM_POWER_NOT_INSTALLED;
  }
  return ECM_POWER_UNKNOWN;
}

// SlotDisk finds the disk in the slot and its slice. A slot carries data when a live
// partition-table entry other than entry 0, with a non-zero start sector, lies on that slice. It
// is critical when any such partition's container has a non-zero deadMask, and it is a hot spare
// when the slice appears in any spare list.
u32 SlotFlags(const AdapterModel& a, const Enclosure& e, const EnclosureSlot& slot) {
  u32 slice = 0;
  const Disk* d = SlotDisk(a, e, slot, &slice);
  u32 flags = 0;
  if (d == nullptr) {
    flags |= ECM_SLOT_OK;  // an empty slot has no fault
  } else {
    flags |= ECM_SLOT_OCCUPIED;
    flags |= d->state == DiskState::Failed ? ECM_SLOT_FAILED : ECM_SLOT_OK;
    bool carries = false;
    bool critical = false;
    for (u32 i = 1; i < a.table.entries.size(); ++i) {
      if (!a.table.Live(i)) continue;
      const Partition& p = a.table.entries[i];
      if (p.startSector == 0 || p.slice != slice) continue;
      carries = true;
      const Container* c = a.containers.Find(p.container);
      critical = critical || (c != nullptr && c->deadMask != 0);
    }
    if (!carries) flags |= ECM_SLOT_UNCONFIGURED;
    if (critical) flags |= ECM_SLOT_CRITICAL;
    for (const auto& [key, slices] : a.spares.lists)
      if (std::find(slices.begin(), slices.end(), slice) != slices.end()) flags |= ECM_SLOT_HOT_SPARE;
  }
  // The prepared flag is reported for empty slots as well as occupied ones.
  if (slot.prepared) flags |= ECM_SLOT_READY_FOR_CHANGE;
  if (slot.activated && d != nullptr) flags |= ECM_SLOT_ACTIVATED;  // only a device is activated
  return flags;
}

// Every status subcommand answers with this one full record, whatever component it named.
// `upMinutes` adds the emulator's elapsed minutes to the stored count; stored 100 with nowMs
// 150000 reports 102.
u32 Status(EcmCall& call, const Enclosure& e) {
  EcmStatusReply r{};
  r.upMinutes = e.upMinutes + static_cast<u32>(call.nowMs / 60000);
  r.powerCycles = e.powerCycles;
  r.alarm = e.alarm ? 1 : 0;
  r.temperatureStatus = e.Hot() ? 1 : 0;
  r.threshold = e.threshold;
  r.intervalSeconds = e.intervalSeconds;
  // Components beyond ECM_MAX_COMPONENTS are left out of the record.
  for (size_t i = 0; i < e.fans.size() && i < ECM_MAX_COMPONENTS; ++i) r.fan[i] = FanStatus(e.fans[i]);
  for (size_t i = 0; i < e.powerSupplies.size() && i < ECM_MAX_COMPONENTS; ++i)
    r.power[i] = SupplyStatus(e.powerSupplies[i]);
  // With no doors the lock state is unknown. Otherwise one lock flag covers every door.
  r.door = e.doors == 0 ? ECM_DOOR_UNKNOWN : (e.doorLocked ? ECM_DOOR_LOCKED : ECM_DOOR_UNLOCKED);
  for (size_t i = 0; i < e.temperatures.size() && i < ECM_MAX_COMPONENTS; ++i)
    r.temperature[i] = static_cast<int16_t>(e.temperatures[i]);
  for (size_t i = 0; i < e.slots.size() && i < ECM_MAX_COMPONENTS; ++i) {
    const EnclosureSlot& s = e.slots[i];
    // A slot's address is the enclosure's bus, the slot's own target and LUN 0.
    r.slotAddress[i] = EcmSlotAddress{static_cast<u8>(e.bus), static_cast<u8>(s.target), 0, {}};
    r.insertCount[i] = static_cast<u16>(s.insertCount);
    r.slotFlags[i] = SlotFlags(call.adapter, e, s);
  }
  Reply(call, r);
  return ECM_STS_OK;
}

// A status request names one component of its kind, or all of them.
bool ComponentOrAll(u32 component, size_t count) { return component == ECM_ALL_COMPONENTS || component < count; }

// An alarm needs a speaker. A door request checks `p2` against the door count but sets the single
// shared lock flag. The interval must be between 1 and 65535 seconds.
u32 EnclosureCommand(EcmCall& call, Enclosure& e) {
  switch (call.sub) {
    case ECM_SUB_CONFIG: return Config(call, e);
    case ECM_SUB_STATUS: return Status(call, e);
    case ECM_SUB_ALARM_ON:
    case ECM_SUB_ALARM_OFF:
      if (!e.speaker) return ECM_STS_NOT_SUPPORTED;
      e.alarm = call.sub == ECM_SUB_ALARM_ON;
      call.changed = true;
      return ECM_STS_OK;
    case ECM_SUB_DOOR_LOCK:
    case ECM_SUB_DOOR_UNLOCK:
      if (call.p2 >= e.doors) return ECM_STS_BAD_PARAMETER;
      e.doorLocked = call.sub == ECM_SUB_DOOR_LOCK;
      call.changed = true;
      return ECM_STS_OK;
    case ECM_SUB_SET_INTERVAL:
      // The controller polls all its processors at one interval.
      if (call.p3 == 0 || call.p3 > 65535) return ECM_STS_BAD_PARAMETER;
      for (Enclosure& each : call.adapter.enclosures.list) each.intervalSeconds = call.p3;
      call.changed = true;
      return ECM_STS_OK;
  }
  return ECM_STS_BAD_SUBCOMMAND;
}

u32 SlotCommand(EcmCall& call, u32 enclosure, Enclosure& e) {
  AdapterModel& a = call.adapter;
  if (call.sub == ECM_SUB_SLOT_STATUS)
    return ComponentOrAll(call.p2, e.slots.size()) ? Status(call, e) : ECM_STS_BAD_PARAMETER;
  // Subcommands are compared as a range, so the slot subcommand numbers from ACTIVATE to SET_ID
  // must stay contiguous.
  if (call.sub < ECM_SUB_SLOT_ACTIVATE || call.sub > ECM_SUB_SLOT_SET_ID) return ECM_STS_BAD_SUBCOMMAND;
  if (call.p2 >= e.slots.size()) return ECM_STS_BAD_PARAMETER;
  EnclosureSlot& slot = e.slots[call.p2];
  switch (call.sub) {
    // Activate and prepare clear each other, so a slot never shows both flags.
    case ECM_SUB_SLOT_ACTIVATE:
      slot.activated = true;
      slot.prepared = false;
      break;
    case ECM_SUB_SLOT_PREPARE:
      slot.prepared = true;
      slot.activated = false;
      break;
    case ECM_SUB_SLOT_IDENTIFY:
    case ECM_SUB_SLOT_IDENTIFY_STOP:
      slot.identify = call.sub == ECM_SUB_SLOT_IDENTIFY;
      break;
    case ECM_SUB_SLOT_SET_ID: {
      // The new id must be free on the channel; the disk in the slot takes
      // it, which the controller allows only while host I/O is paused.
      const u32 id = call.p3;
      // The id must be below the bus's device count and differ from the enclosure's own target and
      // the channel's host id.
      if (id >= a.identity.devicesPerBus || id == e.target || id == a.cluster.ChannelOrDefault(e.bus).hostId)
        return ECM_STS_BAD_PARAMETER;
      for (const EnclosureSlot& other : e.slots)
        if (&other != &slot && other.target == id) return ECM_STS_BAD_PARAMETER;
      for (const Enclosure& other : a.enclosures.list)
        if (other.bus == e.bus && other.target == id) return ECM_STS_BAD_PARAMETER;
      Disk* moving = nullptr;
      for (Disk& d : a.disks.list) {
        if (d.bus != e.bus) continue;
        // A disk already at the new id refuses the request. A disk at the slot's current target,
        // LUN 0, is the one that moves.
        if (d.target == id) return ECM_STS_BAD_PARAMETER;
        if (d.target == slot.target && d.lun == 0) moving = &d;
      }
      // The pause check comes after every parameter check, so a bad id reports BAD_PARAMETER even
      // while I/O runs.
      if (!a.identity.Paused(call.nowMs)) return ECM_STS_FAILED;
      // An id equal to the slot's current one (reachable only with no disk there) changes nothing
      // but still succeeds.
      if (id == slot.target) break;
      slot.target = id;
      if (moving != nullptr) {
        const u32 before = moving->DriveHandle();
        moving->target = id;
        // DriveHandle is derived from the target, so one event names the handle before the move
        // and a second names the handle after it.
        a.events->Notify(5, {before});
        a.events->Notify(5, {moving->DriveHandle()});
      }
      (void)enclosure;
      break;
    }
  }
  // Set for every slot subcommand that succeeds, even when the flags already held the requested
  // values.
  call.changed = true;
  return ECM_STS_OK;
}

u32 FanCommand(EcmCall& call, u32 enclosure, Enclosure& e) {
  if (call.sub == ECM_SUB_FAN_STATUS)
    return ComponentOrAll(call.p2, e.fans.size()) ? Status(call, e) : ECM_STS_BAD_PARAMETER;
  if (call.sub < ECM_SUB_FAN_OFF || call.sub > ECM_SUB_FAN_DEFAULT) return ECM_STS_BAD_SUBCOMMAND;
  if (call.p2 >= e.fans.size()) return ECM_STS_BAD_PARAMETER;
  EnclosureFan& fan = e.fans[call.p2];
  if (fan.state != EnclosurePartState::Ok) return ECM_STS_FAILED;
  // Speeds follow the subcommand order: FAN_OFF gives 0, the next subcommand 1, and so on, while
  // FAN_DEFAULT gives kFanSpeedDefault. A failed or absent fan refuses the request.
  const u32 speed = call.sub == ECM_SUB_FAN_DEFAULT ? kFanSpeedDefault : call.sub - ECM_SUB_FAN_OFF;
  // The event fires only on a real change of speed.
  if (fan.speed != speed) {
    fan.speed = speed;
    NotifyEnclosure(call.adapter, enclosure, call.p2, ECM_EVENT_FAN_CHANGED);
  }
  call.changed = true;
  return ECM_STS_OK;
}

u32 PowerCommand(EcmCall& call, u32 enclosure, Enclosure& e) {
  if (call.sub == ECM_SUB_POWER_STATUS)
    return ComponentOrAll(call.p2, e.powerSupplies.size()) ? Status(call, e) : ECM_STS_BAD_PARAMETER;
  if (call.sub != ECM_SUB_POWER_ON && call.sub != ECM_SUB_POWER_OFF) return ECM_STS_BAD_SUBCOMMAND;
  if (call.p2 >= e.powerSupplies.size()) return ECM_STS_BAD_PARAMETER;
  EnclosureSupply& supply = e.powerSupplies[call.p2];
  // Only an absent supply is refused, so a failed supply can still be switched on or off.
  if (supply.state == EnclosurePartState::Absent) return ECM_STS_FAILED;
  const bool on = call.sub == ECM_SUB_POWER_ON;
  if (supply.on != on) {
    supply.on = on;
    NotifyEnclosure(call.adapter, enclosure, call.p2, ECM_EVENT_POWER_CHANGED);
  }
  call.changed = true;
  return ECM_STS_OK;
}

u32 TemperatureCommand(EcmCall& call, u32 enclosure, Enclosure& e) {
  if (call.sub == ECM_SUB_TEMPERATURE_STATUS)
    return ComponentOrAll(call.p2, e.temperatures.size()) ? Status(call, e) : ECM_STS_BAD_PARAMETER;
  if (call.sub != ECM_SUB_SET_THRESHOLD) return ECM_STS_BAD_SUBCOMMAND;
  // The threshold must fit in a byte, 0 to 255.
  if (call.p3 > 255) return ECM_STS_BAD_PARAMETER;
  // The sensors' over-threshold states are captured before the threshold changes, so
  // RaiseHeatEvents can compare old and new states. Swapping these two steps would lose the
  // comparison.
  const std::vector<bool> wasOver = SensorsOver(e);
  e.threshold = call.p3;
  RaiseHeatEvents(call.adapter, enclosure, wasOver);
  call.changed = true;
  return ECM_STS_OK;
}

u32 Carry(EcmCall& call) {
  // The count command ignores `p1`, so it works with no processors present.
  if (call.command == ECM_CMD_PROCESSOR_COUNT) return call.sub == ECM_SUB_COUNT ? Count(call) : ECM_STS_BAD_SUBCOMMAND;
  // The commands from ENCLOSURE to TEMPERATURE are also checked as a contiguous range, which is
  // why the switch's default case is the temperature command.
  if (call.command < ECM_CMD_ENCLOSURE || call.command > ECM_CMD_TEMPERATURE) return ECM_STS_BAD_COMMAND;
  std::vector<Enclosure>& list = call.adapter.enclosures.list;
  if (call.p1 >= list.size()) return ECM_STS_NO_SUCH_PROCESSOR;
  Enclosure& e = list[call.p1];
  // The controller still counts a processor it cannot reach.
  if (e.failed) return ECM_STS_ENCLOSURE_FAILED;
  switch (call.command) {
    case ECM_CMD_ENCLOSURE: return EnclosureCommand(call, e);
    case ECM_CMD_SLOT: return SlotCommand(call, call.p1, e);
    case ECM_CMD_FAN: return FanCommand(call, call.p1, e);
    case ECM_CMD_POWER: return PowerCommand(call, call.p1, e);
    default: return TemperatureCommand(call, call.p1, e);
  }
}

int EnclosureManagement(FibCall& call) {
  _FIB& fib = call.fib;
  // Any FIB whose size is not CT_FIB_SIZE fails with EINVAL before the payload is read.
  if (fib.Size != CT_FIB_SIZE) return EINVAL;
  CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
  const u32 word = p->ctCommand;
  // A command word of 0x00030005 gives command 3 and sub 5.
  EcmCall ecm{call.adapter, call.services.NowMs(), word >> 16, word & 0xFFFF, p->param[0], p->param[1], p->param[2], {}};
  u32 status;
  u32 forced;
  // An armed fault matching this family and the whole command word is taken instead of carrying
  // out the request. The model therefore counts as changed even though nothing else moved.
  if (call.adapter.faults.Take(FaultFamily::Enclosure, word, &forced)) {
    // A forced status: answered, not carried out.
    status = forced;
    call.changed = true;
  } else {
    status = Carry(ecm);
  }
  call.changed = call.changed || ecm.changed;
  p->vmCommand = status;
  std::memset(p->data, 0, CT_DATA_SIZE);
  // Errors go back in `vmCommand` with zeroed data, and the FIB itself still succeeds with 0.
  if (status != ECM_STS_OK) return 0;
  const bool inPackets = call.adapter.settings.multiPacketAlways && !ecm.reply.empty();
  // A multi-packet reply needs a session to hold it. Without one, the reply is copied inline even
  // when the multi-packet setting is on.
  if (inPackets && call.session != nullptr) {
    // The parameters tell the host that continuation data follows, how many bytes it totals, and
    // which processor it came from. `handle` names the held reply.
    p->param[0] = CT_CONTINUATION_DATA;
    p->param[1] = static_cast<u32>(ecm.reply.size());
    p->param[2] = ecm.p1;
    p->handle = HoldMultiPacketReply(*call.session, std::move(ecm.reply));
    return 0;
  }
  // An inline reply longer than CT_DATA_SIZE is cut to fit.
  if (!ecm.reply.empty()) std::memcpy(p->data, ecm.reply.data(), std::min<size_t>(ecm.reply.size(), CT_DATA_SIZE));
  return 0;
}

// Runs as a static initialiser. It first calls RegisterContainerConfigHandlers and then adds the
// container-method row for VM_EnclosureMgt.
const bool kRegistered = [] {
  RegisterContainerConfigHandlers();
  RegisterContainerMethod(VM_EnclosureMgt, "VM_EnclosureMgt", EnclosureManagement);
  return true;
}();

}  // namespace

}  // namespace ctlemu
