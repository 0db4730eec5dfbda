// Lookups into the status-to-message table, beside the public status-text calls.
#pragma once

#include "api/fsa_types.h"

// The message id of a status's first row, or 0 when the status has no row.
u32 IntlStatusMessageId(FSA_STATUS status);

// The number of rows, and the status of a row (0 beyond the last).
u32 IntlStatusRowCount();
FSA_STATUS IntlStatusRowStatus(u32 row);
