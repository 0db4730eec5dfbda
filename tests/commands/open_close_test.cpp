// The open, close and console commands run in this process through the
// interpreter, against a controller emulator: prompt, shared adapter state,
// banners, refusals, and what is left open afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/api_emulator.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_context.h"
#include "cli/fc_std_util.h"
#include "cli/fc_tables.h"
#include "commands/fc_handlers.h"
#include "commands/recording_cli.h"
#include "port/faux_threads.h"
#include "port/fsa_fib.h"
#include "support/wait_until.h"

namespace {

// The interpreter as the program sets it up, without a console.
class TestCli : public RecordingCli {
 public:
  TestCli() {
    AddTablePointer(&CommandTableForNonAdpt);
    AddTablePointer(&CommandTableForStd);
    SetCurrentContext();
  }
  ~TestCli() override {
    if (GetCommonInfo()->handle) FsaCloseAdapter(GetCommonInfo()->handle);
  }
  std::string Prompt() const {
    CFCString p;
    GetPrompt(p);
    return p.GetString();
  }
  // Runs a line and answers what it printed.
  std::string Run(const char* line) {
    Clear();
    SendLine(CFCString(line));
    return Out();
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr int kIndex = 0;

TEST(OpenCommand, ReadWriteOpenSetsPromptStateAndContext) {
  ApiEmulator emu(OneAdapterConfig(kIndex, {{"info", {{"19", 4}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  const u32 contextBefore = cli.GetCurrentContext();
  std::string out = cli.Run("open qvd0");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  CFCCommonCommandInfo* common = cli.GetCommonInfo();
  ASSERT_NE(common->handle, nullptr);
  EXPECT_EQ(cli.Prompt(), "QVD0> ");
  EXPECT_EQ(cli.GetClusteredCount(), 1u);
  EXPECT_EQ(cli.GetClusteredSerials()[0], common->generalInfo.serialNumber);
  EXPECT_EQ(common->generalInfo.accessMode, static_cast<u32>(FSA_ACC_READ_WRITE));
  EXPECT_EQ(common->generalInfo.replyWord19, 4u);
  // A controller without a battery: the battery rows are no longer offered.
  EXPECT_NE(cli.GetCurrentContext(), contextBefore);
  EXPECT_EQ(cli.GetCurrentContext() & 0x80000u, 0u);

  out = cli.Run("close");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_EQ(common->handle, nullptr);
  EXPECT_EQ(cli.Prompt(), "VRENCMD> ");
  EXPECT_EQ(cli.GetCurrentContext(), contextBefore);
  emu.ExpectNothingLeft();
}

TEST(OpenCommand, ReadOnlySwitchOpensReadOnly) {
  ApiEmulator emu(OneAdapterConfig(kIndex));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  cli.Run("open /readonly qvd0");
  ASSERT_NE(cli.GetCommonInfo()->handle, nullptr);
  EXPECT_EQ(cli.GetCommonInfo()->generalInfo.accessMode, static_cast<u32>(FSA_ACC_READ_ONLY));
  EXPECT_EQ(cli.Prompt(), "QVD0> ");
}

TEST(OpenCommand, FailedOpenReportsAndLeavesNothingOpen) {
  ApiEmulator emu(OneAdapterConfig(kIndex));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  cli.Run("open qvd0");
  ASSERT_NE(cli.GetCommonInfo()->handle, nullptr);
  // The open adapter is closed before the next one is tried.
  std::string out = cli.Run("open qvd9");
  EXPECT_TRUE(Contains(out, "Command Error: <The requested controller does not exist.>\n")) << out;
  EXPECT_EQ(cli.GetCommonInfo()->handle, nullptr);
  EXPECT_EQ(cli.Prompt(), "VRENCMD> ");
  emu.ExpectNothingLeft();

  out = cli.Run("open foo0");
  EXPECT_TRUE(Contains(out, "Command Error: <The requested controller is of the wrong type.>\n")) << out;
}

TEST(OpenCommand, OpenWhileOpenReplacesTheAdapter) {
  ApiEmulator emu(OneAdapterConfig(kIndex));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  cli.Run("open qvd0");
  void* first = cli.GetCommonInfo()->handle;
  std::string out = cli.Run("open QvD0");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_NE(cli.GetCommonInfo()->handle, nullptr);
  EXPECT_NE(cli.GetCommonInfo()->handle, first);
  EXPECT_EQ(cli.Prompt(), "QVD0> ");
  EXPECT_TRUE(emu.Process().WaitForCounter("descriptors", 1)) << emu.Process().Query({"counters"});
}

TEST(OpenCommand, MaintenanceBanner) {
  nlohmann::json ct{{"maintenance", 1}};
  ApiEmulator emu(OneAdapterConfig(kIndex, {{"settings", ct}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  std::string out = cli.Run("open qvd0");
  EXPECT_TRUE(Contains(out, "************* Adapter In Maintenance Mode *************\n")) << out;
  cli.Clear();
  EXPECT_EQ(CheckAdapterOpen(&cli), 1);
  EXPECT_EQ(cli.Out(), "************* Adapter In Maintenance Mode *************\n");
}

TEST(OpenCommand, ClusteringWithoutPartnerStillOpens) {
  ApiEmulator emu(OneAdapterConfig(kIndex, {{"info", {{"15", 1}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  // Without clusterforall a clustered adapter is refused on this host.
  {
    TestCli cli;
    std::string out = cli.Run("open qvd0");
    EXPECT_TRUE(Contains(out, "Command Error: <")) << out;
    EXPECT_EQ(cli.GetCommonInfo()->handle, nullptr);
  }
  clusterForAll = 1;
  TestCli cli;
  std::string out = cli.Run("open qvd0");
  clusterForAll = 0;
  EXPECT_TRUE(Contains(out, "************* Couldn't Open Partner Adapter *************\n")) << out;
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_NE(cli.GetCommonInfo()->handle, nullptr);
  EXPECT_EQ(cli.Prompt(), "QVD0> ");
}

TEST(OpenCommand, ConflictingSwitchesCloseTheOldAdapter) {
  ApiEmulator emu(OneAdapterConfig(kIndex));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  cli.Run("open qvd0");
  ASSERT_NE(cli.GetCommonInfo()->handle, nullptr);
  // The parser never offers /snapshot; the handler still refuses the pair.
  CParamValueArray params;
  CParamString name;
  name = "qvd0";
  CParamValue nameValue(&name);
  params.AddParameter(&nameValue);
  CParamBool yes;
  yes = 1;
  CParamValue yesValue(&yes);
  params.AddSwitch(&yesValue, CFCString("/readonly"));
  params.AddSwitch(&yesValue, CFCString("/snapshot"));
  cli.Clear();
  EXPECT_EQ(DoOpen(&cli, params), 0);
  EXPECT_EQ(cli.Out(), "Command Error: <Conflicting switch settings.>\n");
  EXPECT_EQ(cli.GetCommonInfo()->handle, nullptr);
  EXPECT_EQ(cli.Prompt(), "VRENCMD> ");
  emu.ExpectNothingLeft();
}

TEST(SupportRoutines, OnAnOpenAdapter) {
  ApiEmulator emu(OneAdapterConfig(kIndex, {{"settings", {{"serialNumber", 0x5151}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  TestCli cli;
  cli.Run("open qvd0");
  void* handle = cli.GetCommonInfo()->handle;
  ASSERT_NE(handle, nullptr);
  cli.Clear();

  // A single adapter: no partner number means the adapter itself.
  CParamInt none;
  EXPECT_EQ(CheckAdapterPartner(&cli, &none), handle);
  EXPECT_EQ(CheckAdapterPartner(&cli, nullptr), handle);
  CParamInt zero;
  zero = 0;
  EXPECT_EQ(CheckAdapterPartner(&cli, &zero), handle);

  // A container given by number gets the owning adapter's serial number.
  CParamContainer container;
  int pos = 0;
  ASSERT_TRUE(container.Parse(CFCString("3"), pos));
  EXPECT_EQ(FixUpExistingContainer(&cli, container), 1);
  tag_FSA_CONTAINER id = container;
  EXPECT_EQ(id.number, 3u);
  EXPECT_NE(id.adapterSerialNumber, 0u);
  EXPECT_EQ(id.adapterSerialNumber, cli.GetCommonInfo()->generalInfo.serialNumber);

  // A destination not given takes the serial number it is meant for.
  CParamContainer destination;
  EXPECT_EQ(FixUpNewContainer(&cli, destination, 0x77), 1);
  EXPECT_EQ(destination.GetContainerSerialNumber(), 0x77u);
  EXPECT_EQ(cli.Out(), "");

  CParamContainer unused;
  EXPECT_EQ(FixUpExistingContainer(&cli, unused), 1);
  EXPECT_FALSE(unused.Specified());
}

TEST(SupportRoutines, WaitingForATaskOnTheController) {
  ApiEmulator emu(OneAdapterConfig(kIndex, {{"disks", {{{"bus", 0}, {"target", 0}}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  struct Case {
    const char* end;  // the control verb that ends the task
    const char* out;
  } cases[] = {
      {"job-finish", ""},
      {"job-fail", "\nThe disk verify task failed to completed successfully\n"},
  };
  for (const Case& c : cases) {
    TestCli cli;
    cli.Run("open qvd0");
    ASSERT_NE(cli.GetCommonInfo()->handle, nullptr);
    // A verify of the disk at bus 0, ID 0 (job type 3, internal id 0).
    std::string id = emu.Control({"job-start", "0", "3", "0", "1000"});
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    // The task's first report, then no other while the clock stands still.
    auto statusShown = [&cli] { return WaitUntil([&cli] { return !cli.Status().empty(); }); };
    ASSERT_TRUE(statusShown());
    cli.Clear();
    FSA_STORAGE_DEVICE disk{};
    FSA_STATUS status = 0;
    std::thread waiter([&] { status = CliWaitForTask(&cli, FSA_TASK_SCSI_VERIFY, 0, nullptr, &disk); });
    // Watching the task makes it report its state at once: then it may end.
    EXPECT_TRUE(statusShown());
    emu.Control({c.end, "0", id});
    waiter.join();
    EXPECT_EQ(status, 1u) << c.end;
    EXPECT_EQ(cli.Out(), c.out) << c.end;
  }
}

// The number of job-report requests the emulator has been sent.
int JobReportRequests(ApiEmulator& emu) {
  int n = 0;
  for (const nlohmann::json& e : emu.RequestLog())
    if (e.contains("fib") && e["fib"]["Command"] == AifRequest && !e["fib"]["words"].empty() &&
        e["fib"]["words"][0] == AifReqJobReport)
      ++n;
  return n;
}

// A task wait asks the controller again every 20 ms instead of every 5 s.
bool TaskPollsQuickly(unsigned limitMs) {
  if (limitMs != 5000) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return true;
}

// A wait that can no longer read its task (the controller gone while the
// task runs) ends the command with that failure as its error, for the
// wait of a disk's task and for the wait on a container.
TEST(SupportRoutines, AWaitThatLosesTheControllerSaysSo) {
  ApiEmulator emu(OneAdapterConfig(
      kIndex, {{"disks", {{{"bus", 0}, {"count", 3}, {"size", "1GiB"}}}},
               {"containers", {{{"kind", "raid5"}, {"number", 1}, {"disks", {0, 1, 2}}, {"size", "64MiB"}}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  for (const char* line : {"disk verify /wait (0,0,0)", "container scrub /wait 1"}) {
    // The task of the line before ends first.
    const nlohmann::json jobs = nlohmann::json::parse(emu.Control({"jobs", "0"}));
    for (const nlohmann::json& job : jobs["jobs"]) emu.Control({"job-finish", "0", std::to_string(job["id"].get<u32>())});
    TestCli cli;
    cli.Run("open qvd0");
    ASSERT_NE(cli.GetCommonInfo()->handle, nullptr);
    emu.Control({"request-log", "clear"});
    FAUX_WAIT_LIMIT_HOOK previous = faux_SetWaitLimitHook(TaskPollsQuickly);
    std::string out;
    std::thread command([&] { out = cli.Run(line); });
    // Once the wait asks for its task again and again, the controller goes.
    const bool polling = WaitUntil([&] { return JobReportRequests(emu) >= 3; });
    emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "ENODEV", "0", std::to_string(AifRequest)});
    command.join();
    faux_SetWaitLimitHook(previous);
    emu.Control({"clear-injections"});
    EXPECT_TRUE(polling) << line;
    EXPECT_TRUE(Contains(out, "Command Error: <")) << line << "\n" << out;
  }
}

// The emulator of the test below, and its registration of a wait's watch:
// two transport errors are injected just before it, so that the watch's
// first reports and then the wait itself cannot be read.
ApiEmulator* g_lossyEmulator = nullptr;
FSA_STATUS RegisterBeforeTwoLosses(void* handle, u32 task, u32 step, FSA_TASK_CALLBACK callback, void* data) {
  if (callback != nullptr)
    g_lossyEmulator->Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "2", std::to_string(AifRequest)});
  return FsaGetTaskProgress(handle, task, step, callback, data);
}

// A wait ended by transport errors while its task runs on leaves no watch
// behind: the task's later reports reach only the registrations that are
// still there, and the adapter closes.
TEST(SupportRoutines, AWaitEndedByTransportErrorsLeavesNoWatch) {
  ApiEmulator emu(OneAdapterConfig(kIndex, {{"disks", {{{"bus", 0}, {"target", 0}}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  g_lossyEmulator = &emu;
  TestCli cli;
  cli.Run("open qvd0");
  void* handle = cli.GetCommonInfo()->handle;
  ASSERT_NE(handle, nullptr);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ASSERT_NE(ctx, nullptr);
  const u32 registered = ctx->taskCallbacks.count;  // the interpreter's own, for every task
  std::string id = emu.Control({"job-start", "0", "3", "0", "1000", "100"});
  id = id.substr(0, id.find('\n'));
  const FC_TASK_CALLS calls{FsaWaitForTaskComplete, FsaGetTaskList, FsaGetTaskDetails, RegisterBeforeTwoLosses};
  FSA_STORAGE_DEVICE disk{};
  EXPECT_NE(CliWaitForTaskWith(&cli, calls, FSA_TASK_SCSI_VERIFY, 0, nullptr, &disk), 1u);
  EXPECT_EQ(ctx->taskCallbacks.count, registered);
  // The task reports on to its end.
  cli.Clear();
  for (int i = 0; i < 12; ++i) emu.Control({"step-clock", "1000"});
  EXPECT_TRUE(WaitUntil([&] { return Contains(cli.Status(), "DNE"); })) << cli.Status();
  const std::string closed = cli.Run("close");
  EXPECT_FALSE(Contains(closed, "Command Error")) << closed;
  EXPECT_EQ(cli.GetCommonInfo()->handle, nullptr);
  g_lossyEmulator = nullptr;
}

TEST(CloseCommand, WithoutAnAdapter) {
  TestCli cli;
  std::string out = cli.Run("close");
  EXPECT_TRUE(Contains(out, "Command Error: <Adapter must be opened before this command is used.>\n")) << out;
  EXPECT_EQ(cli.Prompt(), "VRENCMD> ");
}

TEST(OpenCloseCommands, OnlyWhileTheInterpreterOwnsTheAdapter) {
  TestCli cli;
  cli.GetCommonInfo()->ownsAdapter = 0;
  CParamValueArray none;
  EXPECT_EQ(DoOpen(&cli, none), 0);
  EXPECT_EQ(cli.Out(), "Command not found.\n");
  cli.Clear();
  cli.GetCommonInfo()->handle = reinterpret_cast<void*>(4096);
  EXPECT_EQ(DoClose(&cli, none), 0);
  EXPECT_EQ(cli.Out(), "Command not found.\n");
  cli.Clear();
  // exit neither closes nor ends the program then.
  EXPECT_EQ(DoExit(&cli, none), 0);
  EXPECT_EQ(cli.Out(), "Command not found.\n");
  EXPECT_EQ(cli.GetExitRequested(), 0);
  cli.GetCommonInfo()->handle = nullptr;
}

TEST(ConsoleCommands, ToggleMoreHistorySizeResetWindow) {
  TestCli cli;
  CParamValueArray none;
  const int paging = cli.GetPagingPrompt();
  EXPECT_EQ(DoToggleMore(&cli, none), 1);
  EXPECT_EQ(cli.GetPagingPrompt(), !paging);
  EXPECT_EQ(DoToggleMore(&cli, none), 1);
  EXPECT_EQ(cli.GetPagingPrompt(), paging);
  const char* on = "     <Press any key to continue> has been turned on.\n";
  const char* off = "     <Press any key to continue> has been turned off.\n";
  EXPECT_EQ(cli.Out(), paging ? std::string(off) + on : std::string(on) + off);

  struct Case {
    const char* line;
    int size;
    const char* text;
  } cases[] = {
      {"history_size 0", 0, "\t\tHistory size has been set to 0\n"},
      {"history_size 25", 25, "\t\tHistory size has been set to 25\n"},
      // More than the size's int holds is refused, not cut to its low bits.
      {"history_size 0x100000001", 25, "Command Error: <One of the parameters specified is bad.>\n"},
  };
  for (const Case& c : cases) {
    std::string out = cli.Run(c.line);
    EXPECT_TRUE(Contains(out, c.text)) << out;
    EXPECT_EQ(cli.GetHistorySize(), c.size);
  }
  std::string out = cli.Run("reset_window");
  EXPECT_FALSE(Contains(out, "Error")) << out;
}

}  // namespace
