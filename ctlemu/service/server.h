// The emulator's server: one socket per adapter and a control socket in the
// run directory, served by one poll loop over the model. Its pieces lie in
// files of their own: transport.cpp (sockets and the poll loop),
// sessions.cpp (sessions, receivers and the requests they carry),
// injections.*, request_log.*, saving.cpp, counters.cpp and reset.cpp.
#pragma once

#include <sys/types.h>

#include <array>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/model.h"
#include "ctlemu/service/injections.h"
#include "ctlemu/service/request_log.h"
#include "port/fsa_emulink.h"

namespace ctlemu {

constexpr size_t kReceiverQueueLimit = 256;  // oldest AIF dropped beyond this
constexpr size_t kControlRequestLimit = 65536;
// Connections served at once; one beyond is closed as soon as it comes.
constexpr size_t kConnectionLimit = 512;
// Reply bytes queued for one adapter connection. A connection is read only
// while nothing waits to go out on it, so a client that does not read its
// replies holds one at most; one that gets past this anyway is dropped.
constexpr size_t kConnectionOutputLimit = 64 * 1024;
constexpr u32 kSaveDelayLimitMs = 600000;
constexpr const char* kPidFileName = "ctlemu.pid";

// What the server holds for one adapter (the counters verb).
struct AdapterCounts {
  size_t descriptors = 0;  // sessions
  size_t receivers = 0;
  size_t queued = 0;       // events waiting in its receivers
  u64 dropped = 0;         // events its receivers lost to their limit
};

// What the server holds at a moment (the counters verb, the fuzz target).
struct ServiceCounts {
  size_t connections = 0;   // adapter connections (sessions, attached, receivers)
  size_t sessions = 0;
  size_t receivers = 0;
  size_t pendingReplies = 0;     // multi-packet replies awaiting continuations
  size_t pendingReplyBytes = 0;
  size_t queuedReplies = 0;      // replies not yet taken by their clients
  // Those of them an injected delay holds back: unlike a reply that leaves
  // at the end of the round that made it, one stays until its time comes.
  size_t delayedReplies = 0;
  size_t blockedConnections = 0; // connections whose client does not read (control ones too)
  size_t droppedConnections = 0; // since start: over their limits, or refused
  u64 unsavedChanges = 0;
  u64 invariantFailures = 0;
  // The last save failed: every change is answered EIO and taken back
  // until a save succeeds.
  bool saveFailing = false;
  u64 saveFailures = 0;      // since start
  u64 changesTakenBack = 0;  // returns of the model to its saved state, since start
  std::string lastSaveError;
  std::map<int, AdapterCounts> adapters;  // every adapter of the model
};

class Emulator : public EmulatorServices {
 public:
  Emulator(std::string dir, EmulatorModel model);
  ~Emulator() override;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Creates the run directory and binds the sockets; fails when another
  // emulator answers in that directory.
  bool Start(std::string* error);
  // Serves until Stop() or a "stop" request.
  void Run();
  // One round of service: waits at most `maxWaitMs` (-1: until something
  // comes or falls due), serves what came and sends what may leave. True
  // when anything was ready.
  bool RunOnce(int maxWaitMs);
  // Model milliseconds per real millisecond; 0 (the default) leaves the
  // clock to step-clock requests, as tests want.
  void SetClockRate(double rate) { clockRate_ = rate; }
  // Safe in a signal handler.
  void Stop();
  // Checks every controller's invariants after each change (tests ask for
  // it); a broken one is reported on stderr, counted, and fails the control
  // verb that caused it.
  void SetCheckInvariants(bool on) { checkInvariants_ = on; }

  void RaiseEvent(int adapterIndex, const _FIB& aif) override;
  u64 NowMs() const override { return model_.clockMs; }

  // A control request (its words) and the reply text; false for a refusal.
  bool Control(const std::vector<std::string>& words, std::string* reply);

  const EmulatorModel& Model() const { return model_; }
  ServiceCounts Counts() const;

  // What the control verbs reach besides the model.
  EmulatorModel& MutableModel() { return model_; }
  RequestLog& Requests() { return log_; }
  Injections& Injected() { return injections_; }
  // The next `count` saves after a request wait `ms`; every reply waits
  // with them, so a kill in between loses only what nobody was told was done.
  void DelaySaves(u32 ms, u32 count);
  // Ends the injected save delays; a save that waits is made now.
  void ClearSaveDelays();
  // Ends the delays of replies an injected delay holds: they leave now.
  void ReleaseDelayedReplies();
  // Pulls an adapter (its socket goes, its descriptors end) or puts it back.
  void SetAbsent(int index, bool absent);
  // The next `count` saves fail, as on a disk that refuses writes.
  void FailSaves(u32 count) { failSavesLeft_ = count; }
  // Saves the whole model at once (control verbs, start); false when the
  // save failed, with the replies of the changes it held failed (EIO) and
  // the model back in its last saved state.
  bool SaveNow();
  // On (the default), every change is saved in the run directory; off, the
  // model lives in memory only (the intake fuzz target).
  void SetSaving(bool on) { saving_ = on; }
  // Starts over with `model` as a new emulator in the same run directory
  // would (reset.cpp): every adapter connection, session, receiver,
  // injection, held save and logged request ends and the counters start
  // from zero. Control connections stay, so a reset verb is answered.
  void Reset(EmulatorModel model);

 private:
  enum class ConnKind { New, Session, Attached, Receiver, Control };
  // A reply on its way out.
  struct OutMessage {
    std::vector<u8> bytes;
    size_t sent = 0;      // a control reply may leave in parts
    u64 notBeforeMs = 0;  // an injected delay
    // The answer to a request that changed the model: it fails (EIO) if the
    // save it waits for does; its request log entry.
    bool change = false;
    u64 logSeq = 0;
  };
  struct Conn {
    int fd = -1;
    ConnKind kind = ConnKind::New;
    int adapter = -1;
    u32 session = 0;
    u32 channel = 0;
    uid_t uid = 0;  // the peer's user, from the socket
    bool closeAfterReply = false;
    bool writeBlocked = false;  // the client's buffer is full: wait until it reads
    bool drop = false;          // gone or over its limits: closed at the end of the round
    std::string controlIn;
    std::deque<OutMessage> out;
    size_t outBytes = 0;
  };
  struct SessionRec {
    u32 id = 0;
    int adapter = -1;
    u32 pid = 0;
    uid_t uid = 0;
    int fd = -1;
    std::array<u8, EMU_SESSION_TOKEN_SIZE> token{};
    std::set<u32> channels;
    SessionHold hold;
  };
  struct ReceiverRec {
    u32 channel = 0;
    u32 session = 0;
    int adapter = -1;
    std::deque<_FIB> queue;
    int fd = -1;  // its connection, -1 once that is gone
    bool pendingWait = false;
    u64 dropped = 0;
  };

  // transport.cpp
  bool BindAdapter(int index, std::string* error);
  void UnbindAdapter(int index);
  void Accept(int listenFd, int adapter, ConnKind kind);
  void ReadConn(Conn& c);
  void CloseConn(int fd);
  void HandleControl(Conn& c);
  void Reply(Conn& c, s32 result, u32 err, u32 value, const void* payload, u32 length,
             u32 delayMs = 0);
  void Enqueue(Conn& c, const void* data, size_t length, u32 delayMs);
  // Sends what may leave on every connection and closes the finished ones.
  void FlushAll();
  void Flush(Conn& c, u64 nowMs);
  // Moves the model clock with real time when a clock rate is set.
  void TickRealTime();

  // sessions.cpp
  void EndSession(u32 id);
  void HandleRequest(Conn& c, const EMU_LINK_REQUEST& rq);
  void OpenSession(Conn& c, const EMU_LINK_REQUEST& rq);
  void JoinSession(Conn& c, const EMU_LINK_REQUEST& rq);
  void HandleIoctl(Conn& c, const EMU_LINK_REQUEST& rq);
  void HandleGetNext(Conn& c, const EMU_LINK_REQUEST& rq);
  void HandleHostData(Conn& c, const EMU_LINK_REQUEST& rq);
  AdapterModel* PresentAdapter(int index);
  u64 Log(const Conn& c, const EMU_LINK_REQUEST& rq, s32 result, u32 err, const _FIB* reply = nullptr) {
    return log_.Record(c.adapter, c.session, rq, result, err, reply);
  }

  // saving.cpp
  // A request or the clock changed the model: saved now, or when an
  // injected save delay ends. Until then no reply leaves.
  void Changed();
  bool Save();
  // The replies waiting for the save just made: released, or failed with
  // EIO when it failed.
  void SettleHeldChanges(bool saved);
  // After a failed save: the model as last saved.
  void ReturnToSavedModel();

  std::string dir_;
  EmulatorModel model_;
  bool saving_ = true;
  bool checkInvariants_ = false;
  u64 invariantFailures_ = 0;
  std::string lastInvariantFailure_;
  double clockRate_ = 0;
  u64 lastTickMs_ = 0;
  double clockCarry_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  int stopPipe_[2] = {-1, -1};
  int controlFd_ = -1;
  std::map<int, int> listeners_;  // adapter index -> listening socket
  bool acceptPaused_ = false;     // out of descriptors: until a connection closes
  std::map<int, Conn> conns_;
  std::map<u32, SessionRec> sessions_;
  std::map<u32, ReceiverRec> receivers_;
  Injections injections_;
  size_t droppedConnections_ = 0;
  // Changes made and changes saved; replies wait while they differ.
  u64 changeSeq_ = 0;
  u64 savedSeq_ = 0;
  u64 saveDueMs_ = 0;  // a delayed save falls due (0: none waits)
  u32 saveDelayMs_ = 0;
  u32 saveDelaysLeft_ = 0;
  u32 failSavesLeft_ = 0;
  bool saveFailing_ = false;
  u64 saveFailures_ = 0;
  // A save made since the start or the last reset: the run directory holds
  // this model as it was then.
  bool haveSaved_ = false;
  u64 changesTakenBack_ = 0;
  std::string lastSaveError_;
  RequestLog log_;
  u32 nextSession_ = 1;
  u32 nextChannel_ = 0x100;
};

// Milliseconds of the monotonic clock (injected delays, real-time clock).
u64 MonotonicMs();

// Creates the run directory owner-only, or checks the one that is there:
// the program trusts what it finds in it (the sockets, the host-tools
// file), so it must be this user's and writable by no one else (its group
// may write it when that group is this user's alone). False with the reason
// otherwise.
bool PrepareRunDirectory(const std::string& dir, std::string* error);

}  // namespace ctlemu
