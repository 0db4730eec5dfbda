// The NVRAM battery of an emulated controller as its state changes: set by
// hand, reconditioned on the model clock, replaced by a new one. Every
// change of its state raises the battery event.
#pragma once

#include "ctlemu/model/containers.h"
#include "ctlemu/model/controller_parts.h"

namespace ctlemu {

struct AdapterModel;

// A recondition runs this long on the model clock; the next one falls due
// this long after it ends.
constexpr u64 kReconditionMs = 10 * 60 * 1000;
constexpr u32 kReconditionIntervalSeconds = 30 * 24 * 3600;
// The controller's status of an NVRAM command it refuses.
constexpr u32 kNvramCommandRefused = 1;

// Sets the battery's state; a recondition running on the clock ends with it.
void ModelSetBatteryState(AdapterModel& a, BatteryState state);
// Starts a recondition (only a battery in order can start one); it ends on
// the clock.
ModelChange ModelStartRecondition(AdapterModel& a, u64 nowMs);
// A new battery was fitted: its capacity is the design capacity, charged,
// and its recondition dates start again. Refused without a battery.
ModelChange ModelNewBattery(AdapterModel& a, u32 parameter, u64 nowMs);
// The battery's current in mA as its state makes it: charging, idle or
// discharging through a recondition.
int BatteryCurrentMa(const NvramBattery& n);
// Ends a recondition whose time has come.
void BatteryTick(AdapterModel& a, u64 nowMs);

}  // namespace ctlemu
