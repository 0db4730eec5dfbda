// Container preparation hooks: the driver's disk query and delete, the
// host's disk tools, a container's usage and raw device name, the removal
// and change brackets, and the preparation hooks only other hosts fill.
#include "port/faux_ctrprep.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/fa_container_id.h"
#include "api/fa_context.h"
#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_driver.h"
#include "port/faux_hwcomm.h"
#include "port/faux_print.h"
#include "port/faux_status.h"
#include "port/fsa_ioctl.h"

extern char** environ;

namespace {

constexpr const char* kModuleName = "faux_ctrprep";
constexpr const char* kRawDeviceDirectory = "/dev/rdsk";
// What a tool prints is kept for the trace up to this many bytes.
constexpr size_t kToolOutputTraceLimit = 2048;

const char* TrueFalse(int v) { return v ? "TRUE" : "FALSE"; }

void TraceFixed(u64 module, const char* function) {
  FsaUxDbgFilePrintf(module, 2, "%s:%s", kModuleName, function);
}

[[noreturn]] void Throw(const char* where, const char* statusName, FSA_STATUS status) {
  FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- %s: throw %s\n", where, statusName);
  throw status;
}

// A failed disk ioctl: traced, its errno written into the text of 479.
[[noreturn]] void ThrowIoctlFailure(const char* where, const char* ioctlName, int err) {
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- %s, Failed ioctl:FSACTL_%s, errno=%d:%s\n", where,
                     ioctlName, err, faux_ErrnoText(err));
  faux_FmtString(FAUX_MSG_IOCTL_FORMAT, FAUX_MSG_IOCTL_TEXT, ioctlName, err, faux_ErrnoText(err));
  Throw(where, "FSA_STS_UX_IOCTL_FAILED", FSA_STS_UX_IOCTL_FAILED);
}

// A host tool that could not be run or did not succeed: what happened (its
// exit code, the signal that ended it, or why it was not run) is written
// into the text of the status, after the tool's name.
[[noreturn]] void ThrowToolFailure(const char* tool, const std::string& what) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-- faux_RunHostTool: %s failed: %s\n", tool, what.c_str());
  faux_FmtString(FAUX_MSG_HOST_TOOL_FORMAT, FAUX_MSG_HOST_TOOL_TEXT, tool, what.c_str());
  Throw("faux_RunHostTool", "FSA_STS_UX_HOST_TOOL_FAILED", FSA_STS_UX_HOST_TOOL_FAILED);
}

// The tool could not be started or followed, for an errno and its reason.
[[noreturn]] void ThrowToolNotRun(const char* tool, const char* step, int err, const char* reason) {
  ThrowToolFailure(tool, std::string(step) + ", " + std::to_string(err) + "=" + reason);
}

// The tool for the adapter open on `fd`. A stand-in the emulator names is
// run only when neither its run directory, nor the file that names it, nor
// the stand-in or its directory could have been put there by another user:
// otherwise the host-tool failure with the reason.
std::string HostToolPath(int fd, const char* tool) {
  const char* dir = std::getenv(FAUX_HOST_TOOLS_ENV);
  if (dir && *dir) return std::string(dir) + "/" + tool;
  std::string refusal;
  const std::string emulated = faux_DriverHostToolsDir(fd, &refusal);
  if (emulated.empty() && refusal.empty()) return std::string(FAUX_HOST_TOOLS_DEFAULT_DIR) + "/" + tool;
  const std::string path = emulated + "/" + tool;
  if (refusal.empty()) refusal = faux_DriverDistrust(emulated, "tool dir");
  if (refusal.empty()) refusal = faux_DriverDistrust(path, "tool");
  if (!refusal.empty()) ThrowToolNotRun(tool, "not run", EACCES, refusal.c_str());
  return path;
}

// Reads what the tool prints until it closes its end; keeps the start.
std::string DrainOutput(int fd) {
  std::string kept;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = kToolOutputTraceLimit - kept.size();
    kept.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  return kept;
}

// Runs a host disk tool with an argument vector, without a shell, its
// output into a pipe that goes to the trace, and waits for it. Returns when
// the tool exited with 0; otherwise throws the host-tool failure.
void RunHostTool(FSAAPI_CONTEXT* ctx, const char* tool, const std::vector<std::string>& args) {
  std::string path = HostToolPath(ctx && ctx->channel ? ctx->channel->fd : -1, tool);
  std::string line = path;
  std::vector<char*> argv{path.data()};
  std::vector<std::string> words(args);
  for (std::string& w : words) {
    argv.push_back(w.data());
    line += " " + w;
  }
  argv.push_back(nullptr);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faux_RunHostTool: %s\n", line.c_str());

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ThrowToolNotRun(tool, "not run", err, faux_ErrnoText(err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_init(&attributes);
  // The tool starts with no signal blocked and SIGPIPE at its default.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ThrowToolNotRun(tool, "not run", spawned, faux_ErrnoText(spawned));
  }
  const std::string output = DrainOutput(out[0]);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      const int err = errno;
      ThrowToolNotRun(tool, "not waited for", err, faux_ErrnoText(err));
    }
  }
  if (!output.empty())
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faux_RunHostTool: %s said: %s\n", tool, output.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFEXITED(status)) ThrowToolFailure(tool, "exit code " + std::to_string(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) ThrowToolFailure(tool, "ended by signal " + std::to_string(WTERMSIG(status)));
  ThrowToolFailure(tool, "wait status " + std::to_string(status));
}

// The driver's disk query for a container, with its presets; false with
// errno when the ioctl fails.
bool QueryDisk(FSAAPI_CONTEXT* ctx, int container, _UNIX_QUERY_DISK* query) {
  std::memset(query, 0, sizeof(*query));
  query->ContainerNumber = container;
  query->Bus = query->Target = query->Lun = query->Instance = -1;
  return faux_DriverIoctl(ctx->channel ? ctx->channel->fd : -1, FSACTL_QUERY_DISK, query) == 0;
}

// The driver's answer for a container's disk and the address the host's
// tools name it by; true when the driver knows the disk.
bool DiskAddress(FSAAPI_CONTEXT* ctx, int container, int* instance, int* bus, int* target, int* lun,
                 char* name, _UNIX_QUERY_DISK* query) {
  const char* self = "faux_CtrGetInstanceBusTargetLunAndDiskDeviceName";
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> %s: (CTR=%d)\n", self, container);
  if (!QueryDisk(ctx, container, query)) ThrowIoctlFailure(self, "QUERY_DISK", errno);
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- %s, Passed ioctl:FSACTL_QUERY_DISK\n", self);
  fauxPrint_UnixQueryDisk(FAUX_MOD_DRIVER, 3, self, query);
  *bus = query->Bus;
  *target = query->Target;
  *lun = query->Lun;
  // The driver's name need not be terminated.
  std::memcpy(name, query->DiskDeviceName, sizeof(query->DiskDeviceName));
  name[sizeof(query->DiskDeviceName)] = '\0';
  // The context's name field need not be terminated.
  wchar_t wide[sizeof(ctx->generalInfo.adapterName) / sizeof(wchar_t) + 1] = {};
  std::memcpy(wide, ctx->generalInfo.adapterName, sizeof(ctx->generalInfo.adapterName));
  char adapter[18];
  faux_mbAdapterNameFromWide(wide, adapter, sizeof adapter);
  *instance = faux_getAdapterInstance(adapter, query->Instance);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- %s: (CTR=%d), (Valid=%s)\n", self, container,
                     TrueFalse(query->Valid));
  return query->Valid != 0;
}

// The usage the query's flags give, in their order of precedence.
u32 UsageOf(const _UNIX_QUERY_DISK& q) {
  if (q.Locked) return FSA_CU_UX_OPEN;
  if (q.Deleted) return FSA_CU_UX_DELETED;
  if (!q.Valid) return FSA_CU_UX_UNKNOWN;
  if (q.UnMapped) return FSA_CU_UX_UNMAPPED;
  return FSA_CU_UX_VALID;
}

void UnExpose(FSAAPI_CONTEXT* ctx, int container) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faux_UnExposeCtrToOs: (CTR=%d)\n", container);
  if (container < 0 || container >= FAUX_HOST_DISK_LIMIT) return;
  int instance, bus, target, lun;
  char name[FAUX_DISK_DEVICE_NAME_ROOM];
  _UNIX_QUERY_DISK query;
  // A disk the driver does not know has no address to remove.
  if (!DiskAddress(ctx, container, &instance, &bus, &target, &lun, name, &query)) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faux_UnExposeCtrToOs: no host disk for (CTR=%d)\n",
                       container);
    return;
  }
  // A disk the host's tool already took off (an earlier removal of the
  // container, a clear or an offline) has nothing left to remove.
  if (query.UnMapped) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faux_UnExposeCtrToOs: host disk of (CTR=%d) already removed\n",
                       container);
    return;
  }
  char device[48];
  std::snprintf(device, sizeof device, "c%db%dt%dd%d", instance, bus, target, lun);
  RunHostTool(ctx, "sdirm", {"-n", device});
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faux_UnExposeCtrToOs: (CTR=%d)\n", container);
}

}  // namespace

void faos_ExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int data) {
  faux_ExposeCtrToOs(FsaHandleFromNumber(ctx->handle), container, data);
}

// The tool scans for new disks; the container is only traced.
void faux_ExposeCtrToOs(void* handle, int container, int data) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faux_ExposeCtrToOs: (CTR=%d), (DATA=%d)\n", container, data);
  RunHostTool(UtilGetContextFromHandle(handle), "sdiadd", {"-n"});
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faux_ExposeCtrToOs: (CTR=%d)\n", container);
}

void faos_UnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container) { UnExpose(ctx, container); }

void faux_UnExposeCtrToOs(void* handle, int container) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) Throw("faux_UnExposeCtrToOs", "FSA_STS_INVALID_HANDLE", FSA_STS_INVALID_HANDLE);
  UnExpose(ctx, container);
}

int faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(FSAAPI_CONTEXT* ctx, int container,
                                                     int* instance, int* bus, int* target,
                                                     int* lun, char* name) {
  _UNIX_QUERY_DISK query;
  return DiskAddress(ctx, container, instance, bus, target, lun, name, &query) ? 1 : 0;
}

int faux_getAdapterInstance(const char* adapterName, int instance) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<> faux_getAdapterInstance: (NAME=%s), (INSTANCE=%d)\n",
                     adapterName ? adapterName : "", instance);
  return instance == -1 ? 99 : instance;
}

u32 faos_CtrGetUsage(FSAAPI_CONTEXT* ctx, int container) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faos_CtrGetUsage: (CTR=%d)\n", container);
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, static_cast<u32>(container));
  const u32 number = CT_GetInternalID(&id);
  const u64 count = static_cast<u64>(ctx->generalInfo.highestContainerNumber) + 1;
  u32 usage = FSA_CU_NONE;
  if (number < count) {
    _UNIX_QUERY_DISK query;
    if (!QueryDisk(ctx, static_cast<int>(number), &query))
      ThrowIoctlFailure("faos_CtrGetUsage", "QUERY_DISK", errno);
    fauxPrint_UnixQueryDisk(FAUX_MOD_DRIVER, 3, "faos_CtrGetUsage", &query);
    usage = UsageOf(query);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_CtrGetUsage: (CTR=%d), (U=%s)\n", container,
                     fauxAscii_FSA_Usage(usage));
  return usage;
}

FAOS_CTR_REMOVE_BASE* faos_PrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int permanent,
                                                int force) {
  const char* how = force ? "No Matter What" : "Maybe";
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-> faos_PrepareCtrForRemoval: (CTR=%d), (Permanent=%s), (%s)\n",
                     container, TrueFalse(permanent), how);
  if (ctx->simulatorFlag == 1) return nullptr;
  if (!force && faos_CtrGetUsage(ctx, container) == FSA_CU_UX_OPEN) {
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- faos_PrepareCtrForRemoval: throw FSA_STS_UX_DISK_OPEN\n");
    throw FSA_STS_UX_DISK_OPEN;
  }
  auto* token = new FAOS_CTR_REMOVE(container, force);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_PrepareCtrForRemoval: (CTR=%d), (Permanent=%s), (%s)\n",
                     container, TrueFalse(permanent), how);
  return token;
}

void faos_CtrRemovalComplete(FSAAPI_CONTEXT* ctx, int container, int failed,
                             FAOS_CTR_REMOVE_BASE* token) {
  std::unique_ptr<FAOS_CTR_REMOVE_BASE> owned(token);
  // The container the removal was prepared for.
  if (const auto* removal = dynamic_cast<const FAOS_CTR_REMOVE*>(token)) container = removal->container;
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-> faos_CtrRemovalComplete: (CTR=%d), (Failed=%s)\n", container,
                     failed ? "YES" : "NO");
  if (ctx->simulatorFlag == 1) return;
  // The controller kept the container: so does the host.
  if (failed) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_CtrRemovalComplete: (CTR=%d) kept\n", container);
    return;
  }
  FSA_DELETE_DISK_REQUEST request{0, static_cast<u32>(container)};
  if (faux_DriverIoctl(ctx->channel ? ctx->channel->fd : -1, FSACTL_DELETE_DISK, &request) != 0)
    ThrowIoctlFailure("faos_CtrRemovalComplete", "DELETE_DISK", errno);
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_CtrRemovalComplete, Passed FSACTL_DELETE_DISK\n");
  UnExpose(ctx, container);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_CtrRemovalComplete: (CTR=%d)\n", container);
}

FAOS_CTR_CHANGE_BASE* faos_PrepareCtrForChange(FSAAPI_CONTEXT* ctx, int container) {
  (void)ctx;
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<> faos_PrepareCtrForChange: (CTR=%d))\n", container);
  return nullptr;
}

void faos_CtrChangeComplete(FSAAPI_CONTEXT* ctx, int container, int failed,
                            FAOS_CTR_CHANGE_BASE* token) {
  std::unique_ptr<FAOS_CTR_CHANGE_BASE> owned(token);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-> faos_CtrChangeComplete: (CTR=%d), (Failed=%s)\n", container,
                     failed ? "YES" : "NO");
  faos_ExposeCtrToOs(ctx, container, 0);
}

int faos_RestoreDriveLetters(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* container) {
  faux_ExposeCtrToOs(FsaHandleFromNumber(ctx->handle), container ? static_cast<int>(container->number) : -1, 0);
  return 1;
}

char* faos_ContainerSpecialFile(void* handle, char* adapterName, char* path, int container) {
  (void)adapterName;
  if (path == nullptr) return path;
  path[0] = '\0';
  if (container < 0 || container >= FAUX_HOST_DISK_LIMIT) return path;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return path;
  int instance, bus, target, lun;
  char name[FAUX_DISK_DEVICE_NAME_ROOM];
  if (faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(ctx, container, &instance, &bus, &target, &lun, name))
    faux_ContainerSpecialFile(path, FAOS_SPECIAL_FILE_ROOM, instance, bus, target, lun, name);
  return path;
}

int faux_ContainerSpecialFile(char* path, int room, int instance, int bus, int target, int lun,
                              const char* diskDeviceName) {
  (void)diskDeviceName;
  if (path == nullptr || room <= 0) return 0;
  const int n = std::snprintf(path, static_cast<size_t>(room), "%s/c%db%dt%dd%d", kRawDeviceDirectory,
                              instance, bus, target, lun);
  return n < 0 ? 0 : std::min(n, room - 1);
}

int faos_CtrValid(FSAAPI_CONTEXT*, int) { return 1; }

int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, int, int) {
  TraceFixed(FAUX_MOD_MISSED, "faos_CtrIsSystemBootDevice");
  return 0;
}

int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, int) {
  TraceFixed(FAUX_MOD_LATER, "faos_CtrIsSystemBootDevice");
  return 0;
}

int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, char) {
  TraceFixed(FAUX_MOD_LATER, "faos_CtrIsSystemBootDevice");
  return 0;
}

int faos_DrvLtrIsSystemDevice(FSAAPI_CONTEXT*, char) {
  TraceFixed(FAUX_MOD_LATER, "faos_DrvLtrIsSystemDevice");
  return 0;
}

int faos_CtrIsSystemDevice(FSAAPI_CONTEXT*, int) {
  TraceFixed(FAUX_MOD_LATER, "faos_CtrIsSystemDevice");
  return 0;
}

void faos_PauseContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES*) { TraceFixed(FAUX_MOD_MISSED, "faos_PauseContainerIO"); }

void faos_ResumeContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES*) { TraceFixed(FAUX_MOD_MISSED, "faos_ResumeContainerIO"); }

void faos_FlushDataOnContainer(FAOS_PHYSICAL_DEVICE_HANDLES*) {
  TraceFixed(FAUX_MOD_MISSED, "faos_FlushDataOnContainer");
}

void faos_FreeHandleArray(FSAAPI_CONTEXT*, FAOS_PHYSICAL_DEVICE_HANDLES*, int) {
  TraceFixed(FAUX_MOD_MISSED, "faos_FreeHandleArray");
}

void faos_FillHandleArray(FSAAPI_CONTEXT*, int, FAOS_PHYSICAL_DEVICE_HANDLES**) {
  TraceFixed(FAUX_MOD_MISSED, "faos_FillHandleArray");
}

void faos_updateDriveLetter(FSAAPI_CONTEXT*, char) {}
