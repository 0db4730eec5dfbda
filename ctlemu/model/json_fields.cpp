// The strict JSON field reader of the emulator's descriptions.
#include "ctlemu/model/json_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ctlemu {

namespace {

// Error messages show at most the first 40 characters of the offending JSON value, followed by
// "...".
std::string Shown(const json& v) {
  std::string text = v.dump();
  return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

struct Unit {
  const char* name;
  u64 factor;
};
// Unit names are matched after lowercasing and removing spaces; the empty name makes a bare number
// a count of bytes, and "s" or "sectors" count 512-byte sectors.
const Unit kUnits[] = {
    {"", 1},          {"b", 1},           {"kib", 1ull << 10}, {"mib", 1ull << 20},
    {"gib", 1ull << 30}, {"tib", 1ull << 40}, {"kb", 1000},       {"mb", 1000000},
    {"gb", 1000000000ull}, {"s", 512},    {"sectors", 512},
};

}  // namespace

// Only a reference to the object is kept, so the json must outlive this Fields; an empty where is
// named "the description" in the error.
Fields::Fields(const json& object, std::string where) : object_(object), where_(std::move(where)) {
  if (!object_.is_object())
    throw LoadError((where_.empty() ? std::string("the description") : where_) +
                    ": is not a JSON object");
}

std::string Fields::Path(const std::string& key) const {
  return where_.empty() ? key : where_ + "." + key;
}

bool Fields::Has(const std::string& key) const { return object_.contains(key); }

const json& Fields::Raw(const std::string& key) {
  read_.push_back(key);
  // In this file's readers, at() is reached only after Has confirms the key; the key is recorded
  // as read even if its value is then refused.
  return object_.at(key);
}

void Fields::Fail(const std::string& key, const std::string& why) const {
  throw LoadError(Path(key) + ": " + why);
}

void Fields::U64(const std::string& key, u64* out, u64 min, u64 max) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  // Refuses floating-point values, non-numbers and negative integers, so only a whole number from
  // 0 up reaches get<u64>.
  if (!v.is_number_integer() || (v.is_number_integer() && !v.is_number_unsigned() && v.get<long long>() < 0))
    Fail(key, Shown(v) + " is not a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max));
  u64 x = v.get<u64>();
  if (x < min || x > max)
    Fail(key, Shown(v) + " is not from " + std::to_string(min) + " to " + std::to_string(max));
  *out = x;
}

void Fields::U32(const std::string& key, u32* out, u32 min, u32 max) {
  // Starts from the current value, so an absent key leaves *out unchanged; U64 applies the
  // narrower bounds, so the cast back cannot lose bits.
  u64 v = *out;
  U64(key, &v, min, max);
  *out = static_cast<u32>(v);
}

void Fields::U16(const std::string& key, u16* out) {
  u32 v = *out;
  // The bounds 0xFFFF here and 0xFF in U8 keep the narrowing casts exact.
  U32(key, &v, 0, 0xFFFF);
  *out = static_cast<u16>(v);
}

void Fields::U8(const std::string& key, u8* out) {
  u32 v = *out;
  U32(key, &v, 0, 0xFF);
  *out = static_cast<u8>(v);
}

void Fields::Int(const std::string& key, int* out, int min, int max) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  // The range is checked on the value as long long before it is narrowed to int.
  if (!v.is_number_integer() || v.get<long long>() < min || v.get<long long>() > max)
    Fail(key, Shown(v) + " is not a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max));
  *out = v.get<int>();
}

void Fields::Bool(const std::string& key, bool* out) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  if (!v.is_boolean()) Fail(key, Shown(v) + " is not true or false");
  *out = v.get<bool>();
}

void Fields::String(const std::string& key, std::string* out, size_t maxLength) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  if (!v.is_string()) Fail(key, Shown(v) + " is not a string");
  std::string s = v.get<std::string>();
  // Length is counted in bytes, as std::string::size gives it.
  if (s.size() > maxLength) Fail(key, "is longer than " + std::to_string(maxLength) + " characters");
  *out = s;
}

void Fields::Choice(const std::string& key, const std::vector<std::string>& choices, u32* out) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  if (v.is_string()) {
    auto it = std::find(choices.begin(), choices.end(), v.get<std::string>());
    if (it != choices.end()) {
      *out = static_cast<u32>(it - choices.begin());
      return;
    }
  }
  // A non-string value and an unknown string both fail with the full list of choices.
  std::string list;
  for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
  Fail(key, Shown(v) + " is not one of " + list);
}

void Fields::U32List(const std::string& key, std::vector<u32>* out, size_t maxCount) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  if (!v.is_array()) Fail(key, "is not a list");
  if (v.size() > maxCount) Fail(key, "has more than " + std::to_string(maxCount) + " values");
  // Builds into a local list, so *out is replaced only once every element passes.
  std::vector<u32> list;
  for (size_t i = 0; i < v.size(); ++i) {
    const json& x = v[i];
    // Each element must be a non-negative integer that fits in 32 bits; the message names the
    // element, such as "finished[3]".
    if (!x.is_number_unsigned() || x.get<u64>() > 0xFFFFFFFFull)
      throw LoadError(Indexed(Path(key), i) + ": " + Shown(x) +
                      " is not a whole number from 0 to 4294967295");
    list.push_back(x.get<u32>());
  }
  *out = list;
}

void Fields::Bytes(const std::string& key, u64* out) {
  if (!Has(key)) return;
  const json& v = Raw(key);
  // A plain unsigned number is taken as bytes with no unit; negative or fractional numbers fall
  // through to the failure.
  if (v.is_number_unsigned()) {
    *out = v.get<u64>();
    return;
  }
  if (v.is_string() && ParseSize(v.get<std::string>(), out)) return;
  Fail(key, Shown(v) + " is not a size (bytes, or a number with KiB, MiB, GiB or TiB)");
}

const json* Fields::Object(const std::string& key) {
  if (!Has(key)) return nullptr;
  const json& v = Raw(key);
  if (!v.is_object()) Fail(key, "is not a JSON object");
  return &v;
}

const json* Fields::Array(const std::string& key, size_t maxCount) {
  if (!Has(key)) return nullptr;
  const json& v = Raw(key);
  if (!v.is_array()) Fail(key, "is not a list");
  if (v.size() > maxCount) Fail(key, "has more than " + std::to_string(maxCount) + " entries");
  return &v;
}

// Compares every key of the object against read_, so it must be called after all reads; a key only
// tested with Has still counts as unknown.
void Fields::Done() const {
  for (auto it = object_.begin(); it != object_.end(); ++it) {
    if (std::find(read_.begin(), read_.end(), it.key()) == read_.end())
      throw LoadError(Path(it.key()) + ": is not a known field");
  }
}

std::string Indexed(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

bool ParseSize(const std::string& text, u64* out) {
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // Text with no leading digits, or with more than 19, is refused; 19 digits always fit in 64
  // bits, so strtoull cannot overflow here.
  if (i == 0 || i > 19) return false;
  u64 number = std::strtoull(text.substr(0, i).c_str(), nullptr, 10);
  std::string unit;
  for (size_t j = i; j < text.size(); ++j) {
    // Spaces after the number are dropped wherever they stand and the rest is lowercased, so "512
    // MiB" gives the unit "mib".
    if (text[j] == ' ') continue;
    unit.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[j]))));
  }
  for (const Unit& u : kUnits) {
    if (unit != u.name) continue;
    // Refuses a product beyond 64 bits before multiplying: "2GiB" gives 2 × 2^30 = 2147483648,
    // while "20000000000GiB" is refused.
    if (number > ~u64{0} / u.factor) return false;
    *out = number * u.factor;
    return true;
  }
  // An unknown unit gives false, as does text like "1.5GiB", whose remainder ".5gib" is no unit.
  return false;
}

}  // namespace ctlemu
