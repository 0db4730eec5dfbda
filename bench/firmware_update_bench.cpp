// A whole firmware update of the largest image (the 2 MiB firmware region,
// written in 224-byte pieces and read back) through the library against the
// emulator, beside the bare FIB round trips of as many requests as it sends.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/devices/fa_flash.h"
#include "api/fa_api.h"
#include "bench/bare_round_trips.h"
#include "bench/bench_support.h"

namespace {

BenchEmulator& Emulator() {
  static BenchEmulator emu;
  return emu;
}

FSA_STATUS Open(FSA_ACCESS mode, void** handle) {
  void* partner = nullptr;
  return FsaOpenAdapter2("qvd0", nullptr, 4574, mode, 0, nullptr, nullptr, handle, &partner);
}

// A set of the controller's own firmware image alone, loaded and ready to
// be written (empty when the save or the load failed).
std::vector<unsigned char>& FirmwareSet() {
  static std::vector<unsigned char> set = [] {
    std::vector<unsigned char> none;
    void* handle = nullptr;
    if (!Emulator().Ready() || Open(FSA_ACC_READ_WRITE, &handle) != 1) return none;
    char folder[] = "/tmp/qrt-bench-fw-XXXXXX";
    if (!mkdtemp(folder)) return none;
    const std::string saved = std::string(folder) + "/saved";
    std::vector<unsigned char> buffer(UFI_COMMAND_BUFFER_SIZE);
    FSA_STATUS status = FsaReadFlashToFile(handle, saved.c_str());
    FsaCloseAdapter(handle);
    if (status == 1) status = FsaCreateUFIfromFile(saved.c_str(), buffer.data(), UFI_COMMAND_BUFFER_SIZE);
    // The largest image of the saved set, as a set of its own.
    std::vector<unsigned char> out;
    if (status == 1) {
      UFI_FILE_HEADER header;
      std::memcpy(&header, buffer.data(), sizeof(header));
      UFI_IMAGE_HEADER largest{};
      for (u32 i = 0; i < header.imageCount; ++i) {
        UFI_IMAGE_HEADER image;
        std::memcpy(&image, buffer.data() + sizeof(header) + sizeof(image) * i, sizeof(image));
        if (image.size > largest.size) largest = image;
      }
      const UFI_IMAGE_ROW row{largest.imageId, largest.size, buffer.data() + largest.offset};
      controller_id_t id;
      std::memcpy(id.word, header.identity, sizeof(id.word));
      UFI_FILE_HEADER h;
      UFI_IMAGE_HEADER image;
      createHeader(id, &row, 1, header.buildNumber, &h, &image);
      const std::string one = std::string(folder) + "/largest";
      if (writeUFIToFile(one.c_str(), h, &image, &row, 1) == 0) {
        out.assign(UFI_COMMAND_BUFFER_SIZE, 0);
        if (FsaCreateUFIfromFile(one.c_str(), out.data(), UFI_COMMAND_BUFFER_SIZE) != 1) out.clear();
      }
    }
    RunToEnd({"/bin/rm", "-rf", folder});
    return out;
  }();
  return set;
}

bool Update(void* handle) {
  return FsaUpdateFlashImages(FirmwareSet().data(), UFI_COMMAND_BUFFER_SIZE, 1, handle) == 1;
}

// The requests one update sends, as the emulator's log counts them.
long RequestsOfUpdate() {
  static long count = [] {
    void* handle = nullptr;
    if (FirmwareSet().empty() || Open(FSA_ACC_READ_WRITE, &handle) != 1) return 0L;
    Emulator().Control("request-log clear");
    const bool done = Update(handle);
    const long logged = Emulator().LoggedRequests();
    FsaCloseAdapter(handle);
    return done ? logged : 0L;
  }();
  return count;
}

void BM_FirmwareUpdateLargestImage(benchmark::State& state) {
  const long requests = RequestsOfUpdate();
  if (requests <= 0) return state.SkipWithError("save, load or update failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return state.SkipWithError("open failed");
  for (auto _ : state)
    if (!Update(handle)) return state.SkipWithError("update failed");
  FsaCloseAdapter(handle);
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_FirmwareUpdateLargestImage)->UseRealTime()->Unit(benchmark::kMillisecond);

// As many bare FIB round trips through the port layer as the update sends.
void BM_BareFibRoundTripsOfFirmwareUpdate(benchmark::State& state) {
  const long requests = RequestsOfUpdate();
  if (requests <= 0) return state.SkipWithError("save, load or update failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_LL_READ_ONLY, &handle) != 1) return state.SkipWithError("open failed");
  BareFibRoundTrips(state, handle, requests, "requests");
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTripsOfFirmwareUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
