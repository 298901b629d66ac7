// SPDX-License-Identifier: MIT
#include "platform/files/dos_read_write.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "platform/files/file_copy.h"
#include "platform/files/host_errors.h"
#include "platform/files/line_rule.h"
#include "platform/run_time_error.h"

namespace tolvane {

namespace {

/// 62 when nothing is left to read of `file`.
void CheckSomethingLeft(OpenFile& file) {
  if (file.Peek() < 0) {
    Raise(err::kInputPastEndOfFile,
          Cause("reading", file.hostPath, "nothing is left to read"));
  }
}

}  // namespace

DosReadWrite::DosReadWrite(HostFiles& host, OpenFiles& open)
    : host_(host), open_(open) {}

void DosReadWrite::FlushToDisk(int number) {
  OpenFile& file = open_.Find(number);
  if (!file.out.empty()) file.Flush();
  if (const int rc = host_.Sync(file.fd.get()); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "flushing", file.hostPath);
  }
}

void DosReadWrite::Empty(int number) {
  OpenFile& file = open_.Find(number);
  file.out.clear();
  file.opened.reset();
  if (const int rc = host_.Truncate(file.fd.get()); rc < 0) {
    RaiseHostError(rc, HostUse::kWriteData, "emptying", file.hostPath);
  }
}

int32_t DosReadWrite::Length(int number) {
  OpenFile& file = open_.Find(number);
  if (!file.out.empty()) file.Flush();
  struct stat status {};
  if (const int rc = file.Status(&status); rc < 0) {
    RaiseHostError(rc, HostUse::kReadData, "reading the length of",
                   file.hostPath);
  }
  return static_cast<int32_t>(
      std::min<off_t>(status.st_size, std::numeric_limits<int32_t>::max()));
}

bool DosReadWrite::AtEnd(int number) {
  OpenFile& file = open_.Find(number);
  file.CheckReading();
  return file.Peek() < 0;
}

std::string DosReadWrite::ReadLine(int number) {
  OpenFile& file = open_.Find(number);
  file.CheckReading();
  CheckSomethingLeft(file);
  // Peek reads the next block when one is used up, and stops at a Ctrl-Z.
  std::string line;
  LineCut cut;
  while (!cut.ended() && file.Peek() >= 0) {
    file.inPos += cut.Take(file.Buffered(), line);
  }
  return line;
}

std::string DosReadWrite::ReadItem(int number) {
  OpenFile& file = open_.Find(number);
  file.CheckReading();
  file.SkipBlanks();
  CheckSomethingLeft(file);

  std::string item;
  if (file.Peek() == '"') {
    // Up to the next quote, line ends included; then blanks, and a comma or
    // a line end that closes the item.
    file.Get();
    for (int c; (c = file.Get()) >= 0 && c != '"';) {
      if (c != 0) item += static_cast<char>(c);
    }
    file.SkipBlanks();
    if (file.Peek() == ',') {
      file.Get();
    } else if (file.Peek() == kCr) {
      file.TakeLineEnd();
    }
    return item;
  }

  for (int c; (c = file.Peek()) >= 0;) {
    if (c == ',') {
      file.Get();
      break;
    }
    if (c == kCr) {
      file.TakeLineEnd();
      break;
    }
    file.Get();
    if (c == kLf) {
      // A LF, and a CR right after it, are dropped and end nothing.
      if (file.Peek() == kCr) file.Get();
      continue;
    }
    if (c != 0) item += static_cast<char>(c);
  }
  const size_t first = item.find_first_not_of("\t\n");
  if (first == std::string::npos) return "";
  const size_t last = item.find_last_not_of(' ');
  return item.substr(first, last + 1 - first);
}

void DosReadWrite::WriteLine(int number, std::string_view text) {
  OpenFile& file = open_.Find(number);
  file.CheckWriting();
  file.out.append(text);
  file.out += kCr;
  file.out += kLf;
  if (file.out.size() >= kWriteBlock) file.Flush();
}

void DosReadWrite::Write(int number, std::string_view text) {
  OpenFile& file = open_.Find(number);
  file.CheckWriting();
  // A text of a block or more, with nothing pending, goes out as it is.
  if (file.out.empty() && text.size() >= kWriteBlock) {
    file.WriteThrough(text);
    return;
  }
  file.out.append(text);
  if (file.out.size() >= kWriteBlock) file.Flush();
}

void DosReadWrite::WriteToOutput(int fd, std::string_view bytes) {
  const int error = WriteAllThrough(WritesTo(host_, fd), bytes);
  if (error != 0) {
    RaiseHostError(-error, HostUse::kWriteData, "writing",
                   "the standard output");
  }
}

void DosReadWrite::ReadThrough(int from) {
  OpenFile& source = open_.Find(from);
  source.CheckReading();
  while (source.Fill()) {
  }
  source.dataEnded = true;
}

}  // namespace tolvane
