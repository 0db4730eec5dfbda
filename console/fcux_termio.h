// The console layer the rest of the program calls: text output, the status
// line, reading a command line and the output-to-screen state. Each call uses
// the curses screen when it is up and plain standard output and input otherwise.
#pragma once

#include <cstdio>

// May a text stop at a paging prompt?
enum FCUX_ENUM_PAGING { FCUX_PAGING_OFF = 0, FCUX_PAGING_ON = 1 };

// How a text is shown: 0 is the echo of a command about to run; 1 and 2 show
// it as it stands.
enum FCUX_ENUM_DISPLAY_TOGGLE { FCUX_DISPLAY_ECHO = 0, FCUX_DISPLAY_TEXT = 1, FCUX_DISPLAY_QUIET = 2 };

// Starts the curses screen (plain output when standard input and output are
// not a terminal) and shows the banner.
void fcux_initCurses();
void fcux_endCurses();
// The port layer's exit hook for fatal signals: gives the terminal back
// without taking a lock.
void fcux_endCursesOnSignal();
// Asks for the screen to be rebuilt at the next output; safe in a signal handler.
void fcux_resetCurses();
// 1 go on, 0 the user stopped at a paging prompt.
int fcux_PrintOutput(FCUX_ENUM_PAGING paging, FCUX_ENUM_DISPLAY_TOGGLE toggle, const char* text);
// A status report from the event thread. In plain mode it is a line of its
// own and never splits a line: one that comes while a command writes a line
// follows that line; one that comes at the prompt is written at once, and
// the prompt again below it.
void fcux_PrintStatus(const char* text);
// Writes the reports still held behind an unfinished line, as the program
// ends; reports that come after it are written at once.
void fcux_WriteHeldStatusReports();
// What a line read answers. A plain line that does not fit the buffer, or
// holds a NUL character, is refused whole: nothing of it is handed over.
enum FCUX_ENUM_INPUT {
  FCUX_INPUT_ENDED = 0,  // end of input (and Ctrl-C in the line editor)
  FCUX_INPUT_LINE = 1,
  FCUX_INPUT_TOO_LONG = 2,
  FCUX_INPUT_HOLDS_NUL = 3,
};
// Reads one line of at most count - 1 characters into buffer.
int fcux_GetUserInput(char* buffer, int count);
int fcux_TestOutputToDisplay();
void fcux_ForceOutputToDisplay();
void fcux_TurnOffOutputToDisplay();
int fcux_TermGetOutputScreenWidth();
void fcux_InitOutputToScreen();
// Records a line in the command history of the given size.
void fcux_AddCommandToList(int size, const char* line);

// Reads one line from `in` into buffer, as a script's lines are read (the
// text before the first CR or LF); a longer line, or one holding a NUL
// character, is read to its end and refused (FCUX_INPUT_TOO_LONG,
// FCUX_INPUT_HOLDS_NUL).
int fcux_ReadPlainLine(FILE* in, char* buffer, int count);
