// CFCString, the interpreter's one string type, with the lexical operations of
// the command language (blanks, delimiters, keyword matching), and ASSERT.
#pragma once

#include <cstdint>

// The interpreter's assertion hook: states a caller's obligation, does nothing
// at run time.
inline void ASSERT(int condition) { (void)condition; }

class CFCString {
 public:
  CFCString();
  CFCString(const char* text);  // NOLINT: implicit, as the interpreter passes literals
  CFCString(const CFCString& other);
  ~CFCString();

  void operator=(const CFCString& other);
  void operator=(const char* text);
  void operator+=(char c);
  void operator+=(const char* text);

  // Substrings of a NUL-terminated source; the source may be this string's own text.
  void GetLeft(const char* source, int count);
  void GetMid(const char* source, int start, int end);
  void GetRight(const char* source, int start);

  // printf-style; a result of 800 characters or more is cut to 799.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int GetLength() const;
  const char* GetString() const;
  operator const char*() const { return m_buffer; }
  int operator==(const char* text) const;
  char Lower(char c) const;

  void TrimTrailingSpaces();

  // Scanning at a position of this string's text.
  int PassBlankSpace(int& pos) const;
  void FindNextSpace(int& pos) const;
  int CheckDelimiter(int& pos) const;
  int CheckStringDelimiter(int& pos) const;

  // Case-insensitive keyword matching at pos of this string (the line).
  int MatchPartialKeyword(const CFCString& keyword, int& pos) const;
  int MatchFullKeyword(const CFCString& keyword, int& pos) const;

  // The character at pos, or NUL outside the text.
  char At(int pos) const;

  static int IsDelimiter(char c);
  static int IsStringDelimiter(char c);

 private:
  void Assign(const char* text, uint32_t length);

  char* m_buffer;
  uint32_t m_size;  // length of the text plus its terminator
};
