// The emulator's server: one socket per adapter and a control socket in the
// run directory, served by one poll loop over the model.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ctlemu/dispatch.h"
#include "ctlemu/model.h"
#include "port/fsa_emulink.h"

namespace ctlemu {

constexpr size_t kReceiverQueueLimit = 256;  // oldest AIF dropped beyond this
constexpr size_t kRequestLogLimit = 20000;
constexpr size_t kControlRequestLimit = 65536;
constexpr const char* kPidFileName = "ctlemu.pid";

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

 private:
  enum class ConnKind { New, Session, Attached, Receiver, Control };
  struct Conn {
    int fd = -1;
    ConnKind kind = ConnKind::New;
    int adapter = -1;
    u32 session = 0;
    u32 channel = 0;
    bool closeAfterReply = false;
    std::string controlIn;
  };
  struct SessionRec {
    u32 id = 0;
    int adapter = -1;
    u32 pid = 0;
    int fd = -1;
    std::set<u32> channels;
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
  struct Injection {
    int adapter = -1;  // -1: any
    u32 code = 0;
    int fibCommand = -1;  // -1: any (SENDFIB only)
    int err = 0;          // fail with this errno, or
    u32 delayMs = 0;      // answer this much later
    u32 remaining = 1;    // 0: until cleared
  };
  struct DelayedReply {
    u64 dueMs;
    int fd;
    std::vector<u8> bytes;
  };

  bool BindAdapter(int index, std::string* error);
  void UnbindAdapter(int index);
  void Accept(int listenFd, int adapter);
  void AcceptControl();
  void ReadConn(int fd);
  void CloseConn(int fd);
  void EndSession(u32 id);
  void HandleRequest(Conn& c, const EMU_LINK_REQUEST& rq);
  void HandleIoctl(Conn& c, const EMU_LINK_REQUEST& rq);
  void HandleGetNext(Conn& c, const EMU_LINK_REQUEST& rq);
  void HandleControl(Conn& c);
  void Reply(Conn& c, s32 result, u32 err, u32 value, const void* payload, u32 length,
             u32 delayMs = 0);
  void SendRaw(int fd, const void* data, size_t length);
  void SendDueReplies();
  const Injection* MatchInjection(int adapter, u32 code, int fibCommand, Injection* out);
  void Log(const Conn& c, const EMU_LINK_REQUEST& rq, s32 result, u32 err);
  void Save();
  void SetAbsent(int index, bool absent);
  AdapterModel* PresentAdapter(int index);

  std::string dir_;
  EmulatorModel model_;
  bool checkInvariants_ = false;
  u64 invariantFailures_ = 0;
  std::string lastInvariantFailure_;
  double clockRate_ = 0;
  u64 lastTickMs_ = 0;
  double clockCarry_ = 0;
  // Moves the model clock with real time when a clock rate is set.
  void TickRealTime();
  bool started_ = false;
  bool stopping_ = false;
  int stopPipe_[2] = {-1, -1};
  int controlFd_ = -1;
  std::map<int, int> listeners_;  // adapter index -> listening socket
  std::map<int, Conn> conns_;
  std::map<u32, SessionRec> sessions_;
  std::map<u32, ReceiverRec> receivers_;
  std::vector<Injection> injections_;
  std::vector<DelayedReply> delayed_;
  std::set<int> delayedFds_;
  std::deque<std::string> log_;  // one JSON object per line
  u64 logSeq_ = 0;
  u32 nextSession_ = 1;
  u32 nextChannel_ = 0x100;
};

// Parses an errno given by name ("EIO") or number; false when unknown.
bool ParseErrno(const std::string& text, int* out);

}  // namespace ctlemu
