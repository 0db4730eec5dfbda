// Typed parameters of the command language (booleans, integer expressions,
// strings, devices, free space, containers, enclosures, components) and the
// parsed argument list that a command's handler receives.
#pragma once

#include "api/fsa_types.h"
#include "cli/fc_string.h"

// One u32 each, as the enclosure calls of the library take them.
typedef u32 FSA_ENCLOSURE;
typedef u32 FSA_COMPONENT;

// The type of a parsed value.
enum FC_VALUE_TYPE {
  FC_TYPE_BOOLEAN = 0,
  FC_TYPE_INTEGER = 1,
  FC_TYPE_STRING = 2,
  FC_TYPE_SCSI_DEVICE = 3,
  FC_TYPE_FREE_SPACE = 4,
  FC_TYPE_CONTAINER = 5,
  FC_TYPE_ENCLOSURE = 6,
  FC_TYPE_COMPONENT = 7,
  FC_TYPE_NONE = 8,
};

// Common base: remembers whether a value was given and prints it.
class CParamBase {
 public:
  CParamBase() : m_specified(0) {}
  CParamBase(const CParamBase&) = default;
  CParamBase& operator=(const CParamBase&) = default;
  virtual ~CParamBase() {}

  // Reads the value at pos; restores pos when it is refused.
  int Parse(const CFCString& line, int& pos);
  // "*** NO VALUE SPECIFIED ***", or the value's printed form.
  const char* GetFormattedText();
  int Specified() const { return m_specified; }

  virtual int LocalParse(const CFCString& line, int& pos) = 0;
  virtual void FormatInTextBuffer() = 0;

 protected:
  int m_specified;
  CFCString m_text;
};

class CParamBool : public CParamBase {
 public:
  CParamBool() : m_value(0) {}
  void operator=(int value) {
    m_value = value;
    m_specified = 1;
  }
  operator int() const {
    ASSERT(m_specified);
    return m_value;
  }
  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  int m_value;
};

class CParamInt : public CParamBase {
 public:
  CParamInt() : m_value(0), m_ignoreBlanks(0) {}
  CParamInt(const long long& value) : m_value(value), m_ignoreBlanks(0) { m_specified = 1; }
  void operator=(long long value) {
    m_value = value;
    m_specified = 1;
  }
  operator long long() const {
    ASSERT(m_specified);
    return m_value;
  }
  void SetIgnoreBlanks(int flag) { m_ignoreBlanks = flag; }

  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

  // Evaluates one parenthesised level of `text` at pos, through its ")";
  // the value is left in the object.
  int GetValue(const CFCString& text, int& pos);
  // Reads one constant (sign, base prefix, digits, base and unit suffixes).
  int ProcessConstant(const CFCString& text, int& pos, long long& value);

 private:
  int GetValueAt(const CFCString& text, int& pos, int depth);

  long long m_value;
  int m_ignoreBlanks;
};

class CParamString : public CParamBase {
 public:
  CParamString() {}
  void operator=(const char* text) {
    m_value = text;
    m_specified = 1;
  }
  operator const char*() const {
    ASSERT(m_specified);
    return m_value;
  }
  const char* GetString() const {
    ASSERT(m_specified);
    return m_value;
  }
  int GetLength() const {
    ASSERT(m_specified);
    return m_value.GetLength();
  }
  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  CFCString m_value;
};

// A SCSI device: (bus, target ID, LUN); bus and LUN may be left out.
class CParamScsiDevice : public CParamBase {
 public:
  CParamScsiDevice();
  CParamScsiDevice(unsigned char bus, unsigned char id, unsigned char lun);
  CParamScsiDevice(const FSA_STORAGE_DEVICE& device);
  CParamScsiDevice(const FSA_SCSI_DEVICE& device);

  void operator=(FSA_STORAGE_DEVICE device);
  void operator=(FSA_SCSI_DEVICE device);
  operator const FSA_STORAGE_DEVICE() const;
  operator const FSA_SCSI_DEVICE() const;
  int operator==(const FSA_STORAGE_DEVICE& device) const;
  int operator==(const FSA_SCSI_DEVICE& device) const;

  // Fills the parts not given from `from`.
  void FillUnspecifiedComponents(CParamScsiDevice& from);

  int BusGiven() const { return m_busGiven; }
  int LunGiven() const { return m_lunGiven; }

  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  FSA_STORAGE_DEVICE m_device;
  int m_busGiven;
  int m_lunGiven;
};

// A piece of free space on a device: the device and an optional size.
class CParamFreeSpace : public CParamBase {
 public:
  CParamFreeSpace();

  void SetOffset(unsigned long long offset);
  void SetSize(unsigned long long size);
  int GetOffset(unsigned long long* offset) const;
  int GetSize(unsigned long long* size) const;
  void FillUnspecifiedScsiComponents(CParamScsiDevice& from);
  CParamScsiDevice& GetDevice() { return m_device; }

  int operator==(FSA_STORAGE_DEVICE device) const;
  void operator=(const FSA_STORAGE_DEVICE& device);
  void operator=(const FSA_STORAGE_DEVICE_SPACE& space);
  operator const FSA_STORAGE_DEVICE() const;
  operator const FSA_STORAGE_DEVICE_SPACE();

  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  CParamScsiDevice m_device;
  FSA_STORAGE_DEVICE_SPACE m_space;
  int m_offsetGiven;
  int m_sizeGiven;
};

// Reads one integer no greater than `maximum` (and, soundly, not negative).
int FcParseBoundedNumber(const CFCString& line, int& pos, long long maximum, u32& value);

class CParamContainer : public CParamBase {
 public:
  CParamContainer();

  void operator=(tag_FSA_CONTAINER container);
  operator tag_FSA_CONTAINER() const;
  operator const tag_FSA_CONTAINER*() const;
  void FillUid(unsigned int uid) { m_value.uid = uid; }
  void FillserialNumber(unsigned int serial) { m_value.adapterSerialNumber = serial; }
  void FillUnspecifiedComponents(unsigned int serial) { FillserialNumber(serial); }
  unsigned int GetContainerSerialNumber() const { return m_value.adapterSerialNumber; }
  int AdapterIndexValid() const { return m_adapterIndexValid; }
  u32 GetAdapterIndex() const { return m_adapterIndex; }

  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  tag_FSA_CONTAINER m_value;
  long long m_maximum;
  int m_adapterIndexValid;
  u32 m_adapterIndex;
};

class CParamEnclosure : public CParamBase {
 public:
  CParamEnclosure() : m_value(0), m_maximum(13) {}
  void operator=(FSA_ENCLOSURE value) {
    m_value = value;
    m_specified = 1;
  }
  operator FSA_ENCLOSURE() const {
    ASSERT(m_specified);
    return m_value;
  }
  operator const FSA_ENCLOSURE*() const {
    ASSERT(m_specified);
    return &m_value;
  }
  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  FSA_ENCLOSURE m_value;
  long long m_maximum;
};

class CParamComponent : public CParamBase {
 public:
  CParamComponent() : m_value(0), m_maximum(15) {}
  void operator=(FSA_COMPONENT value) {
    m_value = value;
    m_specified = 1;
  }
  operator FSA_COMPONENT() const {
    ASSERT(m_specified);
    return m_value;
  }
  operator const FSA_COMPONENT*() const {
    ASSERT(m_specified);
    return &m_value;
  }
  int LocalParse(const CFCString& line, int& pos) override;
  void FormatInTextBuffer() override;

 private:
  FSA_COMPONENT m_value;
  long long m_maximum;
};

// A tagged owner of one typed parameter.
class CParamValue {
 public:
  CParamValue() : m_type(FC_TYPE_NONE), m_value(nullptr) {}
  explicit CParamValue(const CParamBool* p);
  explicit CParamValue(const CParamInt* p);
  explicit CParamValue(const CParamString* p);
  explicit CParamValue(const CParamScsiDevice* p);
  explicit CParamValue(const CParamFreeSpace* p);
  explicit CParamValue(const CParamContainer* p);
  explicit CParamValue(const CParamEnclosure* p);
  explicit CParamValue(const CParamComponent* p);
  explicit CParamValue(const CParamValue* other);
  CParamValue(const CParamValue& other);
  ~CParamValue() { MakeNull(); }

  CParamValue& operator=(const CParamValue& other);
  void operator=(const CParamBool& p);
  void operator=(const CParamInt& p);
  void operator=(const CParamString& p);
  void operator=(const CParamScsiDevice& p);
  void operator=(const CParamFreeSpace& p);
  void operator=(const CParamContainer& p);
  void operator=(const CParamEnclosure& p);
  void operator=(const CParamComponent& p);

  // Typed access. A holder of no value becomes a holder of a new, unspecified
  // value of the requested class. Asking a holder for a class other than the
  // one it holds (a handler's mistake) answers an unspecified value of the
  // requested class and leaves the held value as it is.
  operator const CParamBool&();
  operator const CParamInt&();
  operator const CParamString&();
  operator const CParamScsiDevice&();
  operator const CParamFreeSpace&();
  operator const CParamContainer&();
  operator const CParamEnclosure&();
  operator const CParamComponent&();

  void MakeNull();
  // Takes ownership of a heap parameter of `type` (null leaves no value).
  void Adopt(FC_VALUE_TYPE type, CParamBase* value);
  FC_VALUE_TYPE GetType() const { return m_type; }
  CParamBase* GetValue() const { return m_value; }

 private:
  template <class T>
  const T& Access(FC_VALUE_TYPE type);
  void CopyFrom(const CParamValue& other);

  FC_VALUE_TYPE m_type;
  CParamBase* m_value;
};

// A fresh, unspecified parameter of a value type (types 0 to 7), or null.
CParamBase* FcNewParameter(FC_VALUE_TYPE type);

// The switches and positional values of one command line.
class CParamValueArray {
 public:
  CParamValueArray();
  ~CParamValueArray();
  CParamValueArray(const CParamValueArray&) = delete;
  CParamValueArray& operator=(const CParamValueArray&) = delete;

  void Clear();
  void AddSwitch(CParamValue* value, const CFCString& name);
  void AddParameter(CParamValue* value);
  int ParseParameter(const CFCString& line, int& pos, FC_VALUE_TYPE type, CFCString* formatted);
  int ParseSwitch(const CFCString& line, int& pos, FC_VALUE_TYPE type, const CFCString& name,
                  CFCString* formatted);
  void AddSwitchIfNotSpecified(FC_VALUE_TYPE type, CFCString name);
  void AddUnspecifiedParameter(FC_VALUE_TYPE type);
  int Exists(const CFCString& name) const;
  CParamValue* SW(const CFCString& name) const;
  CParamValue* P(int i) const;
  u32 GetParameterCount() const { return m_positionalCount; }

  u32 GetSwitchCount() const { return m_switchCount; }
  u32 GetSwitchCapacity() const { return m_switchCapacity; }
  u32 GetParameterCapacity() const { return m_positionalCapacity; }

 private:
  // Parses one value of `type` into a new holder; null when refused.
  static CParamValue* ParseValue(const CFCString& line, int& pos, FC_VALUE_TYPE type,
                                 CFCString* formatted);

  u32 m_switchCount;
  u32 m_switchCapacity;
  CFCString** m_switchNames;
  CParamValue** m_switchValues;
  u32 m_positionalCount;
  u32 m_positionalCapacity;
  CParamValue** m_positionalValues;
};
