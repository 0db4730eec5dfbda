// Container-configuration handlers of the changes to existing containers:
// moves, names, levels, mirrors, volumes grown, copies, scrubs and checks,
// snapshots, the RAID-5 restore, the drain and offline, and the restart of
// a reconfiguration. Each reads its request and hands it to the model's
// operation (container_changes.cpp), which answers the reply code.
#include <algorithm>

#include "ctlemu/firmware/ct_handler_support.h"
#include "ctlemu/model/morph.h"

namespace ctlemu {

namespace {

u32 Answer(CtCall& call, const ModelChange& done) {
  call.param[0] = done.status;
  call.param[1] = call.param[2] = 0;
  if (done.Ok()) call.changed = true;
  return 0;
}

// The reply code of a reconfiguration restart for a locked container: the
// command's own refusals do not name a lock.
constexpr u32 kMorphLocked = CT_MORPH_CONFLICT;
// Feature bit of the adapter information: the controller makes snapshots.
constexpr u32 kFeatureSnapshots = 0x1;
// The NVRAM state of an NVRAM in use.
constexpr u32 kNvramEnabled = 1;

u32 Move(CtCall& call) { return Answer(call, ModelMoveContainer(call.adapter, call.param[0], call.param[1])); }

// A name of up to 16 bytes, cut at its first zero byte; a name with a
// control character is refused.
u32 WriteName(CtCall& call) {
  Container* c = NamedContainer(call);
  const char* raw = reinterpret_cast<const char*>(call.sendData);
  const std::string name(raw, std::find(raw, raw + CT_NAME_SIZE, '\0'));
  const bool printable = std::all_of(name.begin(), name.end(), [](char ch) {
    const unsigned char u = static_cast<unsigned char>(ch);
    return u >= 0x20 && u != 0x7F;
  });
  if (!c) return Answer(call, ModelChange{kReplyNoSuchContainer, "no container"});
  if (!printable) return Answer(call, ModelChange{kReplyBadParameter, "an unprintable name"});
  if (c->flags & CT_CTR_LOCKED) return Answer(call, ModelChange{kReplyInUse, "the container is locked"});
  c->name = name;
  ConfigurationChanged(call);
  return Answer(call, ModelChange{CT_OK, ""});
}

u32 Promote(CtCall& call) { return Answer(call, ModelAddLevel(call.adapter, call.param[0], CT_PROMOTED)); }
u32 AddLevel(CtCall& call) { return Answer(call, ModelAddLevel(call.adapter, call.param[0], CT_ADD_LEVEL_OK)); }

u32 GenerateMirror(CtCall& call) {
  return Answer(call, ModelGenerateMirror(call.adapter, call.param[0], call.param[1]));
}

u32 GenerateMirrors(CtCall& call) {
  const MirrorCommand rq = CtRequestRecord<MirrorCommand>(call);
  if (rq.diskCount == 0 || rq.diskCount > sizeof(rq.slices) / sizeof(rq.slices[0]))
    return Answer(call, ModelChange{kReplyBadParameter, "a disk count the record does not hold"});
  const std::vector<u32> slices(rq.slices, rq.slices + rq.diskCount);
  return Answer(call, ModelGenerateMirrors(call.adapter, rq.container, slices));
}

u32 Unmirror(CtCall& call) { return Answer(call, ModelUnmirror(call.adapter, call.param[0])); }

// Splits a mirror (or, multilevel, each mirror of a container of mirrors);
// the third word carries the host's disk signature, which only has to be
// there.
u32 Split(CtCall& call, bool multilevel) {
  return Answer(call, ModelSplitMirror(call.adapter, call.param[0], call.param[1], multilevel));
}

// A broken mirror splits into its halves; the multilevel form (33) names
// the broken mirror itself too.
u32 SplitBroken(CtCall& call) { return Answer(call, ModelSplitBrokenMirror(call.adapter, call.param[0])); }

u32 AbortMirror(CtCall& call) { return Answer(call, ModelAbortMirror(call.adapter, call.param[0])); }

u32 VolumeAdd(CtCall& call) {
  return Answer(call, ModelVolumeAddPiece(call.adapter, call.param[0], call.param[1], call.param[2]));
}
u32 VolumeAdd2(CtCall& call) {
  return Answer(call, ModelVolumeAddContainer(call.adapter, call.param[0], call.param[1]));
}

u32 Copy(CtCall& call) { return Answer(call, ModelStartCopy(call.adapter, call.param[0], call.param[1])); }

u32 Scrub(CtCall& call, bool multilevel, bool checkOnly) {
  return Answer(call, ModelStartScrub(call.adapter, call.param[0], multilevel, checkOnly));
}

// The snapshot request: source, backing container's own number, the hidden
// number its store was moved to, compact flag, chunk in sectors. A
// controller without snapshots, or an NVRAM that cannot keep a snapshot's
// map, refuses it.
u32 MakeSnapshot(CtCall& call) {
  AdapterModel& a = call.adapter;
  const SnapshotRequest rq = CtRequestRecord<SnapshotRequest>(call);
  if (!(a.identity.info[AIW_FEATURE_BITS] & kFeatureSnapshots))
    return Answer(call, ModelChange{CT_MAKE_SS_NOT_OFFERED, "the controller offers no snapshots"});
  if (a.nvram.ReportedState() != kNvramEnabled)
    return Answer(call, ModelChange{CT_MAKE_SS_NVRAM_EXHAUSTED, "the NVRAM cannot keep the snapshot's map"});
  if (rq.chunk == 0 || rq.compact > 1)
    return Answer(call, ModelChange{CT_MAKE_SS_BAD_CHUNK_SIZE, "no chunk, or a compact flag that is no flag"});
  return Answer(call, ModelMakeSnapshotOver(a, rq.source, rq.backing, rq.hidden, rq.chunk, rq.compact != 0));
}

u32 RemoveSnapshot(CtCall& call) { return Answer(call, ModelRemoveSnapshot(call.adapter, call.param[0])); }

u32 EnableRaid5(CtCall& call) { return Answer(call, ModelRestoreRaid5(call.adapter, call.param[0])); }

u32 LockDrain(CtCall& call) { return Answer(call, ModelDrainContainer(call.adapter, call.param[0])); }
u32 Offline(CtCall& call) { return Answer(call, ModelTakeOffline(call.adapter, call.param[0])); }

u32 RestartMorph(CtCall& call) {
  ModelChange done = ModelRestartReconfiguration(call.adapter, call.param[0]);
  if (done.status == CT_CONTAINER_IS_LOCKED) done.status = kMorphLocked;
  return Answer(call, done);
}

u32 Morph(CtCall& call) {
  ModelChange done = ModelMorph(call.adapter, CtRequestRecord<MorphRequest>(call));
  return Answer(call, done);
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_MOVE_CONTAINER, "MOVE_CONTAINER", Move},
      {CT_WRITE_NAME, "WRITE_NAME", WriteName},
      {CT_PROMOTE, "PROMOTE", Promote},
      {CT_ADD_LEVEL, "ADD_LEVEL", AddLevel},
      {CT_GEN_MIRROR, "GEN_MIRROR", GenerateMirror},
      {CT_GEN_MIRROR2, "GEN_MIRROR2", GenerateMirrors},
      {CT_UNMIRROR, "UNMIRROR", Unmirror},
      {CT_SPLIT, "SPLIT", [](CtCall& c) { return Split(c, false); }},
      {CT_SPLIT2, "SPLIT2", [](CtCall& c) { return Split(c, true); }},
      {CT_SPLIT_BROKEN, "SPLIT_BROKEN", SplitBroken},
      {CT_SPLIT_BROKEN2, "SPLIT_BROKEN2", SplitBroken},
      {CT_ABORT_MIRROR_COMMAND, "ABORT_MIRROR_COMMAND", AbortMirror},
      {CT_VOLUME_ADD, "VOLUME_ADD", VolumeAdd},
      {CT_VOLUME_ADD2, "VOLUME_ADD2", VolumeAdd2},
      {CT_COPY, "COPY", Copy},
      {CT_SCRUB, "SCRUB", [](CtCall& c) { return Scrub(c, false, false); }},
      {CT_SCRUB2, "SCRUB2", [](CtCall& c) { return Scrub(c, true, false); }},
      {CT_SCRUB_NOFIX, "SCRUB_NOFIX", [](CtCall& c) { return Scrub(c, false, true); }},
      {CT_SCRUB2_NOFIX, "SCRUB2_NOFIX", [](CtCall& c) { return Scrub(c, true, true); }},
      {CT_MAKE_SNAPSHOT, "MAKE_SNAPSHOT", MakeSnapshot},
      {CT_REMOVE_SNAPSHOT, "REMOVE_SNAPSHOT", RemoveSnapshot},
      {CT_ENABLE_RAID5, "ENABLE_RAID5", EnableRaid5},
      {CT_LOCK_DRAINIO, "LOCK_DRAINIO", LockDrain},
      {CT_CONTAINER_OFFLINE, "CONTAINER_OFFLINE", Offline},
      {CT_RESTART_MORPH, "RESTART_MORPH", RestartMorph},
      {CT_GEN_MORPH, "GEN_MORPH", Morph},
  };
  RegisterCtCommands(rows);
  return true;
}();

}  // namespace

}  // namespace ctlemu
