// SPDX-License-Identifier: MIT
#include "platform/files/dos_copy.h"

#include <sys/stat.h>

#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/run_time_error.h"

namespace tolvane {

DosCopy::DosCopy(HostFiles& host, OpenFiles& open) : host_(host), open_(open) {}

void DosCopy::CopyData(int from, int to) {
  OpenFile& source = open_.Find(from);
  OpenFile& copy = open_.Find(to);
  source.CheckReading();
  copy.CheckWriting();
  if (!copy.out.empty()) copy.Flush();
  copy.opened.reset();
  // Every failure of the copy is one of writing it.
  auto fail = [&](long error) {
    RaiseHostError(error, HostUse::kWriteData,
                   "copying " + source.hostPath + " to", copy.hostPath);
  };
  // The times are taken before the bytes are read, which may change them:
  // those of the open, when nothing has been written through it since.
  struct stat status {};
  if (const int rc = source.Status(&status); rc < 0) fail(rc);
  const int error = CopyRest(host_, source.fd.get(), source.Buffered(),
                             WritesTo(host_, copy.fd.get()));
  source.in.clear();
  source.inPos = 0;
  source.dataEnded = true;
  if (error != 0) fail(error);
  if (const int rc = SetTimesOf(host_, copy.fd.get(), status); rc < 0) {
    fail(rc);
  }
}

bool DosCopy::SameBytes(int a, int b) {
  OpenFile& first = open_.Find(a);
  OpenFile& second = open_.Find(b);
  first.CheckReading();
  second.CheckReading();
  // Raw bytes: the line services' Ctrl-Z end of data plays no part.
  auto next = [](OpenFile& file) -> int {
    if (file.inPos == file.in.size() && !file.Fill()) return -1;
    return static_cast<unsigned char>(file.in[file.inPos++]);
  };
  // Up to the first pair that differs, or the end of both.
  int x;
  int y;
  do {
    x = next(first);
    y = next(second);
  } while (x == y && x >= 0);
  first.dataEnded = second.dataEnded = true;
  return x == y;
}

}  // namespace tolvane
