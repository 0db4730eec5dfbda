// The server's sessions: an open descriptor of an adapter, the connections
// attached to it and its event receivers, and the requests they carry to the
// firmware's tables.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "ctlemu/service/server.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// A session's token: random, so that nobody guesses another's.
std::array<u8, EMU_SESSION_TOKEN_SIZE> NewToken() {
  // One random_device serves every call; each draw fills four bytes of the token.
  static std::random_device source;
  std::array<u8, EMU_SESSION_TOKEN_SIZE> token;
  for (size_t i = 0; i < token.size(); i += 4) {
    const u32 word = source();
    std::memcpy(token.data() + i, &word, 4);
  }
  return token;
}

// Compares in a time that does not depend on where the bytes differ.
bool SameToken(const std::array<u8, EMU_SESSION_TOKEN_SIZE>& token, const u8* given) {
  // Every byte is XORed and ORed in with no early exit, so diff is nonzero when any byte differs.
  u8 diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<u8>(token[i] ^ given[i]);
  return diff == 0;
}

}  // namespace

AdapterModel* Emulator::PresentAdapter(int index) {
  auto it = model_.adapters.find(index);
  return (it == model_.adapters.end() || !it->second.present) ? nullptr : &it->second;
}

// The adapter is checked first, so a pulled adapter answers ENODEV to every kind of connection and
// closes it. The handlers below may therefore take PresentAdapter as non-null.
void Emulator::HandleRequest(Conn& c, const EMU_LINK_REQUEST& rq) {
  AdapterModel* a = PresentAdapter(c.adapter);
  if (!a) {
    Log(c, rq, -1, ENODEV);
    c.closeAfterReply = true;
    Reply(c, -1, ENODEV, 0, nullptr, 0);
    return;
  }
  switch (c.kind) {
    case ConnKind::New:
      if (rq.op == EMU_OP_OPEN) {
        OpenSession(c, rq);
      } else if (rq.op == EMU_OP_ATTACH || rq.op == EMU_OP_OPEN_RECEIVER) {
        JoinSession(c, rq);
      } else {
        Log(c, rq, -1, EINVAL);
        c.closeAfterReply = true;
        Reply(c, -1, EINVAL, 0, nullptr, 0);
      }
      return;
    case ConnKind::Session:
    case ConnKind::Attached:
      // Host data is checked before the ioctl-only rule. It needs the session to still exist,
      // since its buffers live in the session's hold.
      if (rq.op == EMU_OP_HOST_DATA && sessions_.count(c.session)) {
        HandleHostData(c, rq);
        return;
      }
      if (rq.op != EMU_OP_IOCTL) {
        Log(c, rq, -1, EINVAL);
        Reply(c, -1, EINVAL, 0, nullptr, 0);
        return;
      }
      // The session may have ended while this connection stayed open.
      if (!sessions_.count(c.session)) {
        Log(c, rq, -1, ENODEV);
        Reply(c, -1, ENODEV, 0, nullptr, 0);
        return;
      }
      HandleIoctl(c, rq);
      return;
    case ConnKind::Receiver:
      if (rq.op != EMU_OP_GET_NEXT) {
        Log(c, rq, -1, EINVAL);
        Reply(c, -1, EINVAL, 0, nullptr, 0);
        return;
      }
      HandleGetNext(c, rq);
      return;
    case ConnKind::Control:
      return;
  }
}

void Emulator::OpenSession(Conn& c, const EMU_LINK_REQUEST& rq) {
  const AdapterModel& a = *PresentAdapter(c.adapter);
  // A nonzero openErrno refuses every open on this adapter and closes the connection, so no
  // session is made.
  if (a.openErrno) {
    Log(c, rq, -1, static_cast<u32>(a.openErrno));
    c.closeAfterReply = true;
    Reply(c, -1, static_cast<u32>(a.openErrno), 0, nullptr, 0);
    return;
  }
  SessionRec s;
  // Ids skip 0 and any id in use, which matters once nextSession_ wraps around the u32 range.
  do {
    s.id = nextSession_++;
  } while (s.id == 0 || sessions_.count(s.id));
  s.adapter = c.adapter;
  s.pid = rq.pid;
  s.uid = c.uid;
  s.fd = c.fd;
  s.token = NewToken();
  c.kind = ConnKind::Session;
  c.session = s.id;
  Log(c, rq, 0, 0);
  Reply(c, 0, 0, s.id, s.token.data(), EMU_SESSION_TOKEN_SIZE);
  // The record is stored only after the reply is queued, and the moved-from `s` is not used again.
  sessions_[s.id] = std::move(s);
}

// Attach and open-receiver join a connection to a session: only with the
// session's token, from its user, on its adapter. A stranger learns no
// more than that there is no such session.
void Emulator::JoinSession(Conn& c, const EMU_LINK_REQUEST& rq) {
  auto s = sessions_.find(rq.session);
  // Each failure gives the same ENODEV, so a wrong token, user or adapter looks like a missing
  // session.
  if (s == sessions_.end() || s->second.adapter != c.adapter || s->second.uid != c.uid ||
      rq.length != EMU_SESSION_TOKEN_SIZE || !SameToken(s->second.token, rq.payload)) {
    Log(c, rq, -1, ENODEV);
    c.closeAfterReply = true;
    Reply(c, -1, ENODEV, 0, nullptr, 0);
    return;
  }
  if (rq.op == EMU_OP_ATTACH) {
    c.kind = ConnKind::Attached;
    c.session = rq.session;
    Reply(c, 0, 0, rq.session, nullptr, 0);
    return;
  }
  Injection inj;
  // Matching uses up the injection even when it only delays. In that case the delay still applies
  // to the success reply below.
  if (injections_.Match(c.adapter, FSACTL_OPEN_GET_ADAPTER_FIB, -1, &inj) && inj.err) {
    Log(c, rq, -1, static_cast<u32>(inj.err));
    c.closeAfterReply = true;
    Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
    return;
  }
  ReceiverRec r;
  do {
    // Channels start at 0x100 after a reset and skip 0, which HandleGetNext treats as a closed
    // receiver.
    r.channel = nextChannel_++;
  } while (r.channel == 0 || receivers_.count(r.channel));
  r.session = rq.session;
  r.adapter = c.adapter;
  r.fd = c.fd;
  // The receiver keeps this connection's fd so that RaiseEvent can answer a get-next blocked on
  // it.
  receivers_[r.channel] = r;
  s->second.channels.insert(r.channel);
  c.kind = ConnKind::Receiver;
  c.session = rq.session;
  c.channel = r.channel;
  Log(c, rq, 0, 0);
  Reply(c, 0, 0, r.channel, nullptr, 0, inj.delayMs);
}

void Emulator::HandleIoctl(Conn& c, const EMU_LINK_REQUEST& rq) {
  AdapterModel& a = *PresentAdapter(c.adapter);
  int fibCommand = -1;
  _FIB fib;
  // The FIB is copied only when its length is exact, so its Command can match injections.
  // Otherwise fibCommand stays -1, and only injections for any command match.
  if (rq.code == FSACTL_SENDFIB && rq.length == sizeof(_FIB)) {
    std::memcpy(&fib, rq.payload, sizeof(fib));
    fibCommand = fib.Command;
  }
  Injection inj;
  // An injected error answers without running any handler, so the model stays as it was and
  // nothing is saved.
  if (injections_.Match(c.adapter, rq.code, fibCommand, &inj) && inj.err) {
    Log(c, rq, -1, static_cast<u32>(inj.err));
    Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
    return;
  }
  int err = 0;
  bool changed = false;
  u64 logSeq = 0;
  if (rq.code == FSACTL_SENDFIB) {
    if (rq.length != sizeof(_FIB)) {
      err = EINVAL;
    } else {
      FibCall call{a, fib, *this};
      SessionHold& hold = sessions_.at(c.session).hold;
      // Cleared so that the reply's value is 0 unless this FIB's dispatch leaves a host-write
      // token there.
      hold.writtenToken = 0;
      call.session = &hold;
      err = DispatchFib(call);
      changed = call.changed;
    }
    // The answered FIB, changed in place by dispatch, is logged only on success.
    logSeq = Log(c, rq, err ? -1 : 0, static_cast<u32>(err), err ? nullptr : &fib);
    if (err)
      Reply(c, -1, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
    else
      Reply(c, 0, 0, sessions_.at(c.session).hold.writtenToken, &fib, sizeof(fib), inj.delayMs);
  } else if (rq.code == FSACTL_CLOSE_GET_ADAPTER_FIB) {
    // rq.arg names the channel, which must belong to this connection's session.
    auto r = receivers_.find(rq.arg);
    if (r == receivers_.end() || r->second.session != c.session) {
      err = EINVAL;
    } else {
      // A waiter still blocked on the receiver is told it is gone.
      auto waiter = conns_.find(r->second.fd);
      if (waiter != conns_.end()) {
        // The blocked waiter gets ECANCELED. Its channel becomes 0, so its later get-next calls
        // also answer ECANCELED.
        if (r->second.pendingWait) Reply(waiter->second, -1, ECANCELED, 0, nullptr, 0);
        waiter->second.channel = 0;
      }
      // HandleRequest already checked that the session exists, so operator[] makes no new record
      // here.
      sessions_[c.session].channels.erase(rq.arg);
      receivers_.erase(r);
    }
    Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    Reply(c, err ? -1 : 0, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
  } else {
    const IoctlRow* row = FindIoctlHandler(rq.code);
    // The handler works on a stack copy, and on success that copy goes back with the same length.
    u8 buffer[EMU_LINK_MAX_PAYLOAD];
    if (!row) {
      err = ENOTTY;
    } else if (rq.length != row->length) {
      err = EINVAL;
    } else {
      std::memcpy(buffer, rq.payload, rq.length);
      IoctlCall call{a, buffer, rq.length, rq.arg, *this};
      err = row->handler(call);
      changed = call.changed;
    }
    logSeq = Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    if (err)
      Reply(c, -1, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
    else
      Reply(c, 0, 0, 0, buffer, rq.length, inj.delayMs);
  }
  // The reply is queued, and leaves only once the change is saved; if the
  // save fails, it fails.
  if (changed) {
    // Marks the reply just queued as waiting on the save. It is skipped when the connection is
    // being dropped or nothing was queued. Changed may save at once, and SettleHeldChanges then
    // releases the reply or turns it into EIO.
    if (!c.drop && !c.out.empty()) {
      c.out.back().change = true;
      c.out.back().logSeq = logSeq;
    }
    Changed();
  }
}

// A piece of what a FIB of the session wrote into the host buffer of a
// token; the last piece read lets it go. An unknown token, or an offset past
// the end, has nothing to read.
void Emulator::HandleHostData(Conn& c, const EMU_LINK_REQUEST& rq) {
  SessionHold& hold = sessions_.at(c.session).hold;
  auto it = hold.hostWrites.find(rq.arg);
  // rq.arg is the token and rq.code the offset. With a total of 100, offset 100 gives n = 0 and
  // lets the buffer go, while offset 101 answers EINVAL.
  if (it == hold.hostWrites.end() || rq.code > it->second.size()) {
    Log(c, rq, -1, EINVAL);
    Reply(c, -1, EINVAL, 0, nullptr, 0);
    return;
  }
  const u32 total = static_cast<u32>(it->second.size());
  const u32 n = std::min<u32>(EMU_LINK_MAX_PAYLOAD, total - rq.code);
  Log(c, rq, 0, 0);
  // The value is the total size, so the client knows how far to read.
  Reply(c, 0, 0, total, it->second.data() + rq.code, n);
  if (rq.code + n >= total) hold.hostWrites.erase(it);
}

void Emulator::HandleGetNext(Conn& c, const EMU_LINK_REQUEST& rq) {
  auto r = receivers_.find(c.channel);
  if (c.channel == 0 || r == receivers_.end()) {
    Log(c, rq, -1, ECANCELED);
    Reply(c, -1, ECANCELED, 0, nullptr, 0);
    return;
  }
  Injection inj;
  if (injections_.Match(c.adapter, FSACTL_GET_NEXT_ADAPTER_FIB, -1, &inj) && inj.err) {
    Log(c, rq, -1, static_cast<u32>(inj.err));
    Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
    return;
  }
  ReceiverRec& rec = r->second;
  // A second get-next while one waits is refused with EBUSY, and the first keeps waiting.
  if (rec.pendingWait) {
    Log(c, rq, -1, EBUSY);
    Reply(c, -1, EBUSY, 0, nullptr, 0);
    return;
  }
  if (!rec.queue.empty()) {
    _FIB aif = rec.queue.front();
    rec.queue.pop_front();
    Log(c, rq, 0, 0);
    Reply(c, 0, 0, 0, &aif, sizeof(aif), inj.delayMs);
  } else if (rq.arg) {
    rec.pendingWait = true;  // answered by the next event
    Log(c, rq, 0, 0);
  } else {
    Log(c, rq, -1, EAGAIN);
    Reply(c, -1, EAGAIN, 0, nullptr, 0, inj.delayMs);
  }
}

// Every receiver of this adapter gets the event. A waiter whose connection still exists is
// answered directly; otherwise the event is queued.
void Emulator::RaiseEvent(int adapterIndex, const _FIB& aif) {
  for (auto& [channel, r] : receivers_) {
    if (r.adapter != adapterIndex) continue;
    auto waiter = r.pendingWait ? conns_.find(r.fd) : conns_.end();
    if (waiter != conns_.end()) {
      r.pendingWait = false;
      Reply(waiter->second, 0, 0, 0, &aif, sizeof(aif));
      continue;
    }
    // At 256 queued events the oldest is dropped and counted, and Counts reports that count per
    // adapter.
    if (r.queue.size() >= kReceiverQueueLimit) {
      r.queue.pop_front();
      ++r.dropped;
    }
    r.queue.push_back(aif);
  }
}

// Everything the session held goes with it: its receivers and the replies
// waiting for continuations.
void Emulator::EndSession(u32 id) {
  // The session's connections are not closed here, and its hold goes with the record.
  auto s = sessions_.find(id);
  if (s == sessions_.end()) return;
  for (u32 channel : s->second.channels) receivers_.erase(channel);
  sessions_.erase(s);
}

// Putting back an unknown index creates a default adapter and connects its events. Pulling an
// unknown one returns without saving.
void Emulator::SetAbsent(int index, bool absent) {
  auto it = model_.adapters.find(index);
  if (it == model_.adapters.end()) {
    if (absent) return;
    it = model_.adapters.emplace(index, DefaultAdapter(index)).first;
    it->second.events->Connect(index, this);
  }
  it->second.present = !absent;
  if (absent) {
    UnbindAdapter(index);
    // A pulled adapter ends every descriptor open on it; none is read again.
    for (auto& [fd, c] : conns_)
      if (c.kind != ConnKind::Control && c.adapter == index) c.drop = true;
  } else if (started_) {
    std::string error;
    if (!BindAdapter(index, &error)) std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
  }
  // Saves at once, past any injected save delay. A failed save returns the model to its saved
  // state, which may undo this change.
  SaveNow();
}

}  // namespace ctlemu
