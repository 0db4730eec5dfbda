// The command history: a doubly linked list of earlier command lines, newest
// first, that the line editor recalls with the up and down keys.
#pragma once

#include "api/fsa_types.h"

// One history entry; owns a copy of its text.
class CText {
 public:
  CText(const char* text, int number);
  ~CText();
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;

  // Listing aid: prints the entry's text and number to standard output.
  void sendInfo() const;

  u32 m_number;
  char* m_text;
  CText* m_newer;  // null for the newest entry
  CText* m_older;  // null for the oldest entry
};

class CTextList {
 public:
  CTextList();
  ~CTextList();
  CTextList(const CTextList&) = delete;
  CTextList& operator=(const CTextList&) = delete;

  u32 getListSize() const;
  void setListSize(int size);
  int getLocationFlag() const;
  void setLocationFlag(int flag);
  int getNullFlag() const;
  void setNullFlag(int flag);
  // The node's text, null for no node.
  const char* getTextString(const CText* node) const;
  // Newest number minus oldest number plus 1; 0 when empty.
  u32 getNumberNodes() const;
  // The newest entry's number, 0 when empty.
  u32 getMostRecentEntryNum() const;
  // Adds an entry at the newest end; the recall cursor points at it.
  void addTextEntry(const char* text, int number);
  // Removes entries from the oldest end while their number is below `number`.
  void removeTextEntry(int number);
  // As removeTextEntry, then removes the entry numbered `number` too.
  void clearTextList(int number);
  // Recall: the older or newer entry, or null (see the line editor).
  CText* getPrev();
  CText* getNext();

  void printTextList() const;
  void printThisNode(const CText* node) const;

 private:
  void removeOldest();

  u32 m_listSize;
  int m_locationFlag;
  CText* m_newest;
  CText* m_oldest;
  CText* m_current;  // the recall cursor
  int m_nullFlag;
};

extern CTextList clsCmdHistory;
// The entries last handed out by the two recall calls.
extern CText* pclsPrev;
extern CText* pclsNext;

// Records a line with the history size `size`; an empty line is not recorded.
// A size of 0 keeps no history; sizes compare as unsigned numbers, so a
// negative size never trims the list.
void fcux_AddCommandToList(int size, const char* line);
void fcux_StartCommandRetrieval();
const char* fcux_getPrevCommand();
const char* fcux_getNextCommand();
void fcux_setLastCommand();
