// Control verbs that change or show an adapter's model: fail, pull and
// insert a disk, force a firmware reply code, the old-firmware profile, the
// battery state, an enclosure's fans, power supplies and sensors, a JSON dump of a part of the model, the controller's
// restart, a deliberate break of the model that tests use to see the
// invariant check catch it, and a flash write that fails.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ctlemu/model/battery.h"
#include "ctlemu/model/enclosures.h"
#include "ctlemu/control/verbs.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/container_support.h"

namespace ctlemu {

namespace {

int WordIndex(const std::vector<std::string>& names, const std::string& word) {
  auto it = std::find(names.begin(), names.end(), word);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

}  // namespace

// disk INDEX SLICE fail|pull|insert
bool DiskVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 slice;
  static const std::vector<std::string> actions = {"insert", "fail", "pull"};  // by DiskState
  const int action = w.size() == 4 ? WordIndex(actions, w[3]) : -1;
  if (w.size() != 4 || !ParseU32(w[2], &slice) || action < 0)
    return call.Refuse("usage: disk INDEX SLICE fail|pull|insert");
  AdapterModel* a = call.adapter;
  ModelChange c = ModelSetDiskState(*a, slice, static_cast<u32>(action));
  if (!c.Ok()) return call.Refuse(c.refusal);
  return call.Done();
}

// force-reply INDEX fib|ct|method|cluster|aif|enclosure COMMAND CODE [COUNT [AFTER]]:
// the COUNT requests of the command that follow the next AFTER (answered as
// usual) are answered CODE.
bool ForceReplyVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  ForcedReply f;
  const int family = w.size() >= 5 ? WordIndex(FaultFamilyNames(), w[2]) : -1;
  if (w.size() < 5 || w.size() > 7 || family < 0 || !ParseU32(w[3], &f.command) || !ParseU32(w[4], &f.code) ||
      (w.size() >= 6 && !ParseU32(w[5], &f.remaining)) || (w.size() == 7 && !ParseU32(w[6], &f.after)))
    return call.Refuse("usage: force-reply INDEX fib|ct|method|cluster|aif|enclosure COMMAND CODE [COUNT [AFTER]]");
  AdapterModel* a = call.adapter;
  f.family = static_cast<FaultFamily>(family);
  a->faults.forced.push_back(f);
  return call.Done();
}

// force-word INDEX ct|method COMMAND OFFSET VALUE [COUNT]: the next COUNT
// replies of the command (0: every one) carry VALUE in the 32-bit word at
// byte OFFSET of their data, whatever the command answered there.
bool ForceWordVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  static const std::vector<std::string> families = {"ct", "method"};
  const int family = w.size() >= 6 ? WordIndex(families, w[2]) : -1;
  ForcedWord f;
  if (w.size() < 6 || w.size() > 7 || family < 0 || !ParseU32(w[3], &f.command) || !ParseU32(w[4], &f.offset) ||
      !ParseU32(w[5], &f.value) || (w.size() == 7 && !ParseU32(w[6], &f.remaining)))
    return call.Refuse("usage: force-word INDEX ct|method COMMAND OFFSET VALUE [COUNT]");
  f.family = family == 0 ? FaultFamily::Container : FaultFamily::DeviceMethod;
  call.adapter->faults.words.push_back(f);
  return call.Done();
}

// config-change INDEX [every N]: the configuration changes elsewhere now
// (a new age, and receivers are told), or before every N-th
// container-configuration request from now on (0: no more).
bool ConfigChangeVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 every = 0;
  if (!(w.size() == 2 || (w.size() == 4 && w[2] == "every" && ParseU32(w[3], &every))))
    return call.Refuse("usage: config-change INDEX [every N]");
  AdapterModel* a = call.adapter;
  if (w.size() == 2) {
    ConfigurationChanged(*a);
  } else {
    a->settings.configChangeEvery = every;
    a->settings.configChangeCountdown = every;
  }
  return call.Done();
}

// old-firmware INDEX on|off
bool OldFirmwareVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) return call.Refuse("usage: old-firmware INDEX on|off");
  AdapterModel* a = call.adapter;
  a->settings.oldFirmware = w[2] == "on";
  return call.Done();
}

// battery INDEX absent|low|ok|reconditioning
bool BatteryVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  const int state = w.size() == 3 ? WordIndex(BatteryStateNames(), w[2]) : -1;
  if (state < 0) return call.Refuse("usage: battery INDEX absent|low|ok|reconditioning");
  AdapterModel* a = call.adapter;
  ModelSetBatteryState(*a, static_cast<BatteryState>(state));
  return call.Done();
}

// enclosure INDEX EMP fan|power N ok|failed|absent
// enclosure INDEX EMP temperature N DEGREES
bool EnclosureVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  const std::string usage = "usage: enclosure INDEX EMP fan|power N ok|failed|absent, or enclosure INDEX EMP temperature N DEGREES";
  u32 enclosure, component;
  if (w.size() != 6 || !ParseU32(w[2], &enclosure) || !ParseU32(w[4], &component)) return call.Refuse(usage);
  AdapterModel& a = *call.adapter;
  std::string refusal;
  if (w[3] == "temperature") {
    char* end = nullptr;
    const long degrees = std::strtol(w[5].c_str(), &end, 10);
    if (w[5].empty() || *end != 0 || degrees < -100 || degrees > 200)
      return call.Refuse("not a temperature from -100 to 200: " + w[5]);
    refusal = ModelSetEnclosureTemperature(a, enclosure, component, static_cast<int>(degrees));
  } else if (w[3] == "fan" || w[3] == "power") {
    const int state = WordIndex(EnclosurePartStateNames(), w[5]);
    if (state < 0) return call.Refuse(usage);
    const auto s = static_cast<EnclosurePartState>(state);
    refusal = w[3] == "fan" ? ModelSetEnclosureFan(a, enclosure, component, s)
                            : ModelSetEnclosureSupply(a, enclosure, component, s);
  } else {
    return call.Refuse(usage);
  }
  if (!refusal.empty()) return call.Refuse(refusal);
  return call.Done();
}

// dump INDEX [PART]: the adapter's saved form, or one part of it.
bool DumpVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  if (w.size() < 2 || w.size() > 3) return call.Refuse("usage: dump INDEX [PART]");
  AdapterModel* a = call.adapter;
  json all = SaveAdapter(*a);
  if (w.size() == 3 && !all.contains(w[2])) return call.Refuse("no part " + w[2]);
  return call.Done((w.size() == 3 ? all[w[2]] : all).dump() + "\n");
}

// restart INDEX: the controller starts again, as after a power cycle: a
// break is over, a pause ends, and the current run's history becomes the
// last run's.
bool RestartVerb(VerbCall& call) {
  if (call.words.size() != 2) return call.Refuse("usage: restart INDEX");
  AdapterModel* a = call.adapter;
  a->RecordHistory();
  a->firmware.dead = false;
  a->identity.pauseEndsMs = 0;
  a->identity.paused = 0;
  a->logs.Restart();
  a->flash.transfer = FlashTransfer{};  // a transfer never completed is lost
  return call.Done();
}

// break INDEX overlap|uid|member|size: changes the model behind its own
// checks, so that tests see the invariant check catch it.
bool BreakVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  if (w.size() != 3) return call.Refuse("usage: break INDEX overlap|uid|member|size");
  AdapterModel* a = call.adapter;
  if (a->containers.byNumber.empty()) return call.Refuse("the adapter has no container to break");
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
    if (!disk) return call.Refuse("no disk carries two partitions");
    disk->records[1].startSector = disk->records[0].startSector;
  } else {
    return call.Refuse("usage: break INDEX overlap|uid|member|size");
  }
  return call.Done();
}

// flash-fail INDEX piece N | complete | off
bool FlashFailVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 piece = 0;
  const bool ok = (w.size() == 4 && w[2] == "piece" && ParseU32(w[3], &piece) && piece > 0) ||
                  (w.size() == 3 && (w[2] == "complete" || w[2] == "off"));
  if (!ok) return call.Refuse("usage: flash-fail INDEX piece N | complete | off");
  FlashImage& f = call.adapter->flash;
  if (w[2] == "piece") f.failPiece = piece;
  if (w[2] == "complete") f.failComplete = true;
  if (w[2] == "off") {
    f.failPiece = 0;
    f.failComplete = false;
  }
  return call.Done();
}

}  // namespace ctlemu
