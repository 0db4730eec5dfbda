// The interpreter's own sender of container-configuration requests.
#pragma once

#include "api/fsa_types.h"

class CVrenCmdCLI;

// Puts one container-configuration command into a FIB and sends it with
// the raw FIB call: p0 to p2 go out and (when not null) take the reply's
// words; a long reply is gathered through its continuations, never beyond
// receiveLength bytes. 1, or 37 (not carried out), 38 (a reply for another
// command), 110 (a request longer than a packet) or the send's status.
FSA_STATUS DKI_CT_SendReceiveFIB(CVrenCmdCLI* cli, unsigned command, unsigned* p0, unsigned* p1, unsigned* p2,
                                 const void* sendData, unsigned sendLength, void* receiveData,
                                 unsigned receiveLength, int throwOnError);
