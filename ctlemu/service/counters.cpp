// The server's counters: what it holds at a moment, so that a test can see
// nothing was left behind.
#include "ctlemu/service/server.h"

namespace ctlemu {

// Builds a fresh snapshot on each call by walking the connections, sessions and receivers. Nothing
// is cached, and the per-adapter part loops over every session and receiver once for each adapter.
ServiceCounts Emulator::Counts() const {
  ServiceCounts n;
  const u64 now = MonotonicMs();
  for (const auto& [fd, c] : conns_) {
    if (c.writeBlocked) ++n.blockedConnections;
    // The blocked check above already counts control connections. They are left out of the
    // connection and queued-reply totals from here on.
    if (c.kind == ConnKind::Control) continue;
    ++n.connections;
    n.queuedReplies += c.out.size();
    for (const OutMessage& m : c.out)
      if (m.notBeforeMs > now) ++n.delayedReplies;
  }
  n.sessions = sessions_.size();
  n.receivers = receivers_.size();
  for (const auto& [id, s] : sessions_) {
    n.pendingReplies += s.hold.pendingReplies.size();
    n.pendingReplyBytes += s.hold.PendingBytes();
  }
  n.droppedConnections = droppedConnections_;
  // SaveNow sets savedSeq_ to changeSeq_ whether or not the save worked, so this is nonzero only
  // while an injected save delay holds changes.
  n.unsavedChanges = changeSeq_ - savedSeq_;
  n.invariantFailures = invariantFailures_;
  n.saveFailing = saveFailing_;
  n.saveFailures = saveFailures_;
  n.changesTakenBack = changesTakenBack_;
  n.lastSaveError = lastSaveError_;
  for (const auto& [index, a] : model_.adapters) {
    // operator[] makes an entry for each adapter of the model, present or pulled, so an idle
    // adapter still shows zeros.
    AdapterCounts& per = n.adapters[index];
    for (const auto& [id, s] : sessions_)
      if (s.adapter == index) ++per.descriptors;
    for (const auto& [channel, r] : receivers_) {
      if (r.adapter != index) continue;
      ++per.receivers;
      per.queued += r.queue.size();
      per.dropped += r.dropped;
    }
  }
  return n;
}

}  // namespace ctlemu
