// Enclosure management through the library against the emulator: the
// checks made before anything is sent, the write access changing requests
// need, the configuration reply with the adapter serial, a switch's effect
// on the controller's model, a reply gathered in packets, the slot bound of
// the owner lookup, and the enclosure statuses' mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/device_emulator.h"
#include "api/devices/fa_enclosure.h"
#include "port/fsa_ct.h"

namespace {

using nlohmann::json;

// Builds one adapter with four 1 GiB disks on bus 0 and one enclosure at bus 0, target 6, with 2
// fans, 2 power supplies, 8 slots and two temperatures; the tests below check against these
// counts. With inPackets the settings ask the emulator to send every reply in several packets.
std::string EnclosureConfig(bool inPackets = false) {
  json disks = json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}});
  json enclosures = json::array({{{"bus", 0}, {"target", 6}, {"fans", 2}, {"powerSupplies", 2},
                                  {"slotCount", 8}, {"temperatures", json::array({77, 81})}}});
  json extra = {{"disks", disks}, {"enclosures", enclosures}};
  if (inPackets) extra["settings"] = {{"multiPacketAlways", true}};
  return OneAdapterConfig(0, extra);
}

// Zeroes the whole block first, so dataMode, dataLength and the data area start at zero and only
// the five given fields differ. In these tests p2 picks the component or slot (slot 1, power
// supply 1) or ECM_ALL_COMPONENTS, and p3 carries a value such as the threshold 100.
FSA_ENCLOSURE_MGT Block(u32 command, u32 sub, u32 enclosure = 0, u32 p2 = 0, u32 p3 = 0) {
  FSA_ENCLOSURE_MGT b;
  std::memset(&b, 0, sizeof(b));
  b.command = command;
  b.subCommand = sub;
  b.enclosure = enclosure;
  b.parameter2 = p2;
  b.parameter3 = p3;
  return b;
}

class EnclosureTest : public DeviceTest {
 protected:
  EnclosureTest() : DeviceTest(EnclosureConfig()) {}
  // The block is passed by value, so whatever the library writes back into it is lost; tests that
  // read a reply call FsaEnclosureMgt on their own block.
  FSA_STATUS Mgt(FSA_ENCLOSURE_MGT b) { return FsaEnclosureMgt(handle, &b); }
  // Counts only the enclosure requests the library actually sent: logged entries with a FIB of
  // Command 500 whose first word is VM_EnclosureMgt. Other log entries are skipped.
  size_t EnclosureRequests() {
    size_t n = 0;
    for (const json& e : emu.RequestLog())
      if (e.contains("fib") && e["fib"]["Command"] == 500 && e["fib"]["words"][0] == VM_EnclosureMgt) n++;
    return n;
  }
  // The emulator's model of the single enclosure from EnclosureConfig, read afresh on each call.
  json Enclosure() { return Model("enclosures")[0]; }
};

TEST_F(EnclosureTest, CommandAndSubCommandBoundsAreCheckedBeforeSending) {
  Open();
  // Cleared so that EnclosureRequests counts only the calls below.
  emu.Control({"request-log", "clear"});
  // Command 102 and subcommand 0x8003 are refused by the library itself, the latter as a missing
  // enclosure, and the zero count on the next line proves neither was sent.
  EXPECT_EQ(Mgt(Block(102, ECM_SUB_STATUS)), FSA_STS_BAD_ENCLOSURE_COMMAND);
  EXPECT_EQ(Mgt(Block(ECM_CMD_ENCLOSURE, 0x8003)), FSA_STS_NO_SUCH_ENCLOSURE);
  EXPECT_EQ(EnclosureRequests(), 0u);
  // The highest of each goes to the controller, which knows neither.
  EXPECT_EQ(Mgt(Block(101, ECM_SUB_STATUS)), FSA_STS_BAD_ENCLOSURE_COMMAND);
  EXPECT_EQ(Mgt(Block(ECM_CMD_ENCLOSURE, 0x8002)), FSA_STS_BAD_ENCLOSURE_SUBCOMMAND);
  // Two requests: both highest values went out and were refused by the emulator.
  EXPECT_EQ(EnclosureRequests(), 2u);
}

TEST_F(EnclosureTest, AReadOnlyOpenReadsButChangesNothing) {
  Open(FSA_ACC_READ_ONLY);
  // A status read of every slot succeeds on a read-only handle, and the reply's dataMode marks it
  // as status data.
  FSA_ENCLOSURE_MGT status = Block(ECM_CMD_SLOT, ECM_SUB_SLOT_STATUS, 0, ECM_ALL_COMPONENTS);
  EXPECT_EQ(FsaEnclosureMgt(handle, &status), FSA_STS_SUCCESS);
  EXPECT_EQ(status.dataMode, ECM_DATA_STATUS);
  // Identify and power-off are refused for want of write access, and the checks that follow show
  // the model kept slot 1 not identifying and supply 1 on.
  EXPECT_EQ(Mgt(Block(ECM_CMD_SLOT, ECM_SUB_SLOT_IDENTIFY, 0, 1)), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(Mgt(Block(ECM_CMD_POWER, ECM_SUB_POWER_OFF, 0, 1)), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_FALSE(Enclosure()["slots"][1]["identify"].get<bool>());
  EXPECT_TRUE(Enclosure()["powerSupplies"][1]["on"].get<bool>());
}

TEST_F(EnclosureTest, TheConfigurationCarriesTheAdapterSerial) {
  Open();
  FSA_ENCLOSURE_MGT b = Block(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG);
  ASSERT_EQ(FsaEnclosureMgt(handle, &b), FSA_STS_SUCCESS);
  EXPECT_EQ(b.dataMode, ECM_DATA_CONFIG);
  u32 serial;
  // The adapter serial sits at byte 72 of the block; memcpy reads it without any alignment
  // assumption.
  std::memcpy(&serial, reinterpret_cast<const u8*>(&b) + 72, 4);
  EXPECT_EQ(serial, ctx->generalInfo.serialNumber);
  // The reply's data area, read as the configuration layout, echoes EnclosureConfig: 2 fans, 8
  // slots, target 6.
  const EcmConfigReply& c = *reinterpret_cast<const EcmConfigReply*>(b.data);
  EXPECT_EQ(c.fans, 2u);
  EXPECT_EQ(c.slots, 8u);
  EXPECT_EQ(c.target, 6);
  EXPECT_EQ(b.enclosure, 0u) << "the block keeps its parameters";
}

TEST_F(EnclosureTest, SwitchesReachTheControllersModel) {
  Open();
  EXPECT_EQ(Mgt(Block(ECM_CMD_ENCLOSURE, ECM_SUB_ALARM_ON)), FSA_STS_SUCCESS);
  EXPECT_EQ(Mgt(Block(ECM_CMD_ENCLOSURE, ECM_SUB_DOOR_LOCK, 0, 0)), FSA_STS_SUCCESS);
  // Parameter 1 switches off only power supply 1; supply 0 stays on, as checked below.
  EXPECT_EQ(Mgt(Block(ECM_CMD_POWER, ECM_SUB_POWER_OFF, 0, 1)), FSA_STS_SUCCESS);
  EXPECT_EQ(Mgt(Block(ECM_CMD_TEMPERATURE, ECM_SUB_SET_THRESHOLD, 0, 0, 100)), FSA_STS_SUCCESS);
  const json e = Enclosure();
  EXPECT_TRUE(e["alarm"].get<bool>());
  EXPECT_TRUE(e["doorLocked"].get<bool>());
  EXPECT_FALSE(e["powerSupplies"][1]["on"].get<bool>());
  EXPECT_TRUE(e["powerSupplies"][0]["on"].get<bool>());
  EXPECT_EQ(e["threshold"], 100);
  // A missing component is refused and changes nothing.
  EXPECT_EQ(Mgt(Block(ECM_CMD_POWER, ECM_SUB_POWER_OFF, 0, 2)), FSA_STS_BAD_ENCLOSURE_PARAMETER);
  EXPECT_EQ(Enclosure(), e);
}

TEST_F(EnclosureTest, PreparingASlotBeyondTheRecordIsRefused) {
  Open();
  emu.Control({"request-log", "clear"});
  // Slot 16 is refused before any request is sent, while slot 3 goes through and is marked
  // prepared in the model.
  EXPECT_EQ(Mgt(Block(ECM_CMD_SLOT, ECM_SUB_SLOT_PREPARE, 0, 16)), FSA_STS_BAD_ENCLOSURE_PARAMETER);
  EXPECT_EQ(EnclosureRequests(), 0u);
  EXPECT_EQ(Mgt(Block(ECM_CMD_SLOT, ECM_SUB_SLOT_PREPARE, 0, 3)), FSA_STS_SUCCESS);
  EXPECT_TRUE(Enclosure()["slots"][3]["prepared"].get<bool>());
}

TEST_F(EnclosureTest, ACallerBufferClassNeedsItsBuffer) {
  Open();
  // Subcommand 0x4000 with a dataLength of 16 and nothing else set is refused as a bad parameter.
  FSA_ENCLOSURE_MGT b = Block(ECM_CMD_ENCLOSURE, 0x4000);
  b.dataLength = 16;
  EXPECT_EQ(FsaEnclosureMgt(handle, &b), FSA_STS_BAD_PARAMETER);
}

class EnclosureInPacketsTest : public DeviceTest {
 protected:
  EnclosureInPacketsTest() : DeviceTest(EnclosureConfig(true)) {}
};

TEST_F(EnclosureInPacketsTest, AReplyInPacketsIsGatheredWhole) {
  Open();
  // The emulator marks fan 1 failed and sets temperature 1 to 140 before the status read, so the
  // reply must carry these changed values.
  emu.Control({"enclosure", "0", "0", "fan", "1", "failed"});
  emu.Control({"enclosure", "0", "0", "temperature", "1", "140"});
  FSA_ENCLOSURE_MGT b = Block(ECM_CMD_ENCLOSURE, ECM_SUB_STATUS, 0, ECM_ALL_COMPONENTS);
  ASSERT_EQ(FsaEnclosureMgt(handle, &b), FSA_STS_SUCCESS);
  // Read as the status layout, the gathered reply shows fan 0 OK, fan 1 bad, temperature 140 and a
  // nonzero temperature status.
  const EcmStatusReply& s = *reinterpret_cast<const EcmStatusReply*>(b.data);
  EXPECT_EQ(s.fan[0], ECM_FAN_OK);
  EXPECT_EQ(s.fan[1], ECM_FAN_BAD);
  EXPECT_EQ(s.temperature[1], 140);
  EXPECT_NE(s.temperatureStatus, 0u);
  // Slot 7 is the last of eight, so a reply that lost its final packet would fail here.
  EXPECT_EQ(s.slotAddress[7].target, 9) << "the last slot lies in the reply's last bytes";
  EXPECT_NE(s.slotFlags[3] & ECM_SLOT_OCCUPIED, 0u);
}

// Enclosure statuses 16 to 23 each have their own library status; 99, outside that range, falls to
// FSA_STS_ENCLOSURE_FAILED.
TEST(EnclosureStatus, EachEnclosureStatusHasItsLibraryStatus) {
  const struct {
    u32 enclosure;
    FSA_STATUS library;
  } cases[] = {{16, FSA_STS_NO_SUCH_ENCLOSURE},     {17, FSA_STS_ENCLOSURE_NOT_WORKING},
               {18, FSA_STS_BAD_ENCLOSURE_COMMAND}, {19, FSA_STS_BAD_ENCLOSURE_SUBCOMMAND},
               {20, FSA_STS_BAD_ENCLOSURE_PARAMETER}, {21, FSA_STS_ENCLOSURE_FAILED},
               {22, FSA_STS_ENCLOSURE_NOT_SUPPORTED}, {23, FSA_STS_ENCLOSURE_OFFLINE},
               {99, FSA_STS_ENCLOSURE_FAILED}};
  // Status 0 returns 0 even when asked to throw. Otherwise, a second argument of 0 returns the
  // mapped status and 1 throws it, which the loop checks for each case.
  EXPECT_EQ(ECM_CheckError(0, 1), 0u);
  for (const auto& c : cases) {
    EXPECT_EQ(ECM_CheckError(c.enclosure, 0), c.library) << c.enclosure;
    try {
      ECM_CheckError(c.enclosure, 1);
      ADD_FAILURE() << c.enclosure << ": nothing thrown";
    } catch (FSA_STATUS thrown) {
      EXPECT_EQ(thrown, c.library);
    }
  }
}

}  // namespace
