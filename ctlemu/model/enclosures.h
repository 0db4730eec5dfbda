// The enclosure processors of an emulated controller as the firmware keeps
// them: the changes a control verb or the disks make to a processor's fans,
// power supplies, sensors and slots, each validated before the model is
// touched and raising the enclosure events of the change. The firmware's
// enclosure requests (firmware/enclosure_requests.cpp) answer from it.
#pragma once

#include <string>

#include "ctlemu/model/model.h"

namespace ctlemu {

// The disk a slot holds: the one at the slot's SCSI id on the processor's
// channel, lun 0, unless it is pulled; nullptr for an empty slot. `slice`
// (when given) receives its place in the disk list.
const Disk* SlotDisk(const AdapterModel& a, const Enclosure& e, const EnclosureSlot& slot, u32* slice = nullptr);

// A fan or power supply fails, recovers or is taken out; a sensor reads a
// new temperature. An empty refusal is success.
std::string ModelSetEnclosureFan(AdapterModel& a, u32 enclosure, u32 fan, EnclosurePartState state);
std::string ModelSetEnclosureSupply(AdapterModel& a, u32 enclosure, u32 supply, EnclosurePartState state);
std::string ModelSetEnclosureTemperature(AdapterModel& a, u32 enclosure, u32 sensor, int degrees);

// A disk left (pulled) or came back: its slot empties or fills, and counts
// an insertion.
void NoteSlotDiskChange(AdapterModel& a, const Disk& disk, bool inserted);

// Raises enclosure event `code` (notification 13) for a component.
void NotifyEnclosure(AdapterModel& a, u32 enclosure, u32 component, u32 code);

// Raises the temperature events of an enclosure that has become hot: the
// enclosure's temperature turned abnormal, and each sensor now above the
// threshold that was not before.
void RaiseHeatEvents(AdapterModel& a, u32 enclosure, const std::vector<bool>& wasOver);
std::vector<bool> SensorsOver(const Enclosure& e);

}  // namespace ctlemu
