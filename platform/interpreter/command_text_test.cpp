// SPDX-License-Identifier: MIT
#include "platform/interpreter/command_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// The two parsing steps are run in sequence over a table: the text of a row goes through
// ParseRedirections, and the command it leaves goes into SplitCommand, so the hand-over between
// them is checked too. The null device has its own test, as parsing keeps "nul" like any other
// file name.
struct ParseCase {
  const char* text;
  const char* command;
  std::vector<std::string> arguments;
  // Compared with a std::string, so "no redirection" is written as "" and must not be a null
  // pointer.
  const char* input;
  const char* output;
  bool append;
  bool valid;
};

TEST(ParseCommandTest, RedirectionsAndWords) {
  const ParseCase cases[] = {
      {"dir > tolvane.dat < nul", "DIR", {}, "nul", "tolvane.dat", false, true},
      {"dir>tolvane.dat<nul", "DIR", {}, "nul", "tolvane.dat", false, true},
      {"dir<nul>x.txt", "DIR", {}, "nul", "x.txt", false, true},
      {"copy b.ans tmp.fil > nul",
       "COPY",
       {"b.ans", "tmp.fil"},
       "",
       "nul",
       false,
       true},
      {"copy a>x b", "COPY", {"a", "b"}, "", "x", false, true},
      {"dir >> log.txt", "DIR", {}, "", "log.txt", true, true},
      {"dir>>log.txt", "DIR", {}, "", "log.txt", true, true},
      {"dir > a.txt > b.txt", "DIR", {}, "", "b.txt", false, true},
      {"dir >> a.txt > b.txt", "DIR", {}, "", "b.txt", false, true},
      {"  DiR  ", "DIR", {}, "", "", false, true},
      {"dir/w", "DIR", {"/w"}, "", "", false, true},
      {"copy\ta.ans\tb.ans", "COPY", {"a.ans", "b.ans"}, "", "", false, true},
      {"", "", {}, "", "", false, true},
      {"dir >", "DIR", {}, "", "", false, false},
      {"dir <   ", "DIR", {}, "", "", false, false},
      {"dir > < nul", "DIR", {}, "nul", "", false, false},
  };
  for (const ParseCase& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.text);
    const Redirections parsed = ParseRedirections(c.text);
    const CommandWords words = SplitCommand(parsed.command);
    EXPECT_EQ(words.command, c.command);
    EXPECT_EQ(words.arguments, c.arguments);
    EXPECT_EQ(parsed.input, c.input);
    EXPECT_EQ(parsed.output, c.output);
    EXPECT_EQ(parsed.append, c.append);
    EXPECT_EQ(parsed.valid, c.valid);
  }
}

TEST(ParseCommandTest, NullDeviceInAnyCase) {
  for (const char* name : {"nul", "NUL", "Nul"})
    EXPECT_TRUE(IsNullDevice(name)) << name;
  // The whole name has to match: a longer name, a shorter one or an added extension is not the
  // device.
  for (const char* name : {"null", "nu", "nul.txt", "xnul", ""}) {
    EXPECT_FALSE(IsNullDevice(name)) << name;
  }
}

}  // namespace
}  // namespace tolvane
