// SPDX-License-Identifier: MIT
#include "platform/files/dos_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace tolvane {
namespace {

// Checks the DOS name rules against expectations written out by hand: a sweep of the 256 byte
// values for the character tests, then tables of names for the 8.3 check, the listing key and the
// catalogue entry. Keys are also turned back into names, so packing and unpacking must agree. No
// test touches a host file, so plain TEST without a fixture is enough.
TEST(DosNames, NameCharactersAreLettersDigitsAndSixteenSigns) {
  constexpr std::string_view kSigns = "!#$%&'()-@^_`{}~";
  // The counter is an int because an 8-bit one would wrap before 256 and never end the loop. Where
  // char is signed, bytes from 128 up reach the functions as negative values.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool alphanumeric = (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    EXPECT_EQ(IsDosNameCharacter(c),
              alphanumeric || kSigns.find(c) != std::string_view::npos)
        << byte;
    // Checked one way only: a blank or a dot is no name character, yet need not count as
    // forbidden.
    if (IsForbiddenInName(c)) {
      EXPECT_FALSE(IsDosNameCharacter(c)) << byte;
    }
    EXPECT_EQ(UpperDosChar(c),
              byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : c)
        << byte;
  }
}

TEST(DosNames, ShortNamesAreThoseTheListingTakes) {
  struct Case {
    const char* hostName;
    bool isShort;
  };
  // The limits are tried from both sides: ABCDEFGH.TXT fills 8 and 3, while ABCDEFGHI and A.ABCD
  // each run one over.
  const Case cases[] = {
      {"A", true},
      {"b.ans", true},
      {"ABCDEFGH.TXT", true},
      {"~$x.{}", true},
      {"ABCDEFGHI", false},
      {"A.ABCD", false},
      {"A.", false},
      {".A", false},
      {"A.B.C", false},
      {"A B", false},
      {"A+B.ANS", false},
      {"M\xC3\xA5NE", false},
      {"", false},
      {"A\x7F", false},
      {"back\\sl", false},
      {"ABCDEFGHI.TX", false},
      {"ABCDEFGH.TX.", false},
      {"A..", false},
      {"ABCDEFGH.TXTX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsShortName(c.hostName), c.isShort) << c.hostName;
  }
}

TEST(DosNames, ListingKeysOfHostNames) {
  struct Case {
    const char* host;
    bool valid;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"a.ans", true, "A", "ANS"},
      {"Welcome.Blt", true, "WELCOME", "BLT"},
      {"README", true, "README", ""},
      {"abcdefgh.txt", true, "ABCDEFGH", "TXT"},
      {"x~1.a_b", true, "X~1", "A_B"},
      {"$(#)-@^.{}!", true, "$(#)-@^", "{}!"},
      {"abcdefghi.txt", false, "", ""},
      {"a.ansi", false, "", ""},
      {"two.dots.txt", false, "", ""},
      {".hidden", false, "", ""},
      {"a.", false, "", ""},
      {"my file.txt", false, "", ""},
      {"a+b.txt", false, "", ""},
      {"semi;.txt", false, "", ""},
      {"caf\xc3\xa9.txt", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ListingKey key;
    ASSERT_EQ(ListingKeyOf(c.host, &key), c.valid);
    // A refused name leaves nothing to compare, and `key` starts uninitialised, so it is read only
    // after success.
    if (!c.valid) continue;
    EXPECT_EQ(DosNameOfKey(key), *c.extension == '\0'
                                     ? std::string(c.name)
                                     : std::string(c.name) + "." + c.extension);
    char padded[16];
    // The format pads but never cuts: "A" and "ANS" give A, seven blanks, ANS, which is 11
    // characters with no blank between the fields.
    std::snprintf(padded, sizeof padded, "%-8s%-3s", c.name, c.extension);
    // The key carries no terminating NUL, so its size is passed along.
    EXPECT_EQ(std::string(key.data(), key.size()), padded);
  }
}

TEST(DosNames, EntriesAndTheNamesTheyStandFor) {
  EXPECT_EQ(EntryText("A", "ANS"), "A        ANS");
  EXPECT_EQ(EntryText("README", ""), "README      ");
  EXPECT_EQ(EntryText("ABCDEFGH", "TX"), "ABCDEFGH TX ");
  const struct {
    const char* entry;
    const char* name;
  } kCases[] = {
      {"A        ANS", "A.ANS"},
      {"README      ", "README"},
      {"ABCDEFGH TX ", "ABCDEFGH.TX"},
      // A full extension: every character but blanks, a dot before the last
      // three.
      {"A B      ANS", "AB.ANS"},
      {"A B      AN ", "AB.AN"},
      {"A", "A"},
      {"", ""},
  };
  // The last two entries are shorter than the full 12 characters and must still give a name.
  for (const auto& c : kCases) {
    EXPECT_EQ(DosNameOfEntry(c.entry), c.name) << c.entry;
  }
  ListingKey key;
  ASSERT_TRUE(ListingKeyOf("x~1.a_b", &key));
  EXPECT_EQ(DosNameOfKey(key), "X~1.A_B");
  // The dots stay whole in the name field instead of being split, and the empty extension adds no
  // further dot.
  EXPECT_EQ(DosNameOfKey(NameFieldKey("..")), "..");
}

}  // namespace
}  // namespace tolvane
