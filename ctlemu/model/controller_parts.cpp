// Saved forms of the smaller controller parts.
#include "ctlemu/model/controller_parts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ctlemu {

namespace {

// Writes the five fields of a revision under the same keys that LoadRevision reads back.
json SaveRevision(const FsaRevision& r) {
  return json{{"major", r.major}, {"minor", r.minor}, {"type", r.type}, {"dash", r.dash},
              {"build", r.build}};
}

// Reads an optional nested revision object. When the key is absent the revision keeps the values
// it had. The nested Fields carries the parent's path plus the key, so errors name the full place.
void LoadRevision(Fields& parent, const std::string& key, FsaRevision* r) {
  const json* j = parent.Object(key);
  if (!j) return;
  Fields f(*j, parent.Path(key));
  f.U8("major", &r->major);
  f.U8("minor", &r->minor);
  f.U8("type", &r->type);
  f.U8("dash", &r->dash);
  f.U32("build", &r->build);
  f.Done();
}

// Builds the 72 words of default container parameters, all zero except the ones set here. A load
// that has a containerParams list replaces them.
std::vector<u32> DefaultContainerParams() {
  std::vector<u32> w(72, 0);
  w[1] = 64;  // container limits the open copies into the general information
  w[10] = 32;
  w[28] = 16;
  w[5] = 2048;  // smallest container, sectors
  w[11] = 16;   // chunk sizes in sectors: smallest, largest, step
  w[12] = 1024;
  w[13] = 16;
  // Largest member count of each container kind: all the same.
  for (u32 i = 8; i <= 71; i += 9) w[i] = 32;
  return w;
}

}  // namespace

// Adds its keys to an object the caller already holds, so the identity shares one saved object
// with other parts. For the same reason Load takes the caller's Fields and does not end them with
// Done itself.
void Identity::SaveInto(json& a) const {
  a["info"] = info;
  a["softwareAccept"] = softwareAccept;
  a["softwareRevision"] = SaveRevision(softwareRevision);
  a["driverAccept"] = driverAccept;
  a["driverRevision"] = SaveRevision(driverRevision);
  a["paused"] = paused;
  a["pauseEndsMs"] = pauseEndsMs;
  a["buses"] = buses;
  a["devicesPerBus"] = devicesPerBus;
}

void Identity::Load(Fields& f) {
  if (f.Has("info")) {
    const json& v = f.Raw("info");
    // The list form overwrites words from the front: a list shorter than info changes only its
    // first words and leaves the rest as they were.
    if (v.is_array()) {
      std::vector<u32> words;
      f.U32List("info", &words, info.size());
      for (size_t i = 0; i < words.size(); ++i) info[i] = words[i];
    } else if (v.is_object()) {  // {"15": 1} sets single words
      Fields words(v, f.Path("info"));
      for (auto it = v.begin(); it != v.end(); ++it) {
        char* end = nullptr;
        unsigned long n = std::strtoul(it.key().c_str(), &end, 10);
        if (it.key().empty() || *end || n >= info.size())
          words.Fail(it.key(), "is not a word of the adapter information (0 to 21)");
        words.U32(it.key(), &info[n]);
      }
    } else {
      f.Fail("info", "is neither a list nor an object of words");
    }
  }
  f.U32("softwareAccept", &softwareAccept);
  LoadRevision(f, "softwareRevision", &softwareRevision);
  f.U32("driverAccept", &driverAccept);
  LoadRevision(f, "driverRevision", &driverRevision);
  f.U32("paused", &paused);
  f.U64("pauseEndsMs", &pauseEndsMs);
  // The ranges go to the Fields readers: buses from 1 to 10, devices per bus from 1 to 16.
  f.U32("buses", &buses, 1, 10);
  f.U32("devicesPerBus", &devicesPerBus, 1, 16);
}

// containerParams starts from the defaults, so a saved state without the key keeps them.
Settings::Settings() : containerParams(DefaultContainerParams()) {}

// Counts calls down and answers true once every configChangeEvery calls. With every = 3 and
// countdown = 3, the calls give false (2), false (1), then true, and the countdown resets to 3. A
// countdown of 0 or 1 answers true at once, and every = 0 turns the check off.
bool Settings::ConfigChangeDue() {
  if (configChangeEvery == 0) return false;
  if (configChangeCountdown > 1) {
    --configChangeCountdown;
    return false;
  }
  configChangeCountdown = configChangeEvery;
  return true;
}

// Steps the configuration age and skips the two values it never takes: 200 goes to 202, and
// 0xFFFFFFFF wraps to 0 and then becomes 1. Settings::Load refuses those same two values, 0 by its
// minimum of 1 and 201 by its own check.
u32 NextConfigAge(u32 age) {
  u32 next = age + 1;
  if (next == 201) ++next;
  if (next == 0) next = 1;
  return next;
}

json Settings::Save() const {
  return json{{"scsiMethod", scsiMethod},
              {"containerParams", containerParams},
              {"maintenance", maintenance},
              {"serialNumber", serialNumber},
              {"serialNumberHigh", serialNumberHigh},
              {"containerCount", containerCount},
              {"hostVisibleLimit", hostVisibleLimit},
              {"configAge", configAge},
              {"refused", refused},
              {"multiPacketAlways", multiPacketAlways},
              {"oldFirmware", oldFirmware},
              {"unconfiguredSnapshotBuffers", unconfiguredSnapshotBuffers},
              {"softErrorState", softErrorState},
              {"autoFailover", autoFailover},
              {"configChangeEvery", configChangeEvery},
              {"configChangeCountdown", configChangeCountdown}};
}

void Settings::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  f.U32("scsiMethod", &scsiMethod);
  if (f.Has("containerParams")) {
    // A list longer than 72 words is refused by U32List's limit, and the resize pads a shorter
    // list out to 72 words with zeros.
    f.U32List("containerParams", &containerParams, 72);
    containerParams.resize(72, 0);
  }
  f.U32("maintenance", &maintenance);
  f.U32("serialNumber", &serialNumber, 1);  // 0 would mark every partition unused
  f.U32("serialNumberHigh", &serialNumberHigh);
  // Both counts are read before their cross-check at the end, so the keys may come in any order.
  f.U32("containerCount", &containerCount, 1, 96);
  f.U32("hostVisibleLimit", &hostVisibleLimit, 0, 96);
  f.U32("configAge", &configAge, 1);
  if (configAge == 201) f.Fail("configAge", "201 is never a configuration age");
  f.U32List("refused", &refused, 1024);
  f.Bool("multiPacketAlways", &multiPacketAlways);
  f.Bool("oldFirmware", &oldFirmware);
  f.Bool("unconfiguredSnapshotBuffers", &unconfiguredSnapshotBuffers);
  f.U32("softErrorState", &softErrorState, 0, 2);
  f.Bool("autoFailover", &autoFailover);
  f.U32("configChangeEvery", &configChangeEvery);
  f.U32("configChangeCountdown", &configChangeCountdown);
  f.Done();
  // This check needs both fields loaded, so it runs after Done rather than inside a reader.
  if (hostVisibleLimit > containerCount)
    throw LoadError(f.Path("hostVisibleLimit") + ": is above containerCount");
}

// Saved as a list of key and slices pairs rather than as a JSON object. The map's ordering writes
// the lists in ascending key order.
json SpareLists::Save() const {
  json out = json::array();
  for (const auto& [key, slices] : lists) out.push_back({{"key", key}, {"slices", slices}});
  return out;
}

// Replaces every list. A missing key falls back to kGlobalSpares, keys start at 1, and a key given
// twice is refused.
void SpareLists::Load(const json& j, const std::string& where) {
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  lists.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    Fields f(j[i], Indexed(where, i));
    u32 key = kGlobalSpares;
    std::vector<u32> slices;
    f.U32("key", &key, 1);
    f.U32List("slices", &slices, kMaxSparesPerList);
    f.Done();
    if (lists.count(key)) f.Fail("key", std::to_string(key) + " is given twice");
    lists[key] = slices;
  }
}

json DiskSets::Save() const {
  json out = json::array();
  for (const DiskSet& s : sets)
    out.push_back({{"number", s.number}, {"creator", s.creator}, {"label", s.label},
                   {"updateCount", s.updateCount}, {"owner", s.owner}, {"attached", s.attached},
                   {"spare", s.spare}, {"hostManaged", s.hostManaged}, {"stamp", s.stamp}, {"slices", s.slices}});
  return out;
}

void DiskSets::Load(const json& j, const std::string& where) {
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  if (j.size() > kMaxDiskSets) throw LoadError(where + ": has more than 32 disk sets");
  sets.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    Fields f(j[i], Indexed(where, i));
    DiskSet s;
    // The default number puts 0x01F00000 in the high 32 bits and the set's position plus one in
    // the low bits. The third set (i = 2), for example, gets 0x01F0000000000003.
    s.number = 0x01F00000ull << 32 | (i + 1);
    f.U64("number", &s.number);
    f.U64("creator", &s.creator);
    f.String("label", &s.label, 32);
    f.U32("updateCount", &s.updateCount);
    f.U64("owner", &s.owner);
    f.Bool("attached", &s.attached);
    f.Bool("spare", &s.spare);
    f.Bool("hostManaged", &s.hostManaged);
    // The stamp defaults to the number after that number has been loaded, so a set given only a
    // number takes it as its stamp too.
    s.stamp = s.number;  // a set's number is stamped with its creation time
    f.U64("stamp", &s.stamp);
    f.U32List("slices", &s.slices, kMaxDisksPerSet);
    f.Done();
    sets.push_back(s);
  }
}

// Sets bit n for each shared bus n, so shared buses 0 and 2 give 0x5. Buses from 32 on have no bit
// and are left out.
u32 ClusterPart::SharedBusMask() const {
  u32 mask = 0;
  for (size_t bus = 0; bus < channels.size() && bus < 32; ++bus)
    if (channels[bus].shared) mask |= 1u << bus;
  return mask;
}

json ClusterPart::Save() const {
  json list = json::array();
  for (const ChannelState& c : channels)
    list.push_back({{"resets", c.resets}, {"hostId", c.hostId}, {"busCode", c.busCode}, {"shared", c.shared},
                    {"partnerBus", c.partnerBus}, {"partnerWord", c.partnerWord}});
  json claimed = json::array();
  for (const DiskSetClaim& c : claims)
    claimed.push_back({{"number", c.number}, {"creator", c.creator}, {"lastKeepAliveMs", c.lastKeepAliveMs}});
  return json{{"channels", list},          {"partnerHost", partnerHost}, {"partnerName", partnerName},
              {"partnerId", partnerId},    {"hostName", hostName},       {"hostAdapterName", hostAdapterName},
              {"claims", claimed}};
}

// Channels and claims are cleared first, so an absent list leaves none. Channels are capped at the
// adapter's bus count, each with host id 0 to 15 and bus code 0 to 255.
void ClusterPart::Load(const json& j, const std::string& where, u32 buses) {
  Fields f(j, where);
  channels.clear();
  if (const json* list = f.Array("channels", buses)) {
    for (size_t i = 0; i < list->size(); ++i) {
      Fields c((*list)[i], Indexed(f.Path("channels"), i));
      ChannelState ch;
      c.U32("resets", &ch.resets);
      c.U32("hostId", &ch.hostId, 0, 15);
      c.U32("busCode", &ch.busCode, 0, 255);
      c.Bool("shared", &ch.shared);
      c.U32("partnerBus", &ch.partnerBus);
      c.U32("partnerWord", &ch.partnerWord);
      c.Done();
      channels.push_back(ch);
    }
  }
  f.String("partnerHost", &partnerHost, 63);
  f.String("partnerName", &partnerName, 16);
  f.U64("partnerId", &partnerId);
  f.String("hostName", &hostName, 63);
  f.String("hostAdapterName", &hostAdapterName, 63);
  claims.clear();
  if (const json* list = f.Array("claims", kMaxClaims)) {
    for (size_t i = 0; i < list->size(); ++i) {
      Fields c((*list)[i], Indexed(f.Path("claims"), i));
      DiskSetClaim claim;
      c.U64("number", &claim.number);
      c.U64("creator", &claim.creator);
      c.U64("lastKeepAliveMs", &claim.lastKeepAliveMs);
      c.Done();
      claims.push_back(claim);
    }
  }
  f.Done();
}

// The position of each name is the numeric value of EnclosurePartState. Save indexes this list by
// the state, and Load's Choice maps a name back to its position.
const std::vector<std::string>& EnclosurePartStateNames() {
  static const std::vector<std::string> names = {"ok", "failed", "absent"};
  return names;
}

// True when any sensor reads strictly above the threshold. An enclosure with no temperatures is
// never hot.
bool Enclosure::Hot() const {
  for (int t : temperatures)
    if (t > static_cast<int>(threshold)) return true;
  return false;
}

// Fans, supplies and slots are always written as lists of objects with named states, even when
// they were loaded as a bare count.
json Enclosures::Save() const {
  json out = json::array();
  const auto& states = EnclosurePartStateNames();
  for (const Enclosure& e : list) {
    json fans = json::array();
    for (const EnclosureFan& f : e.fans)
      fans.push_back({{"state", states[static_cast<u32>(f.state)]}, {"speed", f.speed}});
    json supplies = json::array();
    for (const EnclosureSupply& p : e.powerSupplies)
      supplies.push_back({{"state", states[static_cast<u32>(p.state)]}, {"on", p.on}});
    json slots = json::array();
    for (const EnclosureSlot& s : e.slots)
      slots.push_back({{"target", s.target}, {"insertCount", s.insertCount}, {"identify", s.identify},
                       {"prepared", s.prepared}, {"activated", s.activated}});
    out.push_back({{"bus", e.bus}, {"target", e.target}, {"vendor", e.vendor}, {"product", e.product},
                   {"firmware", e.firmware}, {"ready", e.ready}, {"luns", e.luns}, {"id", e.id},
                   {"fans", fans}, {"powerSupplies", supplies}, {"temperatures", e.temperatures},
                   {"slots", slots}, {"doors", e.doors}, {"doorLocked", e.doorLocked},
                   {"speaker", e.speaker}, {"alarm", e.alarm}, {"threshold", e.threshold},
                   {"intervalSeconds", e.intervalSeconds}, {"upMinutes", e.upMinutes},
                   {"powerCycles", e.powerCycles}, {"diagnostic", e.diagnostic}, {"failed", e.failed}});
  }
  return out;
}

namespace {

// A count of healthy parts, or a list of parts: a state name, or an object
// with the state and the part's own fields.
template <class Part>
void LoadParts(Fields& f, const std::string& key, std::vector<Part>* out,
               void (*more)(Fields&, Part&)) {
  // An absent key leaves the parts as they were, while a present one replaces them. A count of 3
  // gives three default-constructed parts. A negative number or a count above
  // kMaxEnclosureElements falls through to the list check and is refused.
  if (!f.Has(key)) return;
  const json& v = f.Raw(key);
  out->clear();
  if (v.is_number_unsigned() && v.get<u64>() <= kMaxEnclosureElements) {
    out->assign(v.get<size_t>(), Part{});
    return;
  }
  if (!v.is_array() || v.size() > kMaxEnclosureElements)
    f.Fail(key, "is neither a count up to 16 nor a list of up to 16 parts");
  for (size_t k = 0; k < v.size(); ++k) {
    Part part;
    u32 state = 0;
    // A bare state name is wrapped as {"state": name} so that the same Choice reads it, with
    // errors at the element's path. This form carries no other fields, so `more` is not called.
    if (v[k].is_string()) {
      json wrapped = {{"state", v[k]}};
      Fields p(wrapped, Indexed(f.Path(key), k));
      p.Choice("state", EnclosurePartStateNames(), &state);
    } else {
      Fields p(v[k], Indexed(f.Path(key), k));
      p.Choice("state", EnclosurePartStateNames(), &state);
      // The part's own fields are read into the part before its state is assigned, and Done closes
      // the element.
      more(p, part);
      p.Done();
    }
    part.state = static_cast<EnclosurePartState>(state);
    out->push_back(part);
  }
}

}  // namespace

void Enclosures::Load(const json& j, const std::string& where, const ClusterPart& cluster) {
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  if (j.size() > kMaxEnclosures) throw LoadError(where + ": has more than 14 enclosures");
  list.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    Fields f(j[i], Indexed(where, i));
    Enclosure e;
    // Each enclosure's default id is offset by its position in the list; an "id" key overrides it.
    e.id += i;
    f.U32("bus", &e.bus, 0, 9);
    f.U32("target", &e.target, 0, 15);
    f.String("vendor", &e.vendor, 8);
    f.String("product", &e.product, 16);
    f.String("firmware", &e.firmware, 4);
    f.Bool("ready", &e.ready);
    f.U32("luns", &e.luns, 1, 8);
    f.U64("id", &e.id);
    LoadParts<EnclosureFan>(f, "fans", &e.fans, [](Fields& p, EnclosureFan& fan) {
      p.U32("speed", &fan.speed, 0, kFanSpeedDefault);
    });
    LoadParts<EnclosureSupply>(f, "powerSupplies", &e.powerSupplies,
                               [](Fields& p, EnclosureSupply& supply) { p.Bool("on", &supply.on); });
    if (f.Has("temperatures")) {
      const json& t = f.Raw("temperatures");
      if (t.is_number_unsigned() && t.get<u64>() <= kMaxEnclosureElements) {
        // A count fills that many sensors with the value 77. A list gives each sensor explicitly,
        // as an integer from -100 to 200.
        e.temperatures.assign(t.get<size_t>(), 77);
      } else if (t.is_array() && t.size() <= kMaxEnclosureElements) {
        for (size_t k = 0; k < t.size(); ++k) {
          if (!t[k].is_number_integer() || t[k].get<long long>() < -100 || t[k].get<long long>() > 200)
            throw LoadError(Indexed(f.Path("temperatures"), k) + ": is not a temperature from -100 to 200");
          e.temperatures.push_back(t[k].get<int>());
        }
      } else {
        f.Fail("temperatures", "is neither a count up to 16 nor a list of up to 16 temperatures");
      }
    }
    // An explicit slot list takes precedence, and slotCount is read only when no list is given.
    // Each listed slot must name its target.
    if (const json* slots = f.Array("slots", kMaxEnclosureElements)) {
      for (size_t k = 0; k < slots->size(); ++k) {
        Fields s((*slots)[k], Indexed(f.Path("slots"), k));
        EnclosureSlot slot;
        if (!s.Has("target")) s.Fail("target", "is missing");
        s.U32("target", &slot.target, 0, 15);
        s.U32("insertCount", &slot.insertCount, 0, 0xFFFF);
        s.Bool("identify", &slot.identify);
        s.Bool("prepared", &slot.prepared);
        s.Bool("activated", &slot.activated);
        s.Done();
        e.slots.push_back(slot);
      }
    } else if (f.Has("slotCount")) {
      u32 n = 0;
      f.U32("slotCount", &n, 0, kMaxEnclosureElements);
      const u32 hostId = cluster.ChannelOrDefault(e.bus).hostId;
      // Slots take SCSI ids in ascending order, skipping the enclosure's own target and the bus's
      // host id. With target 6, host id 7 and slotCount 3, the slots get ids 0, 1 and 2. A
      // slotCount of 15 with those two ids taken leaves only 14 ids and is refused.
      for (u32 target = 0; target < 16 && e.slots.size() < n; ++target) {
        if (target == e.target || target == hostId) continue;
        EnclosureSlot slot;
        slot.target = target;
        e.slots.push_back(slot);
      }
      if (e.slots.size() < n) f.Fail("slotCount", "leaves no SCSI id for every slot");
    }
    f.U32("doors", &e.doors, 0, 1);
    f.Bool("doorLocked", &e.doorLocked);
    f.Bool("speaker", &e.speaker);
    f.Bool("alarm", &e.alarm);
    f.U32("threshold", &e.threshold, 0, 255);
    f.U32("intervalSeconds", &e.intervalSeconds, 1, 65535);
    f.U32("upMinutes", &e.upMinutes);
    f.U32("powerCycles", &e.powerCycles);
    f.U32("diagnostic", &e.diagnostic, 0, 2);
    f.Bool("failed", &e.failed);
    f.Done();
    list.push_back(e);
  }
}

// Name positions match the BatteryState values that Save and Load cast to and from.
const std::vector<std::string>& BatteryStateNames() {
  static const std::vector<std::string> names = {"absent", "low", "ok", "reconditioning"};
  return names;
}

// A stored state of 1 is reported as 3 unless the battery is Ok. For example, nvramState 1 with a
// low battery reports 3, and nvramState 1 with an ok battery reports 1. Any other state is
// reported unchanged.
u32 NvramBattery::ReportedState() const {
  constexpr u32 kEnabled = 1, kNotChecked = 3;
  return nvramState == kEnabled && battery != BatteryState::Ok ? kNotChecked : nvramState;
}

json NvramBattery::Save() const {
  return json{{"nvramState", nvramState},
              {"battery", BatteryStateNames()[static_cast<u32>(battery)]},
              {"nvramSize", nvramSize},
              {"fullChargeMah", fullChargeMah},
              {"designMah", designMah},
              {"remainingMah", remainingMah},
              {"temperatureDeciKelvin", temperatureDeciKelvin},
              {"serialNumber", serialNumber},
              {"specInfo", specInfo},
              {"lastReconditionSeconds", lastReconditionSeconds},
              {"nextReconditionSeconds", nextReconditionSeconds},
              {"reconditionEndsMs", reconditionEndsMs},
              {"newBatteryParameter", newBatteryParameter}};
}

void NvramBattery::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  f.U32("nvramState", &nvramState, 0, 4);
  // The battery name is read starting from the current state, converted through its numeric
  // position in BatteryStateNames.
  u32 b = static_cast<u32>(battery);
  f.Choice("battery", BatteryStateNames(), &b);
  battery = static_cast<BatteryState>(b);
  f.U32("nvramSize", &nvramSize);
  f.U32("fullChargeMah", &fullChargeMah, 0, 65535);
  f.U32("designMah", &designMah, 0, 65535);
  f.U32("remainingMah", &remainingMah, 0, 65535);
  f.Int("temperatureDeciKelvin", &temperatureDeciKelvin, 0, 65535);
  f.U32("serialNumber", &serialNumber, 0, 65535);
  f.U32("specInfo", &specInfo, 0, 65535);
  f.U32("lastReconditionSeconds", &lastReconditionSeconds);
  f.U32("nextReconditionSeconds", &nextReconditionSeconds);
  f.U64("reconditionEndsMs", &reconditionEndsMs);
  f.U32("newBatteryParameter", &newBatteryParameter, 0, 65535);
  f.Done();
}

namespace {
// The steady load the statistics' counters follow: NV writes and waits per
// second, and the NV buffers free at a write on average.
constexpr u64 kNvWritesPerSecond = 48;
constexpr u64 kNvWaitsPerSecond = 2;
constexpr u64 kNvBuffersFreeAtAWrite = 40;
}  // namespace

// The counters are derived from time alone: elapsed milliseconds since countersSinceMs, taken as
// zero if the clock reads earlier. With 2500 ms elapsed, writes = 2500 * 48 / 1000 = 120, free
// buffers = 120 * 40 = 4800 and waits = 2500 * 2 / 1000 = 5. Multiplying before dividing keeps
// fractions of a second, and under 21 ms elapsed gives zero writes.
CacheSettings::Counters CacheSettings::CountersAt(u64 nowMs) const {
  const u64 elapsed = nowMs > countersSinceMs ? nowMs - countersSinceMs : 0;
  const u64 writes = elapsed * kNvWritesPerSecond / 1000;
  // The controller's counters are 32-bit words and wrap as such.
  return Counters{static_cast<u32>(writes * kNvBuffersFreeAtAWrite), static_cast<u32>(writes),
                  static_cast<u32>(elapsed * kNvWaitsPerSecond / 1000)};
}

// Buffers are keyed by the container number written as a decimal string, which Load parses back.
json CacheSettings::Save() const {
  json held = json::object();
  for (const auto& [n, b] : buffers) held[std::to_string(n)] = json{{"raw", b.raw}, {"dirty", b.dirty}};
  return json{{"readSize", readSize}, {"writeSize", writeSize}, {"buffers", held}, {"countersSinceMs", countersSinceMs}};
}

// The buffers are replaced only when the key is present. Each key must be a decimal container
// number from 0 to 95, and raw is read before dirty so that dirty can be bounded by it.
void CacheSettings::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  f.U32("readSize", &readSize);
  f.U32("writeSize", &writeSize);
  f.U64("countersSinceMs", &countersSinceMs);
  if (const json* held = f.Object("buffers")) {
    Fields c(*held, f.Path("buffers"));
    buffers.clear();
    for (auto it = held->begin(); it != held->end(); ++it) {
      char* end = nullptr;
      unsigned long n = std::strtoul(it.key().c_str(), &end, 10);
      if (it.key().empty() || *end || n >= 96) c.Fail(it.key(), "is not a container number");
      Fields b(*c.Object(it.key()), c.Path(it.key()));
      CacheBuffers& entry = buffers[static_cast<u32>(n)];
      b.U32("raw", &entry.raw);
      b.U32("dirty", &entry.dirty, 0, entry.raw);
      b.Done();
    }
  }
  f.Done();
}

// failPiece and failComplete are written only when they are nonzero or true, so an ordinary image
// saves without them.
json FlashImage::Save() const {
  json j{{"identity", {identity[0], identity[1]}}, {"biosSize", biosSize}, {"firmwareSize", firmwareSize}};
  if (failPiece != 0) j["failPiece"] = failPiece;
  if (failComplete) j["failComplete"] = true;
  return j;
}

// The identity starts from the current pair, and a list that does not hold exactly two words is
// refused. Each region size is bounded below by the smallest region and above by its room.
void FlashImage::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  std::vector<u32> id{identity[0], identity[1]};
  f.U32List("identity", &id, 2);
  if (id.size() != 2) f.Fail("identity", "is not two words");
  identity[0] = id[0];
  identity[1] = id[1];
  f.U32("biosSize", &biosSize, kFlashSmallestRegion, kFlashBiosRoom);
  f.U32("firmwareSize", &firmwareSize, kFlashSmallestRegion, kFlashFirmwareRoom);
  f.U32("failPiece", &failPiece);
  f.Bool("failComplete", &failComplete);
  f.Done();
}

// Name positions match the FaultFamily values that the fault plan saves and loads.
const std::vector<std::string>& FaultFamilyNames() {
  static const std::vector<std::string> names = {"fib", "ct", "method", "cluster", "aif", "enclosure"};
  return names;
}

// Only the first rule for this family and command can answer. While its `after` count is nonzero,
// the call counts down and moves on, so a later rule for the same command may answer instead. With
// after = 1 and remaining = 1, the first call gets nothing from this rule, and the second gets its
// code and erases it. A remaining of 0 means the rule never runs out.
bool FaultPlan::Take(FaultFamily family, u32 command, u32* code) {
  for (auto it = forced.begin(); it != forced.end(); ++it) {
    if (it->family != family || it->command != command) continue;
    if (it->after != 0) {
      --it->after;
      continue;
    }
    *code = it->code;
    if (it->remaining != 0 && --it->remaining == 0) forced.erase(it);
    return true;
  }
  return false;
}

// Unlike Take, every matching word rule applies, in list order, so a later rule at the same offset
// wins. The size_t widening keeps offset + 4 from wrapping. With size 16, offset 12 fits and
// offset 13 is skipped. A skipped word still counts as patched and still uses up one of its
// `remaining`.
bool FaultPlan::PatchReply(FaultFamily family, u32 command, u8* data, size_t size) {
  bool patched = false;
  for (auto it = words.begin(); it != words.end();) {
    if (it->family != family || it->command != command) {
      ++it;
      continue;
    }
    if (size_t{it->offset} + sizeof(u32) <= size) std::memcpy(data + it->offset, &it->value, sizeof(u32));
    patched = true;
    if (it->remaining != 0 && --it->remaining == 0) {
      it = words.erase(it);
    } else {
      ++it;
    }
  }
  return patched;
}

// Both kinds of rule go into one list, and word rules are the entries that carry an "offset" key.
// Load uses that key to tell them apart.
json FaultPlan::Save() const {
  json out = json::array();
  for (const ForcedReply& r : forced)
    out.push_back({{"family", FaultFamilyNames()[static_cast<u32>(r.family)]},
                   {"command", r.command}, {"code", r.code}, {"remaining", r.remaining}, {"after", r.after}});
  for (const ForcedWord& w : words)
    out.push_back({{"family", FaultFamilyNames()[static_cast<u32>(w.family)]},
                   {"command", w.command}, {"offset", w.offset}, {"value", w.value}, {"remaining", w.remaining}});
  return out;
}

// Replaces both lists. A missing family means "ct", and word rules are refused for any family
// other than ct and method.
void FaultPlan::Load(const json& j, const std::string& where) {
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  forced.clear();
  words.clear();
  for (size_t i = 0; i < j.size(); ++i) {
    Fields f(j[i], Indexed(where, i));
    u32 family = static_cast<u32>(FaultFamily::Container);
    f.Choice("family", FaultFamilyNames(), &family);
    if (j[i].is_object() && j[i].contains("offset")) {
      ForcedWord w;
      w.family = static_cast<FaultFamily>(family);
      if (w.family != FaultFamily::Container && w.family != FaultFamily::DeviceMethod)
        throw LoadError(Indexed(where, i) + ": words are forced on ct and method replies only");
      f.U32("command", &w.command);
      f.U32("offset", &w.offset);
      f.U32("value", &w.value);
      f.U32("remaining", &w.remaining);
      f.Done();
      words.push_back(w);
      continue;
    }
    ForcedReply r;
    r.family = static_cast<FaultFamily>(family);
    f.U32("command", &r.command);
    f.U32("code", &r.code);
    f.U32("remaining", &r.remaining);
    f.U32("after", &r.after);
    f.Done();
    forced.push_back(r);
  }
}

}  // namespace ctlemu

namespace ctlemu {

// Works on a copy and first drops any partial entry at the end. It then cuts the line into pieces
// of kHistoryEntryBytes - 1 characters, each in a zeroed entry so it ends in a terminator. A line
// of two full pieces plus 10 characters makes three entries, while a line of exactly one piece
// makes one. An empty line still writes one all-zero entry.
void HistoryLogs::Append(BlobData& log, const std::string& line) {
  std::vector<u8> bytes = log.bytes;
  bytes.resize(bytes.size() / kHistoryEntryBytes * kHistoryEntryBytes);
  // Each entry holds at most 60 characters and its terminator.
  for (size_t at = 0; at < line.size() || at == 0; at += kHistoryEntryBytes - 1) {
    // When the log holds kHistoryEntries entries, the oldest is removed before each new one, so
    // the log keeps its size.
    if (bytes.size() >= kHistoryEntries * kHistoryEntryBytes)
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(kHistoryEntryBytes));
    u8 entry[kHistoryEntryBytes] = {};
    const size_t part = std::min(line.size() - at, kHistoryEntryBytes - 1);
    std::memcpy(entry, line.data() + at, part);
    bytes.insert(bytes.end(), entry, entry + kHistoryEntryBytes);
    if (line.empty()) break;
  }
  log.Set(std::move(bytes));
}

// The current log must be copied into `last` before it is cleared. The new current log then starts
// with the start line.
void HistoryLogs::Restart() {
  lastAbsent = false;
  last.Set(current.bytes);
  current.Set({});
  Append(current, "Controller started\n");
}

}  // namespace ctlemu
