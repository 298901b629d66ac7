#include "platform/terminal/real_keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>

namespace tolvane {

RealKeyboard::RealKeyboard(RealClock& clock, int fd) : clock_(clock), fd_(fd) {}

int RealKeyboard::Waiting() {
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) < 0 || count < 0) return 0;
  return count;
}

bool RealKeyboard::TakeKey() {
  if (Waiting() == 0) return false;
  unsigned char key = 0;
  ssize_t n;
  while ((n = ::read(fd_, &key, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

bool RealKeyboard::PollUntil(int alreadyWaiting, int64_t untilTick) {
  while (clock_.Ticks() < untilTick) {
    const timespec left = clock_.UntilTick(untilTick);
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &left, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;  // timed out: the loop test ends it
    if (Waiting() > alreadyWaiting) return true;
    // Ready with nothing to count: end of input, a hang-up, a closed
    // descriptor or one that is always ready. poll() cannot wait on it.
    return false;
  }
  return true;
}

void RealKeyboard::WaitForKey(int alreadyWaiting, int64_t untilTick) {
  int64_t now = clock_.Ticks();
  while (now < untilTick && Waiting() <= alreadyWaiting) {
    if (Waiting() == 0 && PollUntil(alreadyWaiting, untilTick)) return;
    clock_.SleepUntilTick(now + 1);
    now = clock_.Ticks();
  }
}

}  // namespace tolvane
