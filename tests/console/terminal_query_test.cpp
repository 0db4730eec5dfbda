// The port layer's terminal queries that the console's key wait relies on:
// standard input read through a pipe that fills, drains and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "port/faux_term.h"

namespace {

// Puts the read end of a fresh pipe on standard input for the test's life.
class PipedStdin : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = dup(STDIN_FILENO);
    ASSERT_GE(saved_, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    writer_ = fds[1];
  }
  void TearDown() override {
    if (writer_ >= 0) close(writer_);
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
  }
  int saved_ = -1;
  int writer_ = -1;
};

}  // namespace

TEST_F(PipedStdin, WaitForInputTellsWaitingInputFromNoneAndFromTheEnd) {
  EXPECT_EQ(faux_TermIsInteractive(), 0);
  // Nothing typed yet: the wait runs out.
  EXPECT_EQ(faux_TermWaitForInput(0), 0);
  EXPECT_EQ(faux_TermWaitForInput(20), 0);

  ASSERT_EQ(write(writer_, "k", 1), 1);
  EXPECT_EQ(faux_TermWaitForInput(20), 1);
  // A key that waits is still reported once the writer is gone.
  close(writer_);
  writer_ = -1;
  EXPECT_EQ(faux_TermWaitForInput(20), 1);
  char key = 0;
  ASSERT_EQ(read(STDIN_FILENO, &key, 1), 1);
  EXPECT_EQ(key, 'k');
  // Drained and closed: the input has ended, at once, without waiting out the time.
  EXPECT_EQ(faux_TermWaitForInput(-1), -1);
  EXPECT_EQ(faux_TermWaitForInput(10000), -1);
}
