// Named message ids of texts that the console and the library fetch by id.
#pragma once

#include "api/fsa_types.h"

// Status text for a status without a row of its own.
constexpr u32 INTL_MSG_UNTRANSLATED_STATUS = 312;

// Format and target texts of the port layer's formatted statuses.
constexpr u32 INTL_MSG_FMT_LOCK_OPEN = 1160;     // status 475
constexpr u32 INTL_MSG_LOCK_OPEN = 1161;
constexpr u32 INTL_MSG_FMT_DEBUG_OPEN = 1162;    // status 502
constexpr u32 INTL_MSG_DEBUG_OPEN = 1163;
constexpr u32 INTL_MSG_FMT_LOCK_CLOSE = 1164;    // status 476
constexpr u32 INTL_MSG_LOCK_CLOSE = 1165;
constexpr u32 INTL_MSG_FMT_LOCK_CREATE = 1166;   // status 477
constexpr u32 INTL_MSG_LOCK_CREATE = 1167;
constexpr u32 INTL_MSG_FMT_LOCK_FCNTL = 1168;    // status 478
constexpr u32 INTL_MSG_LOCK_FCNTL = 1169;
constexpr u32 INTL_MSG_FMT_IOCTL = 1170;         // status 479
constexpr u32 INTL_MSG_IOCTL = 1171;
constexpr u32 INTL_MSG_FMT_DELETE_MARK = 1173;   // status 481
constexpr u32 INTL_MSG_DELETE_MARK = 1174;
constexpr u32 INTL_MSG_FMT_DELETE_TEMP = 1176;   // status 483
constexpr u32 INTL_MSG_DELETE_TEMP = 1177;

// Usage text of the command-line help.
constexpr u32 INTL_MSG_USAGE_OEM3 = 1190;        // usage line for OEM flavour 3
constexpr u32 INTL_MSG_USAGE = 1191;             // usage line otherwise
constexpr u32 INTL_MSG_USAGE_FIRST_LINE = 1192;
constexpr u32 INTL_MSG_USAGE_LAST_LINE = 1220;

// Banner: product title by OEM flavour (a printf format taking two integers)
// and the line under it.
constexpr u32 INTL_MSG_TITLE_OEM3 = 1221;
constexpr u32 INTL_MSG_TITLE_OEM4 = 1222;
constexpr u32 INTL_MSG_TITLE_OTHER = 1223;
constexpr u32 INTL_MSG_BANNER_NOTICE = 1224;

// Paging prompts, widest first.
constexpr u32 INTL_MSG_PAGING_WIDE = 1225;
constexpr u32 INTL_MSG_PAGING_MEDIUM = 1226;
constexpr u32 INTL_MSG_PAGING_NARROW = 1227;

// Base of a generated disk-set name.
constexpr u32 INTL_MSG_UNTITLED_DISK_SET = 1228;
