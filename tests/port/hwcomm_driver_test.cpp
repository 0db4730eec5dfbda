// The driver boundary against a real emulator process: open, the ioctls,
// interrupted and cancelled event waits, and what a close leaves behind.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "port/faux_driver.h"
#include "port/fsa_aif.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"
#include "support/emulator_fixture.h"
#include "support/fib_requests.h"
#include "tests/port/hwcomm_support.h"

namespace {

// Does nothing on purpose: catching SIGHUP instead of taking the default action means its only
// effect is to end a blocked call in the thread it is sent to.
void OnHangup(int) {}

// SIGHUP as the port layer installs it: caught, no restart.
void InstallHangupHandler() {
  // With sa_flags at 0, SA_RESTART is not set. A call cut off by the signal therefore returns -1
  // with EINTR instead of being restarted, and the interrupted-wait test depends on that.
  struct sigaction sa {};
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGHUP, &sa, nullptr);
}

// Each test starts its own emulator and points this process at it before any open, so counters
// such as "descriptors" and "receivers" begin at zero.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start()) << emu.Log();
    emu.UseForThisProcess();
  }
  // A failed open is only an expectation here, so the caller goes on with -1 and its later calls
  // fail with their own messages.
  int Open() {
    int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  }
  // The open-receiver ioctl writes a channel id into `channel`. Zero is checked as a failure
  // because later calls pass this id back to name the receiver.
  u32 OpenReceiver(int fd) {
    u32 channel = 0;
    EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_OPEN_GET_ADAPTER_FIB, &channel)) << std::strerror(errno);
    EXPECT_NE(0u, channel);
    return channel;
  }
  EmulatorProcess emu;
};

TEST_F(DriverTest, MissingAdapterOrEmulatorGivesENOENT) {
  errno = 0;
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd7", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);

  // A socket file that nobody listens on any more is no device either.
  std::string stale = emu.Dir() + "/qvd9";
  // Binding creates the socket file and closing leaves it behind with no listener, so the open
  // finds a path but no adapter and must still report ENOENT.
  int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  close(s);
  errno = 0;
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd9", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);

  // With the run directory itself missing, every adapter name gives ENOENT, not only unknown
  // indexes.
  setenv("CTLEMU_DIR", "/tmp/ctlemu-test-no-such-directory", 1);
  errno = 0;
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd0", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(DriverTest, CharacterDeviceGetsTheSystemCalls) {
  // /dev/null is a real character device, so the calls reach the kernel. The ioctl gets the
  // kernel's ENOTTY, the cancel has no system form and gives ENOTSUP, and the emulator never
  // counts the descriptor.
  int fd = faux_DriverOpen("/dev/null", O_RDWR);
  ASSERT_GE(fd, 0);
  _FIB fib = AdapterInfoRequest();
  errno = 0;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(ENOTTY, errno);  // the kernel's answer, not the emulator's
  EXPECT_EQ(-1, faux_DriverCancelWait(fd, 1));
  EXPECT_EQ(ENOTSUP, errno);
  EXPECT_EQ(0, faux_DriverClose(fd));
  EXPECT_EQ(0, emu.Counter("descriptors"));
}

TEST_F(DriverTest, SendFibIsAnsweredInPlace) {
  int fd = Open();
  _FIB fib = AdapterInfoRequest();
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(19u, FibPayloadWord(fib, AIW_PLATFORM));
  EXPECT_EQ(3u, FibPayloadWord(fib, AIW_OEM));
  EXPECT_EQ(1, emu.Counter("descriptors"));
  EXPECT_EQ(0, faux_DriverClose(fd));
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
}

TEST_F(DriverTest, BadArgumentsFailWithoutReachingTheFirmware) {
  int fd = Open();
  errno = 0;
  // Each of these is refused before a request is sent: a null buffer gives EFAULT, an unknown
  // request number gives ENOTTY, and closing receiver 77, never opened, gives EINVAL.
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, nullptr));
  EXPECT_EQ(EFAULT, errno);
  _FIB fib = AdapterInfoRequest();
  EXPECT_EQ(-1, faux_DriverIoctl(fd, 0x12345, &fib));
  EXPECT_EQ(ENOTTY, errno);
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_CLOSE_GET_ADAPTER_FIB, faux_DriverValueArg(77)));
  EXPECT_EQ(EINVAL, errno);
  // A FIB the firmware cannot take: the emulator checks the header.
  fib.StructType = 2;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(EINVAL, errno);
  fib = AdapterInfoRequest();
  fib.Size = 481;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(EINVAL, errno);
  faux_DriverClose(fd);
}

TEST_F(DriverTest, RefusedOpenAndInjectedFailuresCarryTheirErrno) {
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "EACCES"}));
  errno = 0;
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd0", O_RDONLY));
  EXPECT_EQ(EACCES, errno);
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "off"}));

  int fd = Open();
  // The trailing count of 1 limits the injected EIO to a single SENDFIB, which the next call
  // confirms by succeeding with the same FIB.
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1"}));
  _FIB fib = AdapterInfoRequest();
  errno = 0;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));  // only once
  faux_DriverClose(fd);
}

// The disk ioctls travel with their buffers; a bad request fails with a
// plain errno.
TEST_F(DriverTest, QueryAndDeleteDiskAreAnsweredInPlace) {
  int fd = Open();
  // Bus, Target, Lun and Instance start at -1. The answer sets Instance to 0 and leaves Bus at -1
  // while Valid stays 0. Container number 4096 is refused with EINVAL, as is a delete request
  // whose `zero` field is not 0.
  _UNIX_QUERY_DISK q{};
  q.ContainerNumber = 1;
  q.Bus = q.Target = q.Lun = q.Instance = -1;
  EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_QUERY_DISK, &q)) << std::strerror(errno);
  EXPECT_EQ(0u, q.Valid);  // the host has seen no container yet
  EXPECT_EQ(0, q.Instance);
  EXPECT_EQ(-1, q.Bus);
  q.ContainerNumber = 4096;
  errno = 0;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_QUERY_DISK, &q));
  EXPECT_EQ(EINVAL, errno);
  FSA_DELETE_DISK_REQUEST d{0, 1};
  EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_DELETE_DISK, &d)) << std::strerror(errno);
  d.zero = 1;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_DELETE_DISK, &d));
  EXPECT_EQ(EINVAL, errno);
  faux_DriverClose(fd);
}

TEST_F(DriverTest, PollWithNothingQueuedGivesEAGAIN) {
  int fd = Open();
  u32 channel = OpenReceiver(fd);
  _FIB fib;
  // The fields are the receiver channel, wait=0 (poll and do not block) and the destination FIB's
  // address as a u64. An empty queue answers EAGAIN instead of waiting.
  FSA_GET_NEXT_AIF_REQUEST rq{channel, 0, reinterpret_cast<u64>(&fib)};
  errno = 0;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq));
  EXPECT_EQ(EAGAIN, errno);
  // Raises on adapter 0 an event with command 1 and code 3. The answer puts the command at
  // AIF_COMMAND_OFFSET and the code at AIF_DATA_OFFSET, and Size covers one data word:
  // AIF_DATA_OFFSET + 4.
  ASSERT_TRUE(emu.Control({"raise-event", "0", "1", "3"}));
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq));
  u32 command, code;
  std::memcpy(&command, reinterpret_cast<u8*>(&fib) + AIF_COMMAND_OFFSET, 4);
  std::memcpy(&code, reinterpret_cast<u8*>(&fib) + AIF_DATA_OFFSET, 4);
  EXPECT_EQ(1u, command);
  EXPECT_EQ(3u, code);
  EXPECT_EQ(AIF_DATA_OFFSET + 4, fib.Size);
  // The close ioctl takes the channel id as a value wrapped by faux_DriverValueArg, not as a
  // pointer to it.
  EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_CLOSE_GET_ADAPTER_FIB, faux_DriverValueArg(channel)));
  faux_DriverClose(fd);
}

// A signal ends a blocked wait with EINTR; the event raised afterwards is
// delivered by the next call, nothing is lost or delivered twice.
TEST_F(DriverTest, SignalInterruptsABlockedWaitAndLosesNoEvent) {
  InstallHangupHandler();
  int fd = Open();
  u32 channel = OpenReceiver(fd);
  for (int round = 0; round < 20; ++round) {
    // `result` starts at 1, which the ioctl never returns (it returns 0 or -1), so the main thread
    // can tell when the waiter has left the call.
    std::atomic<int> result{1}, err{0};
    std::atomic<bool> entered{false};
    _FIB fib;
    std::thread waiter([&] {
      FSA_GET_NEXT_AIF_REQUEST rq{channel, 1, reinterpret_cast<u64>(&fib)};
      // `entered` only says the thread is about to call, not that it is blocked. A signal sent too
      // early is lost, so the loop below resends every millisecond until `result` changes.
      entered = true;
      result = faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq);
      err = errno;
    });
    while (!entered) std::this_thread::yield();
    // Signal until the thread has left its wait.
    while (result == 1) {
      // Sending to the waiter's thread, not to the process, makes sure it is that thread's call
      // that is interrupted.
      pthread_kill(waiter.native_handle(), SIGHUP);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    ASSERT_EQ(-1, result.load());
    ASSERT_EQ(EINTR, err.load());
    // The round number travels as the event's second data word and is read back at AIF_DATA_OFFSET
    // + 4. A match shows the event raised after the interruption reached the next call, and the
    // EAGAIN poll after it shows it was not queued twice.
    ASSERT_TRUE(emu.Control({"raise-event", "0", "1", "4", std::to_string(round)}));
    FSA_GET_NEXT_AIF_REQUEST rq{channel, 1, reinterpret_cast<u64>(&fib)};
    ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq));
    u32 arg;
    std::memcpy(&arg, reinterpret_cast<u8*>(&fib) + AIF_DATA_OFFSET + 4, 4);
    EXPECT_EQ(static_cast<u32>(round), arg);
    rq.wait = 0;
    EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq));
    EXPECT_EQ(EAGAIN, errno);
  }
  faux_DriverClose(fd);
}

TEST_F(DriverTest, ClosingOrCancellingAReceiverWakesItsWaiter) {
  int fd = Open();
  // The first round only closes the receiver; the second cancels the wait first. Either way the
  // waiter ends with -1. It may not yet have entered its wait when the close lands, in which case
  // the channel is already gone and it gets EINVAL instead of EINTR.
  for (bool cancel : {false, true}) {
    u32 channel = OpenReceiver(fd);
    std::atomic<int> result{1}, err{0};
    std::thread waiter([&] {
      _FIB fib;
      FSA_GET_NEXT_AIF_REQUEST rq{channel, 1, reinterpret_cast<u64>(&fib)};
      result = faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq);
      err = errno;
    });
    if (cancel) {
      EXPECT_EQ(0, faux_DriverCancelWait(fd, channel));
    }
    EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_CLOSE_GET_ADAPTER_FIB, faux_DriverValueArg(channel)));
    waiter.join();
    EXPECT_EQ(-1, result.load());
    EXPECT_TRUE(err == EINTR || err == EINVAL) << err.load();  // woken, or the channel was already gone
  }
  // After both rounds no receiver is left, so each close removed its channel whether or not a
  // cancel came first.
  EXPECT_EQ(0, emu.Counter("receivers"));
  faux_DriverClose(fd);
}

// A send on a descriptor never waits behind a get-next blocked on it.
TEST_F(DriverTest, SendsDoNotWaitBehindABlockedReceive) {
  int fd = Open();
  u32 channel = OpenReceiver(fd);
  std::atomic<int> result{1};
  std::thread waiter([&] {
    _FIB fib;
    FSA_GET_NEXT_AIF_REQUEST rq{channel, 1, reinterpret_cast<u64>(&fib)};
    result = faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq);
  });
  // Fifty sends on the same descriptor while the waiter is blocked. A send that queued behind the
  // blocked receive would hang here.
  for (int i = 0; i < 50; ++i) {
    _FIB fib = AdapterInfoRequest();
    ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  }
  // The waiter is still at 1 after all the sends. Only the raised event (command 2 on adapter 0)
  // ends its wait, with 0.
  EXPECT_EQ(1, result.load());  // still waiting
  ASSERT_TRUE(emu.Control({"raise-event", "0", "2"}));
  waiter.join();
  EXPECT_EQ(0, result.load());
  faux_DriverClose(fd);
}

// The two receivers are never closed one by one. Closing the descriptor must make the emulator
// drop both, and both counts are waited for, not read once.
TEST_F(DriverTest, CloseOfTheDescriptorDropsItsReceiversInTheEmulator) {
  int fd = Open();
  OpenReceiver(fd);
  OpenReceiver(fd);
  EXPECT_EQ(2, emu.Counter("receivers"));
  faux_DriverClose(fd);
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
  EXPECT_TRUE(emu.WaitForCounter("receivers", 0));
}

// Marking adapter 0 absent makes the still-open descriptor answer ENODEV, while a new open gives
// ENOENT as for a missing adapter. After "off", a fresh open sends the same FIB successfully.
TEST_F(DriverTest, AnAdapterPulledWhileOpenAnswersENODEV) {
  int fd = Open();
  ASSERT_TRUE(emu.Control({"absent", "0"}));
  _FIB fib = AdapterInfoRequest();
  errno = 0;
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(ENODEV, errno);
  faux_DriverClose(fd);
  errno = 0;
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd0", O_RDONLY));
  EXPECT_EQ(ENOENT, errno);
  ASSERT_TRUE(emu.Control({"absent", "0", "off"}));
  fd = Open();
  EXPECT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  faux_DriverClose(fd);
}

}  // namespace
