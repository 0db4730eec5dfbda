// Adapter lock files beside their controllers and the process's list of the
// locks it holds.
#include "port/faux_lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_driver.h"
#include "port/faux_misc.h"
#include "port/faux_print.h"
#include "port/faux_status.h"
#include "port/faux_threads.h"

// Allocated with new and bound to a reference, so no destructor runs for this handler at static
// teardown; the record locks it holds end when the process's descriptors close.
CAdapterLockHandler& clsALH = *new CAdapterLockHandler;

namespace {

// Local copies of FSA_AVL_UNKNOWN, FSA_AVL_READ_ONLY and FSA_AVL_READ_WRITE (1, 2, 3), the
// availability values that fcntlLock and the query calls return.
constexpr int kAvlUnknown = 1;
constexpr int kAvlReadOnly = 2;
constexpr int kAvlReadWrite = 3;

// A lock file that another process keeps from being opened (where the
// system enforces record locks on open) is tried again for up to 120 s,
// soon at first and then every 50 ms.
constexpr unsigned kLockOpenLimitMs = 120000;
// Pauses double from 1 ms and are capped at 50 ms: 1, 2, 4, 8, 16, 32, then 50 each time. After 63
// ms of short pauses it takes about 2400 more 50 ms pauses to reach the 120 s limit.
constexpr unsigned kFirstRetryPauseMs = 1;
constexpr unsigned kLastRetryPauseMs = 50;
// Every process, whoever runs it, must be able to open the file to lock it.
constexpr mode_t kLockFileMode = 0666;

// Source of lock ids shown in the debug output. Ids run from 0 to 9999 and then start again at 0,
// so they are unique only among the last 10000 locks made.
std::atomic<u32> nGlobalLockCount{0};

// Guards the list: the library may open and close adapters from more than
// one thread.
std::recursive_mutex g_listMutex;

// Only used to print booleans in the debug output.
const char* truth(bool b) { return b ? "TRUE" : "FALSE"; }

// Opens an existing lock file: never through a symbolic link, and only a
// regular file counts as one.
int openExisting(const char* path) { return faux_OpenRegularFile(path, O_RDWR); }

// Whether a refused open may succeed when tried again: a lock held by
// another process, or a file removed between its creation and the open.
bool OpenMayYetSucceed(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ENOENT; }

}  // namespace

// Builds "<FAUX_DEVICE_DIRECTORY>/<name>". When that is the driver's device node, the lock goes in
// FAUX_LOCK_DIRECTORY; otherwise it goes in the emulator's directory. A null name checks the bare
// directory path with a trailing slash.
const char* faux_LockDirectory(const char* adapterName) {
  std::string device = std::string(FAUX_DEVICE_DIRECTORY) + "/" + (adapterName ? adapterName : "");
  return faux_DriverIsDevice(device.c_str()) ? FAUX_LOCK_DIRECTORY : faux_EmulatorDir();
}

// Takes an id, then builds the path. The descriptor stays unopened until OpenLock, so making a
// CLock touches no file.
CLock::CLock(const char* adapterName) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> CLock\n");
  u32 id = nGlobalLockCount.load();
  u32 next;
  do {
    next = id + 1 > 9999 ? 0 : id + 1;
  } while (!nGlobalLockCount.compare_exchange_weak(id, next));
  // The lock keeps the value before the advance.
  m_id = id;
  storeLockName(adapterName);
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<- CLock (%d:%s), (FD=%d)\n", m_id, m_path, m_fd);
}

CLock::~CLock() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> ~CLock (%d:%s), (FD=%d)\n", m_id, m_path, m_fd);
  try {
    CloseLock();
  } catch (FSA_STATUS) {
    // A destructor must not throw; the descriptor is gone either way.
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<- ~CLock (%d:%s), (FD=%d)\n", m_id, m_path, m_fd);
}

// snprintf returns the length it wanted to write. A result at or above the buffer size means the
// path was cut short, and the empty path then makes OpenLock throw with ENAMETOOLONG.
void CLock::storeLockName(const char* adapterName) {
  int n = std::snprintf(m_path, sizeof m_path, FAUX_LOCK_PATH_FORMAT,
                        faux_LockDirectory(adapterName), adapterName ? adapterName : "");
  // A name that does not fit would name another adapter's file: no path then.
  if (n < 0 || n >= static_cast<int>(sizeof m_path)) m_path[0] = '\0';
}

// This is 0 when the path did not fit.
int CLock::getLockNameLen() const { return static_cast<int>(std::strlen(m_path)); }

int CLock::OpenLock(const char* adapterName) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> OpenLock (%d:%s) for Adapter '%s'\n", m_id, m_path,
                     adapterName);
  int fd = -1;
  // Preset so that an empty path, where no open is tried, still reports a meaningful errno.
  int err = ENAMETOOLONG;
  if (m_path[0]) {
    unsigned pauseMs = kFirstRetryPauseMs;
    for (unsigned waited = 0;;) {
      fd = openExisting(m_path);
      // A missing file is created once and opened again. If it vanishes before that open, the
      // ENOENT that follows is retried like a held lock.
      if (fd < 0 && errno == ENOENT) {
        CreateLock();
        fd = openExisting(m_path);
      }
      if (fd >= 0) break;
      err = errno;
      // An interrupted open is tried again at once, with no pause and nothing added to the time
      // waited.
      if (err == EINTR) continue;
      // What is at the path (a link, a directory, a FIFO, a file this user
      // may not open) stays there: only a passing refusal is waited out.
      if (!OpenMayYetSucceed(err) || waited >= kLockOpenLimitMs) break;
      faux_PollSleep(pauseMs);
      waited += pauseMs;
      // Example: after a pause of 32 ms, 64 is over the cap, so the next pause is 50 ms.
      pauseMs = pauseMs * 2 > kLastRetryPauseMs ? kLastRetryPauseMs : pauseMs * 2;
    }
  }
  if (fd < 0) {
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- OpenLock (%d:%s), errno=%d:%s\n", m_id, m_path, err,
                       faux_ErrnoText(err));
    faux_FmtString(FAUX_MSG_LOCK_OPEN_FORMAT, FAUX_MSG_LOCK_OPEN_TEXT, err, faux_ErrnoText(err));
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- OpenLock: throw FSA_STS_UX_LOCK_OPEN_FAILED\n");
    throw static_cast<FSA_STATUS>(FSA_STS_UX_LOCK_OPEN_FAILED);
  }
  // Success is reported only by storing the descriptor and returning 1; every failure throws
  // FSA_STS_UX_LOCK_OPEN_FAILED.
  m_fd = fd;
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- OpenLock (%d:%s): (FD=%d)\n", m_id, m_path, m_fd);
  return 1;
}

void CLock::CreateLock() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> CreateLock (%d:%s) %s\n", m_id, m_path, m_path);
  // Exclusive creation never follows a link planted at the path; a file that
  // another process created meanwhile is simply opened by the caller.
  int fd = open(m_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
  // EEXIST is not a failure here: the file is there, and the caller's next open finds it.
  if (fd < 0 && errno != EEXIST) {
    int err = errno;
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- CreateLock (%d:%s), open errno=%d:%s\n", m_id, m_path,
                       err, faux_ErrnoText(err));
    faux_FmtString(FAUX_MSG_LOCK_CREATE_FORMAT, FAUX_MSG_LOCK_CREATE_TEXT, err,
                   faux_ErrnoText(err));
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- CreateLock: throw FSA_STS_UX_LOCK_CREATE_FAILED\n");
    throw static_cast<FSA_STATUS>(FSA_STS_UX_LOCK_CREATE_FAILED);
  }
  if (fd >= 0) {
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- CreateLock (%d:%s): just created lock file\n", m_id,
                       m_path);
    // Whatever the umask, every process must be able to open it.
    if (fchmod(fd, kLockFileMode) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
      // The file holds its own path as content. A failed fchmod, seek or write does not fail the
      // creation.
      ssize_t rc = write(fd, m_path, std::strlen(m_path));
      (void)rc;
    }
    // The file was just created, so this process holds no record lock on it that closing this
    // descriptor could drop.
    close(fd);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- CreateLock (%d:%s): %s\n", m_id, m_path, m_path);
}

// This may be called any number of times. Once the descriptor is reset, later calls only log.
void CLock::CloseLock() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "-> CloseLock (%d:%s)\n", m_id, m_path);
  if (m_fd < 0) {
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- CloseLock (%d:%s): already closed\n", m_id, m_path);
  } else {
    int fd = m_fd;
    m_fd = -1;  // the descriptor is released even when close reports a failure
    if (close(fd) != 0) {
      int err = errno;
      FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- CloseLock (%d:%s), errno=%d:%s\n", m_id, m_path, err,
                         faux_ErrnoText(err));
      faux_FmtString(FAUX_MSG_LOCK_CLOSE_FORMAT, FAUX_MSG_LOCK_CLOSE_TEXT, err,
                     faux_ErrnoText(err));
      FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- CloseLock: throw FSA_STS_UX_LOCK_CLOSE_FAILED\n");
      // m_fd is already -1, so a caller that catches this and closes again does nothing more.
      throw static_cast<FSA_STATUS>(FSA_STS_UX_LOCK_CLOSE_FAILED);
    }
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<- CloseLock (%d:%s)\n", m_id, m_path);
}

// Works on a one-byte record at offset 0. With F_GETLK, the kernel sets l_type to F_UNLCK when no
// other process holds a conflicting lock, which gives 3, and returns the holder's type otherwise,
// which gives 2. With F_SETLK, l_type keeps the requested type: F_UNLCK gives 3 and F_WRLCK gives
// 2.
int CLock::fcntlLock(int cmd, int type) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> fcntlLock (%d:%s), (FD=%d), cmd=%s, type=%s\n", m_id,
                     m_path, m_fd, fauxAscii_OS_Cmd(cmd), fauxAscii_OS_Type(type));
  int availability = kAvlUnknown;
  // A closed descriptor leaves EBADF here and returns 1 without throwing.
  m_lastFcntlErrno = EBADF;
  if (m_fd < 0) {
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4,
                       "-- fcntlLock: fcntlLock (%d:%s), (FD=%d), (AVL=%s), fcntl errno=%d\n", m_id,
                       m_path, m_fd, fauxAscii_FSA_Avail(availability), 0);
  } else {
    struct flock lock {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    fauxPrint_OS_FileLock(FAUX_MOD_LOCK, 4, "fcntlLock", cmd, lock);
    if (fcntl(m_fd, cmd, &lock) == 0) {
      m_lastFcntlErrno = 0;
      availability = lock.l_type == F_UNLCK ? kAvlReadWrite : kAvlReadOnly;
      FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- fcntlLock (%d:%s), (FD=%d), (AVL=%s)\n", m_id, m_path,
                         m_fd, fauxAscii_FSA_Avail(availability));
    } else {
      int err = errno;
      m_lastFcntlErrno = err;
      // A lock held elsewhere: EAGAIN, or EACCES on some systems.
      bool heldElsewhere = err == EAGAIN || err == EACCES;
      // Example: F_SETLK with F_WRLCK refused with EAGAIN returns 2, keeps EAGAIN in
      // m_lastFcntlErrno and does not throw. Other errors throw FSA_STS_UX_LOCK_FCNTL_FAILED.
      availability = heldElsewhere ? kAvlReadOnly : kAvlUnknown;
      FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4,
                         "-- fcntlLock: fcntlLock (%d:%s), (FD=%d), (AVL=%s), fcntl errno=%d\n",
                         m_id, m_path, m_fd, fauxAscii_FSA_Avail(availability), err);
      if (!heldElsewhere) {
        FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- CloseLock (%d:%s), errno=%d:%s\n", m_id, m_path,
                           err, faux_ErrnoText(err));
        faux_FmtString(FAUX_MSG_LOCK_FCNTL_FORMAT, FAUX_MSG_LOCK_FCNTL_TEXT, err,
                       faux_ErrnoText(err));
        FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- fcntlLock: throw FSA_STS_UX_LOCK_FCNTL_FAILED\n");
        throw static_cast<FSA_STATUS>(FSA_STS_UX_LOCK_FCNTL_FAILED);
      }
    }
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- fcntlLock (%d:%s), (FD=%d), (AVL=%s)\n", m_id, m_path,
                     m_fd, fauxAscii_FSA_Avail(availability));
  return availability;
}

// F_GETLK ignores locks held by this same process, so a file this process has locked reads as 3.
// When the file is closed, it is opened only for the test and closed again, on both return and
// throw.
int CLock::QuerryLock(const char* adapterName) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> QuerryLock: (%d:%s), (FD=%d) for Adapter '%s'\n", m_id,
                     m_path, m_fd, adapterName);
  int availability;
  if (m_fd < 0) {
    OpenLock(adapterName);
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- QuerryLock: (%d:%s) pased open\n", m_id, m_path);
    try {
      availability = fcntlLock(F_GETLK, F_WRLCK);
    } catch (FSA_STATUS) {
      CloseLock();
      throw;
    }
    // Closing a descriptor drops every record lock this process holds on the file. That is why
    // QuerryAdapter never calls this for a listed adapter.
    CloseLock();
  } else {
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- QuerryLock: (%d:%s) already open\n", m_id, m_path);
    availability = fcntlLock(F_GETLK, F_WRLCK);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- QuerryLock: (%d:%s), (AVL=%s)\n", m_id, m_path,
                     fauxAscii_FSA_Avail(availability));
  return availability;
}

// Returns 1 only when the write lock was set, and m_fd then stays open to hold it. An availability
// of 1 or 2 from the query returns 0 without opening the file again.
int CLock::TakeLock(const char* adapterName) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> TakeLock: (%d:%s), (FD=%d) for Adapter '%s'\n", m_id,
                     m_path, m_fd, adapterName);
  int result = 0;
  int availability = QuerryLock(adapterName);
  if (availability == kAvlReadWrite) {
    OpenLock(adapterName);
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- TakeLock: (%d:%s), passed open\n", m_id, m_path);
    availability = fcntlLock(F_SETLK, F_WRLCK);
    // A successful request answers 2 (the type stays F_WRLCK); judge the call.
    // Refused: another process took the lock between the query and the take.
    result = m_lastFcntlErrno == 0 ? 1 : 0;
    // A refused take closes the file, so a failed CLock holds no descriptor.
    if (!result) CloseLock();
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- TakeLock: (%d:%s), (AVL=%s)\n", m_id, m_path,
                     fauxAscii_FSA_Avail(availability));
  return result;
}

// An unlock that succeeds answers 3 and returns 1. A lock whose file is already closed answers 1,
// so this returns 0.
int CLock::ReleaseLock() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "-> ReleaseLock: (%d:%s), (FD=%d)\n", m_id, m_path, m_fd);
  int availability = fcntlLock(F_SETLK, F_UNLCK);
  CloseLock();
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<- ReleaseLock: (%d:%s), (FD=%d)\n", m_id, m_path, m_fd);
  return availability == kAvlReadWrite ? 1 : 0;
}

CAdapterLockHandler::CAdapterLockHandler() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<> CAdapterLockHandler\n");
}

// Deleting each entry runs ~CLock, which closes its file and with it the record lock. The list is
// detached first so no walk sees entries being freed.
CAdapterLockHandler::~CAdapterLockHandler() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<> CAdapterLockHandler\n");
  CLock* lock = m_top;
  m_top = nullptr;
  while (lock) {
    CLock* next = lock->getNextLock();
    delete lock;  // closes the file, dropping the record lock
    lock = next;
  }
}

// Entries are matched by lock path, not by object identity, so a fresh probe for the same adapter
// finds the listed lock. previous gets the entry before the match. It is null both when the match
// is the head and when nothing matched, so callers tell these apart by the return value.
CLock* CAdapterLockHandler::findAdapterInList(CLock* probe, CLock** previous) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> findAdapterInList (%d:%s), (FD=%d), (T=0x%x), (N=0x%x)\n",
                     probe->getLockID(), probe->getLockName(), probe->getFD(),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_top)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(probe->getNextLock())));
  CLock* before = nullptr;
  CLock* found = nullptr;
  if (m_top)
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4,
                       "-- findAdapterInList (%d:%s), (FD=%d), (T=0x%x), (N=0x%x)\n",
                       m_top->getLockID(), m_top->getLockName(), m_top->getFD(),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_top)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_top->getNextLock())));
  for (CLock* entry = m_top; entry; before = entry, entry = entry->getNextLock()) {
    int nMatch = std::strcmp(entry->getLockName(), probe->getLockName()) == 0;
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- findAdapterInList, nMatch = %d ('%s', '%s')\n", nMatch,
                       entry->getLockName(), probe->getLockName());
    if (nMatch) {
      found = entry;
      break;
    }
  }
  if (previous) *previous = found ? before : nullptr;
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<- findAdapterInList, (P=0x%lx), (T=0x%lx),  found = %s\n",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(found ? before : nullptr)),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_top)),
                     truth(found != nullptr));
  return found;
}

// The list is not locked here; callers hold g_listMutex. When a lock with the same path is already
// listed, that entry is returned and the given lock is not linked, so its caller still owns it.
// Otherwise the list takes ownership and the lock is appended at the tail.
CLock* CAdapterLockHandler::addAdapter(CLock* lock) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> addAdapter (%d:%s), (FD=%d)\n", lock->getLockID(),
                     lock->getLockName(), lock->getFD());
  CLock* listed = findAdapterInList(lock, nullptr);
  const bool found = listed != nullptr;
  if (!listed) {
    lock->setNextLock(nullptr);
    if (CLock* last = getLastAdapter())
      last->setNextLock(lock);
    else
      m_top = lock;
    listed = lock;
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4,
                     "<- addAdapter (%d:%s), (FD=%d), (T=0x%lx), (N=0x%x), found = %s\n",
                     listed->getLockID(), listed->getLockName(), listed->getFD(),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_top)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(listed->getNextLock())),
                     truth(found));
  return listed;
}

// Unlinks the match without deleting it; the caller owns it afterwards. Returns null when nothing
// matched.
CLock* CAdapterLockHandler::delAdapter(CLock* lock) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> delAdapter (%d:%s), (FD=%d)\n", lock->getLockID(),
                     lock->getLockName(), lock->getFD());
  CLock* previous = nullptr;
  CLock* listed = findAdapterInList(lock, &previous);
  if (listed) {
    if (previous)
      previous->setNextLock(listed->getNextLock());
    else
      m_top = listed->getNextLock();
    listed->setNextLock(nullptr);
  }
  // This is used only to have something to print when nothing was found.
  CLock* shown = listed ? listed : lock;
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4,
                     "<- delAdapter (%d:%s), (FD=%d), (T=0x%lx), (N=0x%x), found = %s\n",
                     shown->getLockID(), shown->getLockName(), shown->getFD(),
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_top)),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(shown->getNextLock())),
                     truth(listed != nullptr));
  return listed;
}

// A full walk from the head, so each append costs the length of the list. Returns null for an
// empty list.
CLock* CAdapterLockHandler::getLastAdapter() {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> getLastAdapter, (TOP=0x%lx)\n",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_top)));
  CLock* last = m_top;
  for (CLock* entry = m_top; entry; entry = entry->getNextLock()) {
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-- getLastAdapter (%d:%s), (FD=%d), (T=0x%x), (N=0x%x)\n",
                       entry->getLockID(), entry->getLockName(), entry->getFD(),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_top)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry->getNextLock())));
    last = entry;
  }
  if (last)
    FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "<- getLastAdapter (%d:%s), (FD=%d), (T=0x%x), (N=0x%x)\n",
                       last->getLockID(), last->getLockName(), last->getFD(),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_top)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(last->getNextLock())));
  return last;
}

// The probe only builds a path and opens nothing unless the query needs to. Read-write means
// either that this process holds the lock or that no process does; read-only means another process
// holds it.
int CAdapterLockHandler::QuerryAdapter(const char* adapterName) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> QuerryAdapter\n");
  std::lock_guard<std::recursive_mutex> guard(g_listMutex);
  CLock probe(adapterName);
  // A listed file must not be opened and closed again: closing any
  // descriptor of it would drop this process's lock.
  int availability =
      findAdapterInList(&probe, nullptr) ? kAvlReadWrite : probe.QuerryLock(adapterName);
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- QuerryAdapter, (AVL:%s)\n",
                     fauxAscii_FSA_Avail(availability));
  return availability;
}

int CAdapterLockHandler::TakeAdapter(const char* adapterName, FSA_ACCESS access) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> TakeAdapter, (ACC:%s)\n", fauxAscii_FSA_Access(access));
  int result = 1;
  // Read-only access takes no lock and always succeeds. Read-write is shared within the process by
  // counting users on one listed lock.
  if (access == FSA_ACC_READ_WRITE) {
    std::lock_guard<std::recursive_mutex> guard(g_listMutex);
    // The unique_ptr frees the probe when it is already listed or the take fails. On a throw from
    // TakeLock, it closes the file through ~CLock.
    auto lock = std::make_unique<CLock>(adapterName);
    if (CLock* listed = findAdapterInList(lock.get(), nullptr)) {
      listed->setUsers(listed->getUsers() + 1);
    } else if (lock->TakeLock(adapterName)) {
      lock->setUsers(1);
      // From here on the list owns the lock, until ReleaseAdapter or the handler's destructor.
      addAdapter(lock.release());
    } else {
      result = 0;
    }
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- TakeAdapter\n");
  return result;
}

// Read-only access, and a name that is not listed, change nothing. This must be called with the
// same access that TakeAdapter got, or the user count goes wrong.
void CAdapterLockHandler::ReleaseAdapter(const char* adapterName, FSA_ACCESS access) {
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 4, "-> ReleaseAdapter\n");
  if (access == FSA_ACC_READ_WRITE) {
    std::lock_guard<std::recursive_mutex> guard(g_listMutex);
    CLock probe(adapterName);
    if (CLock* listed = findAdapterInList(&probe, nullptr)) {
      // The lock stays until the last read-write user gives it back.
      u32 users = listed->getUsers();
      if (users > 1) {
        listed->setUsers(users - 1);
      } else {
        // The entry is unlinked before it is closed, so even when CloseLock throws, the list never
        // points at a freed lock.
        delAdapter(listed);
        // Deleting at the end of the scope, or while a close failure unwinds, frees the record.
        // Its destructor finds the descriptor already released.
        std::unique_ptr<CLock> owned(listed);
        owned->CloseLock();  // closing the file drops the record lock
      }
    }
  }
  FsaUxDbgFilePrintf(FAUX_MOD_LOCK, 2, "<- ReleaseAdapter\n");
}
