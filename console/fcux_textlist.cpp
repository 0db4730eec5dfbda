// The command history list and the calls the main loop and the line editor
// use to record and recall command lines.
#include "console/fcux_textlist.h"

#include <cstdio>
#include <cstring>

#include "port/faux_debug.h"

// The one history list; all of the fcux_ calls below work on it.
CTextList clsCmdHistory;
// Both are cleared by fcux_StartCommandRetrieval, and by removeOldest when their entry is deleted,
// so neither is left pointing at freed memory.
CText* pclsPrev = nullptr;
CText* pclsNext = nullptr;

// ---------------------------------------------------------------------------
// CText

CText::CText(const char* text, int number)
    : m_number(static_cast<u32>(number)), m_text(nullptr), m_newer(nullptr), m_older(nullptr) {
  // A null text is stored as an empty string; the entry owns its copy and frees it in its
  // destructor.
  const char* source = text ? text : "";
  size_t length = std::strlen(source);
  m_text = new char[length + 1];
  std::memcpy(m_text, source, length + 1);
}

CText::~CText() { delete[] m_text; }

void CText::sendInfo() const {
  std::printf("\nCommand Name: %s", m_text);
  std::printf("\nCount Number: %d\n", static_cast<int>(m_number));
}

// ---------------------------------------------------------------------------
// CTextList

CTextList::CTextList()
    : m_listSize(0), m_locationFlag(0), m_newest(nullptr), m_oldest(nullptr), m_current(nullptr), m_nullFlag(0) {}

// Entries added by fcux_AddCommandToList are numbered one apart from oldest to newest, so clearing
// up to the newest number removes them all.
CTextList::~CTextList() { clearTextList(static_cast<int>(getMostRecentEntryNum())); }

u32 CTextList::getListSize() const {
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 5, "<> getListSize - ListSize: %d\n", static_cast<int>(m_listSize));
  return m_listSize;
}

void CTextList::setListSize(int size) {
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 5, "<> setListSize - ListSize: %d\n", size);
  m_listSize = static_cast<u32>(size);
}

int CTextList::getLocationFlag() const { return m_locationFlag; }
void CTextList::setLocationFlag(int flag) { m_locationFlag = flag; }
int CTextList::getNullFlag() const { return m_nullFlag; }
void CTextList::setNullFlag(int flag) { m_nullFlag = flag; }

const char* CTextList::getTextString(const CText* node) const { return node ? node->m_text : nullptr; }

u32 CTextList::getNumberNodes() const {
  if (!m_newest || !m_oldest) return 0;
  // This relies on that numbering: oldest 5 and newest 9 give 5 entries.
  return m_newest->m_number - m_oldest->m_number + 1;
}

u32 CTextList::getMostRecentEntryNum() const { return m_newest ? m_newest->m_number : 0; }

void CTextList::addTextEntry(const char* text, int number) {
  CText* node = new CText(text, number);
  node->m_older = m_newest;
  if (m_newest) m_newest->m_newer = node;
  m_newest = node;
  if (!m_oldest) m_oldest = node;
  // Moving the recall cursor to the new entry makes the next up key start from it.
  m_current = node;
  FsaUxDbgFilePrintf(FAUX_MOD_TERM, 5, "<> addTextEntry - %d: '%s'\n", number, node->m_text);
}

void CTextList::removeOldest() {
  CText* node = m_oldest;
  if (!node) return;
  m_oldest = node->m_newer;
  if (m_oldest)
    m_oldest->m_older = nullptr;
  else
    m_newest = nullptr;
  // The recall cursor never points at a removed entry.
  if (m_current == node) m_current = m_oldest;
  if (pclsPrev == node) pclsPrev = nullptr;
  if (pclsNext == node) pclsNext = nullptr;
  delete node;
}

// Example: with entries 5 to 9, removeTextEntry(7) removes 5 and 6 and keeps 7 to 9.
void CTextList::removeTextEntry(int number) {
  while (m_oldest && m_oldest->m_number < static_cast<u32>(number)) removeOldest();
}

// With entries 5 to 9, clearTextList(7) removes 5, 6 and 7.
void CTextList::clearTextList(int number) {
  removeTextEntry(number);
  if (m_oldest && m_oldest->m_number == static_cast<u32>(number)) removeOldest();
}

CText* CTextList::getPrev() {
  // Set by fcux_setLastCommand: the cursor's entry is handed out again without moving.
  if (m_nullFlag) {
    m_nullFlag = 0;
    return m_current;
  }
  // The first up key after an add returns the newest entry itself; only later calls step older,
  // and null comes once the oldest entry is reached.
  if (m_current && m_current == m_newest && !m_locationFlag) {
    m_locationFlag = 1;
    return m_current;
  }
  if (m_current && m_current->m_older) {
    m_current = m_current->m_older;
    return m_current;
  }
  return nullptr;
}

CText* CTextList::getNext() {
  // At the newest entry this returns null and the cursor stays put.
  if (m_current && m_current->m_newer) {
    m_current = m_current->m_newer;
    return m_current;
  }
  return nullptr;
}

void CTextList::printTextList() const {
  for (const CText* node = m_newest; node; node = node->m_older) printThisNode(node);
}

void CTextList::printThisNode(const CText* node) const {
  if (node) node->sendInfo();
}

// ---------------------------------------------------------------------------
// The calls of the main loop and the line editor

void fcux_AddCommandToList(int size, const char* line) {
  if (!line || !*line) return;
  CTextList& list = clsCmdHistory;
  const u32 newest = list.getMostRecentEntryNum();
  const u32 oldSize = list.getListSize();
  const u32 newSize = static_cast<u32>(size);
  // The list takes on the size the interpreter reports for each line.
  if (newSize != oldSize) list.setListSize(size);
  // A size of 0 keeps nothing (trimming to it would otherwise keep the newest).
  if (newSize == 0) {
    list.clearTextList(static_cast<int>(newest));
    return;
  }
  // Shrinking: with entries 1 to 9, an old size of 10 and a new size of 3, entries from 7 on are
  // kept; the step below then drops 7, and adding 10 leaves 8, 9 and 10.
  if (oldSize > newSize && newSize < newest) list.removeTextEntry(static_cast<int>(newest + 1 - newSize));
  const u32 count = list.getNumberNodes();
  // A full list drops its oldest entry: size 3 with entries 4 to 6 removes 4, and adding 7 leaves
  // 5, 6 and 7.
  if (newSize == count) list.removeTextEntry(static_cast<int>(newest + 2 - count));
  // Numbers run on from the newest entry; the first entry of an empty list is 1.
  list.addTextEntry(line, static_cast<int>(newest + 1));
  // Clearing the flag makes the next up key return the line just added.
  list.setLocationFlag(0);
}

void fcux_StartCommandRetrieval() {
  // Only the handed-out pointers are cleared; the recall cursor stays where it is.
  pclsPrev = nullptr;
  pclsNext = nullptr;
}

const char* fcux_getPrevCommand() {
  pclsPrev = clsCmdHistory.getPrev();
  return clsCmdHistory.getTextString(pclsPrev);
}

const char* fcux_getNextCommand() {
  pclsNext = clsCmdHistory.getNext();
  return clsCmdHistory.getTextString(pclsNext);
}

void fcux_setLastCommand() { clsCmdHistory.setNullFlag(1); }
