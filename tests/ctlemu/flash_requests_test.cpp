// The emulator's flash (device method 82) driven through its dispatch table:
// requests it must refuse leave the flash and the reported build as they
// were, a transfer is written into its region only when completed whole, and
// a one-image controller has no BIOS region.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "port/fsa_flash.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

class NoClock : public EmulatorServices {
 public:
  void RaiseEvent(int, const _FIB&) override {}
  u64 NowMs() const override { return 0; }
};

// The BIOS region is four pieces and the firmware region is twice that, so a whole-region read
// takes 4 or 8 piece-sized requests.
constexpr u32 kRegion = 4 * SCSI_FLASH_PIECE;

// Each test gets a fresh default adapter whose flash sizes are fixed in the constructor, so every
// region bound used below derives from kRegion.
class FlashRequestTest : public ::testing::Test {
 public:
  FlashRequestTest() : adapter(DefaultAdapter(0)) {
    adapter.flash.biosSize = kRegion;
    adapter.flash.firmwareSize = 2 * kRegion;
  }
  // Registration runs before every test so that DispatchFib finds a handler for the flash method.
  void SetUp() override { RegisterBuiltinHandlers(); }

  // Dispatch itself must succeed (0) even for a refused request; the request's own outcome comes
  // back as payload word 0, and the reply structure, when asked for, is copied out of the method's
  // data area.
  u32 Send(u32 function, u32 offset, u32 length, const std::vector<u8>& data = {}, SCSI_FLASH_REQUEST* reply = nullptr,
           u32 object = SCSI_FLASH_COMPONENT) {
    _FIB fib = FlashRequestFib(adapter.settings.scsiMethod, function, offset, length, data, object);
    FibCall call{adapter, fib, clock};
    EXPECT_EQ(0, DispatchFib(call));
    if (reply) std::memcpy(reply, fib.data + SCSI_METHOD_DATA_OFFSET, sizeof(*reply));
    return FibPayloadWord(fib, 0);
  }
  // The whole region as reads give it.
  std::vector<u8> Read(bool bios) {
    const u32 size = bios ? kRegion : 2 * kRegion;
    std::vector<u8> out;
    // Reads go one full piece at a time, and their data is joined in offset order into a single
    // image of the region.
    for (u32 at = 0; at < size; at += SCSI_FLASH_PIECE) {
      SCSI_FLASH_REQUEST reply;
      EXPECT_EQ(kMethodOk, Send(bios ? SCSI_FLASH_READ_BIOS : SCSI_FLASH_READ_FIRMWARE, at, SCSI_FLASH_PIECE, {}, &reply));
      out.insert(out.end(), reply.data, reply.data + SCSI_FLASH_PIECE);
    }
    return out;
  }
  u32 FirmwareBuild() const { return adapter.identity.info[AIW_FIRMWARE_REV + 1]; }

  AdapterModel adapter;
  NoClock clock;
};

// The factory image names the build the controller reports; reads stay
// inside the region.
TEST_F(FlashRequestTest, FactoryImageAndReads) {
  SCSI_FLASH_REQUEST id;
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_IDENTITY, 0, 0, {}, &id));
  EXPECT_EQ(id.offset, adapter.flash.identity[0]);
  EXPECT_EQ(id.length, adapter.flash.identity[1]);
  const std::vector<u8> firmware = Read(false);
  // The factory firmware image carries its directory marker at byte 64, and the build number sits
  // FLASH_DIRECTORY_BUILD bytes after that marker.
  ASSERT_EQ(0, std::memcmp(firmware.data() + 64, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE));
  u32 build;
  std::memcpy(&build, firmware.data() + 64 + FLASH_DIRECTORY_BUILD, sizeof(build));
  EXPECT_EQ(build, FirmwareBuild());
  // Reading 101 bytes starting 100 bytes before the end asks for one byte past the region, so the
  // read is refused.
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_READ_BIOS, kRegion - 100, 101)) << "past the region's end";
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_READ_BIOS, 0, SCSI_FLASH_PIECE + 1));
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_READ_BIOS, 0, 0));
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_READ_BIOS, 0, 8, {}, nullptr, 0)) << "not the flash component";
  EXPECT_EQ(kBadRequest, Send(0x12099, 0, 0)) << "an unknown function";
}

// Refused starts, pieces and completions leave the flash and the build; a
// completion with bytes missing ends the transfer unwritten.
TEST_F(FlashRequestTest, RefusalsLeaveTheFlash) {
  // The snapshot taken before any request lets the test show afterwards that none of the refused
  // steps changed a byte.
  const std::vector<u8> before = Read(false);
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_WRITE, 0, 8, std::vector<u8>(8, 1))) << "no transfer started";
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_COMPLETE, 0, 0));
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_START_FIRMWARE, 0, 2 * kRegion + 1)) << "larger than the region";
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_START_FIRMWARE, 0, 300));
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_WRITE, 8, 8, std::vector<u8>(8, 1))) << "a gap before the piece";
  // The 224 bytes written here leave 76 of the 300 announced bytes outstanding, which is what the
  // next refused piece and the failing completion depend on.
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_WRITE, 0, 224, std::vector<u8>(224, 1)));
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_WRITE, 224, 100, std::vector<u8>(100, 1))) << "past the image's size";
  EXPECT_NE(kMethodOk, Send(SCSI_FLASH_COMPLETE, 0, 0)) << "76 bytes never came";
  // A completion that fails also closes the transfer, so even the exact missing piece is now
  // refused.
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_WRITE, 224, 76, std::vector<u8>(76, 1))) << "the transfer has ended";
  EXPECT_EQ(Read(false), before);
  EXPECT_TRUE(adapter.flash.firmware.bytes.empty()) << "nothing to save";
}

TEST_F(FlashRequestTest, CompletedTransferIsWritten) {
  // The marker is placed at byte 10 rather than byte 64, and build 4711 follows it, so the
  // reported build can only change if this image's directory is read.
  std::vector<u8> image(300, 0x42);
  std::memcpy(image.data() + 10, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE);
  const u32 build = 4711;
  std::memcpy(image.data() + 10 + FLASH_DIRECTORY_BUILD, &build, sizeof(build));
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_START_FIRMWARE, 0, 300));
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_WRITE, 0, 224, std::vector<u8>(image.begin(), image.begin() + 224)));
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_WRITE, 224, 76, std::vector<u8>(image.begin() + 224, image.end())));
  // Before the completion, the reported build is still the factory value 4574.
  EXPECT_EQ(FirmwareBuild(), 4574u) << "nothing changes before the completion";
  ASSERT_EQ(kMethodOk, Send(SCSI_FLASH_COMPLETE, 0, 0));
  // After completion, the image fills the first 300 bytes and the rest of the firmware region
  // reads as 0xFF.
  std::vector<u8> expected(2 * kRegion, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(Read(false), expected);
  EXPECT_EQ(adapter.flash.firmware.bytes, expected) << "kept for saving";
  EXPECT_EQ(FirmwareBuild(), build);
  EXPECT_EQ(adapter.identity.info[AIW_BIOS_REV + 1], 4574u) << "the BIOS has a region of its own";
}

TEST_F(FlashRequestTest, OneImageControllerHasNoBios) {
  // Setting the platform word to 13 makes the adapter a one-image controller, which refuses both
  // BIOS requests but still serves firmware reads.
  adapter.identity.info[AIW_PLATFORM] = 13;
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_READ_BIOS, 0, 8));
  EXPECT_EQ(kBadRequest, Send(SCSI_FLASH_START_BIOS, 0, 8));
  EXPECT_EQ(kMethodOk, Send(SCSI_FLASH_READ_FIRMWARE, 0, 8));
}

}  // namespace
}  // namespace ctlemu
