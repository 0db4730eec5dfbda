// Adapter open and close: name to handle with revision checks and the
// general information, and the way back; also the cluster-list lookups.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_blink.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"
#include "api/fa_revision.h"
#include "api/fa_string.h"
#include "port/faux_threads.h"

namespace {

// Buffer sizes handed to the parser as part limits, terminator included. The domain limit passed
// is one less than its room.
constexpr unsigned kAdapterRoom = 132;
constexpr unsigned kHostRoom = 259;
constexpr unsigned kDomainRoom = 52;

// The clustered-adapter rule of the general information.
bool IsClustered(const FSA_GENERAL_INFO& gi) {
  // Clustered when the mode is 1, or when the mode is 2 and the qualifier flag is nonzero.
  return gi.clusteringMode == 1 || (gi.clusteringMode == 2 && gi.clusteringFlag != 0);
}

// Maps the adapter's CPU family and variant words. Family 1 gives 0, and family 2 keeps variants 1
// to 4. Family 3 gives 5, and anything else gives 6. For example (2, 3) gives 3 and (2, 7) gives
// 6.
u32 CpuFamily(u32 family, u32 variant) {
  if (family == 1) return 0;
  if (family == 2) return (variant >= 1 && variant <= 4) ? variant : 6;
  if (family == 3) return 5;
  return 6;
}

// For example raw 4 gives 1, raw 2 gives 3, and an unlisted raw 0 gives 2.
u32 OemInApiNumbering(u32 raw) {
  if (raw == 1 || raw == 4 || raw == 5) return 1;
  if (raw == 2) return 3;
  if (raw == 3) return 4;
  return 2;
}

// word is a payload word index, so the revision is read from byte offset 4 * word.
FsaRevision RevisionFromWords(const _FIB& fib, u32 word) {
  FsaRevision rev;
  std::memcpy(&rev, fib.data + 4 * word, sizeof(rev));
  return rev;
}

// Case-insensitive comparison of the host part with this host's name: the
// parsed host part is upper case, the system's name usually is not.
bool IsThisHost(const wchar_t* host) {
  // room goes in as the buffer size in characters; index 51 is forced to a terminator whatever the
  // call wrote.
  wchar_t local[52] = {};
  u32 room = 52;
  if (faos_GetHostName(local, &room) != 1) return false;
  local[51] = 0;
  FA_wcsupr(local);
  // Only the first 51 characters are compared, so the length test stops a longer parsed host from
  // matching on a shared prefix.
  return FA_wcsncmp(local, host, 51) == 0 && FA_wcslen(host) <= 51;
}

// Gives back what a failed open took, in order, leaving nothing behind.
void UndoOpen(FSAAPI_CONTEXT* ctx) {
  // The handle is computed first because ctx is deleted last. Each port call's thrown status is
  // swallowed, so later steps still run.
  void* handle = FsaHandleFromNumber(ctx->handle);
  try {
    if (ctx->aif.started.load() != 0) AIF_StopThreadProcessing(ctx);
  } catch (FSA_STATUS) {
  }
  void* poll = ctx->aif.pollSlot;
  // The slot is cleared before the close, so the receive channel is never closed a second time
  // through the context.
  ctx->aif.pollSlot = nullptr;
  if (poll != nullptr) {
    try {
      faos_CloseAIFReceiveChannel(ctx, poll);
    } catch (FSA_STATUS) {
    }
  }
  delete ctx->blinkManager;
  ctx->blinkManager = nullptr;
  if (ctx->channel != nullptr) {
    try {
      faos_CloseChannelToAdapter(ctx);
    } catch (FSA_STATUS) {
    }
  }
  if (ctx->handle != 0) UtilDeleteHandle(handle);
  delete ctx;
}

}  // namespace

void FsaSetServiceApi() { g_bRunningAsService = 1; }

int FsaIsRunningAsServer() { return g_bRunningAsService; }

void FsaSetClusterForAll() { g_bClusterForAll = 1; }

// When ownership is granted (answer 1), the global not-thread-owner flag is set, and each later
// open copies it into its context.
int FsaInitCreateThread(int grant) {
  int answer = faos_GrantThreadOwnership(grant);
  if (answer == 1) g_bFsaNotThreadOwner = 1;
  return answer;
}

void* CreateWrapperMutex(const wchar_t* adapterName) {
  char name[256 + 16];
  std::strcpy(name, "XvbWrapperMutex");
  char adapter[256];
  // The conversion count, capped at 255, places the terminator. strncat then keeps the whole name
  // within 255 characters after the prefix.
  int n = FA_wcstombs(adapter, adapterName, 255);
  adapter[n < 255 ? n : 255] = 0;
  std::strncat(name, adapter, 255 - std::strlen(name));
  name[255] = 0;
  return faos_CreateMutex(name);
}

u32 FsaIsAdapterPaused(FSAAPI_CONTEXT* ctx) {
  _FIB fib = LibraryFib(IsAdapterPaused, 4);
  // throwOnError is 1, so a failed exchange throws instead of reading a reply; any nonzero first
  // payload word means paused.
  FsaInternalSendReceiveFib(ctx, &fib, 1);
  return FibPayloadWord(fib, 0) != 0 ? 1 : 0;
}

// Steps run in a fixed order, and each failure returns at once; the caller's UndoOpen then gives
// back what was taken. The handle exists before the first FIB, the channel having been opened by
// the caller.
FSA_STATUS FsaInternalCommonContextInit(FSAAPI_CONTEXT* ctx, unsigned build) {
  // The caller's build is checked before anything on the context changes.
  if (!RevCheckCompatibility(RevApplication, RevApi, build)) return 82;
  ctx->connectionKind = FSA_CONN_LOCAL;
  ctx->handle = UtilCreateHandle(ctx);
  ctx->callerBuild = build;
  if (ctx->handle == 0) return 73;
  if (FsaIsAdapterPaused(ctx)) return 301;
  ctx->scsiMethod = CT_GetScsiMethod(ctx);
  int access = faos_CheckAdapterAccess(ctx, static_cast<FSA_ACCESS>(ctx->accessMode));
  if (access != 1) return static_cast<FSA_STATUS>(access);

  FSA_GENERAL_INFO& gi = ctx->generalInfo;
  _FIB rev = LibraryFib(CheckRevision, FIB_CHECK_REVISION_SIZE);
  // The request carries this library's API revision in word 0 and its full revision block at
  // FIB_REVISION_OFFSET.
  FibSetPayloadWord(rev, 0, RevApi);
  FsaRevision own;
  RevGetFullRevision(&own);
  std::memcpy(rev.data + FIB_REVISION_OFFSET, &own, sizeof(own));
  FsaInternalSendReceiveFib(ctx, &rev, 1);
  // A zero word 0 in the reply means the controller refused; word 2 is then checked against the
  // controller-software rules.
  if (FibPayloadWord(rev, 0) == 0) return 88;
  if (!RevCheckCompatibility(RevApi, RevControllerSoftware, FibPayloadWord(rev, 2))) return 85;
  gi.apiRevision = own;
  // The same FIB is read after the exchange, so this is the controller's revision block.
  std::memcpy(&gi.controllerSoftwareRevision, rev.data + FIB_REVISION_OFFSET, sizeof(FsaRevision));

  _FIB info = LibraryFib(RequestAdapterInfo, 4);
  FsaInternalSendReceiveFib(ctx, &info, 1);
  gi.controllerFirmwareRevision = RevisionFromWords(info, AIW_FIRMWARE_REV);
  gi.controllerHardwareRevision = RevisionFromWords(info, AIW_HARDWARE_REV);
  gi.controllerBiosRevision = RevisionFromWords(info, AIW_BIOS_REV);
  gi.replyWord19 = FibPayloadWord(info, AIW_WORD19);
  gi.adapterType = TranslatePLATtoAT(FibPayloadWord(info, AIW_PLATFORM), FibPayloadWord(info, AIW_OEM));
  gi.featureBits = FibPayloadWord(info, AIW_FEATURE_BITS);
  TranslateAdapterTypeToText(gi.adapterType, gi.adapterTypeText);
  gi.cpuFamily = CpuFamily(FibPayloadWord(info, AIW_CPU_FAMILY), FibPayloadWord(info, AIW_CPU_VARIANT));
  gi.cpuClockMHz = FibPayloadWord(info, AIW_CPU_MHZ);
  gi.replyWord4 = FibPayloadWord(info, AIW_WORD4);
  gi.replyWord5 = FibPayloadWord(info, AIW_WORD5);
  gi.memorySize = FibPayloadWord(info, AIW_MEMORY_SIZE);
  gi.clusteringMode = FibPayloadWord(info, AIW_CLUSTER_MODE);
  gi.clusteringFlag = FibPayloadWord(info, AIW_CLUSTER_QUALIFIER);

  // A real adapter (flag 0) gets the larger buffer size and a driver compatibility check. A
  // simulated one gets the smaller size, and its two driver revisions are zeroed.
  if (ctx->simulatorFlag == 0) {
    gi.bufferSize = 0xA00000;
    FSA_STATUS driver = faos_CheckDriverCompatibility(ctx);
    if (driver != 1) return driver;
  } else {
    gi.bufferSize = 0x80000;
    std::memset(&gi.fileSysDriverRevision, 0, sizeof(FsaRevision));
    std::memset(&gi.miniportDriverRevision, 0, sizeof(FsaRevision));
  }
  std::memset(&gi.serviceRevision, 0, sizeof(FsaRevision));
  std::memset(&gi.remoteApiRevision, 0, sizeof(FsaRevision));

  FSA_BUS_INFO bus;
  std::memset(&bus, 0, sizeof(bus));
  SCSI_sendfib(ctx, 0, SCSI_METHOD_BUS_INFO, &bus, sizeof(bus), 1);
  gi.numberOfBuses = bus.numberOfBuses;
  gi.devicesPerBus = bus.devicesPerBus;

  _ContainerParametersT params;
  std::memset(&params, 0, sizeof(params));
  CT_ContainerParams(ctx, &params);
  gi.containerParam1 = params.word[1];
  gi.containerParam10 = params.word[10];
  gi.containerParam28 = params.word[28];
  s32 smallest = static_cast<s32>(params.word[8]);
  // Visits words 17, 26, 35, 44, 53, 62 and 71, and word 8 seeds the minimum, compared as signed
  // values. Both smallest fields get the same result.
  for (u32 w = 17; w <= 71; w += 9) {
    s32 v = static_cast<s32>(params.word[w]);
    if (v < smallest) smallest = v;
  }
  gi.smallestContainerParamA = smallest;
  gi.smallestContainerParamB = smallest;
  // These words count 512-byte units, so a word 11 of 128 gives a minimum chunk size of 65536
  // bytes.
  gi.minChunkSize = params.word[11] * 512;
  gi.chunkSizeStep = params.word[13] * 512;
  gi.maxChunkSize = params.word[12] * 512;
  gi.containerParam5Bytes = params.word[5] * 512;
  u32 largest = gi.containerParam1;
  if (gi.containerParam10 > largest) largest = gi.containerParam10;
  if (gi.containerParam28 > largest) largest = gi.containerParam28;
  gi.maxOfContainerParams = largest;

  MiscAdapterStatus misc;
  std::memset(&misc, 0, sizeof(misc));
  CT_GetMiscStatus(ctx, &misc);
  gi.miscStatusFlag = misc.maintenance != 0 ? 1 : 0;
  gi.alwaysOne = 1;
  gi.serialNumber = misc.serialNumber;
  gi.serialNumberHigh = misc.serialNumberHigh;

  unsigned int first = 0;
  u32 count = CT_GetContainerCount(ctx, &first, nullptr);
  // With zero containers the u32 subtraction gives 0xFFFFFFFF.
  gi.highestContainerNumber = count - 1;
  gi.containerCountSecond = first;

  gi.remoteComputerName[0] = 0;
  gi.hostName[0] = 0;
  gi.word35 = 0;
  // word36 is the value the disk initialisation passes to CT_WriteMBR.
  gi.word36 = 30;
  gi.hostOSType = faos_GetOSType();
  // Zero here makes FsaGetOSType fall back to the host OS type.
  gi.topMostOSType = 0;
  short pciBus = 0, pciSlot = 0;
  faos_GetPCIBusAndSlotInfo(ctx, &pciBus, &pciSlot);
  gi.pciBus = static_cast<u16>(pciBus);
  gi.pciSlot = static_cast<u16>(pciSlot);
  gi.onlineCapacityExpansion = static_cast<u32>(faos_IsThereOCE(ctx));
  gi.oemFlavour = OemInApiNumbering(FibPayloadWord(info, AIW_OEM));

  u32 mode = ctx->accessMode;
  // Only these four access modes start the event thread; started is reset first so the start is
  // seen from a clean state.
  if (mode == FSA_ACC_READ_ONLY || mode == FSA_ACC_READ_WRITE || mode == FSA_ACC_SNAPSHOT ||
      mode == FSA_QRT_CLUSTER_MANAGER) {
    ctx->aif.started = 0;
    if (g_bFsaNotThreadOwner) ctx->notThreadOwner = 1;
    AIF_StartThreadProcessing(ctx);
  }
  gi.accessMode = mode;
  // Created last, so every earlier failure leaves blinkManager null for UndoOpen.
  ctx->blinkManager = new FSA_BLINK_MANAGER();
  return 1;
}

namespace {

// The remote path: this platform has no remote transport.
FSA_STATUS OpenRemote(FSA_ACCESS mode, unsigned build) {
  std::unique_ptr<FSAAPI_CONTEXT> ctx;
  // Unless a step throws, 514 is returned. The handle made here is deleted again, and the context
  // goes with the unique_ptr.
  FSA_STATUS status = 514;
  try {
    ctx.reset(new FSAAPI_CONTEXT());
    ctx->connectionKind = FSA_CONN_REMOTE;
    ctx->accessMode = mode;
    ctx->callerBuild = build;
    ctx->handle = UtilCreateHandle(ctx.get());
    fant_InitForRemote(ctx.get());
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  if (ctx && ctx->handle != 0) UtilDeleteHandle(FsaHandleFromNumber(ctx->handle));
  return status;
}

}  // namespace

FSA_STATUS FsaOpenAdapter2W(const wchar_t* name, const wchar_t* domain, unsigned build,
                            FSA_ACCESS mode, FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK_W login,
                            void* data, void** handle, void** partner) {
  (void)conn;
  (void)login;
  (void)data;
  // Modes 10 and 11 are opened as read-only and read-write.
  if (mode == 10) mode = FSA_ACC_READ_ONLY;
  if (mode == 11) mode = FSA_ACC_READ_WRITE;
  if (partner != nullptr) *partner = nullptr;

  wchar_t adapter[kAdapterRoom], host[kHostRoom], domainPart[kDomainRoom];
  FSA_STATUS status = FsaParseAdapterName(name, adapter, kAdapterRoom, host, kHostRoom,
                                          domainPart, kDomainRoom - 1);
  if (status != 1) return status;
  // A name with only a host part, such as "\\H", parses but is refused here.
  if (adapter[0] == 0) return 8;
  if (domain != nullptr && domain[0] != 0) {
    // A domain both in the name and as a parameter is refused. Otherwise the parameter is copied,
    // at most 51 characters.
    if (domainPart[0] != 0) return 234;
    // The domain buffer keeps room for its terminator.
    int n = 0;
    for (; domain[n] != 0 && n < static_cast<int>(kDomainRoom) - 1; n++) domainPart[n] = domain[n];
    domainPart[n] = 0;
  }
  // An empty host or this host's own name becomes ".", the only host opened locally; any other
  // host takes the remote path.
  if (host[0] == 0 || IsThisHost(host)) {
    host[0] = L'.';
    host[1] = 0;
  }
  if (!(host[0] == L'.' && host[1] == 0)) return OpenRemote(mode, build);

  status = FsaValidHostOs();
  if (status != 1) return status;

  FSAAPI_CONTEXT* ctx = nullptr;
  try {
    // An allocation failure is returned as 91 before any channel exists.
    ctx = new FSAAPI_CONTEXT();
  } catch (FSA_STATUS thrown) {
    return thrown;
  } catch (const std::bad_alloc&) {
    return 91;
  }
  ctx->accessMode = mode;
  try {
    // A channel that does not open returns 3; only the bare context is there to delete.
    if (faos_OpenChannelToAdapter(ctx, adapter) == 0) {
      delete ctx;
      return 3;
    }
  } catch (FSA_STATUS thrown) {
    delete ctx;
    return thrown;
  }

  try {
    ctx->simulatorFlag = 0;
    ctx->accessMode = mode;
    ctx->apiMutex = CreateWrapperMutex(adapter);
    status = FsaInternalCommonContextInit(ctx, build);
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  // From here on UndoOpen releases everything taken so far, the channel included.
  if (status != 1) {
    UndoOpen(ctx);
    return status;
  }

  FSA_GENERAL_INFO& gi = ctx->generalInfo;
  // The stored names are truncated to 15 and 51 characters with a forced terminator, whatever the
  // parse buffers held.
  std::wcsncpy(gi.adapterName, adapter, 15);
  gi.adapterName[15] = 0;
  std::wcsncpy(gi.hostName, host, 51);
  gi.hostName[51] = 0;
  void* opened = FsaHandleFromNumber(ctx->handle);
  if (handle != nullptr) *handle = opened;
  // The cluster list starts with this adapter alone; the lookups below search it.
  ctx->cluster[0] = FSA_CLUSTER_ENTRY{ctx->handle, gi.serialNumber, gi.serialNumberHigh};
  ctx->clusterCount = 1;
  if (!g_bRunningAsService) {
    ctx->serviceRegistration = NetworkRegisterOpenWithService(opened, name, mode);
  }

  // A clustered adapter on a host outside the NT family is closed again unless cluster-for-all was
  // set. The caller's handle is cleared and 575 returned.
  if (IsClustered(gi) && !FsaIsNTOS(gi.hostOSType) && !g_bClusterForAll) {
    FsaCloseAdapter(opened);
    if (handle != nullptr) *handle = nullptr;
    return 575;
  }
  // Opening the cluster partner is only done on hosts of the NT family.
  return 1;
}

FSA_STATUS FsaOpenAdapter2A(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                            FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK login, void* data,
                            void** handle, void** partner) {
  if (name == nullptr) return 8;
  size_t nameLength = std::strlen(name) + 1;
  std::vector<wchar_t> wideName(nameLength);
  // Both conversions include the terminator, so the wide strings end where the narrow ones did.
  FA_mbstowcs(wideName.data(), name, static_cast<int>(nameLength));
  std::vector<wchar_t> wideDomain;
  if (domain != nullptr) {
    size_t domainLength = std::strlen(domain) + 1;
    wideDomain.resize(domainLength);
    FA_mbstowcs(wideDomain.data(), domain, static_cast<int>(domainLength));
  }
  // A login callback only serves a remote open, which this platform lacks.
  (void)login;
  return FsaOpenAdapter2W(wideName.data(), domain ? wideDomain.data() : nullptr, build, mode, conn,
                          nullptr, data, handle, partner);
}

FSA_STATUS FsaOpenAdapter2(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                           FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK login, void* data,
                           void** handle, void** partner) {
  FSA_GENERAL_INFO info;
  FsaGetGeneralInformation(nullptr, &info);
  // The null handle gives the library's own revision; a build of 256 or less returns 81 without
  // opening.
  if (info.apiRevision.build <= 256) return 81;
  return FsaOpenAdapter2A(name, domain, build, mode, conn, login, data, handle, partner);
}

FSA_STATUS FsaOpenAdapterA(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                           void** handle, void** partner) {
  try {
    // Connection type 1 and no login callback; a status thrown below is returned as the result.
    return FsaOpenAdapter2A(name, domain, build, mode, 1, nullptr, nullptr, handle, partner);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaOpenAdapterW(const wchar_t* name, const wchar_t* domain, unsigned build,
                           FSA_ACCESS mode, void** handle, void** partner) {
  try {
    return FsaOpenAdapter2W(name, domain, build, mode, 1, nullptr, nullptr, handle, partner);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaCloseLocalAdapter(FSAAPI_CONTEXT* ctx) {
  // A blink worker stuck in a controller call is not waited for without
  // end; the channel it reads through then goes with the context, after it.
  if (ctx->blinkManager != nullptr && !ctx->blinkManager->Stop()) return 1;
  delete ctx->blinkManager;
  ctx->blinkManager = nullptr;
  if (ctx->simulatorFlag == 1) {
    DisconnectFromSimulator(ctx);
  } else if (ctx->simulatorFlag == 0) {
    faos_CloseChannelToAdapter(ctx);
  } else {
    // A simulatorFlag other than 0 or 1 throws 59; FsaCloseAdapter's try returns it as the close's
    // result.
    throw FSA_STATUS{59};
  }
  return 1;
}

namespace {

// The last of a closed adapter: its channel when a blink worker left behind
// kept it open, its partition cache, the blinker and the context itself.
void DisposeContext(FSAAPI_CONTEXT* ctx) {
  // The channel is closed here only when a real adapter's close left it open.
  if (ctx->channel != nullptr && ctx->simulatorFlag == 0) {
    try {
      faos_CloseChannelToAdapter(ctx);
    } catch (FSA_STATUS) {
    }
  }
  if (ctx->partitionCache != nullptr && ctx->partitionCacheFree != nullptr) {
    // The cache is freed by the function stored with it; without that function the pointer is just
    // dropped.
    ctx->partitionCacheFree(ctx->partitionCache);
  }
  ctx->partitionCache = nullptr;
  delete ctx->blinkManager;
  ctx->blinkManager = nullptr;
  delete ctx;
}

}  // namespace

// Close takes the handle out of the table first, so that no new call can
// reach the context while it is torn down.
FSA_STATUS FsaCloseAdapter(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandleForClose(handle);
  // A handle not in the table, or one already being closed, returns 9.
  if (ctx == nullptr) return 9;
  FSA_STATUS result = 1;
  FSA_STATUS partnerResult = 1;
  try {
    if (!ctx->notThreadOwner) AIF_StopThreadProcessing(ctx);
    if (ctx->aif.pollSlot != nullptr) {
      void* poll = ctx->aif.pollSlot;
      ctx->aif.pollSlot = nullptr;
      // Cleared before the close, as in UndoOpen, so the receive channel is not closed twice.
      faos_CloseAIFReceiveChannel(ctx, poll);
    }
    if (ctx->connectionKind == FSA_CONN_LOCAL) {
      if (ctx->partnerHandle != 0) {
        // The partner is closed first, by its own handle, and its status is kept apart from this
        // adapter's.
        partnerResult = FsaCloseAdapter(FsaHandleFromNumber(ctx->partnerHandle));
        ctx->partnerHandle = 0;
      }
      try {
        result = FsaCloseLocalAdapter(ctx);
      } catch (FSA_STATUS thrown) {
        result = thrown;
      }
      if (!g_bRunningAsService) NetworkDeregisterWithService(ctx);
    } else if (ctx->connectionKind == FSA_CONN_REMOTE) {
      result = NetworkCloseAdapter(ctx);
      fant_DeleteForRemote(ctx);
    } else {
      result = 60;
    }
    if (ctx->generalCallback != nullptr && (ctx->generalCallbackMask & 2) != 0) {
      // Code 2 goes to the registered callback only when bit 2 of its mask is set.
      ctx->generalCallback(2, nullptr, ctx->generalCallbackData);
    }
  } catch (FSA_STATUS thrown) {
    result = thrown;
  }
  // A call still running on another thread holds the API mutex: let it end.
  if (ctx->apiMutex != nullptr) {
    try {
      // Taking and at once giving back the mutex waits until no call on another thread holds it.
      faos_WaitForAndGetMutex(ctx->apiMutex);
      faos_ReleaseMutex(ctx->apiMutex);
    } catch (FSA_STATUS) {
    }
  }
  if (ctx->blinkManager != nullptr) {
    // With a blinker still there, disposal is left to it, to run after its worker; otherwise the
    // context goes now.
    ctx->blinkManager->HandOver(ctx, DisposeContext);
  } else {
    DisposeContext(ctx);
  }
  // This adapter's failure takes precedence. A partner failure is returned only when this close
  // succeeded, so own 1 and partner 9 give 9.
  if (partnerResult != 1 && result == 1) return partnerResult;
  return result;
}

namespace {

// Stops the threads of one open adapter the way its close does. The event
// thread is left alone when it is the caller (an event's handling that ends
// the program): it cannot wait for its own end. A blink worker stuck in a
// controller call past the limit is left behind; what it reads through
// stays (the context, its channel, the blinker's state).
void StopContextThreads(FSAAPI_CONTEXT* ctx) {
  const bool calledByEventThread =
      ctx->aif.thread != 0 && static_cast<long>(ctx->aif.thread) == faux_ThreadSelf();
  if (!ctx->notThreadOwner && !calledByEventThread) AIF_StopThreadProcessing(ctx);
  // A stop that fails is not reported; the worker is left behind as described above.
  if (ctx->blinkManager != nullptr) ctx->blinkManager->Stop();
}

}  // namespace

FSA_STATUS FsaStopThreadsForExit() {
  std::vector<FSAAPI_CONTEXT*> open;
  try {
    // With no list, nothing is stopped and 1 is still returned.
    open = UtilOpenContexts();
  } catch (...) {
  }
  // The program ends whatever happens here: nothing may escape.
  for (FSAAPI_CONTEXT* ctx : open) {
    try {
      StopContextThreads(ctx);
    } catch (...) {
    }
  }
  return 1;
}

FSA_STATUS FsaUnloadAPI() {
  try {
    return static_cast<FSA_STATUS>(UtilFreeHandleResources());
  } catch (FSA_STATUS status) {
    return status;
  }
}

// ---------------------------------------------------------------------------
// Cluster-list lookups

FSA_STATUS FsaGetClusteredAdapters(void* handle, u32* count, u32* serials, u32 bufferBytes) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  // The buffer needs 4 bytes per listed adapter, so two entries need 8; count is optional, serials
  // is not.
  if (bufferBytes < 4 * ctx->clusterCount) return 5;
  for (u32 i = 0; i < ctx->clusterCount; i++) serials[i] = ctx->cluster[i].serial;
  if (count != nullptr) *count = ctx->clusterCount;
  return 1;
}

FSA_STATUS FsaGetHandleFromSerial(void* handle, u32 serial, void** out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  if (out != nullptr) *out = nullptr;
  // The first entry with the serial wins; with no match out stays null and 3 is returned.
  for (u32 i = 0; i < ctx->clusterCount; i++) {
    if (ctx->cluster[i].serial == serial) {
      if (out != nullptr) *out = FsaHandleFromNumber(ctx->cluster[i].handle);
      return 1;
    }
  }
  return 3;
}

FSA_STATUS FsaGetIndexFromSerial(void* handle, u32 serial, u32* out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  if (out != nullptr) *out = 0;
  for (u32 i = 0; i < ctx->clusterCount; i++) {
    if (ctx->cluster[i].serial == serial) {
      // out gets the position in the cluster list, 0 being this adapter itself.
      if (out != nullptr) *out = i;
      return 1;
    }
  }
  return 3;
}

FSA_STATUS FsaGetHandleFromIndex(void* handle, u32 index, void** out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  // An index past the list clears out and returns 3.
  if (index >= ctx->clusterCount) {
    if (out != nullptr) *out = nullptr;
    return 3;
  }
  if (out != nullptr) *out = FsaHandleFromNumber(ctx->cluster[index].handle);
  return 1;
}

FSA_STATUS FsaGetSerialNumFromIndex(void* handle, u32 index, u32* out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  if (index >= ctx->clusterCount) {
    if (out != nullptr) *out = 0;
    return 3;
  }
  if (out != nullptr) *out = ctx->cluster[index].serial;
  return 1;
}

// Only the low 32 bits of the owner are kept.
u32 FsaGetSerialFromDSOwner(u64 owner) { return static_cast<u32>(owner); }
