// Enclosure management: one request block names an enclosure command and
// sub-command; the library decides where its data goes from the
// sub-command, checks the access it needs, sends slot preparation to the
// controller that owns the slot's drive and repeats cluster-wide settings on
// the partners. The transport sends VM command 12 and gathers long replies.
#pragma once

#include <cstddef>

#include "api/fa_context.h"
#include "port/fsa_enclosure.h"

// The request block. Words 0-8 and the reply data in place keep their
// places; a caller's buffer (the caller-buffer data classes) is kept in a
// field of its own, since a 32-bit word cannot hold an address here.
struct FSA_ENCLOSURE_MGT {
  u32 command;      // below 102
  u32 subCommand;   // at most 0x8002
  u32 enclosure;    // first parameter
  u32 parameter2;   // slot, fan, power supply, sensor, door or value
  u32 parameter3;
  u32 carried[2];   // not sent
  u32 dataLength;   // caller-buffer classes: the buffer's bytes
  u32 dataMode;     // written by FsaEnclosureMgt: the sub-command's data class
  u8 data[ECM_STATUS_REPLY_SIZE];  // reply data in place
  void* buffer;     // caller-buffer classes: the caller's buffer
};
static_assert(offsetof(FSA_ENCLOSURE_MGT, dataMode) == 32);
static_assert(offsetof(FSA_ENCLOSURE_MGT, data) == 36);
static_assert(offsetof(FSA_ENCLOSURE_MGT, buffer) >= 368);

// Where a configuration reply keeps the adapter serial number: block byte
// 72, over the reply.
constexpr u32 ECM_SERIAL_OFFSET = 72 - 36;

FSA_STATUS FsaEnclosureMgt(void* handle, FSA_ENCLOSURE_MGT* block);

// One enclosure exchange: the command word (command << 16 | sub-command),
// the three parameters (reply words written back when given), `inLength`
// request bytes and `outLength` reply bytes (each at most one packet, or a
// long reply gathered in pieces). Throws its failure with throwFlag.
FSA_STATUS ECM_SendReceiveFIB(void* handle, u32 commandWord, u32* p1, u32* p2, u32* p3, const void* in,
                              u32 inLength, void* out, u32 outLength, int throwFlag);
// The library status of an enclosure status (0 for 0); thrown with throwFlag.
FSA_STATUS ECM_CheckError(u32 enclosureStatus, int throwFlag);
// The number under which the adapter `other` sees this adapter's enclosure
// `enclosure`, or -1.
int ECM_FindEnclId(FSAAPI_CONTEXT* ctx, void* other, u32 enclosure);
// The clustered adapter that owns the drive in a slot, else this adapter.
void* ECM_GetOwnerAdapterHandle(FSAAPI_CONTEXT* ctx, u32 enclosure, u32 slot);
