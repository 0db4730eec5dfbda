// What the container-configuration command wrappers share: sending one
// command in throwing mode and judging its reply status.
#pragma once

#include <cstddef>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_internal.h"

// One reply status of a command and the status the wrapper reports for it.
struct CtReplyRow {
  u32 ctStatus;
  FSA_STATUS status;
};

// Sends a command in throwing mode (a transport failure is thrown) and
// returns result word 0, the reply status of most commands.
inline u32 CtSend(FSAAPI_CONTEXT* ctx, u32 command, u32 p0 = 0, u32* p1 = nullptr,
                  u32* p2 = nullptr, const void* send = nullptr, u32 sendLength = 0,
                  void* receive = nullptr, u32 receiveLength = 0) {
  CT_SendReceiveFIB(ctx, command, &p0, p1, p2, send, sendLength, receive, receiveLength, 1);
  return p0;
}

// Throws `otherwise` (or a listed status) unless the reply is `success`;
// the refused reply goes to the debug trace first.
template <size_t N>
void CtExpect(u32 ctStatus, u32 success, const CtReplyRow (&rows)[N], FSA_STATUS otherwise) {
  if (ctStatus == success) return;
  CT_DebugPrintStatus(static_cast<int>(ctStatus));
  for (const CtReplyRow& row : rows)
    if (row.ctStatus == ctStatus) throw row.status;
  throw otherwise;
}

inline void CtExpect(u32 ctStatus, u32 success, FSA_STATUS otherwise) {
  if (ctStatus == success) return;
  CT_DebugPrintStatus(static_cast<int>(ctStatus));
  throw otherwise;
}

// Replies that refuse a change of a locked container, shared by many commands.
inline constexpr CtReplyRow kLockedRefusal[] = {{CT_CONTAINER_IS_LOCKED, FSA_STS_CONTAINER_LOCKED}};
