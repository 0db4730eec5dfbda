// Control verbs that change or show an adapter's model: fail, pull and
// insert a disk, force a firmware reply code, the old-firmware profile, the
// battery state, a JSON dump of a part of the model, and a deliberate break
// of the model that tests use to see the invariant check catch it.
#include <algorithm>
#include <cstring>

#include "ctlemu/battery.h"
#include "ctlemu/control_verbs.h"
#include "ctlemu/model.h"

namespace ctlemu {

namespace {

bool Refuse(std::string* reply, const std::string& why) {
  *reply = why + "\n";
  return false;
}

AdapterModel* Adapter(EmulatorModel& model, const std::string& word, std::string* reply) {
  u32 index;
  if (!ParseU32(word, &index)) {
    Refuse(reply, "bad adapter index: " + word);
    return nullptr;
  }
  auto it = model.adapters.find(static_cast<int>(index));
  if (it == model.adapters.end() || !it->second.present) {
    Refuse(reply, "no adapter " + word);
    return nullptr;
  }
  return &it->second;
}

int WordIndex(const std::vector<std::string>& names, const std::string& word) {
  auto it = std::find(names.begin(), names.end(), word);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// disk INDEX SLICE fail|pull|insert
bool DiskVerb(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  u32 slice;
  static const std::vector<std::string> actions = {"insert", "fail", "pull"};  // by DiskState
  const int action = w.size() == 4 ? WordIndex(actions, w[3]) : -1;
  if (w.size() != 4 || !ParseU32(w[2], &slice) || action < 0)
    return Refuse(reply, "usage: disk INDEX SLICE fail|pull|insert");
  AdapterModel* a = Adapter(model, w[1], reply);
  if (!a) return false;
  ModelChange c = ModelSetDiskState(*a, slice, static_cast<u32>(action));
  if (!c.Ok()) return Refuse(reply, c.refusal);
  *reply = "";
  return true;
}

// force-reply INDEX fib|ct|method|cluster|enclosure COMMAND CODE [COUNT]
bool ForceReply(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  ForcedReply f;
  const int family = w.size() >= 5 ? WordIndex(FaultFamilyNames(), w[2]) : -1;
  if (w.size() < 5 || w.size() > 6 || family < 0 || !ParseU32(w[3], &f.command) || !ParseU32(w[4], &f.code) ||
      (w.size() == 6 && !ParseU32(w[5], &f.remaining)))
    return Refuse(reply, "usage: force-reply INDEX fib|ct|method|cluster|enclosure COMMAND CODE [COUNT]");
  AdapterModel* a = Adapter(model, w[1], reply);
  if (!a) return false;
  f.family = static_cast<FaultFamily>(family);
  a->faults.forced.push_back(f);
  *reply = "";
  return true;
}

// old-firmware INDEX on|off
bool OldFirmware(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) return Refuse(reply, "usage: old-firmware INDEX on|off");
  AdapterModel* a = Adapter(model, w[1], reply);
  if (!a) return false;
  a->settings.oldFirmware = w[2] == "on";
  *reply = "";
  return true;
}

// battery INDEX absent|low|ok|reconditioning
bool Battery(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  const int state = w.size() == 3 ? WordIndex(BatteryStateNames(), w[2]) : -1;
  if (state < 0) return Refuse(reply, "usage: battery INDEX absent|low|ok|reconditioning");
  AdapterModel* a = Adapter(model, w[1], reply);
  if (!a) return false;
  ModelSetBatteryState(*a, static_cast<BatteryState>(state));
  *reply = "";
  return true;
}

// dump INDEX [PART]: the adapter's saved form, or one part of it.
bool Dump(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  if (w.size() < 2 || w.size() > 3) return Refuse(reply, "usage: dump INDEX [PART]");
  AdapterModel* a = Adapter(model, w[1], reply);
  if (!a) return false;
  json all = SaveAdapter(*a);
  if (w.size() == 3 && !all.contains(w[2])) return Refuse(reply, "no part " + w[2]);
  *reply = (w.size() == 3 ? all[w[2]] : all).dump() + "\n";
  return true;
}

// break INDEX overlap|uid|member|size: changes the model behind its own
// checks, so that tests see the invariant check catch it.
bool Break(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  if (w.size() != 3) return Refuse(reply, "usage: break INDEX overlap|uid|member|size");
  AdapterModel* a = Adapter(model, w[1], reply);
  if (!a) return false;
  if (a->containers.byNumber.empty()) return Refuse(reply, "the adapter has no container to break");
  Container& c = a->containers.byNumber.begin()->second;
  if (w[2] == "uid") {
    c.uid = 0;
  } else if (w[2] == "size") {
    c.sizeSectors += 1;
  } else if (w[2] == "member") {
    c.members.push_back(kPartitionTableSize - 1);
  } else if (w[2] == "overlap") {
    Disk* disk = nullptr;
    for (Disk& d : a->disks.list)
      if (d.records.size() >= 2) disk = &d;
    if (!disk) return Refuse(reply, "no disk carries two partitions");
    disk->records[1].startSector = disk->records[0].startSector;
  } else {
    return Refuse(reply, "usage: break INDEX overlap|uid|member|size");
  }
  *reply = "";
  return true;
}

const bool kVerbsRegistered = [] {
  RegisterControlVerb("disk", "disk INDEX SLICE fail|pull|insert", DiskVerb);
  RegisterControlVerb("force-reply", "force-reply INDEX fib|ct|method|cluster|enclosure COMMAND CODE [COUNT]", ForceReply);
  RegisterControlVerb("old-firmware", "old-firmware INDEX on|off", OldFirmware);
  RegisterControlVerb("battery", "battery INDEX absent|low|ok|reconditioning", Battery);
  RegisterControlVerb("dump", "dump INDEX [PART]", Dump);
  RegisterControlVerb("break", "break INDEX overlap|uid|member|size  (tests: the invariant check)", Break);
  return true;
}();

}  // namespace

}  // namespace ctlemu
