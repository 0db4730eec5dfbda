// Typed parameters of the command language: how each value type is read from
// a command line and printed back.
#include "cli/fc_types.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Deepest parenthesis nesting an integer expression may use; deeper input is
// refused rather than recursed into.
constexpr int kMaxExpressionDepth = 256;

// Newlines and carriage returns are not blanks here, so SkipBlanks stops at them.
int IsBlank(char c) { return c == ' ' || c == '\t'; }

// Ends at the end of the text because At answers NUL there.
void SkipBlanks(const CFCString& text, int& pos) {
  while (IsBlank(text.At(pos))) ++pos;
}

// Reads one device number (an integer expression from 0 to 255).
int ReadDeviceNumber(const CFCString& line, int& pos, u8& out) {
  // Reads a full integer expression, so "(1+1,3)" gives bus 2; values outside 0 to 255 are refused
  // because they would not fit in u8.
  CParamInt number;
  if (!number.Parse(line, pos)) return 0;
  long long v = number;
  if (v < 0 || v > 255) return 0;
  out = static_cast<u8>(v);
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// CParamBase

int CParamBase::Parse(const CFCString& line, int& pos) {
  // On failure pos goes back to where it started, so a caller can try another reading of the same
  // text; m_specified records only the latest parse, so a failed parse also clears a value set
  // earlier.
  int start = pos;
  int result = LocalParse(line, pos);
  m_specified = result;
  if (!result) pos = start;
  return result;
}

// The returned pointer points into m_text and holds until the next formatting or assignment of
// this parameter.
const char* CParamBase::GetFormattedText() {
  if (!m_specified) return "*** NO VALUE SPECIFIED ***";
  FormatInTextBuffer();
  return m_text.GetString();
}

// ---------------------------------------------------------------------------
// CParamBool

int CParamBool::LocalParse(const CFCString& line, int& pos) {
  static const char* const kTrue[] = {"true", "yes", "on", "1"};
  static const char* const kFalse[] = {"false", "no", "off", "0"};
  // m_value is set before each list is tried, so a match leaves it right; prefixes count, so "y"
  // reads as true, "o" as true through "on", and "of" as false through "off".
  m_value = 1;
  for (const char* word : kTrue)
    if (line.MatchPartialKeyword(CFCString(word), pos)) return 1;
  m_value = 0;
  for (const char* word : kFalse)
    if (line.MatchPartialKeyword(CFCString(word), pos)) return 1;
  return 0;
}

void CParamBool::FormatInTextBuffer() { m_text = m_value ? "TRUE" : "FALSE"; }

// ---------------------------------------------------------------------------
// CParamInt

int CParamInt::LocalParse(const CFCString& line, int& pos) {
  CFCString work;
  // The scan works on a copy of the rest of the line from pos, so i counts characters from pos.
  work.GetRight(line.GetString(), pos);
  int length = work.GetLength();
  int i = 0;
  int depth = 0;
  while (i < length) {
    if (m_ignoreBlanks) {
      while (i < length && IsBlank(work.At(i))) ++i;
      if (i >= length) break;
    }
    char c = work.At(i);
    if (c == '(') ++depth;
    // The expression ends at the first delimiter outside parentheses, '+', '-', '*' and '/'
    // excepted; a ')' at depth 0 is such a delimiter, so in the device form "(5)" the number stops
    // before the closing parenthesis.
    if (depth == 0 && c != '+' && c != '-' && c != '*' && c != '/' && CFCString::IsDelimiter(c)) break;
    if (c == ')') --depth;
    ++i;
  }
  // Unbalanced parentheses refuse the value, e.g. "(1+2" leaves depth 1.
  if (depth != 0) return 0;
  CFCString expression;
  expression.GetLeft(work.GetString(), i);
  // GetValueAt finishes a level only on ')', so the added parenthesis closes the outermost level:
  // with m_ignoreBlanks off, "3*(2+1) /x" gives the expression "3*(2+1))", value 9, and pos
  // advances by 7.
  expression += ")";
  int epos = 0;
  int result = GetValue(expression, epos);
  // pos advances even when the value is refused; Parse restores it in that case.
  pos += i;
  return result;
}

int CParamInt::GetValue(const CFCString& text, int& pos) { return GetValueAt(text, pos, 0); }

// Operators apply strictly from left to right. Overflow and division by zero
// refuse the value.
int CParamInt::GetValueAt(const CFCString& text, int& pos, int depth) {
  // Each '(' adds one level of recursion, and the nested result comes back through m_value, which
  // the ')' of that level sets.
  if (depth > kMaxExpressionDepth) return 0;
  char op = 0;
  long long running = 0;
  for (;;) {
    SkipBlanks(text, pos);
    if (pos >= text.GetLength()) return 0;
    long long operand = 0;
    if (text.At(pos) == '(') {
      ++pos;
      if (!GetValueAt(text, pos, depth + 1)) return 0;
      operand = m_value;
    } else if (!ProcessConstant(text, pos, operand)) {
      return 0;
    }
    // op holds the operator read after the previous operand, 0 before the first; strict
    // left-to-right order makes "2+3*4)" give 5 and then 20, not 14.
    switch (op) {
      case 0:
        running = operand;
        break;
      case '*':
        if (__builtin_mul_overflow(running, operand, &running)) return 0;
        break;
      case '+':
        if (__builtin_add_overflow(running, operand, &running)) return 0;
        break;
      case '-':
        if (__builtin_sub_overflow(running, operand, &running)) return 0;
        break;
      case '/':
        if (operand == 0 || (running == LLONG_MIN && operand == -1)) return 0;
        running /= operand;
        break;
      default:
        return 0;
    }
    SkipBlanks(text, pos);
    // Running out of text before a ')' refuses the value; any character other than the four signs
    // or ')' is taken as op and refused by the default case on the next pass.
    if (pos >= text.GetLength()) return 0;
    op = text.At(pos);
    ++pos;
    if (op == ')') {
      m_value = running;
      return 1;
    }
  }
}

int CParamInt::ProcessConstant(const CFCString& text, int& pos, long long& value) {
  char c = text.At(pos);
  // A constant starts with a digit or '-'; a '-' must be followed by something other than a
  // delimiter, so "- 3" is refused while "-3" is negative three.
  if (!((c >= '0' && c <= '9') || c == '-')) return 0;
  int base = 10;
  int negative = 0;
  if (c == '-') {
    negative = 1;
    ++pos;
    if (text.CheckDelimiter(pos)) return 0;
  }
  // "0x" fixes base 16 before any digit and must be followed by at least one non-delimiter.
  if (text.At(pos) == '0' && (text.At(pos + 1) == 'x' || text.At(pos + 1) == 'X')) {
    base = 16;
    pos += 2;
    if (text.CheckDelimiter(pos)) return 0;
  }
  // Running values in the four bases, each with its own overflow mark; only
  // the base finally selected counts.
  enum { HEX, DEC, OCT, BIN };
  static const unsigned kRadix[4] = {16, 10, 8, 2};
  // Suffixes come after the digits, so every digit is accumulated in all four bases at once: "17o"
  // leaves 15 in the octal slot, "1Fh" 31 in the hex slot and "101z" 5 in the binary slot.
  unsigned long long acc[4] = {0, 0, 0, 0};
  bool overflow[4] = {false, false, false, false};
  bool baseSuffix = false;
  bool unitSuffix = false;
  bool hexLetter = false;
  int highestDigit = 0;
  while (!text.CheckDelimiter(pos)) {
    c = text.At(pos);
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
      hexLetter = true;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
      hexLetter = true;
    }
    if (digit >= 0) {
      // A digit after any suffix is refused.
      if (baseSuffix || unitSuffix) return 0;
      if (digit > highestDigit) highestDigit = digit;
      for (int b = 0; b < 4; ++b) {
        if (__builtin_mul_overflow(acc[b], kRadix[b], &acc[b]) ||
            __builtin_add_overflow(acc[b], static_cast<unsigned long long>(digit), &acc[b]))
          overflow[b] = true;
      }
    } else if (c == 'h' || c == 'H') {
      if (baseSuffix || unitSuffix) return 0;
      base = 16;
      baseSuffix = true;
    } else if (c == 'o' || c == 'O') {
      if (base == 16 || baseSuffix || unitSuffix) return 0;
      base = 8;
      baseSuffix = true;
    } else if (c == 'z' || c == 'Z') {
      if (base == 16 || baseSuffix || unitSuffix) return 0;
      base = 2;
      baseSuffix = true;
    } else if (c == 'k' || c == 'K' || c == 'm' || c == 'M' || c == 'g' || c == 'G' || c == 't' ||
               c == 'T') {
      if (unitSuffix) return 0;
      unitSuffix = true;
      // A unit multiplies by a power of two: k by 2^10, m by 2^20, g by 2^30, t by 2^40; it may
      // follow a base suffix, so "10hk" is 16384, but only one unit is allowed.
      int shift = (c == 'k' || c == 'K') ? 10 : (c == 'm' || c == 'M') ? 20 : (c == 'g' || c == 'G') ? 30 : 40;
      for (int b = 0; b < 4; ++b) {
        // The check before the shift marks a slot whose high bits would be lost, e.g. a decimal
        // 2^24 shifted by 40.
        if (acc[b] > (~0ull >> shift)) overflow[b] = true;
        acc[b] <<= shift;
      }
    } else {
      return 0;
    }
    ++pos;
  }
  // Hex letters without base 16 are refused, e.g. "1F" with neither 'h' nor "0x".
  if (hexLetter && base != 16) return 0;
  // Digits the selected base does not have ('19o', '12z') are refused.
  if (highestDigit >= base) return 0;
  int index = base == 16 ? HEX : base == 8 ? OCT : base == 2 ? BIN : DEC;
  if (overflow[index]) return 0;
  unsigned long long magnitude = acc[index];
  // A negative constant may reach LLONG_MAX + 1, so the lowest long long is accepted; the negation
  // is done in unsigned arithmetic to avoid signed overflow.
  if (!negative && magnitude > static_cast<unsigned long long>(LLONG_MAX)) return 0;
  if (negative && magnitude > static_cast<unsigned long long>(LLONG_MAX) + 1) return 0;
  value = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
  return 1;
}

void CParamInt::FormatInTextBuffer() {
  // The magnitude is taken in unsigned arithmetic so LLONG_MIN needs no signed negation; groups of
  // three are split off from the low end, e.g. -1234567 gives groups 567, 234, 1 and the text
  // "-1,234,567 " with a trailing blank.
  unsigned long long magnitude =
      m_value < 0 ? 0ull - static_cast<unsigned long long>(m_value) : static_cast<unsigned long long>(m_value);
  unsigned groups[8];
  int count = 0;
  do {
    groups[count++] = static_cast<unsigned>(magnitude % 1000);
    magnitude /= 1000;
  } while (magnitude != 0);
  char digits[40];
  int used = std::snprintf(digits, sizeof digits, "%u", groups[count - 1]);
  for (int g = count - 2; g >= 0; --g)
    used += std::snprintf(digits + used, sizeof digits - used, ",%03u", groups[g]);
  m_text.Format("%s%s ", m_value < 0 ? "-" : "", digits);
}

// ---------------------------------------------------------------------------
// CParamString

int CParamString::LocalParse(const CFCString& line, int& pos) {
  // m_value is emptied first, so a failed parse leaves no old text.
  m_value = "";
  CFCString value;
  char quote = 0;
  char c = line.At(pos);
  // A leading quote of either kind opens a quoted string that runs to the matching quote, so
  // 'it''s' reads as it's; the other quote kind may appear inside.
  if (c == '"' || c == '\'') {
    quote = c;
    ++pos;
  }
  for (;;) {
    c = line.At(pos);
    if (quote) {
      if (c == quote) {
        ++pos;
        if (line.At(pos) != quote) break;  // the closing quote
        c = quote;                         // a doubled quote stands for one
      }
    } else {
      // An unquoted string ends at a string delimiter, so "a,b" stops at the comma; a quote inside
      // it refuses the value.
      if (c == '"' || c == '\'') return 0;
      if (CFCString::IsStringDelimiter(c)) break;
    }
    // Reaching the end of the line inside quotes refuses the value; so does an empty result, so ""
    // is not a string.
    if (c == '\0') return 0;
    value += c;
    ++pos;
  }
  if (value.GetLength() == 0) return 0;
  m_value = value;
  return 1;
}

void CParamString::FormatInTextBuffer() {
  m_text = "\"";
  m_text += m_value.GetString();
  m_text += "\"";
}

// ---------------------------------------------------------------------------
// CParamScsiDevice

CParamScsiDevice::CParamScsiDevice() : m_device{}, m_busGiven(0), m_lunGiven(0) {}

CParamScsiDevice::CParamScsiDevice(unsigned char bus, unsigned char id, unsigned char lun)
    : m_device{}, m_busGiven(1), m_lunGiven(1) {
  m_device.scsi.bus = bus;
  m_device.scsi.target = id;
  m_device.scsi.lun = lun;
}

CParamScsiDevice::CParamScsiDevice(const FSA_STORAGE_DEVICE& device) : m_device(device), m_busGiven(1), m_lunGiven(1) {
  m_specified = 1;
}

CParamScsiDevice::CParamScsiDevice(const FSA_SCSI_DEVICE& device) : m_device{}, m_busGiven(1), m_lunGiven(1) {
  m_device.scsi = device;
  m_specified = 1;
}

void CParamScsiDevice::operator=(FSA_STORAGE_DEVICE device) {
  m_device = device;
  m_busGiven = m_lunGiven = 1;
  m_specified = 1;
}

// The whole device is cleared first, so fields outside scsi, kind among them, are 0 after
// assigning a SCSI address.
void CParamScsiDevice::operator=(FSA_SCSI_DEVICE device) {
  m_device = FSA_STORAGE_DEVICE{};
  m_device.scsi = device;
  m_busGiven = m_lunGiven = 1;
  m_specified = 1;
}

CParamScsiDevice::operator const FSA_STORAGE_DEVICE() const {
  // The caller must know that bus and lun were given; otherwise the zeros left by construction or
  // parsing come back as real parts.
  ASSERT(m_specified && m_busGiven && m_lunGiven);
  return m_device;
}

CParamScsiDevice::operator const FSA_SCSI_DEVICE() const {
  ASSERT(m_specified && m_busGiven && m_lunGiven);
  return m_device.scsi;
}

int CParamScsiDevice::operator==(const FSA_STORAGE_DEVICE& device) const {
  // Only devices whose kind is 0 compare equal, and then by bus, target and lun alone.
  if (!m_specified || device.kind != 0) return 0;
  return operator==(device.scsi);
}

int CParamScsiDevice::operator==(const FSA_SCSI_DEVICE& device) const {
  if (!m_specified || m_device.kind != 0) return 0;
  return m_device.scsi.bus == device.bus && m_device.scsi.target == device.target &&
         m_device.scsi.lun == device.lun;
}

// Fills only the parts the last parse left out: after "(5)" and a source of bus 1, id 2, lun 3,
// the result is bus 1, id 5, lun 3; kind and target are copied only when nothing was given.
void CParamScsiDevice::FillUnspecifiedComponents(CParamScsiDevice& from) {
  if (!m_specified) {
    m_device.kind = from.m_device.kind;
    m_device.scsi.target = from.m_device.scsi.target;
  }
  if (!m_busGiven) {
    m_device.scsi.bus = from.m_device.scsi.bus;
    m_busGiven = 1;
  }
  if (!m_lunGiven) {
    m_device.scsi.lun = from.m_device.scsi.lun;
    m_lunGiven = 1;
  }
}

// Forms: id, (id), (bus,id), (bus,id,lun); "," or ":" between numbers, blanks
// only right after a separator.
int CParamScsiDevice::LocalParse(const CFCString& line, int& pos) {
  m_device = FSA_STORAGE_DEVICE{};
  m_busGiven = 0;
  m_lunGiven = 0;
  int parenthesis = 0;
  // Inside parentheses one number is the id, two are bus then id, and three add the lun, e.g.
  // "(0:4, 1)" gives bus 0, id 4, lun 1.
  if (line.At(pos) == '(') {
    parenthesis = 1;
    ++pos;
  }
  u8 first = 0;
  if (!ReadDeviceNumber(line, pos, first)) return 0;
  m_device.scsi.target = first;
  // Without a parenthesis parsing stops after the number, leaving any following ',' for the
  // caller, which the free-space parser reads as the start of its size.
  if (!parenthesis) return 1;
  if (line.At(pos) == ')') {
    ++pos;
    return 1;
  }
  if (line.At(pos) != ',' && line.At(pos) != ':') return 0;
  ++pos;
  SkipBlanks(line, pos);
  u8 second = 0;
  if (!ReadDeviceNumber(line, pos, second)) return 0;
  m_device.scsi.bus = first;
  m_device.scsi.target = second;
  m_busGiven = 1;
  if (line.At(pos) == ')') {
    ++pos;
    return 1;
  }
  if (line.At(pos) == ',' || line.At(pos) == ':') {
    ++pos;
    SkipBlanks(line, pos);
    u8 third = 0;
    if (!ReadDeviceNumber(line, pos, third)) return 0;
    m_device.scsi.lun = third;
    m_lunGiven = 1;
  }
  if (line.At(pos) != ')') return 0;
  ++pos;
  return 1;
}

void CParamScsiDevice::FormatInTextBuffer() {
  const FSA_SCSI_DEVICE& d = m_device.scsi;
  if (m_busGiven && m_lunGiven)
    m_text.Format("(BUS=%d,ID=%d,LUN=%d)", d.bus, d.target, d.lun);
  else if (m_busGiven)
    m_text.Format("(BUS=%d,ID=%d)", d.bus, d.target);
  else if (m_lunGiven)
    m_text.Format("(ID=%d,LUN=%d)", d.target, d.lun);
  else
    m_text.Format("(ID=%d)", d.target);
}

// ---------------------------------------------------------------------------
// CParamFreeSpace

CParamFreeSpace::CParamFreeSpace() : m_space{}, m_offsetGiven(0), m_sizeGiven(0) {}

void CParamFreeSpace::SetOffset(unsigned long long offset) {
  m_space.offset = offset;
  m_offsetGiven = 1;
}

void CParamFreeSpace::SetSize(unsigned long long size) {
  m_space.size = size;
  m_sizeGiven = 1;
}

int CParamFreeSpace::GetOffset(unsigned long long* offset) const {
  // The value is written even when it was never given; the return says whether it was.
  if (offset) *offset = m_space.offset;
  return m_offsetGiven;
}

int CParamFreeSpace::GetSize(unsigned long long* size) const {
  if (size) *size = m_space.size;
  return m_sizeGiven;
}

void CParamFreeSpace::FillUnspecifiedScsiComponents(CParamScsiDevice& from) {
  m_device.FillUnspecifiedComponents(from);
}

int CParamFreeSpace::operator==(FSA_STORAGE_DEVICE device) const { return m_device == device; }

void CParamFreeSpace::operator=(const FSA_STORAGE_DEVICE& device) {
  m_specified = 1;
  // Assigning a bare device marks offset and size as not given, while m_space keeps its old
  // numbers.
  m_offsetGiven = 0;
  m_sizeGiven = 0;
  m_device = device;
}

void CParamFreeSpace::operator=(const FSA_STORAGE_DEVICE_SPACE& space) {
  m_specified = 1;
  m_offsetGiven = 1;
  m_sizeGiven = 1;
  m_space = space;
  m_device = space.device;
}

CParamFreeSpace::operator const FSA_STORAGE_DEVICE() const {
  ASSERT(m_specified);
  return static_cast<const FSA_STORAGE_DEVICE>(m_device);
}

CParamFreeSpace::operator const FSA_STORAGE_DEVICE_SPACE() {
  ASSERT(m_specified && m_offsetGiven && m_sizeGiven);
  // Refreshes the device inside m_space from m_device before returning a copy, which is why this
  // conversion is not const.
  m_space.device = static_cast<const FSA_STORAGE_DEVICE>(m_device);
  return m_space;
}

// Forms: id, (device), (device,size); the offset never comes from the line.
int CParamFreeSpace::LocalParse(const CFCString& line, int& pos) {
  m_offsetGiven = 0;
  m_sizeGiven = 0;
  int parenthesis = 0;
  if (line.At(pos) == '(') {
    parenthesis = 1;
    ++pos;
  }
  if (!m_device.Parse(line, pos)) return 0;
  // A bare id sets the size to 0; inside parentheses the size keeps its old value unless one is
  // given.
  if (!parenthesis) m_space.size = 0;
  // The device inside the outer parenthesis is parsed without one of its own, so "(2,1G)" is id 2
  // with size 1073741824, and "(0,2)" is id 0 with size 2, not bus 0 and id 2; a bus needs
  // "((0,2),1G)".
  if (line.At(pos) == ',') {
    ++pos;
    SkipBlanks(line, pos);
    m_sizeGiven = 1;
    CParamInt size;
    if (!size.Parse(line, pos)) return 0;
    long long bytes = size;
    if (bytes < 0) return 0;  // a negative size would wrap to an enormous one
    if (line.At(pos) != ')') return 0;
    ++pos;
    m_space.size = static_cast<u64>(bytes);
    return 1;
  }
  if (!parenthesis) return 1;
  if (line.At(pos) != ')') return 0;
  ++pos;
  return 1;
}

void CParamFreeSpace::FormatInTextBuffer() {
  const char* device = m_device.GetFormattedText();
  if (!m_sizeGiven) {
    m_text = device;
    return;
  }
  // A device "(ID=2)" with size 1048576 prints "((ID=2),1,048,576 )", the blank coming from
  // CParamInt's format.
  CParamInt size(static_cast<long long>(m_space.size));
  m_text = "(";
  m_text += device;
  m_text += ",";
  m_text += size.GetFormattedText();
  m_text += ")";
}

// ---------------------------------------------------------------------------
// Containers, enclosures, components

int FcParseBoundedNumber(const CFCString& line, int& pos, long long maximum, u32& value) {
  // The range is 0 to maximum inclusive, and the number may be an expression such as 8*4.
  CParamInt number;
  if (!number.Parse(line, pos)) return 0;
  long long v = number;
  // A negative number names no object; its low 32 bits would name a wrong one.
  if (v < 0 || v > maximum) return 0;
  value = static_cast<u32>(v);
  return 1;
}

// m_maximum starts at 63, so containers 0 to 63 parse; no adapter index is shown until one is
// marked valid.
CParamContainer::CParamContainer() : m_value{}, m_maximum(63), m_adapterIndexValid(0), m_adapterIndex(0) {}

void CParamContainer::operator=(tag_FSA_CONTAINER container) {
  m_value = container;
  m_specified = 1;
}

CParamContainer::operator tag_FSA_CONTAINER() const {
  ASSERT(m_specified);
  return m_value;
}

CParamContainer::operator const tag_FSA_CONTAINER*() const {
  ASSERT(m_specified);
  return &m_value;
}

int CParamContainer::LocalParse(const CFCString& line, int& pos) {
  u32 number = 0;
  if (!FcParseBoundedNumber(line, pos, m_maximum, number)) return 0;
  m_value.number = number;
  return 1;
}

void CParamContainer::FormatInTextBuffer() {
  // With a valid adapter index the text names both, e.g. "(ADAPTER=1,CONTAINER=5)"; otherwise it
  // is the bare number.
  if (m_adapterIndexValid)
    m_text.Format("(ADAPTER=%d,CONTAINER=%d)", static_cast<int>(m_adapterIndex), static_cast<int>(m_value.number));
  else
    m_text.Format("%d", static_cast<int>(m_value.number));
}

int CParamEnclosure::LocalParse(const CFCString& line, int& pos) {
  return FcParseBoundedNumber(line, pos, m_maximum, m_value);
}

void CParamEnclosure::FormatInTextBuffer() { m_text.Format("%d", static_cast<int>(m_value)); }

int CParamComponent::LocalParse(const CFCString& line, int& pos) {
  return FcParseBoundedNumber(line, pos, m_maximum, m_value);
}

void CParamComponent::FormatInTextBuffer() { m_text.Format("%d", static_cast<int>(m_value)); }
