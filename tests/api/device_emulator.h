// The fixture of the device-service tests: an emulator with a configuration
// made for the test, an adapter opened on it, the context behind the handle,
// and readers of the emulator's request log and model parts.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_container_id.h"
#include "api/fa_context.h"

// A drive's address, and its drive handle.
inline FSA_STORAGE_DEVICE Device(u8 bus, u8 target, u8 lun = 0, u32 kind = 0) {
  FSA_STORAGE_DEVICE d{};
  d.kind = kind;
  d.scsi.bus = bus;
  d.scsi.target = target;
  d.scsi.lun = lun;
  return d;
}
inline int Handle(u32 bus, u32 target, u32 lun = 0) {
  return static_cast<int>((bus & 63) << 7 | (lun & 7) << 4 | (target & 15));
}

class DeviceTest : public ::testing::Test {
 protected:
  explicit DeviceTest(const std::string& config) : emu(config) {}
  void SetUp() override { ASSERT_TRUE(emu.Ready()) << emu.StartLog(); }
  void TearDown() override {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
    handle = nullptr;
  }

  void Open(FSA_ACCESS mode = FSA_ACC_READ_WRITE) {
    ASSERT_EQ(OpenAdapter("qvd0", mode, &handle), 1u);
    ctx = UtilGetContextFromHandle(handle);
    ASSERT_NE(ctx, nullptr);
  }
  void Close() {
    ASSERT_EQ(FsaCloseAdapter(handle), 1u);
    handle = nullptr;
    ctx = nullptr;
  }

  // A container's identity as the library builds it.
  tag_FSA_CONTAINER Id(u32 number) {
    tag_FSA_CONTAINER t{};
    CT_GetStandardID(ctx, &t, number);
    return t;
  }
  // One part of an adapter's model, as the emulator saves it.
  nlohmann::json Model(const std::string& part, int adapter = 0) {
    return nlohmann::json::parse(emu.Control({"dump", std::to_string(adapter), part}));
  }
  // A container's record as the emulator keeps it (null: none).
  nlohmann::json Record(u32 number) {
    const nlohmann::json records = Model("containerRecords");
    for (const nlohmann::json& c : records["list"])
      if (c["number"] == number) return c;
    return nlohmann::json();
  }
  // The in-memory table entries that name the container.
  std::vector<nlohmann::json> Entries(u32 number) {
    std::vector<nlohmann::json> out;
    const nlohmann::json table = Model("partitionTable");
    for (const nlohmann::json& p : table)
      if (p.value("container", 0u) == number) out.push_back(p);
    return out;
  }
  // The host disk of a container (null: none).
  nlohmann::json HostDisk(u32 container) {
    const nlohmann::json host = Model("hostDisks");
    for (const nlohmann::json& d : host["disks"])
      if (d["container"] == container) return d;
    return nlohmann::json();
  }
  void Step(int times, int ms = 1000) {
    for (int i = 0; i < times; ++i) emu.Control({"step-clock", std::to_string(ms)});
  }
  void ClearLog() { emu.Control({"request-log", "clear"}); }
  // The FIBs of the request log, as {"words": [...], ...}; the requests of
  // the library's event thread, which may come at any time, are not FIBs.
  std::vector<nlohmann::json> SentFibs() {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& e : emu.RequestLog())
      if (e.contains("fib")) out.push_back(e["fib"]);
    return out;
  }
  // The FIBs of the request log with this command.
  std::vector<nlohmann::json> Fibs(u32 command) {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& f : SentFibs())
      if (f["Command"] == command) out.push_back(f);
    return out;
  }
  // Payload word n of a logged FIB (0 when the log cut it as trailing zero).
  static u32 Word(const nlohmann::json& fib, size_t n) {
    const nlohmann::json& w = fib["words"];
    return n < w.size() ? w[n].get<u32>() : 0;
  }

  ApiEmulator emu;
  void* handle = nullptr;
  FSAAPI_CONTEXT* ctx = nullptr;
};

// The threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
