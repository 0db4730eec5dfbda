// Listings beside a writer: one thread creates and deletes containers through
// its read-write handle while several others, each with a read-only handle of
// its own, list the containers and the disks again and again. No listing may
// fail because the configuration changed under it, and the controller's model
// stays whole. The writer creates and deletes a container only when a listing
// has begun since its last one, so that the work stays the same however the
// threads are scheduled: a writer let loose has every lister read its
// partitions again after each of its changes, and its changes grow with the
// time the listings take, which on a busy machine grows with them.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ct_primary.h"
#include "api/containers/fa_partition_cache.h"
#include "api/device_emulator.h"

namespace {

using nlohmann::json;

constexpr int kListers = 3;
constexpr int kListingsPerLister = 30;  // each a container listing and a disk listing
constexpr u64 kPieceBytes = 8ull << 20;
constexpr u64 kFirstFree = 65536;  // where an initialised disk's space begins

class ListingBesideWriter : public DeviceTest {
 protected:
  ListingBesideWriter()
      : DeviceTest(OneAdapterConfig(0, json{{"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}})},
                                            {"containers", json::array({{{"kind", "volume"}, {"disks", {0}}}})}})) {}

  // Every partition, every container, then every disk; the first status
  // that is not the end of the enumeration, or 1.
  static FSA_STATUS ListOnce(void* h) {
    u32 count = 0;
    FSA_PARTITION_CACHE_ELEMENT* partitions = nullptr;
    const FSA_STATUS read = FsaGetSortedPartitionList(h, &count, &partitions);
    std::free(partitions);
    if (read != FSA_STS_SUCCESS) return read;
    std::vector<u8> room(4084);
    auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(room.data());
    tag_FSA_CONTAINER previous{};
    const tag_FSA_CONTAINER* from = nullptr;
    for (;;) {
      const FSA_STATUS s = FsaGetContainerInfo(h, 1, from, info, static_cast<u32>(room.size()));
      if (s == FSA_STS_NO_MORE_CONTAINERS) break;
      if (s != FSA_STS_SUCCESS) return s;
      previous = info->container;
      from = &previous;
    }
    FSA_STORAGE_DEVICE_INFO device{};
    FSA_STORAGE_DEVICE at{};
    const FSA_STORAGE_DEVICE* fromDevice = nullptr;
    for (;;) {
      const FSA_STATUS s = FsaGetStorageDeviceInfo(h, 1, fromDevice, &device);
      if (s == FSA_STS_NO_MORE_DEVICES) break;
      if (s != FSA_STS_SUCCESS) return s;
      at = device.device;
      fromDevice = &at;
    }
    return FSA_STS_SUCCESS;
  }
};

TEST_F(ListingBesideWriter, NoListingFailsWhileTheConfigurationChanges) {
  Open();
  std::atomic<int> writes{0};
  std::atomic<FSA_STATUS> writerFailure{FSA_STS_SUCCESS};
  std::mutex m;
  std::map<FSA_STATUS, int> failures;
  // The listings begun so far, and whether the listers still list.
  std::mutex pace;
  std::condition_variable begun;
  int listingsBegun = 0;
  bool listing = true;

  std::thread writer([&] {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(pace);
        begun.wait(hold, [&] { return !listing || listingsBegun > seen; });
        if (!listing) return;
        seen = listingsBegun;
      }
      tag_FSA_CONTAINER made{};
      FSA_STORAGE_DEVICE_SPACE piece{Device(0, 1 + writes.load() % 3), kFirstFree, kPieceBytes};
      const FSA_STATUS made_ = FsaCreatePrimaryContainer(handle, &made, 3, nullptr, 1, &piece, 0, nullptr);
      if (made_ != FSA_STS_SUCCESS) {
        writerFailure = made_;
        return;
      }
      if (FsaContainer(handle, &made, FSA_CO_DELETE, nullptr) != FSA_STS_SUCCESS) {
        writerFailure = 0;
        return;
      }
      writes++;
    }
  });
  std::vector<std::thread> listers;
  for (int i = 0; i < kListers; ++i) {
    listers.emplace_back([&] {
      void* mine = nullptr;
      if (OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &mine) != FSA_STS_SUCCESS) {
        std::lock_guard<std::mutex> hold(m);
        failures[0]++;
        return;
      }
      for (int n = 0; n < kListingsPerLister; ++n) {
        {
          std::lock_guard<std::mutex> hold(pace);
          ++listingsBegun;
        }
        begun.notify_all();
        const FSA_STATUS s = ListOnce(mine);
        if (s != FSA_STS_SUCCESS) {
          std::lock_guard<std::mutex> hold(m);
          failures[s]++;
        }
      }
      FsaCloseAdapter(mine);
    });
  }
  for (std::thread& t : listers) t.join();
  {
    std::lock_guard<std::mutex> hold(pace);
    listing = false;
  }
  begun.notify_all();
  writer.join();

  std::string seen;
  for (const auto& [status, n] : failures) seen += std::to_string(status) + " x" + std::to_string(n) + " ";
  EXPECT_TRUE(failures.empty()) << "listings failed: " << seen;
  EXPECT_EQ(writerFailure.load(), FSA_STS_SUCCESS) << "the writer's own calls";
  EXPECT_GT(writes.load(), 0) << "the writer changed the configuration";
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

}  // namespace
