// SPDX-License-Identifier: MIT
#include "platform/files/name_resolver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/dos_paths.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

TEST(SpellingWinsTest, CapitalsWinElseTheFirstInByteOrder) {
  struct Case {
    const char* candidate;
    const char* kept;
    bool wins;
  };
  const Case cases[] = {
      {"A.ANS", "a.ans", true},  {"a.ans", "A.ANS", false},
      {"A.ans", "a.ans", true},  {"a.ans", "A.ans", false},
      {"a.Ans", "a.aNs", true},  {"a.aNs", "a.Ans", false},
      {"A.ANS", "A.ANS", false}, {"a.ans", "a.ans", false},
      {"A.ANS", "A.aNS", true},  {"A.aNS", "A.ANS", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpellingWins(c.candidate, c.kept, "A.ANS"), c.wins)
        << c.candidate << " over " << c.kept;
  }
}

TEST(NameResolverTest, FindsTheSpellingTheCaseRuleChooses) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* dosName;
    std::string found;
  };
  const Case cases[] = {
      {"one spelling", {"welcome.blt"}, "WELCOME.BLT", "welcome.blt"},
      {"capitals among others",
       {"a.ans", "a.Ans", "A.ANS", "A.ans"},
       "A.ANS",
       "A.ANS"},
      {"first in byte order",
       {"b.ans", "b.Ans", "B.aNs", "b.aNS"},
       "B.ANS",
       "B.aNs"},
      {"other names left alone", {"ab.ans", "a.ansx", "b.ans"}, "A.ANS", ""},
      {"no such name", {}, "A.ANS", ""},
      {"a directory name too", {"Sub"}, "SUB", "Sub"},
      {"a long name by its alias",
       {"christmas-2026.ans"},
       "CHRIS~RE.ANS",
       "christmas-2026.ans"},
      {"an 8.3 name spelled like an alias is itself",
       {"christmas-2026.ans", "Chris~RE.ans"},
       "CHRIS~RE.ANS",
       "Chris~RE.ans"},
      {"and the long name takes the next value",
       {"christmas-2026.ans", "Chris~RE.ans"},
       "CHRIS~RF.ANS",
       "christmas-2026.ans"},
      {"a hidden name has no alias", {".christmas.ans"}, "CHRIS~U9.ANS", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fp;
    const std::string dir = "case" + std::to_string(++n);
    fp.WriteFile(dir + "/.keep", "");
    for (const std::string& name : c.names) {
      fp.WriteFile(dir + "/" + name, name);
    }
    NameResolver resolver(fp.host);
    EXPECT_EQ(resolver.Resolve(fp.Path(dir), c.dosName), c.found);
  }
}

TEST(NameResolverTest, AnUnreadableDirectoryIsTriedForTwoSpellings) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* dosName;
    std::string found;
  };
  const Case cases[] = {
      {"in capitals", {"A.ANS", "a.ans"}, "A.ANS", "A.ANS"},
      {"in small letters", {"a.ans"}, "A.ANS", "a.ans"},
      {"mixed is not found", {"a.Ans"}, "A.ANS", ""},
  };
  for (const Case& c : cases) {
    for (int error : {EACCES, EPERM}) {
      SCOPED_TRACE(c.what);
      FakePlatform fp;
      for (const std::string& name : c.names) fp.WriteFile(name, name);
      fp.host.Fail(HostOp::kListDirectory, error);
      NameResolver resolver(fp.host);
      EXPECT_EQ(resolver.Resolve(fp.dir, c.dosName), c.found);
    }
  }
}

TEST(NameResolverTest, ADirectoryThatCannotBeReadRaises) {
  FakePlatform fp;
  NameResolver resolver(fp.host);
  fp.host.Fail(HostOp::kListDirectory, EIO);
  EXPECT_EQ(ErrorNumberOf([&] { resolver.Resolve(fp.dir, "A.ANS"); }),
            err::kDeviceIoError);
  EXPECT_EQ(ErrorNumberOf([&] { resolver.Resolve(fp.Path("none"), "A.ANS"); }),
            err::kPathNotFound);
}

TEST(DirectoryNamesTest, FindsByTheCaseRuleAsNamesComeAndGo) {
  DirectoryNames names;
  EXPECT_EQ(names.Find("A.ANS"), "");
  // Each step changes the names, then looks one DOS name up.
  struct Step {
    const char* add;
    const char* remove;
    const char* dosName;
    const char* found;
  };
  const Step steps[] = {
      {"a.ans", nullptr, "A.ANS", "a.ans"},
      {"a.Ans", nullptr, "A.ANS", "a.Ans"},
      {"A.ANS", nullptr, "A.ANS", "A.ANS"},
      {"A.ANS", nullptr, "A.ANS", "A.ANS"},  // added twice, held once
      {"b.ans", "A.ANS", "A.ANS", "a.Ans"},
      {nullptr, "a.Ans", "A.ANS", "a.ans"},
      {nullptr, "a.ans", "A.ANS", ""},
      {nullptr, "no.such", "B.ANS", "b.ans"},
      {"A.ANS", nullptr, "A.ANS", "A.ANS"},  // back after its removal
      {nullptr, nullptr, "AB.ANS", ""},
      {nullptr, nullptr, "A.AN", ""},
      {"\x8e.ans", nullptr, "\x8e.ANS", "\x8e.ans"},  // other bytes as they are
  };
  for (const Step& step : steps) {
    if (step.add) names.Add(step.add);
    if (step.remove) names.Remove(step.remove);
    EXPECT_EQ(names.Find(step.dosName), step.found)
        << "after adding " << (step.add ? step.add : "-") << ", removing "
        << (step.remove ? step.remove : "-");
  }
  EXPECT_EQ(names.size(), 3u);
  // In the order added, a name back after its removal where it came back.
  EXPECT_EQ(names.Names(),
            (std::vector<std::string_view>{"b.ans", "A.ANS", "\x8e.ans"}));
}

/// The aliases follow the names that can give or take one, whatever else
/// comes and goes: hidden names, 8.3 names, and names removed that the
/// directory never held.
TEST(KnownDirectoryTest, AliasesFollowTheLongNamesAsNamesComeAndGo) {
  KnownDirectory directory;
  const std::string_view longName = "christmas-2026.ans";
  struct Step {
    const char* add;
    const char* remove;
    bool aliased;  ///< whether longName has an alias after the step
  };
  const Step steps[] = {
      {"a.ans", nullptr, false},
      {".tolvane.lock", nullptr, false},
      {"christmas-2026.ans", nullptr, true},
      {"b~1.ans", nullptr, true},
      {nullptr, "new year.ans", true},  // never held
      {nullptr, "new year.ans", true},
      {nullptr, ".tolvane.lock", true},
      {nullptr, "b~1.ans", true},
      {nullptr, "christmas-2026.ans", false},
      {"christmas-2026.ans", nullptr, true},
      {"christmas-2026.ans", nullptr, true},  // added twice, held once
      {nullptr, "christmas-2026.ans", false},
  };
  for (const Step& step : steps) {
    if (step.add) directory.Add(step.add);
    if (step.remove) directory.Remove(step.remove);
    EXPECT_EQ(!directory.Aliases().AliasOf(longName).empty(), step.aliased)
        << "after adding " << (step.add ? step.add : "-") << ", removing "
        << (step.remove ? step.remove : "-");
  }
}

TEST(DirectoryNamesTest, ThousandsOfNamesStayFoundThroughGrowthAndRemoval) {
  DirectoryNames names;
  auto name = [](int i, bool capitals) {
    char text[16];
    std::snprintf(text, sizeof text, capitals ? "S%04d.ANS" : "s%04d.ans", i);
    return std::string(text);
  };
  names.Reserve(6000);
  for (int i = 0; i < 6000; ++i) names.Add(name(i, false));
  for (int i = 0; i < 6000; i += 3) names.Add(name(i, true));
  for (int i = 0; i < 6000; i += 2) names.Remove(name(i, false));
  names.Reserve(20000);  // a new table, the removed ones left behind
  for (int i = 0; i < 6000; ++i) {
    const bool capitals = i % 3 == 0;
    const bool small = i % 2 != 0;
    const std::string expected =
        capitals ? name(i, true) : (small ? name(i, false) : "");
    ASSERT_EQ(names.Find(name(i, true)), expected) << i;
  }
  EXPECT_EQ(names.size(), 3000u + 2000u);
}

/// The names of the directory reads the host layer was asked for.
std::vector<std::string> DirectoryReads(const FaultyHostFiles& host) {
  std::vector<std::string> reads;
  for (const FaultyHostFiles::Call& call : host.Calls()) {
    if (call.op == HostOp::kListDirectory) reads.push_back(call.path);
  }
  return reads;
}

TEST(NameResolverTest, ReadsADirectoryOnce) {
  FakePlatform fp;
  for (const char* name : {"A.ANS", "b.ans", "C.Ans", "c.ans", "Sub"}) {
    fp.WriteFile(name, name);
  }
  NameResolver resolver(fp.host);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(resolver.Resolve(fp.dir, "A.ANS"), "A.ANS");
    EXPECT_EQ(resolver.Resolve(fp.dir, "B.ANS"), "b.ans");
    EXPECT_EQ(resolver.Resolve(fp.dir, "C.ANS"), "C.Ans");
    EXPECT_EQ(resolver.Resolve(fp.dir, "SUB"), "Sub");
    EXPECT_EQ(resolver.Resolve(fp.dir, "D.ANS"), "");
  }
  EXPECT_EQ(DirectoryReads(fp.host), std::vector<std::string>{fp.dir});
}

/// A host whose lookups ignore case, as NTFS mounted with ignore_case, SMB
/// shares and casefold directories do: a status call finds an entry by a
/// spelling of any case. Its directory reads show the stored spellings.
class CaseBlindHost : public FaultyHostFiles {
 public:
  int Lstat(const std::string& path, struct stat* status) override {
    const std::filesystem::path asked(path);
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(asked.parent_path(), error)) {
      if (UpperDos(entry.path().filename().string()) ==
          UpperDos(asked.filename().string())) {
        return FaultyHostFiles::Lstat(entry.path().string(), status);
      }
    }
    return FaultyHostFiles::Lstat(path, status);
  }
};

TEST(NameResolverTest, ASpellingComesFromTheDirectoryNotFromAStatusCall) {
  FakePlatform fp;
  fp.WriteFile("welcome.blt", "");
  fp.WriteFile("Screen.Ans", "");
  CaseBlindHost host;
  NameResolver resolver(host);
  EXPECT_EQ(resolver.Resolve(fp.dir, "WELCOME.BLT"), "welcome.blt");
  EXPECT_EQ(resolver.Resolve(fp.dir, "SCREEN.ANS"), "Screen.Ans");
  EXPECT_EQ(resolver.Spell(fp.dir, "WELCOME.BLT"), "welcome.blt");
  // Made by another program after the read: a status call says an entry is
  // there, a fresh read how the directory spells it.
  fp.WriteFile("New.Ans", "");
  EXPECT_EQ(resolver.Resolve(fp.dir, "NEW.ANS"), "New.Ans");
  EXPECT_EQ(resolver.Resolve(fp.dir, "NONE.ANS"), "");
  EXPECT_EQ(DirectoryReads(host).size(), 2u);

  // A directory that may be searched but not read has only status calls
  // to go by: the first spelling tried that one finds is taken.
  NameResolver blind(host);
  host.Fail(HostOp::kListDirectory, EACCES);
  EXPECT_EQ(blind.Resolve(fp.dir, "WELCOME.BLT"), "WELCOME.BLT");
}

TEST(NameResolverTest, ChangesItIsToldOfAndNewNamesNeedNoSecondRead) {
  FakePlatform fp;
  fp.WriteFile("a.ans", "");
  fp.WriteFile("b.aNs", "");
  NameResolver resolver(fp.host);
  EXPECT_EQ(resolver.Resolve(fp.dir, "A.ANS"), "a.ans");

  // Made by the program, in a spelling no guess would find.
  fp.WriteFile("A.ans", "");
  resolver.Added(fp.Path("A.ans"));
  EXPECT_EQ(resolver.Resolve(fp.dir, "A.ANS"), "A.ans");
  // Removed by the program: the other spelling is the one left.
  std::filesystem::remove(fp.Path("A.ans"));
  resolver.Removed(fp.Path("A.ans"));
  EXPECT_EQ(resolver.Resolve(fp.dir, "A.ANS"), "a.ans");
  // Made by another program in capitals or small letters: a status call
  // finds it, and one more read spells it, and what it made beside it.
  fp.WriteFile("C.ANS", "");
  fp.WriteFile("d.ans", "");
  EXPECT_EQ(resolver.Resolve(fp.dir, "C.ANS"), "C.ANS");
  EXPECT_EQ(resolver.Resolve(fp.dir, "D.ANS"), "d.ans");
  EXPECT_EQ(DirectoryReads(fp.host).size(), 2u);

  // After another program ran, the directory is read afresh.
  resolver.Forget();
  EXPECT_EQ(resolver.Resolve(fp.dir, "B.ANS"), "b.aNs");
  EXPECT_EQ(DirectoryReads(fp.host).size(), 3u);
}

TEST(NameResolverTest, JoinHostPath) {
  EXPECT_EQ(JoinHostPath("/", "bbs"), "/bbs");
  EXPECT_EQ(JoinHostPath("/srv/bbs", "a.ans"), "/srv/bbs/a.ans");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(NameResolverTest, ALongNamedDirectoryNeverPushesAFilesAlias) {
  // Both names want one alias; the first in byte order is a directory, never
  // listed, so the file keeps its natural alias and is found by it.
  FakePlatform fp;
  ASSERT_EQ(AliasHash("christmas-28.ans"), AliasHash("christmas-77.ans"));
  std::filesystem::create_directory(fp.dir + "/christmas-28.ans");
  fp.WriteFile("christmas-77.ans", "screen");
  NameResolver resolver(fp.host);
  EXPECT_EQ(resolver.Resolve(fp.dir, NaturalAlias("christmas-77.ans")),
            "christmas-77.ans");
  const std::string pushed =
      AliasWithValue("christmas-77.ans", AliasHash("christmas-77.ans") + 1);
  EXPECT_EQ(resolver.Resolve(fp.dir, pushed), "");
}

}  // namespace
}  // namespace tolvane
