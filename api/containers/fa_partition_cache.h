// The library's partition cache: the room check that the commands adding
// partitions make before they are sent.
#pragma once

#include "api/fa_context.h"

// Throws the partition-limit status when `more` partitions would take the
// adapter past the controller's 256.
void CT_CheckMaxNumberOfPartitions(FSAAPI_CONTEXT* ctx, unsigned int more);
