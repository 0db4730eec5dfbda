// Small readers for the handlers: a switch or a positional value of the
// parsed command as a typed parameter, with a default when not given, a typed
// number checked against the word it feeds, an existing container named by a
// positional, and the open adapter's handle.
#pragma once

#include <cstring>

#include "cli/fc_std_util.h"
#include "cli/fc_types.h"
#include "cli/vrencli.h"
#include "commands/fc_std_func.h"

// The switch's value when it was given, else `otherwise`.
inline int SwitchBool(CParamValueArray& params, const char* name, int otherwise) {
  CParamValue* value = params.SW(CFCString(name));
  if (!value) return otherwise;
  const CParamBool& b = *value;
  return b.Specified() ? static_cast<int>(b) : otherwise;
}

// The switch's text when it was given, else null.
inline const char* SwitchString(CParamValueArray& params, const char* name) {
  CParamValue* value = params.SW(CFCString(name));
  if (!value) return nullptr;
  const CParamString& s = *value;
  return s.Specified() ? s.GetString() : nullptr;
}

// Every value of a 32-bit word.
constexpr u32 kWholeWord = 0xFFFFFFFFu;

// A typed count of seconds, size, delay, threshold or number of entries, for
// a word that holds at most `maximum`: 1 with the value in *out (left as it
// is when nothing was typed). A negative or larger value would reach the word
// cut to its low bits, past every range check after it: it is reported as a
// bad value (`refusal`, or the status of the value's own range where it has
// one) and answers 0, and the caller sends nothing.
inline int TypedWord(CVrenCmdCLI* cli, const CParamInt& typed, u32* out, u32 maximum = kWholeWord,
                     FSA_STATUS refusal = FSA_STS_BAD_PARAMETER) {
  if (!typed.Specified()) return 1;
  const long long value = typed;
  if (value < 0 || value > static_cast<long long>(maximum)) return FsaCheckStatus(refusal, cli);
  *out = static_cast<u32>(value);
  return 1;
}

// The same for a 64-bit field (an offset or a size in bytes): every value the
// line can carry fits it but a negative one, which would reach the field as
// a huge value; that one is reported as a bad value and answers 0.
inline int TypedWord(CVrenCmdCLI* cli, const CParamInt& typed, u64* out) {
  if (!typed.Specified()) return 1;
  const long long value = typed;
  if (value < 0) return FsaCheckStatus(FSA_STS_BAD_PARAMETER, cli);
  *out = static_cast<u64>(value);
  return 1;
}

// The switch's integer; an unspecified one when it was not given.
inline CParamInt SwitchInt(CParamValueArray& params, const char* name) {
  CParamValue* value = params.SW(CFCString(name));
  if (!value) return CParamInt();
  const CParamInt& i = *value;
  return i;
}

// "/stripe_size" when given, else "/chunk_size", else `otherwise`, in
// *chunk; 0 after a size that does not fit the chunk word was reported.
inline int ChunkSize(CVrenCmdCLI* cli, CParamValueArray& params, u32 otherwise, u32* chunk) {
  *chunk = otherwise;
  for (const char* name : {"/stripe_size", "/chunk_size"}) {
    const CParamInt value = SwitchInt(params, name);
    if (value.Specified()) return TypedWord(cli, value, chunk);
  }
  return 1;
}

// The positional value at `index` as a typed parameter; an unspecified one
// when the command line holds none there.
template <class T>
T Positional(CParamValueArray& params, int index) {
  if (index < 0 || static_cast<u32>(index) >= params.GetParameterCount()) return T();
  CParamValue* value = params.P(index);
  if (!value) return T();
  const T& typed = *value;
  return typed;
}

// The open adapter's handle; null when none is open.
inline void* Handle(CVrenCmdCLI* cli) { return cli->GetCommonInfo()->handle; }

// The container named by the positional parameter at `index`, completed
// against the controller; 0 after the reason was printed.
inline int ExistingContainer(CVrenCmdCLI* cli, CParamValueArray& params, int index, tag_FSA_CONTAINER* out) {
  CParamContainer named = Positional<CParamContainer>(params, index);
  if (!FixUpExistingContainer(cli, named)) return 0;
  *out = named;
  return 1;
}

// The drive letter of "e" or "e:"; 0 for anything else.
inline char DriveLetterOf(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  if (length != 1 && !(length == 2 && text[1] == ':')) return 0;
  const char letter = text[0];
  // Only a letter names a drive.
  if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return 0;
  return letter;
}
