// The host side of a mirror split: the host's buffers are flushed, then the
// controller splits the mirror.
#include <unistd.h>

#include "api/containers/fa_ct.h"
#include "port/faux_ctrprep.h"
#include "port/faux_debug.h"

void faos_TakeContainerSnapshot(FSAAPI_CONTEXT* ctx, FAOS_SNAPSHOT_TYPE type, const FAOS_COW_INFO* cow,
                                int first, int second) {
  (void)cow;  // no copy-on-write record on this host
  if (type != FA_SPLIT_PRIMARY && type != FA_SPLIT_SECONDARY) {
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- faux_snapshot: throw FSA_STS_NOT_SUPPORTED\n");
    throw FSA_STS_NOT_SUPPORTED;
  }
  ::sync();
  ::sync();
  if (type == FA_SPLIT_PRIMARY) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faux_snapshot: FA_SPLIT_PRIMARY\n");
    CT_Split(ctx, static_cast<u32>(first), static_cast<u32>(second));
  } else {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faux_snapshot: FA_SPLIT_SECONDARY\n");
    CT_SplitTwo(ctx, static_cast<u32>(first), static_cast<u32>(second));
  }
}
