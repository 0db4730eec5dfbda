// Container-configuration handlers of slices, master boot records, the
// partition table in memory and the partition records on the disks, and raw
// disk blocks: answered from the model's disks and table, changed through
// them only when every invariant still holds afterwards.
#include <algorithm>

#include "ctlemu/firmware/ct_handler_support.h"
#include "ctlemu/model/failover.h"

namespace ctlemu {

namespace {

constexpr u32 kBlockBytes = 512;
constexpr u32 kFailoverBlock = 2;
constexpr u32 kFailoverEntries = kBlockBytes / 8;
constexpr u32 kSliceTypeDos = 3;  // a slice that holds a DOS partition table

Disk* SliceDisk(AdapterModel& a, u32 slice) { return slice < a.disks.list.size() ? &a.disks.list[slice] : nullptr; }

// Why the disk of a slice cannot be read or written: 0 when it can.
u32 DiskRefusal(const Disk* d) { return !d ? kReplyNoSuchSlice : !d->Usable() ? kReplyDiskUnreadable : 0; }

// The description of a slice (commands 63 and 154).
SliceInfo DescribeSlice(const AdapterModel& a, u32 slice) {
  const Disk& d = a.disks.list[slice];
  SliceInfo info{};
  info.word0 = slice;
  info.word1 = static_cast<u32>(d.state);
  info.adapterNumber = static_cast<u32>(a.index);
  info.driveHandle = d.DriveHandle();
  info.sliceType = d.initialised ? CT_SLICE_TYPE_CONTAINER : d.dosPartition ? kSliceTypeDos : 0;
  info.usableSectors = static_cast<u32>(d.UsableSectors());
  return info;
}

// Where a disk's partition records lie in its configuration area.
constexpr u64 kRecordsBlock = 4;

// One 512-byte block of a disk as the controller reads it: the MBR in
// block 0, the failover markers of the spare lists that name the slice in
// block 2, the disk's partition records one after another from block 4,
// zeros elsewhere.
void ReadBlock(const AdapterModel& a, u32 slice, u64 block, u8* out) {
  std::memset(out, 0, kBlockBytes);
  const Disk& d = a.disks.list[slice];
  if (block == 0 && d.initialised) {
    SliceMBR mbr{};
    mbr.signature = CT_MBR_SIGNATURE;
    mbr.recordCount = d.mbrRecordCount;
    std::memcpy(out, &mbr, sizeof(mbr));
  } else if (block == kFailoverBlock) {
    u32 n = 0;
    for (const auto& [key, slices] : a.spares.lists) {
      for (u32 s : slices) {
        if ((s & ~kSpareConsumed) != slice || (s & kSpareConsumed) || n >= kFailoverEntries) continue;
        const u32 entry[2] = {key == kGlobalSpares ? CT_FAILOVER_MARKER_ALT : CT_FAILOVER_MARKER, key};
        std::memcpy(out + 8 * n++, entry, sizeof(entry));
      }
    }
  } else if (block >= kRecordsBlock && d.initialised) {
    const u64 first = (block - kRecordsBlock) * kBlockBytes;
    const u64 bytes = u64{d.records.size()} * sizeof(Partition);
    if (first < bytes) {
      const u8* records = reinterpret_cast<const u8*>(d.records.data());
      std::memcpy(out, records + first, static_cast<size_t>(std::min<u64>(kBlockBytes, bytes - first)));
    }
  }
}

u32 GetSliceCount(CtCall& call) {
  call.param[0] = static_cast<u32>(call.adapter.disks.list.size());
  return 0;
}

u32 SliceSize(CtCall& call) {
  const Disk* d = SliceDisk(call.adapter, call.param[0]);
  call.param[0] = d ? static_cast<u32>(d->UsableSectors()) : 0;
  return 0;
}

u32 GetSliceInfo(CtCall& call) {
  if (!SliceDisk(call.adapter, call.param[0])) {
    call.param[0] = kReplyNoSuchSlice;
    return 0;
  }
  CtReply(call, DescribeSlice(call.adapter, call.param[0]));
  call.param[0] = CT_OK;
  return 0;
}

u32 SliceFromDriveHandle(CtCall& call) {
  const std::vector<Disk>& disks = call.adapter.disks.list;
  for (u32 s = 0; s < disks.size(); ++s) {
    if (disks[s].DriveHandle() != call.param[0]) continue;
    CtReply(call, DescribeSlice(call.adapter, s));
    call.param[0] = s;
    return 0;
  }
  call.param[0] = CT_NO_SLICE;
  return 0;
}

u32 PartitionCount(CtCall& call) {
  // 201 in result word 0 reads as "more packets follow": one more (free)
  // entry is counted instead.
  u32 n = call.adapter.table.HighWater();
  if (n == CT_CONTINUATION_DATA) ++n;
  call.param[0] = n;
  return 0;
}

u32 PartitionInfo(CtCall& call) {
  const u32 entry = call.param[0];
  if (entry == 0 || entry >= call.adapter.table.entries.size()) {
    call.param[0] = kReplyNoSuchEntry;
    return 0;
  }
  // A free entry reads as an unused record (owner serial 0).
  CtReply(call, call.adapter.table.entries[entry]);
  call.param[0] = CT_GET_PARTITION_OK;
  return 0;
}

u32 WholePartitionTable(CtCall& call) {
  const ctlemu::PartitionTable& t = call.adapter.table;
  const u32 n = t.HighWater();
  call.reply.resize(size_t{n} * sizeof(Partition));
  std::memcpy(call.reply.data(), t.entries.data(), call.reply.size());
  call.param[0] = CT_GET_PARTITION_TABLE_DONE;
  return 0;
}

// Block 0 of a working disk: the controller's MBR, or (a blank disk) a
// block without the controller's signature.
u32 ReadMbr(CtCall& call) {
  const Disk* d = SliceDisk(call.adapter, call.param[0]);
  if (const u32 refused = DiskRefusal(d)) {
    call.param[0] = refused;
    return 0;
  }
  SliceMBR mbr{};
  if (d->initialised) {
    mbr.signature = CT_MBR_SIGNATURE;
    mbr.recordCount = d->mbrRecordCount;
  }
  CtReply(call, mbr);
  call.param[0] = CT_READ_MBR_OK;
  return 0;
}

u32 ReadPartition(CtCall& call) {
  const Disk* d = SliceDisk(call.adapter, call.param[0]);
  const u32 index = call.param[2];
  if (const u32 refused = DiskRefusal(d)) {
    call.param[0] = refused;
    return 0;
  }
  if (index >= d->records.size()) {
    call.param[0] = kReplyNoSuchEntry;
    return 0;
  }
  CtReply(call, d->records[index]);
  call.param[0] = CT_OK;
  return 0;
}

u32 DiskPartitions(CtCall& call) {
  const Disk* d = SliceDisk(call.adapter, call.param[0]);
  if (const u32 refused = DiskRefusal(d)) {
    call.param[0] = refused;
    return 0;
  }
  call.reply.resize(d->records.size() * sizeof(Partition));
  if (!d->records.empty()) std::memcpy(call.reply.data(), d->records.data(), call.reply.size());
  call.param[0] = CT_READ_PARTITIONS_DONE;
  return 0;
}

u32 ReadData(CtCall& call) {
  const Disk* d = SliceDisk(call.adapter, call.param[0]);
  // Reads of the disks are host I/O, which a pause holds back.
  const u32 refused = DiskRefusal(d);
  if (refused || call.adapter.identity.Paused(call.services.NowMs())) {
    call.param[0] = refused ? refused : kReplyIoPaused;
    return 0;
  }
  const u64 first = call.param[1];
  const u32 length = call.receiveLength;
  call.reply.assign(length, 0);
  u8 block[kBlockBytes];
  for (u32 at = 0; at < length; at += kBlockBytes) {
    ReadBlock(call.adapter, call.param[0], first + at / kBlockBytes, block);
    std::memcpy(call.reply.data() + at, block, std::min(kBlockBytes, length - at));
  }
  call.param[0] = CT_DATA_READ_OK;
  return 0;
}

// ---- changes ---------------------------------------------------------------------

// The fields that place a partition and tie it to its container: an update
// of a table entry may change anything else.
bool SamePlace(const Partition& x, const Partition& y) {
  return x.entry == y.entry && x.startSector == y.startSector && x.sectorCount == y.sectorCount &&
         x.ownerSerial == y.ownerSerial && x.slice == y.slice && x.containerKind == y.containerKind &&
         x.container == y.container && x.memberCount == y.memberCount && x.memberPosition == y.memberPosition &&
         x.deadMask == y.deadMask && x.secondKind == y.secondKind && x.secondContainer == y.secondContainer &&
         x.secondInForce == y.secondInForce && x.secondPosition == y.secondPosition;
}

u32 UpdatePartition(CtCall& call) {
  const Partition p = CtRequestRecord<Partition>(call);
  AdapterModel& a = call.adapter;
  if (!a.table.Live(p.entry)) {
    call.param[0] = kReplyNoSuchEntry;
    return 0;
  }
  if (!SamePlace(a.table.entries[p.entry], p)) {
    call.param[0] = kReplyInUse;  // what holds the container together is not rewritten
    return 0;
  }
  UpdateEntry(a, p.entry, [&p](Partition& r) { r = p; });
  ConfigurationChanged(call);
  call.param[0] = CT_OK;
  return 0;
}

u32 ZeroPartitionEntry(CtCall& call) {
  const u32 entry = call.param[0];
  AdapterModel& a = call.adapter;
  if (entry == 0 || entry >= a.table.entries.size()) {
    call.param[0] = kReplyNoSuchEntry;
    return 0;
  }
  // Only a dead partition is removed: a live one holds a container together.
  const bool wasLive = a.table.Live(entry);
  const ModelChange done = ModelRemoveDeadPartition(a, entry);
  call.param[0] = done.status;
  call.changed = done.Ok() && wasLive;
  return 0;
}

u32 WriteMbr(CtCall& call) {
  Disk* d = SliceDisk(call.adapter, call.param[0]);
  if (const u32 refused = DiskRefusal(d)) {
    call.param[0] = refused;
    return 0;
  }
  // A fresh MBR forgets the disk's partitions: refused while a container
  // needs them to keep its data; a mirror or RAID-5 that survives without
  // them is left degraded. A piece its container replaced goes with the old
  // table.
  AdapterModel& a = call.adapter;
  const ModelChange refusal = DiskPiecesRefusal(a, call.param[0]);
  if (!refusal.Ok()) {
    call.param[0] = refusal.status;
    return 0;
  }
  WipeDiskRecords(a, call.param[0], true);
  ConfigurationChanged(call);
  call.param[0] = CT_OK;
  return 0;
}

u32 WritePartition(CtCall& call) {
  Disk* d = SliceDisk(call.adapter, call.param[0]);
  const u32 index = call.param[2];
  const Partition p = CtRequestRecord<Partition>(call);
  AdapterModel& a = call.adapter;
  if (const u32 refused = DiskRefusal(d)) {
    call.param[0] = refused;
    return 0;
  }
  if (index >= d->records.size()) {
    call.param[0] = kReplyNoSuchEntry;
    return 0;
  }
  // A record keeps its place on the disk, and a record of this controller
  // says what its table entry says.
  const Partition& old = d->records[index];
  const bool own = p.ownerSerial == a.settings.serialNumber;
  if (p.startSector != old.startSector || p.sectorCount != old.sectorCount ||
      (own && (!a.table.Live(p.entry) || std::memcmp(&a.table.entries[p.entry], &p, sizeof(p)) != 0))) {
    call.param[0] = kReplyInUse;
    return 0;
  }
  d->records[index] = p;
  call.changed = true;
  call.param[0] = CT_OK;
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_GET_SLICE_COUNT, "GET_SLICE_COUNT", GetSliceCount},
      {CT_GET_PARTITION_COUNT, "GET_PARTITION_COUNT", PartitionCount},
      {CT_GET_PARTITION_INFO, "GET_PARTITION_INFO", PartitionInfo},
      {CT_WRITE_MBR, "WRITE_MBR", WriteMbr},
      {CT_WRITE_PARTITION, "WRITE_PARTITION", WritePartition},
      {CT_UPDATE_PARTITION, "UPDATE_PARTITION", UpdatePartition},
      {CT_ZERO_PAR_ENTRY, "ZERO_PAR_ENTRY", ZeroPartitionEntry},
      {CT_READ_MBR, "READ_MBR", ReadMbr},
      {CT_READ_PARTITION, "READ_PARTITION", ReadPartition},
      {CT_SLICE_SIZE, "SLICE_SIZE", SliceSize},
      {CT_GET_SLICE_INFO, "GET_SLICE_INFO", GetSliceInfo},
      {CT_GET_PARTITION_TABLE, "GET_PARTITION_TABLE", WholePartitionTable},
      {CT_GET_DISK_PARTITIONS, "GET_DISK_PARTITIONS", DiskPartitions},
      {CT_READ_DATA, "READ_DATA", ReadData},
      {CT_GET_SLICE_FROM_DEVT, "GET_SLICE_FROM_DEVT", SliceFromDriveHandle},
  };
  RegisterCtCommands(rows);
  return true;
}();

}  // namespace

}  // namespace ctlemu
