// The operations on one existing container (FsaContainer), the older mirror
// entry (FsaMirror), container events and cache invalidation by handle, and
// the task ending and member walk that a forced delete uses.
#pragma once

#include <vector>

#include "api/fa_context.h"

// The operations of FsaContainer; every value above 26 is refused with 92.
enum FSA_CONTAINER_OPERATION : u32 {
  FSA_CO_LOCK = 0,
  FSA_CO_UNLOCK = 1,
  FSA_CO_READ_ONLY = 2,
  FSA_CO_READ_WRITE = 3,
  FSA_CO_SET_IO_DELAY = 4,
  FSA_CO_CLEAR = 5,                    // refused for a container holding a file system
  FSA_CO_CLEAR_CHECKED = 6,
  FSA_CO_CLEAR_NO_FS_TEST = 7,
  FSA_CO_CLEAR_NO_FS_TEST_TOO = 8,
  FSA_CO_PROMOTE = 9,
  FSA_CO_DELETE = 10,                  // refused for a container holding a file system
  FSA_CO_DELETE_TOO = 11,
  FSA_CO_DELETE_NO_FS_TEST = 12,
  FSA_CO_FORCED_DELETE = 13,
  FSA_CO_MOVE = 14,
  FSA_CO_COPY = 15,
  FSA_CO_COPY_CHECKED = 16,
  FSA_CO_COPY_UNCHECKED = 17,
  FSA_CO_ADD_LEVEL = 18,
  FSA_CO_SET_USER_FLAGS = 19,
  FSA_CO_CLEAR_USER_FLAGS = 20,
  FSA_CO_SCRUB = 21,
  FSA_CO_SET_LABEL = 22,
  FSA_CO_CHECK = 23,
  FSA_CO_OFFLINE = 24,
  FSA_CO_RESTART_RECONFIGURATION = 25,
  FSA_CO_RESTORE_RAID5 = 26,
};
constexpr u32 FSA_CO_LAST = FSA_CO_RESTORE_RAID5;

// The 16-byte argument block; its meaning depends on the operation, and
// operations that read none accept its absence.
union FSA_CONTAINER_ARGS {
  u32 ioDelay;                    // 4: 0 to 100; 21, 23: set, when a block is given, once the checks passed
  tag_FSA_CONTAINER destination;  // 14 to 17
  u16 userFlags;                  // 19, 20
  char label[16];                 // 22: cut at its first zero byte
  u32 removalMode;                // 24: handed to the host's removal preparation (1 without a block)
  u8 bytes[16];
};
static_assert(sizeof(FSA_CONTAINER_ARGS) == 16);

// The functions of the older mirror entry; any other is refused with 30.
enum FSA_MIRROR_FUNCTION : u32 {
  FSA_MIRROR_UNMIRROR = 0,
  FSA_MIRROR_SPLIT = 1,
  FSA_MIRROR_SCRUB = 4,
  FSA_MIRROR_CHECK = 5,
};

// Carries out one operation on a container; needs a read-write open.
FSA_STATUS FsaContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_OPERATION operation,
                        FSA_CONTAINER_ARGS* args);
// Unmirrors, splits (the part split off into `newContainer`), scrubs or
// checks a mirror; on success `container` holds the container's current
// identity.
FSA_STATUS FsaMirror(void* handle, FSA_MIRROR_FUNCTION function, tag_FSA_CONTAINER* container,
                     tag_FSA_CONTAINER* newContainer);
// Sends `event` with the container's current identity to every client of
// the adapter; needs a read-write open.
FSA_STATUS SendAifContainerEvent(void* handle, const tag_FSA_CONTAINER* container, u32 event);
// Marks the partition cache of the handle's adapter stale.
void CT_InvalidateServerCache(void* handle);

// The longest delay between the I/Os of a container's tasks (milliseconds).
constexpr u32 FSA_MAX_IO_DELAY = 100;
// Sets a container's delay between the I/Os of its tasks (at most
// FSA_MAX_IO_DELAY, else 226 is thrown) and tells the adapter's clients.
void CT_SetIoDelay(FSAAPI_CONTEXT* ctx, u32 number, u32 delay);
// The I/O delay asked for with a task's start: set when made (nothing when
// `delay` is null), and set back to the delay the container had when the
// owner goes before Keep(), so that a task the controller refused leaves
// the delay as it was. A delay that could not be set back stays in the
// change record.
class IoDelayForTask {
 public:
  IoDelayForTask(FSAAPI_CONTEXT* ctx, u32 number, const u32* delay);
  ~IoDelayForTask();
  IoDelayForTask(const IoDelayForTask&) = delete;
  IoDelayForTask& operator=(const IoDelayForTask&) = delete;
  void Keep() { pending_ = false; }

 private:
  FSAAPI_CONTEXT* ctx_;
  u32 number_;
  u32 before_ = 0;
  u32 set_ = 0;
  bool pending_ = false;
};
// The highest free container number, for a container that must be hidden
// from the host; throws 388 when no number at or above the host-visible
// limit is free.
u32 FreeHiddenNumber(FSAAPI_CONTEXT* ctx, int localOnly);
// A task a forced delete stopped, and the container it ran on.
struct STOPPED_TASK {
  u32 task;
  u32 container;
};
// Stops every task on a container, its members and the containers related
// to it (a host's job ended on the host's behalf), and sees each end,
// giving up the guard's hold on the API mutex while it waits; nothing when
// `stop` is 0. Each stop is noted in the change record; a stop the
// controller refuses, or a task that does not end, throws 145 with the
// container it runs on named. Answers the tasks stopped.
std::vector<STOPPED_TASK> EndAllApiTasksOnContainer(FSAAPI_CONTEXT* ctx, u32 number, int stop,
                                                    CMutexObject* guard = nullptr);
// The direct member containers of a container, then the container itself,
// into `numbers` (room for the record's 128 members and one more); the count.
u32 GetContainerTree(FSAAPI_CONTEXT* ctx, u32 number, u32* numbers);
constexpr u32 FSA_CONTAINER_TREE_ROOM = 129;
