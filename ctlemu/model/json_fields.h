// A strict reader of the emulator's JSON descriptions: every value is checked
// for type and range, unknown keys are refused, and a refusal is a sentence
// that names the field ("adapters[0].disks[2].sizeSectors: ...").
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fsa_types.h"

namespace ctlemu {

using json = nlohmann::json;

// A description or saved state that cannot be taken.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Fields {
 public:
  // `where` names the object in messages ("" for the top level).
  Fields(const json& object, std::string where);

  const std::string& Where() const { return where_; }
  std::string Path(const std::string& key) const;
  bool Has(const std::string& key) const;
  const json& Raw(const std::string& key);  // marks the key as read

  // Each reads `key` when present (leaving *out as it is otherwise) and
  // throws LoadError when the value is of the wrong type or range.
  void U32(const std::string& key, u32* out, u32 min = 0, u32 max = 0xFFFFFFFFu);
  void U16(const std::string& key, u16* out);
  void U8(const std::string& key, u8* out);
  void U64(const std::string& key, u64* out, u64 min = 0, u64 max = ~u64{0});
  void Int(const std::string& key, int* out, int min, int max);
  void Bool(const std::string& key, bool* out);
  void String(const std::string& key, std::string* out, size_t maxLength);
  // A string that must be one of `choices`; its index.
  void Choice(const std::string& key, const std::vector<std::string>& choices, u32* out);
  void U32List(const std::string& key, std::vector<u32>* out, size_t maxCount);
  // A size: a number of bytes, or text such as "2GiB", "512MiB", "64KiB".
  void Bytes(const std::string& key, u64* out);
  // The object or array under `key` (nullptr when absent).
  const json* Object(const std::string& key);
  const json* Array(const std::string& key, size_t maxCount);

  // Refuses keys that no call above asked for.
  void Done() const;

  [[noreturn]] void Fail(const std::string& key, const std::string& why) const;

 private:
  const json& object_;
  std::string where_;
  std::vector<std::string> read_;
};

// "adapters[3]" from "adapters" and 3.
std::string Indexed(const std::string& path, size_t index);
// Reads "2GiB", "512 MiB", "4096"... as bytes; false when it is not a size.
bool ParseSize(const std::string& text, u64* out);

}  // namespace ctlemu
