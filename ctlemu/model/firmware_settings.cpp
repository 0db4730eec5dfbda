// The firmware's parameter tables and the saved form of its settings.
#include "ctlemu/model/firmware_settings.h"

#include <cstring>

namespace ctlemu {

// Built once on first call as a function-local static, so the returned reference stays valid for
// the program's life. ParamByIndex reaches an entry by its position in this vector, while saved
// values are keyed by the id in its first field.
const std::vector<FirmwareParam>& CommonParams() {
  static const std::vector<FirmwareParam> table = {
      {0x101, "BootDelay", 5},
      {0x102, "ScsiBusResetDelay", 2},
      {0x103, "TaskPriority", 3},
      {0x104, "VerifyOnRebuild", 0},
  };
  return table;
}

// Reached by an index with bit 0x80 set: index 0x81 clears to position 1, AlarmEnabled.
const std::vector<FirmwareParam>& PlatformParams() {
  static const std::vector<FirmwareParam> table = {
      {0x201, "FanPollInterval", 30},
      {0x202, "AlarmEnabled", 1},
  };
  return table;
}

// Gets its result in three steps: an index above 0xFF is refused, bit 0x80 picks the table, and
// the rest is a position in that table. For example, 0x01 gives ScsiBusResetDelay, 0x81 gives
// AlarmEnabled, and 0x04 gives nullptr because the common table holds only four entries.
const FirmwareParam* ParamByIndex(u32 index) {
  if (index > 0xFF) return nullptr;
  const std::vector<FirmwareParam>& table = (index & kPlatformParamFlag) ? PlatformParams() : CommonParams();
  const u32 i = index & ~kPlatformParamFlag;
  return i < table.size() ? &table[i] : nullptr;
}

// A linear search of the common table, then the platform table, returning the first parameter
// whose id matches.
const FirmwareParam* ParamById(u32 id) {
  for (const auto* table : {&CommonParams(), &PlatformParams()})
    for (const FirmwareParam& p : *table)
      if (p.id == id) return &p;
  return nullptr;
}

FirmwareSettings::FirmwareSettings() {
  // Each slot is zeroed whole, then marked free, so a fresh controller's slots hold no parameter.
  for (NvParam& s : nvSlots) {
    std::memset(&s, 0, sizeof(s));
    s.index = CT_NV_PARAM_FREE;
  }
}

// The map holds only changed parameters, so an id missing from it reads as the table's default.
u32 FirmwareSettings::Value(const FirmwareParam& p) const {
  auto it = values.find(p.id);
  return it == values.end() ? p.defaultValue : it->second;
}

json FirmwareSettings::Save() const {
  json vals = json::object();
  // JSON object keys must be text, so each id is written as decimal text; Load parses it back with
  // strtoul in base 10.
  for (const auto& [id, v] : values) vals[std::to_string(id)] = v;
  json slots = json::array();
  for (const NvParam& s : nvSlots) slots.push_back(json::array({s.index, s.value}));
  return json{{"lastDrive", lastDrive},       {"values", vals},
              {"nvSlots", slots},             {"factorySerial", factorySerial},
              {"factorySerialHigh", factorySerialHigh}, {"dumpContainer", dumpContainer},
              {"validDump", validDump},       {"dumpsStopped", dumpsStopped},
              {"panicOnBreak", panicOnBreak}, {"breaks", breaks}, {"dead", dead},
              {"dumpBytes", dumpBytes},
              {"moderationTimer", moderationTimer}, {"moderationCount", moderationCount},
              {"profiling", profiling},       {"profile", profile}};
}

void FirmwareSettings::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  f.U32("lastDrive", &lastDrive);
  if (const json* v = f.Object("values")) {
    Fields vf(*v, f.Path("values"));
    // Overrides are replaced only when "values" is present; without it, the current ones stay.
    values.clear();
    for (auto it = v->begin(); it != v->end(); ++it) {
      u32 id = 0;
      char* end = nullptr;
      // The key counts as an id only if strtoul consumes all of it (`*end` is zero), it is not
      // empty, and it names a known parameter. For example, "257" is 0x101, BootDelay; "257x"
      // stops at 'x' and is refused.
      unsigned long n = std::strtoul(it.key().c_str(), &end, 10);
      if (it.key().empty() || *end || !ParamById(static_cast<u32>(n)))
        vf.Fail(it.key(), "is not the id of a firmware parameter");
      id = static_cast<u32>(n);
      // Indexing the map creates the entry, and its value is then read into it.
      vf.U32(it.key(), &values[id]);
    }
    vf.Done();
  }
  if (const json* s = f.Array("nvSlots", kNvParamSlots)) {
    // Every slot must be listed, because the array is copied slot for slot.
    if (s->size() != kNvParamSlots) f.Fail("nvSlots", "does not list all 76 slots");
    for (size_t i = 0; i < s->size(); ++i) {
      const json& slot = (*s)[i];
      // Both words are range-checked before the narrowing get<u8>/get<u32>, so neither conversion
      // can cut a value short.
      if (!slot.is_array() || slot.size() != 2 || !slot[0].is_number_unsigned() || slot[0].get<u64>() > 255 ||
          !slot[1].is_number_unsigned() || slot[1].get<u64>() > 0xFFFFFFFFu)
        throw LoadError(Indexed(f.Path("nvSlots"), i) + ": is not [index 0-255, value]");
      nvSlots[i].index = slot[0].get<u8>();
      nvSlots[i].value = slot[1].get<u32>();
    }
  }
  f.U32("factorySerial", &factorySerial);
  f.U32("factorySerialHigh", &factorySerialHigh);
  f.U32("dumpContainer", &dumpContainer);
  f.Bool("validDump", &validDump);
  f.Bool("dumpsStopped", &dumpsStopped);
  f.Bool("panicOnBreak", &panicOnBreak);
  f.U32("breaks", &breaks);
  f.Bool("dead", &dead);
  f.U32("dumpBytes", &dumpBytes);
  f.U32("moderationTimer", &moderationTimer, 0, kMaxModerationTimer);
  f.U32("moderationCount", &moderationCount, 0, kMaxModerationCount);
  f.Bool("profiling", &profiling);
  f.U32List("profile", &profile, 2 * kProfileMaxEntries);
  // The profile holds two words per entry; an odd count would leave half an entry that
  // ProfileEntries drops.
  if (profile.size() % 2 != 0) f.Fail("profile", "does not hold whole entries of two words");
  f.Done();
}

bool FirmwareSettings::RecordProfile(u32 command, u64 nowMs) {
  // Nothing is recorded while the profiler is off or already holds 256 entries; the clock keeps
  // only its low 32 bits.
  if (!profiling || ProfileEntries() >= kProfileMaxEntries) return false;
  profile.push_back(command);
  profile.push_back(static_cast<u32>(nowMs));
  return true;
}

bool FirmwareSettings::ProfileByte(u32 address, u8* out) const {
  if (address < kProfileAddress) return false;
  // The offset is computed in 64 bits; each 8-byte entry is two 4-byte words, and bytes are taken
  // low byte first. For example, address 0x00800005 gives offset 5: word 1 (entry 0's clock), bits
  // 8–15.
  const u64 offset = u64{address} - kProfileAddress;
  if (offset >= u64{ProfileEntries()} * kProfileEntrySize) return false;
  const u32 word = profile[offset / 4];
  *out = static_cast<u8>(word >> (8 * (offset % 4)));
  return true;
}

}  // namespace ctlemu
