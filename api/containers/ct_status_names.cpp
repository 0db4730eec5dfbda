// The names of the controller's container-configuration reply statuses
// and the debug trace of a refused reply.
#include <cstdio>

#include "api/containers/fa_ct.h"
#include "api/fa_context.h"

namespace {

// Pairs a reply status number with its printable name.
struct StatusNameRow {
  u32 status;
  const char* name;
};

// The reply statuses the library knows by name; the firmware numbers its
// statuses 0 to CT_STATUS_NAME_COUNT - 1.
constexpr StatusNameRow kStatusNames[] = {
    {0, "CT_DELAY_SET"},
    {1, "CT_DELAY_BAD_CONTAINER"},
    {2, "CT_CONTAINER_NOT_LOCKED"},
    {3, "CT_CONTAINER_IS_LOCKED"},
    {7, "CT_VOLUME_UPDATED"},
    {11, "CT_LOCK_OK"},
    {12, "CT_NO_CONTAINER"},
    {13, "CT_UNLOCK_OK"},
    {16, "CT_COPY_BAD_CAPACITY"},
    {17, "CT_COPY_DIFFERENT_CAPACITIES"},
    {24, "CT_COPY_STARTED"},
    {37, "CT_MIRROR_START"},
    {59, "CT_DESTROY_DONE"},
    {60, "CT_MOVE_NO_CONTAINER"},
    {61, "CT_MOVE_CONTAINER_TO_LARGE"},
    {62, "CT_MOVE_CONTAINER_NOT_CONFIGED"},
    {63, "CT_MOVE_BAD_DESTINATION"},
    {64, "CT_MOVE_DONE"},
    {66, "CT_MIRROR_STATUS_OK"},
    {68, "CT_GET_PARTITION_OK"},
    {82, "CT_FAILOVER_WRITTEN"},
    {86, "CT_FAILOVER_DATA_DONE"},
    {89, "CT_UNMIRROR_DONE"},
    {112, "CT_STRIPE_CREATED"},
    {115, "CT_RAID5_CREATED"},
    {131, "CT_VOLUME_ADDED"},
    {132, "CT_READ_MBR_OK"},
    {134, "CT_SPLIT_DONE"},
    {141, "CT_PROTECTION_CHANGE_DONE"},
    {146, "CT_ABORT_CREATE_DONE"},
    {147, "CT_ABORT_MERGE_DONE"},
    {150, "CT_NVLOG_OK"},
    {151, "CT_NVLOG_NONE"},
    {153, "CT_ZERO_DONE"},
    {154, "CT_ZERO_BAD_CONTAINER"},
    {159, "CT_ZERO_STARTED"},
    {163, "CT_SCRUB_STARTED"},
    {166, "CT_SCRUB_NO_SPACE"},
    {168, "CT_SCRUB_BAD_CONTAINER"},
    {173, "CT_PAUSE_SUCCESS"},
    {174, "CT_RELEASE_NOT_PAUSED"},
    {175, "CT_RELEASE_SUCCESS"},
    {176, "CT_SCRUB_WRONG_STATE"},
    {186, "CT_PROMOTED"},
    {187, "CT_CANT_PROMOTE"},
    {188, "CT_NO_DEVICE"},
    {189, "CT_PROMOTE_BAD_TYPE"},
    {190, "CT_SET_DEAD_OK"},
    {192, "CT_PARAMETERS_OK"},
    {194, "CT_INVALID_CONTAINER_ID"},
    {198, "CT_CONTINUATION_STOP_OK"},
    {201, "CT_CONTINUATION_DATA"},
    {202, "CT_GET_PARTITION_TABLE_DONE"},
    {204, "CT_READ_PARTITIONS_DONE"},
    {205, "CT_MISC_STATUS_OK"},
    {208, "CT_DATA_READ_OK"},
    {213, "CT_GET_NVRAM_OK"},
    {214, "CT_GET_MEMORY_DONE"},
    {216, "CT_ADD_LEVEL_OK"},
    {218, "CT_OK"},
    {232, "CT_MAKE_SNAPSHOT_OK"},
    {234, "CT_REMOVE_SNAPSHOT_OK"},
    {236, "CT_WRITE_USER_FLAGS_OK"},
    {237, "CT_READ_USER_FLAGS_OK"},
    {242, "CT_MAKE_SS_BAD_CHUNK_SIZE"},
    {250, "CT_MAKE_SS_NVRAM_EXHAUSTED"},
    {251, "CT_MORPH_OK"},
    {252, "CT_MORPH_ERROR"},
    {253, "CT_MORPH_STARTED"},
    {255, "CT_MORPH_BAD_CHUNKSIZE"},
    {256, "CT_MORPH_BAD_CONTAINER"},
    {257, "CT_MORPH_TOO_SMALL"},
    {258, "CT_MORPH_BAD_TYPE"},
    {259, "CT_MORPH_CONFLICT"},
    {260, "CT_MORPH_NO_MEMORY"},
    {261, "CT_MORPH_NOT_SUPPORT"},
    {262, "CT_GETSSINFO_SUCCESS"},
    {264, "CT_CACHE_INSERT_SUCCESS"},
    {287, "CT_ENABLE_DONE"},
    {293, "CT_MIRROR_GENERATED"},
    {297, "CT_RAID10_CREATED"},
    {305, "CT_VOLUME_OF_MIRRORS_CREATED"},
};

}  // namespace

const char* CT_StatusName(u32 ctStatus) {
  // Statuses at or past `CT_STATUS_NAME_COUNT` are rejected before the search.
  if (ctStatus >= CT_STATUS_NAME_COUNT) return "";
  // A linear search through the table; a status with no row gets "".
  for (const StatusNameRow& row : kStatusNames)
    if (row.status == ctStatus) return row.name;
  return "";
}

void CT_DebugPrintStatus(int status) {
  // A negative status becomes a large unsigned value (-1 gives 4294967295), so it prints as "no
  // text available".
  const u32 code = static_cast<u32>(status);
  // 96 bytes holds the longest name; `snprintf` truncates anything longer instead of overrunning.
  char text[96];
  if (code < CT_STATUS_NAME_COUNT) {
    std::snprintf(text, sizeof(text), "*** ERROR ***, Status = %u (%s)\n", code, CT_StatusName(code));
  } else {
    std::snprintf(text, sizeof(text), "*** ERROR ***, Status = %u (no text available)\n", code);
  }
  // Passed through "%s", so the text is never read as a format string.
  UtilPrintDebugFormatted("%s", text);
}
