// Bounds each test's run: several tests share one process under ctest, so a
// test that hangs is ended here, by name, instead of by the time limit of
// the whole entry. The process exits; the emulators and programs it started
// die with it (their fixtures ask for that). The tests of the process that
// were still to run are named too, each as not run.
#include "support/test_watchdog.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bound_log.h"

namespace {

// Only a hang reaches it: a test takes at most a twentieth of it on a quiet
// machine. The build gives it (QRT_TEST_BOUND_SECONDS), as it gives ctest's
// limit of the entry, which leaves the watchdog time to name a hung test.
constexpr std::chrono::seconds kTestBound{QRT_TEST_BOUND_SECONDS};

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestIterationStart(const ::testing::UnitTest& unit, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The tests this run will start, in the order it starts them.
    planned_.clear();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite* suite = unit.GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); ++j) {
        const ::testing::TestInfo* test = suite->GetTestInfo(j);
        if (test->should_run()) planned_.push_back(std::string(suite->name()) + "." + test->name());
      }
    }
    next_ = 0;
  }
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    while (next_ < planned_.size() && planned_[next_] != name_) ++next_;
    if (next_ < planned_.size()) ++next_;  // the tests from here on come after it
    testBound_ = kTestBound;
    start_ = std::chrono::steady_clock::now();
    deadline_ = start_ + testBound_;
    running_ = true;
    changed_.notify_all();
  }
  // The running test's own bound, from now.
  void Bound(std::chrono::seconds bound) {
    std::lock_guard<std::mutex> lock(mutex_);
    testBound_ = bound;
    deadline_ = std::chrono::steady_clock::now() + bound;
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Its bound is the time from its start to its deadline, which a bound
    // the test gave itself moved.
    const auto now = std::chrono::steady_clock::now();
    NoteBoundedWait("test", now - start_, deadline_ - start_, true);
    running_ = false;
    changed_.notify_all();
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      if (!running_) {
        changed_.wait(lock);
        continue;
      }
      if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && running_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        std::fprintf(stderr, "\n[  FAILED  ] %s did not end within %lld seconds\n", name_.c_str(),
                     static_cast<long long>(testBound_.count()));
        for (size_t i = next_; i < planned_.size(); ++i)
          std::fprintf(stderr, "[  FAILED  ] %s was not run: the process ends with %s\n", planned_[i].c_str(),
                       name_.c_str());
        std::fprintf(stderr, "[  FAILED  ] %zu test(s) of this process were not run\n", planned_.size() - next_);
        std::fflush(nullptr);
        _exit(1);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  std::string name_;
  std::vector<std::string> planned_;
  size_t next_ = 0;  // the first planned test after the running one
  std::chrono::seconds testBound_ = kTestBound;  // the running test's
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point deadline_;
  bool running_ = false;
  bool ending_ = false;
};

// gtest owns the listener once appended; it lives as long as the process.
Watchdog* const kWatchdog = [] {
  Watchdog* watchdog = new Watchdog;
  ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
  return watchdog;
}();

}  // namespace

void BoundThisTest(std::chrono::seconds bound) { kWatchdog->Bound(bound); }
