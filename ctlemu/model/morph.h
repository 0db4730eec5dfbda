// The morph request: reconfigure a live container (command 109).
#pragma once

#include "ctlemu/model/containers.h"
#include "port/fsa_ct.h"

namespace ctlemu {

// Checks the whole request, then lays the new layout out as a hidden
// container, moves the source to a hidden number and starts the
// reconfiguration job under the container's number and UID. 253 when it
// started; a refusal (255-261, 331, 332) changes nothing.
ModelChange ModelMorph(AdapterModel& a, const MorphRequest& rq);

}  // namespace ctlemu
