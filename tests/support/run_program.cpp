// Child-process runner for the end-to-end tests: pipes for all three streams,
// a poll loop so that a large output never blocks the child.
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "port/faux_ctrprep.h"
#include "support/bound_log.h"

extern char** environ;

namespace {

// Returns the variable's value, or `fallback` when it is unset or set to the empty string; with
// QRTCLI set to "" this gives "build/bin/qrtcli".
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Names the programs under test in the environment, for tests and for the
// children they start, unless the caller's environment names them already.
const bool environmentSet = [] {
  // An overwrite flag of 0 keeps any value the caller's environment already gives. These run
  // during static initialisation, so RunProgram copies them from environ into every child it
  // starts.
  setenv("QRTCLI", QRT_DEFAULT_QRTCLI, 0);
  setenv("CTLEMU", QRT_DEFAULT_CTLEMU, 0);
  setenv("QRT_SOURCE_DIR", QRT_DEFAULT_SOURCE_DIR, 0);
  setenv("QRT_BINARY_DIR", QRT_DEFAULT_BINARY_DIR, 0);
  // The stand-ins for the host's disk tools are built beside the emulator.
  const std::string emulator = EnvOr("CTLEMU", QRT_DEFAULT_CTLEMU);
  // The emulator's directory is everything before its last '/', so "build/bin/ctlemu" gives
  // "build/bin". A path with no '/' makes rfind return npos, and substr(0, npos) keeps the whole
  // path.
  setenv(FAUX_HOST_TOOLS_ENV, emulator.substr(0, emulator.rfind('/')).c_str(), 0);
  return true;
}();

}  // namespace

std::string QrtcliPath() { return EnvOr("QRTCLI", "build/bin/qrtcli"); }
std::string CtlemuPath() { return EnvOr("CTLEMU", "build/bin/ctlemu"); }
std::string SourceDir() { return EnvOr("QRT_SOURCE_DIR", "."); }

namespace {

// `envStrings` is taken by value because envp points into its buffers, which must stay alive until
// execve.
ProgramResult Run(const std::string& path, const std::vector<std::string>& args, const std::string& input,
                  std::vector<std::string> envStrings, int timeoutSeconds, const CallSite& where) {
  const auto start = std::chrono::steady_clock::now();
  // Close-on-exec keeps these ends out of any program exec'd from this process. dup2 clears the
  // flag on descriptors 0 to 2, so the child still keeps those.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // argv[0] is the path itself.
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // It ends with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test process died between fork and prctl, no death signal would come; a different
    // parent pid means that happened, so the child exits at once.
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // execve returns only on failure, which the result then shows as exit status 127.
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends so its reads see end-of-file once the child's copies close.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Ignoring SIGPIPE for the whole process makes a write to a child that has exited fail with
  // EPIPE instead of killing the test.
  signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  // Output is read while input is written, so a child that prints much before reading its input
  // cannot stall. The loop ends only when both output pipes report end-of-file or an error.
  while (outOpen || errOpen) {
    struct pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outOpen) { fds[n] = {out[0], POLLIN, 0}; outIdx = n++; }
    if (errOpen) { fds[n] = {err[0], POLLIN, 0}; errIdx = n++; }
    if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; inIdx = n++; }
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()).count();
    // Past the deadline the child gets SIGKILL once, and polling goes on in one-second steps until
    // its pipes close.
    if (left <= 0) {
      if (!killed) kill(pid, SIGKILL);
      killed = true;
      left = 1000;
    }
    int r = poll(fds, n, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      // POLLHUP with no data left makes read return 0, which marks the stream closed, as a read
      // error does.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) dst.append(buf, got);
      else open = false;
    };
    drain(outIdx, out[0], result.out, outOpen);
    drain(errIdx, err[0], result.err, errOpen);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // Writes can be partial; `written` is the offset of the next byte to send.
      ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += w;
      // A failed write, such as EPIPE, drops the rest of the input.
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // Neither field changes unless the status says how the child ended: exitStatus stays -1 and
  // signal stays 0.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  const std::string file = where.file;
  // For example "run qrtcli foo_test.cpp:42". rfind returning npos adds to 0, which keeps the
  // whole name.
  const std::string what = "run " + path.substr(path.rfind('/') + 1) + " " + file.substr(file.rfind('/') + 1) + ":" +
                           std::to_string(where.line);
  // The last argument is true only when the child was not killed at the deadline.
  NoteBoundedWait(what.c_str(), std::chrono::steady_clock::now() - start, std::chrono::seconds(timeoutSeconds), !killed);
  return result;
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& input, const std::map<std::string, std::string>& env,
                         int timeoutSeconds, CallSite where) {
  std::vector<std::string> envStrings;
  // Inherited entries whose name `env` also gives are dropped, so each name appears only once. An
  // entry without '=' uses its whole text as the name.
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    std::string key = s.substr(0, s.find('='));
    if (!env.count(key)) envStrings.push_back(s);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  return Run(path, args, input, std::move(envStrings), timeoutSeconds, where);
}

ProgramResult RunProgramInEnvironment(const std::string& path, const std::vector<std::string>& args,
                                      const std::string& input,
                                      const std::map<std::string, std::string>& env,
                                      int timeoutSeconds, CallSite where) {
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  return Run(path, args, input, std::move(envStrings), timeoutSeconds, where);
}
