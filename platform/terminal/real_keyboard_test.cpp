// SPDX-License-Identifier: MIT
#include "platform/terminal/real_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tolvane {
namespace {

// These run on the real clock; every wait is a few ticks at most.

/// A pipe made before the keyboard that reads its end.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    // EndInput leaves -1 here once it has closed the end itself; closing the old number again
    // could hit a descriptor opened since.
    if (fds[1] >= 0) close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// Joins a keyboard to the reading end of a pipe, with the test typing at the other end. The order
// of the members matters: fds_ and keyboard_ are initialised from the pipe and the clock declared
// before them.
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
  // Points into pipe_, so the -1 that EndInput stores is what the pipe's destructor sees.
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
  // The b written before the close is still in the pipe, so it is a key like any other.
  EXPECT_TRUE(keyboard_.TakeKey());
  EXPECT_EQ(keyboard_.Waiting(), 0);
  EXPECT_FALSE(keyboard_.TakeKey());
}

TEST_F(PipeKeyboardTest, AKeyIsTakenWhole) {
  struct Case {
    const char* name;
    const char* typed;
    int leftAfterOneKey;  ///< bytes of the following keys
  };
  // Each entry is one whole key followed by the start of the next. In the F5 case the ~ is the
  // final byte, which leaves the three bytes of ESC [ A. In the broken sequence 03h cannot belong
  // to a CSI, so it is read, put back and counted as the one byte left.
  const Case kCases[] = {
      {"letter", "ab", 1},
      {"Up",
       "\x1b[A"
       "x",
       1},
      {"Ctrl+Up",
       "\x1b[1;5A"
       "x",
       1},
      {"F1 (SS3)",
       "\x1bOP"
       "x",
       1},
      {"F5",
       "\x1b[15~"
       "\x1b[A",
       3},
      {"Alt+x",
       "\x1bx"
       "y",
       1},
      {"Alt+Up",
       "\x1b\x1b[A"
       "y",
       1},
      {"e acute",
       "\xc3\xa9"
       "z",
       1},
      {"euro sign",
       "\xe2\x82\xac"
       "z",
       1},
      {"four-byte character",
       "\xf0\x9f\x98\x80"
       "z",
       1},
      {"broken character",
       "\xc3"
       "z",
       1},
      {"broken sequence", "\x1b[1\x03", 1},
      {"Ctrl+C", "\x03\x03", 1},
  };
  for (const Case& c : kCases) {
    Type(c.typed);
    EXPECT_TRUE(keyboard_.TakeKey()) << c.name;
    EXPECT_EQ(keyboard_.Waiting(), c.leftAfterOneKey) << c.name;
    // Clears both the pipe and any byte put back, so that the next case starts from nothing.
    while (keyboard_.TakeKey()) {
    }
  }
}

TEST_F(PipeKeyboardTest, EscapeAloneIsAKeyOnceNothingFollows) {
  Type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  // TakeKey polls one kKeyGap (30 ms) for a second byte before it settles for ESC alone.
  EXPECT_TRUE(keyboard_.TakeKey());
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            RealKeyboard::kKeyGap * 5);
  EXPECT_EQ(keyboard_.Waiting(), 0);
}

TEST_F(PipeKeyboardTest, TheRestOfAKeyThatComesALittleLaterBelongsToIt) {
  Type("\x1b[");
  std::thread typist([&] {
    // A third of the gap is 10 ms, well inside the 30 ms that TakeKey allows for each further
    // byte.
    std::this_thread::sleep_for(RealKeyboard::kKeyGap / 3);
    Type("Bq");
  });
  EXPECT_TRUE(keyboard_.TakeKey());
  typist.join();
  EXPECT_EQ(keyboard_.Waiting(), 1);  // only the q
}

TEST_F(PipeKeyboardTest, AWakeRunsItsServiceAndTheWaitGoesOn) {
  Pipe wake;
  int served = 0;
  keyboard_.WakeOn(wake.fds[0], [&] {
    ++served;
    char byte;
    // The wake byte has to be read away: while it stays in the pipe, poll() reports the descriptor
    // ready and the service would be called over and over.
    while (read(wake.fds[0], &byte, 1) == 1) {
    }
  });
  // The write end stays open, so without this the loop above would block in read() after the last
  // byte.
  fcntl(wake.fds[0], F_SETFL, O_NONBLOCK);
  const int64_t start = clock_.Ticks();
  std::thread waker([&] {
    clock_.SleepUntilTick(start + 1);
    ASSERT_EQ(write(wake.fds[1], "w", 1), 1);
  });
  keyboard_.WaitForKey(0, start + 4);
  waker.join();
  EXPECT_GE(served, 1);
  EXPECT_GE(clock_.Ticks(), start + 4);  // a wake is not a key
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
  // The limit of 100 ticks is about 5.5 s, so an end by tick 5 can only come from the byte.
  keyboard_.WaitForKey(0, start + 100);
  typist.join();
  EXPECT_LE(clock_.Ticks(), start + 5);
  EXPECT_EQ(keyboard_.Waiting(), 1);  // the wait takes nothing
}

TEST_F(PipeKeyboardTest, KeysTypedAheadDoNotEndTheWaitButANewOneDoes) {
  Type("x");
  const int64_t start = clock_.Ticks();
  // With a byte already there poll() would return at once, so this wait compares the count at each
  // tick instead.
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
  // A closed write end makes poll() ready with nothing to count. PollUntil then gives up and the
  // wait sleeps tick by tick.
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
  // The open descriptor keeps the file alive without its name, so nothing is left behind when it
  // is closed.
  unlink(path);
  ASSERT_EQ(write(file, "qz", 2), 2);
  // Waiting counts the bytes from the file position to the end, which would be 0 right after the
  // write.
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
    // The file goes straight to the check at each tick because its two bytes already wait; the
    // other two count 0 and get there after poll() has proved useless.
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
  // 182 ticks at 18.2 a second make 10 s; subtracting tick 0 removes the clock's own starting
  // point.
  const timespec at = clock.TimeOfTick(182);
  const timespec zero = clock.TimeOfTick(0);
  const double seconds =
      (at.tv_sec - zero.tv_sec) + (at.tv_nsec - zero.tv_nsec) / 1e9;
  EXPECT_NEAR(seconds, 10.0, 1e-5);
  // A tick gone by must give zero and not a negative time, which ppoll() refuses as invalid.
  const timespec past = clock.UntilTick(start);
  EXPECT_EQ(past.tv_sec, 0);
  EXPECT_EQ(past.tv_nsec, 0);
}

}  // namespace
}  // namespace tolvane
