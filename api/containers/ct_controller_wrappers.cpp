// Container-configuration command wrappers of the controller as a whole:
// dumps and traces, boot and NV parameters, the NVRAM image and its log,
// caches, memory, profile counters, the serial number, configuration
// generations and the controller break.
#include <cstring>

#include "api/containers/ct_wrapper_support.h"
#include "api/fa_library_fib.h"

namespace {

// A change the controller answers with CT_OK; anything else is refused.
void ExpectOk(u32 ctStatus) { CtExpect(ctStatus, CT_OK, FSA_STS_FAILURE); }

}  // namespace

// `result` is both the data sent and the buffer the reply fills. The reply status in param0 is
// returned unchecked, while transport failures are thrown.
u32 CT_TraceStop(FSAAPI_CONTEXT* ctx, TraceResult* result) {
  u32 p0 = 0;
  FSA_STATUS status =
      CT_SendReceiveFIB(ctx, CT_TRACE_STOP, &p0, nullptr, nullptr, result, sizeof(*result), result, sizeof(*result), 0);
  if (status != FSA_STS_SUCCESS) throw status;
  return p0;
}

void CT_ClearValidDumpFlag(FSAAPI_CONTEXT* ctx) {
  u32 p0 = 0;
  FSA_STATUS status = CT_SendReceiveFIB(ctx, CT_CLEAR_VALID_DUMP_FLAG, &p0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
  if (status != FSA_STS_SUCCESS) throw status;
  // The transport must succeed (thrown above) and the reply must be `CT_OK`.
  ExpectOk(p0);
}

FSA_STATUS CT_SetDumpContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  u32 p0 = container;
  u32 p1 = 0;
  // Sends the container number as param0 with param1 0, using the trace-start command. The reply
  // status comes back in param0.
  FSA_STATUS status = CT_SendReceiveFIB(ctx, CT_TRACE_START, &p0, &p1, nullptr, nullptr, 0, nullptr, 0, 0);
  if (status != FSA_STS_SUCCESS) throw status;
  CtExpect(p0, CT_OK, FSA_STS_CANNOT_SET_DUMP_CONTAINER);
  return FSA_STS_SUCCESS;
}

void CT_StopDumps(FSAAPI_CONTEXT* ctx) { CtExpect(CtSend(ctx, CT_STOP_DUMPS), CT_OK, FSA_STS_CANNOT_STOP_DUMPS); }

void CT_ForceDump(FSAAPI_CONTEXT* ctx) { CtExpect(CtSend(ctx, CT_FORCE_CORE_DUMP), CT_OK, FSA_STS_CANNOT_FORCE_DUMP); }

u32 CT_GetDumpSize(FSAAPI_CONTEXT* ctx) {
  const u64 size = CtSend(ctx, CT_GET_CORE_SIZE);
  // Drops the low 16 bits and adds 64 KiB, then counts 512-byte sectors. For example, 0x12345
  // bytes gives 0x20000, which is 256 sectors. An exact 0x10000 also gives 0x20000.
  return static_cast<u32>(((size & ~u64{0xFFFF}) + 0x10000) / 512);
}

void CT_SaveDumpToBuffer(FSAAPI_CONTEXT* ctx, void* buffer, u32 length) {
  (void)ctx;
  (void)buffer;
  (void)length;
}

FSA_STATUS CT_Set(FSAAPI_CONTEXT* ctx, u32 id, u32 value) {
  // The parameter id goes out as p0 and the value as param1. Any reply but `CT_OK` is refused.
  ExpectOk(CtSend(ctx, CT_SET, id, &value));
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_Get(FSAAPI_CONTEXT* ctx, u32 id, u32* value) {
  u32 v = 0;
  ExpectOk(CtSend(ctx, CT_GET, id, &v));
  *value = v;
  return FSA_STS_SUCCESS;
}

// The reply status word itself is read as the size; nothing is checked.
u32 CT_NvParamSize(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_NV_PARAM_SIZE); }

u32 CT_CommonParamSize(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_COMMON_PARAM_SIZE, CT_PARAM_SIZE_SELECTOR); }

u32 CT_PlatformParamSize(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_PLATFORM_PARAM_SIZE, CT_PARAM_SIZE_SELECTOR); }

u32 CT_GetParam(FSAAPI_CONTEXT* ctx, u32 id, u32* value, char* text) {
  u32 v = 0;
  // `text` must hold `CT_PARAM_TEXT_SIZE` bytes and `value` is optional. The reply status is
  // returned to the caller unchecked.
  u32 reply = CtSend(ctx, CT_GET_PARAM, id, &v, nullptr, nullptr, 0, text, CT_PARAM_TEXT_SIZE);
  if (value) *value = v;
  return reply;
}

void CT_SetNvParam(FSAAPI_CONTEXT* ctx, u32 id, const NvParam* param) {
  CtExpect(CtSend(ctx, CT_SET_NV_PARAM, id, nullptr, nullptr, param, sizeof(*param)), CT_PARAMETERS_OK,
           FSA_STS_BOOT_PARAM_FAILED);
}

u32 CT_GetNvParam(FSAAPI_CONTEXT* ctx, u32 id, NvParam* param) {
  // Returns the raw reply, leaving its check to the caller.
  return CtSend(ctx, CT_GET_NV_PARAM, id, nullptr, nullptr, nullptr, 0, param, sizeof(*param));
}

void CT_GetNvram(FSAAPI_CONTEXT* ctx, char* image) {
  CtExpect(CtSend(ctx, CT_GET_NVRAM, 0, nullptr, nullptr, nullptr, 0, image, CT_NVRAM_IMAGE_SIZE), CT_GET_NVRAM_OK,
           FSA_STS_BOOT_PARAM_FAILED);
}

void CT_GetNvLogEntry(FSAAPI_CONTEXT* ctx, u32 entry, u32 which, void* out) {
  // An empty log slot is reported as not found; any other refusal becomes `FSA_STS_NVLOG_FAILED`.
  static constexpr CtReplyRow rows[] = {{CT_NVLOG_NONE, FSA_STS_NVLOG_NOT_FOUND}};
  CtExpect(CtSend(ctx, CT_GET_NVLOG_ENTRY, entry, &which, nullptr, nullptr, 0, out, CT_NVLOG_ENTRY_SIZE), CT_NVLOG_OK,
           rows, FSA_STS_NVLOG_FAILED);
}

FSA_STATUS CT_SetPanicOnTakeABreak(FSAAPI_CONTEXT* ctx, int on) {
  u32 p0 = on != 0 ? 1 : 0;
  FSA_STATUS status =
      CT_SendReceiveFIB(ctx, CT_PANIC_ON_TAKE_A_BREAK, &p0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
  // Transport failures and refusals are returned rather than thrown. A refusal is printed first.
  if (status != FSA_STS_SUCCESS) return status;
  if (p0 != CT_OK) {
    CT_DebugPrintStatus(static_cast<int>(p0));
    return FSA_STS_FAILURE;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_CacheSize(FSAAPI_CONTEXT* ctx, u32 readSize, u32 writeSize) {
  // The read size goes out as p0 and the write size as param1.
  CtExpect(CtSend(ctx, CT_SET_CACHE_SIZE, readSize, &writeSize), CT_OK, FSA_STS_CANNOT_SET_CACHE_SIZE);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_UpdateCacheParms(FSAAPI_CONTEXT* ctx, u32 container, const CacheSetCommand* command) {
  // The record names the container; the argument is not sent.
  (void)container;
  CtExpect(CtSend(ctx, CT_CACHE_SET, 0, nullptr, nullptr, command, sizeof(*command)), CT_CACHE_INSERT_SUCCESS,
           FSA_STS_CANNOT_SET_CACHE_PARAMS);
  return FSA_STS_SUCCESS;
}

void CT_GetGlobalCacheStats(FSAAPI_CONTEXT* ctx, int selector, int size, void* stats) {
  // A negative size is refused before the cast, which would otherwise turn -1 into 4294967295
  // bytes.
  if (size < 0) throw FSA_STS_BAD_PARAMETER;
  u32 p1 = static_cast<u32>(selector);
  CtExpect(CtSend(ctx, CT_CACHE_STAT, 0, &p1, nullptr, nullptr, 0, stats, static_cast<u32>(size)), CT_OK,
           FSA_STS_NO_CACHE_STATS);
}

FSA_STATUS CT_FlushCache(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_FLUSH_CACHE, container), CT_OK, FSA_STS_CANNOT_FLUSH_CACHE);
  return FSA_STS_SUCCESS;
}

void CT_CacheToss(FSAAPI_CONTEXT* ctx, u32 container, u32* out) {
  u32 p1 = 0;
  CtExpect(CtSend(ctx, CT_TOSS_CACHE, container, &p1), CT_OK, FSA_STS_CANNOT_TOSS_CACHE);
  // The value the controller returns in param1 is handed back only when `out` is not null.
  if (out) *out = p1;
}

FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT* ctx, u32 address, u32 length, u8* buffer) {
  // At most 512 bytes a request; more than one packet holds comes in several.
  if (length > 512) return FSA_STS_CT_REPLY_TOO_LONG;
  CtExpect(CtSend(ctx, CT_GET_MEMORY, address, nullptr, nullptr, nullptr, 0, buffer, length), CT_GET_MEMORY_DONE,
           FSA_STS_FAILURE);
  return FSA_STS_SUCCESS;
}

void CT_GetProfileStruct(FSAAPI_CONTEXT* ctx, profile_struct* out) {
  ExpectOk(CtSend(ctx, CT_GET_PROFILE_STRUCT, 0, nullptr, nullptr, nullptr, 0, out, sizeof(*out)));
}

void CT_SetSerialNumber(FSAAPI_CONTEXT* ctx, const SerialNumberT* serial) {
  ExpectOk(CtSend(ctx, CT_SET_SERIAL_NUMBER, 0, nullptr, nullptr, serial, sizeof(*serial)));
}

void CT_ResetSerialNumber(FSAAPI_CONTEXT* ctx, SerialNumberT* serial) {
  ExpectOk(CtSend(ctx, CT_RESET_SERIAL_NUMBER, 0, nullptr, nullptr, nullptr, 0, serial, sizeof(*serial)));
}

// Two generations count as equal when their `age` fields match; no other field is compared.
int CT_IsGenerationEqual(const tag_FSA_GENERATION* a, const tag_FSA_GENERATION* b) { return a->age == b->age; }

int CT_IsGenerationCurrent(FSAAPI_CONTEXT* ctx, const tag_FSA_GENERATION* generation) {
  tag_FSA_GENERATION now{};
  // Fetches the controller's current generation and compares it with the one the caller held.
  CT_GetGenerationId(ctx, &now);
  return CT_IsGenerationEqual(&now, generation);
}

u32 CT_DoBreak(FSAAPI_CONTEXT* ctx) {
  UtilPrintDebugFormatted("Break Time!\n");
  _FIB fib = LibraryFib(TakeABreakPt, 0);
  // The result of the send is ignored, and the function always returns 1.
  FsaInternalSendReceiveFib(ctx, &fib, 1);
  return 1;
}
