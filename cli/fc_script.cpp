// Script files (a command line beginning with "@" runs a file's lines as
// command lines) and the output log that copies command output to a file.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/vrencli.h"
#include "port/faux_scriptfile.h"
#include "port/faux_status.h"

namespace {

// Room of one script line: longer lines are refused rather than run in
// pieces, since a piece of a command is a different command.
constexpr int kScriptLineRoom = 511;
// A "line" this long without an end is no text file (a device that never
// ends a line, say): the script is stopped rather than read for ever.
constexpr long kScriptLineGiveUp = 65536;
constexpr size_t kLineBufferSize = 1024;
// After this many lines a script is stopped (result 2).
constexpr unsigned kScriptLineLimit = 4098;
// Scripts may run scripts, up to this depth; a script that runs itself would
// otherwise nest until the process runs out of files.
constexpr int kScriptDepthLimit = 16;

// Result of ExecFromFile beside 0 (ran to its end), 1 (not found) and 2
// (stopped early): the script was refused or stopped and the reason has been
// shown.
constexpr unsigned FC_EXEC_REFUSED = 3;

// The files of the scripts being run, outermost first. A script that is on it
// is not run again: a script that runs itself twice would double its work at
// every level.
std::vector<FAUX_FILE_IDENTITY> runningScripts;

struct RunningScript {
  explicit RunningScript(const FAUX_FILE_IDENTITY& identity) { runningScripts.push_back(identity); }
  ~RunningScript() { runningScripts.pop_back(); }
};

bool AlreadyRunning(const FAUX_FILE_IDENTITY& identity) {
  for (const FAUX_FILE_IDENTITY& running : runningScripts)
    if (running == identity) return true;
  return false;
}

// Reads one line into `line` (room for kScriptLineRoom characters and the
// terminator): the text before its first CR or LF. Sets `tooLong` when that
// text is longer than the room, `nul` when the line holds a NUL character
// (which would end the command inside it), `endless` when no line end came
// within kScriptLineGiveUp characters. Answers 0 at the end of the file.
int ReadScriptLine(FILE* file, char* line, int& tooLong, int& nul, int& endless) {
  const FAUX_TEXT_LINE found = faux_ReadTextLine(file, line, kScriptLineRoom, kScriptLineGiveUp);
  tooLong = found.tooLong;
  nul = found.nul;
  endless = found.endless;
  return found.any;
}

}  // namespace

unsigned CVrenCmdCLI::ExecFromFile(const char* name) {
  std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBufferSize]);
  if (!line) return 2;
  const std::string typed(name ? name : "");
  if (runningScripts.size() >= static_cast<size_t>(kScriptDepthLimit)) {
    DisplayOutputF("The script '%s' was not run: scripts may run other scripts only %d deep.\n", typed.c_str(),
                   kScriptDepthLimit);
    return FC_EXEC_REFUSED;
  }

  // Double quotes are dropped, so a quoted name with blanks works.
  std::string path;
  for (char c : typed)
    if (c != '"') path += c;
  // A path that names no readable file (a directory among them) is reported
  // as a missing one.
  FAUX_FILE_IDENTITY identity{};
  FILE* file = faux_OpenScriptFile(path.c_str(), &identity);
  if (!file) return 1;
  if (AlreadyRunning(identity)) {
    std::fclose(file);
    DisplayOutputF("The script '%s' was not run: it is already running.\n", typed.c_str());
    return FC_EXEC_REFUSED;
  }

  RunningScript running(identity);
  unsigned pieces = 0;
  int stopped = 0;
  int tooLong = 0;
  int nul = 0;
  int endless = 0;
  while (ReadScriptLine(file, line.get(), tooLong, nul, endless)) {
    if (std::ferror(file)) break;  // a line cut by a failed read is not run
    if (endless) {
      DisplayOutputF("Line %u of '%s' does not end within %ld characters; the script was stopped.\n", pieces + 1,
                     typed.c_str(), kScriptLineGiveUp);
      stopped = 1;
      break;
    }
    if (nul)
      DisplayOutputF("Line %u of '%s' holds a NUL character and was not run.\n", pieces + 1, typed.c_str());
    else if (tooLong)
      DisplayOutputF("Line %u of '%s' is longer than %d characters and was not run.\n", pieces + 1, typed.c_str(),
                     kScriptLineRoom);
    else
      SendLine(CFCString(line.get()));
    if (++pieces >= kScriptLineLimit) {
      stopped = 1;
      break;
    }
  }
  // A read that failed is no end of the script: the rest was not run.
  if (!stopped && std::ferror(file)) {
    const int err = errno;
    std::fclose(file);
    DisplayOutputF("Line %u of '%s' could not be read (%s); the script was stopped.\n", pieces + 1, typed.c_str(),
                   faux_ErrnoText(err));
    return FC_EXEC_REFUSED;
  }
  std::fclose(file);
  return stopped ? 2 : 0;
}

int CVrenCmdCLI::StartLoggingOutput(const char* path, int append) {
  if (m_logFile) {
    std::fclose(m_logFile);
    m_logFile = nullptr;
  }
  if (!path) return 0;
  m_logFile = std::fopen(path, append ? "a" : "w");
  if (!m_logFile) return 0;
  // Line by line, so the log holds every finished line even when the
  // program is ended by a signal.
  std::setvbuf(m_logFile, nullptr, _IOLBF, 0);
  return 1;
}

int CVrenCmdCLI::StopLoggingOutput() {
  if (!m_logFile) return 0;
  std::fclose(m_logFile);
  m_logFile = nullptr;
  return 1;
}
