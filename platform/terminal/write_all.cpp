// SPDX-License-Identifier: MIT
#include "platform/terminal/write_all.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/write_loop.h"

namespace tolvane {

namespace {

/// Holds SIGPIPE back for this thread while it lives; a SIGPIPE raised by its
/// writes is taken away before the old mask comes back.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    if (raised_ && !wasPending_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  const int savedErrno = errno;
  SigpipeBlocked blocked;
  const int error = WriteAllThrough(
      [fd](const char* data, size_t size) -> ssize_t {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // A descriptor someone made non-blocking: wait until it takes
          // more, then try again.
          pollfd p{fd, POLLOUT, 0};
          if (::poll(&p, 1, 1000) >= 0 || errno == EINTR) return -EINTR;
          return -EAGAIN;
        }
        return -errno;
      },
      bytes);
  if (error == EPIPE) blocked.Raised();
  errno = savedErrno;
  return error == 0;
}

}  // namespace tolvane
