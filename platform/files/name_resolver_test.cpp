#include "platform/files/name_resolver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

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

TEST(NameResolverTest, JoinHostPath) {
  EXPECT_EQ(JoinHostPath("/", "bbs"), "/bbs");
  EXPECT_EQ(JoinHostPath("/srv/bbs", "a.ans"), "/srv/bbs/a.ans");
}

}  // namespace
}  // namespace tolvane
