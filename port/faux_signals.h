// Signal handling: one table of the signals the program catches, one general
// handler, and the console's two hooks (end curses, reset the window).
#pragma once

// What the general handler does after a row's callback.
enum FAUX_SIGNAL_ACTION {
  FAUX_SIG_DEFAULT = 0,    // restore the default disposition and raise again
  FAUX_SIG_NO_CHANGE = 1,  // nothing: the next one meets the default
  FAUX_SIG_GENERAL = 2,    // stay caught
};

struct FAUX_SIGNAL_ROW {
  int signal;
  const char* name;
  void (*callback)();
  int action;
};

// The table, ended by a row whose signal is 0.
extern const FAUX_SIGNAL_ROW faux_clsSignals[];

// Registers the console's functions (null allowed): `exitFunction` ends
// curses before a fatal signal ends the process, `resetFunction` asks the
// console to redraw after a window size change. Then installs the table.
void FsaUxInitSignal(void (*exitFunction)(), void (*resetFunction)());
// Installs the general handler for every row of the table.
void faux_InitSignal();
// Installs the general handler for the window-size row only.
void FsaUxInitWindowResizeSignal();

void faux_generalHandler(int signal);
void faux_catchKillAifThread();
void faux_catchResetWindow();
void faux_cleanUpCurses();
void faux_catchLeftOverSignal(int signal);

// The row's name of a signal, or null when no row has it.
const char* faux_mbSignalName(int signal);
