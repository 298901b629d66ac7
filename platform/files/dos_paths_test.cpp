// SPDX-License-Identifier: MIT
#include "platform/files/dos_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

constexpr const char* kWorkingDir = "/home/sysop/my screens+art";

/// The full path a name completes to, or "error N".
std::string Full(const std::string& name,
                 const std::string& dir = kWorkingDir) {
  std::string full;
  const int error = ErrorNumberOf([&] { full = ParseDosPath(name, dir).full; });
  return error == 0 ? full : "error " + std::to_string(error);
}

TEST(DosPaths, NamesCompleteToUpperCasedFullPaths) {
  struct Case {
    const char* name;
    const char* full;
  } const kCases[] = {
      {"\\bbs\\welcome.blt", "C:\\BBS\\WELCOME.BLT"},
      {"C:\\BBS\\WELCOME.BLT", "C:\\BBS\\WELCOME.BLT"},
      {"c:/bbs/welcome.blt", "C:\\BBS\\WELCOME.BLT"},
      // Relative to a working directory whose host spelling DOS would reject.
      {"tl.dat", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\TL.DAT"},
      {"C:tl.dat", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\TL.DAT"},
      {".\\a.ans", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\A.ANS"},
      {"..\\..\\x", "C:\\HOME\\X"},
      {"\\bbs\\..\\x", "C:\\X"},
      // Trailing blanks dropped; dots and long components kept.
      {"a.ans   ", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\A.ANS"},
      {"\\srv\\bbs-screens\\welcome.screen.blt",
       "C:\\SRV\\BBS-SCREENS\\WELCOME.SCREEN.BLT"},
      // A dot at the end ends a name.
      {"\\BBS\\SCREEN.", "C:\\BBS\\SCREEN"},
      {"\\BBS.\\A.B.", "C:\\BBS\\A.B"},
      {"SCREEN.", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\SCREEN"},
      {"SCREEN..", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\SCREEN"},
      {"SCREEN. ", "C:\\HOME\\SYSOP\\MY SCREENS+ART\\SCREEN"},
      {"\\...", "error 64"},
      {"\\BBS\\SCREEN .", "error 64"},
      // Other drives and non-letters before the colon.
      {"D:\\X", "error 68"},
      {"a:x", "error 68"},
      {"1:X", "error 68"},
      {"\\..", "error 76"},
      // Names no file can have.
      {"", "error 64"},
      {"   ", "error 64"},
      {"C:", "error 64"},
      {"\\", "error 64"},
      {"\\bbs\\", "error 64"},
      {"\\bbs\\\\x", "error 64"},
      {"A B.ANS", "error 64"},
      {"\\my dir\\x", "error 64"},
      {"AB:C", "error 64"},
      {"A\x01.ANS", "error 64"},
      {"A\x1F.ANS", "error 64"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Full(c.name), c.full) << c.name;
}

TEST(DosPaths, EachForbiddenCharacterIsABadName) {
  for (char c : std::string("\"+,:;<=>[]|*?")) {
    EXPECT_EQ(Full(std::string("AB") + c + "C"), "error 64") << c;
  }
  // Characters DOS accepts, the upper half of code page 437 among them.
  EXPECT_EQ(Full("\\!#$%&'()-@^_`{}~\x80\xE1"), "C:\\!#$%&'()-@^_`{}~\x80\xE1");
}

TEST(DosPaths, ForbiddenCharactersInNames) {
  std::string forbidden;
  for (int c = 0; c < 256; ++c) {
    if (IsForbiddenInName(static_cast<char>(c))) forbidden += char(c);
  }
  std::string expected;
  for (int c = 0; c < 0x20; ++c) expected += char(c);
  expected += "\"*+,:;<=>?[]|";
  EXPECT_EQ(forbidden, expected);
}

TEST(DosPaths, FullPathIsLimitedTo129Characters) {
  // "C:\" and a name: 3 + 126 = 129 characters.
  EXPECT_EQ(Full("\\" + std::string(126, 'A')).size(), 129u);
  EXPECT_EQ(Full("\\" + std::string(127, 'A')), "error 64");
  // A relative name counts on its own: the host's spelling of the working
  // directory, however deep, does not.
  const std::string deep = "/" + std::string(200, 'd');
  EXPECT_EQ(Full("abcde", deep), "C:\\" + std::string(200, 'D') + "\\ABCDE");
  EXPECT_NE(Full(std::string(129, 'a'), deep), "error 64");
  EXPECT_EQ(Full(std::string(130, 'a'), deep), "error 64");
  EXPECT_EQ(Full("C:" + std::string(130, 'a'), deep), "error 64");
}

TEST(DosPaths, KnownHostSpellingsAreThoseOfTheWorkingDirectory) {
  const DosPath path = ParseDosPath("..\\Sub\\x", "/Home/Sysop");
  EXPECT_EQ(path.parts, (std::vector<std::string>{"HOME", "SUB", "X"}));
  EXPECT_EQ(path.knownHost, (std::vector<std::string>{"Home"}));
  EXPECT_TRUE(ParseDosPath("\\home\\x", "/Home").knownHost.empty());
}

}  // namespace
}  // namespace tolvane
