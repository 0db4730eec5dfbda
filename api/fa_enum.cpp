// Adapter enumeration over the simulated (none here) and the local adapters.
#include "api/fa_enum.h"

#include <cstring>
#include <vector>

#include "api/fa_api.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"

namespace {

void FillTypeText(FSA_ADAPTER_ENUM_INFO* info) {
  TranslateAdapterTypeToText(info->adapterType, info->adapterTypeText);
}

// Gives 3 only when both sides report 3. Otherwise 1 wins over 2, and anything else gives 1. For
// example, (3,2) gives 2, (1,3) gives 1 and (0,0) gives 1.
u32 MergeAvailability(u32 a, u32 b) {
  if (a == 3 && b == 3) return 3;
  if (a == 1 || b == 1) return 1;
  if (a == 2 || b == 2) return 2;
  return 1;
}

std::vector<wchar_t> Widen(const char* text) {
  // The length counts the terminator, so the wide copy is terminated too, e.g. "AB" gives 3 wide
  // characters.
  size_t n = std::strlen(text) + 1;
  std::vector<wchar_t> wide(n);
  FA_mbstowcs(wide.data(), text, static_cast<int>(n));
  return wide;
}

}  // namespace

FSA_STATUS LocalEnumAdapters(int noPartner, void* data, FSA_ENUM_CALLBACK callback) {
  // found decides the final answer: 1 when any adapter was reported, 3 when none was.
  bool found = false;
  FSA_ADAPTER_ENUM_INFO record;
  u32 index = 0;
  // Simulated adapters: none on this platform.
  while (GetSimulatorInfo(index, &record) != 0) {
    FillTypeText(&record);
    found = true;
    // A callback answer other than 1 stops the walk at once and returns 1, without the closing
    // status-4 call.
    if (callback(1, &record, data) != 1) return 1;
    index++;
  }
  // Local adapters: the port layer already scans up to the last index, so
  // a negative answer ends the walk.
  index = 0;
  while (index < static_cast<u32>(FAUX_MAX_ADAPTERS)) {
    // Clearing the record on each pass keeps fields of the previous adapter out of this one.
    std::memset(&record, 0, sizeof(record));
    // at is the index of the adapter actually found, which can be above index, so the next search
    // starts just after it.
    int at = faos_GetAdapterInfo(index, &record);
    if (at < 0) break;
    // The partner is consulted only for a clustered adapter, when partners are wanted (noPartner
    // 0, the FsaEnumAdaptersW local path) and the partner pre-open succeeds.
    if (record.clustered != 0 && noPartner == 0 && FsaNTPreOpenClusterPartnerUpW() != 0) {
      FSA_ADAPTER_ENUM_INFO partner;
      std::memset(&partner, 0, sizeof(partner));
      if (faos_GetPartnerAdapterInfo(static_cast<u32>(at), &partner) != 0) {
        record.availability = MergeAvailability(record.availability, partner.availability);
      }
    }
    FillTypeText(&record);
    found = true;
    if (callback(1, &record, data) != 1) return 1;
    index = static_cast<u32>(at) + 1;
  }
  // The closing call carries status 4 and a null record, whatever was found.
  callback(4, nullptr, data);
  return found ? 1 : 3;
}

FSA_STATUS FsaLocalEnumAdapters(void* data, FSA_ENUM_CALLBACK callback) {
  try {
    return LocalEnumAdapters(1, data, callback);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaEnumAdaptersW(const wchar_t* host, const wchar_t* domain, void* data,
                            FSA_ENUM_CALLBACK callback) {
  try {
    // A null, empty or "." host means the local adapters.
    if (host != nullptr && host[0] != 0 && !(host[0] == L'.' && host[1] == 0)) {
      // The buffers are zero-filled and at most 51 characters are copied, so each stays
      // terminated.
      wchar_t h[52] = {}, d[52] = {};
      std::wcsncpy(h, host, 51);
      if (domain != nullptr) std::wcsncpy(d, domain, 51);
      FA_wcsupr(h);
      FA_wcsupr(d);
      return NetworkEnumAdapters(h, d, data, callback);
    }
    return LocalEnumAdapters(0, data, callback);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaEnumAdaptersA(const char* host, const char* domain, void* data,
                            FSA_ENUM_CALLBACK callback) {
  try {
    std::vector<wchar_t> h, d;
    if (host != nullptr) h = Widen(host);
    if (domain != nullptr) d = Widen(domain);
    // A null argument stays null rather than pointing at an empty vector.
    return FsaEnumAdaptersW(host ? h.data() : nullptr, domain ? d.data() : nullptr, data,
                            callback);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetLocalAdapterInfo(unsigned index, FSA_ADAPTER_ENUM_INFO* info) {
  try {
    if (GetSimulatorInfo(index, info) != 0) {
      FillTypeText(info);
      return 1;
    }
    int at = faos_GetAdapterInfo(index, info);
    // A local adapter counts only when the port found exactly the asked index. A gap there gives 3
    // instead of a later adapter.
    if (at >= 0 && static_cast<unsigned>(at) == index) {
      FillTypeText(info);
      return 1;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
  return 3;
}
