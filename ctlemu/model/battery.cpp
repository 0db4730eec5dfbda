// The battery's state changes and their events.
#include "ctlemu/model/battery.h"

#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

constexpr int kChargeMa = 500;
constexpr int kDischargeMa = -1000;
constexpr u64 kMsPerHour = 3600000;

// Stores the new state and raises the battery-changed event only when it differs, with the words
// {0, new state, prior state}; setting the same state twice raises nothing.
void SetState(AdapterModel& a, BatteryState state) {
  const BatteryState prior = a.nvram.battery;
  a.nvram.battery = state;
  if (prior != state) a.events->Notify(kBatteryChangedEvent, {0, static_cast<u32>(state), static_cast<u32>(prior)});
}

u32 Seconds(u64 ms) { return static_cast<u32>(ms / 1000); }

}  // namespace

void ModelSetBatteryState(AdapterModel& a, BatteryState state) {
  // A zero end time makes BatteryTick do nothing, so a state set by hand also ends any recondition
  // in progress.
  a.nvram.reconditionEndsMs = 0;
  SetState(a, state);
}

ModelChange ModelStartRecondition(AdapterModel& a, u64 nowMs) {
  switch (a.nvram.battery) {
    case BatteryState::Absent: return ModelChange{kNvramCommandRefused, "no battery to recondition"};
    case BatteryState::Low: return ModelChange{kNvramCommandRefused, "the battery is low"};
    case BatteryState::Reconditioning: return ModelChange{kNvramCommandRefused, "a recondition runs already"};
    case BatteryState::Ok: break;
  }
  // BatteryTick compares each tick's time with this end time.
  a.nvram.reconditionEndsMs = nowMs + kReconditionMs;
  SetState(a, BatteryState::Reconditioning);
  return ModelChange{0, ""};
}

ModelChange ModelNewBattery(AdapterModel& a, u32 parameter, u64 nowMs) {
  NvramBattery& n = a.nvram;
  // With no battery fitted nothing changes, and the reason comes back as the change's text.
  if (n.battery == BatteryState::Absent) return ModelChange{0, "no battery is fitted"};
  // Only the low 16 bits of the parameter are kept.
  n.newBatteryParameter = parameter & 0xFFFF;
  n.fullChargeMah = n.designMah;
  n.remainingMah = n.designMah;
  n.lastReconditionSeconds = 0;
  // For example, now = 5,000,000 ms gives 5000 s, so the next recondition is due at 5000 +
  // 2,592,000 = 2,597,000 s.
  n.nextReconditionSeconds = Seconds(nowMs) + kReconditionIntervalSeconds;
  ModelSetBatteryState(a, BatteryState::Ok);
  return ModelChange{0, ""};
}

int BatteryCurrentMa(const NvramBattery& n) {
  switch (n.battery) {
    case BatteryState::Low: return kChargeMa;
    case BatteryState::Reconditioning: return kDischargeMa;
    default: return 0;
  }
}

void BatteryTick(AdapterModel& a, u64 nowMs) {
  NvramBattery& n = a.nvram;
  if (n.reconditionEndsMs == 0) return;
  if (nowMs < n.reconditionEndsMs) {
    // A recondition discharges the battery from its full charge at the
    // discharge current.
    const u64 started = n.reconditionEndsMs > kReconditionMs ? n.reconditionEndsMs - kReconditionMs : 0;
    const u64 elapsedMs = nowMs > started ? nowMs - started : 0;
    // At 1000 mA, 6 minutes into a recondition (360,000 ms) uses 360,000 × 1000 / 3,600,000 = 100
    // mAh, so a 2000 mAh battery shows 1900.
    const u64 used = elapsedMs * static_cast<u64>(-kDischargeMa) / kMsPerHour;
    n.remainingMah = used < n.fullChargeMah ? n.fullChargeMah - static_cast<u32>(used) : 0;
    return;
  }
  // The dates come from the scheduled end and not the tick's time, so a late tick does not shift
  // them.
  n.lastReconditionSeconds = Seconds(n.reconditionEndsMs);
  n.nextReconditionSeconds = n.lastReconditionSeconds + kReconditionIntervalSeconds;
  n.remainingMah = n.fullChargeMah;
  ModelSetBatteryState(a, BatteryState::Ok);
}

}  // namespace ctlemu
