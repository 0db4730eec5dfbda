// The event thread's start and stop without a controller: a thread that
// finds no receive slot makes the start fail with its status, and the stop
// that follows gives back the semaphores only once the thread is done.
#include <gtest/gtest.h>

#include "api/fa_context.h"
#include "api/fa_internal.h"

namespace {

// A context without a device channel: its thread cannot open a receive slot.
TEST(EventThread, StartWithoutAReceiveSlotFailsAndLeavesNothing) {
  for (int round = 0; round < 50; ++round) {
    FSAAPI_CONTEXT ctx;
    ctx.connectionKind = FSA_CONN_LOCAL;
    ctx.simulatorFlag = 0;
    FSA_STATUS thrown = 0;
    try {
      AIF_StartThreadProcessing(&ctx);
    } catch (FSA_STATUS status) {
      thrown = status;
    }
    ASSERT_EQ(thrown, 6u) << "round " << round;
    // The thread is done with the context and its semaphores: they go at
    // the end of the round (AddressSanitizer reports any later use).
    EXPECT_EQ(ctx.aif.started.load(), 0u);
    EXPECT_EQ(ctx.aif.endedSema, nullptr);
    EXPECT_EQ(ctx.aif.startSema, nullptr);
    EXPECT_EQ(ctx.aif.threadSlot.load(), nullptr);
  }
}

}  // namespace
