// The ctlemu program: runs the controller emulator, or sends a control verb
// to one that runs in the same run directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctlemu/control/control_client.h"
#include "ctlemu/control/verb_table.h"
#include "ctlemu/service/server.h"
#include "ctlemu/service/state_store.h"

namespace {

// Printed to stdout for -h or --help, and to stderr with exit code 2 for any unknown word that
// starts with '-'.
const char* kUsage =
    "usage: ctlemu [--dir DIR] [--config FILE] [--daemon] [--reset] [--clock-rate R]\n"
    "           [--check-invariants] [--fsync]\n"
    "           runs the emulator; a saved state in DIR wins over FILE unless --reset;\n"
    "           with --clock-rate the model clock follows real time (R model ms per ms),\n"
    "           without it the clock moves only by step-clock; --check-invariants\n"
    "           (or CTLEMU_CHECK_INVARIANTS=1) checks the model after every change;\n"
    "           the state is saved before each answer and survives the emulator being\n"
    "           killed; --fsync also waits for the disk, to survive the machine's crash\n"
    "       ctlemu [--dir DIR] wait-ready [SECONDS]\n"
    "       ctlemu [--dir DIR] VERB [ARGS...]   (ctlemu --dir DIR help lists the verbs)\n";

// Points at the running emulator only while Run executes, so a signal before Start or after Run
// returns finds null and does nothing.
ctlemu::Emulator* g_emulator = nullptr;

// Runs in signal context for SIGTERM and SIGINT; it only asks the emulator to stop, and Run then
// returns to RunServer.
void OnStopSignal(int) {
  if (g_emulator) g_emulator->Stop();
}

int RunServer(const std::string& dir, const std::string& config, bool daemon, bool reset,
              double clockRate, bool checkInvariants) {
  // Before anything is read from it: a saved state in another user's
  // directory is not ours to load.
  std::string error;
  if (!ctlemu::PrepareRunDirectory(dir, &error)) {
    std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
    return 1;
  }
  ctlemu::EmulatorModel model;
  try {
    std::optional<ctlemu::EmulatorModel> saved;
    // Precedence is saved state, then the --config file, then the default model; --reset skips the
    // saved state, so FILE or the default is used.
    if (!reset) saved = ctlemu::LoadState(dir);
    if (saved) {
      model = std::move(*saved);
    } else if (!config.empty()) {
      std::string why;
      if (!ctlemu::LoadModelFile(config, &model, &why)) {
        std::fprintf(stderr, "ctlemu: %s\n", why.c_str());
        return 1;
      }
    } else {
      model = ctlemu::DefaultModel();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ctlemu: bad configuration: %s\n", e.what());
    return 1;
  }
  ctlemu::Emulator emulator(dir, std::move(model));
  emulator.SetClockRate(clockRate);
  emulator.SetCheckInvariants(checkInvariants);
  // Started before any fork, so a start failure is still printed to the terminal and gives exit
  // code 1.
  if (!emulator.Start(&error)) {
    std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
    return 1;
  }
  if (daemon) {
    // Flushed before fork so that text still buffered is not written twice, once by the parent and
    // once by the child.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("ctlemu: fork");
      return 1;
    }
    if (pid > 0) ::_exit(0);  // the sockets belong to the child now
    ::setsid();
    // After setsid the daemon has no terminal; stdin, stdout and stderr go to /dev/null. If open
    // fails they stay as they were.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::close(null);
    }
    // Written by the child after the fork, so the file holds the daemon's pid; a failed open is
    // ignored.
    FILE* f = std::fopen((dir + "/" + ctlemu::kPidFileName).c_str(), "w");
    if (f) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }
  }
  g_emulator = &emulator;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  // sa_flags stays zero, so there is no SA_RESTART: a blocking call that the signal interrupts
  // fails with EINTR.
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  emulator.Run();
  // Cleared before the emulator goes out of scope, so a late signal cannot reach a destroyed
  // object.
  g_emulator = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, config;
  bool daemon = false, reset = false;
  const char* checkEnv = std::getenv("CTLEMU_CHECK_INVARIANTS");
  // Only the exact value "1" turns checks on; --check-invariants can turn them on but nothing
  // turns them off.
  bool checkInvariants = checkEnv && std::strcmp(checkEnv, "1") == 0;
  double clockRate = 0;
  std::vector<std::string> verb;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Once the first non-option word is seen, every later word belongs to the verb, even one
    // starting with '-'.
    if (!verb.empty()) {
      verb.push_back(a);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == "--daemon") {
      daemon = true;
    } else if (a == "--reset") {
      reset = true;
    } else if (a == "--check-invariants") {
      checkInvariants = true;
    } else if (a == "--fsync") {
      ctlemu::SetStateSync(true);
    } else if (a == "--clock-rate" && i + 1 < argc) {
      // The whole word must be a number: "abc" or "2x" is refused, not read as 0 or 2.
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      clockRate = std::strtod(text, &end);
      // "2x" stops strtod at 'x' and is refused, as is "1e9" (above 1000). "nan" fails both
      // comparisons, so the negated test refuses it too.
      if (end == text || *end != '\0' || errno != 0 || !(clockRate >= 0 && clockRate <= 1000)) {
        std::fputs("ctlemu: --clock-rate takes a number from 0 to 1000\n", stderr);
        return 2;
      }
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      verb.push_back(a);
    }
  }
  dir = ctlemu::RunDirectory(dir);
  if (verb.empty()) return RunServer(dir, config, daemon, reset, clockRate, checkInvariants);

  // The verbs this program carries out itself; the rest go to the emulator.
  if (verb[0] == "help") {
    std::fputs(ctlemu::ControlVerbUsage().c_str(), stdout);
    return 0;
  }
  if (verb[0] == "wait-ready") {
    // atof reads "abc" as 0, which becomes 10 s; "0.5" gives 500 ms; "700" is above 600 and also
    // becomes 10 s.
    double seconds = verb.size() > 1 ? std::atof(verb[1].c_str()) : 10.0;
    if (seconds <= 0 || seconds > 600) seconds = 10.0;
    if (ctlemu::WaitReady(dir, static_cast<int>(seconds * 1000))) return 0;
    std::fprintf(stderr, "ctlemu: no emulator answers in %s\n", dir.c_str());
    return 1;
  }
  ctlemu::ControlResult r = ctlemu::SendControl(dir, verb);
  if (!r.reached) {
    std::fprintf(stderr, "ctlemu: no emulator answers in %s\n", dir.c_str());
    // Exit code 2 means no emulator was reached; 1 means it answered but refused the verb.
    return 2;
  }
  std::fputs(r.text.c_str(), r.ok ? stdout : stderr);
  return r.ok ? 0 : 1;
}
