// SPDX-License-Identifier: MIT
#include "platform/files/dos_lookup.h"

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

// --- Names on the host -------------------------------------------------------

TEST_F(DosFilesTest, NamesAreLookedUpWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> hostNames;
    std::string found;
  } const kCases[] = {
      {{"Welcome.BLT"}, "Welcome.BLT"},
      {{"b.ans", "B.ANS", "B.ans"}, "B.ANS"},  // capitals win
      {{"b.aNs", "b.Ans"}, "b.Ans"},           // else first in byte order
  };
  for (const Case& c : kCases) {
    const std::string sub = "case" + std::to_string(&c - kCases);
    for (const std::string& name : c.hostNames) Put(sub + "/" + name, name);
    const std::string dosName = sub + "\\" + UpperDos(c.found);
    EXPECT_EQ(files.names.HostPath(dosName), Path(sub + "/" + c.found));
    files.opening.OpenForReading(1, LowerDos(dosName));
    EXPECT_EQ(files.io.ReadLine(1), c.found);
    files.open.Close(1);
  }
}

TEST_F(DosFilesTest, WhatTheFilesChangeIsKnownWithoutReadingAgain) {
  Put("B.ANS", "capitals");
  Put("b.Ans", "mixed");
  Put("c.ans", "c");
  EXPECT_EQ(files.names.HostPath("C.ANS"),
            Path("c.ans"));  // reads the directory
  files.entries.Delete("B.ANS");
  // The run spelled B.ANS in capitals and keeps that spelling: the other
  // host file that differs only in case is never touched.
  EXPECT_EQ(files.names.HostPath("B.ANS"), Path("B.ANS"));
  EXPECT_EQ(ErrorNumberOf([&] { files.entries.Rename("B.ANS", "D.ANS"); }),
            err::kFileNotFound);
  EXPECT_EQ(Get("b.Ans"), "mixed");
  files.entries.Rename("C.ANS", "D.ANS");
  EXPECT_EQ(files.names.HostPath("C.ANS"),
            Path("c.ans"));  // the spelling it had
  EXPECT_FALSE(Exists("c.ans"));
  EXPECT_EQ(Get("d.ans"), "c");
  files.opening.OpenForWriting(1, "E.ANS");
  files.open.Close(1);
  EXPECT_EQ(files.names.HostPath("E.ANS"), Path("e.ans"));
  EXPECT_EQ(fp.host.Count(HostOp::kListDirectory), 1);
}

TEST_F(DosFilesTest, AnAbsentNameIsAskedForOnceAndFoundOnceMade) {
  Put("c.ans", "c");
  files.names.HostPath("C.ANS");  // reads the directory
  const int before = fp.host.Count(HostOp::kLstat);
  EXPECT_FALSE(files.names.Exists("NEW.ANS"));
  // In capitals and in small letters, and not again for the one taken.
  EXPECT_EQ(fp.host.Count(HostOp::kLstat) - before, 2);
  // Made since, by another program or by this one: there.
  Put("new.ans", "n");
  EXPECT_TRUE(files.names.Exists("NEW.ANS"));
  EXPECT_FALSE(files.names.Exists("OWN.ANS"));
  files.opening.OpenForWriting(1, "OWN.ANS");
  files.open.Close(1);
  EXPECT_TRUE(files.names.Exists("OWN.ANS"));
  EXPECT_FALSE(files.names.Exists("GONE.ANS"));
  Put("gone.ans", "g");
  EXPECT_EQ(files.names.Status("GONE.ANS")->st_size, 1);
}

TEST_F(DosFilesTest, DriveCIsTheHostRoot) {
  Put("Sub/Screen.Ans", "x");
  const std::string dosDir = "C:" + UpperDos(dir);
  std::string dosName = dosDir + "\\SUB\\SCREEN.ANS";
  std::replace(dosName.begin(), dosName.end(), '/', '\\');
  EXPECT_EQ(files.names.HostPath(dosName), Path("Sub/Screen.Ans"));
  EXPECT_EQ(files.names.HostPath("sub\\..\\SUB\\.\\screen.ans"),
            Path("Sub/Screen.Ans"));
  EXPECT_EQ(ErrorNumberOf([&] { files.names.HostPath("D:\\X"); }),
            err::kDeviceUnavailable);
}

TEST_F(DosFilesTest, NewNamesAreCreatedInLowerCase) {
  Put("Sub/keep", "");
  files.opening.OpenForWriting(1, "TL.DAT");
  files.opening.OpenForUpdate(2, "SUB\\WELCOME.BLT");
  files.open.CloseAll();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Sub", "tl.dat"}));
  EXPECT_EQ(Names("Sub"), (std::vector<std::string>{"keep", "welcome.blt"}));
}

TEST_F(DosFilesTest, ARenameBackNeverLandsOnAFileDifferingOnlyInCase) {
  Put("B.Ans", "upper");
  Put("b.ans", "lower");
  Put("tmp.fil", "copy of upper");
  // The case rule picks B.Ans; once it has moved away, b.ans is still the
  // host's only B.ANS, but the run keeps the spelling it used.
  files.entries.Rename("B.ANS", "MOVED.BLT");
  files.entries.Rename("TMP.FIL", "B.ANS");
  EXPECT_EQ(Get("B.Ans"), "copy of upper");
  EXPECT_EQ(Get("b.ans"), "lower");
  EXPECT_EQ(Get("moved.blt"), "upper");
  files.entries.Delete("MOVED.BLT");
  files.opening.OpenForWriting(1, "MOVED.BLT");
  files.open.Close(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"B.Ans", "b.ans", "moved.blt"}));
}

TEST_F(DosFilesTest, ANameKeepsItsHostSpellingThroughTheRun) {
  Put("Welcome.BLT", "old");
  Put("Bee.Ans", "screen");
  Put("tmp.fil", "copy");

  // Deleted and written afresh.
  files.entries.Delete("WELCOME.BLT");
  files.opening.OpenForWriting(1, "welcome.blt");
  files.open.Close(1);
  // Renamed away and a copy renamed back, as an installation does.
  files.entries.Rename("BEE.ANS", "INSTALLED.BLT");
  files.entries.Rename("TMP.FIL", "BEE.ANS");

  EXPECT_EQ(Names(), (std::vector<std::string>{"Bee.Ans", "Welcome.BLT",
                                               "installed.blt"}));
  EXPECT_EQ(Get("Bee.Ans"), "copy");
  EXPECT_EQ(Get("installed.blt"), "screen");
}

TEST_F(DosFilesTest, EveryServiceReachesALongNamedFileByItsAlias) {
  // christmas-2026.ans is CHRIS~RE.ANS, new year.ans NEWYE~1W.ANS and
  // m\xC3\xA5ne.ans MNE~DR.ANS.
  Put("christmas-2026.ans", "xmas");
  Put("new year.ans", "new year");
  Put("m\xC3\xA5ne.ans", "moon");
  Put("tmp.fil", "copy");

  EXPECT_TRUE(files.names.Exists("chris~re.ans"));
  EXPECT_FALSE(files.names.Exists("CHRIS~RF.ANS"));
  EXPECT_EQ(files.names.HostPath("MNE~DR.ANS"), Path("m\xC3\xA5ne.ans"));
  files.opening.OpenForReading(1, "NEWYE~1W.ANS");
  EXPECT_EQ(files.io.ReadLine(1), "new year");
  files.open.Close(1);

  // An installation: the screen over the target, then the copy back under
  // the screen's name, which takes the long host name back.
  files.opening.OpenForReading(1, "CHRIS~RE.ANS");
  files.replace.InstallCopy(1, "WELCOME.BLT", "CHRIS~RE.ANS", std::nullopt);
  EXPECT_EQ(Get("welcome.blt"), "xmas");
  files.entries.Rename("TMP.FIL", "CHRIS~RE.ANS");
  EXPECT_EQ(Get("christmas-2026.ans"), "copy");
  EXPECT_TRUE(files.names.Exists("CHRIS~RE.ANS"));

  // Deleted and made afresh under its alias: the long name again.
  files.entries.Delete("MNE~DR.ANS");
  EXPECT_FALSE(Exists("m\xC3\xA5ne.ans"));
  files.opening.OpenForWriting(1, "MNE~DR.ANS");
  files.open.Close(1);
  // A name no file has is made as itself, in small letters, even when it
  // looks like an alias.
  files.opening.OpenForWriting(1, "ABCDE~00.ANS");
  files.open.Close(1);
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "abcde~00.ans", "christmas-2026.ans",
                         "m\xC3\xA5ne.ans", "new year.ans", "welcome.blt"}));
  EXPECT_EQ(
      ErrorNumberOf([&] { files.entries.Rename("NEWYE~1X.ANS", "X.ANS"); }),
      err::kFileNotFound);
}

TEST_F(DosFilesTest, ATrailingDotEndsAName) {
  files.opening.OpenForWriting(1, "SCREEN.");
  files.io.WriteLine(1, "x");
  files.open.Close(1);
  EXPECT_EQ(Names(), std::vector<std::string>{"screen"});
  EXPECT_EQ(Lines("screen"), std::vector<std::string>{"x"});
  files.entries.Rename("Screen.", "WELCOME.BLT.");
  EXPECT_EQ(Names(), std::vector<std::string>{"welcome.blt"});
}

TEST_F(DosFilesTest, AWorkingDirectoryDeepOnTheHostWorks) {
  // 200 characters of host path below the test's directory.
  std::string deep = dir;
  while (deep.size() < dir.size() + 200) deep += "/" + std::string(40, 'd');
  fs::create_directories(deep);
  DosFiles deepFiles(host, deep);
  deepFiles.opening.OpenForWriting(1, "tl.dat");
  deepFiles.io.WriteLine(1, "1");
  deepFiles.open.Close(1);
  deepFiles.entries.Rename("tl.dat", "TOLVANE.DAT");
  deepFiles.opening.OpenForReading(1, "tolvane.dat");
  EXPECT_EQ(deepFiles.io.ReadLine(1), "1");
  deepFiles.open.Close(1);
  EXPECT_EQ(
      ErrorNumberOf([&] { deepFiles.entries.Delete(std::string(130, 'x')); }),
      err::kBadFileName);
}

}  // namespace
}  // namespace tolvane
