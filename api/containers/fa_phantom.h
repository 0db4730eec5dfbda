// Containers known only from the partition cache (phantoms: the temporary
// containers of a reconfiguration, halves of a snapshot, records left on a
// disk), described from their partition records alone; and the two helpers
// the container description shares with them.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"
#include "port/fsa_container.h"

// Copies a partition's creation stamp into a description.
void CT_MoveCreationInfo(const Partition* record, FSA_CONTAINER_INFO* info);
// The UID of a container named by cached partitions that belong with
// `record` (same owner; same configuration age with matchAge, else the same
// snapshot relation); 0 when none names it.
void CT_FindUidForCtrWithPartition(FSAAPI_CONTEXT* ctx, u32 container, const Partition* record, u32* uid,
                                   int matchAge);
// 1 with the description filled when cached partitions belong to the
// container, else 0 (the description's container number is then -1);
// `size` bytes of room. Throws 5 when the members do not fit.
int CT_GetPhantomContainer(FSAAPI_CONTEXT* ctx, u32 container, FSA_CONTAINER_INFO* info, u32 size);

// Mirror state of a description from a partition's mirror word (byte 100).
u32 CT_MirrorStateFromPartition(u32 mirrorWord);
