// Runs a ctlemu process for a test and talks to its control socket.
#include "support/emulator_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/bound_log.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace {

// Only a hang reaches this bound: an emulator that ends is seen at once. A
// busy machine running the sanitizer builds can take well over 15 s to
// start one.
constexpr int kReadyTimeoutMs = 60000;
// An emulator told to stop ends within this, or is killed: its end under
// the sanitizers (the leak check of the whole process) takes a fraction of
// a second on a quiet machine, several times that on a busy one.
constexpr int kExitTimeoutMs = 30000;

bool WaitExit(pid_t pid, int timeoutMs) {
  return WaitUntil(
      [pid] {
        int status;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      },
      std::chrono::milliseconds(timeoutMs));
}

void RemoveTree(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unlink((dir + "/" + name).c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

}  // namespace

EmulatorProcess::EmulatorProcess(const std::string& configJson) {
  // In memory where there is a memory file system: the emulator saves its
  // model after every change.
  std::string templ = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/ctlemu-test-XXXXXX";
  if (mkdtemp(templ.data())) dir_ = templ;
  WriteConfig(configJson);
}

void EmulatorProcess::WriteConfig(const std::string& configJson) const {
  if (dir_.empty()) return;
  const std::string path = dir_ + "/config.json";
  if (configJson.empty())
    unlink(path.c_str());
  else
    std::ofstream(path, std::ios::trunc) << configJson;
}

EmulatorProcess::~EmulatorProcess() {
  Stop();
  if (!dir_.empty()) RemoveTree(dir_);
}

bool EmulatorProcess::Start(const std::vector<std::string>& extraArgs) {
  if (dir_.empty() || pid_ > 0) return false;
  // The emulator checks its model after every change; a broken invariant
  // fails the test that caused it (see Stop).
  std::vector<std::string> args{CtlemuPath(), "--dir", dir_, "--check-invariants"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (access((dir_ + "/config.json").c_str(), R_OK) == 0) {
    args.push_back("--config");
    args.push_back(dir_ + "/config.json");
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // It ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int log = open((dir_ + "/emulator.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  // Until it answers, or ends before it could.
  bool ended = false;
  const bool answered = WaitUntil(
      [&] {
        if (Control({"ping"})) return true;
        int status;
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        return ended;
      },
      std::chrono::milliseconds(kReadyTimeoutMs));
  if (ended) {
    pid_ = -1;
    return false;
  }
  return answered;
}

// However the emulator ends, a model that broke an invariant while it ran
// fails the current test: the counter when the emulator still answers, its
// own report in the log when it does not.
void EmulatorProcess::FailOnBrokenInvariants() const {
  long broken = Counter("invariantFailures");
  const std::string log = Log();
  if (broken < 0 && log.find("invariant broken") != std::string::npos) broken = 1;
  if (broken > 0) ADD_FAILURE() << "the emulator's model broke " << broken << " invariant(s):\n" << log;
}

void EmulatorProcess::Stop() {
  if (pid_ <= 0) return;
  FailOnBrokenInvariants();
  Control({"stop"});
  if (!WaitExit(pid_, kExitTimeoutMs)) {
    kill(pid_, SIGKILL);
    WaitExit(pid_, kExitTimeoutMs);
  }
  pid_ = -1;
}

void EmulatorProcess::Kill() {
  if (pid_ <= 0) return;
  FailOnBrokenInvariants();
  kill(pid_, SIGKILL);
  WaitExit(pid_, kExitTimeoutMs);
  pid_ = -1;
}

bool EmulatorProcess::ResetTo(const std::string& configJson) {
  if (pid_ <= 0) return false;
  WriteConfig(configJson);
  // The emulator appends to its log: emptied, it shows this test's lines only.
  if (truncate((dir_ + "/emulator.log").c_str(), 0) < 0 && errno != ENOENT) return false;
  std::vector<std::string> words{"reset"};
  if (!configJson.empty()) words.push_back(dir_ + "/config.json");
  return Control(words);
}

namespace {

std::unique_ptr<EmulatorProcess>& Spare() {
  static std::unique_ptr<EmulatorProcess> spare;
  return spare;
}

}  // namespace

std::unique_ptr<EmulatorProcess> EmulatorProcess::TakeSpare(const std::string& configJson) {
  std::unique_ptr<EmulatorProcess> emulator = std::move(Spare());
  if (emulator && emulator->ResetTo(configJson)) return emulator;
  return nullptr;
}

std::unique_ptr<EmulatorProcess> EmulatorProcess::TakeSpareOrStart(const std::string& configJson) {
  std::unique_ptr<EmulatorProcess> emulator = TakeSpare(configJson);
  if (emulator) return emulator;
  emulator = std::make_unique<EmulatorProcess>(configJson);
  emulator->Start();
  return emulator;
}

void EmulatorProcess::HandBack(std::unique_ptr<EmulatorProcess> emulator) {
  // One that no longer answers is stopped (its destructor reports what its
  // log says of its model).
  if (!emulator || !emulator->Running() || !emulator->Control({"ping"})) return;
  emulator->FailOnBrokenInvariants();
  if (!Spare()) Spare() = std::move(emulator);
}

void EmulatorProcess::UseForThisProcess() const { setenv("CTLEMU_DIR", dir_.c_str(), 1); }

bool EmulatorProcess::Control(const std::vector<std::string>& words, std::string* reply) const {
  if (reply) reply->clear();
  std::string path = dir_ + "/control";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    close(fd);
    return false;
  }
  std::string request;
  for (const std::string& w : words) {
    request += w;
    request.push_back('\0');
  }
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return false;
  }
  shutdown(fd, SHUT_WR);
  std::string text;
  char buf[8192];
  constexpr int kReplyTimeoutMs = 30000;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, kReplyTimeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  const std::string verb = "control " + (words.empty() ? std::string() : words.front());
  NoteBoundedWait(verb.c_str(), std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReplyTimeoutMs),
                  true);
  size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  if (reply) *reply = text.substr(eol + 1);
  return text.compare(0, eol, "ok") == 0;
}

std::string EmulatorProcess::Query(const std::vector<std::string>& words) const {
  std::string reply;
  return Control(words, &reply) ? reply : std::string();
}

long EmulatorProcess::Counter(const std::string& key) const {
  std::string text = Query({"counters"});
  std::string needle = "\"" + key + "\":";
  // The totals follow the per-adapter object in the reply's key order.
  size_t at = text.rfind(needle);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + needle.size(), nullptr, 10);
}

bool EmulatorProcess::WaitForCounter(const std::string& key, long value) const {
  return WaitUntil([&] { return Counter(key) == value; });
}

std::string EmulatorProcess::Log() const {
  std::ifstream in(dir_ + "/emulator.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
