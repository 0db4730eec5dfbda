// Calls of the container and device services that other services use
// before their own headers are included.
#pragma once

#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

// Container identity: number, unique id (asked of the controller when the
// context's table does not hold it) and the adapter's serial; nonzero when
// the unique id was found.
u32 CT_GetStandardID(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* out, u32 internalNumber);

