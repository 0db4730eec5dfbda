// The emulator's dispatch tables: the FIBs it answers itself, the header
// checks, unknown commands and rows that other files register.
#include <cerrno>
#include <cstring>
#include <ostream>

#include <gtest/gtest.h>

#include "ctlemu/firmware/dispatch.h"
#include "port/fsa_ioctl.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

class NoServices : public EmulatorServices {
 public:
  void RaiseEvent(int, const _FIB&) override { ++raised; }
  u64 NowMs() const override { return 0; }
  int raised = 0;
};

// Builds a request FIB for `command` with a payload size of `size` and no preset payload words,
// because the list passed to RequestFib is empty.
_FIB Request(u16 command, u16 size) { return RequestFib(command, size, {}); }

class DispatchTest : public ::testing::Test {
 protected:
  // Handlers are registered before each test so that the dispatch table holds the built-in rows.
  // RegisteredRowsAreFound adds one more row on top of them.
  void SetUp() override { RegisterBuiltinHandlers(); }
  // Dispatches `fib` against this fixture's adapter and services. The return value is the
  // errno-style result of the dispatch, while firmware statuses are written into the payload
  // words.
  int Run(_FIB& fib) {
    FibCall call{adapter, fib, services};
    return DispatchFib(call);
  }
  AdapterModel adapter = DefaultAdapter(0);
  NoServices services;
};

TEST_F(DispatchTest, AdapterInformationCarriesTheModelsWords) {
  // These words are set in the model before the request is sent, so the reply shows that they are
  // copied from the model and not fixed in the handler.
  adapter.identity.info[AIW_CLUSTER_MODE] = 2;
  adapter.identity.info[AIW_WORD17] = 77;
  _FIB fib = Request(RequestAdapterInfo, 4);
  ASSERT_EQ(0, Run(fib));
  // This test sets neither the platform word nor the OEM word, so both come from what
  // DefaultAdapter(0) holds.
  EXPECT_EQ(19u, FibPayloadWord(fib, AIW_PLATFORM));
  EXPECT_EQ(2u, FibPayloadWord(fib, AIW_CLUSTER_MODE));
  EXPECT_EQ(77u, FibPayloadWord(fib, AIW_WORD17));
  EXPECT_EQ(3u, FibPayloadWord(fib, AIW_OEM));
}

TEST_F(DispatchTest, CheckRevisionAnswersAcceptAndSoftwareRevision) {
  adapter.identity.softwareAccept = 0;
  adapter.identity.softwareRevision.build = 2119;
  // The 12-byte payload has 4 written into word 0 before dispatch. The reply overwrites word 0
  // with softwareAccept (0) and puts the build number in word 2.
  _FIB fib = Request(CheckRevision, 12);
  FibSetPayloadWord(fib, 0, 4);
  ASSERT_EQ(0, Run(fib));
  EXPECT_EQ(0u, FibPayloadWord(fib, 0));
  EXPECT_EQ(2119u, FibPayloadWord(fib, 2));
  // A 4-byte payload has no room for the reply, so the whole call is refused with EINVAL instead
  // of a firmware status.
  _FIB shortFib = Request(CheckRevision, 4);
  EXPECT_EQ(EINVAL, Run(shortFib));
}

TEST_F(DispatchTest, PausedAnswerFollowsTheModel) {
  _FIB fib = Request(IsAdapterPaused, 4);
  ASSERT_EQ(0, Run(fib));
  EXPECT_EQ(0u, FibPayloadWord(fib, 0));
  // The same FIB is sent a second time, and its answer follows the changed model, so nothing from
  // the first answer is kept.
  adapter.identity.paused = 1;
  ASSERT_EQ(0, Run(fib));
  EXPECT_EQ(1u, FibPayloadWord(fib, 0));
}

// One malformed header. Each listed case changes a single field from struct type 1, size 4 and
// sender size 512.
struct HeaderCase {
  u8 structType;
  u16 size;
  u16 senderSize;
};
// gtest calls PrintTo to show a failing parameter in readable form.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << "type " << int(c.structType) << " size " << c.size << " sender " << c.senderSize;
}

class BadHeader : public DispatchTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BadHeader, IsRefusedWithEINVAL) {
  _FIB fib = Request(RequestAdapterInfo, GetParam().size);
  fib.StructType = GetParam().structType;
  fib.SenderSize = GetParam().senderSize;
  EXPECT_EQ(EINVAL, Run(fib));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHeader,
                         ::testing::Values(HeaderCase{2, 4, 512}, HeaderCase{0, 4, 512}, HeaderCase{1, 481, 512},
                                           HeaderCase{1, 0xFFFF, 512}, HeaderCase{1, 4, 0}));

TEST_F(DispatchTest, UnknownCommandsAreAnsweredWithAFirmwareStatus) {
  // Command numbers 0, 999 and the u16 maximum are all answered with transport success and
  // kFirmwareInvalidCommand in word 0.
  for (u16 command : {u16{0}, u16{999}, u16{0xFFFF}}) {
    _FIB fib = Request(command, 8);
    FibSetPayloadWord(fib, 1, 42);
    EXPECT_EQ(0, Run(fib));
    EXPECT_EQ(kFirmwareInvalidCommand, FibPayloadWord(fib, 0));
    // Word 1 still holds the 42 written before dispatch, so an unknown command writes only the
    // status word.
    EXPECT_EQ(42u, FibPayloadWord(fib, 1));
  }
  // Container commands are dispatched again on payload word 0, and a method number that has no row
  // gets the same invalid-command status.
  _FIB container = Request(ContainerCommand, 464);
  FibSetPayloadWord(container, 0, 77);  // a method nobody registered
  EXPECT_EQ(0, Run(container));
  EXPECT_EQ(kFirmwareInvalidCommand, FibPayloadWord(container, 0));
}

TEST_F(DispatchTest, RegisteredRowsAreFound) {
  // Row 90 is added for this test. Its handler writes a status and a marker word, raises an event
  // through the services and sets `changed`, and the test checks all of these after dispatch.
  RegisterContainerMethod(90, "TestMethod", [](FibCall& call) {
    FibSetPayloadWord(call.fib, 0, 0);
    FibSetPayloadWord(call.fib, 1, 123);
    call.services.RaiseEvent(call.adapter.index, call.fib);
    call.changed = true;
    return 0;
  });
  _FIB fib = Request(ContainerCommand, 464);
  FibSetPayloadWord(fib, 0, 90);
  // The call is built here instead of through Run so that its `changed` flag can still be read
  // after dispatch.
  FibCall call{adapter, fib, services};
  EXPECT_EQ(0, DispatchFib(call));
  EXPECT_EQ(123u, FibPayloadWord(fib, 1));
  EXPECT_TRUE(call.changed);
  EXPECT_EQ(1, services.raised);
}

// Each of the seven names is looked up both bare and with the FSACTL_ prefix, and its code maps
// back to the bare name.
TEST(IoctlNames, BothWaysForAllSeven) {
  u32 code = 0;
  for (const char* name : {"SENDFIB", "OPEN_GET_ADAPTER_FIB", "GET_NEXT_ADAPTER_FIB", "CLOSE_GET_ADAPTER_FIB",
                           "MINIPORT_REV_CHECK", "QUERY_DISK", "DELETE_DISK"}) {
    ASSERT_TRUE(IoctlCodeFromName(name, &code)) << name;
    EXPECT_EQ(name, IoctlName(code));
    ASSERT_TRUE(IoctlCodeFromName(std::string("FSACTL_") + name, &code));
  }
  // A leading fragment of a name is not accepted, and a code that is not in the table maps to an
  // empty name.
  EXPECT_FALSE(IoctlCodeFromName("SEND", &code));
  EXPECT_EQ("", IoctlName(0x1234));
}

}  // namespace
}  // namespace ctlemu
