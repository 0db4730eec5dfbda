// The container rows and `container list` in this process: rows of
// descriptions made for the purpose (the columns' edge cases), and the
// command against a controller emulator when the first read fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "cli/fc_tables.h"
#include "commands/fc_container_display.h"
#include "commands/fc_handlers.h"
#include "commands/open_cli_fixture.h"
#include "commands/recording_cli.h"

namespace {

using nlohmann::json;

// 1 << 20 is 1,048,576, so 64 * kMiB is 67,108,864 bytes; it prints as 64.0MB, and twice that
// prints as " 128MB".
constexpr u64 kMiB = 1 << 20;

// A description of `members` device members of 64 MiB at 64 KiB on bus 0,
// targets 0, 1, ...
struct Description {
  // The description defaults to container 3 as a volume with no other half and no containing
  // container. Its usage is FSA_CU_NOT_AVAILABLE, which prints as "UnCfged". Member i sits at
  // target i, offset 65536 (shown as 64.0KB) and size 64 MiB, and the container's size is the
  // members times 64 MiB.
  explicit Description(u32 members = 1) {
    info()->container.number = 3;
    info()->baseType = FSA_CT_VOLUME;
    info()->usage = FSA_CU_NOT_AVAILABLE;
    info()->otherHalf.number = FSA_NO_CONTAINER;
    info()->containing.number = FSA_NO_CONTAINER;
    info()->membersAreDevices = 1;
    info()->memberCount = members;
    info()->size = members * 64 * kMiB;
    for (u32 i = 0; i < members; ++i) {
      // FsaMember locates the i-th member inside the variable-size information, so members must
      // fit in FSA_CONTAINER_INFO_MAX_SIZE.
      FSA_PARTITION* m = FsaMember(info(), i);
      m->device.scsi.target = static_cast<u8>(i);
      m->offset = 65536;
      m->size = 64 * kMiB;
    }
  }
  FSA_CONTAINER_INFO* info() { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  // The trailing () value-initialises the buffer, so every field the constructor does not set is
  // zero, including the name and the chunk size.
  std::unique_ptr<u8[]> bytes{new u8[FSA_CONTAINER_INFO_MAX_SIZE]()};
};

// The row is rendered into a fresh RecordingCli and everything printed is returned. A showName of
// 0 leaves out the label line.
std::string Row(Description& d, int flags, int showName = 1) {
  RecordingCli cli;
  DoShowContainerEntry(&cli, d.info(), flags, showName);
  return cli.Out();
}

TEST(ContainerRow, Columns) {
  struct Case {
    const char* name;
    void (*change)(FSA_CONTAINER_INFO*);
    int flags;
    std::string row;
  } cases[] = {
      {"plain", [](FSA_CONTAINER_INFO*) {}, FC_ROW_DISKS, " 3    Volume 64.0MB            UnCfged 0:00:0 64.0KB:64.0MB \n"},
      {"chunk", [](FSA_CONTAINER_INFO* i) { i->baseType = FSA_CT_STRIPE; i->chunkSize = 65536; }, FC_ROW_DISKS,
       " 3    Stripe 64.0MB       64KB UnCfged 0:00:0 64.0KB:64.0MB \n"},
      {"other half", [](FSA_CONTAINER_INFO* i) { i->baseType = FSA_CT_MIRROR; i->otherHalf.number = 12; },
       FC_ROW_DISKS, " 3    Mirror 64.0MB 12         UnCfged 0:00:0 64.0KB:64.0MB \n"},
      {"unknown bus", [](FSA_CONTAINER_INFO* i) { FsaMember(i, 0)->device.scsi.bus = 255; }, FC_ROW_DISKS,
       " 3    Volume 64.0MB            UnCfged ?:00:0 64.0KB:64.0MB \n"},
      {"missing member", [](FSA_CONTAINER_INFO* i) { FsaMember(i, 0)->offset = 0; }, FC_ROW_DISKS,
       " 3    Volume 64.0MB            UnCfged   --- Missing ---\n"},
      {"legacy at offset 0", [](FSA_CONTAINER_INFO* i) { i->baseType = FSA_CT_LEGACY; FsaMember(i, 0)->offset = 0; },
       FC_ROW_DISKS, " 3    Legacy 64.0MB            UnCfged 0:00:0 0.00 B:64.0MB \n"},
      {"member of a multilevel container",
       [](FSA_CONTAINER_INFO* i) { i->readOnly = 1; i->otherHalf.number = 5; }, FC_ROW_MEMBER | FC_ROW_FULL,
       std::string("   3  Volume 64.0MB                    0:00:0 64.0KB:64.0MB ").append(30, ' ') +
           "0  000000 00:00:00        \n"},
      {"snapshot", [](FSA_CONTAINER_INFO* i) { i->container.number = 1; },
       FC_ROW_DISKS | FC_ROW_FULL | FC_ROW_SNAPSHOT | (3 << FC_ROW_LISTED_SHIFT),
       " 3+ 1 Volume 64.0MB            UnCfged 0:00:0 64.0KB:64.0MB SnpShot                       0  000000 00:00:00        \n"},
      {"snapshot being made", [](FSA_CONTAINER_INFO* i) { i->mirrorState = FSA_MIRROR_CREATING; },
       FC_ROW_DISKS | FC_ROW_FULL | FC_ROW_SNAPSHOTTED | (7 << FC_ROW_LISTED_SHIFT),
       " 7+ 3 Volume 64.0MB            UnCfged 0:00:0 64.0KB:64.0MB SnpdCrt                       0  000000 00:00:00        \n"},
      {"system device", [](FSA_CONTAINER_INFO* i) { i->systemDevice = 1; i->locked = 1; i->readOnly = 1; },
       FC_ROW_DISKS | FC_ROW_FULL,
       " 3*   Volume 64.0MB            UnCfged 0:00:0 64.0KB:64.0MB         RO L                  0  000000 00:00:00    X   \n"},
      {"usage outside the table", [](FSA_CONTAINER_INFO* i) { i->usage = 99; }, FC_ROW_DISKS,
       " 3    Volume 64.0MB            ??????  0:00:0 64.0KB:64.0MB \n"},
  };
  for (const Case& c : cases) {
    Description d;
    c.change(d.info());
    // The case name goes into the failure message so a failing row can be identified.
    EXPECT_EQ(Row(d, c.flags), c.row) << c.name;
  }
}

// The label goes on the second member's line, or on a line of its own
// after a single member; a container of containers leaves its line open.
TEST(ContainerRow, NameLine) {
  Description two(2);
  // Exactly 16 bytes are copied and no terminator is written.
  std::memcpy(two.info()->name, "sixteen-letters!", 16);
  EXPECT_EQ(Row(two, FC_ROW_DISKS), " 3    Volume  128MB            UnCfged 0:00:0 64.0KB:64.0MB \n"
                                    " sixteen-letters!                      0:01:0 64.0KB:64.0MB \n");
  Description one;
  std::memcpy(one.info()->name, "data", 4);
  EXPECT_EQ(Row(one, FC_ROW_DISKS), " 3    Volume 64.0MB            UnCfged 0:00:0 64.0KB:64.0MB \n data\n");
  EXPECT_EQ(Row(one, FC_ROW_DISKS, 0), " 3    Volume 64.0MB            UnCfged 0:00:0 64.0KB:64.0MB \n");
  Description top(2);
  // With members that are not devices, FC_ROW_IN_CONTEXT prints no member columns. The label
  // follows the usage column, and the output has no trailing newline.
  top.info()->membersAreDevices = 0;
  std::memcpy(top.info()->name, "top", 3);
  EXPECT_EQ(Row(top, FC_ROW_IN_CONTEXT), " 3    Volume  128MB            UnCfged \n top");
}

// `container list` against an emulator whose first read fails: the failure
// is reported, never taken for an empty controller.
class ListFailure : public OpenCliTest {
 protected:
  // The emulator has one adapter with four 1 GiB disks on bus 0. By default it holds one 8 MiB
  // volume on disk 0, which gets number 0, as the listing check below shows.
  explicit ListFailure(const json& containers = json::array({{{"kind", "volume"}, {"disks", {0}}, {"size", "8MiB"}}}))
      : OpenCliTest(OneAdapterConfig(
            0, {{"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}})}, {"containers", containers}})) {}
  // The adapter is closed only while the handle is still set. ClosedAdapterIsReported closes the
  // adapter itself and clears the handle, so it is not closed twice.
  void TearDown() override {
    if (cli.GetCommonInfo()->handle) {
      EXPECT_EQ(FsaCloseAdapter(cli.GetCommonInfo()->handle), 1u);
    }
  }
  // What the command printed, without the interpreter's echo of the line
  // and the empty line after it.
  std::string Run(const char* line) {
    cli.Clear();
    cli.SendLine(CFCString(line));
    std::string out = cli.Out();
    const std::string echo = std::string("Executing: ") + line + " \n";
    // A missing echo is recorded as a failure, but the output is still returned unchanged so the
    // caller's check shows it.
    EXPECT_EQ(out.rfind(echo, 0), 0u) << out;
    if (out.rfind(echo, 0) == 0) out.erase(0, echo.size());
    // Only one trailing newline is dropped. The expected messages that end in ">\n" were therefore
    // printed followed by an empty line.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(ListFailure, PausedControllerIsReported) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(cli.GetCommonInfo()->handle);
  ASSERT_NE(ctx, nullptr);
  // Setting the flag directly makes both the listing and the numbered listing report the pause.
  // Clearing it restores a listing that shows volume 0.
  ctx->paused = 1;  // as the controller's pause event leaves it
  const char* paused = "Command Error: <The controller is paused. It must be resumed before the request can be executed.>\n";
  EXPECT_EQ(Run("container list"), paused);
  EXPECT_EQ(Run("container list 0"), paused);
  ctx->paused = 0;
  EXPECT_NE(Run("container list").find(" 0    Volume"), std::string::npos);
}

TEST_F(ListFailure, TransportFailureIsReported) {
  // The emulator makes the SENDFIB ioctl fail with EIO.
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "500"});
  const std::string out = Run("container list");
  EXPECT_EQ(out.rfind("Command Error: <", 0), 0u) << out;
  // The failure must surface as an error, never as the message for a controller with no
  // containers.
  EXPECT_EQ(out.find("No containers found."), std::string::npos) << out;
}

TEST_F(ListFailure, ClosedAdapterIsReported) {
  ASSERT_EQ(FsaCloseAdapter(cli.GetCommonInfo()->handle), 1u);
  const std::string out = Run("container list");
  // The handle is cleared after the command runs against the closed adapter, so TearDown does not
  // close it a second time.
  cli.GetCommonInfo()->handle = nullptr;
  EXPECT_EQ(out, "Command Error: <The handle used in the call is not valid for this process.>\n");
}

// A container that another names and that is gone, as the controller's
// records name it (the source of a snapshot, a member, a container of a
// reconfiguration): the listing says so where it would show it, and goes on
// with the other containers.
class ListGoneRelation : public ListFailure {
 protected:
  // Container 0 is a stripe of mirrors over all four disks, and 3 reconfigures volume 1 into
  // volume 2. Volume 5 is the snapshot source and volume 6 its backing store.
  ListGoneRelation()
      : ListFailure(json::parse(R"([
          {"kind":"stripe-of-mirrors","number":0,"disks":[0,1,2,3],"size":"16MiB"},
          {"kind":"volume","number":1,"disks":[0],"size":"16MiB"},{"kind":"volume","number":2,"disks":[1],"size":"16MiB"},
          {"kind":"reconfiguring","number":3,"from":1,"to":2},
          {"kind":"volume","number":5,"disks":[2],"size":"16MiB"},{"kind":"volume","number":6,"disks":[3],"size":"64MiB"},
          {"kind":"snapshot-pair","source":5,"backing":6}])")) {}
};

TEST_F(ListGoneRelation, IsNamedAndTheListingGoesOn) {
  const struct {
    const char* name;
    std::vector<std::string> word;  // ct COMMAND OFFSET VALUE: the records' word naming container 40
    const char* command;
    std::vector<std::string> shown;  // in order
  } cases[] = {
      {"snapshot source", {"ct", "178", "540", "40"}, "container list",
       {" 3    Reconf", " 5    --  Snapshot source container 40 was not found\n\n", " 6+60 Volume"}},
      {"snapshot store", {"ct", "178", "544", "40"}, "container list 6",
       {" 6    --  Snapshot backing container 40 was not found\n\n"}},
      {"member", {"ct", "3", "40", "40"}, "container list 0",
       {" 0    Stripe", "     --  Member container 40 was not found\n     --  Member container 40 was not found\n"}},
      {"reconfiguration destination", {"ct", "178", "544", "40"}, "container list /full=TRUE 3",
       {" 3    Reconf", "     --  Reconfiguration container 40 was not found\n", " 1    Volume"}},
  };
  // Each case forces one word of the records to name container 40, which does not exist, and runs
  // the command. The injection is then cleared so the next case sees the intact records. No error
  // may be printed, and each expected part must appear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> force{"force-word", "0"};
    force.insert(force.end(), c.word.begin(), c.word.end());
    force.push_back("0");
    emu.Control(force);
    const std::string out = Run(c.command);
    emu.Control({"clear-injections"});
    EXPECT_EQ(out.find("Command Error"), std::string::npos) << out;
    size_t at = 0;
    for (const std::string& part : c.shown) {
      // Each search starts where the previous part was found, so the parts must appear in the
      // listed order.
      at = out.find(part, at);
      ASSERT_NE(at, std::string::npos) << part << " in\n" << out;
    }
  }
}

}  // namespace
