// Values a command refuses before the controller sees them, against an
// emulator: numbers typed for a count of seconds, a size, a delay, a
// threshold, a number of entries, a position, a serial number or a
// parameter's value that are negative or do not fit the word they are sent
// in (values that fit still go through), and a label with a control
// character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/fc_tables.h"
#include "commands/open_cli_fixture.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"
#include "support/emulator_model.h"

namespace {

using nlohmann::json;

// What a refused value prints, with the empty line after every command.
const char kBadValue[] = "Command Error: <One of the parameters specified is bad.>\n\n";
const char kDone[] = "\n";

std::string RefusedValuesConfig() {
  return OneAdapterConfig(
      0, {{"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}})},
          {"containers", json::array({{{"kind", "volume"}, {"number", 1}, {"disks", {0}}, {"size", "64MiB"}},
                                      {{"kind", "raid5"}, {"number", 2}, {"disks", {1, 2, 3}}, {"size", "32MiB"}}})},
          {"enclosures", json::array({{{"bus", 0}, {"target", 6}, {"fans", 1}, {"powerSupplies", 1},
                                       {"slotCount", 4}, {"temperatures", json::array({30})}}})}});
}

class RefusedValues : public OpenCliTest {
 protected:
  RefusedValues() : OpenCliTest(RefusedValuesConfig()) {}
  // The developer test commands too.
  void SetUp() override {
    OpenCliTest::SetUp();
    cli.AddTablePointer(&CommandTableForTest);
  }
  // The output of one command line, without its echo.
  std::string Run(const std::string& line) {
    cli.Clear();
    cli.SendLine(CFCString(line.c_str()));
    std::string out = cli.Out();
    const size_t echo = out.find("Executing: ");
    if (echo != std::string::npos) out.erase(0, out.find('\n', echo) + 1);
    return out;
  }
  // The requests that reached the controller since the log was cleared.
  size_t FibsSent() {
    size_t n = 0;
    for (const json& e : emu.RequestLog())
      if (e.contains("fib")) ++n;
    return n;
  }
  json Container1() { return ContainerRecord(emu.Process(), 1); }
  json Raid5() { return ContainerRecord(emu.Process(), 2); }
  // The whole adapter as the emulator keeps it.
  json Adapter() { return json::parse(emu.Process().Query({"dump", "0"})); }
};

TEST_F(RefusedValues, NegativeOrOversizedNumbersAreRefusedWithNothingSent) {
  // A delay has a range of its own, and its status says so.
  const std::string badDelay = "Command Error: <The I/O delay must be between 0 and 100 milliseconds.>\n\n";
  struct Case {
    std::string line;
    std::string refusal;
  };
  const Case cases[] = {
      // 2^32 + 10 would be sent as 10, where 101 is refused.
      {"container set io_delay 1 4294967306", badDelay},
      {"container set io_delay 1 -1", badDelay},
      {"container scrub /io_delay=4294967306 1", badDelay},
      {"container create mirror /io_delay=4294967306 1 (0,1,0)", badDelay},
      {"container create mmirror /io_delay=-1 1 (0,1,0)", badDelay},
      // 2^32 + 64K would be a 64K stripe.
      {"container create stripe /stripe_size=4295032832 ((0,1,0),16M) (0,2,0)", kBadValue},
      {"container create raid5 /chunk_size=-65536 ((0,1,0),16M) (0,2,0) (0,3,0)", kBadValue},
      {"container create mstripe /stripe_size=4295032832 1", kBadValue},
      {"container reconfigure /stripe_size=4295032832 /stripe 1 (0,1,0)", kBadValue},
      {"diagnostic moderation set Timer 4294967296", kBadValue},
      {"diagnostic moderation set Count -1", kBadValue},
      // A threshold of 2^32 + 50 would be one of 50.
      {"enclosure set temperature 0 4294967346", kBadValue},
      {"enclosure set interval 4294967296", kBadValue},
      {"enclosure set interval -5", kBadValue},
      {"enclosure set scsiid 0 0 4294967297", kBadValue},
      {"disk blink (0,0,0) -1", kBadValue},
      {"disk blink (0,0,0) 4294967297", kBadValue},
      {"task list -1", kBadValue},
      {"task list 4294967296", kBadValue},
      // Seconds slept as one word of milliseconds.
      {"config taskcount 4294968", kBadValue},
      {"config taskcount -1", kBadValue},
      {"config dump_memory 0 4294967297 never_written", kBadValue},
      {"config smart /mrie=-1 (0,0,0)", kBadValue},
      // A position of 2^32 + 1 would mark member 1 of the healthy RAID-5 dead.
      {"config setdead 2 4294967297", kBadValue},
      {"config setdead 2 -1", kBadValue},
      // Each half of the serial number is one word.
      {"config serial_number set 4294967297 1", kBadValue},
      {"config serial_number set 1 -1", kBadValue},
      {"diagnostic set boot_parameter BootDelay 4294967297", kBadValue},
      {"diagnostic set boot_parameter BootDelay -1", kBadValue},
      // 2^32 + 150 would be a pause of 150 seconds.
      {"controller pause_io 4294967446", kBadValue},
      {"controller pause_io -1", kBadValue},
      // A negative offset or size in bytes is no place on a disk.
      {"clitest fail /offset=-65536 /size=16M (0,1,0)", kBadValue},
      {"clitest fail /offset=65536 /size=-1 (0,1,0)", kBadValue},
  };
  const json before = Adapter();
  // The pause is offered with the start-up word clusterforall.
  clusterForAll = 1;
  for (const Case& c : cases) {
    emu.Control({"request-log", "clear"});
    EXPECT_EQ(Run(c.line), c.refusal) << c.line;
    EXPECT_EQ(FibsSent(), 0u) << c.line;
  }
  clusterForAll = 0;
  EXPECT_EQ(Raid5()["deadMask"], 0);
  const json after = Adapter();
  for (const auto& [part, was] : before.items()) EXPECT_EQ(after[part], was) << part;
}

TEST_F(RefusedValues, HistorySizeTakesOnlyWhatItsIntHolds) {
  const int size = cli.GetHistorySize();
  for (const char* line : {"history_size -5", "history_size 100000000000", "history_size 2147483648"}) {
    EXPECT_EQ(Run(line), kBadValue) << line;
    EXPECT_EQ(cli.GetHistorySize(), size) << line;
  }
  EXPECT_EQ(Run("history_size 2147483647"), "\t\tHistory size has been set to 2147483647\n\n");
  EXPECT_EQ(cli.GetHistorySize(), 2147483647);
  cli.SetHistorySize(size);
}

// The same words still take every value that fits them.
TEST_F(RefusedValues, NumbersThatFitStillGoThrough) {
  EXPECT_EQ(Run("container set io_delay 1 10"), kDone);
  EXPECT_EQ(Container1()["ioDelay"], 10);
  // The library's own range check now sees the value typed.
  EXPECT_NE(Run("container set io_delay 1 101").find("The I/O delay must be between 0 and 100 milliseconds."),
            std::string::npos);
  EXPECT_NE(Run("container set io_delay 1 4294967295").find("The I/O delay must be between 0 and 100 milliseconds."),
            std::string::npos);
  EXPECT_EQ(Container1()["ioDelay"], 10);
  // 0xFFFFFFFF seconds blinks until stopped.
  EXPECT_EQ(Run("disk blink (0,0,0) 0xFFFFFFFF"), kDone);
  EXPECT_EQ(Run("disk blink (0,0,0) 0"), kDone);
  EXPECT_EQ(Run("diagnostic moderation set Timer 7"), kDone);
  EXPECT_NE(Run("diagnostic moderation show Timer").find(" 7"), std::string::npos);
  // The position of a member, the halves of the serial number and a boot
  // parameter take every value of their word.
  EXPECT_EQ(Run("config setdead 2 1"), kDone);
  EXPECT_EQ(Raid5()["deadMask"], 2);
  EXPECT_EQ(Run("config serial_number set 0xFFFFFFFF 7"), kDone);
  const json settings = ModelPart(emu.Process(), "settings");
  EXPECT_EQ(settings["serialNumber"], 0xFFFFFFFFu);
  EXPECT_EQ(settings["serialNumberHigh"], 7);
  EXPECT_EQ(Run("diagnostic set boot_parameter BootDelay 0xFFFFFFFF"),
            "Parameter BootDelay has been set to 0xFFFFFFFF (-1 decimal)\n");
  EXPECT_EQ(Run("diagnostic show boot_parameter BootDelay"), "Parameter BootDelay has value 0xFFFFFFFF (-1 decimal)\n");
  // A pause that fits its word reaches the library's own limit.
  clusterForAll = 1;
  const std::string tooLong = Run("controller pause_io 4294967295");
  clusterForAll = 0;
  EXPECT_EQ(tooLong,
            "Command Error: <The time requested for the automatic resumption of I/O for a controller is too "
            "long.>\n\n");
}

// The offset and size of a piece to fail are bytes in 64 bits, sent to the
// controller as 32 bits of sectors: an offset beyond what those can carry
// names no partition (cut to them, 2 TiB + 64 KiB would be sector 128, where
// the first member of the RAID-5 begins), and one that names the member
// fails it, after the library's settling time.
TEST_F(RefusedValues, PieceToFailIsNamedInBytes) {
  EXPECT_EQ(Run("clitest fail /offset=2199023321088 /size=32M (0,1,0)"),
            "Command Error: <The specified partition was not found on the device.>\n\n");
  EXPECT_EQ(Raid5()["deadMask"], 0);
  EXPECT_EQ(Run("clitest fail /offset=65536 /size=32M (0,1,0)"), kDone);
  EXPECT_EQ(Raid5()["deadMask"], 1);
}

// The controller keeps only printable names; its refusal would be reported
// as whatever its status's text says, so the command says why itself.
TEST_F(RefusedValues, LabelWithAControlCharacterIsRefusedAsSuch) {
  for (const char* line : {"container set label 1 \"a\tb\"", "container set label 1 \"a\x7f\"",
                           "container set label 1 \"\x1b[2J\""}) {
    emu.Control({"request-log", "clear"});
    EXPECT_EQ(Run(line), "Command Error: <A label cannot contain control characters.>\n\n") << line;
    for (const json& e : emu.RequestLog())
      if (e.contains("fib") && e["fib"]["Command"] == ContainerCommand && e["fib"]["words"].size() > 1) {
        EXPECT_NE(e["fib"]["words"][1], CT_WRITE_NAME) << line;
      }
  }
  EXPECT_EQ(Run("container set label 1 \"a b\""), kDone);
  EXPECT_EQ(Container1()["name"], "a b");
}

}  // namespace
