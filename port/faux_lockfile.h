// Adapter lock files: read-write opens of an adapter are exclusive between
// processes through an fcntl write lock on the first byte of .<adapter>lock
// beside the controller: in /tmp for a device file, in the emulator's run
// directory for an emulated adapter.
#pragma once

#include "api/fsa_types.h"

// Directory of the lock files of device files, and the name format.
constexpr const char* FAUX_LOCK_DIRECTORY = "/tmp";
constexpr const char* FAUX_LOCK_PATH_FORMAT = "%s/.%slock";
// Room for a run directory that holds the emulator's sockets (whose paths
// have at most 107 characters) and an adapter name of up to 25 characters.
constexpr int FAUX_LOCK_PATH_ROOM = 144;

// The directory of an adapter's lock file: /tmp when /dev/<adapter> is a
// device file, else the run directory of the emulator that plays it, so
// that two emulators (and tests running side by side) never share a lock.
const char* faux_LockDirectory(const char* adapterName);

// One lock file as this process sees it. Availabilities are the values of
// FSA_ADAPTER_AVAIL_TYPE: 1 unknown, 2 read only, 3 read-write.
class CLock {
 public:
  explicit CLock(const char* adapterName);
  ~CLock();  // closes the file, which drops a record lock held through it
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  int OpenLock(const char* adapterName);  // 1, or throws 475
  void CreateLock();                      // throws 477
  void CloseLock();                       // throws 476
  int fcntlLock(int cmd, int type);       // availability; throws 478
  int QuerryLock(const char* adapterName);
  int TakeLock(const char* adapterName);  // 1 when the write lock is now held
  int ReleaseLock();                      // 1 when the unlock went through

  u32 getLockID() const { return m_id; }
  const char* getLockName() const { return m_path; }
  int getLockNameLen() const;
  void storeLockName(const char* adapterName);
  int getFD() const { return m_fd; }
  void setFD(int fd) { m_fd = fd; }
  CLock* getNextLock() const { return m_next; }
  void setNextLock(CLock* next) { m_next = next; }
  // Read-write opens of this process that share the lock.
  u32 getUsers() const { return m_users; }
  void setUsers(u32 users) { m_users = users; }

 private:
  u32 m_id;
  char m_path[FAUX_LOCK_PATH_ROOM];
  int m_fd = -1;
  CLock* m_next = nullptr;
  u32 m_users = 0;
  int m_lastFcntlErrno = 0;  // errno of the last fcntl request, 0 when it succeeded
};

// The locks this process holds, one entry per adapter.
class CAdapterLockHandler {
 public:
  CAdapterLockHandler();
  ~CAdapterLockHandler();  // closes every listed lock file
  CAdapterLockHandler(const CAdapterLockHandler&) = delete;
  CAdapterLockHandler& operator=(const CAdapterLockHandler&) = delete;

  // Availability of the adapter seen from this process: 3 when this process
  // holds its lock, else what the lock file says.
  int QuerryAdapter(const char* adapterName);
  // Read-write access takes (or shares) the lock: 1 when held, 0 when another
  // process holds it. Every other access mode answers 1 and touches nothing.
  int TakeAdapter(const char* adapterName, FSA_ACCESS access);
  // Gives back one read-write user of the adapter; the last one closes the
  // lock file, which drops the lock. Other access modes took nothing and
  // give back nothing.
  void ReleaseAdapter(const char* adapterName, FSA_ACCESS access = FSA_ACC_READ_WRITE);

  CLock* findAdapterInList(CLock* probe, CLock** previous);
  CLock* addAdapter(CLock* lock);
  CLock* delAdapter(CLock* lock);
  CLock* getLastAdapter();
  CLock* getTopAdapter() const { return m_top; }
  void setTopAdapter(CLock* top) { m_top = top; }

 private:
  CLock* m_top = nullptr;
};

// The process's only lock handler. It is never destroyed: a thread the
// program could not stop before it ends (a drive-blink worker that closes its
// adapter last) may still give a lock back while the process exits. The end
// of the process closes the files, which drops their locks.
extern CAdapterLockHandler& clsALH;
