// Names of the FSA_STATUS codes the library and the handlers return, throw
// and compare, numbered as the status table numbers them; each name's text is
// the status's row in messages/intl_status_table.inc. Add a name here, in
// numeric order, before using a status in new code.
#pragma once

#include <cstdint>

typedef uint32_t FSA_STATUS;

constexpr FSA_STATUS FSA_STS_SUCCESS = 1;
constexpr FSA_STATUS FSA_STS_BUFFER_TOO_SMALL = 5;
constexpr FSA_STATUS FSA_STS_FAILURE = 6;
constexpr FSA_STATUS FSA_STS_BAD_PARAMETER = 7;
constexpr FSA_STATUS FSA_STS_INVALID_HANDLE = 9;
constexpr FSA_STATUS FSA_STS_NO_MORE_CONTAINERS = 17;
constexpr FSA_STATUS FSA_STS_TOO_MANY_ELEMENTS = 24;
constexpr FSA_STATUS FSA_STS_NOT_IMPLEMENTED = 66;
constexpr FSA_STATUS FSA_STS_MINIPORT_DRV_TOO_OLD = 84;
constexpr FSA_STATUS FSA_STS_MINIPORT_DRV_TOO_NEW = 87;
constexpr FSA_STATUS FSA_STS_OUT_OF_MEMORY = 91;
constexpr FSA_STATUS FSA_STS_BAD_OPERATION = 92;
constexpr FSA_STATUS FSA_STS_TASK_COMPLETING = 99;
constexpr FSA_STATUS FSA_STS_NO_SUCH_TASK = 100;
constexpr FSA_STATUS FSA_STS_CT_REPLY_TOO_LONG = 110;
constexpr FSA_STATUS FSA_STS_TASK_FINISHED = 111;
constexpr FSA_STATUS FSA_STS_NEEDS_READ_WRITE = 122;
constexpr FSA_STATUS FSA_STS_NEEDS_READ_ONLY = 123;
constexpr FSA_STATUS FSA_STS_NEEDS_READ_WRITE_OR_LL = 124;
constexpr FSA_STATUS FSA_STS_ADAPTER_PAUSED = 129;
constexpr FSA_STATUS FSA_STS_OPENED_READ_WRITE = 134;
constexpr FSA_STATUS FSA_STS_TASK_NOT_SUSPENDABLE = 155;
constexpr FSA_STATUS FSA_STS_TASK_NOT_STOPPABLE = 176;
constexpr FSA_STATUS FSA_STS_NO_EVENT_WAITING = 336;
constexpr FSA_STATUS FSA_STS_HOST_TASK_NOT_SUSPENDABLE = 367;
constexpr FSA_STATUS FSA_STS_PARTNER_NOT_FOUND = 418;
constexpr FSA_STATUS FSA_STS_NOT_AVAILABLE_ON_OS = 514;
