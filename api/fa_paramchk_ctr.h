// The container condition check of the parameter checks: whether a
// container is in any of the conditions a 64-bit mask selects, tested in a
// fixed order, each condition with the status that refuses it.
#pragma once

#include "api/fa_context.h"

// Condition bits built so far; a mask with any other bit is answered 66
// (not implemented yet) until the rest of the parameter checks land.
constexpr u64 PCK_CTR_NOT_MULTILEVEL = 0x2;        // no member is a container (141)
constexpr u64 PCK_CTR_MULTILEVEL = 0x4;            // a member is a container (107)
constexpr u64 PCK_CTR_MULTILEVEL_MEMBER = 0x8;     // used by a higher-level container (142)
constexpr u64 PCK_CTR_TASK_RUNNING = 0x40;         // a task runs on it (145)
constexpr u64 PCK_CTR_CLEAR_TASK_RUNNING = 0x40000;  // a clear task runs on it (205)
constexpr u64 PCK_CTR_NO_DEAD_PARTITION = 0x8000000;  // no member partition is dead (405)

// 1 when no condition holds, else the status of the first that holds;
// *examined is 0 when the container could not be examined at all.
FSA_STATUS PCK_ContainerIsRet(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, int* examined);
// 0 when no condition holds; otherwise mode FSA_THROW_IT throws the status,
// FSA_RETURN_IT returns 1 when the container was examined and 0 when not.
u32 PCK_ContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, FSA_THROW_MODE mode);
void PCK_ThrowIfContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask);
