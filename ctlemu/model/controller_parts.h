// The smaller parts of an emulated controller: identity and settings, spare
// lists, disk sets, enclosures, NVRAM and battery, caches, the flash image,
// history logs and the fault plan of forced replies. Each has its saved
// (JSON) form; large data (images, logs) is kept as blobs the state store
// writes to files of their own.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "ctlemu/model/json_fields.h"
#include "port/fsa_fib.h"

namespace ctlemu {

// Large data of a controller part, kept in a file of its own beside the
// state; whoever changes the bytes gives them a new generation, so that a
// save rewrites only what changed. Generations are unique in the process, so
// bytes of another model (after a reset, or taken back from the saved state)
// never pass for what was written.
struct BlobData {
  std::vector<u8> bytes;
  u64 generation = 0;
  void Set(std::vector<u8> data) {
    bytes = std::move(data);
    generation = NextGeneration();
  }
  static u64 NextGeneration() {
    static u64 last = 0;
    return ++last;
  }
};
// Answers of the adapter-information (703), check-revision (701) and driver
// revision requests.
struct Identity {
  std::array<u32, AIW_COUNT> info{};
  u32 softwareAccept = 1;
  FsaRevision softwareRevision{};
  u32 driverAccept = 1;
  FsaRevision driverRevision{};
  u32 paused = 0;  // IsAdapterPaused (704) answer
  // The firmware's own pause of host I/O (container command 65) lasts until
  // this time of the model clock; a release or the time running out ends it.
  u64 pauseEndsMs = 0;
  u32 buses = 2;
  u32 devicesPerBus = 16;

  // Saved among the adapter's own fields.
  void SaveInto(json& adapter) const;
  void Load(Fields& adapter);
  // Whether the firmware holds host I/O paused at `nowMs` (or is set to say so).
  bool Paused(u64 nowMs) const { return paused != 0 || nowMs < pauseEndsMs; }
};

// The controller's settings and counters that requests read and change.
struct Settings {
  u32 scsiMethod = 2;
  std::vector<u32> containerParams;  // 72 words (command 73)
  u32 maintenance = 0;
  u32 serialNumber = 0x00C0FFEE;
  u32 serialNumberHigh = 0xFAFAF001;
  u32 containerCount = 64;     // container numbers 0..count-1 (command 4)
  u32 hostVisibleLimit = 24;   // numbers from here on are hidden members
  u32 configAge = 1;           // rises on every configuration change, never 201
  std::vector<u32> refused;    // CT commands answered with a nonzero VM status
  bool multiPacketAlways = false;  // every reply with data comes in packets
  bool oldFirmware = false;        // commands 178 and 179 unknown, as on old firmware
  // Buffer space the controller keeps for snapshots no longer configured.
  bool unconfiguredSnapshotBuffers = false;
  // Soft-error reporting: 0 each disk keeps its own setting, 1 cleared on
  // every disk, 2 set on every disk.
  u32 softErrorState = 0;
  // A redundant container that loses a member takes a spare and rebuilds.
  bool autoFailover = true;
  // A change elsewhere every this many container-configuration requests
  // (0: none), as the control verb "config-change" sets it; the requests
  // still to go before the next.
  u32 configChangeEvery = 0;
  u32 configChangeCountdown = 0;

  // Counts one container-configuration request down; true when a change
  // elsewhere comes before it.
  bool ConfigChangeDue();

  Settings();
  json Save() const;
  void Load(const json& j, const std::string& where);
};

// The next configuration age after `age` (201 would read as "more packets
// follow" in a result word, so it is skipped, as is 0).
u32 NextConfigAge(u32 age);

// Hot-spare lists: key = a container's UID, or kGlobalSpares; each lists
// slices (bit 31 set once the spare is consumed).
constexpr u32 kGlobalSpares = 99;
constexpr u32 kSpareConsumed = 1u << 31;
constexpr size_t kMaxSparesPerList = 64;
struct SpareLists {
  std::map<u32, std::vector<u32>> lists;

  json Save() const;
  void Load(const json& j, const std::string& where);
};

// Disk sets: drives grouped under an owner.
constexpr size_t kMaxDiskSets = 32;
constexpr size_t kMaxDisksPerSet = 64;
struct DiskSet {
  u64 number = 0;
  u64 creator = 0;
  std::string label;  // at most 32 bytes
  u32 updateCount = 0;
  u64 owner = 0;
  bool attached = true;
  bool spare = false;
  bool hostManaged = false;
  u64 stamp = 0;            // creation time, laid out as a disk-set number
  std::vector<u32> slices;  // member disks by slice
};
struct DiskSets {
  std::vector<DiskSet> sets;

  json Save() const;
  void Load(const json& j, const std::string& where);
};

// Channels and clustering: per bus its reset count, the controller's own
// SCSI id on it and its bus code, whether it is shared with a cluster
// partner and the partner's number for it; the partner's
// identity as the cluster information reports it; the host's name as the
// host sent it; and the claims a cluster manager holds on disk sets.
constexpr u32 kNoPartnerBus = 0xFFFFFFFF;
constexpr size_t kMaxClaims = kMaxDiskSets;
constexpr u32 kDefaultHostId = 7;
constexpr u32 kDefaultBusCode = 1;
struct ChannelState {
  u32 resets = 0;
  u32 hostId = kDefaultHostId;  // the controller's SCSI id on the bus
  u32 busCode = kDefaultBusCode;
  bool shared = false;
  u32 partnerBus = kNoPartnerBus;
  u32 partnerWord = kNoPartnerBus;
};
struct DiskSetClaim {
  u64 number = 0;
  u64 creator = 0;
  u64 lastKeepAliveMs = 0;  // model clock of the last keep-alive (or the claim)
};
struct ClusterPart {
  std::vector<ChannelState> channels;  // by bus; buses beyond it are plain
  std::string partnerHost;             // at most 63 bytes
  std::string partnerName;             // the 16-byte name field
  u64 partnerId = 0;
  std::string hostName;                // as the host sent it (sub-command 256)
  std::string hostAdapterName;
  std::vector<DiskSetClaim> claims;

  const ChannelState* Channel(u32 bus) const { return bus < channels.size() ? &channels[bus] : nullptr; }
  // A bus beyond the list has the defaults.
  ChannelState ChannelOrDefault(u32 bus) const { return bus < channels.size() ? channels[bus] : ChannelState{}; }
  bool Shared(u32 bus) const { return Channel(bus) && Channel(bus)->shared; }
  u32 SharedBusMask() const;
  json Save() const;
  void Load(const json& j, const std::string& where, u32 buses);
};

// Enclosures: each an enclosure processor on a channel with its fans, power
// supplies, temperature sensors, door, speaker and disk slots. A slot holds
// the disk at its SCSI id on the processor's channel: it is occupied while
// that disk is there (not pulled).
constexpr size_t kMaxEnclosures = 14;
constexpr size_t kMaxEnclosureElements = 16;
enum class EnclosurePartState : u32 { Ok = 0, Failed = 1, Absent = 2 };
const std::vector<std::string>& EnclosurePartStateNames();  // "ok", "failed", "absent"
constexpr u32 kFanSpeedOff = 0;      // speeds 1 to 3 as set
constexpr u32 kFanSpeedDefault = 4;  // the processor chooses
struct EnclosureFan {
  EnclosurePartState state = EnclosurePartState::Ok;
  u32 speed = kFanSpeedDefault;
};
struct EnclosureSupply {
  EnclosurePartState state = EnclosurePartState::Ok;
  bool on = true;
};
struct EnclosureSlot {
  u32 target = 0;  // the slot's SCSI id on the processor's channel
  u32 insertCount = 0;
  bool identify = false;   // its identify light is on
  bool prepared = false;   // ready for a disk to be inserted or removed
  bool activated = true;
};
struct Enclosure {
  u32 bus = 0;
  u32 target = 6;  // the processor device's address
  std::string vendor = "QVDEMU";
  std::string product = "EMU-ENCL";
  std::string firmware = "0001";  // its firmware revision
  bool ready = true;  // the ready flag of the processor's identification
  u32 luns = 1;       // the processor answers at luns 0 to luns - 1
  u64 id = 0x5000E0A000000000ull;
  std::vector<EnclosureFan> fans;
  std::vector<EnclosureSupply> powerSupplies;
  std::vector<int> temperatures;    // degrees Fahrenheit per sensor
  std::vector<EnclosureSlot> slots;
  u32 doors = 1;
  bool doorLocked = false;
  bool speaker = true;
  bool alarm = false;
  u32 threshold = 113;        // degrees; a sensor above it is abnormal
  u32 intervalSeconds = 30;   // how often the controller polls the processor
  u32 upMinutes = 0;          // at the model clock's start
  u32 powerCycles = 1;
  u32 diagnostic = 1;         // its self-test: 0 unknown, 1 passed, 2 failed
  bool failed = false;        // the controller cannot reach it: every request naming it fails

  bool Hot() const;  // a sensor above the threshold
};
struct Enclosures {
  std::vector<Enclosure> list;

  json Save() const;
  // Slots given by count take the SCSI ids of the processor's channel in
  // order, leaving out the processor's own and the controller's.
  void Load(const json& j, const std::string& where, const ClusterPart& cluster);
};

// NVRAM and battery. The battery states are the controller's own codes.
enum class BatteryState : u32 { Absent = 0, Low = 1, Ok = 2, Reconditioning = 3 };
const std::vector<std::string>& BatteryStateNames();  // by value
struct NvramBattery {
  u32 nvramState = 1;  // as set: 0 disabled, 1 enabled, 2 error, 3 not checked, 4 unknown
  BatteryState battery = BatteryState::Ok;
  u32 nvramSize = 8u << 20;
  u32 fullChargeMah = 2000;
  u32 designMah = 2200;
  u32 remainingMah = 1900;
  int temperatureDeciKelvin = 3030;
  u32 serialNumber = 0x1A2B;  // the battery's own, 16 bits
  u32 specInfo = 0x0031;      // the battery's SpecInfo word, as the battery reports it
  // Model-clock seconds of the last recondition's end and of the next one
  // due (0: none yet).
  u32 lastReconditionSeconds = 0;
  u32 nextReconditionSeconds = 0;
  // A recondition the controller runs ends at this model time (0: none
  // runs on the clock; a reconditioning set by hand lasts until changed).
  u64 reconditionEndsMs = 0;
  u32 newBatteryParameter = 0;  // of the last new-battery notice
  BlobData image;  // the NVRAM image

  // The NVRAM state the controller reports: an enabled NVRAM is not
  // checked while its battery cannot protect it.
  u32 ReportedState() const;
  json Save() const;
  void Load(const json& j, const std::string& where);
};

// The cache buffers the controller holds for a container number: raw
// buffers, and how many of them hold data not yet written.
struct CacheBuffers {
  u32 raw = 0;
  u32 dirty = 0;
};

// Cache sizes of the controller, and its buffers by container number. A
// container's read and write settings live in its partitions (bytes 137
// and 136); buffers of a number that names no container are orphans.
struct CacheSettings {
  u32 readSize = 4096;
  u32 writeSize = 4096;
  std::map<u32, CacheBuffers> buffers;
  // The clock reading from which the statistics' counters run: they grow
  // with the clock, as under a steady load, until a read clears them.
  u64 countersSinceMs = 0;

  // The counters of the statistics at `nowMs` of model time: the NV writes,
  // the NV buffers that were free at each of them, summed, and the writes
  // that waited for one.
  struct Counters {
    u32 nvBuffersFree = 0;
    u32 nvWrites = 0;
    u32 nvWaits = 0;
  };
  Counters CountersAt(u64 nowMs) const;

  json Save() const;
  void Load(const json& j, const std::string& where);
};

// An image being sent to the flash: staged in the controller's memory and
// written into its region only when the transfer is completed whole. Not
// saved: a restart loses it, as a controller's power cycle would.
struct FlashTransfer {
  bool active = false;
  bool bios = false;  // the BIOS region, else the firmware (or the single) one
  u32 size = 0;       // the image's size, as the start named it
  u32 received = 0;   // bytes staged from offset 0 on without a gap
  std::vector<u8> staged;
};

// Region sizes: what a read of the whole region gives.
constexpr u32 kFlashBiosRoom = 0x10000;
constexpr u32 kFlashFirmwareRoom = 0x200000;
constexpr u32 kFlashSmallestRegion = 256;

// The flash: a BIOS and a firmware region on a two-image controller, one
// flash image on the others (blobs; empty = the factory image, whose flash
// directory names the build the controller reports). The identity words
// answer the identity request.
struct FlashImage {
  u32 identity[2] = {0x0210, 0x4574};
  u32 biosSize = kFlashBiosRoom;
  u32 firmwareSize = kFlashFirmwareRoom;
  BlobData bios;
  BlobData firmware;
  FlashTransfer transfer;
  // Tests: the write piece this many pieces from now fails (1: the next;
  // 0: none), and the next completion fails. Either ends the transfer.
  u32 failPiece = 0;
  bool failComplete = false;
  // The factory images last built, by the build they name.
  std::vector<u8> factoryBios, factoryFirmware;
  u32 factoryBiosBuild = 0, factoryFirmwareBuild = 0;

  json Save() const;
  void Load(const json& j, const std::string& where);
};

// The two history logs (current run, last run): up to 100 entries of 61
// bytes each (blobs).
constexpr size_t kHistoryEntries = 100;
constexpr size_t kHistoryEntryBytes = 61;
struct HistoryLogs {
  BlobData current;
  BlobData last;
  bool lastAbsent = false;  // no last run's log (the controller answers 151)

  // Adds a line to a log: entries of at most 60 characters (a longer line
  // goes on in the next entries), the oldest entries giving way when the log
  // is full.
  static void Append(BlobData& log, const std::string& line);
  // The controller restarts: the current run's log becomes the last run's.
  void Restart();
};

// Firmware reply codes forced on the next request(s) of a command.
enum class FaultFamily : u32 { Fib = 0, Container = 1, DeviceMethod = 2, Cluster = 3, AifRequest = 4, Enclosure = 5 };
// "fib", "ct", "method", "cluster", "aif" (the result word of an AIF request
// sub-command), "enclosure" (an enclosure request's command word)
const std::vector<std::string>& FaultFamilyNames();
struct ForcedReply {
  FaultFamily family = FaultFamily::Container;
  u32 command = 0;  // FIB command, CT command, device method, cluster or AIF request sub-command, enclosure command word
  u32 code = 0;     // the reply code answered instead
  u32 remaining = 1;
  u32 after = 0;  // requests of the command answered as usual first
};
// A word of a reply's data forced after the command was carried out: a
// controller that answers data it should not (a count beyond any room).
struct ForcedWord {
  FaultFamily family = FaultFamily::Container;  // Container or DeviceMethod
  u32 command = 0;  // CT command or device method
  u32 offset = 0;   // byte offset in the reply's data
  u32 value = 0;
  u32 remaining = 1;  // 0: until the adapter starts over
};
struct FaultPlan {
  std::vector<ForcedReply> forced;
  std::vector<ForcedWord> words;

  // The code forced on this request, if any (counts it down).
  bool Take(FaultFamily family, u32 command, u32* code);
  // Writes the words forced on this reply into its data (each counts down);
  // a word beyond the data is left out. True when one was written.
  bool PatchReply(FaultFamily family, u32 command, u8* data, size_t size);
  json Save() const;
  void Load(const json& j, const std::string& where);
};

struct Blob {
  const char* name;  // file suffix, e.g. "flash-bios"
  BlobData* data;
};

}  // namespace ctlemu
