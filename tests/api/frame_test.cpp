// The library frame without a controller: handles, access classes, the
// entry sequence's refusals, revisions, adapter types, the no-adapter
// general information and the fixed answers of this platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_revision.h"
#include "port/faux_sync.h"
#include "port/fsa_fib.h"

namespace {

// Handles are numbered from 4096, and a deleted number is not handed out again while the library
// stays loaded. FsaUnloadAPI first empties the table and resets the counter, so the expected
// numbers do not depend on earlier tests.
TEST(HandleTable, HandlesStartAt4096AndAreNeverReused) {
  FsaUnloadAPI();
  FSAAPI_CONTEXT a, b, c;
  u32 h1 = UtilCreateHandle(&a);
  u32 h2 = UtilCreateHandle(&b);
  EXPECT_EQ(h1, 4096u);
  EXPECT_EQ(h2, 4097u);
  // Deleting h1 (4096) frees its entry, but the next handle is still 4098. A stale h1 therefore
  // looks up as null instead of resolving to c.
  UtilDeleteHandle(FsaHandleFromNumber(h1));
  u32 h3 = UtilCreateHandle(&c);
  EXPECT_EQ(h3, 4098u);
  EXPECT_EQ(UtilGetContextFromHandle(FsaHandleFromNumber(h1)), nullptr);
  EXPECT_EQ(UtilGetContextFromHandle(FsaHandleFromNumber(h2)), &b);
  EXPECT_EQ(UtilGetContextFromHandle(FsaHandleFromNumber(h3)), &c);
  // Unloading drops every registered context, so h2 no longer resolves even though b itself is
  // still alive.
  FsaUnloadAPI();
  EXPECT_EQ(UtilGetContextFromHandle(FsaHandleFromNumber(h2)), nullptr);
  EXPECT_EQ(UtilCreateHandle(&a), 4096u) << "unloading resets the counter";
  FsaUnloadAPI();
}

// Twenty-five contexts make the table grow beyond ten entries. Deleting every third handle
// (indexes 0, 3, ..., 24, nine in all) checks that each of the other sixteen still resolves to its
// own context.
TEST(HandleTable, GrowsPastTenAndKeepsEveryEntryAfterDeletes) {
  FsaUnloadAPI();
  // The vector is sized once and never resized, so the addresses given to UtilCreateHandle stay
  // valid for the whole test.
  std::vector<FSAAPI_CONTEXT> contexts(25);
  std::vector<u32> handles;
  for (auto& ctx : contexts) handles.push_back(UtilCreateHandle(&ctx));
  // Deleting moves the last entry into the hole; every other lookup holds.
  for (size_t i = 0; i < handles.size(); i += 3) UtilDeleteHandle(FsaHandleFromNumber(handles[i]));
  for (size_t i = 0; i < handles.size(); i++) {
    FSAAPI_CONTEXT* expected = (i % 3 == 0) ? nullptr : &contexts[i];
    EXPECT_EQ(UtilGetContextFromHandle(FsaHandleFromNumber(handles[i])), expected) << i;
  }
  // The close form of the lookup returns the context and also takes the handle out of the table,
  // as the null lookup after it shows.
  EXPECT_EQ(UtilGetContextFromHandleForClose(FsaHandleFromNumber(handles[1])), &contexts[1]);
  EXPECT_EQ(UtilGetContextFromHandle(FsaHandleFromNumber(handles[1])), nullptr);
  FsaUnloadAPI();
}

// Each row pairs an access class with the context modes it accepts and the status it gives for any
// other mode.
struct ClassRow {
  FSA_ACCESS_CLASS cls;
  const char* accepted;  // one character per mode 0..9: '1' accepted
  // The refusal code differs per class (123, 122 or 124), so a caller can tell which class
  // refused.
  FSA_STATUS refusal;
};

// For example, the read-write class accepts only modes 1, 3 and 6 and answers 122 for the other
// seven. The low-level class refuses modes 0, 4, 5 and 7 with 124.
const ClassRow kClasses[] = {
    {FSA_CLASS_ANY_OPEN, "1111111011", 123},
    {FSA_CLASS_READ_WRITE, "0101001000", 122},
    {FSA_CLASS_LOW_LEVEL, "0111001011", 124},
};

TEST(EntrySequence, AccessClasses) {
  for (const ClassRow& row : kClasses) {
    for (u32 mode = 0; mode < 10; mode++) {
      // Status 1 marks an accepted mode; the loops cover all ten modes of all three classes.
      FSA_STATUS expected = row.accepted[mode] == '1' ? 1 : row.refusal;
      EXPECT_EQ(FsaCheckAccessClass(mode, row.cls), expected) << "class " << row.cls << " mode " << mode;
    }
  }
}

// A context registered without a controller: the entry sequence refuses
// before anything would be sent.
class EntryFixture : public ::testing::Test {
 protected:
  // With apiMutex null the entry sequence has no mutex to take. The context is registered in the
  // global handle table here and removed again in TearDown.
  void SetUp() override {
    ctx.apiMutex = nullptr;
    handle = FsaHandleFromNumber(UtilCreateHandle(&ctx));
  }
  void TearDown() override { UtilDeleteHandle(handle); }
  FSAAPI_CONTEXT ctx;
  void* handle = nullptr;
};

// Status 9 answers both a null handle and a number that was never handed out.
TEST_F(EntryFixture, UnknownHandleIsNine) {
  _FIB fib{};
  EXPECT_EQ(FsaSendReceiveFib(nullptr, &fib), 9u);
  EXPECT_EQ(FsaSendReceiveFib(FsaHandleFromNumber(1), &fib), 9u);
  EXPECT_EQ(FsaCloseAdapter(FsaHandleFromNumber(1)), 9u);
}

// A read-only context is refused the low-level FIB call with 124, the low-level class's refusal in
// kClasses. Reading adapter memory through it gives 415.
TEST_F(EntryFixture, ReadOnlyContextIsRefusedLowLevel) {
  ctx.accessMode = FSA_ACC_READ_ONLY;
  _FIB fib{};
  EXPECT_EQ(FsaSendReceiveFib(handle, &fib), 124u);
  EXPECT_EQ(FsaReadAdapterMemory(handle, 0, 16, 1, "/nonexistent/x"), 415u);
}

// A paused context is refused with 129. Once unpaused, a read-write context with two cluster
// entries and an online peer is refused with 512.
TEST_F(EntryFixture, PausedAndPeerOnline) {
  ctx.accessMode = FSA_ACC_READ_WRITE;
  ctx.paused = 1;
  _FIB fib{};
  EXPECT_EQ(FsaSendReceiveFib(handle, &fib), 129u);
  ctx.paused = 0;
  ctx.clusterCount = 2;
  ctx.peerOnline = 1;
  EXPECT_EQ(FsaSendReceiveFib(handle, &fib), 512u);
  ctx.accessMode = FSA_QRT_LL_CLUSTER_MANAGER;
  // The cluster manager passes the peer rule; a simulated flag of 7 then
  // makes the send itself fail, which this call throws.
  ctx.simulatorFlag = 7;
  EXPECT_THROW(FsaSendReceiveFib(handle, &fib), FSA_STATUS);
}

// Without a simulator flag the call answers 514, the same code the platform stubs return. With a
// simulator flag of 1 the answer becomes 31.
TEST_F(EntryFixture, DeviceDriverCallIsNotOffered) {
  ctx.accessMode = FSA_ACC_READ_WRITE;
  EXPECT_EQ(FsaDeviceDriverCall(handle, 1, nullptr, 0, nullptr, 0, nullptr), 514u);
  ctx.simulatorFlag = 1;
  EXPECT_EQ(FsaDeviceDriverCall(handle, 1, nullptr, 0, nullptr, 0, nullptr), 31u);
  u32 delivered = 7;
  // An unknown handle gives 9 and still writes 0 to the delivered count, replacing the 7 set
  // before, so no stale value is left for the caller.
  EXPECT_EQ(FsaSrvWaitAndGetAsyncFib(FsaHandleFromNumber(1), &delivered, nullptr), 9u);
  EXPECT_EQ(delivered, 0u);
}

// A real mutex lets the guard take it. The busy mark is set while the outermost FSA_API_ENTRY
// lives.
TEST_F(EntryFixture, NestedGuardsHoldTheMutexForTheOutermostCall) {
  char name[] = "entry-test";
  ctx.apiMutex = faos_CreateMutex(name);
  ctx.accessMode = FSA_ACC_READ_WRITE;
  {
    FSA_API_ENTRY outer(handle, FSA_CLASS_ANY_OPEN);
    ASSERT_EQ(outer.Status(), 1u);
    EXPECT_EQ(ctx.busy, 1);
    {
      FSA_API_ENTRY inner(handle, FSA_CLASS_ANY_OPEN);
      ASSERT_EQ(inner.Status(), 1u);
      // The nested guard does not take the mutex a second time; its MutexGuard reports an Owner of
      // 0.
      EXPECT_EQ(inner.MutexGuard()->Owner(), 0);
    }
    // Leaving the inner scope must not clear busy; only the outer guard's end does, as checked
    // after the block.
    EXPECT_EQ(ctx.busy, 1);
  }
  EXPECT_EQ(ctx.busy, 0);
  // Mode 2 runs without the mutex and leaves no busy mark behind.
  ctx.accessMode = FSA_ACC_LL_READ_ONLY;
  {
    FSA_API_ENTRY entry(handle, FSA_CLASS_LOW_LEVEL);
    ASSERT_EQ(entry.Status(), 1u);
  }
  EXPECT_EQ(ctx.busy, 0);
}

// The cluster table holds only this context: entry 0 carries its own handle number and serial
// 0x1234, and the count is 1.
TEST(ClusterLookups, SingleAdapterContext) {
  FSAAPI_CONTEXT ctx;
  u32 h = UtilCreateHandle(&ctx);
  ctx.cluster[0] = FSA_CLUSTER_ENTRY{h, 0x1234, 0xFAFAF001};
  ctx.clusterCount = 1;
  void* handle = FsaHandleFromNumber(h);
  u32 serials[16] = {}, count = 0;
  // A size of 64 holds the single serial, while 3 is too small for one and gives 5.
  EXPECT_EQ(FsaGetClusteredAdapters(handle, &count, serials, 64), 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(serials[0], 0x1234u);
  EXPECT_EQ(FsaGetClusteredAdapters(handle, &count, serials, 3), 5u);
  void* out = handle;
  // Index 1 lies past the single entry, so the call gives 3 and clears the output to null. An
  // unknown serial below likewise gives 3 and resets the index to 0.
  EXPECT_EQ(FsaGetHandleFromIndex(handle, 1, &out), 3u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(FsaGetHandleFromSerial(handle, 0x1234, &out), 1u);
  EXPECT_EQ(out, handle);
  u32 index = 9;
  EXPECT_EQ(FsaGetIndexFromSerial(handle, 0x9999, &index), 3u);
  EXPECT_EQ(index, 0u);
  u32 serial = 0;
  EXPECT_EQ(FsaGetSerialNumFromIndex(handle, 0, &serial), 1u);
  EXPECT_EQ(serial, 0x1234u);
  // An unregistered handle number gives 9, whatever the index.
  EXPECT_EQ(FsaGetHandleFromIndex(FsaHandleFromNumber(1), 0, &out), 9u);
  UtilDeleteHandle(handle);
}

// a and b are the two revision numbers passed to RevCheckCompatibility, build is the build number,
// and ok is the expected answer.
struct RevRow {
  u32 a, b;
  unsigned long build;
  int ok;
};

// For example, the pair 1,4 is refused at build 2119 and accepted from 2120 on, including 4574 and
// 4575.
const RevRow kRevRows[] = {
    {1, 4, 2119, 0}, {1, 4, 2120, 1}, {1, 4, 4574, 1}, {1, 4, 4575, 1},
    {4, 7, 2119, 0}, {7, 4, 2120, 1}, {4, 6, 2119, 0}, {4, 6, 9999, 1},
    {5, 6, 99, 0},   {6, 5, 100, 1},  {8, 9, 4000, 0}, {2, 6, 256, 0},
};

TEST(Revision, CompatibilityTable) {
  for (const RevRow& r : kRevRows) {
    EXPECT_EQ(RevCheckCompatibility(r.a, r.b, r.build), r.ok) << r.a << "," << r.b << " " << r.build;
  }
  FsaRevision rev{};
  // The packed value 0x02040400 has major 2 in its top byte, dash 0 in its low byte and 4 in each
  // middle byte. The build, 4574, comes back only in rev.
  EXPECT_EQ(RevGetFullRevision(&rev), 0x02040400u);
  EXPECT_EQ(rev.dash, 0);
  EXPECT_EQ(rev.type, 4);
  EXPECT_EQ(rev.minor, 4);
  EXPECT_EQ(rev.major, 2);
  EXPECT_EQ(rev.build, 4574u);
}

struct TypeRow {
  unsigned platform;
  u32 oem;
  u32 type;
};

// The oem value matters only for some platforms: 13 gives 9 with oem 2 but 0 with oem 1, and 19
// gives 10, 11 or 12 for oem 2, 3 or 1. The rows for platforms 0, 11, 16 and 20 map to 0.
const TypeRow kTypeRows[] = {
    {1, 0, 1},  {5, 0, 4},   {6, 9, 4},   {7, 0, 3},  {8, 0, 6},   {9, 0, 5},  {10, 0, 7},
    {12, 0, 8}, {13, 2, 9},  {13, 1, 0},  {14, 2, 14}, {15, 1, 15}, {16, 2, 0}, {17, 1, 17},
    {18, 2, 13}, {19, 2, 10}, {19, 3, 11}, {19, 1, 12}, {20, 3, 0},  {0, 0, 0},  {11, 2, 0},
};

TEST(AdapterType, PlatformAndOemTranslation) {
  for (const TypeRow& r : kTypeRows) {
    EXPECT_EQ(TranslatePLATtoAT(r.platform, r.oem), r.type) << r.platform << "/" << r.oem;
  }
  // Eighteen wide characters hold at most 17 plus the terminator, the length bound checked for
  // types 5 to 17 below.
  wchar_t text[18];
  TranslateAdapterTypeToText(0, text);
  EXPECT_EQ(std::wstring(text), L"No Info");
  TranslateAdapterTypeToText(1, text);
  EXPECT_EQ(std::wstring(text), L"SW Simulator");
  TranslateAdapterTypeToText(2, text);
  EXPECT_EQ(std::wstring(text), L"Hardware");
  TranslateAdapterTypeToText(3, text);
  EXPECT_EQ(std::wstring(text), L"Unknown");
  TranslateAdapterTypeToText(4, text);
  EXPECT_EQ(std::wstring(text), L"Unknown");
  for (u32 t = 5; t <= 17; t++) {
    TranslateAdapterTypeToText(t, text);
    EXPECT_NE(std::wstring(text), L"Unknown");
    EXPECT_LE(std::wstring(text).size(), 17u);
  }
}

// Filling info with 0xAB first shows that each checked field is written by the call, not left over
// from before.
TEST(GeneralInformation, DefaultsWithoutAdapter) {
  FSA_GENERAL_INFO info;
  std::memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(FsaGetGeneralInformation(nullptr, &info), 1u);
  EXPECT_EQ(info.apiRevision.major, 2);
  EXPECT_EQ(info.apiRevision.minor, 4);
  EXPECT_EQ(info.apiRevision.type, 4);
  EXPECT_EQ(info.apiRevision.dash, 0);
  EXPECT_EQ(info.apiRevision.build, 4574u);
  EXPECT_EQ(std::wstring(info.adapterTypeText), L"No Information");
  EXPECT_EQ(info.oemFlavour, 4u);
  EXPECT_EQ(info.hostOSType, 4u);
  EXPECT_EQ(info.serialNumber, 0u);
  EXPECT_EQ(info.numberOfBuses, 0u);
  EXPECT_EQ(info.adapterName[0], 0);
  // An unregistered handle number still returns 1 and the same default revision.
  EXPECT_EQ(FsaGetGeneralInformation(FsaHandleFromNumber(77), &info), 1u);
  EXPECT_EQ(info.apiRevision.build, 4574u);
}

TEST(OsQueries, ThisHostIsUnix) {
  // This host reports OS type 4, which FsaIsUnixOS accepts and FsaIsNTOS rejects; 10 is classed as
  // NT.
  EXPECT_EQ(FsaGetOSType(), 4u);
  EXPECT_EQ(FsaIsUnixOS(4), 1);
  EXPECT_EQ(FsaIsNTOS(4), 0);
  EXPECT_EQ(FsaIsNTOS(10), 1);
  EXPECT_EQ(FsaValidHostOs(), 1u);
}

TEST(PlatformStubs, FixedAnswers) {
  // Several calls have fixed answers on this platform: 514 for the host, mail, core dump and
  // perf-monitor calls, and two calls that throw an FSA_STATUS.
  EXPECT_EQ(FsaEnumHostsA(nullptr, nullptr), 514u);
  EXPECT_EQ(FsaMailSendTestMessageW(nullptr), 514u);
  EXPECT_EQ(FsaForceCoreDump(nullptr), 514u);
  EXPECT_EQ(NetworkNvram(), 66u);
  EXPECT_EQ(FaclExposeContainers(), 1u);
  EXPECT_EQ(FsaNTPreOpenClusterPartnerUpW(), 0u);
  EXPECT_EQ(GetSimulatorInfo(0, nullptr), 0u);
  EXPECT_EQ(NTV_IsDynamicDisk(), 0u);
  EXPECT_EQ(fant_GetDiskNumber(), 0xFFFFFFFFu);
  EXPECT_THROW(faos_NTLinkForContainer(), FSA_STATUS);
  EXPECT_THROW(faos_SendReceiveSynchFIB(nullptr, nullptr), FSA_STATUS);
  EXPECT_EQ(FsaUtilSetAdapPerfMonEnabledA(nullptr, "qvd0", 1), 514u);
}

}  // namespace
