// Adapter type translation, the controller memory dump and the
// performance-monitor switches.
#include <cstdio>
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_platform_stubs.h"
#include "port/faux_newfile.h"

// Maps a platform code to an adapter type; codes 13 to 19 also depend on the OEM word, e.g.
// platform 19 gives 10 for OEM 2, 11 for OEM 3 and 12 for any other, while platform 13 with an OEM
// other than 2 gives 0, the same as an unlisted platform.
FSA_ADAPTER_TYPE TranslatePLATtoAT(unsigned platform, u32 oem) {
  switch (platform) {
    case 1: return 1;
    case 5: case 6: return 4;
    case 7: return 3;
    case 8: return 6;
    case 9: return 5;
    case 10: return 7;
    case 12: return 8;
    case 13: return oem == 2 ? 9 : 0;
    case 14: return oem == 2 ? 14 : 0;
    case 15: return oem == 1 ? 15 : 0;
    case 16: return oem == 1 ? 16 : 0;
    case 17: return oem == 1 ? 17 : 0;
    case 18: return oem == 2 ? 13 : 0;
    case 19: return oem == 2 ? 10 : (oem == 3 ? 11 : 12);
    default: return 0;
  }
}

namespace {

// Display names of the controller models, by adapter type 5 to 17.
const wchar_t* const kModelNames[] = {
    L"QV-1100",  L"QV-1200",  L"QV-2100", L"QV-2200",  L"QV-3100",  L"QV-3200", L"QV-3400",
    L"QV-4100",  L"QV-4200",  L"QV-4400", L"QV-5100",  L"QV-5200",  L"QV-5400",
};

}  // namespace

// Types 5 to 17 index the 13 model names, so type 5 is the first name and type 17 the last; types
// 3, 4 and anything above 17 read Unknown. At most 17 wide characters are copied and position 17
// is zeroed, so text must hold 18.
void TranslateAdapterTypeToText(FSA_ADAPTER_TYPE type, wchar_t* text) {
  const wchar_t* name = L"Unknown";
  if (type == 0) {
    name = L"No Info";
  } else if (type == 1) {
    name = L"SW Simulator";
  } else if (type == 2) {
    name = L"Hardware";
  } else if (type >= 5 && type <= 17) {
    name = kModelNames[type - 5];
  }
  std::wcsncpy(text, name, 17);
  text[17] = 0;
}

// Copies controller memory to a file in reads of at most 512 bytes; a length of 1300 takes reads
// of 512, 512 and 276 bytes starting at address, address+512 and address+1024.
FSA_STATUS FsaReadAdapterMemory(void* handle, unsigned address, unsigned length, int overwrite,
                                const char* path) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (path == nullptr) return FSA_STS_DUMP_FILE_NOT_CREATED;
  // What the controller's memory holds is for its owner only, and the file
  // is never reached through a link. Without overwrite an existing file (or
  // a link in its place) is refused; with it, only a regular file is
  // replaced.
  int exists = 0;
  std::FILE* file = overwrite ? faos_ReplaceFile(path) : faos_CreateNewFile(path, &exists);
  // Only the create path can report that the file already exists; a failed replace is reported as
  // not created.
  if (file == nullptr) return exists ? FSA_STS_DUMP_FILE_EXISTS : FSA_STS_DUMP_FILE_NOT_CREATED;
  FSA_STATUS status = 1;
  try {
    u8 chunk[512];
    while (length > 0) {
      u32 n = length > 512 ? 512 : length;
      status = CT_GetMemory(entry.Context(), address, n, chunk);
      // A failed read or write stops the copy, and what was written so far stays in the file.
      if (status != 1) break;
      if (std::fwrite(chunk, 1, n, file) != n) {
        status = FSA_STS_DUMP_FILE_NOT_WRITTEN;
        break;
      }
      address += n;
      length -= n;
    }
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  // A failure at close is reported only when the copy itself succeeded, so it never hides an
  // earlier status.
  if (std::fclose(file) != 0 && status == 1) status = FSA_STS_DUMP_FILE_NOT_WRITTEN;
  return status;
}

// Each of the four wide-character entries passes its arguments to the platform call and returns
// any status that call throws, so nothing thrown escapes.
FSA_STATUS FsaUtilSetAdapPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int enable) {
  try {
    return faos_UtilSetAdapPerfMonEnabled(host, adapter, enable);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaUtilIsAdapPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int* enabled) {
  try {
    return faos_UtilIsAdapPerfMonEnabled(host, adapter, enabled);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaUtilSetFSPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int enable) {
  try {
    return faos_UtilSetFSPerfMonEnabled(host, adapter, enable);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaUtilIsFSPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int* enabled) {
  try {
    return faos_UtilIsFSPerfMonEnabled(host, adapter, enabled);
  } catch (FSA_STATUS status) {
    return status;
  }
}

namespace {

// Widens at most 51 characters of a name; a null name becomes empty.
void Widen(const char* in, wchar_t* out) {
  // Each byte becomes the wide character of the same value, 0 to 255; a 60-character name keeps
  // its first 51, and the callers' 52-element buffers hold those plus the terminator.
  int i = 0;
  for (; in != nullptr && in[i] != 0 && i < 51; i++) {
    out[i] = static_cast<wchar_t>(static_cast<unsigned char>(in[i]));
  }
  out[i] = 0;
}

}  // namespace

// The narrow entries widen the host and adapter names into local buffers, so a null name reaches
// the wide entry as an empty string, never as null.
FSA_STATUS FsaUtilSetAdapPerfMonEnabledA(const char* host, const char* adapter, int enable) {
  wchar_t h[52], a[52];
  Widen(host, h);
  Widen(adapter, a);
  return FsaUtilSetAdapPerfMonEnabledW(h, a, enable);
}

FSA_STATUS FsaUtilIsAdapPerfMonEnabledA(const char* host, const char* adapter, int* enabled) {
  wchar_t h[52], a[52];
  Widen(host, h);
  Widen(adapter, a);
  return FsaUtilIsAdapPerfMonEnabledW(h, a, enabled);
}

FSA_STATUS FsaUtilSetFSPerfMonEnabledA(const char* host, const char* adapter, int enable) {
  wchar_t h[52], a[52];
  Widen(host, h);
  Widen(adapter, a);
  return FsaUtilSetFSPerfMonEnabledW(h, a, enable);
}

FSA_STATUS FsaUtilIsFSPerfMonEnabledA(const char* host, const char* adapter, int* enabled) {
  wchar_t h[52], a[52];
  Widen(host, h);
  Widen(adapter, a);
  return FsaUtilIsFSPerfMonEnabledW(h, a, enabled);
}
