// The console layer: every call goes to the curses screen when it is up, and
// to plain standard output and input otherwise.
#include "console/fcux_termio.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "console/fcux_curses.h"
#include "console/fcux_main.h"
#include "console/fcux_misc.h"
#include "port/faux_debug.h"
#include "port/faux_scriptfile.h"

namespace {

// Plain output is shared by the command output of the main thread and the
// status reports of the event thread, under the one lock. A report never
// splits a line: at the start of a line it is written at once; while the
// program waits at its prompt (a line left open for the answer) it is
// written at once on a line of its own and the prompt is shown again; in the
// middle of a line a command is writing it waits for the line's end, which
// comes soon, so nothing held is dropped.
struct PlainOutput {
  std::mutex lock;
  bool atLineStart = true;
  // What has been written of the line still open: the prompt, while the
  // program waits for input.
  std::string openLine;
  bool waitingForInput = false;
  // Once the program ends, reports are no longer held: nothing would write
  // them later.
  bool ending = false;
  std::vector<std::string> held;
};
PlainOutput plain;

// Writes the held reports; the caller holds the lock and flushes.
void WriteHeldReports() {
  for (const std::string& report : plain.held) std::fputs(report.c_str(), stdout);
  plain.held.clear();
}

// Writes the held reports on lines of their own below the open line, then
// what the open line held (the prompt) again; the caller holds the lock.
void WriteHeldReportsBelowOpenLine() {
  if (plain.held.empty()) return;
  std::fputc('\n', stdout);
  WriteHeldReports();
  if (plain.waitingForInput) {
    std::fputs(plain.openLine.c_str(), stdout);
  } else {
    plain.atLineStart = true;
    plain.openLine.clear();
  }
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
    std::lock_guard<std::mutex> hold(plain.lock);
    const char* lineEnd = std::strrchr(text, '\n');
    if (!lineEnd) {
      std::fputs(text, stdout);
      plain.openLine.append(text);
      plain.atLineStart = false;
      return 1;
    }
    // Reports held behind the open line follow its end, before the text's
    // further lines.
    const char* firstEnd = std::strchr(text, '\n');
    std::fwrite(text, 1, static_cast<size_t>(firstEnd + 1 - text), stdout);
    if (!plain.held.empty()) {
      WriteHeldReports();
      std::fflush(stdout);
    }
    std::fputs(firstEnd + 1, stdout);
    plain.openLine.assign(lineEnd + 1);
    plain.atLineStart = plain.openLine.empty();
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
    std::lock_guard<std::mutex> hold(plain.lock);
    plain.held.push_back(std::move(line));
    if (plain.atLineStart) {
      // Shown at once, not left in the output buffer: the main thread may
      // be waiting for a task to end.
      WriteHeldReports();
      std::fflush(stdout);
    } else if (plain.waitingForInput || plain.ending) {
      WriteHeldReportsBelowOpenLine();
    }
    return;
  }
  try {
    clsC.FormatStatusText(text);
  } catch (...) {
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- fcux_PrintStatus: failed\n");
  }
}

void fcux_WriteHeldStatusReports() {
  if (clsC.UseCurses()) return;
  std::lock_guard<std::mutex> hold(plain.lock);
  plain.ending = true;
  WriteHeldReportsBelowOpenLine();
}

int fcux_ReadPlainLine(FILE* in, char* buffer, int count) {
  if (!buffer || count <= 0) return FCUX_INPUT_ENDED;
  // Standard input's lines are read as a script's lines are: a line typed on
  // another system, ending in CR LF, is the same command.
  const FAUX_TEXT_LINE found = faux_ReadTextLine(in, buffer, count - 1, 0);
  if (!found.any) return FCUX_INPUT_ENDED;
  // A part of a line is another command (`container delete 12` cut after
  // its 1); such a line is not handed over at all.
  if (found.nul || found.tooLong) {
    buffer[0] = '\0';
    return found.nul ? FCUX_INPUT_HOLDS_NUL : FCUX_INPUT_TOO_LONG;
  }
  return FCUX_INPUT_LINE;
}

int fcux_GetUserInput(char* buffer, int count) {
  if (!clsC.UseCurses()) {
    {
      // The prompt is out; reports held behind it are written now, and
      // those that come while the line is read are written as they come.
      std::lock_guard<std::mutex> hold(plain.lock);
      plain.waitingForInput = true;
      WriteHeldReportsBelowOpenLine();
      std::fflush(stdout);
    }
    const int got = fcux_ReadPlainLine(stdin, buffer, count);
    std::lock_guard<std::mutex> hold(plain.lock);
    plain.waitingForInput = false;
    return got;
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
