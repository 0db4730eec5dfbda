// The event sink of one emulated adapter: every part that changes the model
// raises the change's events here, at the moment of the change, whether a
// request, a control verb or the clock's tick made it.
#pragma once

#include <deque>
#include <string>

#include "port/fsa_aif.h"

namespace ctlemu {

// What the model and its handlers reach beyond the controller (the server, or
// a test's stand-in): raising events and the clock.
class EmulatorServices {
 public:
  virtual ~EmulatorServices() = default;
  // Queues an AIF for every receiver of the adapter, in every process.
  virtual void RaiseEvent(int adapterIndex, const _FIB& aif) = 0;
  virtual u64 NowMs() const = 0;
};

class EventSink {
 public:
  // Where events go: the server's receivers of adapter `index`. Events raised
  // before a connection (while a model is loaded) wait and go out on it.
  void Connect(int index, EmulatorServices* services);
  void Raise(const _FIB& aif);
  // Event notification (AIF command 1) with its code and argument words.
  void Notify(u32 code, std::initializer_list<u32> words);

  // The most recent events raised, oldest first (tests read them; bounded).
  const std::deque<_FIB>& Recent() const { return recent_; }
  // The history lines of the events raised since the last call (the
  // controller writes them to its log).
  std::deque<std::string> TakeHistory();

 private:
  int index_ = -1;
  EmulatorServices* services_ = nullptr;
  std::deque<_FIB> waiting_;
  std::deque<_FIB> recent_;
  std::deque<std::string> history_;
};

// Codes of the event notifications the controller raises.
constexpr u32 kConfigChangedEvent = 3;
constexpr u32 kContainerChangedEvent = 4;
constexpr u32 kDeviceChangedEvent = 5;
constexpr u32 kBatteryChangedEvent = 14;

// An AIF of `command` with `dataBytes` of data (zeroed).
_FIB MakeAif(u32 command, u32 dataBytes);

}  // namespace ctlemu
