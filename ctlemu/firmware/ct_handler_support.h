// What the container-configuration handler files share: reply records,
// the refusals by cause (model/refusals.h), and the lookups of a container
// or disk a request names.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"
#include "port/fsa_container.h"

namespace ctlemu {

template <class T>
void CtReply(CtCall& call, const T& record) {
  call.reply.resize(sizeof(T));
  std::memcpy(call.reply.data(), &record, sizeof(T));
}

// The request's data area as a record.
template <class T>
T CtRequestRecord(const CtCall& call) {
  static_assert(sizeof(T) <= CT_DATA_SIZE);
  T record;
  std::memcpy(&record, call.sendData, sizeof(T));
  return record;
}

inline Container* NamedContainer(CtCall& call) { return call.adapter.containers.Find(call.param[0]); }

inline Container* ContainerByUid(AdapterModel& a, u32 uid) {
  for (auto& [n, c] : a.containers.byNumber)
    if (c.uid == uid) return &c;
  return nullptr;
}

// A handler's change of the configuration (the model's one operation).
inline void ConfigurationChanged(CtCall& call) {
  ConfigurationChanged(call.adapter);
  call.changed = true;
}

// One row of a handler file's table of commands.
struct CtCommandRow {
  u32 command;
  const char* name;
  CtHandler handler;
};
template <size_t N>
void RegisterCtCommands(const CtCommandRow (&rows)[N]) {
  RegisterContainerConfigHandlers();
  for (const CtCommandRow& row : rows) RegisterCtCommand(row.command, row.name, row.handler);
}

}  // namespace ctlemu
