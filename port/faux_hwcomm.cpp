// Device names, adapter enumeration, the adapter channel, the FIB send and
// the driver revision check.
#include "port/faux_hwcomm.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_revision.h"
#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_driver.h"
#include "port/faux_lockfile.h"
#include "port/faux_misc.h"
#include "port/faux_print.h"
#include "port/faux_status.h"
#include "port/faux_sync.h"
#include "port/fsa_ioctl.h"

// The OEM type fixed for this build; it chooses the adapter-name prefix and is what
// faos_GetOEMWithNoContext reports.
const int faux_oemtype = FSA_OEM_QV;

namespace {

// Statuses returned or thrown here under local names: kStsOpenedReadWrite when the adapter lock
// cannot be taken, the two driver ones by the revision check.
constexpr FSA_STATUS kStsOutOfMemory = 91;
constexpr FSA_STATUS kStsOpenedReadWrite = 134;
constexpr FSA_STATUS kStsDriverTooOld = 84;
constexpr FSA_STATUS kStsDriverTooNew = 87;

// Used only in trace lines; any value other than the three known types gives "FSA_OEM_UNKNOWN".
const char* OemName(int oem) {
  switch (oem) {
    case FSA_OEM_GENERIC: return "FSA_OEM_GENERIC";
    case FSA_OEM_TARN: return "FSA_OEM_TARN";
    case FSA_OEM_QV: return "FSA_OEM_QV";
    default: return "FSA_OEM_UNKNOWN";
  }
}

// Every adapter name of the given OEM type begins with this prefix; an unknown type gets "", which
// faux_IsAdapterNameValid treats as matching nothing.
const char* PrefixOf(int oem) {
  switch (oem) {
    case FSA_OEM_GENERIC: return "qrt";
    case FSA_OEM_TARN: return "xvb";
    case FSA_OEM_QV: return "qvd";
    default: return "";
  }
}

// Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative values,
// which would be undefined.
void LowerCase(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// Writes the errno of a failed ioctl into the text of status 479.
void FormatIoctlFailure(const char* ioctlName, int err) {
  faux_FmtString(FAUX_MSG_IOCTL_FORMAT, FAUX_MSG_IOCTL_TEXT, ioctlName, err, faux_ErrnoText(err));
}

// The status name goes to the trace at level 2, and only the bare FSA_STATUS number is thrown, so
// the caller's catch sees a number while the trace keeps its name.
[[noreturn]] void Throw(const char* where, const char* statusName, FSA_STATUS status) {
  FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- %s: throw %s\n", where, statusName);
  throw status;
}

}  // namespace

int faos_GetOEMWithNoContext() {
  FsaUxDbgFilePrintf(FAUX_MOD_MISC, 3, "<> faos_GetOEMWithNoContext: %s\n", OemName(faux_oemtype));
  return faux_oemtype;
}

// The copy needs room in `out` for at most three characters and the terminator. A null `out` gives
// nullptr, and the catch stops any exception from leaving this C-style entry.
char* FsaUxGetDeviceNamePrefix(char* out) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> FsaUxGetDeviceNamePrefix\n");
  try {
    if (!out) return nullptr;
    std::strcpy(out, PrefixOf(faux_oemtype));
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- FsaUxGetDeviceNamePrefix: %s\n", out);
    return out;
  } catch (...) {
    return nullptr;
  }
}

// The name is compared as a lowercased copy, cut to FAUX_ADAPTER_NAME_ROOM - 1 bytes, so case does
// not matter, and a null name becomes "" and fails. Only the prefix is compared: with prefix
// "qvd", both "QVD0" and "qvdx" match.
int faux_IsAdapterNameValid(const char* name) {
  char lower[FAUX_ADAPTER_NAME_ROOM] = {};
  if (name) std::strncpy(lower, name, sizeof(lower) - 1);
  LowerCase(lower);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faux_IsAdapterNameValid: (NAME=%s)\n", lower);
  char prefix[8];
  FsaUxGetDeviceNamePrefix(prefix);
  size_t n = std::strlen(prefix);
  int match = n != 0 && std::strncmp(lower, prefix, n) == 0;
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3,
                     "-> faux_IsAdapterNameValid: (NAME=%s), (OEM=%s), (Match=%s)\n", lower,
                     OemName(faux_oemtype), match ? "YES" : "NO");
  return match;
}

// The result is "/dev/" followed by the name, lowercased and cut to room - 1 bytes. A room below
// 23 gives "", which is why callers pass 23 with a 24-byte buffer. For example, "qvd0" becomes
// "/dev/qvd0", nine characters.
char* faux_mbFullAdapterName(const char* name, char* out, int room) {
  if (!out) return out;
  if (room < 23 || !name) {
    if (room > 0) out[0] = '\0';
    return out;
  }
  // "/dev/" and the name, cut to the room.
  std::string path = std::string(FAUX_DEVICE_DIRECTORY) + "/" + name;
  size_t n = std::min(path.size(), static_cast<size_t>(room - 1));
  std::memcpy(out, path.data(), n);
  out[n] = '\0';
  LowerCase(out);
  return out;
}

// A room below 17 or a null name gives "". Each wide character is converted with wcrtomb, keeping
// the shift state between calls. Conversion stops at the first character that cannot be converted,
// or whose bytes would pass room - 1. With room 17, at most 16 bytes are written before the
// terminator.
char* faux_mbAdapterNameFromWide(const wchar_t* name, char* out, int room) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faux_mbAdapterNameFromWide\n");
  if (!out) return out;
  if (room < 17 || !name) {
    if (room > 0) out[0] = '\0';
    return out;
  }
  // At most room - 1 characters, and never more bytes than that: a
  // character whose multibyte form does not fit ends the name.
  const size_t limit = static_cast<size_t>(room - 1);
  size_t chars = std::min(std::wcslen(name), limit);
  size_t used = 0;
  std::mbstate_t state{};
  for (size_t i = 0; i < chars; ++i) {
    char buf[MB_LEN_MAX];
    size_t n = std::wcrtomb(buf, name[i], &state);
    if (n == static_cast<size_t>(-1) || used + n > limit) break;
    std::memcpy(out + used, buf, n);
    used += n;
  }
  out[used] = '\0';
  LowerCase(out);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faux_mbAdapterNameFromWide: (NAME=%s)\n", out);
  return out;
}

// Zeroes `info`, stores the wide form of `name` in it, and sends one adapter-info FIB on
// `descriptor`. The answer words are then decoded into `info`. It returns 1, or throws
// FSA_STS_UX_IOCTL_FAILED when the send fails.
int faux_FillAdapterInfoStruct(int descriptor, const char* name, FSA_ADAPTER_ENUM_INFO* info) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faux_FillAdapterInfoStruct\n");
  std::memset(info, 0, sizeof(*info));
  const size_t room = sizeof(info->adapterName) / sizeof(wchar_t);
  // At most room - 1 wide characters are written. An invalid multibyte sequence makes mbstowcs
  // return -1, and the name is then ended at index 0, leaving it empty.
  size_t n = std::mbstowcs(info->adapterName, name, room - 1);
  info->adapterName[n == static_cast<size_t>(-1) ? 0 : n] = L'\0';

  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_ADAPTER_INFO;
  fib.Command = RequestAdapterInfo;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = 4;
  fib.SenderSize = FSA_FIB_SIZE;
  fib.Reserved20 = 0;
  FibSetPayloadWord(fib, 0, 0);
  fauxPrint_FIB(FAUX_MOD_FIB, 3, "faux_FillAdapterInfoStruct", &fib);

  if (faux_DriverIoctl(descriptor, FSACTL_SENDFIB, &fib) < 0) {
    int err = errno;
    FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3,
                       "-- faux_FillAdapterInfoStruct, Failed ioctl:FSACTL_SENDFIB, errno=%d:%s\n",
                       err, faux_ErrnoText(err));
    FormatIoctlFailure("SENDFIB", err);
    Throw("faux_FillAdapterInfoStruct", "FSA_STS_UX_IOCTL_FAILED", FSA_STS_UX_IOCTL_FAILED);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faux_FillAdapterInfoStruct, Passed ioctl:FSACTL_SENDFIB\n");
  const u32 mode = FibPayloadWord(fib, AIW_CLUSTER_MODE);
  info->adapterType = TranslatePLATtoAT(FibPayloadWord(fib, AIW_PLATFORM), FibPayloadWord(fib, AIW_OEM));
  info->answerWord17 = FibPayloadWord(fib, AIW_WORD17);
  info->answerWord18 = FibPayloadWord(fib, AIW_WORD18);
  // The adapter counts as clustered when the mode word is 1, or when it is 2 with a nonzero
  // qualifier word. For example, mode 2 with qualifier 0 gives 0.
  info->clustered = (mode == 1 || (mode == 2 && FibPayloadWord(fib, AIW_CLUSTER_QUALIFIER) != 0)) ? 1 : 0;
  info->availability = static_cast<u32>(clsALH.QuerryAdapter(name));
  // The room is counted in wide characters and is passed by pointer, so faos_GetHostName can read
  // and update it.
  u32 hostRoom = sizeof(info->hostName) / sizeof(wchar_t);
  faos_GetHostName(info->hostName, &hostRoom);
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faux_FillAdapterInfoStruct\n");
  return 1;
}

// Tries the names prefix+N from `index` upward, opening each read-only. The first one that opens
// fills `info`, is closed, and its number is returned; -1 means none was found. ENOENT is the
// normal answer for an absent number and is not traced.
int faos_GetAdapterInfo(u32 index, FSA_ADAPTER_ENUM_INFO* info) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faos_GetAdapterInfo: devIndex=%d\n", static_cast<int>(index));
  // An index beyond the last adapter finds nothing, whatever its value.
  int i = index < static_cast<u32>(FAUX_MAX_ADAPTERS) ? static_cast<int>(index) : FAUX_MAX_ADAPTERS;
  for (; i < FAUX_MAX_ADAPTERS; ++i) {
    char prefix[8], name[FAUX_ADAPTER_NAME_ROOM], path[24];
    FsaUxGetDeviceNamePrefix(prefix);
    std::snprintf(name, sizeof(name), "%s%d", prefix, i);
    faux_mbFullAdapterName(name, path, 23);
    // Zeroed on each try, so a scan that finds nothing leaves `info` empty.
    std::memset(info, 0, sizeof(*info));
    int fd = faux_DriverOpen(path, O_RDONLY);
    if (fd >= 0) {
      FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- opened adapter %s, [FD=%d]\n", path, fd);
      fauxPrint_OS_FStatStruct(FAUX_MOD_DRIVER, 3, "faos_GetAdapterInfo", fd);
      // The descriptor is closed before the exception leaves. A failed FIB therefore ends the
      // whole scan rather than moving on to the next number.
      try {
        faux_FillAdapterInfoStruct(fd, name, info);
      } catch (...) {
        faux_DriverClose(fd);
        throw;
      }
      faux_DriverClose(fd);
      break;
    }
    int err = errno;
    if (err != ENOENT) {
      FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- failed to open adapter %s, open [ERR:%d:%s]\n", path,
                         err, err ? std::strerror(err) : "unknown");
    }
  }
  if (i >= FAUX_MAX_ADAPTERS) i = -1;
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_GetAdapterInfo\n");
  return i;
}

// The steps run in this order: check the name against the OEM prefix, check the adapter is
// present, check the run directory can be trusted (emulated adapters only), take the adapter lock,
// open read-write, and prove the descriptor with an adapter-info FIB. Every failure after the lock
// is taken releases it. The result is 1 with `*out` owning the context, or 0 when the adapter is
// absent or the open fails with anything but EACCES; other failures are thrown.
int faux_OpenChannel(const wchar_t* adapterName, FSA_ACCESS mode, FAUX_COMM_CONTEXT** out) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faos_OpenChannelToAdapter\n");
  std::unique_ptr<FAUX_COMM_CONTEXT> channel(new (std::nothrow) FAUX_COMM_CONTEXT);
  if (!channel) Throw("faos_OpenChannelToAdapter", "FSA_STS_OUT_OF_MEMORY", kStsOutOfMemory);
  channel->access = mode;

  char name[FAUX_ADAPTER_NAME_ROOM];
  // A room of 17 limits the adapter name to 16 bytes.
  faux_mbAdapterNameFromWide(adapterName, name, 17);
  if (!faux_IsAdapterNameValid(name)) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3,
                       "-- faos_OpenChannelToAdapter, Adapter name: %s doesn't match OEM\n", name);
    channel.reset();
    Throw("faos_OpenChannelToAdapter", "FSA_STS_UX_INVALID_ADAPTER_TYPE",
          FSA_STS_UX_INVALID_ADAPTER_TYPE);
  }
  char path[24];
  faux_mbFullAdapterName(name, path, 23);
  std::strcpy(channel->name, name);

  // An adapter that is not there has no controller whose lock could be
  // taken (an emulated one has no run directory to hold it): it is simply
  // not opened.
  if (!faux_DriverPresent(path)) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faos_OpenChannelToAdapter, failed to open file %s, [ERR:%d:%s]\n",
                       path, ENOENT, faux_ErrnoText(ENOENT));
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_OpenChannelToAdapter %s with [FD=%d] %spassed\n", path, 0,
                       "not ");
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faos_OpenChannelToAdapter\n");
    // An absent adapter is not an error: the result is 0, and the unique_ptr frees the context.
    return 0;
  }

  // The emulator's run directory holds the adapter's socket and its lock
  // file: followed only when no other user could have put them there.
  if (!faux_DriverIsDevice(path)) {
    const std::string refusal = faux_EmulatorDirDistrust();
    if (!refusal.empty()) {
      FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faos_OpenChannelToAdapter, %s: %s\n", faux_EmulatorDir(),
                         refusal.c_str());
      channel.reset();
      faux_FmtString(FAUX_MSG_LOCK_OPEN_FORMAT, FAUX_MSG_LOCK_OPEN_TEXT, EACCES, refusal.c_str());
      Throw("faos_OpenChannelToAdapter", "FSA_STS_UX_LOCK_OPEN_FAILED", FSA_STS_UX_LOCK_OPEN_FAILED);
    }
  }

  // The lock is taken before the open, and each failure path after it calls ReleaseAdapter with
  // the same name and mode.
  if (!clsALH.TakeAdapter(name, mode)) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faos_OpenChannelToAdapter, failed to lock adapter %s\n",
                       path);
    channel.reset();
    Throw("faos_OpenChannelToAdapter", "FSA_STS_OPENED_READ_WRITE", kStsOpenedReadWrite);
  }

  int result = 0;
  int fd = faux_DriverOpen(path, O_RDWR);
  if (fd < 0) {
    int err = errno;
    clsALH.ReleaseAdapter(name, mode);
    // Only EACCES is thrown, as FSA_STS_UX_AUTH_REQUIRED. Any other open error is traced and
    // returns 0, with the lock already released.
    if (err == EACCES) {
      FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3,
                         "-- faos_OpenChannelToAdapter, do not have rights to %s, [FD=%d], [ERR:%d:%s]\n",
                         path, fd, err, faux_ErrnoText(err));
      channel.reset();
      Throw("faos_OpenChannelToAdapter", "FSA_STS_UX_AUTH_REQUIRED", FSA_STS_UX_AUTH_REQUIRED);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faos_OpenChannelToAdapter, failed to open file %s, [ERR:%d:%s]\n",
                       path, err, faux_ErrnoText(err));
  } else {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faos_OpenChannelToAdapter, opened file %s, fd = %d\n", path, fd);
    fauxPrint_OS_FStatStruct(FAUX_MOD_DRIVER, 3, "faos_OpenChannelToAdapter", fd);
    FSA_ADAPTER_ENUM_INFO info;
    try {
      // The info is fetched only to show that the descriptor answers an adapter FIB; its contents
      // are dropped.
      faux_FillAdapterInfoStruct(fd, name, &info);
    } catch (...) {
      faux_DriverClose(fd);
      clsALH.ReleaseAdapter(name, mode);
      FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_OpenChannelToAdapter %s with [FD=%d] %spassed\n",
                         path, 0, "not ");
      throw;
    }
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-- faos_OpenChannelToAdapter, %s is really an adapter, [FD=%d]\n",
                       path, fd);
    channel->fd = fd;
    result = 1;
  }
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_OpenChannelToAdapter %s with [FD=%d] %spassed\n", path,
                     result ? channel->fd : 0, result ? "" : "not ");
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faos_OpenChannelToAdapter\n");
  // Ownership passes to the caller only on success; otherwise the unique_ptr deletes the context.
  if (result) *out = channel.release();
  return result;
}

// The lock is released before the descriptor is closed, and a negative descriptor skips the close.
// The context is then deleted, so the caller's pointer must not be used again.
void faux_CloseChannel(FAUX_COMM_CONTEXT* channel) {
  if (!channel) return;
  const int traceFd = channel->fd >= 0 ? channel->fd : 0;
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-> faos_CloseChannelToAdapter with [FD=%d]\n", traceFd);
  clsALH.ReleaseAdapter(channel->name, channel->access);
  if (channel->fd >= 0) faux_DriverClose(channel->fd);
  channel->fd = -1;
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "<- faos_CloseChannelToAdapter with [FD=%d]\n", traceFd);
  delete channel;
}

// Overwrites the header fields the driver relies on, whatever the caller set, then sends the FIB.
// A failure is returned as FSA_STS_UX_IOCTL_FAILED, not thrown. A null `fib` is reported with
// EFAULT, and a null channel sends on descriptor -1, which the ioctl refuses.
FSA_STATUS faux_SendReceiveFIB(FAUX_COMM_CONTEXT* channel, _FIB* fib) {
  const int fd = channel ? channel->fd : -1;
  FsaUxDbgFilePrintf(FAUX_MOD_FIB, 5, "-> faos_SendReceiveFIB with fd=%d\n", fd);
  FSA_STATUS status = FSA_STS_SUCCESS;
  int rc = -1;
  int err = EFAULT;
  if (fib) {
    fib->TransferFlags = FIB_XFER_SENT;
    fib->StructType = FIB_STRUCT_TFIB;
    fib->Reserved20 = 0;
    fib->SenderSize = FSA_FIB_SIZE;
    fauxPrint_FIB(FAUX_MOD_FIB, 3, "faos_SendReceiveFIB", fib);
    rc = faux_DriverIoctl(fd, FSACTL_SENDFIB, fib);
    err = errno;
  }
  if (rc == 0) {
    FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_SendReceiveFIB, Passed FSACTL_SENDFIB\n");
  } else {
    FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_SendReceiveFIB, Failed ioctl:FSACTL_SENDFIB, errno=%d:%s\n",
                       err, faux_ErrnoText(err));
    FormatIoctlFailure("SENDFIB", err);
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- faos_SendReceiveFIB: return FSA_STS_UX_IOCTL_FAILED\n");
    status = FSA_STS_UX_IOCTL_FAILED;
  }
  FsaUxDbgFilePrintf(FAUX_MOD_FIB, 2, "<- faos_SendReceiveFIB with fd=%d\n", fd);
  return status;
}

// Sends this API's full revision, tagged as the API component, and the driver answers in the same
// buffer. An accept word of 0 gives kStsDriverTooNew. A build that fails RevCheckCompatibility
// gives kStsDriverTooOld. Otherwise the driver's revision is copied into `*driverRevision`. An
// ioctl failure is thrown, not returned.
FSA_STATUS faux_CheckDriverCompatibility(FAUX_COMM_CONTEXT* channel, FsaRevision* driverRevision) {
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 3, "-> faos_CheckDriverCompatibility\n");
  FSA_REV_CHECK_BUFFER in;
  in.componentOrAccept = FSA_REV_COMPONENT_API;
  RevGetFullRevision(&in.revision);
  auto* block = static_cast<FSA_REV_CHECK_BUFFER*>(std::malloc(sizeof(FSA_REV_CHECK_BUFFER)));
  if (!block) return kStsOutOfMemory;
  std::memcpy(block, &in, sizeof(in));
  if (faux_DriverIoctl(channel ? channel->fd : -1, FSACTL_MINIPORT_REV_CHECK, block) < 0) {
    int err = errno;
    std::free(block);
    FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3,
                       "-- faos_CheckDriverCompatibility, Failed ioctl:FSACTL_MINIPORT_REV_CHECK, errno=%d:%s\n",
                       err, faux_ErrnoText(err));
    FormatIoctlFailure("FSACTL_MINIPORT_REV_CHECK", err);
    Throw("faos_CheckDriverCompatibility", "FSA_STS_UX_IOCTL_FAILED", FSA_STS_UX_IOCTL_FAILED);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_CheckDriverCompatibility, Passed ioctl:FSACTL_MINIPORT_REV_CHECK\n");
  FSA_REV_CHECK_BUFFER outBuf;
  std::memcpy(&outBuf, block, sizeof(outBuf));
  std::free(block);
  FSA_STATUS status = FSA_STS_SUCCESS;
  if (outBuf.componentOrAccept == 0) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-- faos_CheckDriverCompatibility: FSA_STS_MINIPORT_DRV_TOO_NEW\n");
    status = kStsDriverTooNew;
  } else if (!RevCheckCompatibility(RevApi, RevMiniport, outBuf.revision.build)) {
    FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "-- faos_CheckDriverCompatibility: FSA_STS_MINIPORT_DRV_TOO_OLD\n");
    status = kStsDriverTooOld;
  } else {
    if (driverRevision) *driverRevision = outBuf.revision;
    fauxPrint_REVISION(FAUX_MOD_DRIVER, 3, "faos_CheckDriverCompatibility: miniportDriverVersion",
                       &outBuf.revision);
    fauxPrint_REVISION(FAUX_MOD_DRIVER, 3, "faos_CheckDriverCompatibility: fileSysDriverVersion",
                       &outBuf.revision);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_DRIVER, 2, "<- faos_CheckDriverCompatibility\n");
  return status;
}

// `ctx` must not be null, and its access mode chooses the lock mode. ctx->channel is set only on
// success, so a failure leaves its previous value.
int faos_OpenChannelToAdapter(FSAAPI_CONTEXT* ctx, const wchar_t* adapterName) {
  FAUX_COMM_CONTEXT* channel = nullptr;
  int result = faux_OpenChannel(adapterName, static_cast<FSA_ACCESS>(ctx->accessMode), &channel);
  if (result) ctx->channel = channel;
  return result;
}

// The channel pointer is cleared after the close. A second call then passes null, which
// faux_CloseChannel ignores.
void faos_CloseChannelToAdapter(FSAAPI_CONTEXT* ctx) {
  if (!ctx) return;
  faux_CloseChannel(ctx->channel);
  ctx->channel = nullptr;
}

FSA_STATUS faos_SendReceiveFIB(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  return faux_SendReceiveFIB(ctx ? ctx->channel : nullptr, fib);
}

FSA_STATUS faos_CheckDriverCompatibility(FSAAPI_CONTEXT* ctx) {
  FsaRevision driver{};
  FSA_STATUS status = faux_CheckDriverCompatibility(ctx ? ctx->channel : nullptr, &driver);
  // On success, the one revision the driver returns is stored as both the miniport and the
  // file-system driver revision.
  if (status == FSA_STS_SUCCESS && ctx) {
    ctx->generalInfo.miniportDriverRevision = driver;
    ctx->generalInfo.fileSysDriverRevision = driver;
  }
  return status;
}
