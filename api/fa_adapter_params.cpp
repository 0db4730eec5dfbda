// Adapter parameters and controller settings: boot-time parameters by name
// in the controller's NV slots (set, show, clear), the controller's serial
// number, the firmware's break switches, the hook for newly exposed space
// and the user-interface callback words.
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "port/faux_ctrprep.h"

namespace {

// Names are compared on at most this many characters.
constexpr size_t kNameCompareLength = 120;
// A parameter index is one byte; bit 0x80 marks the platform table.
constexpr u32 kPlatformTable = 0x80;
// Each table is searched at most this many entries long, so an entry number fits seven bits and
// leaves bit 0x80 free for the platform flag.
constexpr u32 kMaxTableLength = 0x80;
// NV slots are named by a byte's worth of numbers at most.
constexpr u32 kMaxNvSlots = 255;
// The break-now value of FsaSetPanicOnTakeABreak.
constexpr u32 kBreakNow = 3;

u32 Clamp(u32 value, u32 limit) { return value < limit ? value : limit; }

// The name of the parameter at a table index (terminated within its 60 bytes)
// and its id.
u32 ParamName(FSAAPI_CONTEXT* ctx, u32 index, char (&name)[CT_PARAM_TEXT_SIZE]) {
  // The buffer is zeroed before the read, and its last byte is forced to zero after it, so a name
  // the controller leaves unterminated still ends inside the 60 bytes.
  std::memset(name, 0, sizeof(name));
  u32 id = 0;
  CT_GetParam(ctx, index, &id, name);
  name[CT_PARAM_TEXT_SIZE - 1] = '\0';
  return id;
}

bool SameName(const char* a, const char* b) { return std::strncmp(a, b, kNameCompareLength) == 0; }

// Finds a parameter of the common table, then of the platform table; its
// current value and index when found.
int FsaGetNormalBootParam(FSAAPI_CONTEXT* ctx, const char* name, u32* value, u32* index) {
  const u32 common = Clamp(CT_CommonParamSize(ctx), kMaxTableLength);
  const u32 platform = Clamp(CT_PlatformParamSize(ctx), kMaxTableLength);
  struct Table {
    u32 length;
    u32 flag;
  };
  // The common table is searched first, so a name in both tables resolves to the common entry;
  // only a platform entry's index carries 0x80, e.g. platform entry 5 gives index 0x85.
  for (const Table& t : {Table{common, 0}, Table{platform, kPlatformTable}}) {
    for (u32 i = 0; i < t.length; ++i) {
      char text[CT_PARAM_TEXT_SIZE];
      const u32 id = ParamName(ctx, i | t.flag, text);
      if (!SameName(name, text)) continue;
      u32 current = 0;
      // The current value is read by the parameter's id, not by its table index.
      CT_Get(ctx, id, &current);
      *value = current;
      *index = i | t.flag;
      return 1;
    }
  }
  return 0;
}

u32 SlotCount(FSAAPI_CONTEXT* ctx) { return Clamp(CT_NvParamSize(ctx), kMaxNvSlots); }

// Looks up the parameter's index by name, then writes index and value into the first NV slot that
// is either free or already holds that index; with no such slot the write is refused with
// FSA_STS_BOOT_PARAM_SLOTS_FULL.
FSA_STATUS FsaSetNvParam(FSAAPI_CONTEXT* ctx, const char* name, u32 value) {
  u32 current = 0, index = 0;
  if (!FsaGetNormalBootParam(ctx, name, &current, &index)) return FSA_STS_NO_SUCH_BOOT_PARAM;
  const u32 slots = SlotCount(ctx);
  for (u32 slot = 0; slot < slots; ++slot) {
    NvParam p;
    std::memset(&p, 0, sizeof(p));
    CT_GetNvParam(ctx, slot, &p);
    if (p.index != CT_NV_PARAM_FREE && p.index != index) continue;
    NvParam wanted;
    std::memset(&wanted, 0, sizeof(wanted));
    // The index fits the slot's byte because both tables are capped at 128 entries and the
    // platform flag is 0x80.
    wanted.index = static_cast<u8>(index);
    wanted.value = value;
    CT_SetNvParam(ctx, slot, &wanted);
    return 1;
  }
  return FSA_STS_BOOT_PARAM_SLOTS_FULL;
}

// Reports the table's current value unless a used NV slot names the same parameter, in which case
// the first such slot's stored value wins; an unknown name also sets value to zero.
FSA_STATUS FsaGetNvParam(FSAAPI_CONTEXT* ctx, const char* name, u32* value) {
  u32 current = 0, index = 0;
  if (!FsaGetNormalBootParam(ctx, name, &current, &index)) {
    *value = 0;
    return FSA_STS_NO_SUCH_BOOT_PARAM;
  }
  *value = current;
  const u32 slots = SlotCount(ctx);
  for (u32 slot = 0; slot < slots; ++slot) {
    NvParam p;
    std::memset(&p, 0, sizeof(p));
    CT_GetNvParam(ctx, slot, &p);
    if (p.index == CT_NV_PARAM_FREE) continue;
    char text[CT_PARAM_TEXT_SIZE];
    // A slot's stored index, platform flag included, is turned back into a name so that it can be
    // compared by name.
    ParamName(ctx, p.index, text);
    if (SameName(name, text)) {
      *value = p.value;
      break;
    }
  }
  return 1;
}

// Every slot is overwritten with all bytes 0xFF and a value of zero, whatever it held before; the
// slot count is capped at 255 as in the other NV routines.
FSA_STATUS FsaClearAllBootParams(FSAAPI_CONTEXT* ctx) {
  const u32 slots = SlotCount(ctx);
  NvParam free;
  std::memset(&free, 0xFF, sizeof(free));
  free.value = 0;
  for (u32 slot = 0; slot < slots; ++slot) CT_SetNvParam(ctx, slot, &free);
  return 1;
}

}  // namespace

FSA_STATUS FsaAdapterParameters(void* handle, u32 operation, const char* name, u32* value) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  // Changes of the controller's settings need a read-write open, clearing them too.
  if (operation == FSA_PARAM_SET_BOOT || operation == FSA_PARAM_SET_OTHER || operation == FSA_PARAM_CLEAR_BOOT) {
    FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE);
    if (access != 1) return access;
  }
  // A status thrown by the controller calls below becomes the return value.
  try {
    switch (operation) {
      case FSA_PARAM_SET_BOOT:
        if (name == nullptr || value == nullptr) return FSA_STS_BAD_PARAMETER;
        return FsaSetNvParam(ctx, name, *value);
      case FSA_PARAM_GET_BOOT:
        if (name == nullptr || value == nullptr) return FSA_STS_BAD_PARAMETER;
        return FsaGetNvParam(ctx, name, value);
      case FSA_PARAM_SET_OTHER:
      case FSA_PARAM_GET_OTHER:
        // Settings other than boot parameters are not supported in either direction.
        return FSA_STS_NOT_IMPLEMENTED;
      case FSA_PARAM_CLEAR_BOOT:
        return FsaClearAllBootParams(ctx);
      default:
        return FSA_STS_BAD_OPERATION;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
}

// The two words go to the controller as the low and high halves of one record; operation 1 sets it
// and operation 2 resets it, and the record is written back to both words whatever the outcome, so
// any change the call makes to it reaches the caller.
FSA_STATUS FsaControllerSerialNumber(void* handle, u32 operation, u32* word1, u32* word2) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  if (word1 == nullptr || word2 == nullptr) return FSA_STS_BAD_PARAMETER;
  SerialNumberT record{*word1, *word2};
  FSA_STATUS status = 1;
  try {
    if (operation == 1) {
      CT_SetSerialNumber(entry.Context(), &record);
    } else if (operation == 2) {
      CT_ResetSerialNumber(entry.Context(), &record);
    } else {
      status = FSA_STS_NOT_IMPLEMENTED;
    }
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  *word1 = record.low;
  *word2 = record.high;
  return status;
}

FSA_STATUS FsaSetPanicOnTakeABreak(void* handle, u32 value) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  // On the simulator the call succeeds without touching the controller.
  if (ctx->simulatorFlag == 1) return 1;
  try {
    // A value of 3 breaks into the firmware at once; any other nonzero value turns panic-on-break
    // on, and zero turns it off.
    if (value == kBreakNow) {
      CT_DoBreak(ctx);
      return 1;
    }
    return CT_SetPanicOnTakeABreak(ctx, value != 0);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaExposeNewPhysicalSpace(void* handle, const tag_FSA_CONTAINER* container) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  faos_ExposeExtendedContainer(entry.Context(), static_cast<int>(CT_GetInternalID(container)));
  return 1;
}

// The three words are stored as pointer-sized values in this context and then passed to each
// cluster member from index 1 up, capped by FSA_MAX_CLUSTER_ENTRIES; the first member that fails
// ends the walk with its status, and the members before it keep the new values.
FSA_STATUS FsaSetUiThreadCallBack(void* handle, u32 a, u32 b, u32 c) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  ctx->uiCallback[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(a));
  ctx->uiCallback[1] = reinterpret_cast<void*>(static_cast<uintptr_t>(b));
  ctx->uiCallback[2] = reinterpret_cast<void*>(static_cast<uintptr_t>(c));
  for (u32 i = 1; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i) {
    FSA_STATUS status = FsaSetUiThreadCallBack(FsaHandleFromNumber(ctx->cluster[i].handle), a, b, c);
    if (status != 1) return status;
  }
  return 1;
}
