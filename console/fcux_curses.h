// The curses console: the output window with paging, the one-line status
// window, the line editor's state and the mutex that serialises screen access.
#pragma once

#include <csignal>
#include <vector>

class CVrenCmdCLI;
struct _win_st;
struct screen;

// Which window a drawing call addresses.
enum FCUX_DISPLAY_WINDOW_TYPE { FCUX_WINDOW_STATUS = 0, FCUX_WINDOW_OUTPUT = 1, FCUX_WINDOW_STANDARD = 2 };

// Takes the curses mutex for one piece of screen work. When it cannot be had
// within the port layer's time limit the work is dropped (Locked() is false):
// drawing from two threads at once would corrupt curses' state.
class FCUX_AUTORELEASE_MUTEX {
 public:
  FCUX_AUTORELEASE_MUTEX(void* mutex, const char* name);
  ~FCUX_AUTORELEASE_MUTEX();
  FCUX_AUTORELEASE_MUTEX(const FCUX_AUTORELEASE_MUTEX&) = delete;
  FCUX_AUTORELEASE_MUTEX& operator=(const FCUX_AUTORELEASE_MUTEX&) = delete;
  bool Locked() const { return m_locked; }

 private:
  void* m_mutex;
  const char* m_name;
  bool m_locked;
};

class CCursesManager {
 public:
  // Key-wait results beside the keys themselves.
  static constexpr int kNoKey = -1;         // no key within the wait
  static constexpr int kResetPending = -2;  // a resize waits to be drawn
  static constexpr int kInputEnded = -3;    // the terminal's input has ended

  CCursesManager();
  ~CCursesManager();
  CCursesManager(const CCursesManager&) = delete;
  CCursesManager& operator=(const CCursesManager&) = delete;

  // Start and end of the screen. InitCurses answers 0 (and leaves the
  // console in plain mode) when standard input and output are not a terminal
  // that curses can drive.
  int InitCurses(CVrenCmdCLI* cli);
  void EndCurses();
  // Restores the terminal from a fatal-signal handler: no lock, no trace.
  void EndCursesOnSignal();
  // While a command runs, Ctrl-C raises SIGINT and ends the program at once
  // (1); while the line editor or the paging prompt reads keys it is a key
  // (0), so that no Ctrl-C typed during a command waits for the next prompt.
  void SetInterruptKeySignals(int on);
  // Rebuilds the screen at the current terminal size (the lazy reset).
  void ResetCurses();

  // Output window text (1 go on, 0 the user stopped at a paging prompt) and
  // the status line.
  int FormatOutputText(int paging, int toggle, const char* text);
  void FormatStatusText(const char* text);
  void FormatStatusInfo();
  // The line editor: 1 a line was entered, 0 after Ctrl-C.
  int GetUserInput(char* buffer, int count);

  // Flags.
  void SetUsePaging() { m_usePaging = 1; }
  void ClrUsePaging() { m_usePaging = 0; }
  int GetUsePaging() const { return m_usePaging; }
  void SetOutputToScreen() { m_outputToScreen = 1; }
  void ClrOutputToScreen() { m_outputToScreen = 0; }
  int GetOutputToScreen() const { return m_outputToScreen; }
  void SetPagingTurnedOff() { m_pagingTurnedOff = 1; }
  void ClrPagingTurnedOff() { m_pagingTurnedOff = 0; }
  int GetPagingTurnedOff() const { return m_pagingTurnedOff; }
  void SetEnteringCommand() { m_enteringCommand = 1; }
  void ClrEnteringCommand() { m_enteringCommand = 0; }
  int GetEnteringCommand() const { return m_enteringCommand; }
  // Safe inside a signal handler: only sets the flag.
  void SetNeedToResetCurses() { m_needReset = 1; }
  void ClrNeedToResetCurses() { m_needReset = 0; }
  int GetNeedToResetCurses() const { return m_needReset; }
  void SetLinesOutputToWindow(int lines) { m_linesOutput = lines; }
  void IncLinesOutputToWindow() { ++m_linesOutput; }
  void DecLinesOutputToWindow() { --m_linesOutput; }
  int GetLinesOutputToWindow() const { return m_linesOutput; }
  void SetUseCurses() { m_useCurses = 1; }
  int UseCurses() const { return m_useCurses; }
  void ToggleKeyState() { m_insertState = !m_insertState; }
  int GetInsertKeyState() const { return m_insertState; }
  const char* GetKeyStateText() const { return m_insertState ? "<INS>" : "<OVR>"; }

  // Windows.
  _win_st* GetStdScreen() const { return m_stdScreen; }
  _win_st* GetWinOutput() const { return m_winOutput; }
  _win_st* GetWinStatus() const { return m_winStatus; }
  void SetStdScreen(_win_st* w) { m_stdScreen = w; }
  void SetWinOutput(_win_st* w) { m_winOutput = w; }
  void SetWinStatus(_win_st* w) { m_winStatus = w; }
  _win_st* GetWindow(FCUX_DISPLAY_WINDOW_TYPE type) const;
  int WindowWidth() const;
  int WindowHeight() const;

  // The output cursor.
  void SetOutputCursorXYLoc(int row, int column) {
    m_outRow = row;
    m_outColumn = column;
  }
  int GetYLoc() const { return m_outRow; }
  int GetXLoc() const { return m_outColumn; }
  void MoveOutputCursor(int row, int column);
  void ScrollOutputWindow();
  void* GetMutexCursesProtection() const { return m_mutex; }

 private:
  // The one drawing primitive; see the .cpp.
  void DoPrint(FCUX_DISPLAY_WINDOW_TYPE window, int row, int column, const char* text, int newRow, int newColumn,
               int scroll);
  int PrintOutput(int row, int column, const char* text, int newRow, int newColumn);
  void PrintStatus(const char* text);
  int DoOutputPaging();
  void CreateWindows();
  // Width of the status line's text field.
  int StatusTextWidth() const;

  // Keys. GetChar waits for one key (escape sequences read whole); WaitKey
  // answers kNoKey when `ms` passed without one. Both answer kInputEnded when
  // the terminal's input has ended, and kResetPending (when asked) once a
  // resize waits to be drawn.
  int GetChar(int stopOnReset = 0);
  int WaitKey(int ms, int stopOnReset);
  void PrintInput(int oldIndex, int newIndex, int shown, int blanks);
  void ReplaceEditLine(const char* text, int count);

  int m_editCursor;
  char* m_editBuffer;
  char* m_promptCopy;
  int m_promptRow;
  void* m_mutex;
  _win_st* m_stdScreen;
  _win_st* m_winOutput;
  _win_st* m_winStatus;
  int m_insertState;
  int m_interruptKeySignals;
  int m_useCurses;
  volatile std::sig_atomic_t m_needReset;
  int m_enteringCommand;
  int m_outputToScreen;
  int m_usePaging;
  int m_pagingTurnedOff;
  int m_linesOutput;
  int m_outRow;
  int m_outColumn;

  // Beyond the fields of the console state: the curses screen and the
  // interpreter whose prompt the editor shows.
  screen* m_screen;
  std::vector<screen*> m_oldScreens;  // replaced by a resize, never used again
  CVrenCmdCLI* m_cli;
};

extern CCursesManager clsC;
