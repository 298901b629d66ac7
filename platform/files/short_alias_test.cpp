// SPDX-License-Identifier: MIT
#include "platform/files/short_alias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(ShortAlias, HashIsFnv1aOfTheHostBytes) {
  // Published FNV-1a 32 values: "a" 0xE40C292C, "foobar" 0xBF9CF968.
  EXPECT_EQ(AliasHash("a"), 0xE40C292Cu % kAliasValues);
  EXPECT_EQ(AliasHash("foobar"), 0xBF9CF968u % kAliasValues);
  // The bytes as they are, not folded: case twins hash apart.
  EXPECT_NE(AliasHash("new year.ans"), AliasHash("NEW YEAR.ANS"));
}

TEST(ShortAlias, NaturalAliases) {
  // The digits are value / 36, then value % 36; e.g. 0x911B04BA % 1296 is
  // 986 = 27 * 36 + 14, "RE".
  struct Case {
    const char* hostName;
    const char* alias;
  };
  const Case cases[] = {
      {"christmas-2026.ans", "CHRIS~RE.ANS"},  // 986
      {"new year.ans", "NEWYE~1W.ANS"},        // blank left out; 68
      {"m\xC3\xA5ne.ans", "MNE~DR.ANS"},       // non-ASCII bytes; 495
      {"\xC3\xBC.ans", "_~2G.ANS"},            // nothing left of the base
      {"+++", "_~ZC"},                         // nothing at all; 1272
      {"a.b.c", "AB~8F.C"},                    // split at the last dot
      {"Welcome.BLT.bak", "WELCO~XR.BAK"},     // 1215
      {"readme.markdown", "READM~1I.MAR"},     // extension cut to three
      {"A.", "A~P2"},                          // no extension left: no dot
      {"[x]+y.ans", "XY~VF.ANS"},              // forbidden characters
      {".profile", "PROFI~6A"},                // a first dot splits nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NaturalAlias(c.hostName), c.alias) << c.hostName;
    // Every alias is a name the listing takes.
    EXPECT_TRUE(IsShortName(c.alias)) << c.alias;
  }
  EXPECT_EQ(AliasWithValue("x.ans", 0), "X~00.ANS");
  EXPECT_EQ(AliasWithValue("x.ans", kAliasValues - 1), "X~ZZ.ANS");
}

/// The aliases a directory of `names` settles on, as "host=ALIAS" pairs in
/// byte order of the host names.
std::vector<std::string> Settled(const std::vector<std::string>& names) {
  std::vector<std::string> pairs;
  const DirectoryAliases aliases({names.begin(), names.end()});
  for (const AliasedName& entry : aliases.entries()) {
    pairs.push_back(entry.hostName + "=" + entry.alias);
  }
  return pairs;
}

using Pairs = std::vector<std::string>;

TEST(ShortAlias, OnlyLongVisibleNamesGetAliases) {
  EXPECT_EQ(Settled({"b.ans", ".hidden-screen.ans", "...txt", ".A",
                     "christmas-2026.ans", "TL.DAT"}),
            Pairs{"christmas-2026.ans=CHRIS~RE.ANS"});
}

TEST(ShortAlias, ClashesAreSettledInByteOrder) {
  // christmas-433.ans and christmas-1382.ans hash to 986 as well, and
  // chris-633.ans to 987 ("RF"), with the same prefix and extension.
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Pairs settled;
  };
  const Case cases[] = {
      {"alone", {"christmas-433.ans"}, {"christmas-433.ans=CHRIS~RE.ANS"}},
      {"a real 8.3 name keeps its name",
       {"christmas-2026.ans", "CHRIS~RE.ANS"},
       {"christmas-2026.ans=CHRIS~RF.ANS"}},
      {"in any host spelling",
       {"chris~re.ans", "christmas-2026.ans"},
       {"christmas-2026.ans=CHRIS~RF.ANS"}},
      {"the first long name keeps the alias",
       {"christmas-433.ans", "christmas-2026.ans", "christmas-1382.ans"},
       {"christmas-1382.ans=CHRIS~RE.ANS", "christmas-2026.ans=CHRIS~RF.ANS",
        "christmas-433.ans=CHRIS~RG.ANS"}},
      {"a moved alias passes over one taken by its own hash",
       {"christmas-2026.ans", "christmas-1382.ans", "chris-633.ans"},
       {"chris-633.ans=CHRIS~RF.ANS", "christmas-1382.ans=CHRIS~RE.ANS",
        "christmas-2026.ans=CHRIS~RG.ANS"}},
      {"no clash with other prefixes or extensions",
       {"christmas-2026.ans", "christmas-433.txt", "new year.ans", "b.ans"},
       {"christmas-2026.ans=CHRIS~RE.ANS", "christmas-433.txt=CHRIS~YE.TXT",
        "new year.ans=NEWYE~1W.ANS"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Settled(c.names), c.settled) << c.what;
  }
}

TEST(ShortAlias, ValuesWrapAroundAndRunOut) {
  // 1297 long names with one prefix and no extension: the values go round
  // from each name's own hash, and the last name in byte order finds none.
  std::vector<std::string> names;
  for (uint32_t i = 0; i <= kAliasValues; ++i) {
    names.push_back("xmas-long-" + std::to_string(i));
  }
  const DirectoryAliases aliases({names.begin(), names.end()});
  EXPECT_EQ(aliases.entries().size(), kAliasValues);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(aliases.AliasOf(sorted.back()), "");
  EXPECT_EQ(aliases.AliasOf(sorted.front()), NaturalAlias(sorted.front()));
}

TEST(ShortAlias, TheLastValueFromTheHashIsTriedToo) {
  // 8.3 names hold every value of the long name's group but one: the one
  // tried last, just before its own hash. It is found; with that one taken
  // as well, none is left.
  const std::string name = "christmas-eve.ans";
  const uint32_t last = (AliasHash(name) + kAliasValues - 1) % kAliasValues;
  std::vector<std::string> names{name};
  for (uint32_t value = 0; value < kAliasValues; ++value) {
    if (value != last) names.push_back(AliasWithValue(name, value));
  }
  const DirectoryAliases aliases({names.begin(), names.end()});
  EXPECT_EQ(aliases.AliasOf(name), AliasWithValue(name, last));

  names.push_back(AliasWithValue(name, last));
  const DirectoryAliases full({names.begin(), names.end()});
  EXPECT_EQ(full.AliasOf(name), "");
}

TEST(ShortAlias, CaseTwinsGiveOneAlias) {
  // "Christmas-2026.ans" is first in byte order, so the case rule lists it;
  // its twin is neither listed nor aliased, and takes no value from others.
  const DirectoryAliases aliases(
      {"christmas-2026.ans", "Christmas-2026.ans", "christmas-433.ans"});
  EXPECT_EQ(aliases.AliasOf("christmas-2026.ans"), "");
  EXPECT_EQ(aliases.AliasOf("Christmas-2026.ans"),
            NaturalAlias("Christmas-2026.ans"));
  EXPECT_EQ(aliases.AliasOf("christmas-433.ans"), "CHRIS~RE.ANS");
  // The name spelled in capitals wins over one first in byte order.
  const DirectoryAliases capitals({"NEW YEAR.ANS", "New Year.ans"});
  EXPECT_EQ(capitals.entries().size(), 1u);
  EXPECT_EQ(capitals.AliasOf("NEW YEAR.ANS"), NaturalAlias("NEW YEAR.ANS"));
}

TEST(ShortAlias, FindsTheHostNameByItsAlias) {
  const DirectoryAliases aliases(
      {"christmas-2026.ans", "CHRIS~RE.ANS", "m\xC3\xA5ne.ans"});
  EXPECT_EQ(aliases.HostNameOf("CHRIS~RF.ANS"), "christmas-2026.ans");
  EXPECT_EQ(aliases.HostNameOf("chris~rf.ans"), "christmas-2026.ans");
  EXPECT_EQ(aliases.HostNameOf("MNE~DR.ANS"), "m\xC3\xA5ne.ans");
  // A real 8.3 name is no alias; the resolver finds it as it is.
  EXPECT_EQ(aliases.HostNameOf("CHRIS~RE.ANS"), "");
  EXPECT_EQ(aliases.AliasOf("CHRIS~RE.ANS"), "");
  EXPECT_EQ(DirectoryAliases().HostNameOf("CHRIS~RE.ANS"), "");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(ShortAlias, OnlyRegularFilesSettleAClash) {
  // Two long names with one natural alias (value 962 each).
  const std::string first = "christmas-28.ans";
  const std::string second = "christmas-77.ans";
  ASSERT_EQ(AliasHash(first), AliasHash(second));
  const std::string natural = NaturalAlias(second);
  const std::string next = AliasWithValue(second, AliasHash(second) + 1);
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> notFiles;
    std::string secondAlias;
    std::vector<std::string> asked;  ///< the names isFile is asked about
  };
  const Case cases[] = {
      {"two files: the later one takes the next value",
       {first, second},
       {},
       next,
       {first, second}},
      {"a long-named directory first in byte order pushes nothing",
       {first, second},
       {first},
       natural,
       {first, second}},
      {"no clash: nothing is asked",
       {second, "b.ans", "other-name.txt"},
       {"other-name.txt"},
       natural,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    const auto isFile = [&](std::string_view name) {
      asked.emplace_back(name);
      return std::find(c.notFiles.begin(), c.notFiles.end(), name) ==
             c.notFiles.end();
    };
    const std::vector<std::string_view> names(c.names.begin(), c.names.end());
    const DirectoryAliases aliases(names, isFile);
    EXPECT_EQ(aliases.AliasOf(second), c.secondAlias);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, c.asked);
    for (const std::string& notFile : c.notFiles) {
      // Out of a clash it keeps its natural alias, which no file wants.
      const bool clashed = notFile == first;
      EXPECT_EQ(aliases.AliasOf(notFile), clashed ? "" : NaturalAlias(notFile));
    }
  }
}

}  // namespace
}  // namespace tolvane
