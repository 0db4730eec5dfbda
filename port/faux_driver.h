// The driver boundary: open, ioctl and close of an adapter's device file.
// A character device gets the system calls; any other path reaches the
// controller emulator's socket for that adapter in its run directory.
#pragma once

#include <cstdint>
#include <string>

#include "api/fsa_types.h"

// Where the adapters' device files live.
constexpr const char* FAUX_DEVICE_DIRECTORY = "/dev";

// Whether `path` is a character device: the driver's own device file, which
// the system calls serve. Any other path is reached through the emulator.
bool faux_DriverIsDevice(const char* path);
// Whether there is anything to open at `path`: a device file, or the
// emulator's socket for it in the run directory.
bool faux_DriverPresent(const char* path);

// Each returns -1 with errno on failure, as the system calls do. A path with
// no device and no emulator listening fails with ENOENT.
int faux_DriverOpen(const char* path, int flags);
int faux_DriverIoctl(int fd, unsigned long request, void* arg);
int faux_DriverClose(int fd);

// The argument of FSACTL_CLOSE_GET_ADAPTER_FIB is the channel handle itself.
inline void* faux_DriverValueArg(u32 value) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

// Wakes a thread blocked in FSACTL_GET_NEXT_ADAPTER_FIB on `channel` (it
// returns EINTR, as do later waits on that channel) so that a close of the
// receiver cannot hang on a lost signal. -1 with ENOTSUP on a character
// device, which only a signal wakes.
int faux_DriverCancelWait(int fd, u32 channel);

// A FIB word that names a host buffer carries a token instead of the
// buffer's address: registered here for the time of the request, the buffer
// receives what the controller writes into it, never more than its length.
// 0 when no token can be given. Only the emulator's boundary resolves
// tokens: a character device receives them as they are.
u32 faos_RegisterHostBuffer(void* buffer, u32 length);
void faos_ReleaseHostBuffer(u32 token);

// The emulator's run directory: CTLEMU_DIR, or /tmp/ctlemu.
const char* faux_EmulatorDir();

// Why the program may not follow what is at `path` (the emulator's run
// directory, the host tools it names): "" when it belongs to this user or
// root and no one else may write it (faux_WritableByOthers: a group of the
// owner's own that holds no one else is the owner's; a symbolic link there
// must belong to them too), or when there is nothing at `path`; otherwise a
// short reason that calls it `what` ("<what> writable by others").
std::string faux_DriverDistrust(const std::string& path, const char* what);

// Why the emulator's run directory may not be followed (its sockets, its
// lock files, its host-tools file): faux_DriverDistrust of faux_EmulatorDir().
// An adapter reached through such a directory is not opened (EACCES).
std::string faux_EmulatorDirDistrust();

// For a descriptor the emulator serves: the directory of its stand-ins for
// the host's disk tools, as it names them in its run directory. "" for a
// character device, or when the emulator names none. When the run directory
// or its file may not be followed (see faux_DriverDistrust), "" with the
// reason in `*refusal`.
std::string faux_DriverHostToolsDir(int fd, std::string* refusal);
