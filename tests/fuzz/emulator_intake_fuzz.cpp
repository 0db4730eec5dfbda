// libFuzzer target: arbitrary requests through the controller emulator's
// intake, in process. Each input runs a fresh emulator and a few client
// connections to its adapter sockets; the input is a list of records, each
// sending one message (raw bytes, a framed request, an open, a join, a FIB)
// or closing a connection or stepping the clock. The message framing, the
// ioctl decoding and every handler table answer them; once every client has
// gone, no session, receiver, held reply or queued reply may be left. One
// emulator serves the whole run: after each input it starts over with the
// same fresh model, in memory, saved nowhere, keeping its sockets, so that
// an input costs little more than its requests.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctlemu/service/server.h"
#include "port/fsa_ct.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"

namespace {

constexpr int kSlots = 6;         // client connections one input may use
constexpr int kPumpRounds = 64;   // service rounds after each record, at most
constexpr int kAdapters = 2;      // qvd0 and qvd1

// What the records read, byte by byte; zeros once the input is used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  u8 Byte() { return at_ < size_ ? data_[at_++] : 0; }
  u16 Half() {
    const u16 low = Byte();
    return static_cast<u16>(low | Byte() << 8);
  }
  u32 Word() {
    const u32 low = Half();
    return low | static_cast<u32>(Half()) << 16;
  }
  void Bytes(void* out, size_t n) {
    u8* o = static_cast<u8*>(out);
    for (size_t i = 0; i < n; ++i) o[i] = Byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Slot {
  int fd = -1;
  u32 session = 0;
  u8 token[EMU_SESSION_TOKEN_SIZE] = {};
};

const std::string& RunDir();

// The run directory goes when the fuzzer ends.
void RemoveRunDir() {
  const std::string& dir = RunDir();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

// For the sockets; in memory where there is a memory file system. Never
// destroyed, as the exit handler still needs it.
const std::string& RunDir() {
  static const std::string* dir = [] {
    std::string templ = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                        "/ctlemu-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    std::atexit(RemoveRunDir);
    return new std::string(templ);
  }();
  return *dir;
}

int Connect(int adapter) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/qvd%d", RunDir().c_str(), adapter);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Harness {
 public:
  Harness() : emulator_(RunDir(), Model()) {
    emulator_.SetSaving(false);
    std::string error;
    if (!emulator_.Start(&error)) {
      std::fprintf(stderr, "emulator did not start: %s\n", error.c_str());
      std::abort();
    }
  }
  ~Harness() {
    for (Slot& s : slots_)
      if (s.fd >= 0) close(s.fd);
  }

  void Record(Input& in) {
    const u8 head = in.Byte();
    Slot& s = slots_[head % kSlots];
    const int slotIndex = head % kSlots;
    switch ((head >> 4) % 7) {
      case 0: {  // raw bytes: the framing
        std::vector<u8> bytes(in.Half() % (sizeof(EMU_LINK_REQUEST) + 64));
        in.Bytes(bytes.data(), bytes.size());
        SendOn(s, slotIndex, bytes.data(), bytes.size());
        break;
      }
      case 1: {  // a framed request of any op, code and payload
        const u32 op = in.Byte() % 7;
        const u32 code = IoctlCode(in);
        EMU_LINK_REQUEST rq = Framed(op, code, in.Word());
        rq.session = (in.Byte() & 1) ? s.session : in.Word();
        rq.length = in.Half() % (EMU_LINK_MAX_PAYLOAD + 1);
        in.Bytes(rq.payload, rq.length);
        SendOn(s, slotIndex, &rq, EMU_LINK_REQUEST_HEADER + rq.length);
        break;
      }
      case 2: {  // an open, on a new connection
        Drop(s);
        EMU_LINK_REQUEST rq = Framed(EMU_OP_OPEN, 0, in.Word());
        SendOn(s, slotIndex, &rq, EMU_LINK_REQUEST_HEADER);
        break;
      }
      case 3: {  // a join of another slot's session, its token perhaps spoiled
        const u8 how = in.Byte();
        const Slot& owner = slots_[how % kSlots];
        Drop(s);
        EMU_LINK_REQUEST rq = Framed((how & 0x10) ? EMU_OP_OPEN_RECEIVER : EMU_OP_ATTACH,
                                     FSACTL_OPEN_GET_ADAPTER_FIB, 0);
        rq.session = owner.session;
        rq.length = EMU_SESSION_TOKEN_SIZE;
        std::memcpy(rq.payload, owner.token, EMU_SESSION_TOKEN_SIZE);
        if (how & 0x20) {
          const u8 at = in.Byte() % EMU_SESSION_TOKEN_SIZE;
          rq.payload[at] ^= in.Byte() | 1;
        }
        SendOn(s, slotIndex, &rq, EMU_LINK_REQUEST_HEADER + rq.length);
        break;
      }
      case 4: {  // a FIB with a sound header, so that the handler tables are reached
        _FIB fib;
        std::memset(&fib, 0, sizeof(fib));
        const u8 pick = in.Byte();
        static const u16 kCommands[] = {ContainerCommand, AifRequest, CheckRevision,
                                        RequestAdapterInfo, IsAdapterPaused};
        // Some picks go to the file-system requests, the rest to any command.
        fib.Command = pick < 200 ? kCommands[pick % 5] : pick < 216 ? static_cast<u16>(NuFileSystem) : in.Half();
        fib.TransferFlags = FIB_XFER_SENT;
        fib.StructType = FIB_STRUCT_TFIB;
        fib.SenderSize = FSA_FIB_SIZE;
        const u16 size = in.Half();
        fib.Size = (size & 0x8000) ? size : static_cast<u16>(size % (FSA_FIB_PAYLOAD_SIZE + 1));
        // The one size a container request may have, worth hitting often.
        if (fib.Command == ContainerCommand && (pick & 1)) fib.Size = CT_FIB_SIZE;
        in.Bytes(fib.data, in.Half() % (FSA_FIB_PAYLOAD_SIZE + 1));
        EMU_LINK_REQUEST rq = Framed(EMU_OP_IOCTL, FSACTL_SENDFIB, 0);
        rq.session = s.session;
        rq.length = sizeof(fib);
        std::memcpy(rq.payload, &fib, sizeof(fib));
        SendOn(s, slotIndex, &rq, EMU_LINK_REQUEST_HEADER + rq.length);
        break;
      }
      case 5:
        Drop(s);
        break;
      case 6:
        emulator_.Control({"step-clock", std::to_string(in.Word() % 100000)}, &scratch_);
        break;
    }
    Pump();
  }

  // Every client leaves; nothing of theirs may stay behind.
  void Finish() {
    for (Slot& s : slots_) Drop(s);
    for (int i = 0; i < kPumpRounds && emulator_.Counts().connections > 0; ++i)
      emulator_.RunOnce(0);
    const ctlemu::ServiceCounts n = emulator_.Counts();
    if (n.connections || n.sessions || n.receivers || n.pendingReplies || n.queuedReplies) {
      std::fprintf(stderr,
                   "left behind: %zu connections, %zu sessions, %zu receivers, %zu held "
                   "replies, %zu queued replies\n",
                   n.connections, n.sessions, n.receivers, n.pendingReplies, n.queuedReplies);
      std::abort();
    }
    // The next input starts from the same fresh model. Made here rather
    // than before each input, so that what an input allocated is freed
    // within it: libFuzzer then sees no more allocations than frees and
    // runs no input twice to look for a leak.
    emulator_.Reset(Model());
  }

 private:
  static ctlemu::EmulatorModel Model() {
    ctlemu::EmulatorModel m = ctlemu::DefaultModel();
    for (int i = 0; i < kAdapters; ++i)
      if (!m.adapters.count(i)) m.adapters.emplace(i, ctlemu::DefaultAdapter(i));
    return m;
  }

  static u32 IoctlCode(Input& in) {
    static const u32 kCodes[] = {FSACTL_SENDFIB,           FSACTL_MINIPORT_REV_CHECK,
                                 FSACTL_OPEN_GET_ADAPTER_FIB, FSACTL_GET_NEXT_ADAPTER_FIB,
                                 FSACTL_CLOSE_GET_ADAPTER_FIB, FSACTL_QUERY_DISK,
                                 FSACTL_DELETE_DISK};
    const u8 pick = in.Byte();
    return pick < 224 ? kCodes[pick % 7] : in.Word();
  }

  static EMU_LINK_REQUEST Framed(u32 op, u32 code, u32 arg) {
    EMU_LINK_REQUEST rq;
    std::memset(&rq, 0, sizeof(rq));
    rq.magic = EMU_LINK_MAGIC;
    rq.op = op;
    rq.code = code;
    rq.arg = arg;
    return rq;
  }

  void SendOn(Slot& s, int slotIndex, const void* bytes, size_t length) {
    if (s.fd < 0) {
      s.fd = Connect(slotIndex % kAdapters);
      if (s.fd < 0) return;
    }
    send(s.fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  void Drop(Slot& s) {
    if (s.fd >= 0) close(s.fd);
    s = Slot{};
  }

  // Serves until the emulator is idle, reading what the clients were sent
  // (one look at them all a round, then a reply from each that has one);
  // an open's reply gives the slot its session and token.
  void Pump() {
    for (int round = 0; round < kPumpRounds; ++round) {
      bool busy = emulator_.RunOnce(0);
      pollfd ready[kSlots];
      Slot* of[kSlots];
      nfds_t open = 0;
      for (Slot& s : slots_) {
        if (s.fd < 0) continue;
        ready[open] = {s.fd, POLLIN, 0};
        of[open++] = &s;
      }
      if (open > 0 && poll(ready, open, 0) > 0) {
        for (nfds_t i = 0; i < open; ++i) {
          if (!(ready[i].revents & POLLIN)) continue;
          Slot& s = *of[i];
          EMU_LINK_REPLY rp;
          const ssize_t n = recv(s.fd, &rp, sizeof(rp), MSG_DONTWAIT);
          if (n <= 0) continue;  // closed by the emulator
          busy = true;
          if (s.session == 0 && rp.result == 0 && rp.length == EMU_SESSION_TOKEN_SIZE &&
              static_cast<size_t>(n) == EMU_LINK_REPLY_HEADER + EMU_SESSION_TOKEN_SIZE) {
            s.session = rp.value;
            std::memcpy(s.token, rp.payload, EMU_SESSION_TOKEN_SIZE);
          }
        }
      }
      if (!busy) return;
    }
  }

  ctlemu::Emulator emulator_;
  Slot slots_[kSlots];
  std::string scratch_;
};

}  // namespace

// ASan keeps freed memory from reuse while it lies in its quarantine, 256 MB
// by default. Each input frees a whole model (some 150 KB) and what its
// requests made, so with that default nearly every allocation takes fresh
// pages, and the page faults cost more than the requests. 16 MB still holds
// what a hundred inputs free: a use after free within an input, or from one
// input to the next, is caught as before. ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh model for every input (built, never loaded): a crash
  // reproduces from the input alone.
  static Harness* harness = new Harness;
  Input in(data, size);
  while (!in.Empty()) harness->Record(in);
  harness->Finish();
  return 0;
}
