// The ctlemu program as a process: start, control verbs, persistence across a
// kill, refusal of malformed requests, delays, queues and daemon mode.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "port/faux_driver.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"
#include "support/emulator_fixture.h"
#include "support/fib_requests.h"
#include "support/raw_connection.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace {

using nlohmann::json;

// Starts a ctlemu process for each test and points this process's faux driver at it, so the
// faux_Driver calls below reach that emulator. State parses the reply to the "state" query.
class EmulatorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start()) << emu.Log();
    emu.UseForThisProcess();
  }
  json State() { return json::parse(emu.Query({"state"})); }
  EmulatorProcess emu;
};

TEST_F(EmulatorProcessTest, StateSurvivesAKilledEmulator) {
  // Settings of four kinds are made before the kill: an info word, the driver build, an open
  // refusal and the clock.
  ASSERT_TRUE(emu.Control({"set", "0", "info.15", "1"}));
  ASSERT_TRUE(emu.Control({"set", "0", "driver.build", "2119"}));
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "EACCES"}));
  ASSERT_TRUE(emu.Control({"step-clock", "250"}));
  // The emulator is killed instead of stopped, so only what it had already saved can come back.
  emu.Kill();
  ASSERT_TRUE(emu.Start()) << emu.Log();  // stale sockets of the killed one are no obstacle
  json a = State()["adapters"][0];
  // These values are read from the restarted emulator, and openErrno holds EACCES as its number.
  EXPECT_EQ(1, a["info"][15]);
  EXPECT_EQ(2119, a["driverRevision"]["build"]);
  EXPECT_EQ(13, a["openErrno"]);
  EXPECT_EQ(250, State()["clockMs"]);

  // The refusal is lifted so that the open succeeds and the restored info word can show in a
  // driver reply.
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "off"}));
  int fd = faux_DriverOpen("/dev/qvd0", O_RDONLY);
  ASSERT_GE(fd, 0);
  _FIB fib = AdapterInfoRequest();
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  EXPECT_EQ(1u, FibPayloadWord(fib, AIW_CLUSTER_MODE));
  faux_DriverClose(fd);
  // The file on disk is whole JSON, replaced by rename.
  std::ifstream in(emu.Dir() + "/state.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(json::accept(text.str()));
  // No temporary file is left beside the saved state.
  EXPECT_NE(0, access((emu.Dir() + "/state.json.tmp").c_str(), F_OK));
}

TEST_F(EmulatorProcessTest, ASecondEmulatorInTheSameDirectoryRefusesToStart) {
  // A second instance on the same --dir exits 1 and names the reason. The ping afterwards shows
  // that the first instance still answers.
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", emu.Dir()}, "", {}, 30);
  EXPECT_EQ(1, r.exitStatus);
  EXPECT_NE(std::string::npos, r.err.find("already running")) << r.err;
  EXPECT_TRUE(emu.Control({"ping"}));
}

TEST_F(EmulatorProcessTest, CommandLineVerbsAndTheirExitStatus) {
  // A fresh emulator counts 0 open descriptors. An unknown setting, "launch", and a wait-ready
  // that times out each exit 1, and a ping with no emulator at --dir exits 2.
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", emu.Dir(), "counters"}, "", {}, 30);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  EXPECT_EQ(0, json::parse(r.out)["descriptors"]);
  r = RunProgram(CtlemuPath(), {"--dir", emu.Dir(), "set", "0", "colour", "1"}, "", {}, 30);
  EXPECT_EQ(1, r.exitStatus);
  EXPECT_NE(std::string::npos, r.err.find("unknown setting")) << r.err;
  r = RunProgram(CtlemuPath(), {"--dir", emu.Dir(), "launch"}, "", {}, 30);
  EXPECT_EQ(1, r.exitStatus);
  r = RunProgram(CtlemuPath(), {"--dir", emu.Dir(), "wait-ready", "5"}, "", {}, 30);
  EXPECT_EQ(0, r.exitStatus);
  // The "/none" directory has no emulator, so wait-ready gives up after 0.2 s.
  r = RunProgram(CtlemuPath(), {"--dir", emu.Dir() + "/none", "wait-ready", "0.2"}, "", {}, 30);
  EXPECT_EQ(1, r.exitStatus);
  r = RunProgram(CtlemuPath(), {"--dir", emu.Dir() + "/none", "ping"}, "", {}, 30);
  EXPECT_EQ(2, r.exitStatus);
}

TEST_F(EmulatorProcessTest, MalformedControlRequestsAreRefused) {
  // Each entry must be refused with a non-empty reply, and the ping at the end shows that none of
  // them stopped the emulator.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"set", "0", "info.15"},
      {"set", "16", "info.15", "1"},
      {"set", "5", "info.15", "1"},  // no such adapter
      {"absent", "x"},
      {"refuse-open", "0", "EWHAT"},
      {"inject-ioctl-failure", "0", "FROBNICATE", "EIO"},
      {"inject-ioctl-failure", "0", "OPEN_GET_ADAPTER_FIB", "EIO", "1", "703"},
      {"delay", "any", "SENDFIB", "-5"},
      {"raise-event", "0"},
      {"raise-event", "3", "1"},
      {"raise-event", "0", "1", "nine"},
      {"step-clock", "soon"},
  };
  for (const auto& words : bad) {
    std::string reply;
    EXPECT_FALSE(emu.Control(words, &reply)) << (words.empty() ? "" : words[0]);
    EXPECT_FALSE(reply.empty());
  }
  std::vector<std::string> tooMany{"raise-event", "0", "1"};
  // The list grows to 3 + 119 = 122 words: "raise-event 0 1" followed by 119 more data words, and
  // the verb refuses them.
  tooMany.resize(3 + 119, "1");
  EXPECT_FALSE(emu.Control(tooMany));
  EXPECT_TRUE(emu.Control({"ping"}));
}

TEST_F(EmulatorProcessTest, MalformedDriverRequestsAreAnsweredNotObeyed) {
  const std::string path = emu.Dir() + "/qvd0";
  {
    // A raw connection to adapter 0's socket in the emulator directory, which sends link requests
    // directly and bypasses the faux driver.
    RawConnection c(path);
    ASSERT_TRUE(c.Ok());
    // An ioctl sent before any open is refused, because no session exists yet.
    EXPECT_EQ(EINVAL, c.Request(EMU_OP_IOCTL, FSACTL_SENDFIB));  // no session opened first
  }
  {
    RawConnection c(path);
    EMU_LINK_REQUEST rq{};
    // A request whose magic is wrong is refused before anything else in it is read.
    rq.magic = 0x12345678;
    rq.op = EMU_OP_OPEN;
    EXPECT_EQ(EINVAL, c.Send(&rq, EMU_LINK_REQUEST_HEADER));                 // wrong magic
    rq.magic = EMU_LINK_MAGIC;
    EXPECT_EQ(EINVAL, c.Send(&rq, 10));                                      // cut short
    // The header declares 100 bytes, but only 4 follow it.
    rq.length = 100;
    EXPECT_EQ(EINVAL, c.Send(&rq, EMU_LINK_REQUEST_HEADER + 4));             // length lies
    // The buffer is 100 bytes longer than the largest request and starts with the header that was
    // just refused, with its length of 100.
    std::vector<u8> huge(sizeof(EMU_LINK_REQUEST) + 100, 0);
    std::memcpy(huge.data(), &rq, EMU_LINK_REQUEST_HEADER);
    EXPECT_EQ(EINVAL, c.Send(huge.data(), huge.size()));                     // too long
  }
  {
    RawConnection c(path);
    // Session 999 was never opened, so attaching to it gets ENODEV and not EINVAL.
    EXPECT_EQ(ENODEV, c.Request(EMU_OP_ATTACH, 0, 0, 999));  // no such session
  }
  {
    RawConnection c(path);
    EMU_LINK_REPLY rp{};
    // This opens a real session. Its id comes back in the reply's value field and is used for
    // every request below.
    ASSERT_EQ(0, c.Request(EMU_OP_OPEN, 0, O_RDWR, 0, nullptr, 0, &rp));
    const u32 session = rp.value;
    // GET_NEXT is sent on a session that never opened an event receiver.
    EXPECT_EQ(EINVAL, c.Request(EMU_OP_GET_NEXT, 0, 1, session));           // not a receiver
    u8 small[8] = {};
    // 8 bytes are too short for a FIB and for a revision-check buffer alike.
    EXPECT_EQ(EINVAL, c.Request(EMU_OP_IOCTL, FSACTL_SENDFIB, 0, session, small, 8));
    EXPECT_EQ(EINVAL, c.Request(EMU_OP_IOCTL, FSACTL_MINIPORT_REV_CHECK, 0, session, small, 8));
    FSA_REV_CHECK_BUFFER rev{};
    rev.componentOrAccept = 9;  // not this API's component
    EXPECT_EQ(EINVAL, c.Request(EMU_OP_IOCTL, FSACTL_MINIPORT_REV_CHECK, 0, session, &rev, sizeof(rev)));
    // An ioctl code the emulator does not know gets ENOTTY, the errno used for ioctls a device
    // does not support.
    EXPECT_EQ(ENOTTY, c.Request(EMU_OP_IOCTL, 0x4242, 0, session));
    // Closing receiver 12345, which was never opened, is refused.
    EXPECT_EQ(EINVAL, c.Request(EMU_OP_IOCTL, FSACTL_CLOSE_GET_ADAPTER_FIB, 12345, session));
    // The open session counts as one descriptor while the connection lives. After the block closes
    // it, the count is waited for instead of read once.
    EXPECT_EQ(1, json::parse(emu.Query({"counters"}))["descriptors"]);
  }
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
  EXPECT_TRUE(emu.Control({"ping"}));
}

TEST_F(EmulatorProcessTest, RequestLogShowsWhoSentWhat) {
  // Clearing the log first leaves only the two entries that this test produces.
  ASSERT_TRUE(emu.Control({"request-log", "clear"}));
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  _FIB fib = AdapterInfoRequest();
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  faux_DriverClose(fd);
  std::string log = emu.Query({"request-log"});
  std::istringstream lines(log);
  std::string line;
  std::vector<json> entries;
  while (std::getline(lines, line)) entries.push_back(json::parse(line));
  ASSERT_EQ(2u, entries.size()) << log;
  EXPECT_EQ("open", entries[0]["op"]);
  EXPECT_EQ(O_RDWR, entries[0]["arg"]);
  EXPECT_EQ("SENDFIB", entries[1]["ioctl"]);
  // The log records the caller's pid, which here is this test process.
  EXPECT_EQ(getpid(), entries[1]["pid"]);
  EXPECT_EQ(703, entries[1]["fib"]["Command"]);
  EXPECT_EQ(1, entries[1]["fib"]["TransferFlags"]);
  EXPECT_EQ(0, entries[1]["result"]);
  // What the controller answered: the reply's words as the caller got them.
  ASSERT_TRUE(entries[1].contains("reply")) << log;
  // The logged status is the payload word 0 the caller received, and each logged word matches the
  // caller's payload at the same index.
  EXPECT_EQ(FibPayloadWord(fib, 0), entries[1]["reply"]["status"]);
  for (u32 i = 0; i < entries[1]["reply"]["words"].size(); ++i)
    EXPECT_EQ(FibPayloadWord(fib, i), entries[1]["reply"]["words"][i]) << i;
  EXPECT_EQ(fib.Size, entries[1]["reply"]["Size"]);
}

// A refusal is in the log as the caller saw it: the errno of a failed call.
TEST_F(EmulatorProcessTest, RequestLogShowsTheErrnoOfAFailedCall) {
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1"}));
  ASSERT_TRUE(emu.Control({"request-log", "clear"}));
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  _FIB fib = AdapterInfoRequest();
  EXPECT_EQ(-1, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  faux_DriverClose(fd);
  const std::string log = emu.Query({"request-log"});
  // The backward search starts at size - 2 to step over the final newline. npos means the log has
  // a single line, which is then parsed from offset 0.
  const size_t lastLine = log.rfind('\n', log.size() - 2);
  const json last = json::parse(log.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
  EXPECT_EQ("SENDFIB", last["ioctl"]) << log;
  EXPECT_EQ(-1, last["result"]);
  EXPECT_EQ(EIO, last["errno"]);
  // A failed call is logged with its errno and without any reply record.
  EXPECT_FALSE(last.contains("reply"));
}

// A delayed answer holds up its own caller only.
TEST_F(EmulatorProcessTest, DelayedReplyDoesNotHoldUpOtherDescriptors) {
  int slow = faux_DriverOpen("/dev/qvd0", O_RDWR);
  int fast = faux_DriverOpen("/dev/qvd0", O_RDWR);
  // Held until the test lets it go.
  ASSERT_TRUE(emu.Control({"delay", "0", "SENDFIB", "600000", "1"}));
  // The starting value 1 is one the ioctl does not return here, so any change shows that the slow
  // call has finished.
  std::atomic<int> slowResult{1};
  std::thread t([&] {
    _FIB fib = AdapterInfoRequest();
    slowResult = faux_DriverIoctl(slow, FSACTL_SENDFIB, &fib);
  });
  // Wait until the emulator holds the slow request's reply.
  EXPECT_TRUE(WaitUntil([&] { return emu.Counter("delayedReplies") == 1; })) << emu.Query({"counters"});
  _FIB fib = AdapterInfoRequest();
  EXPECT_EQ(0, faux_DriverIoctl(fast, FSACTL_SENDFIB, &fib));
  // The fast call has completed while the slow one still has not returned.
  EXPECT_EQ(1, slowResult.load());
  // Clearing the injections lets it go (the thread is joined whatever failed).
  EXPECT_TRUE(emu.Control({"clear-injections"}));
  t.join();
  EXPECT_EQ(0, slowResult.load());
  faux_DriverClose(slow);
  faux_DriverClose(fast);
}

TEST_F(EmulatorProcessTest, AReceiverThatIsNotReadKeepsOnlyTheNewestEvents) {
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  u32 channel = 0;
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_OPEN_GET_ADAPTER_FIB, &channel));
  // 300 events carrying the data words 0 to 299 go to a receiver that is never read during the
  // loop.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(emu.Control({"raise-event", "0", "1", std::to_string(i)}));
  json c = json::parse(emu.Query({"counters"}))["adapters"]["0"];
  // The queue keeps 256 events, so 300 - 256 = 44 are dropped. These are the oldest ones, so the
  // first event read carries data 44.
  EXPECT_EQ(256, c["queued"]);
  EXPECT_EQ(44, c["dropped"]);
  _FIB fib;
  // The request names the receiver's channel and passes the address of `fib` as a u64 for the
  // event to be copied into.
  FSA_GET_NEXT_AIF_REQUEST rq{channel, 0, reinterpret_cast<u64>(&fib)};
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq));
  EXPECT_EQ(44u, FibPayloadWord(fib, 2));  // data word 0 sits at payload word 2
  faux_DriverClose(fd);
}

TEST_F(EmulatorProcessTest, AnAdapterIndexCanBeAddedAndPulled) {
  // Adapter 6 is absent at the start, so opening it fails until "absent 6 off" is sent.
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd6", O_RDONLY));
  ASSERT_TRUE(emu.Control({"absent", "6", "off"}));
  int fd = faux_DriverOpen("/dev/qvd6", O_RDONLY);
  EXPECT_GE(fd, 0);
  faux_DriverClose(fd);
  ASSERT_TRUE(emu.Control({"absent", "6"}));
  EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd6", O_RDONLY));
  // Opening a pulled adapter fails with ENOENT.
  EXPECT_EQ(ENOENT, errno);
  // The pulled adapter stays in the state as the second adapters entry, with present false.
  EXPECT_FALSE(State()["adapters"][1]["present"].get<bool>());
}

// The real-time clock option: a bad rate is refused before anything starts
// (a word that is not wholly a number included); a good one is taken.
TEST(EmulatorClockRate, BadRatesAreRefusedBeforeTheEmulatorStarts) {
  char templ[] = "/tmp/ctlemu-test-XXXXXX";
  // mkdtemp replaces the XXXXXX with a unique name and creates the directory.
  ASSERT_NE(nullptr, mkdtemp(templ));
  const std::string dir = templ;
  // Each bad rate must exit 2 with a message naming --clock-rate, and no control socket may
  // appear. 1001 is refused while the next test runs with 1000.
  for (const char* rate : {"abc", "2x", "-1", "1001", "nan", "inf", ""}) {
    ProgramResult r = RunProgram(CtlemuPath(), {"--dir", dir, "--clock-rate", rate}, "", {}, 10);
    EXPECT_EQ(2, r.exitStatus) << "rate '" << rate << "'";
    EXPECT_NE(std::string::npos, r.err.find("--clock-rate")) << r.err;
    EXPECT_NE(0, access((dir + "/control").c_str(), F_OK)) << "rate '" << rate << "' started it";
  }
  // --clock-rate as the last word, with no value after it, also exits 2.
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", dir, "--clock-rate"}, "", {}, 10);
  EXPECT_EQ(2, r.exitStatus) << "a missing rate";
  rmdir(dir.c_str());
}

// With a real-time clock the stepped clock still moves by at least the step,
// and the model clock moves of itself; nothing here depends on how fast.
TEST(EmulatorClockRate, RealTimeClockKeepsStepClock) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.Start({"--clock-rate", "1000"})) << emu.Log();
  // The clock's value before the step.
  const u64 before = json::parse(emu.Query({"state"}))["clockMs"].get<u64>();
  std::string reply;
  ASSERT_TRUE(emu.Control({"step-clock", "5000000"}, &reply)) << reply;
  // The step's reply is the new clock in ms. Real time may have added to it, so the check is at
  // least before + 5000000.
  EXPECT_GE(std::stoull(reply), before + 5000000);
  // Real time moves it further without a step (bounded wait, not a timing check).
  EXPECT_TRUE(WaitUntil([&] { return json::parse(emu.Query({"state"}))["clockMs"].get<u64>() > std::stoull(reply); }));
  EXPECT_FALSE(emu.Control({"step-clock", "soon"}));
  EXPECT_TRUE(emu.Control({"ping"}));
}

TEST(EmulatorClockRate, ZeroLeavesTheClockToStepClock) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.Start({"--clock-rate", "0"})) << emu.Log();
  // At rate 0 the clock moves only by steps, and each reply is the new value followed by a
  // newline.
  EXPECT_EQ("250\n", emu.Query({"step-clock", "250"}));
  EXPECT_EQ("500\n", emu.Query({"step-clock", "250"}));
}

TEST_F(EmulatorProcessTest, HelpListsTheVerbs) {
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", emu.Dir(), "help"}, "", {}, 30);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  for (const char* verb : {"step-clock", "inject-ioctl-failure", "raise-event", "absent"})
    EXPECT_NE(std::string::npos, r.out.find(verb)) << verb << " in " << r.out;
}

// The verbs count disks and enclosures as the configuration lists them,
// which the program does not show: help says how each number maps to the
// addresses and numbers the program shows. No emulator is needed for it.
TEST(EmulatorHelp, SaysHowTheVerbsNumbersMapToWhatTheProgramShows) {
  // The directory does not exist, so help is shown with no emulator running.
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", "/nonexistent/ctlemu-help", "help"}, "", {}, 30);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  for (const char* text : {"disk INDEX SLICE fail|pull|insert", "enclosure INDEX EMP", "numbers:",
                           "SLICE  a disk, by its place in the configuration's \"disks\" list, from 0",
                           "bus (channel), target (SCSI id) and LUN", "slices 0-3 are 0:00:0-0:03:0",
                           "4-7 are 1:00:0-1:03:0", "EMP    an enclosure, by its place",
                           "the program's enclosure ID", "the program's Fan, Power or Sensor number"})
    EXPECT_NE(std::string::npos, r.out.find(text)) << text << " in " << r.out;
}

TEST(EmulatorDaemon, DetachesAndKeepsServing) {
  char templ[] = "/tmp/ctlemu-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ));
  std::string dir = templ;
  // With --daemon the program exits 0 once it has detached, and the daemon's pid is read from
  // ctlemu.pid.
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", dir, "--daemon"}, "", {}, 30);
  ASSERT_EQ(0, r.exitStatus) << r.err;
  r = RunProgram(CtlemuPath(), {"--dir", dir, "wait-ready", "10"}, "", {}, 30);
  EXPECT_EQ(0, r.exitStatus);
  std::ifstream pidFile(dir + "/ctlemu.pid");
  int pid = 0;
  pidFile >> pid;
  ASSERT_GT(pid, 0);
  // kill with signal 0 tests that the process exists without sending it anything.
  EXPECT_EQ(0, kill(pid, 0));
  r = RunProgram(CtlemuPath(), {"--dir", dir, "stop"}, "", {}, 30);
  EXPECT_EQ(0, r.exitStatus);
  // The test waits until the stopped daemon's process is gone.
  EXPECT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; }));
  // A stopped emulator leaves only its saved state behind.
  EXPECT_NE(0, access((dir + "/control").c_str(), F_OK));
  EXPECT_NE(0, access((dir + "/qvd0").c_str(), F_OK));
  // state.json is the only file left, and removing it lets rmdir remove the now empty directory.
  unlink((dir + "/state.json").c_str());
  rmdir(dir.c_str());
}

}  // namespace
