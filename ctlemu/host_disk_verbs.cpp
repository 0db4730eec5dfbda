// Control verbs of the host's side: the stand-in host tools' own verb, and
// the verbs tests use to mark a container's host disk open, set the
// driver's instance, make a tool fail and read the tools' runs.
#include <cerrno>
#include <cstdlib>

#include "ctlemu/control_verbs.h"
#include "ctlemu/host_disks.h"
#include "ctlemu/model.h"

namespace ctlemu {

namespace {

bool Refuse(std::string* reply, const std::string& why) {
  *reply = why + "\n";
  return false;
}

bool KnownTool(const std::string& name) {
  for (const std::string& t : HostToolNames())
    if (t == name) return true;
  return false;
}

AdapterModel* PresentAdapter(EmulatorModel& model, const std::string& word, std::string* reply) {
  u32 index;
  auto it = ParseU32(word, &index) ? model.adapters.find(static_cast<int>(index)) : model.adapters.end();
  if (it == model.adapters.end() || !it->second.present) {
    Refuse(reply, "no adapter " + word);
    return nullptr;
  }
  return &it->second;
}

// host-tool sdiadd|sdirm [ARGS...]: a stand-in tool's run. The reply's first
// line is the tool's exit code, the rest what it prints.
bool HostTool(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  if (w.size() < 2 || !KnownTool(w[1]) || w.size() - 2 > kMaxHostToolArgs)
    return Refuse(reply, "usage: host-tool sdiadd|sdirm [ARGS...]");
  const HostToolResult r = RunHostTool(model, w[1], std::vector<std::string>(w.begin() + 2, w.end()));
  *reply = std::to_string(r.exitCode) + "\n" + r.message + "\n";
  return true;
}

// host-disk INDEX CONTAINER open|closed: the host opens (mounts) a
// container's disk, or closes it.
bool HostDiskVerb(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  u32 number;
  if (w.size() != 4 || !ParseU32(w[2], &number) || (w[3] != "open" && w[3] != "closed"))
    return Refuse(reply, "usage: host-disk INDEX CONTAINER open|closed");
  AdapterModel* a = PresentAdapter(model, w[1], reply);
  if (!a) return false;
  auto it = a->hostDisks.byContainer.find(number);
  if (it == a->hostDisks.byContainer.end() || !it->second.valid || it->second.unmapped)
    return Refuse(reply, "container " + w[2] + " has no disk on the host");
  it->second.locked = w[3] == "open";
  *reply = "";
  return true;
}

// host-instance INDEX INSTANCE: the instance the driver answers for the
// adapter (-1: none).
bool HostInstance(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  char* end = nullptr;
  errno = 0;
  const long instance = w.size() == 3 ? std::strtol(w[2].c_str(), &end, 10) : 0;
  if (w.size() != 3 || w[2].empty() || *end != '\0' || errno != 0 || instance < -1 || instance > 98)
    return Refuse(reply, "usage: host-instance INDEX -1..98");
  AdapterModel* a = PresentAdapter(model, w[1], reply);
  if (!a) return false;
  a->hostDisks.instance = static_cast<s32>(instance);
  *reply = "";
  return true;
}

// host-tool-fail sdiadd|sdirm CODE [COUNT]: the tool's next COUNT runs exit
// with CODE and change nothing.
bool HostToolFail(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  HostToolFailure f;
  if (w.size() < 3 || w.size() > 4 || !KnownTool(w[1]) || !ParseU32(w[2], &f.code) || f.code == 0 ||
      f.code > kMaxToolExitCode || (w.size() == 4 && (!ParseU32(w[3], &f.remaining) || f.remaining == 0)))
    return Refuse(reply, "usage: host-tool-fail sdiadd|sdirm CODE(1-255) [COUNT]");
  model.hostTools.failures[w[1]] = f;
  *reply = "";
  return true;
}

// host-tool-runs [clear]: the tools' runs, one JSON object a line.
bool HostToolRuns(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w, std::string* reply) {
  if (w.size() > 2 || (w.size() == 2 && w[1] != "clear")) return Refuse(reply, "usage: host-tool-runs [clear]");
  std::string out;
  if (w.size() == 2) {
    model.hostTools.runs.clear();
  } else {
    const json saved = model.hostTools.Save();
    for (const json& run : saved["runs"]) out += run.dump() + "\n";
  }
  *reply = out;
  return true;
}

const bool kVerbsRegistered = [] {
  RegisterControlVerb("host-tool", "host-tool sdiadd|sdirm [ARGS...]  (the stand-in host tools)", HostTool);
  RegisterControlVerb("host-disk", "host-disk INDEX CONTAINER open|closed", HostDiskVerb);
  RegisterControlVerb("host-instance", "host-instance INDEX -1..98", HostInstance);
  RegisterControlVerb("host-tool-fail", "host-tool-fail sdiadd|sdirm CODE [COUNT]", HostToolFail);
  RegisterControlVerb("host-tool-runs", "host-tool-runs [clear]", HostToolRuns);
  return true;
}();

}  // namespace

}  // namespace ctlemu
