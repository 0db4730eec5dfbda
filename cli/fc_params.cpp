// The parsed argument list: tagged value holders and the switch and
// positional arrays a command's handler reads.
#include <cstdlib>
#include <new>

#include "cli/fc_types.h"

namespace {

// Slots added at each growth of the switch arrays or the positional array. Capacity runs 0, 5, 10,
// so the first add on an empty array and the sixth add each grow it.
constexpr u32 kGrowBy = 5;

// Resizes a realloc-owned array of pointers to `capacity` slots and keeps the existing entries.
// `array` is assigned only after the null check, so on failure it still points at the old block,
// which stays valid, and std::bad_alloc is thrown. A null `array` gets a fresh block, as realloc
// gives for null.
template <class T>
void GrowArray(T**& array, u32 capacity) {
  void* grown = std::realloc(array, sizeof(T*) * capacity);
  if (!grown) throw std::bad_alloc();
  array = static_cast<T**>(grown);
}

// Copies through the concrete type so the new object is a whole T. Clone picks T from the holder's
// tag, so that tag must name the value's real class.
template <class T>
CParamBase* CloneAs(const CParamBase* value) {
  return new T(*static_cast<const T*>(value));
}

// Deep copy chosen by tag. A null value, or a tag the switch does not list such as FC_TYPE_NONE,
// gives nullptr, which CopyFrom turns into an empty holder.
CParamBase* Clone(FC_VALUE_TYPE type, const CParamBase* value) {
  if (!value) return nullptr;
  switch (type) {
    case FC_TYPE_BOOLEAN: return CloneAs<CParamBool>(value);
    case FC_TYPE_INTEGER: return CloneAs<CParamInt>(value);
    case FC_TYPE_STRING: return CloneAs<CParamString>(value);
    case FC_TYPE_SCSI_DEVICE: return CloneAs<CParamScsiDevice>(value);
    case FC_TYPE_FREE_SPACE: return CloneAs<CParamFreeSpace>(value);
    case FC_TYPE_CONTAINER: return CloneAs<CParamContainer>(value);
    case FC_TYPE_ENCLOSURE: return CloneAs<CParamEnclosure>(value);
    case FC_TYPE_COMPONENT: return CloneAs<CParamComponent>(value);
    default: return nullptr;
  }
}

}  // namespace

// Makes a default-valued object of the tagged kind, owned by the caller. A tag outside the listed
// cases gives nullptr. ParseValue, AddSwitchIfNotSpecified and AddUnspecifiedParameter all build
// their values here.
CParamBase* FcNewParameter(FC_VALUE_TYPE type) {
  switch (type) {
    case FC_TYPE_BOOLEAN: return new CParamBool;
    case FC_TYPE_INTEGER: return new CParamInt;
    case FC_TYPE_STRING: return new CParamString;
    case FC_TYPE_SCSI_DEVICE: return new CParamScsiDevice;
    case FC_TYPE_FREE_SPACE: return new CParamFreeSpace;
    case FC_TYPE_CONTAINER: return new CParamContainer;
    case FC_TYPE_ENCLOSURE: return new CParamEnclosure;
    case FC_TYPE_COMPONENT: return new CParamComponent;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// CParamValue

CParamValue::CParamValue(const CParamBool* p) : m_type(FC_TYPE_BOOLEAN), m_value(new CParamBool(*p)) {}
// Like the boolean constructor above, each typed constructor copies *p into an object the holder
// owns. p must not be null, and the caller keeps p.
CParamValue::CParamValue(const CParamInt* p) : m_type(FC_TYPE_INTEGER), m_value(new CParamInt(*p)) {}
CParamValue::CParamValue(const CParamString* p) : m_type(FC_TYPE_STRING), m_value(new CParamString(*p)) {}
CParamValue::CParamValue(const CParamScsiDevice* p)
    : m_type(FC_TYPE_SCSI_DEVICE), m_value(new CParamScsiDevice(*p)) {}
CParamValue::CParamValue(const CParamFreeSpace* p)
    : m_type(FC_TYPE_FREE_SPACE), m_value(new CParamFreeSpace(*p)) {}
CParamValue::CParamValue(const CParamContainer* p)
    : m_type(FC_TYPE_CONTAINER), m_value(new CParamContainer(*p)) {}
CParamValue::CParamValue(const CParamEnclosure* p)
    : m_type(FC_TYPE_ENCLOSURE), m_value(new CParamEnclosure(*p)) {}
CParamValue::CParamValue(const CParamComponent* p)
    : m_type(FC_TYPE_COMPONENT), m_value(new CParamComponent(*p)) {}

// A null `other` gives an empty holder. The members start empty because CopyFrom overwrites
// m_value without freeing it. AddSwitch and AddParameter use this constructor to keep their own
// copy of the caller's holder.
CParamValue::CParamValue(const CParamValue* other) : m_type(FC_TYPE_NONE), m_value(nullptr) {
  if (other) CopyFrom(*other);
}

CParamValue::CParamValue(const CParamValue& other) : m_type(FC_TYPE_NONE), m_value(nullptr) { CopyFrom(other); }

CParamValue& CParamValue::operator=(const CParamValue& other) {
  // Without this check MakeNull would delete the very value that CopyFrom is about to clone.
  if (&other != this) {
    MakeNull();
    CopyFrom(other);
  }
  return *this;
}

// Keeps the rule that m_type is FC_TYPE_NONE exactly when m_value is null: a clone that came back
// null leaves the holder empty, whatever other's tag was. Callers must empty the holder first.
void CParamValue::CopyFrom(const CParamValue& other) {
  m_value = Clone(other.m_type, other.m_value);
  m_type = m_value ? other.m_type : FC_TYPE_NONE;
}

// Takes ownership of value and frees any old one first. `type` must name value's real class, since
// Clone and Access cast by it. A null value, such as FcNewParameter gives for a bad tag, leaves
// the holder empty.
void CParamValue::Adopt(FC_VALUE_TYPE type, CParamBase* value) {
  MakeNull();
  if (!value) return;
  m_type = type;
  m_value = value;
}

void CParamValue::MakeNull() {
  if (m_type != FC_TYPE_NONE) delete m_value;
  // An untyped holder never owns an object, so skipping the delete for FC_TYPE_NONE loses nothing.
  ASSERT(m_type != FC_TYPE_NONE || m_value == nullptr);
  m_type = FC_TYPE_NONE;
  m_value = nullptr;
}

// Each typed assignment copies p before MakeNull. A failed allocation therefore leaves the old
// value in place, and p may even be the holder's own value, reached through the conversion
// operator. The conversion is non-const because Access may store a default into an empty holder.
#define FC_VALUE_ASSIGN(Class, Type)               \
  void CParamValue::operator=(const Class& p) {    \
    CParamBase* copy = new Class(p);               \
    MakeNull();                                    \
    m_type = Type;                                 \
    m_value = copy;                                \
  }                                                \
  CParamValue::operator const Class&() { return Access<Class>(Type); }

FC_VALUE_ASSIGN(CParamBool, FC_TYPE_BOOLEAN)
FC_VALUE_ASSIGN(CParamInt, FC_TYPE_INTEGER)
FC_VALUE_ASSIGN(CParamString, FC_TYPE_STRING)
FC_VALUE_ASSIGN(CParamScsiDevice, FC_TYPE_SCSI_DEVICE)
FC_VALUE_ASSIGN(CParamFreeSpace, FC_TYPE_FREE_SPACE)
FC_VALUE_ASSIGN(CParamContainer, FC_TYPE_CONTAINER)
FC_VALUE_ASSIGN(CParamEnclosure, FC_TYPE_ENCLOSURE)
FC_VALUE_ASSIGN(CParamComponent, FC_TYPE_COMPONENT)

#undef FC_VALUE_ASSIGN

template <class T>
const T& CParamValue::Access(FC_VALUE_TYPE type) {
  if (m_type == type) return *static_cast<const T*>(m_value);
  // Example: an empty holder read as const CParamInt& becomes a holder of a default CParamInt, so
  // later reads and copies see that stored value.
  if (m_type == FC_TYPE_NONE) {
    operator=(T());
    return *static_cast<const T*>(m_value);
  }
  // The holder keeps its value; the caller gets an unspecified one.
  ASSERT(0);
  // On a tag mismatch the reference points at a per-thread object that is reset to a default at
  // each such call. A reference kept from one mismatched read therefore changes at the next one on
  // that thread.
  static thread_local T unspecified;
  unspecified = T();
  return unspecified;
}

// ---------------------------------------------------------------------------
// CParamValueArray

CParamValueArray::CParamValueArray()
    : m_switchCount(0),
      m_switchCapacity(0),
      m_switchNames(nullptr),
      m_switchValues(nullptr),
      m_positionalCount(0),
      m_positionalCapacity(0),
      m_positionalValues(nullptr) {}

// The pointer arrays came from realloc, so they go back through free, after Clear has deleted what
// they point to.
CParamValueArray::~CParamValueArray() {
  Clear();
  std::free(m_switchNames);
  std::free(m_switchValues);
  std::free(m_positionalValues);
}

// Deletes the stored names and values but keeps the arrays and capacities, so adds after Clear
// reuse the slots without growing.
void CParamValueArray::Clear() {
  for (u32 i = 0; i < m_switchCount; ++i) {
    delete m_switchNames[i];
    delete m_switchValues[i];
  }
  for (u32 i = 0; i < m_positionalCount; ++i) delete m_positionalValues[i];
  m_switchCount = 0;
  m_positionalCount = 0;
}

// Both switch arrays share m_switchCapacity, so both grow to the same size before it is raised,
// and entries at one index pair a name with its value. Name and value are copied, so the caller
// keeps ownership of both. Duplicate names are not checked here.
void CParamValueArray::AddSwitch(CParamValue* value, const CFCString& name) {
  if (m_switchCapacity <= m_switchCount) {
    GrowArray(m_switchNames, m_switchCapacity + kGrowBy);
    GrowArray(m_switchValues, m_switchCapacity + kGrowBy);
    m_switchCapacity += kGrowBy;
  }
  CFCString* nameCopy = new CFCString(name);
  CParamValue* valueCopy = new CParamValue(value);
  m_switchNames[m_switchCount] = nameCopy;
  m_switchValues[m_switchCount] = valueCopy;
  ++m_switchCount;
}

// Grows the same way as AddSwitch. A null value is stored as an empty holder by the copying
// constructor.
void CParamValueArray::AddParameter(CParamValue* value) {
  if (m_positionalCapacity <= m_positionalCount) {
    GrowArray(m_positionalValues, m_positionalCapacity + kGrowBy);
    m_positionalCapacity += kGrowBy;
  }
  m_positionalValues[m_positionalCount] = new CParamValue(value);
  ++m_positionalCount;
}

// Parses one value of the given kind starting at pos, which is passed to Parse by reference.
// Returns a new holder that the caller must delete, or nullptr for a tag outside the parsable
// range or a failed parse. `formatted` is written only on success.
CParamValue* CParamValueArray::ParseValue(const CFCString& line, int& pos, FC_VALUE_TYPE type,
                                          CFCString* formatted) {
  if (type < FC_TYPE_BOOLEAN || type >= FC_TYPE_NONE) {
    ASSERT(0);
    return nullptr;
  }
  CParamBase* parameter = FcNewParameter(type);
  if (!parameter->Parse(line, pos)) {
    delete parameter;
    return nullptr;
  }
  if (formatted) *formatted = parameter->GetFormattedText();
  CParamValue* holder = new CParamValue();
  holder->Adopt(type, parameter);
  return holder;
}

// Stores a copy of the parsed holder, so the temporary is deleted here. Answers 1 when a
// positional value was added and 0 otherwise.
int CParamValueArray::ParseParameter(const CFCString& line, int& pos, FC_VALUE_TYPE type,
                                     CFCString* formatted) {
  CParamValue* holder = ParseValue(line, pos, type, formatted);
  if (!holder) return 0;
  AddParameter(holder);
  delete holder;
  return 1;
}

int CParamValueArray::ParseSwitch(const CFCString& line, int& pos, FC_VALUE_TYPE type,
                                  const CFCString& name, CFCString* formatted) {
  // A name already present is refused before any parsing, so pos is left unchanged and the first
  // value given stays.
  if (Exists(name)) return 0;
  CParamValue* holder = ParseValue(line, pos, type, formatted);
  if (!holder) return 0;
  AddSwitch(holder, name);
  delete holder;
  return 1;
}

// Supplies a default-valued switch for a name the line did not give, so that SW finds it. An entry
// already present wins.
void CParamValueArray::AddSwitchIfNotSpecified(FC_VALUE_TYPE type, CFCString name) {
  if (Exists(name)) return;
  CParamValue holder;
  holder.Adopt(type, FcNewParameter(type));
  AddSwitch(&holder, name);
}

void CParamValueArray::AddUnspecifiedParameter(FC_VALUE_TYPE type) {
  CParamValue holder;
  holder.Adopt(type, FcNewParameter(type));
  AddParameter(&holder);
}

// Linear scan comparing each stored name with name.GetString(); answers 1 at the first match.
int CParamValueArray::Exists(const CFCString& name) const {
  for (u32 i = 0; i < m_switchCount; ++i)
    if (*m_switchNames[i] == name.GetString()) return 1;
  return 0;
}

// Returns the stored holder itself, still owned by the array, for the first matching name. A name
// never added asserts and gives nullptr.
CParamValue* CParamValueArray::SW(const CFCString& name) const {
  for (u32 i = 0; i < m_switchCount; ++i)
    if (*m_switchNames[i] == name.GetString()) return m_switchValues[i];
  ASSERT(0);
  return nullptr;
}

// The index is checked against the count, not the capacity, so slots emptied by Clear are never
// returned.
CParamValue* CParamValueArray::P(int i) const {
  if (i < 0 || static_cast<u32>(i) >= m_positionalCount) {
    ASSERT(0);
    return nullptr;
  }
  return m_positionalValues[i];
}
