// The emulated controllers' model: the controller object, defaults, the JSON
// form with its seeding of containers, settings by key and the clock.
#include "ctlemu/model/model.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ctlemu/model/battery.h"
#include "ctlemu/model/invariants.h"

namespace ctlemu {

namespace {

// Defaults for seeded containers without "size" or "chunk": each piece is 64 MiB (131072 sectors)
// and the chunk is 64 KiB (128 sectors).
constexpr u64 kDefaultPieceBytes = 64ull << 20;
constexpr u64 kDefaultChunkBytes = 64ull << 10;
// Feature bit of the adapter information: a write cache the battery protects.
constexpr u32 kFeatureWriteCache = 0x4;

// Takes the first four bytes of the revision, in memory order, as one word; the build goes in the
// info word after it.
u32 RevisionWord(const FsaRevision& r) {
  u32 w;
  std::memcpy(&w, &r, 4);
  return w;
}

FsaRevision MakeRevision(u8 major, u8 minor, u8 type, u8 dash, u32 build) {
  FsaRevision r;
  r.dash = dash;
  r.type = type;
  r.minor = minor;
  r.major = major;
  r.build = build;
  return r;
}

// A seed kind that is no controller kind: a snapshot as the controller
// keeps it, the snapshotted container and the snapshot.
constexpr u32 kSeedSnapshotPair = 0x100;

// Seeded container kinds by name: the create kind, or the snapshot and
// reconfiguration that are made otherwise.
struct SeedKind {
  const char* name;
  u32 kind;
};
// Choice gives a row's position, and SeedContainer maps it back through this table, so the names
// passed to Choice are built from this same table in order.
const SeedKind kSeedKinds[] = {
    {"volume", CT_KIND_VOLUME},
    {"mirror", CT_KIND_MIRROR},
    {"stripe", CT_KIND_STRIPE},
    {"raid5", CT_KIND_RAID5},
    {"stripe-of-mirrors", CT_KIND_STRIPE_OF_MIRRORS},
    {"volume-of-mirrors", CT_KIND_VOLUME_OF_MIRRORS},
    {"stripe-of-raid5s", CT_KIND_STRIPE_OF_RAID5},
    {"snapshot", CT_KIND_SNAPSHOT_RW},
    {"read-only-snapshot", CT_KIND_SNAPSHOT_RO},
    {"reconfiguring", CT_KIND_RECONFIGURING},
    {"snapshot-pair", kSeedSnapshotPair},
};
// The position Choice yields is used as the mirror state itself, so this order must follow the
// CT_MIRROR_ numbering that the "none" check and the normal default rely on.
const std::vector<std::string> kMirrorStateNames = {"none", "normal", "creating", "merging", "broken"};

// Gives the lowest number below the host-visible limit that no container uses.
u32 LowestFreeNumber(const AdapterModel& a) {
  for (u32 n = 0; n < a.settings.hostVisibleLimit; ++n)
    if (!NumberInUse(a, n)) return n;
  return a.settings.containerCount;  // refused by the create
}

// Gives whole sectors, rounded down and capped at 0xFFFFFFFF: 1000 bytes give 1, and 64 MiB gives
// 131072.
u32 Sectors(u64 bytes) { return static_cast<u32>(std::min<u64>(bytes / 512, 0xFFFFFFFFu)); }

// One seeded container, made by the model's own create (or snapshot,
// reconfiguration), then given the settings a description may add.
void SeedContainer(AdapterModel& a, const json& j, const std::string& where, u64 clockMs) {
  Fields f(j, where);
  std::vector<std::string> names;
  for (const SeedKind& k : kSeedKinds) names.push_back(k.name);
  u32 kindIndex = 0;
  // "kind" is required; without this check Choice would leave index 0, a volume.
  if (!f.Has("kind")) f.Fail("kind", "is missing");
  f.Choice("kind", names, &kindIndex);
  const u32 kind = kSeedKinds[kindIndex].kind;
  // The number defaults to the lowest free one, found before this container is made.
  u32 number = LowestFreeNumber(a);
  f.U32("number", &number);

  ModelChange done;
  // The pair is made from the "source" and "backing" containers and returns here with its own
  // Done, before the settings further down.
  if (kind == kSeedSnapshotPair) {
    u32 source = 0, backing = 0;
    f.U32("source", &source);
    f.U32("backing", &backing);
    done = ModelMakeSnapshotPair(a, source, backing);
    if (!done.Ok()) throw LoadError(where + ": " + done.refusal);
    // A compact snapshot; a snapshot that died (its store ran full); how
    // much of its store is in use.
    bool compact = false, dead = false;
    u64 used = 0;
    f.Bool("compact", &compact);
    f.Bool("dead", &dead);
    f.Bytes("backingUsed", &used);
    // Both containers of the pair get the same snapshot settings, with backingUsed stored in
    // sectors.
    for (u32 n : {source, backing}) {
      Container& c = *a.containers.Find(n);
      c.snapshotCompact = compact;
      c.snapshotDead = dead ? 1 : 0;
      c.snapshotUsed = Sectors(used);
    }
    f.Done();
    return;
  }
  if (kind == CT_KIND_SNAPSHOT_RW || kind == CT_KIND_SNAPSHOT_RO) {
    u32 source = 0, backing = 0;
    f.U32("source", &source);
    f.U32("backing", &backing);
    // "read-only-snapshot" differs only in the read-only argument.
    done = ModelMakeSnapshot(a, number, source, backing, kind == CT_KIND_SNAPSHOT_RO);
  } else if (kind == CT_KIND_RECONFIGURING) {
    u32 from = 0, to = 0;
    f.U32("from", &from);
    f.U32("to", &to);
    done = ModelStartReconfiguration(a, number, from, to);
  } else {
    CreateRequest rq;
    rq.kind = kind;
    rq.number = number;
    u64 pieceBytes = kDefaultPieceBytes, chunkBytes = kDefaultChunkBytes;
    f.Bytes("size", &pieceBytes);
    f.Bytes("chunk", &chunkBytes);
    rq.chunk = Sectors(chunkBytes);
    std::vector<u32> slices;
    f.U32List("disks", &slices, 2 * kMaxStripePieces);
    // "disks" is short for one piece per slice, at any offset and of "size"; these pieces come
    // before those listed under "pieces".
    for (u32 s : slices) rq.pieces.push_back(CreatePiece{s, CT_ANY_OFFSET, Sectors(pieceBytes)});
    if (const json* pieces = f.Array("pieces", 2 * kMaxStripePieces)) {
      for (size_t i = 0; i < pieces->size(); ++i) {
        Fields p((*pieces)[i], Indexed(f.Path("pieces"), i));
        CreatePiece piece{0, CT_ANY_OFFSET, Sectors(pieceBytes)};
        p.U32("disk", &piece.slice);
        u64 offset = 0, size = pieceBytes;
        // Without "offset", the piece keeps CT_ANY_OFFSET; with one, its bytes are turned into
        // sectors.
        if (p.Has("offset")) {
          p.Bytes("offset", &offset);
          piece.offset = Sectors(offset);
        }
        p.Bytes("size", &size);
        piece.size = Sectors(size);
        p.Done();
        rq.pieces.push_back(piece);
      }
    }
    f.U32List("members", &rq.memberContainers, kMaxMemberContainers);
    u32 state = CT_MIRROR_NORMAL;
    f.Choice("mirrorState", kMirrorStateNames, &state);
    // "none" is refused, so every create carries a mirror state; when absent, it is normal.
    if (state == CT_MIRROR_NONE) f.Fail("mirrorState", "a mirror has a state");
    rq.mirrorState = state;
    // Stamped from the model clock and the adapter's serial numbers.
    rq.stamp = StampAt(clockMs, a.settings.serialNumber, a.settings.serialNumberHigh);
    done = ModelCreateContainer(a, rq);
  }
  // A refusal from the model's own operation becomes a load error naming this seed.
  if (!done.Ok()) throw LoadError(where + ": " + done.refusal);

  // Settings a created container may be given.
  Container& c = *a.containers.Find(number);
  f.String("name", &c.name, kMaxNameLength);
  // ioDelay is limited to 0 through 100.
  f.U32("ioDelay", &c.ioDelay, 0, 100);
  f.U16("userFlags", &c.userFlags);
  bool readOnly = false, locked = false;
  f.Bool("readOnly", &readOnly);
  f.Bool("locked", &locked);
  // These only set flags, so false leaves whatever the create set.
  if (readOnly) c.flags |= CT_CTR_READ_ONLY;
  if (locked) c.flags |= CT_CTR_LOCKED;
  std::vector<u32> dead;
  f.U32List("deadMembers", &dead, kMaxContainerMembers);
  u32 deadMask = 0;
  for (u32 position : dead) {
    // Positions index the container's members; for example, deadMembers [0, 2] gives mask 5
    // (binary 101), and the & 31 keeps the shift in range.
    if (position >= c.members.size()) f.Fail("deadMembers", "position " + std::to_string(position) + " is not a member");
    deadMask |= 1u << (position & 31);
  }
  if (deadMask) MarkDeadMembers(a, c, deadMask);
  // Redundancy out of step (as after a crash), for a scrub to repair: the
  // partitions' dirty word, down to those of member containers.
  bool inconsistent = false;
  f.Bool("inconsistent", &inconsistent);
  if (inconsistent) {
    for (u32 e : c.members) {
      // A live entry that starts at sector 0 is read as standing for a member container, whose
      // number is the entry's slice; that container's own entries are marked instead, and
      // otherwise the entry itself is marked.
      const bool reference = a.table.Live(e) && a.table.entries[e].startSector == 0;
      const Container* m = reference ? a.containers.Find(a.table.entries[e].slice) : nullptr;
      for (u32 me : m ? m->members : std::vector<u32>{e}) UpdateEntry(a, me, [](Partition& p) { p.dirty = 1; });
    }
  }
  // A phantom: the controller forgot the container, its records stay on
  // the disks.
  bool phantom = false;
  f.Bool("phantom", &phantom);
  if (phantom) {
    // Forgetting comes last, so the records left on the disks carry every setting above.
    done = ModelForgetContainer(a, number);
    if (!done.Ok()) f.Fail("phantom", done.refusal);
  }
  // Done runs after the container is made, so an unknown key fails the whole load.
  f.Done();
}

// Spare lists may name a container (its UID is the key) or "global".
json NormalisedSpares(const AdapterModel& a, const json& j, const std::string& where) {
  // Each entry is copied as it is; only entries with "container" are rewritten to "key" holding
  // that container's UID, so that container must exist before spares are loaded.
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  json out = json::array();
  for (size_t i = 0; i < j.size(); ++i) {
    json e = j[i];
    if (e.is_object() && e.contains("container")) {
      const json& n = e["container"];
      const Container* c = n.is_number_unsigned() ? a.containers.Find(n.get<u32>()) : nullptr;
      if (!c) throw LoadError(Indexed(where, i) + ".container: " + n.dump() + " is no container");
      e.erase("container");
      e["key"] = c->uid;
    }
    out.push_back(e);
  }
  return out;
}

AdapterModel LoadAdapter(const json& j, const std::string& where, u64 clockMs) {
  Fields f(j, where);
  int index = 0;
  if (!f.Has("index")) f.Fail("index", "is missing");
  f.Int("index", &index, 0, kMaxAdapters - 1);
  // Starts from the defaults for this index, so every absent field keeps its default.
  AdapterModel a = DefaultAdapter(index);
  f.Bool("present", &a.present);
  f.Int("openErrno", &a.openErrno, 0, 4095);
  // Identity reads its keys from this same object, so they count as read for Done.
  a.identity.Load(f);
  if (const json* s = f.Object("settings")) a.settings.Load(*s, f.Path("settings"));
  if (const json* d = f.Array("disks", kMaxDisks))
    a.disks.Load(*d, f.Path("disks"), a.identity.buses, a.identity.devicesPerBus, a.settings.serialNumber);
  if (const json* t = f.Array("partitionTable", kPartitionTableSize)) a.table.Load(*t, f.Path("partitionTable"));
  if (const json* c = f.Object("containerRecords")) a.containers.Load(*c, f.Path("containerRecords"));
  // Seeds, at most 96, are made after the partition table and container records are loaded.
  if (const json* seeds = f.Array("containers", 96)) {
    for (size_t i = 0; i < seeds->size(); ++i)
      SeedContainer(a, (*seeds)[i], Indexed(f.Path("containers"), i), clockMs);
  }
  // Spares come after seeding, so "container" can name a seeded container.
  if (const json* s = f.Array("spares", 100)) a.spares.Load(NormalisedSpares(a, *s, f.Path("spares")), f.Path("spares"));
  if (const json* s = f.Array("diskSets", kMaxDiskSets)) a.diskSets.Load(*s, f.Path("diskSets"));
  if (const json* c = f.Object("cluster")) a.cluster.Load(*c, f.Path("cluster"), a.identity.buses);
  if (f.Has("jobs")) {
    const json& jobs = f.Raw("jobs");
    // A plain list of jobs is short for {"jobs": [...]}.
    a.jobs.Load(jobs.is_array() ? json{{"jobs", jobs}} : jobs, f.Path("jobs"));
  }
  // Enclosures take the cluster loaded just above.
  if (const json* e = f.Array("enclosures", kMaxEnclosures)) a.enclosures.Load(*e, f.Path("enclosures"), a.cluster);
  if (const json* n = f.Object("nvram")) a.nvram.Load(*n, f.Path("nvram"));
  if (f.Has("battery")) {  // short for {"nvram": {"battery": ...}}
    u32 b = 0;
    f.Choice("battery", BatteryStateNames(), &b);
    // Read after "nvram", so it overrides any battery given there.
    a.nvram.battery = static_cast<BatteryState>(b);
  }
  if (const json* c = f.Object("caches")) a.caches.Load(*c, f.Path("caches"));
  if (const json* fl = f.Object("flash")) a.flash.Load(*fl, f.Path("flash"));
  if (const json* fp = f.Array("faults", 1024)) a.faults.Load(*fp, f.Path("faults"));
  if (const json* fw = f.Object("firmware")) a.firmware.Load(*fw, f.Path("firmware"));
  if (const json* h = f.Object("history")) {
    // Lines the controller logged before: {"current": [...], "last": [...]};
    // "last": null says the controller keeps no log of a last run.
    Fields hf(*h, f.Path("history"));
    // Marking "last" as read keeps hf.Done from refusing it, and the loop below then skips that
    // log.
    if (h->contains("last") && (*h)["last"].is_null()) {
      a.logs.lastAbsent = true;
      hf.Raw("last");
    }
    for (const auto& [key, log] : {std::pair<const char*, BlobData*>{"current", &a.logs.current},
                                   std::pair<const char*, BlobData*>{"last", &a.logs.last}}) {
      if (a.logs.lastAbsent && log == &a.logs.last) continue;
      const json* lines = hf.Array(key, kHistoryEntries);
      if (!lines) continue;
      // A given list replaces the log's lines rather than adding to them; each line may be at most
      // 1024 characters.
      log->Set({});
      for (size_t i = 0; i < lines->size(); ++i) {
        if (!(*lines)[i].is_string() || (*lines)[i].get<std::string>().size() > 1024)
          throw LoadError(Indexed(hf.Path(key), i) + ": is not a line of text");
        HistoryLogs::Append(*log, (*lines)[i].get<std::string>());
      }
    }
    hf.Done();
  }
  // Without a word on the host's disks, the host's driver found every
  // container it sees when it loaded; a saved state always has the word.
  if (const json* h = f.Object("hostDisks"))
    a.hostDisks.Load(*h, f.Path("hostDisks"));
  else
    ExposeHostVisibleContainers(a);
  f.Done();
  // Checked only once every part is loaded; only the first broken invariant is reported.
  std::vector<std::string> broken = CheckController(a);
  if (!broken.empty()) throw LoadError(where + ": " + broken.front());
  // Building the described controller is no event of its run.
  a.events->TakeHistory();
  return a;
}

}  // namespace

// events lives on the heap, so the EventSink keeps its address when the AdapterModel is moved, as
// the returns and emplace in this file do; jobs hold a plain pointer to it.
AdapterModel::AdapterModel() : events(std::make_unique<EventSink>()) { jobs.BindSink(events.get()); }

// Names each raw data area of the controller, with a pointer into this object, so the list is
// valid only while the object stays where it is.
std::vector<Blob> AdapterModel::Blobs() {
  return {{"flash-bios", &flash.bios},
          {"flash-firmware", &flash.firmware},
          {"nvram-image", &nvram.image},
          {"log-current", &logs.current},
          {"log-last", &logs.last}};
}

// Jobs move first, so the later steps work on this tick's progress; the history is recorded last,
// so lines queued by then reach the log in the same tick.
void AdapterModel::Tick(u64 nowMs) {
  jobs.Tick(nowMs);
  SettleEndedJobs(*this);
  BatteryTick(*this, nowMs);
  RecordHistory();
}

// Moves the queued history lines into the current log and returns true when any line was moved.
bool AdapterModel::RecordHistory() {
  std::deque<std::string> lines = events->TakeHistory();
  for (const std::string& line : lines) HistoryLogs::Append(logs.current, line);
  return !lines.empty();
}

bool ParseU32(const std::string& text, u32* out) {
  // Signs are refused up front, because strtoull would take "-1" as a huge value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads "0x1F" as 31 and "010" as octal 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Range errors, trailing characters and values over 32 bits are refused.
  if (errno || !end || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

AdapterModel DefaultAdapter(int index) {
  AdapterModel a;
  a.index = index;
  a.name = "qvd" + std::to_string(index);
  a.hostDisks.instance = index;
  // The BIOS revision words below are filled from this same firmware revision.
  const FsaRevision firmware = MakeRevision(2, 4, 4, 0, 4574);
  const FsaRevision hardware = MakeRevision(1, 0, 0, 0, 1);
  auto& info = a.identity.info;
  info[AIW_PLATFORM] = 19;
  info[AIW_CPU_FAMILY] = 2;
  info[AIW_CPU_VARIANT] = 1;
  info[AIW_CPU_MHZ] = 100;
  info[AIW_WORD4] = 0;
  info[AIW_WORD5] = 0;
  info[AIW_MEMORY_SIZE] = 32u << 20;
  info[AIW_FIRMWARE_REV] = RevisionWord(firmware);
  info[AIW_FIRMWARE_REV + 1] = firmware.build;
  info[AIW_HARDWARE_REV] = RevisionWord(hardware);
  info[AIW_HARDWARE_REV + 1] = hardware.build;
  info[AIW_BIOS_REV] = RevisionWord(firmware);
  info[AIW_BIOS_REV + 1] = firmware.build;
  info[AIW_CLUSTER_MODE] = 0;
  info[AIW_CLUSTER_QUALIFIER] = 0;
  info[AIW_WORD17] = 1;
  info[AIW_WORD18] = 0;
  info[AIW_FEATURE_BITS] = kFeatureWriteCache;
  info[AIW_OEM] = 3;  // the controller's own number for this flavour
  a.identity.softwareRevision = firmware;
  a.identity.driverRevision = MakeRevision(2, 4, 4, 0, 4574);
  return a;
}

EmulatorModel DefaultModel() {
  EmulatorModel m;
  AdapterModel a = DefaultAdapter(0);
  // Two buses of four targets give eight disks of 4 GiB (8388608 sectors) each; a serial reads
  // like "EMU120001" for bus 1, target 2.
  for (u32 bus = 0; bus < 2; ++bus) {
    for (u32 target = 0; target < 4; ++target) {
      Disk d;
      d.bus = bus;
      d.target = target;
      d.capacitySectors = (4ull << 30) / 512;
      d.product = "EMUDISK-4G";
      d.serial = "EMU" + std::to_string(bus) + std::to_string(target) + "0001";
      a.disks.list.push_back(d);
    }
  }
  // An enclosure processor at 0:6 with eight slots on channel 0: the
  // first four hold that channel's disks.
  Enclosure e;
  e.fans.assign(2, EnclosureFan{});
  e.powerSupplies.assign(2, EnclosureSupply{});
  e.temperatures = {77, 81};
  for (u32 target : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u}) {
    EnclosureSlot slot;
    slot.target = target;
    e.slots.push_back(slot);
  }
  a.enclosures.list.push_back(e);
  m.adapters.emplace(0, std::move(a));
  return m;
}

// Containers are saved as their records rather than as seeds, so a reload does not run the creates
// again.
json SaveAdapter(const AdapterModel& a) {
  json j{{"index", a.index}, {"present", a.present}, {"openErrno", a.openErrno}};
  a.identity.SaveInto(j);
  j["settings"] = a.settings.Save();
  j["disks"] = a.disks.Save();
  j["partitionTable"] = a.table.Save();
  j["containerRecords"] = a.containers.Save();
  j["spares"] = a.spares.Save();
  j["diskSets"] = a.diskSets.Save();
  j["cluster"] = a.cluster.Save();
  j["jobs"] = a.jobs.Save();
  j["enclosures"] = a.enclosures.Save();
  j["nvram"] = a.nvram.Save();
  j["caches"] = a.caches.Save();
  j["flash"] = a.flash.Save();
  j["faults"] = a.faults.Save();
  j["firmware"] = a.firmware.Save();
  // Under history, only the marker for a missing last log is written.
  if (a.logs.lastAbsent) j["history"] = json{{"last", nullptr}};
  // hostDisks is always written, so a reload never falls back to ExposeHostVisibleContainers.
  j["hostDisks"] = a.hostDisks.Save();
  return j;
}

json SaveModel(const EmulatorModel& model) {
  json adapters = json::array();
  for (const auto& [index, a] : model.adapters) adapters.push_back(SaveAdapter(a));
  return json{{"schema", kSchemaVersion},
              {"clockMs", model.clockMs},
              {"adapters", adapters},
              {"hostTools", model.hostTools.Save()}};
}

bool LoadModelFile(const std::string& path, EmulatorModel* out, std::string* why) {
  std::ifstream in(path);
  // *out is assigned only after a full load, so it is left untouched on any failure.
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    *out = LoadModel(json::parse(text.str()));
  } catch (const std::exception& e) {
    *why = std::string("bad configuration: ") + e.what();
    return false;
  }
  return true;
}

EmulatorModel LoadModel(const json& description) {
  Fields f(description, "");
  // A missing schema counts as the current version.
  u32 schema = kSchemaVersion;
  f.U32("schema", &schema);
  if (schema != kSchemaVersion)
    f.Fail("schema", "version " + std::to_string(schema) + " is not this emulator's " +
                         std::to_string(kSchemaVersion));
  EmulatorModel m;
  f.U64("clockMs", &m.clockMs);
  const json* list = f.Array("adapters", kMaxAdapters);
  if (const json* h = f.Object("hostTools")) m.hostTools.Load(*h, f.Path("hostTools"));
  // Top-level keys are checked before any adapter is built.
  f.Done();
  // Without "adapters", the default model is used with the clock and host tools just read; an
  // empty list gives no adapters at all.
  if (!list) {
    EmulatorModel d = DefaultModel();
    d.clockMs = m.clockMs;
    d.hostTools = m.hostTools;
    return d;
  }
  for (size_t i = 0; i < list->size(); ++i) {
    AdapterModel a = LoadAdapter((*list)[i], Indexed("adapters", i), m.clockMs);
    // Two entries with the same index are refused.
    if (m.adapters.count(a.index))
      throw LoadError(Indexed("adapters", i) + ".index: " + std::to_string(a.index) + " is given twice");
    const int index = a.index;
    m.adapters.emplace(index, std::move(a));
  }
  return m;
}

bool SetAdapterValue(AdapterModel& a, const std::string& key, const std::string& value,
                     std::string* error) {
  u32 v;
  // The value is parsed before the key, so a bad value is reported even when the key is unknown.
  if (!ParseU32(value, &v)) {
    if (error) *error = "not a number: " + value;
    return false;
  }
  if (key.rfind("info.", 0) == 0) {
    u32 word;
    // The word number after "info." is parsed like a value, so "info.0x3" names word 3; it must be
    // below the size of info.
    if (!ParseU32(key.substr(5), &word) || word >= a.identity.info.size()) {
      if (error) *error = "no such adapter-information word: " + key;
      return false;
    }
    a.identity.info[word] = v;
  } else if (key == "software.accept") {
    a.identity.softwareAccept = v;
  } else if (key == "software.build") {
    a.identity.softwareRevision.build = v;
  } else if (key == "driver.accept") {
    a.identity.driverAccept = v;
  } else if (key == "driver.build") {
    a.identity.driverRevision.build = v;
  } else if (key == "paused") {
    a.identity.paused = v;
  } else {
    if (error) *error = "unknown setting: " + key;
    return false;
  }
  return true;
}

u32 ConfigurationChanged(AdapterModel& a) {
  // The age advances before the notification goes out, and the new age is returned.
  a.settings.configAge = NextConfigAge(a.settings.configAge);
  a.events->Notify(kConfigChangedEvent, {});
  return a.settings.configAge;
}

void AdvanceClock(EmulatorModel& model, u64 ms) {
  model.clockMs += ms;
  // Each adapter ticks with the absolute clock rather than the step; a step of 0 moves no job.
  for (auto& [index, a] : model.adapters) a.Tick(model.clockMs);
}

}  // namespace ctlemu
