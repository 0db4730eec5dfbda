// Container-configuration handlers of failover: the automatic rebuild
// switch (168 set, 169 read) and marking a member dead (72).
#include "ctlemu/firmware/ct_handler_support.h"
#include "ctlemu/model/failover.h"

namespace ctlemu {

namespace {

// 168: parameter 0 is the setting (0 off, else on).
u32 SetFailoverOption(CtCall& call) {
  const bool on = call.param[0] != 0;
  if (call.adapter.settings.autoFailover != on) {
    call.adapter.settings.autoFailover = on;
    call.changed = true;
  }
  call.param[0] = CT_OK;
  call.param[1] = call.param[2] = 0;
  return 0;
}

// 169: the setting in result word 1.
u32 GetFailoverOption(CtCall& call) {
  call.param[0] = CT_OK;
  call.param[1] = call.adapter.settings.autoFailover ? 1 : 0;
  call.param[2] = 0;
  return 0;
}

// 72: parameter 0 the container, parameter 1 the member's position.
u32 SetDead(CtCall& call) {
  const ModelChange done = ModelSetDead(call.adapter, call.param[0], call.param[1]);
  call.param[0] = done.status;
  call.param[1] = call.param[2] = 0;
  if (done.Ok()) call.changed = true;
  return 0;
}

const bool kRegistered = [] {
  static const CtCommandRow rows[] = {
      {CT_SET_FAILOVER_OPTION, "SET_FAILOVER_OPTION", SetFailoverOption},
      {CT_GET_FAILOVER_OPTION, "GET_FAILOVER_OPTION", GetFailoverOption},
      {CT_SET_DEAD, "SET_DEAD", SetDead},
  };
  RegisterCtCommands(rows);
  return true;
}();

}  // namespace

}  // namespace ctlemu
