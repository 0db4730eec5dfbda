// The emulator's service as clients meet it: bounded requests, sessions that
// only their owner can join, clients that do not read, and replies that
// leave only once their change is saved.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ctlemu/firmware/ct_commands.h"
#include "port/faux_driver.h"
#include "port/fsa_aif.h"
#include "port/fsa_emulink.h"
#include "port/fsa_ioctl.h"
#include "support/emulator_fixture.h"
#include "support/fib_requests.h"
#include "support/raw_connection.h"

namespace {

using nlohmann::json;

// What a continuation or stop of an unknown handle answers in p0.
constexpr u32 kBadContinuation = 199;
// AIF requests of the job model.
constexpr u32 kListAllJobs = 100;
constexpr u32 kStartHostJob = 108;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.Start()) << emu.Log();
    emu.UseForThisProcess();
  }
  int Open() {
    int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  }
  // Sends a FIB on `fd`; false when the ioctl failed.
  static bool Send(int fd, _FIB& fib) { return faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib) == 0; }
  static CT_PAYLOAD Ct(int fd, u32 ct, u32 receiveLength, u32 handle = 0, u32 chunk = 0) {
    _FIB fib = ContainerConfigRequest(ct, receiveLength, handle, chunk);
    EXPECT_TRUE(Send(fd, fib)) << std::strerror(errno);
    return ContainerConfigReply(fib);
  }
  EmulatorProcess emu;
};

// ---- receive lengths ---------------------------------------------------

enum class Answer { SinglePacket, MultiPacket, Refused };
struct ReceiveCase {
  u32 receiveLength;
  Answer answer;
};

class ReceiveLength : public ServiceTest, public ::testing::WithParamInterface<ReceiveCase> {};

// No reply is sized by an unchecked receive length; what a session holds
// goes when the descriptor is closed.
TEST_P(ReceiveLength, IsBoundedAndWhatItHoldsEndsWithTheSession) {
  const ReceiveCase& c = GetParam();
  int fd = Open();
  const u32 count = Ct(fd, CT_GET_CONTAINER_COUNT, 0).param[0];
  ASSERT_NE(CT_CONTINUATION_DATA, count);
  const std::string before = emu.Query({"state"});
  CT_PAYLOAD p = Ct(fd, CT_GET_CONTAINER_COUNT, c.receiveLength);
  EXPECT_EQ(c.answer == Answer::Refused ? 1u : 0u, p.vmCommand);
  EXPECT_EQ(static_cast<u32>(CT_GET_CONTAINER_COUNT), p.ctCommand);
  const bool held = c.answer == Answer::MultiPacket;
  if (c.answer == Answer::SinglePacket) {
    EXPECT_EQ(count, p.param[0]);
  } else if (held) {
    EXPECT_EQ(CT_CONTINUATION_DATA, p.param[0]);
    EXPECT_EQ(c.receiveLength, p.param[1]);  // the announced total
    EXPECT_EQ(count, p.param[2]);            // the value the caller sees at the end
  } else {
    EXPECT_EQ(before, emu.Query({"state"}));  // a refusal changes nothing
  }
  EXPECT_EQ(held ? 1 : 0, emu.Counter("pendingReplies"));
  EXPECT_EQ(held ? static_cast<long>(c.receiveLength) : 0, emu.Counter("pendingReplyBytes"));
  faux_DriverClose(fd);
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
  EXPECT_EQ(0, emu.Counter("pendingReplies"));
  EXPECT_EQ(0, emu.Counter("pendingReplyBytes"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveLength,
    ::testing::Values(ReceiveCase{1, Answer::SinglePacket},
                      ReceiveCase{CT_DATA_SIZE, Answer::SinglePacket},
                      ReceiveCase{CT_DATA_SIZE + 1, Answer::MultiPacket},
                      ReceiveCase{ctlemu::kCtReceiveLengthLimit, Answer::MultiPacket},
                      ReceiveCase{ctlemu::kCtReceiveLengthLimit + 1, Answer::Refused},
                      ReceiveCase{64u << 20, Answer::Refused},
                      ReceiveCase{1u << 30, Answer::Refused},
                      ReceiveCase{0xFFFFFFFFu, Answer::Refused}));

TEST_F(ServiceTest, AHeldReplyBelongsToItsSessionAndEachSessionHoldsFew) {
  int owner = Open();
  int stranger = Open();
  CT_PAYLOAD a = Ct(owner, CT_GET_CONTAINER_COUNT, 1000);
  ASSERT_EQ(CT_CONTINUATION_DATA, a.param[0]);
  const u32 handle = a.handle;
  // Another descriptor cannot read or end it.
  EXPECT_EQ(kBadContinuation, Ct(stranger, CT_CONTINUE_DATA, 0, handle, 0).param[0]);
  EXPECT_EQ(kBadContinuation, Ct(stranger, CT_STOP_DATA, 0, handle).param[0]);
  EXPECT_EQ(CT_CONTINUATION_DATA, Ct(owner, CT_CONTINUE_DATA, 0, handle, 2).param[0]);
  EXPECT_EQ(CT_CONTINUATION_STOP_OK, Ct(owner, CT_STOP_DATA, 0, handle).param[0]);
  EXPECT_EQ(0, emu.Counter("pendingReplies"));

  // Exchanges never ended: the session keeps the newest few.
  std::vector<u32> handles;
  for (size_t i = 0; i < ctlemu::kPendingRepliesPerSession + 2; ++i)
    handles.push_back(Ct(owner, CT_GET_CONTAINER_COUNT, 1000).handle);
  EXPECT_EQ(static_cast<long>(ctlemu::kPendingRepliesPerSession), emu.Counter("pendingReplies"));
  EXPECT_EQ(kBadContinuation, Ct(owner, CT_CONTINUE_DATA, 0, handles.front(), 0).param[0]);
  EXPECT_EQ(CT_CONTINUATION_DATA, Ct(owner, CT_CONTINUE_DATA, 0, handles.back(), 0).param[0]);
  faux_DriverClose(stranger);
  faux_DriverClose(owner);
  EXPECT_TRUE(emu.WaitForCounter("pendingReplies", 0));
}

// ---- joining a session ---------------------------------------------------

enum class Token { Right, None, Short, OneBitOff, Others };
struct JoinCase {
  const char* name;
  u32 op;
  int adapter;
  Token token;
  int expectedErrno;
};

// A connection joins a session only with the session's token, on its adapter.
TEST_F(ServiceTest, OnlyTheOwnerCanJoinASession) {
  ASSERT_TRUE(emu.Control({"absent", "1", "off"}));
  const std::string qvd0 = emu.Dir() + "/qvd0";
  RawConnection owner(qvd0), other(qvd0);
  EMU_LINK_REPLY opened{}, otherOpened{};
  ASSERT_EQ(0, owner.Request(EMU_OP_OPEN, 0, O_RDWR, 0, nullptr, 0, &opened));
  ASSERT_EQ(0, other.Request(EMU_OP_OPEN, 0, O_RDWR, 0, nullptr, 0, &otherOpened));
  ASSERT_EQ(EMU_SESSION_TOKEN_SIZE, opened.length);
  ASSERT_NE(0, std::memcmp(opened.payload, otherOpened.payload, EMU_SESSION_TOKEN_SIZE));

  const JoinCase cases[] = {
      {"attach without a token", EMU_OP_ATTACH, 0, Token::None, ENODEV},
      {"attach with half a token", EMU_OP_ATTACH, 0, Token::Short, ENODEV},
      {"attach with one bit wrong", EMU_OP_ATTACH, 0, Token::OneBitOff, ENODEV},
      {"attach with another session's token", EMU_OP_ATTACH, 0, Token::Others, ENODEV},
      {"attach on another adapter", EMU_OP_ATTACH, 1, Token::Right, ENODEV},
      {"receiver without a token", EMU_OP_OPEN_RECEIVER, 0, Token::None, ENODEV},
      {"receiver with one bit wrong", EMU_OP_OPEN_RECEIVER, 0, Token::OneBitOff, ENODEV},
      {"attach by the owner", EMU_OP_ATTACH, 0, Token::Right, 0},
      {"receiver by the owner", EMU_OP_OPEN_RECEIVER, 0, Token::Right, 0},
  };
  for (const JoinCase& c : cases) {
    u8 token[EMU_SESSION_TOKEN_SIZE];
    std::memcpy(token, c.token == Token::Others ? otherOpened.payload : opened.payload,
                sizeof(token));
    if (c.token == Token::OneBitOff) token[EMU_SESSION_TOKEN_SIZE - 1] ^= 0x10;
    u32 length = c.token == Token::None    ? 0
                 : c.token == Token::Short ? EMU_SESSION_TOKEN_SIZE / 2
                                           : EMU_SESSION_TOKEN_SIZE;
    RawConnection joiner(emu.Dir() + "/qvd" + std::to_string(c.adapter));
    ASSERT_TRUE(joiner.Ok()) << c.name;
    EXPECT_EQ(c.expectedErrno, joiner.Request(c.op, 0, 0, opened.value, token, length)) << c.name;
  }
  EXPECT_EQ(1, emu.Counter("receivers"));  // only the owner's
  EXPECT_EQ(2, emu.Counter("descriptors"));
}

// ---- clients that do not read ---------------------------------------------

// Reads everything a stream socket delivers until it is closed (bounded).
std::string ReadToEnd(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Closes a socket when the test ends, early or not, waking a thread that is
// blocked on it first.
struct SocketGuard {
  int fd;
  ~SocketGuard() {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
};

TEST_F(ServiceTest, AControlClientThatDoesNotReadHoldsUpNobody) {
  constexpr int kLoggedRequests = 3000;
  int fd = Open();
  for (int i = 0; i < kLoggedRequests; ++i) {
    _FIB fib = AdapterInfoRequest();
    ASSERT_TRUE(Send(fd, fib));
  }
  // A request-log reply far larger than a socket holds, never read for now.
  SocketGuard stalled{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (emu.Dir() + "/control").c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(0, connect(stalled.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  const char request[] = "request-log";
  ASSERT_EQ(static_cast<ssize_t>(sizeof(request)), send(stalled.fd, request, sizeof(request), 0));
  shutdown(stalled.fd, SHUT_WR);
  ASSERT_TRUE(emu.WaitForCounter("blockedConnections", 1));

  for (int i = 0; i < 100; ++i) {
    _FIB fib = AdapterInfoRequest();
    ASSERT_TRUE(Send(fd, fib)) << "request " << i;
  }
  faux_DriverClose(fd);
  // The reply that waited is still whole once its client reads it.
  std::string text = ReadToEnd(stalled.fd);
  ASSERT_EQ(0u, text.rfind("ok\n", 0)) << text.substr(0, 100);
  std::istringstream lines(text.substr(3));
  std::string line;
  int entries = 0;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(json::accept(line)) << line;
    ++entries;
  }
  EXPECT_EQ(kLoggedRequests + 1, entries);  // the open and the requests
  EXPECT_EQ('\n', text.back());
}

TEST_F(ServiceTest, AnAdapterClientThatDoesNotReadHoldsUpOnlyItself) {
  constexpr int kRequests = 2000;  // replies far beyond what its socket holds
  RawConnection stalled(emu.Dir() + "/qvd0");
  EMU_LINK_REPLY opened{};
  ASSERT_EQ(0, stalled.Request(EMU_OP_OPEN, 0, O_RDWR, 0, nullptr, 0, &opened));
  _FIB fib = AdapterInfoRequest();
  const EMU_LINK_REQUEST rq =
      RawConnection::Build(EMU_OP_IOCTL, FSACTL_SENDFIB, 0, opened.value, &fib, sizeof(fib));
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < kRequests; ++i) {
      if (send(stalled.Fd(), &rq, EMU_LINK_REQUEST_HEADER + sizeof(fib), MSG_NOSIGNAL) < 0) break;
      ++sent;
    }
  });
  struct Joiner {
    std::thread& t;
    int fd;
    ~Joiner() {
      if (t.joinable()) {
        shutdown(fd, SHUT_RDWR);  // wakes a send that still blocks
        t.join();
      }
    }
  } joiner{sender, stalled.Fd()};
  ASSERT_TRUE(emu.WaitForCounter("blockedConnections", 1));

  int fd = Open();
  for (int i = 0; i < 100; ++i) {
    _FIB info = AdapterInfoRequest();
    ASSERT_TRUE(Send(fd, info)) << "request " << i;
  }
  faux_DriverClose(fd);
  // Every request of the slow client is answered once it reads.
  int answered = 0;
  while (answered < kRequests) {
    pollfd p{stalled.Fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    if (stalled.Receive() != 0) break;
    ++answered;
  }
  sender.join();
  EXPECT_EQ(kRequests, sent.load());
  EXPECT_EQ(kRequests, answered);
  EXPECT_EQ(0, emu.Counter("droppedConnections"));
}

// ---- saved before answered --------------------------------------------------

struct KillCase {
  const char* name;
  std::vector<std::string> injection;  // control verb, empty for none
  const char* holdCounter;             // what shows the emulator holds the reply
  bool answered;
  bool saved;
};

class KillBetweenChangeAndReply : public ServiceTest,
                                  public ::testing::WithParamInterface<KillCase> {
 protected:
  // Jobs the adapter runs, as the job list request answers it.
  size_t ActiveJobs() {
    int fd = Open();
    _FIB list = AifRequestFib({kListAllJobs});
    EXPECT_TRUE(Send(fd, list));
    faux_DriverClose(fd);
    return (list.Size - AIF_DATA_OFFSET) / sizeof(AifJobDesc);
  }
};

// Sends the start of a host job from a thread of its own. Joined when the
// test ends; one still waiting for its reply is freed by killing the
// emulator first, so that a failing test leaves nothing running.
class JobStartClient {
 public:
  JobStartClient(EmulatorProcess& emu, int fd) : emu_(emu) {
    thread_ = std::thread([this, fd] {
      _FIB start = AifRequestFib({kStartHostJob, 120, 0, 300, 5, 0, 1000});
      result_ = faux_DriverIoctl(fd, FSACTL_SENDFIB, &start);
    });
  }
  ~JobStartClient() {
    if (thread_.joinable()) {
      emu_.Kill();
      thread_.join();
    }
  }
  // 0 when answered as done, -1 when the call failed; 1 while it waits.
  int Result() const { return result_.load(); }
  int Join() {
    thread_.join();
    return Result();
  }

 private:
  EmulatorProcess& emu_;
  std::atomic<int> result_{1};
  std::thread thread_;
};

// Whatever was answered as done survives kill -9; what was not answered may
// be lost.
TEST_P(KillBetweenChangeAndReply, LosesNothingAnsweredAsDone) {
  const KillCase& c = GetParam();
  ASSERT_EQ(0u, ActiveJobs());
  int fd = Open();
  if (!c.injection.empty()) {
    ASSERT_TRUE(emu.Control(c.injection));
  }
  int result;
  {
    JobStartClient client(emu, fd);
    if (c.holdCounter) {
      EXPECT_TRUE(emu.WaitForCounter(c.holdCounter, 1));
      emu.Kill();
      result = client.Join();  // the lost connection ends the call
    } else {
      result = client.Join();
      emu.Kill();  // right after the answer
    }
  }
  faux_DriverClose(fd);
  EXPECT_EQ(c.answered, result == 0);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  EXPECT_EQ(c.saved ? 1u : 0u, ActiveJobs());
}

INSTANTIATE_TEST_SUITE_P(
    Table, KillBetweenChangeAndReply,
    ::testing::Values(
        KillCase{"answered", {}, nullptr, true, true},
        KillCase{"replyDelayed", {"delay", "0", "SENDFIB", "600000", "1", "700"}, "delayedReplies",
                 false, true},
        KillCase{"saveDelayed", {"delay-save", "600000"}, "unsavedChanges", false, false}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// ---- a save that fails -------------------------------------------------------

struct SaveFailureCase {
  const char* name;
  std::vector<std::string> delay;  // a save delay before the failing save, or none
};

class SavingTest : public ServiceTest {
 protected:
  size_t ActiveJobs() {
    int fd = Open();
    _FIB list = AifRequestFib({kListAllJobs});
    EXPECT_TRUE(Send(fd, list));
    faux_DriverClose(fd);
    return (list.Size - AIF_DATA_OFFSET) / sizeof(AifJobDesc);
  }
  // Starts a host job; 0 when answered as done, else the errno.
  int StartJob() {
    int fd = Open();
    _FIB start = AifRequestFib({kStartHostJob, 120, 0, 300, 5, 0, 1000});
    const int err = faux_DriverIoctl(fd, FSACTL_SENDFIB, &start) == 0 ? 0 : errno;
    faux_DriverClose(fd);
    return err;
  }
  json LastFibLogged() {
    std::istringstream lines(emu.Query({"request-log"}));
    std::string line;
    json last;
    while (std::getline(lines, line)) {
      json e = json::parse(line);
      if (e.value("ioctl", "") == "SENDFIB") last = e;
    }
    return last;
  }
};

class SaveFails : public SavingTest, public ::testing::WithParamInterface<SaveFailureCase> {};

// A change whose save fails is answered with an I/O failure, never as done;
// the control interface says the saves fail; the adapter takes changes again
// once a save succeeds, and what it answered as done survives a kill.
TEST_P(SaveFails, NoChangeIsAnsweredAsDoneUnlessItIsSaved) {
  const SaveFailureCase& c = GetParam();
  ASSERT_EQ(0u, ActiveJobs());
  if (!c.delay.empty()) {
    ASSERT_TRUE(emu.Control(c.delay));
  }
  ASSERT_TRUE(emu.Control({"fail-save", "1"}));
  EXPECT_EQ(EIO, StartJob());
  const json counters = json::parse(emu.Query({"counters"}));
  EXPECT_TRUE(counters["saveFailing"].get<bool>()) << counters;
  EXPECT_EQ(1, counters["saveFailures"]) << counters;
  const json logged = LastFibLogged();
  EXPECT_EQ(-1, logged["result"]) << logged;
  EXPECT_EQ(EIO, logged["errno"]) << logged;
  EXPECT_FALSE(logged.contains("reply")) << logged;

  // A control verb's change that cannot be saved is refused with the reason.
  ASSERT_TRUE(emu.Control({"fail-save", "1"}));
  std::string reply;
  EXPECT_FALSE(emu.Control({"step-clock", "10"}, &reply));
  EXPECT_NE(std::string::npos, reply.find("cannot save state")) << reply;

  // Kill now: nothing was answered as done, and nothing need be there.
  emu.Kill();
  ASSERT_TRUE(emu.Start()) << emu.Log();
  EXPECT_EQ(0u, ActiveJobs());

  // The saves work again: the change is answered as done and survives.
  if (!c.delay.empty()) {
    ASSERT_TRUE(emu.Control(c.delay));
  }
  EXPECT_EQ(0, StartJob());
  EXPECT_FALSE(json::parse(emu.Query({"counters"}))["saveFailing"].get<bool>());
  EXPECT_EQ(0, LastFibLogged()["errno"]);
  emu.Kill();
  ASSERT_TRUE(emu.Start()) << emu.Log();
  EXPECT_EQ(1u, ActiveJobs());
}

INSTANTIATE_TEST_SUITE_P(Table, SaveFails,
                         ::testing::Values(SaveFailureCase{"atOnce", {}},
                                           SaveFailureCase{"afterADelay", {"delay-save", "20"}}),
                         [](const ::testing::TestParamInfo<SaveFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// How the saves are made to fail, and how they are made to work again.
struct FailingSavesCase {
  const char* name;
  bool byVerb;  // the fail-save verb for two saves; else a directory in the
                // way of the state file's temporary file (refused even to root)
};

class SavesFail : public SavingTest, public ::testing::WithParamInterface<FailingSavesCase> {};

// While saves fail, a change is answered EIO and taken back from the model,
// and so is the next one; reads answer; once a save succeeds changes are
// taken again, and a restart shows only what was answered as done.
TEST_P(SavesFail, ChangesAreRefusedAndTakenBackUntilASaveSucceeds) {
  const bool byVerb = GetParam().byVerb;
  const std::string blocker = emu.Dir() + "/state.json.tmp";
  ASSERT_EQ(0u, ActiveJobs());
  if (byVerb)
    ASSERT_TRUE(emu.Control({"fail-save", "2"}));
  else
    ASSERT_EQ(0, ::mkdir(blocker.c_str(), 0700)) << std::strerror(errno);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(EIO, StartJob()) << attempt;
    EXPECT_EQ(0u, ActiveJobs()) << attempt;  // a read answers, without the change
    const json counters = json::parse(emu.Query({"counters"}));
    EXPECT_TRUE(counters["saveFailing"].get<bool>()) << counters;
    EXPECT_EQ(attempt, counters["saveFailures"]) << counters;
    EXPECT_EQ(attempt, counters["changesTakenBack"]) << counters;
    EXPECT_EQ(0u, json::parse(emu.Query({"state"}))["adapters"][0]["jobs"]["jobs"].size());
  }

  if (!byVerb) {
    ASSERT_EQ(0, ::rmdir(blocker.c_str())) << std::strerror(errno);
  }
  EXPECT_EQ(0, StartJob());
  EXPECT_FALSE(json::parse(emu.Query({"counters"}))["saveFailing"].get<bool>());
  EXPECT_EQ(1u, ActiveJobs());
  emu.Kill();
  ASSERT_TRUE(emu.Start()) << emu.Log();
  EXPECT_EQ(1u, ActiveJobs());
}

INSTANTIATE_TEST_SUITE_P(Table, SavesFail,
                         ::testing::Values(FailingSavesCase{"byTheVerb", true},
                                           FailingSavesCase{"onTheDisk", false}),
                         [](const ::testing::TestParamInfo<FailingSavesCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ServiceTest, RepliesWaitForADelayedSaveAndLeaveWithIt) {
  int fd = Open();
  ASSERT_TRUE(emu.Control({"delay-save", "600000"}));
  {
    JobStartClient client(emu, fd);
    EXPECT_TRUE(emu.WaitForCounter("unsavedChanges", 1));
    EXPECT_EQ(1, client.Result());
    // Ending the injections saves what waits, and the reply leaves.
    ASSERT_TRUE(emu.Control({"clear-injections"}));
    EXPECT_EQ(0, client.Join());
  }
  EXPECT_EQ(0, emu.Counter("unsavedChanges"));
  faux_DriverClose(fd);
  EXPECT_FALSE(emu.Control({"delay-save", "soon"}));
  EXPECT_FALSE(emu.Control({"delay-save", "600001"}));
}

}  // namespace
