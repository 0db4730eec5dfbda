// The curses console: start, end and rebuild of the screen, the drawing
// primitive, command output with paging, the status line and key reading.
#define NCURSES_NOMACROS 1
#include "console/fcux_curses.h"

#include <curses.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/fcux_termio.h"
#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_debug_ext.h"
#include "port/faux_signals.h"
#include "port/faux_sync.h"
#include "port/faux_term.h"

CCursesManager clsC;

namespace {

constexpr u32 kPagingPromptWide = 1225;
constexpr u32 kPagingPromptMedium = 1226;
constexpr u32 kPagingPromptNarrow = 1227;

// Keys are waited for without the curses mutex, in steps of kKeyWaitStepMs,
// so the event thread can draw the status line while nobody types; the mutex
// is held only to take a key that has already arrived.
constexpr int kKeyWaitStepMs = 50;
// Input that is there to read but gives curses no key, several times in a
// row, means the terminal's input has ended (hang-up, end of file).
constexpr int kEmptyReadsForEnd = 5;
// How long the rest of an escape sequence may take to arrive.
constexpr int kEscapeFollowMs = 200;
constexpr int kEscapeDelayMs = 100;
constexpr int kCarriageReturnPauseMs = 50;
// How long an interrupt waits for a drawing on another thread to end before
// it gives the terminal back all the same (a drawing takes far less).
constexpr unsigned kSignalDrawingWaitMs = 1000;

constexpr int kKeyCtrlC = 3;
constexpr int kKeyEscape = 27;
constexpr int kKeyCarriageReturn = 13;
constexpr int kKeyNewline = 10;

std::string FetchMessage(u32 id) {
  char text[256] = "";
  u32 size = sizeof text;
  if (FsaGetStringA(text, &size, id) != FSA_MSG_OK) return std::string();
  text[sizeof text - 1] = '\0';
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// FCUX_AUTORELEASE_MUTEX

FCUX_AUTORELEASE_MUTEX::FCUX_AUTORELEASE_MUTEX(void* mutex, const char* name)
    : m_mutex(mutex), m_name(name), m_locked(false) {
  if (!m_mutex) {
    // Before curses starts there is no second drawer and nothing to lock.
    m_locked = true;
    return;
  }
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 5, ">> FCUX_AUTORELEASE_MUTEX: FAUX_MUTEX_TRYLOCK: %-12.12s: attempt to lock\n",
                     m_name);
  try {
    m_locked = faos_WaitForAndGetMutex(m_mutex) != 0;
  } catch (...) {
    m_locked = false;
  }
  if (!m_locked)
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "-- FCUX_AUTORELEASE_MUTEX: %-12.12s: not locked, drawing dropped\n", m_name);
}

FCUX_AUTORELEASE_MUTEX::~FCUX_AUTORELEASE_MUTEX() {
  if (!m_mutex || !m_locked) return;
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 5, "<< FCUX_AUTORELEASE_MUTEX: FAUX_MUTEX_UNLOCK:  %-12.12s\n", m_name);
  try {
    faos_ReleaseMutex(m_mutex);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// CCursesManager: state

CCursesManager::CCursesManager()
    : m_editCursor(0),
      m_editBuffer(nullptr),
      m_promptCopy(nullptr),
      m_promptRow(0),
      m_mutex(nullptr),
      m_stdScreen(nullptr),
      m_winOutput(nullptr),
      m_winStatus(nullptr),
      m_insertState(1),
      m_interruptKeySignals(0),
      m_useCurses(0),
      m_needReset(0),
      m_enteringCommand(0),
      m_outputToScreen(1),
      m_usePaging(1),
      m_pagingTurnedOff(0),
      m_linesOutput(0),
      m_outRow(0),
      m_outColumn(0),
      m_screen(nullptr),
      m_cli(nullptr) {}

// The mutex is left in place: an adapter's event thread may still print a
// status line while the process exits.
CCursesManager::~CCursesManager() {}

WINDOW* CCursesManager::GetWindow(FCUX_DISPLAY_WINDOW_TYPE type) const {
  switch (type) {
    case FCUX_WINDOW_STATUS: return m_winStatus;
    case FCUX_WINDOW_OUTPUT: return m_winOutput;
    default: return m_stdScreen;
  }
}

int CCursesManager::WindowWidth() const { return COLS; }

int CCursesManager::WindowHeight() const { return LINES; }

void CCursesManager::MoveOutputCursor(int row, int column) {
  SetOutputCursorXYLoc(row, column);
  if (m_winOutput) wmove(m_winOutput, row, column);
}

void CCursesManager::ScrollOutputWindow() {
  if (m_winOutput) wscrl(m_winOutput, 1);
}

// ---------------------------------------------------------------------------
// Start, end, rebuild

void CCursesManager::CreateWindows() {
  const int outputRows = std::max(LINES - 1, 1);
  m_winOutput = newwin(outputRows, COLS, 0, 0);
  if (m_winOutput) {
    scrollok(m_winOutput, TRUE);
    keypad(m_winOutput, TRUE);
  }
  m_winStatus = newwin(1, COLS, std::max(LINES - 1, 0), 0);
}

int CCursesManager::InitCurses(CVrenCmdCLI* cli) {
  m_cli = cli;
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "-> InitCurses\n");
  // The screen needs a terminal on both sides; otherwise the console stays
  // plain, as it would with -s.
  if (!faux_TermIsInteractive()) {
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- InitCurses: not a terminal, plain output\n");
    return 0;
  }
  if (!m_mutex) {
    char name[] = "CursesMutex";
    try {
      m_mutex = faos_CreateMutex(name);
    } catch (...) {
      m_mutex = nullptr;
    }
    if (!m_mutex) return 0;
  }
  {
    FCUX_AUTORELEASE_MUTEX guard(m_mutex, "InitCurses");
    m_screen = newterm(nullptr, stdout, stdin);
    if (!m_screen) {
      FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- InitCurses: the terminal cannot be driven, plain output\n");
      return 0;
    }
    set_term(m_screen);
    m_useCurses = 1;
    set_escdelay(kEscapeDelayMs);
    m_stdScreen = stdscr;
    wrefresh(m_stdScreen);
    CreateWindows();
    SetOutputCursorXYLoc(0, 0);
    m_linesOutput = 0;
    m_pagingTurnedOff = 0;
    noecho();
    raw();
    // Ctrl-C raises SIGINT whenever no key is being read.
    m_interruptKeySignals = 1;
    faux_TermSetInterruptKey(1);
    m_needReset = 0;
    const char* term = std::getenv("TERM");
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4,
                       "-- InitCurses: TERM='%s', width=%d, height=%d, size=(0,0)->(%d,%d), "
                       "FCUX_LAST_OUTPUT_LINE=%d\n",
                       term ? term : "", COLS, LINES, LINES - 2, COLS - 1, LINES - 2);
    FsaUxInitSignal(fcux_endCursesOnSignal, fcux_resetCurses);
  }
  FormatStatusInfo();
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- InitCurses\n");
  return 1;
}

void CCursesManager::EndCurses() {
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "-> EndCurses\n");
  // The terminal is given back even when the mutex could not be had: the
  // process is about to end.
  FCUX_AUTORELEASE_MUTEX guard(m_mutex, "EndCurses");
  if (m_stdScreen) {
    echo();
    noraw();
    endwin();
  }
  m_stdScreen = nullptr;
  m_winOutput = nullptr;
  m_winStatus = nullptr;
  FsaUxInitSignal(nullptr, nullptr);
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- EndCurses\n");
}

void CCursesManager::SetInterruptKeySignals(int on) {
  // Under the mutex: a resize rebuilt on another thread sets the mode again.
  FCUX_AUTORELEASE_MUTEX guard(m_mutex, "INTERRUPT");
  m_interruptKeySignals = on;
  if (m_stdScreen) faux_TermSetInterruptKey(on);
}

void CCursesManager::EndCursesOnSignal() {
  // A drawing on another thread (the event thread's status line) ends before
  // the screen does, and none starts after it: the mutex is kept until the
  // process ends by the signal. A drawer that does not let go in time does
  // not keep the terminal from being given back.
  if (m_mutex) faux_HoldMutexForSignal(m_mutex, kSignalDrawingWaitMs);
  if (m_stdScreen) endwin();
}

void CCursesManager::ResetCurses() {
  FCUX_AUTORELEASE_MUTEX guard(m_mutex, "ResetCurses");
  if (!guard.Locked()) return;
  // Another thread may have rebuilt the screen while this one waited.
  if (!m_needReset) return;
  m_needReset = 0;
  if (!m_stdScreen || !m_screen) return;
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "-> ResetCurses\n");

  // A new curses screen reads the terminal's new size. The old one and its
  // windows are kept (curses cannot reliably release a screen once another
  // has replaced it) but are not used again.
  endwin();
  SCREEN* old = m_screen;
  SCREEN* fresh = newterm(nullptr, stdout, stdin);
  if (!fresh) {
    set_term(old);
    wrefresh(m_stdScreen);
    return;
  }
  m_screen = fresh;
  set_term(fresh);
  m_oldScreens.push_back(old);
  set_escdelay(kEscapeDelayMs);
  m_stdScreen = stdscr;
  wrefresh(m_stdScreen);
  CreateWindows();
  if (m_winOutput) {
    touchwin(m_winOutput);
    wrefresh(m_winOutput);
  }
  if (m_winStatus) {
    touchwin(m_winStatus);
    wrefresh(m_winStatus);
  }
  noecho();
  raw();
  faux_TermSetInterruptKey(m_interruptKeySignals);
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- ResetCurses: width=%d, height=%d\n", COLS, LINES);

  m_linesOutput = 0;
  MoveOutputCursor(0, 0);
  FormatStatusInfo();
  if (m_enteringCommand && m_promptCopy && m_editBuffer) {
    std::string line = std::string(m_promptCopy) + m_editBuffer;
    const int cols = std::max(COLS, 1);
    const int at = static_cast<int>(std::strlen(m_promptCopy)) + m_editCursor;
    m_promptRow = 0;
    DoPrint(FCUX_WINDOW_OUTPUT, 0, 0, line.c_str(), at / cols, at % cols, 0);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- ResetCurses\n");
}

// ---------------------------------------------------------------------------
// Drawing

// Writes `text` at (row, column) of one window and leaves the output cursor
// at (newRow, newColumn); `scroll` scrolls the output window by one line
// afterwards. A status-window text leaves the output cursor where it was.
void CCursesManager::DoPrint(FCUX_DISPLAY_WINDOW_TYPE window, int row, int column, const char* text, int newRow,
                             int newColumn, int scroll) {
  if (m_needReset) ResetCurses();
  FCUX_AUTORELEASE_MUTEX guard(m_mutex, window == FCUX_WINDOW_STATUS ? "STATUS" : "OUTPUT");
  if (!guard.Locked()) return;
  WINDOW* target = GetWindow(window);
  if (!target || !m_winOutput) return;
  const int savedRow = m_outRow;
  const int savedColumn = m_outColumn;
  const int length = text ? static_cast<int>(std::strlen(text)) : 0;
  // Writing into the last column of the last row has scrolled already.
  if (scroll && row >= LINES - 2 && column + length >= COLS) scroll = 0;
  if (wmove(target, row, column) != ERR && length > 0) waddnstr(target, text, length);
  if (window == FCUX_WINDOW_STATUS) {
    touchwin(target);
    wrefresh(target);
    newRow = savedRow;
    newColumn = savedColumn;
  }
  if (scroll) ScrollOutputWindow();
  MoveOutputCursor(newRow, newColumn);
  wrefresh(m_winOutput);
}

int CCursesManager::PrintOutput(int row, int column, const char* text, int newRow, int newColumn) {
  if (newRow > row) IncLinesOutputToWindow();
  const int lastRow = LINES - 2;
  int scroll = 0;
  int prompt = 0;
  if (row > lastRow || newRow > lastRow) {
    row = newRow = lastRow;
    scroll = 1;
    if (m_usePaging && m_linesOutput > LINES - 5) prompt = 1;
  }
  DoPrint(FCUX_WINDOW_OUTPUT, row, column, text, newRow, newColumn, scroll);
  return prompt ? DoOutputPaging() : 1;
}

int CCursesManager::FormatOutputText(int paging, int toggle, const char* text) {
  if (m_needReset) ResetCurses();
  const int pagingForText = paging == 1 && !m_pagingTurnedOff;
  if (pagingForText)
    SetUsePaging();
  else
    ClrUsePaging();
  if (!m_outputToScreen || !text || !*text) return 1;

  // The whole text is kept, however long (it is not cut to a fixed buffer).
  std::string all = toggle == 0 ? std::string("Executing: ") + text : std::string(text);
  int row = m_outRow;
  int column = m_outColumn;
  size_t at = 0;
  int stopped = 0;
  for (;;) {
    const int cols = COLS;
    const size_t restLength = all.size() - at;
    const size_t newline = all.find('\n', at);
    const bool hasNewline = newline != std::string::npos;
    if (!hasNewline && column + static_cast<long>(restLength) <= cols) break;
    const size_t room = column < cols ? static_cast<size_t>(cols - column) : 0;
    size_t pieceLength;
    bool cutAtWidth;
    // A newline right at the window's edge ends the piece too, so a line of
    // exactly the window's width is not followed by an empty one.
    if (restLength > room && (!hasNewline || newline - at > room)) {
      pieceLength = room;
      cutAtWidth = true;
    } else {
      pieceLength = newline - at;
      cutAtWidth = false;
    }
    if (cutAtWidth && pagingForText) ClrUsePaging();
    std::string piece = all.substr(at, pieceLength);
    const int result = PrintOutput(row, column, piece.c_str(), row + 1, 0);
    at += pieceLength + (cutAtWidth ? 0 : 1);
    row = m_outRow;
    column = m_outColumn;
    if (!result) {
      stopped = 1;
      break;
    }
  }
  if (pagingForText) SetUsePaging();
  if (!stopped && at < all.size()) {
    std::string rest = all.substr(at);
    PrintOutput(row, column, rest.c_str(), row, column + static_cast<int>(rest.size()));
  }
  return stopped ? 0 : 1;
}

int CCursesManager::DoOutputPaging() {
  const int cols = COLS;
  std::string prompt = FetchMessage(kPagingPromptWide);
  if (static_cast<int>(prompt.size()) > cols) prompt = FetchMessage(kPagingPromptMedium);
  if (static_cast<int>(prompt.size()) > cols) prompt = FetchMessage(kPagingPromptNarrow);
  if (static_cast<int>(prompt.size()) >= cols) prompt = prompt.substr(prompt.size() - std::max(cols - 1, 0));

  const int row = m_outRow;
  const int column = m_outColumn;
  const int lastRow = LINES - 2;
  DoPrint(FCUX_WINDOW_OUTPUT, lastRow, 0, prompt.c_str(), lastRow, static_cast<int>(prompt.size()), 0);
  // The prompt takes Ctrl-C as its key; the command's output goes on after it.
  SetInterruptKeySignals(0);
  int key;
  for (;;) {
    key = GetChar();
    if (key == kInputEnded) {
      key = kKeyCtrlC;
      break;
    }
    if (key == 'q' || key == 'Q' || key == 'c' || key == 'C' || key == ' ' || key == kKeyNewline || key == kKeyCtrlC)
      break;
  }
  SetInterruptKeySignals(1);
  DoPrint(FCUX_WINDOW_OUTPUT, lastRow, 0, std::string(prompt.size(), ' ').c_str(), row, column, 0);
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- DoOutputPaging: key 0%o\n", static_cast<unsigned>(key));

  switch (key) {
    case 'q':
    case 'Q':
      DoPrint(FCUX_WINDOW_OUTPUT, lastRow, 0, "\n", row, 0, 0);
      ClrOutputToScreen();
      SetPagingTurnedOff();
      return 1;
    case 'c':
    case 'C':
      SetPagingTurnedOff();
      return 1;
    case ' ':
      m_linesOutput = 0;
      ClrPagingTurnedOff();
      return 1;
    case kKeyNewline:
      if (m_linesOutput > 0) DecLinesOutputToWindow();
      return 1;
    default:  // Ctrl-C
      ClrOutputToScreen();
      SetPagingTurnedOff();
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Status line

int CCursesManager::StatusTextWidth() const {
  if (FsaUxDbgFileGetLevel() >= 1) {
    const char* name = FsaUxDbgFileGetName();
    return COLS - 13 - static_cast<int>(name ? std::strlen(name) : 0);
  }
  return COLS - 9;
}

void CCursesManager::PrintStatus(const char* text) { DoPrint(FCUX_WINDOW_STATUS, 0, 0, text, 0, 0, 0); }

void CCursesManager::FormatStatusText(const char* text) {
  if (m_needReset) ResetCurses();
  if (!text || !*text) return;
  // The status line holds one line: a line end in the text would clear the
  // rest of the row, the key-state field with it.
  const size_t lineLength = std::strcspn(text, "\r\n");
  int width = StatusTextWidth();
  if (width < 0) width = COLS;
  width = std::min({width, COLS, 2047});
  if (width < 0) width = 0;
  std::string field(text, std::min(lineLength, static_cast<size_t>(width)));
  field.resize(static_cast<size_t>(width), ' ');
  PrintStatus(field.c_str());
}

void CCursesManager::FormatStatusInfo() {
  if (m_needReset) ResetCurses();
  const bool tracing = FsaUxDbgFileGetLevel() >= 1;
  const char* name = tracing ? FsaUxDbgFileGetName() : nullptr;
  const size_t nameLength = name ? std::strlen(name) : 0;
  if (nameLength + std::strlen(GetKeyStateText()) + 4 >= 255) return;
  std::string field = tracing ? std::string(" <") + name + "> " + GetKeyStateText() : std::string(" ") + GetKeyStateText();
  int column = StatusTextWidth();
  if (column < 0) column = 0;
  const int room = std::max(COLS - column, 0);
  if (static_cast<int>(field.size()) > room) field.resize(static_cast<size_t>(room));
  DoPrint(FCUX_WINDOW_STATUS, 0, column, field.c_str(), 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Keys

int CCursesManager::WaitKey(int ms, int stopOnReset) {
  int waited = 0;
  int emptyReads = 0;
  for (;;) {
    if (stopOnReset && m_needReset) return kResetPending;
    int key = ERR;
    {
      FCUX_AUTORELEASE_MUTEX guard(m_mutex, "KEY");
      if (!m_winOutput) return kInputEnded;
      if (guard.Locked()) {
        // Only a key that has arrived is taken here: the wait is made below,
        // without the mutex.
        wtimeout(m_winOutput, 0);
        key = wgetch(m_winOutput);
      }
    }
    if (key != ERR) return key;
    if (ms >= 0 && waited >= ms) return kNoKey;
    const int step = ms >= 0 ? std::min(kKeyWaitStepMs, ms - waited) : kKeyWaitStepMs;
    const int ready = faux_TermWaitForInput(step);
    if (ready > 0) ++emptyReads;
    if (ready < 0 || emptyReads >= kEmptyReadsForEnd) {
      FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "-- WaitKey: input has ended\n");
      return kInputEnded;
    }
    if (ready == 0) {
      emptyReads = 0;
      waited += step;
    }
  }
}

int CCursesManager::GetChar(int stopOnReset) {
  int key = WaitKey(-1, stopOnReset);
  if (key == kKeyCarriageReturn) {
    faos_Sleep(kCarriageReturnPauseMs);
    return key;
  }
  if (key != kKeyEscape) return key;
  // An escape sequence: read up to "~" or five keys. A lone escape gives up
  // when nothing follows soon, so it never swallows later typing.
  int follow[5] = {0, 0, 0, 0, 0};
  int count = 0;
  while (count < 5) {
    int next = WaitKey(kEscapeFollowMs, 0);
    if (next == kNoKey || next == kInputEnded) break;
    follow[count++] = next;
    if (next == '~') break;
  }
  if (count >= 3 && follow[0] == '[' && follow[1] == '2' && follow[2] == '~') return KEY_IC;
  return kKeyEscape;
}
