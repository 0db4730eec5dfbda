// The console layer: every call goes to the curses screen when it is up, and
// to plain standard output and input otherwise.
#include "console/fcux_termio.h"

#include <cerrno>
#include <cstdio>

#include "console/fcux_curses.h"
#include "console/fcux_main.h"
#include "console/fcux_misc.h"
#include "port/faux_debug.h"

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
    if (text) std::fputs(text, stdout);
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
    // Status texts come from the event thread while the main thread waits
    // for input: they are shown at once, not left in the output buffer.
    if (text) {
      std::fputs(text, stdout);
      std::fflush(stdout);
    }
    return;
  }
  try {
    clsC.FormatStatusText(text);
  } catch (...) {
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- fcux_PrintStatus: failed\n");
  }
}

int fcux_ReadPlainLine(FILE* in, char* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  int length = 0;
  int c;
  int any = 0;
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
    if (length < count - 1) buffer[length++] = static_cast<char>(c);
  }
  buffer[length] = '\0';
  return any;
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
