// Mutexes, semaphores, threads: recursion, ownership, time-outs and statuses.
#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "port/faux_status.h"
#include "port/faux_sync.h"
#include "port_test_util.h"

namespace {

// Runs fn on a thread of its own and returns what it returned.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  return std::async(std::launch::async, fn).get();
}

TEST(Mutex, OwnerTakesItAgainAndReleasesEachLevel) {
  void* m = faos_CreateMutex(const_cast<char*>("recursive"));
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faos_WaitForAndGetMutex(m), 1);
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  EXPECT_EQ(faux_locked(m), 1) << "one level is still held";
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  EXPECT_EQ(faux_locked(m), 0);
  EXPECT_EQ(faos_ReleaseMutex(m), 0) << "a fourth release owns nothing";
  EXPECT_EQ(faux_locked(m), 0) << "asking leaves a free mutex free";
  EXPECT_EQ(faos_DestroyMutex(m), 1);
}

TEST(Mutex, ReleaseByAnotherThreadChangesNothing) {
  void* m = faos_CreateMutex(nullptr);
  faos_WaitForAndGetMutex(m);
  EXPECT_EQ(OnOtherThread([m] { return faos_ReleaseMutex(m); }), 0);
  EXPECT_EQ(faux_locked(m), 1);
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  EXPECT_EQ(faux_locked(m), 0);
  faos_DestroyMutex(m);
}

TEST(Mutex, WaitGivesUpAfter120Seconds) {
  void* m = faos_CreateMutex(const_cast<char*>("held"));
  faos_WaitForAndGetMutex(m);
  InstantLimits clock;
  FSA_STATUS status = OnOtherThread([m] {
    try {
      faos_WaitForAndGetMutex(m);
    } catch (FSA_STATUS s) {
      return s;
    }
    return FSA_STS_SUCCESS;
  });
  EXPECT_EQ(status, FSA_STS_UX_MUTEX_GET_LOCK);
  EXPECT_EQ(InstantLimits::waits(), 1);
  EXPECT_EQ(InstantLimits::lastLimit(), 120000u);
  faos_ReleaseMutex(m);
  faos_DestroyMutex(m);
}

std::promise<void>* g_release;

// The waiter blocks on the mutex itself and has it the moment the owner
// lets go: no step of a poll in between.
TEST(Mutex, WaiterGetsItOnceTheOwnerReleases) {
  void* m = faos_CreateMutex(const_cast<char*>("handover"));
  std::promise<void> taken, release;
  std::thread owner([&] {
    faos_WaitForAndGetMutex(m);
    taken.set_value();
    release.get_future().wait();
    faos_ReleaseMutex(m);
  });
  taken.get_future().wait();
  g_release = &release;
  InstantLimits clock;
  // As the waiter is about to block, the owner is told to let go; the wait
  // then blocks for real until it does.
  InstantLimits::onWait() = [](unsigned) {
    g_release->set_value();
    return false;
  };
  EXPECT_EQ(faos_WaitForAndGetMutex(m), 1);
  EXPECT_EQ(InstantLimits::waits(), 1);
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  owner.join();
  faos_DestroyMutex(m);
}

TEST(Mutex, KeepsCountsWholeUnderContention) {
  void* m = faos_CreateMutex(const_cast<char*>("counter"));
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        FAUX_AUTORELEASE_MUTEX outer(m);
        FAUX_AUTORELEASE_MUTEX inner(m);  // recursive take inside the guard
        long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 800);
  EXPECT_EQ(faux_locked(m), 0);
  faos_DestroyMutex(m);
}

// What an interrupt's handler takes before it ends the screen: the handler's
// own thread keeps what it holds, another thread's hold is waited for only
// as long as asked, and a free mutex is taken and kept.
TEST(Mutex, HeldForASignalHandler) {
  void* m = faos_CreateMutex(const_cast<char*>("screen"));
  faos_WaitForAndGetMutex(m);
  EXPECT_EQ(faux_HoldMutexForSignal(m, 120000), 1) << "the owner's own hold is not waited for";
  EXPECT_EQ(OnOtherThread([m] { return faux_HoldMutexForSignal(m, 1); }), 0) << "held by another thread";
  EXPECT_EQ(faos_ReleaseMutex(m), 1);
  EXPECT_EQ(faux_locked(m), 0);
  EXPECT_EQ(OnOtherThread([m] { return faux_HoldMutexForSignal(m, 1); }), 1);
  EXPECT_EQ(faux_locked(m), 1) << "what a handler takes is kept";
  EXPECT_EQ(faux_HoldMutexForSignal(nullptr, 1), 0);
  // A mutex still locked cannot be destroyed; it stays with the process.
  static void* const kept = m;
  (void)kept;
}

TEST(Mutex, NullHandles) {
  EXPECT_EQ(faos_DestroyMutex(nullptr), 0);
  EXPECT_EQ(faux_locked(nullptr), 0);
}

struct SemaWaitCase {
  int ms;
  unsigned limit;
};

class SemaphoreFiniteWait : public ::testing::TestWithParam<SemaWaitCase> {};

TEST_P(SemaphoreFiniteWait, GivesUpAfterFiveSeconds) {
  void* s = faos_CreateSemaphore();
  InstantLimits clock;
  FSA_STATUS status = FSA_STS_SUCCESS;
  try {
    faos_WaitForSemaphore(s, GetParam().ms);
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  EXPECT_EQ(status, FSA_STS_UX_SEMA_WAIT);
  EXPECT_EQ(InstantLimits::waits(), 1);
  EXPECT_EQ(InstantLimits::lastLimit(), GetParam().limit);
  faos_DestroySemaphore(s);
}

INSTANTIATE_TEST_SUITE_P(Waits, SemaphoreFiniteWait,
                         ::testing::Values(SemaWaitCase{10, 5000}, SemaWaitCase{0, 5000},
                                           SemaWaitCase{180000, 5000}, SemaWaitCase{-2, 5000}));

// A wait of -1 has no limit: a clock on which every limit has passed does
// not end it; the post does.
TEST(Semaphore, WaitOfMinusOneHasNoLimit) {
  void* s = faos_CreateSemaphore();
  InstantLimits clock;
  std::thread poster([s] { faos_SetSemaphore(s); });
  EXPECT_EQ(faos_WaitForSemaphore(s, -1), 1);
  poster.join();
  EXPECT_EQ(InstantLimits::waits(), 0);
  faos_DestroySemaphore(s);
}

// A finite wait that blocks ends the moment the count is posted.
TEST(Semaphore, FiniteWaitEndsWithThePost) {
  static void* s_sema;
  s_sema = faos_CreateSemaphore();
  InstantLimits clock;
  InstantLimits::onWait() = [](unsigned) {
    std::thread([] { faos_SetSemaphore(s_sema); }).detach();
    return false;
  };
  EXPECT_EQ(faos_WaitForSemaphore(s_sema, 180000), 1);
  EXPECT_EQ(InstantLimits::waits(), 1);
  faos_DestroySemaphore(s_sema);
}

TEST(Semaphore, CountsPostsAndResetKeepsTheCount) {
  void* s = faos_CreateSemaphore();
  InstantLimits clock;
  EXPECT_EQ(faos_SetSemaphore(s), 1);
  EXPECT_EQ(faos_SetSemaphore(s), 1);
  EXPECT_EQ(faos_ResetSemaphore(s), 1);
  EXPECT_EQ(faos_WaitForSemaphore(s, 10), 1);
  EXPECT_EQ(faos_WaitForSemaphore(s, 10), 1);
  EXPECT_EQ(InstantLimits::waits(), 0) << "both counts were there at once";
  EXPECT_THROW(faos_WaitForSemaphore(s, 10), FSA_STATUS);
  faos_DestroySemaphore(s);
  EXPECT_EQ(faos_DestroySemaphore(nullptr), 1);
}

TEST(Semaphore, PostFromAnotherThreadWakesTheWaiter) {
  void* s = faos_CreateSemaphore();
  std::thread poster([s] { faos_SetSemaphore(s); });
  EXPECT_EQ(faos_WaitForSemaphore(s, -1), 1);
  poster.join();
  faos_DestroySemaphore(s);
}

struct ThreadProbe {
  std::promise<size_t> stack;
  int value = 0;
};

void* RecordStack(void* arg) {
  auto* probe = static_cast<ThreadProbe*>(arg);
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  probe->value = 42;
  probe->stack.set_value(size);
  return nullptr;
}

// The thread that posts must not touch the semaphore after its post: the
// waiter may destroy it the moment its wait returns (as an adapter close does
// with the event thread's last post). Under AddressSanitizer a read after the
// post shows up here as a use after free.
TEST(Semaphore, WaiterMayDestroyItAsSoonAsThePostLands) {
  for (int round = 0; round < 300; ++round) {
    void* sema = faos_CreateSemaphore();
    std::thread waiter([sema] {
      faos_WaitForSemaphore(sema, -1);
      faos_DestroySemaphore(sema);
    });
    EXPECT_EQ(faos_SetSemaphore(sema), 1);
    waiter.join();
  }
}

TEST(Thread, RunsTheFunctionWithItsArgumentOnAStackOfAtLeast64K) {
  ThreadProbe probe;
  auto stack = probe.stack.get_future();
  unsigned long id = faos_CreateThread(RecordStack, &probe);
  EXPECT_NE(id, 0ul);
  size_t size = stack.get();
  EXPECT_EQ(probe.value, 42);
  EXPECT_GE(size, 65536u);
}

std::promise<void>* g_threwDone;

void* ThrowStatus(void*) {
  struct Done {
    ~Done() { g_threwDone->set_value(); }
  } done;
  throw static_cast<FSA_STATUS>(486);
}

TEST(Thread, AStatusThrownOnTheThreadDoesNotEndTheProcess) {
  std::promise<void> done;
  g_threwDone = &done;
  faos_CreateThread(ThrowStatus, nullptr);
  done.get_future().wait();
  SUCCEED();
}

TEST(Thread, TracesStartAndThrowNames) {
  TraceSession trace;
  ThreadProbe probe;
  auto stack = probe.stack.get_future();
  faos_CreateThread(RecordStack, &probe);
  stack.get();
  void* m = faos_CreateMutex(const_cast<char*>("traced"));
  faos_WaitForAndGetMutex(m);
  {
    InstantLimits clock;
    EXPECT_EQ(OnOtherThread([m] {
                try {
                  faos_WaitForAndGetMutex(m);
                } catch (FSA_STATUS s) {
                  return s;
                }
                return FSA_STS_SUCCESS;
              }),
              FSA_STS_UX_MUTEX_GET_LOCK);
  }
  faos_ReleaseMutex(m);
  faos_DestroyMutex(m);
  std::string text = trace.text();
  EXPECT_NE(text.find("THREA -> faos_CreateThread\n"), std::string::npos);
  EXPECT_NE(text.find("THREA -- Passed FAUX_THREAD_CREATE\n"), std::string::npos);
  EXPECT_NE(text.find("MUTEX <- CMutexHandle:traced\n"), std::string::npos);
  EXPECT_NE(text.find("THROW -- waitForAndGetMutex: mutex is already locked, waiting to lock: "
                      "throw FSA_STS_UX_MUTEX_GET_LOCK\n"),
            std::string::npos);
}

}  // namespace
