// The handlers of the control verbs, as the verb table names them; each is
// defined in the file of its family.
#pragma once

#include "ctlemu/control/verb_table.h"

namespace ctlemu {

// server_verbs.cpp: the server itself, its injections and its log.
bool HelpVerb(VerbCall& call);
bool PingVerb(VerbCall& call);
bool StopVerb(VerbCall& call);
bool ResetVerb(VerbCall& call);
bool CountersVerb(VerbCall& call);
bool StateVerb(VerbCall& call);
bool RequestLogVerb(VerbCall& call);
bool StepClockVerb(VerbCall& call);
bool SetVerb(VerbCall& call);
bool AbsentVerb(VerbCall& call);
bool RefuseOpenVerb(VerbCall& call);
bool InjectIoctlFailureVerb(VerbCall& call);
bool DelayVerb(VerbCall& call);
bool DelaySaveVerb(VerbCall& call);
bool FailSaveVerb(VerbCall& call);
bool ClearInjectionsVerb(VerbCall& call);
bool RaiseEventVerb(VerbCall& call);

// model_verbs.cpp: an adapter's model.
bool DiskVerb(VerbCall& call);
bool ForceReplyVerb(VerbCall& call);
bool ForceWordVerb(VerbCall& call);
bool OldFirmwareVerb(VerbCall& call);
bool ConfigChangeVerb(VerbCall& call);
bool BatteryVerb(VerbCall& call);
bool EnclosureVerb(VerbCall& call);
bool DumpVerb(VerbCall& call);
bool BreakVerb(VerbCall& call);
bool RestartVerb(VerbCall& call);
bool FlashFailVerb(VerbCall& call);

// job_verbs.cpp: an adapter's jobs.
bool JobStartVerb(VerbCall& call);
bool JobFinishVerb(VerbCall& call);
bool JobFailVerb(VerbCall& call);
bool JobStopVerb(VerbCall& call);
bool JobStallVerb(VerbCall& call);
bool JobsVerb(VerbCall& call);

// host_disk_verbs.cpp: the host's side.
bool HostToolVerb(VerbCall& call);
bool HostDiskVerb(VerbCall& call);
bool HostInstanceVerb(VerbCall& call);
bool HostToolFailVerb(VerbCall& call);
bool HostToolRunsVerb(VerbCall& call);

}  // namespace ctlemu
