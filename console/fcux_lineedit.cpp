// The curses line editor: reads one command line with cursor keys, insert and
// overwrite mode, deletion both ways and recall from the command history.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cli/vrencli.h"
#include "console/fcux_curses.h"
#include "console/fcux_textlist.h"
#include "port/faux_debug.h"
#include "port/faux_term.h"

namespace {

constexpr int kKeyCtrlC = 3;
constexpr int kKeyBackspace = 8;
constexpr int kKeyEnter = 10;
constexpr int kKeyDelete = 127;

}  // namespace

// Redraws what a change touched: nothing (shown 0), the character at the old
// index (1) or the line from the old index to its end (-1), then `blanks`
// blanks over what a shorter line leaves behind; the cursor ends at the new
// index. Text that runs past the bottom row scrolls the window, and the
// prompt row moves up with it.
void CCursesManager::PrintInput(int oldIndex, int newIndex, int shown, int blanks) {
  if (m_needReset) ResetCurses();
  if (!m_editBuffer || !m_promptCopy) return;
  const int cols = std::max(COLS, 1);
  const int bottom = LINES - 2;
  const int promptLength = static_cast<int>(std::strlen(m_promptCopy));

  std::string text;
  if (shown == 1)
    text.assign(1, m_editBuffer[oldIndex] ? m_editBuffer[oldIndex] : ' ');
  else if (shown == -1)
    text = m_editBuffer + oldIndex;
  text.append(static_cast<size_t>(std::max(blanks, 0)), ' ');

  const int oldAt = promptLength + oldIndex;
  const int oldRow = m_promptRow + oldAt / cols;
  const int oldColumn = oldAt % cols;
  if (!text.empty()) {
    const int endRow = m_promptRow + (oldAt + static_cast<int>(text.size())) / cols;
    if (endRow > bottom) m_promptRow -= endRow - bottom;
  }
  const int newAt = promptLength + newIndex;
  int newRow = m_promptRow + newAt / cols;
  int scroll = 0;
  if (newRow > bottom) {
    m_promptRow -= newRow - bottom;
    newRow = bottom;
    scroll = 1;
  }
  DoPrint(FCUX_WINDOW_OUTPUT, oldRow, oldColumn, text.c_str(), newRow, newAt % cols, scroll);
}

// Puts a recalled line into the edit buffer, cut to the room the caller's
// buffer has.
void CCursesManager::ReplaceEditLine(const char* text, int count) {
  const size_t room = static_cast<size_t>(std::max(count - 1, 0));
  const size_t length = std::min(std::strlen(text), room);
  std::memset(m_editBuffer, 0, static_cast<size_t>(count) + 1);
  std::memcpy(m_editBuffer, text, length);
}

int CCursesManager::GetUserInput(char* buffer, int count) {
  if (!buffer || count <= 0) return 0;
  if (m_needReset) ResetCurses();
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "-> GetUserInput\n");
  SetInterruptKeySignals(0);

  CFCString prompt;
  if (m_cli) m_cli->GetPrompt(prompt);
  {
    FCUX_AUTORELEASE_MUTEX guard(m_mutex, "EDIT");
    const size_t promptLength = std::strlen(prompt.GetString());
    m_promptCopy = new char[promptLength + 1];
    std::memcpy(m_promptCopy, prompt.GetString(), promptLength + 1);
    m_promptRow = m_outRow;
    m_editBuffer = new char[static_cast<size_t>(count) + 1];
    std::memset(m_editBuffer, 0, static_cast<size_t>(count) + 1);
    m_editCursor = 0;
  }
  fcux_StartCommandRetrieval();
  SetEnteringCommand();
  const int heldPaging = !GetPagingTurnedOff();
  if (heldPaging) SetPagingTurnedOff();

  int result = 1;
  int interrupted = 0;
  for (bool done = false; !done;) {
    int key = GetChar(1);
    if (key == kResetPending) {
      ResetCurses();
      continue;
    }
    if (key == kInputEnded) {
      result = 0;
      m_editBuffer[0] = '\0';
      break;
    }
    FCUX_AUTORELEASE_MUTEX guard(m_mutex, "EDIT");
    const int length = static_cast<int>(std::strlen(m_editBuffer));
    switch (key) {
      case kKeyCtrlC:
        FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- GetUserInput, CTRL-C: 0%o\n", static_cast<unsigned>(key));
        interrupted = 1;
        result = 0;
        done = true;
        break;
      case kKeyBackspace:
      case KEY_BACKSPACE:  // the terminal's own backspace key, as curses reports it
        if (m_editCursor > 0) {
          std::memmove(m_editBuffer + m_editCursor - 1, m_editBuffer + m_editCursor,
                       static_cast<size_t>(length - m_editCursor + 1));
          --m_editCursor;
          PrintInput(m_editCursor, m_editCursor, -1, 1);
        }
        break;
      case kKeyEnter:
        done = true;
        break;
      case kKeyDelete:
      case KEY_DC:  // the terminal's own delete key, as curses reports it
        if (m_editCursor < length) {
          std::memmove(m_editBuffer + m_editCursor, m_editBuffer + m_editCursor + 1,
                       static_cast<size_t>(length - m_editCursor));
          PrintInput(m_editCursor, m_editCursor, -1, 1);
        }
        break;
      case KEY_DOWN: {
        FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- GetUserInput, KEY_DOWN: 0%o\n", static_cast<unsigned>(key));
        const char* next = fcux_getNextCommand();
        if (next) {
          ReplaceEditLine(next, count);
          const int newLength = static_cast<int>(std::strlen(m_editBuffer));
          m_editCursor = newLength;
          PrintInput(0, newLength, -1, std::max(length - newLength, 0));
        } else {
          fcux_setLastCommand();
          std::memset(m_editBuffer, 0, static_cast<size_t>(count) + 1);
          m_editCursor = 0;
          PrintInput(0, 0, 0, length);
        }
        break;
      }
      case KEY_UP: {
        FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- GetUserInput, KEY_UP: 0%o\n", static_cast<unsigned>(key));
        const char* previous = fcux_getPrevCommand();
        if (previous) {
          ReplaceEditLine(previous, count);
          const int newLength = static_cast<int>(std::strlen(m_editBuffer));
          m_editCursor = newLength;
          PrintInput(0, newLength, -1, std::max(length - newLength, 0));
        }
        break;
      }
      case KEY_LEFT:
        if (m_editCursor > 0) {
          PrintInput(m_editCursor, m_editCursor - 1, 0, 0);
          --m_editCursor;
        }
        break;
      case KEY_RIGHT:
        if (m_editCursor < length) {
          PrintInput(m_editCursor, m_editCursor + 1, 0, 0);
          ++m_editCursor;
        }
        break;
      case KEY_HOME:
        PrintInput(m_editCursor, 0, 0, 0);
        m_editCursor = 0;
        break;
      case KEY_IC:
        ToggleKeyState();
        FormatStatusInfo();
        break;
      case KEY_END:
        PrintInput(m_editCursor, length, 0, 0);
        m_editCursor = length;
        break;
      default:
        if (key < 32 || key > 126) break;
        // The line never grows past the caller's buffer. A full line takes
        // no more characters (the bell says so) and is entered only by
        // Enter: a line cut where the room ends may name another object.
        if (length >= count - 1 && (m_insertState || m_editCursor >= length)) {
          beep();
          break;
        }
        if (m_insertState && m_editCursor < length) {
          std::memmove(m_editBuffer + m_editCursor + 1, m_editBuffer + m_editCursor,
                       static_cast<size_t>(length - m_editCursor + 1));
          m_editBuffer[m_editCursor] = static_cast<char>(key);
          PrintInput(m_editCursor, m_editCursor + 1, -1, 0);
        } else {
          m_editBuffer[m_editCursor] = static_cast<char>(key);
          PrintInput(m_editCursor, m_editCursor + 1, 1, 0);
        }
        ++m_editCursor;
        break;
    }
  }

  {
    FCUX_AUTORELEASE_MUTEX guard(m_mutex, "EDIT");
    const int length = static_cast<int>(std::strlen(m_editBuffer));
    // The output that follows starts behind the whole line, not inside it.
    if (!interrupted && m_editCursor != length) {
      PrintInput(m_editCursor, length, 0, 0);
      m_editCursor = length;
    }
    if (interrupted) m_editBuffer[0] = '\0';
    const size_t copied = std::min(std::strlen(m_editBuffer), static_cast<size_t>(count - 1));
    std::memcpy(buffer, m_editBuffer, copied);
    buffer[copied] = '\0';
    ClrEnteringCommand();
    delete[] m_editBuffer;
    m_editBuffer = nullptr;
    delete[] m_promptCopy;
    m_promptCopy = nullptr;
  }
  if (heldPaging) ClrPagingTurnedOff();
  // The command the line starts can be ended by Ctrl-C while it runs.
  SetInterruptKeySignals(1);
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- GetUserInput: %s\n", result ? "KEEP GOING" : "STOP");
  // Ctrl-C ends the program through the port layer's SIGINT handling, which
  // gives the terminal back first.
  if (interrupted) faux_TermRaiseInterrupt();
  return result;
}
