// Small readers for the handlers: a switch or a positional value of the
// parsed command as a typed parameter, with a default when not given, an
// existing container named by a positional, and the open adapter's handle.
#pragma once

#include <cstring>

#include "cli/fc_std_util.h"
#include "cli/fc_types.h"
#include "cli/vrencli.h"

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

// The switch's integer; an unspecified one when it was not given.
inline CParamInt SwitchInt(CParamValueArray& params, const char* name) {
  CParamValue* value = params.SW(CFCString(name));
  if (!value) return CParamInt();
  const CParamInt& i = *value;
  return i;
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
