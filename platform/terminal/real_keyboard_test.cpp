#include "platform/terminal/real_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

namespace tolvane {
namespace {

// These run on the real clock; every wait is a few ticks at most.

/// A pipe made before the keyboard that reads its end.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

class PipeKeyboardTest : public ::testing::Test {
 protected:
  void Type(const char* bytes) {
    ASSERT_EQ(write(fds_[1], bytes, strlen(bytes)),
              static_cast<ssize_t>(strlen(bytes)));
  }
  void EndInput() {
    close(fds_[1]);
    fds_[1] = -1;
  }

  Pipe pipe_;
  int* fds_ = pipe_.fds;
  RealClock clock_;
  RealKeyboard keyboard_{clock_, fds_[0]};
};

TEST_F(PipeKeyboardTest, BytesAreKeysAndEndOfInputIsNot) {
  EXPECT_EQ(keyboard_.Waiting(), 0);
  EXPECT_FALSE(keyboard_.TakeKey());
  Type("ab");
  EXPECT_EQ(keyboard_.Waiting(), 2);
  EXPECT_TRUE(keyboard_.TakeKey());
  EXPECT_EQ(keyboard_.Waiting(), 1);
  EndInput();
  EXPECT_TRUE(keyboard_.TakeKey());
  EXPECT_EQ(keyboard_.Waiting(), 0);
  EXPECT_FALSE(keyboard_.TakeKey());
}

TEST_F(PipeKeyboardTest, WaitEndsAtTheTickWithoutAKey) {
  const int64_t until = clock_.Ticks() + 3;
  keyboard_.WaitForKey(0, until);
  EXPECT_GE(clock_.Ticks(), until);
  EXPECT_LE(clock_.Ticks(), until + 2);
}

TEST_F(PipeKeyboardTest, WaitEndsPromptlyWhenAByteArrives) {
  const int64_t start = clock_.Ticks();
  std::thread typist([&] {
    clock_.SleepUntilTick(start + 2);
    Type("k");
  });
  keyboard_.WaitForKey(0, start + 100);
  typist.join();
  EXPECT_LE(clock_.Ticks(), start + 5);
  EXPECT_EQ(keyboard_.Waiting(), 1);  // the wait takes nothing
}

TEST_F(PipeKeyboardTest, KeysTypedAheadDoNotEndTheWaitButANewOneDoes) {
  Type("x");
  const int64_t start = clock_.Ticks();
  keyboard_.WaitForKey(1, start + 3);
  EXPECT_GE(clock_.Ticks(), start + 3);

  const int64_t again = clock_.Ticks();
  std::thread typist([&] {
    clock_.SleepUntilTick(again + 1);
    Type("y");
  });
  keyboard_.WaitForKey(1, again + 100);
  typist.join();
  EXPECT_LE(clock_.Ticks(), again + 5);
  EXPECT_EQ(keyboard_.Waiting(), 2);
}

TEST_F(PipeKeyboardTest, AtEndOfInputTheWaitRunsItsTime) {
  EndInput();
  const int64_t until = clock_.Ticks() + 3;
  keyboard_.WaitForKey(0, until);
  EXPECT_GE(clock_.Ticks(), until);
  EXPECT_LE(clock_.Ticks(), until + 2);
}

TEST(RealKeyboard, DevNullClosedAndFileInputs) {
  RealClock clock;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  char path[] = "/tmp/tolvane-keys-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  ASSERT_EQ(write(file, "qz", 2), 2);
  ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
  const int closed = dup(devNull);
  close(closed);

  struct Case {
    const char* name;
    int fd;
    int keys;
  };
  for (const Case& c : {Case{"/dev/null", devNull, 0},
                        Case{"closed", closed, 0}, Case{"file", file, 2}}) {
    RealKeyboard keyboard(clock, c.fd);
    EXPECT_EQ(keyboard.Waiting(), c.keys) << c.name;
    const int64_t until = clock.Ticks() + 2;
    keyboard.WaitForKey(c.keys, until);
    EXPECT_GE(clock.Ticks(), until) << c.name;
    for (int i = 0; i < c.keys; ++i) EXPECT_TRUE(keyboard.TakeKey()) << c.name;
    EXPECT_FALSE(keyboard.TakeKey()) << c.name;
  }
  close(devNull);
  close(file);
}

TEST(RealClock, TicksRiseAtEighteenPointTwoASecond) {
  RealClock clock;
  const int64_t start = clock.Ticks();
  clock.SleepUntilTick(start + 2);
  const int64_t after = clock.Ticks();
  EXPECT_GE(after, start + 2);
  EXPECT_LE(after, start + 4);
  const timespec at = clock.TimeOfTick(182);
  const timespec zero = clock.TimeOfTick(0);
  const double seconds =
      (at.tv_sec - zero.tv_sec) + (at.tv_nsec - zero.tv_nsec) / 1e9;
  EXPECT_NEAR(seconds, 10.0, 1e-5);
  const timespec past = clock.UntilTick(start);
  EXPECT_EQ(past.tv_sec, 0);
  EXPECT_EQ(past.tv_nsec, 0);
}

}  // namespace
}  // namespace tolvane
