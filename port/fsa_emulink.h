// Messages between the port layer's driver boundary and the controller
// emulator: each driver call travels as one request and one reply on a Unix
// SOCK_SEQPACKET connection to the adapter's socket in the run directory.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

constexpr u32 EMU_LINK_MAGIC = 0x31554D45;  // "EMU1"
constexpr u32 EMU_LINK_MAX_PAYLOAD = 512;   // the largest driver buffer (a FIB)

// Run directory of the emulator unless CTLEMU_DIR names another.
constexpr const char* EMU_DEFAULT_DIR = "/tmp/ctlemu";
constexpr const char* EMU_DIR_ENV = "CTLEMU_DIR";
constexpr const char* EMU_CONTROL_SOCKET = "control";
// The emulator names the directory of its stand-ins for the host's disk
// tools in this file of its run directory (one line), for the adapters it
// serves: their host tools are part of what it emulates.
constexpr const char* EMU_HOST_TOOLS_FILE = "host-tools";

// A connection's first request says what it is for: a session (the device
// descriptor, OPEN), an extra connection of a session for concurrent
// requests (ATTACH), or one event receiver (OPEN_RECEIVER).
enum EMU_LINK_OP : u32 {
  EMU_OP_OPEN = 1,           // arg: open flags; reply value: session id, payload: its token
  EMU_OP_ATTACH = 2,         // session: the session id, payload: its token
  EMU_OP_IOCTL = 3,          // code, arg (argument value), payload in and out
  EMU_OP_OPEN_RECEIVER = 4,  // session and token as ATTACH; reply value: the new channel handle
  EMU_OP_GET_NEXT = 5,       // on a receiver connection; arg: wait flag
  EMU_OP_HOST_DATA = 6,      // arg: a host-buffer token, code: byte offset (see below)
};

// Host buffers. A FIB word that names a host buffer (the disk-set list
// request) carries a 32-bit token in place of the buffer's address. What the
// firmware writes there while it answers a FIB stays with the session: the
// SENDFIB reply's value is the token written (0: none), and EMU_OP_HOST_DATA
// reads it back, up to EMU_LINK_MAX_PAYLOAD bytes from the offset a request,
// with the bytes written in all as the reply's value; reading the last piece
// lets it go, and so does the end of the session.
constexpr u32 EMU_HOST_BUFFER_MAX = 4096;

// The secret that joins a connection to a session: only the process that
// opened the session (and so holds its descriptor) knows it.
constexpr u32 EMU_SESSION_TOKEN_SIZE = 16;

#pragma pack(push, 1)
struct EMU_LINK_REQUEST {
  u32 magic;
  u32 op;
  u32 code;     // ioctl code for EMU_OP_IOCTL
  u32 arg;      // value argument (open flags, channel, wait flag)
  u32 session;
  u32 pid;      // caller's process and thread, for the request log
  u32 tid;
  u32 length;   // payload bytes that follow
  u8 payload[EMU_LINK_MAX_PAYLOAD];
};

struct EMU_LINK_REPLY {
  u32 magic;
  u32 op;
  s32 result;   // 0 or -1
  u32 error;    // errno when result is -1
  u32 value;    // session id or channel handle
  u32 length;   // payload bytes that follow
  u8 payload[EMU_LINK_MAX_PAYLOAD];
};
#pragma pack(pop)

constexpr u32 EMU_LINK_REQUEST_HEADER = offsetof(EMU_LINK_REQUEST, payload);
constexpr u32 EMU_LINK_REPLY_HEADER = offsetof(EMU_LINK_REPLY, payload);
static_assert(EMU_LINK_REQUEST_HEADER == 32);
static_assert(EMU_LINK_REPLY_HEADER == 24);
static_assert(sizeof(EMU_LINK_REQUEST) == 32 + EMU_LINK_MAX_PAYLOAD);
static_assert(sizeof(EMU_LINK_REPLY) == 24 + EMU_LINK_MAX_PAYLOAD);
