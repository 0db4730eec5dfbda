// The enclosure processors' model changes: fans and power supplies that
// fail or recover, sensors that change temperature, and slots that follow
// their disks; each validated first and raising its enclosure events.
#include "ctlemu/model/enclosures.h"

#include <algorithm>

#include "port/fsa_enclosure.h"

namespace ctlemu {

namespace {

// Enclosure device events (code 13): a disk left or entered a slot; the
// drive handle in word 2.
constexpr u32 kEventDeviceRemoved = 21;
constexpr u32 kEventDeviceInserted = 22;

// Looks up an enclosure by its place in the list; for an index past the end it writes the refusal
// text and returns nullptr, and every caller returns that text unchanged.
Enclosure* FindEnclosure(AdapterModel& a, u32 enclosure, std::string* refusal) {
  if (enclosure >= a.enclosures.list.size()) {
    *refusal = "no enclosure " + std::to_string(enclosure);
    return nullptr;
  }
  return &a.enclosures.list[enclosure];
}

}  // namespace

void NotifyEnclosure(AdapterModel& a, u32 enclosure, u32 component, u32 code) {
  a.events->Notify(ECM_NOTIFY_ENCLOSURE, {enclosure, component, code});
}

// Disks are scanned in list order and the first match wins. A failed disk still fills its slot;
// only a pulled one leaves the slot empty.
const Disk* SlotDisk(const AdapterModel& a, const Enclosure& e, const EnclosureSlot& slot, u32* slice) {
  for (size_t i = 0; i < a.disks.list.size(); ++i) {
    const Disk& d = a.disks.list[i];
    if (d.bus == e.bus && d.target == slot.target && d.lun == 0 && d.state != DiskState::Pulled) {
      if (slice != nullptr) *slice = static_cast<u32>(i);
      return &d;
    }
  }
  return nullptr;
}

std::vector<bool> SensorsOver(const Enclosure& e) {
  std::vector<bool> over;
  // Strictly above the threshold: with threshold 50, a reading of 50 is not over and 51 is. The
  // threshold is cast to int so that negative readings compare as signed.
  for (int t : e.temperatures) over.push_back(t > static_cast<int>(e.threshold));
  return over;
}

void RaiseHeatEvents(AdapterModel& a, u32 enclosure, const std::vector<bool>& wasOver) {
  const Enclosure& e = a.enclosures.list[enclosure];
  const std::vector<bool> over = SensorsOver(e);
  // The abnormal event fires only on the change from no sensor over to a hot enclosure, so it is
  // not raised again while the enclosure stays hot.
  const bool wasHot = std::find(wasOver.begin(), wasOver.end(), true) != wasOver.end();
  if (!wasHot && e.Hot()) NotifyEnclosure(a, enclosure, 0, ECM_EVENT_TEMPERATURE_ABNORMAL);
  // A sensor index past the end of wasOver counts as newly over. A sensor that falls back below
  // the threshold raises nothing.
  for (size_t i = 0; i < over.size(); ++i)
    if (over[i] && (i >= wasOver.size() || !wasOver[i])) NotifyEnclosure(a, enclosure, static_cast<u32>(i), ECM_EVENT_TEMPERATURE_OVER);
}

std::string ModelSetEnclosureFan(AdapterModel& a, u32 enclosure, u32 fan, EnclosurePartState state) {
  std::string refusal;
  Enclosure* e = FindEnclosure(a, enclosure, &refusal);
  if (e == nullptr) return refusal;
  if (fan >= e->fans.size()) return "enclosure " + std::to_string(enclosure) + " has no fan " + std::to_string(fan);
  EnclosureFan& f = e->fans[fan];
  // Setting the state the fan already has is refused and raises no event.
  if (f.state == state) return "the fan is " + EnclosurePartStateNames()[static_cast<u32>(state)] + " already";
  f.state = state;
  // Every state other than Failed raises the changed event, including recovery and removal.
  NotifyEnclosure(a, enclosure, fan, state == EnclosurePartState::Failed ? ECM_EVENT_FAN_FAILED : ECM_EVENT_FAN_CHANGED);
  return "";
}

std::string ModelSetEnclosureSupply(AdapterModel& a, u32 enclosure, u32 supply, EnclosurePartState state) {
  std::string refusal;
  Enclosure* e = FindEnclosure(a, enclosure, &refusal);
  if (e == nullptr) return refusal;
  if (supply >= e->powerSupplies.size())
    return "enclosure " + std::to_string(enclosure) + " has no power supply " + std::to_string(supply);
  EnclosureSupply& p = e->powerSupplies[supply];
  // As for fans, a repeat of the current state is refused without an event.
  if (p.state == state) return "the power supply is " + EnclosurePartStateNames()[static_cast<u32>(state)] + " already";
  p.state = state;
  NotifyEnclosure(a, enclosure, supply, state == EnclosurePartState::Failed ? ECM_EVENT_POWER_FAILED : ECM_EVENT_POWER_CHANGED);
  return "";
}

std::string ModelSetEnclosureTemperature(AdapterModel& a, u32 enclosure, u32 sensor, int degrees) {
  std::string refusal;
  Enclosure* e = FindEnclosure(a, enclosure, &refusal);
  if (e == nullptr) return refusal;
  if (sensor >= e->temperatures.size())
    return "enclosure " + std::to_string(enclosure) + " has no temperature sensor " + std::to_string(sensor);
  // The snapshot must be taken before the write so that RaiseHeatEvents can tell which sensors
  // crossed the threshold.
  const std::vector<bool> wasOver = SensorsOver(*e);
  e->temperatures[sensor] = degrees;
  RaiseHeatEvents(a, enclosure, wasOver);
  return "";
}

void NoteSlotDiskChange(AdapterModel& a, const Disk& disk, bool inserted) {
  for (size_t i = 0; i < a.enclosures.list.size(); ++i) {
    Enclosure& e = a.enclosures.list[i];
    // Only a lun 0 disk on the enclosure's bus has a slot. Each enclosure on that bus with a slot
    // at the disk's target is updated and raises its own event.
    if (e.bus != disk.bus || disk.lun != 0) continue;
    for (EnclosureSlot& slot : e.slots) {
      if (slot.target != disk.target) continue;
      // Either change clears prepared, and activated follows whether the disk is present.
      slot.prepared = false;
      slot.activated = inserted;
      // The insertion count stops at 0xFFFF and does not wrap to zero.
      if (inserted && slot.insertCount < 0xFFFF) slot.insertCount++;
      // The component word carries the disk's drive handle, not the slot's index.
      NotifyEnclosure(a, static_cast<u32>(i), disk.DriveHandle(), inserted ? kEventDeviceInserted : kEventDeviceRemoved);
    }
  }
}

}  // namespace ctlemu
