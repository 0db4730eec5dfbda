// Dispatch of one adapter-initiated FIB by its AIF command. Event parsing
// and task progress hook in here; until they do, events are only traced.
#include "api/fa_internal.h"
#include "api/fa_port_calls.h"

void AIF_ParseAndProcessFib(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, _FIB* fib) {
  (void)target;
  (void)receiving;
  u32 command = FibPayloadWord(*fib, 0);
  if (command == 4) {
    UtilPrintDebugFormatted("AIF_FibThreadProcessing: API received driver event, ignoring\n");
    return;
  }
  FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "-- AIF_ParseAndProcessFib: AIF command %u\n", command);
}
