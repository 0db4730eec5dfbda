// The emulator's reset, in process: it starts over with a new model as a new
// emulator in the same run directory would. Every client of the old model is
// disconnected, accepted or not; the sockets of the new model's adapters
// answer and no other; sessions are numbered from the start again.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ctlemu/service/server.h"
#include "port/fsa_emulink.h"

namespace {

using ctlemu::EmulatorModel;

EmulatorModel TwoAdapters() {
  EmulatorModel m = ctlemu::DefaultModel();
  m.adapters.emplace(1, ctlemu::DefaultAdapter(1));
  return m;
}

struct ResetCase {
  const char* name;
  std::function<void(EmulatorModel&)> change;  // made to the two-adapter model
  std::set<int> answering;                     // adapters served after the reset
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class Reset : public ::testing::TestWithParam<ResetCase> {
 protected:
  void SetUp() override {
    std::string templ = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                        "/ctlemu-reset-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    emu_ = std::make_unique<ctlemu::Emulator>(dir_, TwoAdapters());
    std::string error;
    ASSERT_TRUE(emu_->Start(&error)) << error;
  }
  void TearDown() override {
    emu_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A client of adapter `index`; -1 when nothing listens there.
  int Connect(int index) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ + "/qvd" + std::to_string(index);
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  void Serve() {
    for (int i = 0; i < 16 && emu_->RunOnce(0); ++i) {
    }
  }
  // Opens a session on the client's connection: its number, or 0.
  u32 Open(int fd) {
    EMU_LINK_REQUEST rq{};
    rq.magic = EMU_LINK_MAGIC;
    rq.op = EMU_OP_OPEN;
    if (send(fd, &rq, EMU_LINK_REQUEST_HEADER, MSG_NOSIGNAL) != EMU_LINK_REQUEST_HEADER) return 0;
    Serve();
    EMU_LINK_REPLY rp{};
    const ssize_t n = recv(fd, &rp, sizeof(rp), MSG_DONTWAIT);
    return n >= static_cast<ssize_t>(EMU_LINK_REPLY_HEADER) && rp.result == 0 ? rp.value : 0;
  }
  // The emulator closed the client's connection (a closed socket reads
  // nothing, at once).
  static bool Closed(int fd) {
    char b[64];
    const ssize_t n = recv(fd, b, sizeof(b), MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  std::string dir_;
  std::unique_ptr<ctlemu::Emulator> emu_;
};

TEST_P(Reset, EndsEveryClientAndServesTheNewModelsAdapters) {
  // A session on qvd0, accepted and served; a connection to qvd1 not yet
  // accepted.
  const int served = Connect(0);
  ASSERT_GE(served, 0);
  ASSERT_EQ(Open(served), 1u);
  ASSERT_EQ(Open(Connect(0)), 2u);
  const int waiting = Connect(1);
  ASSERT_GE(waiting, 0);

  EmulatorModel next = TwoAdapters();
  GetParam().change(next);
  const ctlemu::json expected = ctlemu::SaveModel(next);
  emu_->Reset(std::move(next));
  Serve();

  EXPECT_EQ(ctlemu::SaveModel(emu_->Model()), expected);
  EXPECT_TRUE(Closed(served));
  EXPECT_TRUE(Closed(waiting));
  const ctlemu::ServiceCounts n = emu_->Counts();
  EXPECT_EQ(n.connections, 0u);
  EXPECT_EQ(n.sessions, 0u);
  EXPECT_EQ(emu_->Requests().Text(), "");
  // Sessions are numbered from the first again, on whichever adapter.
  u32 session = 0;
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("qvd" + std::to_string(index));
    const bool answers = GetParam().answering.count(index) != 0;
    EXPECT_EQ(std::filesystem::exists(dir_ + "/qvd" + std::to_string(index)), answers);
    const int fd = Connect(index);
    EXPECT_EQ(fd >= 0, answers);
    if (fd < 0) continue;
    EXPECT_EQ(Open(fd), ++session);
    close(fd);
  }
  close(served);
  close(waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reset,
    ::testing::Values(ResetCase{"SameAdapters", [](EmulatorModel&) {}, {0, 1}},
                      ResetCase{"OnePulled", [](EmulatorModel& m) { m.adapters.at(1).present = false; }, {0}},
                      ResetCase{"OneGone", [](EmulatorModel& m) { m.adapters.erase(1); }, {0}},
                      ResetCase{"OneMore",
                                [](EmulatorModel& m) { m.adapters.emplace(2, ctlemu::DefaultAdapter(2)); },
                                {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

}  // namespace
