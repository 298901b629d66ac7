// SPDX-License-Identifier: MIT
#include "platform/files/open_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/files/dos_files.h"
#include "platform/files/dos_paths.h"
#include "platform/files/short_alias.h"
#include "platform/run_time_error.h"
#include "tests/support/dos_files_fixture.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

// Checks what closing does with pending output and host failures, and which file numbers are free
// afterwards. The tests open and write through `files`, set a failure on `host` beforehand, and
// then look at the error number, the bytes on disk or the count of host calls.
TEST_F(DosFilesTest, CloseReportsWhatTheHostLostAtTheClose) {
  files.opening.OpenForWriting(1, "OUT.TXT");
  files.io.WriteLine(1, "x");
  host.Fail(HostOp::kClose, EIO);
  EXPECT_EQ(ErrorNumberOf([&] { files.open.Close(1); }), err::kDeviceIoError);
}

TEST_F(DosFilesTest, CloseAllWritesPendingOutputAndNeverThrows) {
  files.opening.OpenForWriting(1, "A.TXT");
  files.opening.OpenForWriting(2, "B.TXT");
  files.io.WriteLine(1, "kept");
  files.io.WriteLine(2, "lost");
  // Flush raises for this file inside CloseAll, which must swallow the error.
  host.Fail(HostOp::kWrite, ENOSPC, 1, "b.txt");
  files.open.CloseAll();
  EXPECT_EQ(Get("a.txt"), "kept\r\n");
  EXPECT_EQ(files.open.NextFreeFile(), 1);
  // Two closes: the file whose write failed gives up its descriptor as well.
  EXPECT_EQ(host.Count(HostOp::kClose), 2);
}

// --- File numbers -----------------------------------------------------------

TEST_F(DosFilesTest, FileNumbersAreTheLowestFree) {
  // Makes the file exist, so that the refused open below can only be due to its number.
  Put("a.txt", "a");
  EXPECT_EQ(files.open.NextFreeFile(), 1);
  files.opening.OpenForWriting(1, "X.TXT");
  files.opening.OpenForWriting(2, "Y.TXT");
  EXPECT_EQ(files.open.NextFreeFile(), 3);
  // Number 2 stays open, so the lowest free number drops from 3 to 1.
  files.open.Close(1);
  EXPECT_EQ(files.open.NextFreeFile(), 1);
  EXPECT_EQ(ErrorNumberOf([&] { files.opening.OpenForReading(2, "A.TXT"); }),
            err::kIllegalFunctionCall);
  EXPECT_EQ(ErrorNumberOf([&] { files.io.ReadLine(1); }),
            err::kIllegalFunctionCall);
}

}  // namespace
}  // namespace tolvane
