// The console layer: every call goes to the curses screen when it is up, and
// to plain standard output and input otherwise.
#include "console/fcux_termio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "console/fcux_curses.h"
#include "console/fcux_main.h"
#include "console/fcux_misc.h"
#include "port/faux_debug.h"

namespace {

// Plain output is shared by the command output of the main thread and the
// status reports of the event thread. A report is written only where a line
// of the command output has ended, so it never lands inside a table row (or
// behind a prompt); one that comes in the middle of a line waits for its end.
std::mutex plainOutputLock;
bool plainAtLineStart = true;
std::deque<std::string> plainHeldReports;
// Reports held while a line stays open (a prompt waiting for its answer)
// keep the newest ones only; those still held when the program ends go
// with it.
constexpr size_t kHeldReportLimit = 64;

void WriteHeldReports() {
  if (plainHeldReports.empty()) return;
  for (const std::string& report : plainHeldReports) std::fputs(report.c_str(), stdout);
  plainHeldReports.clear();
  std::fflush(stdout);
}

}  // namespace

void fcux_initCurses() {
  clsC.InitCurses(&cliInstance);
  fcux_displayBanner(&cliInstance);
}

void fcux_endCurses() {
  if (clsC.UseCurses()) clsC.EndCurses();
}

void fcux_endCursesOnSignal() {
  if (clsC.UseCurses()) clsC.EndCursesOnSignal();
}

void fcux_resetCurses() {
  if (clsC.UseCurses()) clsC.SetNeedToResetCurses();
}

int fcux_PrintOutput(FCUX_ENUM_PAGING paging, FCUX_ENUM_DISPLAY_TOGGLE toggle, const char* text) {
  if (!clsC.UseCurses()) {
    if (!text || !*text) return 1;
    std::lock_guard<std::mutex> hold(plainOutputLock);
    std::fputs(text, stdout);
    plainAtLineStart = text[std::strlen(text) - 1] == '\n';
    if (plainAtLineStart) WriteHeldReports();
    return 1;
  }
  try {
    return clsC.FormatOutputText(paging, toggle, text);
  } catch (...) {
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- fcux_PrintOutput: failed\n");
    return 1;
  }
}

void fcux_PrintStatus(const char* text) {
  if (!clsC.UseCurses()) {
    if (!text || !*text) return;
    // A report is a line of its own.
    std::string line(text);
    if (line.back() != '\n') line += '\n';
    std::lock_guard<std::mutex> hold(plainOutputLock);
    if (plainAtLineStart) {
      // Shown at once, not left in the output buffer: the main thread may
      // be waiting for a task to end.
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      return;
    }
    if (plainHeldReports.size() >= kHeldReportLimit) plainHeldReports.pop_front();
    plainHeldReports.push_back(std::move(line));
    return;
  }
  try {
    clsC.FormatStatusText(text);
  } catch (...) {
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- fcux_PrintStatus: failed\n");
  }
}

int fcux_ReadPlainLine(FILE* in, char* buffer, int count) {
  if (!buffer || count <= 0) return FCUX_INPUT_ENDED;
  int length = 0;
  int c;
  int any = 0;
  int tooLong = 0;
  int nul = 0;
  for (;;) {
    errno = 0;
    c = std::getc(in);
    if (c == EOF) {
      // A signal that interrupts the read (SIGHUP is caught without restart,
      // as it must break the event thread's wait) is not the end of input.
      if (std::ferror(in) && errno == EINTR) {
        std::clearerr(in);
        continue;
      }
      break;
    }
    any = 1;
    if (c == '\n') break;
    // A refused line is still read to its end, so that the next line read
    // is the next line typed.
    if (c == '\0') nul = 1;
    if (length < count - 1)
      buffer[length++] = static_cast<char>(c);
    else
      tooLong = 1;
  }
  buffer[length] = '\0';
  if (!any) return FCUX_INPUT_ENDED;
  // A part of a line is another command (`container delete 12` cut after
  // its 1); such a line is not handed over at all.
  if (nul || tooLong) {
    buffer[0] = '\0';
    return nul ? FCUX_INPUT_HOLDS_NUL : FCUX_INPUT_TOO_LONG;
  }
  return FCUX_INPUT_LINE;
}

int fcux_GetUserInput(char* buffer, int count) {
  if (!clsC.UseCurses()) {
    std::fflush(stdout);
    return fcux_ReadPlainLine(stdin, buffer, count);
  }
  try {
    return clsC.GetUserInput(buffer, count);
  } catch (...) {
    // A reader that keeps failing must not be taken for a stream of lines.
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- fcux_GetUserInput: failed\n");
    if (buffer && count > 0) buffer[0] = '\0';
    return 0;
  }
}

int fcux_TestOutputToDisplay() { return clsC.GetOutputToScreen(); }

void fcux_ForceOutputToDisplay() { clsC.SetOutputToScreen(); }

void fcux_TurnOffOutputToDisplay() { clsC.ClrOutputToScreen(); }

int fcux_TermGetOutputScreenWidth() {
  if (!clsC.UseCurses()) return 79;
  // A resize not drawn yet would give the old width to what is laid out next.
  if (clsC.GetNeedToResetCurses()) clsC.ResetCurses();
  return clsC.WindowWidth() - 1;
}

void fcux_InitOutputToScreen() {
  clsC.SetOutputToScreen();
  clsC.SetLinesOutputToWindow(0);
  clsC.ClrPagingTurnedOff();
}
