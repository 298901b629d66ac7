// SPDX-License-Identifier: MIT
// Who the run is and when: the machine's and the process's identity as the
// directory lock names it, whether another process still lives and when it
// started, the clocks and the pause between two looks at a lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/files/posix_calls.h"
#include "platform/files/posix_fd.h"
#include "platform/files/posix_host_files.h"

namespace tolvane {

namespace {

/// Up to `size` bytes of the small file `path` (a file of /proc), or ""
/// when it cannot be read.
std::string SmallFile(const std::string& path, size_t size) {
  PosixFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return "";
  std::string bytes(size, '\0');
  const ssize_t n =
      Retried([&] { return ::read(fd.get(), bytes.data(), bytes.size()); });
  fd.Close();
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

/// The start time in /proc/PID/stat (the 22nd field, the 20th after the
/// name in parentheses), or 0 when the text holds none.
unsigned long long StartInStat(const std::string& stat) {
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return 0;
  const char* p = stat.c_str() + name + 1;
  for (int field = 0; field < 20; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

constexpr size_t kStatBytes = 1024;

}  // namespace

void PosixHostFiles::ThisRun(RunIdentity* who) {
  struct utsname names {};
  who->host = ::uname(&names) == 0 ? names.nodename : "";
  who->boot = SmallFile("/proc/sys/kernel/random/boot_id", 64);
  while (!who->boot.empty() && who->boot.back() == '\n') who->boot.pop_back();
  who->pid = ::getpid();
  who->started = StartInStat(SmallFile("/proc/self/stat", kStatBytes));
}

int PosixHostFiles::ProcessStarted(long long pid, unsigned long long* started) {
  *started = 0;
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return -ESRCH;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return -ESRCH;
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::string stat = SmallFile(dir + "/stat", kStatBytes);
  if (stat.empty()) {
    // Gone since, or no /proc to ask: only a missing entry of a /proc that
    // answers for this process says it is gone.
    struct stat status;
    if (::stat(dir.c_str(), &status) != 0 && errno == ENOENT &&
        ::stat("/proc/self/stat", &status) == 0) {
      return -ESRCH;
    }
    return 0;
  }
  *started = StartInStat(stat);
  return 0;
}

std::chrono::nanoseconds PosixHostFiles::Now(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::nanoseconds(now.tv_nsec);
}

void PosixHostFiles::Pause(std::chrono::nanoseconds span) {
  timespec left = ToTimespec(span);
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace tolvane
