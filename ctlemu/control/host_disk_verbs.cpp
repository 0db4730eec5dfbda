// Control verbs of the host's side: the stand-in host tools' own verb, and
// the verbs tests use to mark a container's host disk open, set the
// driver's instance, make a tool fail and read the tools' runs.
#include <cerrno>
#include <cstdlib>

#include "ctlemu/control/verbs.h"
#include "ctlemu/model/host_disks.h"
#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

bool KnownTool(const std::string& name) {
  for (const std::string& t : HostToolNames())
    if (t == name) return true;
  return false;
}

}  // namespace

// host-tool sdiadd|sdirm [ARGS...]: a stand-in tool's run. The reply's first
// line is the tool's exit code, the rest what it prints.
bool HostToolVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  EmulatorModel& model = call.model;
  if (w.size() < 2 || !KnownTool(w[1]) || w.size() - 2 > kMaxHostToolArgs)
    return call.Refuse("usage: host-tool sdiadd|sdirm [ARGS...]");
  const HostToolResult r = RunHostTool(model, w[1], std::vector<std::string>(w.begin() + 2, w.end()));
  return call.Done(std::to_string(r.exitCode) + "\n" + r.message + "\n");
}

// host-disk INDEX CONTAINER open|closed: the host opens (mounts) a
// container's disk, or closes it.
bool HostDiskVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 number;
  if (w.size() != 4 || !ParseU32(w[2], &number) || (w[3] != "open" && w[3] != "closed"))
    return call.Refuse("usage: host-disk INDEX CONTAINER open|closed");
  AdapterModel* a = call.adapter;
  auto it = a->hostDisks.byContainer.find(number);
  if (it == a->hostDisks.byContainer.end() || !it->second.valid || it->second.unmapped)
    return call.Refuse("container " + w[2] + " has no disk on the host");
  it->second.locked = w[3] == "open";
  return call.Done();
}

// host-instance INDEX INSTANCE: the instance the driver answers for the
// adapter (-1: none).
bool HostInstanceVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  char* end = nullptr;
  errno = 0;
  const long instance = w.size() == 3 ? std::strtol(w[2].c_str(), &end, 10) : 0;
  if (w.size() != 3 || w[2].empty() || *end != '\0' || errno != 0 || instance < -1 || instance > 98)
    return call.Refuse("usage: host-instance INDEX -1..98");
  AdapterModel* a = call.adapter;
  a->hostDisks.instance = static_cast<s32>(instance);
  return call.Done();
}

// host-tool-fail sdiadd|sdirm CODE [COUNT]: the tool's next COUNT runs exit
// with CODE and change nothing.
bool HostToolFailVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  EmulatorModel& model = call.model;
  HostToolFailure f;
  if (w.size() < 3 || w.size() > 4 || !KnownTool(w[1]) || !ParseU32(w[2], &f.code) || f.code == 0 ||
      f.code > kMaxToolExitCode || (w.size() == 4 && (!ParseU32(w[3], &f.remaining) || f.remaining == 0)))
    return call.Refuse("usage: host-tool-fail sdiadd|sdirm CODE(1-255) [COUNT]");
  model.hostTools.failures[w[1]] = f;
  return call.Done();
}

// host-tool-runs [clear]: the tools' runs, one JSON object a line.
bool HostToolRunsVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  EmulatorModel& model = call.model;
  if (w.size() > 2 || (w.size() == 2 && w[1] != "clear")) return call.Refuse("usage: host-tool-runs [clear]");
  std::string out;
  if (w.size() == 2) {
    model.hostTools.runs.clear();
  } else {
    const json saved = model.hostTools.Save();
    for (const json& run : saved["runs"]) out += run.dump() + "\n";
  }
  return call.Done(out);
}

}  // namespace ctlemu
