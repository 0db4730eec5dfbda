// The server's reset: the emulator starts over with a new model in the same
// run directory, as a new emulator process would, without being one.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "ctlemu/service/server.h"

namespace ctlemu {

void Emulator::Reset(EmulatorModel model) {
  // Whatever the clients of the old model held ends with it.
  std::vector<int> gone;
  for (const auto& [fd, c] : conns_)
    if (c.kind != ConnKind::Control) gone.push_back(fd);
  for (int fd : gone) CloseConn(fd);
  sessions_.clear();
  receivers_.clear();
  // An adapter socket the new model serves under the same name stays bound,
  // and the connections it has not accepted yet are closed: they were made
  // to the old model. The other sockets go.
  std::vector<int> unbound;
  for (const auto& [index, fd] : listeners_) {
    const auto old = model_.adapters.find(index);
    const auto next = model.adapters.find(index);
    if (old == model_.adapters.end() || next == model.adapters.end() || !next->second.present ||
        next->second.name != old->second.name) {
      unbound.push_back(index);
      continue;
    }
    int waiting;
    while ((waiting = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) ::close(waiting);
  }
  for (int index : unbound) UnbindAdapter(index);

  model_ = std::move(model);
  for (auto& [index, a] : model_.adapters) a.events->Connect(index, this);

  injections_.Clear();
  log_ = RequestLog();
  droppedConnections_ = 0;
  acceptPaused_ = false;
  invariantFailures_ = 0;
  lastInvariantFailure_.clear();
  changeSeq_ = savedSeq_ = 0;
  saveDueMs_ = 0;
  saveDelayMs_ = 0;
  saveDelaysLeft_ = 0;
  failSavesLeft_ = 0;
  saveFailing_ = false;
  saveFailures_ = 0;
  haveSaved_ = false;
  changesTakenBack_ = 0;
  lastSaveError_.clear();
  nextSession_ = 1;
  nextChannel_ = 0x100;
  lastTickMs_ = 0;
  clockCarry_ = 0;

  if (started_) {
    for (auto& [index, a] : model_.adapters) {
      if (!a.present) continue;
      std::string error;
      if (!BindAdapter(index, &error)) std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
    }
  }
  SaveNow();
}

}  // namespace ctlemu
