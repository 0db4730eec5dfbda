// clear-injections ends every kind of injection the control verbs make:
// once one is injected and cleared, the request it would have failed, held
// back or changed is answered as before it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "port/faux_driver.h"
#include "port/fsa_ioctl.h"
#include "support/emulator_fixture.h"
#include "support/fib_requests.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace {

using nlohmann::json;

constexpr u32 kStartHostJob = 108;    // AIF request of the job model
constexpr u32 kForcedCode = 117;      // a reply code the command never answers itself
constexpr u32 kForcedWord = 0xDEAD;   // a word no reply of the command carries
constexpr u32 kDefaultScsiMethod = 2;

// What a request answered, to compare; nullopt when it could not be sent.
using Answer = std::optional<std::string>;
using Probe = std::function<Answer(EmulatorProcess&)>;

// Sends `fib` on a descriptor of qvd0 of its own; the ioctl's result and
// the words `words` of the answer's payload.
Answer Send(_FIB fib, std::initializer_list<u32> words) {
  const int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  if (fd < 0) return std::nullopt;
  std::string answer = std::to_string(faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  for (u32 w : words) {
    answer += ' ';
    answer += std::to_string(FibPayloadWord(fib, w));
  }
  faux_DriverClose(fd);
  return answer;
}

Answer AdapterInfo(EmulatorProcess&) { return Send(AdapterInfoRequest(), {0}); }

Answer Opens(EmulatorProcess&) {
  const int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  if (fd < 0) return std::nullopt;
  faux_DriverClose(fd);
  return "opened";
}

// A change: a host job started (the save holds or fails it).
Answer JobStarted(EmulatorProcess&) { return Send(AifRequestFib({kStartHostJob, 120, 0, 300, 5, 0, 1000}), {0}); }

// What the emulator answers to a control verb, as JSON; nullopt when it
// answered nothing that parses (it was killed while a probe ran).
std::optional<json> Reply(EmulatorProcess& emu, const std::vector<std::string>& words) {
  json j = json::parse(emu.Query(words), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The configuration's age, as a text to compare; nullopt without an answer.
Answer ConfigAge(EmulatorProcess& emu) {
  const std::optional<json> settings = Reply(emu, {"dump", "0", "settings"});
  if (!settings || !settings->contains("configAge")) return std::nullopt;
  return (*settings)["configAge"].dump();
}

// The container count, its reply's first data word, and whether the
// configuration changed elsewhere on the way.
Answer ContainerCount(EmulatorProcess& emu) {
  const Answer before = ConfigAge(emu);
  if (!before) return std::nullopt;
  const int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  if (fd < 0) return std::nullopt;
  _FIB fib = ContainerConfigRequest(CT_GET_CONTAINER_COUNT, 4);
  const int result = faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib);
  faux_DriverClose(fd);
  const CT_PAYLOAD& p = ContainerConfigReply(fib);
  u32 data;
  std::memcpy(&data, p.data, sizeof data);
  const Answer after = ConfigAge(emu);
  if (!after) return std::nullopt;
  return std::to_string(result) + " vm " + std::to_string(p.vmCommand) + " count " + std::to_string(p.param[0]) +
         " data " + std::to_string(data) + (after == before ? "" : " changed elsewhere");
}

// A firmware transfer of one piece: the statuses of its start, its piece
// and its completion.
Answer FlashTransfer(EmulatorProcess&) {
  std::string answer;
  for (_FIB fib : {FlashRequestFib(kDefaultScsiMethod, SCSI_FLASH_START_FIRMWARE, 0, 8),
                   FlashRequestFib(kDefaultScsiMethod, SCSI_FLASH_WRITE, 0, 8, std::vector<u8>(8, 0x42)),
                   FlashRequestFib(kDefaultScsiMethod, SCSI_FLASH_COMPLETE, 0, 0)}) {
    const Answer one = Send(fib, {0});
    if (!one) return std::nullopt;
    answer += *one + ";";
  }
  return answer;
}

// Whether the job the case started moves with the clock.
Answer JobMoves(EmulatorProcess& emu) {
  auto done = [&]() -> std::optional<u32> {
    const std::optional<json> jobs = Reply(emu, {"jobs", "0"});
    if (!jobs || !jobs->contains("jobs") || (*jobs)["jobs"].empty()) return std::nullopt;
    return (*jobs)["jobs"][0].value("done", 0u);
  };
  const std::optional<u32> before = done();
  if (!before || !emu.Control({"step-clock", "1000"})) return std::nullopt;
  const std::optional<u32> after = done();
  if (!after) return std::nullopt;
  return *after > *before ? "moves" : "stands";
}

// The stand-in's run, as the program runs it.
Answer HostToolRuns(EmulatorProcess& emu) {
  const std::string tool = CtlemuPath().substr(0, CtlemuPath().rfind('/')) + "/sdiadd";
  const ProgramResult r = RunProgramInEnvironment(tool, {"-n"}, "", {{"CTLEMU_DIR", emu.Dir()}}, 30);
  return "exit " + std::to_string(r.exitStatus);
}

struct InjectionCase {
  const char* name;
  std::vector<std::vector<std::string>> setUp;   // before anything is asked
  std::vector<std::vector<std::string>> inject;  // each until cleared, or more times than asked
  Probe probe;
  bool inModel;  // kept with the controller's saved state
};
void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }

const std::vector<InjectionCase>& Kinds() {
  const std::string count = std::to_string(CT_GET_CONTAINER_COUNT);
  static const std::vector<InjectionCase> kinds{
      {"IoctlFailure", {}, {{"inject-ioctl-failure", "any", "SENDFIB", "EIO", "0"}}, AdapterInfo, false},
      {"ReplyDelay", {}, {{"delay", "any", "SENDFIB", "600000", "0"}}, AdapterInfo, false},
      {"SaveDelay", {}, {{"delay-save", "600000", "100"}}, JobStarted, false},
      {"SaveFailure", {}, {{"fail-save", "100"}}, JobStarted, false},
      {"RefusedOpen", {}, {{"refuse-open", "0", "EACCES"}}, Opens, true},
      {"ForcedReply", {}, {{"force-reply", "0", "ct", count, std::to_string(kForcedCode), "0"}}, ContainerCount, true},
      {"ForcedWord", {}, {{"force-word", "0", "ct", count, "0", std::to_string(kForcedWord), "0"}}, ContainerCount, true},
      {"ChangesElsewhere", {}, {{"config-change", "0", "every", "1"}}, ContainerCount, true},
      {"FlashPieceFailure", {}, {{"flash-fail", "0", "piece", "1"}}, FlashTransfer, true},
      {"FlashCompletionFailure", {}, {{"flash-fail", "0", "complete"}}, FlashTransfer, true},
      {"StalledJob", {{"job-start", "0", "1", "0", "1000000", "100"}}, {{"job-stall", "0", "1"}}, JobMoves, true},
      {"HostToolFailure", {}, {{"host-tool-fail", "sdiadd", "1", "5"}}, HostToolRuns, true},
  };
  return kinds;
}

class ClearInjections : public ::testing::TestWithParam<InjectionCase> {
 protected:
  void SetUp() override {
    emu = EmulatorProcess::TakeSpareOrStart("");
    ASSERT_TRUE(emu->Running()) << emu->Log();
    emu->UseForThisProcess();
  }
  void TearDown() override { EmulatorProcess::HandBack(std::move(emu)); }

  // Runs the probe on a thread of its own. An answer the emulator holds back
  // (a delayed reply or save) is no answer: the emulator is killed then,
  // which ends the call, so that the test fails at once. Held is what stays
  // so until the delay ends, never a reply that leaves at the end of the
  // round in which the counters were read.
  Answer Unheld(const Probe& probe) {
    std::atomic<bool> ended{false};
    Answer answer;
    std::thread asking([&] {
      answer = probe(*emu);
      ended = true;
    });
    bool held = false;
    WaitUntil([&] {
      held = emu->Counter("delayedReplies") > 0 || emu->Counter("unsavedChanges") > 0;
      return ended || held;
    });
    if (!ended) emu->Kill();
    asking.join();
    if (held) return std::nullopt;
    return answer;
  }

  std::unique_ptr<EmulatorProcess> emu;
};

TEST_P(ClearInjections, TheNextRequestIsAnsweredAsBeforeTheInjection) {
  const InjectionCase& c = GetParam();
  std::string reply;
  for (const std::vector<std::string>& verb : c.setUp) ASSERT_TRUE(emu->Control(verb, &reply)) << reply;
  const Answer before = c.probe(*emu);
  ASSERT_TRUE(before.has_value());
  for (const std::vector<std::string>& verb : c.inject) ASSERT_TRUE(emu->Control(verb, &reply)) << reply;
  ASSERT_TRUE(emu->Control({"clear-injections"}, &reply)) << reply;
  EXPECT_EQ(before, Unheld(c.probe));
}

INSTANTIATE_TEST_SUITE_P(Table, ClearInjections, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<InjectionCase>& i) { return std::string(i.param.name); });

// What the controller keeps of them is cleared in its saved state too: a
// restart brings none back.
TEST(ClearInjectionsSaved, ARestartBringsNoneBack) {
  EmulatorProcess emu;
  ASSERT_TRUE(emu.Start()) << emu.Log();
  emu.UseForThisProcess();
  std::vector<InjectionCase> kept;
  for (const InjectionCase& c : Kinds())
    if (c.inModel) kept.push_back(c);
  std::string reply;
  for (const InjectionCase& c : kept)
    for (const std::vector<std::string>& verb : c.setUp) ASSERT_TRUE(emu.Control(verb, &reply)) << reply;
  std::vector<Answer> before;
  for (const InjectionCase& c : kept) before.push_back(c.probe(emu));
  for (const InjectionCase& c : kept)
    for (const std::vector<std::string>& verb : c.inject) ASSERT_TRUE(emu.Control(verb, &reply)) << reply;
  ASSERT_TRUE(emu.Control({"clear-injections"}, &reply)) << reply;
  emu.Kill();
  ASSERT_TRUE(emu.Start()) << emu.Log();
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(before[i], kept[i].probe(emu)) << kept[i].name;
}

}  // namespace
