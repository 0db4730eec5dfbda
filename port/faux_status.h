// Status codes the port layer throws or returns, with the names its trace shows.
#pragma once

#include "api/fsa_status.h"
#include "api/fsa_types.h"

constexpr FSA_STATUS FSA_STS_UX_TRACE_OFF = 6;  // the trace file is off
constexpr FSA_STATUS FSA_STS_UX_INVALID_ADAPTER_TYPE = 473;
constexpr FSA_STATUS FSA_STS_UX_LOCK_OPEN_FAILED = 475;
constexpr FSA_STATUS FSA_STS_UX_LOCK_CLOSE_FAILED = 476;
constexpr FSA_STATUS FSA_STS_UX_LOCK_CREATE_FAILED = 477;
constexpr FSA_STATUS FSA_STS_UX_LOCK_FCNTL_FAILED = 478;
constexpr FSA_STATUS FSA_STS_UX_IOCTL_FAILED = 479;
constexpr FSA_STATUS FSA_STS_UX_DISK_OPEN = 480;
constexpr FSA_STATUS FSA_STS_UX_AUTH_REQUIRED = 484;
constexpr FSA_STATUS FSA_STS_UX_MUTEX_CREATE = 485;
constexpr FSA_STATUS FSA_STS_UX_MUTEX_GET_LOCK = 486;
constexpr FSA_STATUS FSA_STS_UX_MUTEX_RELEASE = 487;
constexpr FSA_STATUS FSA_STS_UX_MUTEX_DESTROY = 488;
constexpr FSA_STATUS FSA_STS_UX_SEMA_CREATE = 489;
constexpr FSA_STATUS FSA_STS_UX_SEMA_WAIT = 490;
constexpr FSA_STATUS FSA_STS_UX_SEMA_POST = 491;
constexpr FSA_STATUS FSA_STS_UX_SEMA_DESTROY = 492;
constexpr FSA_STATUS FSA_STS_UX_THREAD_CREATE = 493;
constexpr FSA_STATUS FSA_STS_UX_DEBUG_FILE_OPEN = 502;
// A host disk tool could not be run or failed: the port layer's name (and
// its trace's) for a status the program adds, numbered in api/fsa_status.h.
constexpr FSA_STATUS FSA_STS_UX_HOST_TOOL_FAILED = FSA_STS_HOST_TOOL_FAILED;

// Message ids of the errno-bearing status texts: a format text and the
// status text it is written into with faux_FmtString.
constexpr int FAUX_MSG_LOCK_OPEN_FORMAT = 1160, FAUX_MSG_LOCK_OPEN_TEXT = 1161;
constexpr int FAUX_MSG_DEBUG_FILE_FORMAT = 1162, FAUX_MSG_DEBUG_FILE_TEXT = 1163;
constexpr int FAUX_MSG_LOCK_CLOSE_FORMAT = 1164, FAUX_MSG_LOCK_CLOSE_TEXT = 1165;
constexpr int FAUX_MSG_LOCK_CREATE_FORMAT = 1166, FAUX_MSG_LOCK_CREATE_TEXT = 1167;
constexpr int FAUX_MSG_LOCK_FCNTL_FORMAT = 1168, FAUX_MSG_LOCK_FCNTL_TEXT = 1169;
constexpr int FAUX_MSG_IOCTL_FORMAT = 1170, FAUX_MSG_IOCTL_TEXT = 1171;
constexpr int FAUX_MSG_HOST_TOOL_FORMAT = 8021, FAUX_MSG_HOST_TOOL_TEXT = 8022;

// The platform's text for an errno, or "" for 0, as the formatted status
// texts show it.
const char* faux_ErrnoText(int err);
