// Helpers of the task and event tests: recorders for progress callbacks and
// general-callback events that a test can wait on (bounded), and opening an
// adapter of the test's emulator.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "api/fa_api.h"
#include "support/bound_log.h"

// Long enough for any event to arrive; a test that waits this long fails.
constexpr auto kEventWait = std::chrono::seconds(30);

// Waits on `cv` (bounded by kEventWait) until `done` holds; the time it took
// is noted as `what` (support/bound_log.h).
template <class Done>
bool WaitForEvent(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done, const char* what) {
  const auto start = std::chrono::steady_clock::now();
  const bool met = cv.wait_for(lock, kEventWait, done);
  NoteBoundedWait(what, std::chrono::steady_clock::now() - start, kEventWait, met);
  return met;
}

struct HeardReport {
  FSA_STATUS code;
  FSA_TASK_INFO info;
};

class ProgressRecorder {
 public:
  static void Callback(FSA_STATUS code, const FSA_TASK_INFO* info, void* data) {
    ProgressRecorder* self = static_cast<ProgressRecorder*>(data);
    std::lock_guard<std::mutex> lock(self->m_);
    self->heard_.push_back(HeardReport{code, *info});
    self->cv_.notify_all();
  }
  // Waits until `done` holds for the reports heard so far.
  bool WaitUntil(const std::function<bool(const std::vector<HeardReport>&)>& done) {
    std::unique_lock<std::mutex> lock(m_);
    return WaitForEvent(cv_, lock, [&] { return done(heard_); }, "progress wait");
  }
  std::vector<HeardReport> Heard() {
    std::lock_guard<std::mutex> lock(m_);
    return heard_;
  }
  // The reports of one task, in order.
  std::vector<HeardReport> Of(u32 task) {
    std::vector<HeardReport> out;
    for (const HeardReport& h : Heard())
      if (h.info.task.taskId == task) out.push_back(h);
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<HeardReport> heard_;
};

struct HeardEvent {
  u32 event;
  bool hasDetails;
  FSA_EVENT_DETAILS details;
};

class EventRecorder {
 public:
  // Answers 0 (unsubscribe) for the bits in `decline`; throws once for the
  // bits in `throwOnce`.
  static int Callback(void* handle, u32 event, const FSA_EVENT_DETAILS* details, void* data) {
    EventRecorder* self = static_cast<EventRecorder*>(data);
    HeardEvent e{event, details != nullptr, {}};
    if (details != nullptr) std::memcpy(&e.details, details, sizeof(e.details));
    bool throwNow = false;
    {
      std::lock_guard<std::mutex> lock(self->m_);
      self->handle = handle;
      self->heard_.push_back(e);
      self->cv_.notify_all();
      if (self->throwOnce & event) {
        self->throwOnce &= ~event;
        throwNow = true;
      }
    }
    if (throwNow) throw FSA_STATUS{479};
    return (self->decline & event) ? 0 : 1;
  }
  bool WaitFor(u32 event, size_t count = 1) {
    std::unique_lock<std::mutex> lock(m_);
    return WaitForEvent(cv_, lock, [&] { return CountLocked(event) >= count; }, "event wait");
  }
  size_t Count(u32 event) {
    std::lock_guard<std::mutex> lock(m_);
    return CountLocked(event);
  }
  std::vector<HeardEvent> Heard() {
    std::lock_guard<std::mutex> lock(m_);
    return heard_;
  }
  HeardEvent Last(u32 event) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = heard_.rbegin(); it != heard_.rend(); ++it)
      if (it->event == event) return *it;
    return HeardEvent{0, false, {}};
  }

  u32 decline = 0;
  u32 throwOnce = 0;
  void* handle = nullptr;

 private:
  size_t CountLocked(u32 event) const {
    size_t n = 0;
    for (const HeardEvent& e : heard_) n += e.event == event ? 1 : 0;
    return n;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<HeardEvent> heard_;
};

inline FSA_STATUS OpenAdapter(const char* name, FSA_ACCESS mode, void** handle) {
  void* partner = nullptr;
  return FsaOpenAdapter2(name, nullptr, FSA_API_BUILD, mode, 0, nullptr, nullptr, handle, &partner);
}
