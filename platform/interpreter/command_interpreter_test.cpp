// SPDX-License-Identifier: MIT
#include "platform/interpreter/command_interpreter.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "platform/interpreter/dir_listing.h"
#include "platform/run_time_error.h"
#include "tests/support/test_support.h"

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The time Write gives a file unless told otherwise. The expected listings below spell it out as
// "12-23-26   1:35a", so changing it means changing them too.
const time_t kStamp = LocalTime(2026, 12, 23, 1, 35);

// AT_SYMLINK_NOFOLLOW makes this act on a link itself, not on its target. The ASSERT leaves just
// this helper: a failure is recorded, but the calling test runs on.
void SetModified(const std::string& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

time_t ModifiedOf(const std::string& path) {
  struct stat status {};
  // lstat reports on a link itself, as SetModified sets it. The status starts zeroed, so a failed
  // call gives time 0 beside the recorded failure.
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mtime;
}

// ---------------------------------------------------------------------------
// Running commands

/// A working directory in the fake platform's temporary one, so that both
/// its own and its parent's times can be fixed, and the interpreter's
/// standard output captured in memory.
class InterpreterTest : public ::testing::Test {
 protected:
  // `work` is built from `fake.dir`, which holds because `fake` is declared before `work`: members
  // are initialised in the order of their declaration, not of this list.
  InterpreterTest() : work(fake.dir + "/work") {
    std::filesystem::create_directory(work);
    // An unnamed file in memory serves as the standard output, so what is printed adds no entry to
    // the directories being listed.
    out = memfd_create("stdout", MFD_CLOEXEC);
  }
  ~InterpreterTest() override { close(out); }

  void Write(const std::string& name, const std::string& bytes,
             time_t when = kStamp) {
    fake.WriteFile("work/" + name, bytes);
    // The time is set after the bytes, since writing them would move it to the present.
    SetModified(work + "/" + name, when);
  }
  std::string Read(const std::string& name) {
    return fake.ReadFile("work/" + name);
  }
  bool Exists(const std::string& name) { return fake.Exists("work/" + name); }

  /// The exit status the interpreter's program ends with for `text`.
  int Run(const std::string& text) {
    // Only a RunTimeError becomes a status; another exception escapes and fails the test. This
    // overload builds new file services for each command, so no name found by one command is
    // remembered for the next, and a copy is flushed to the disk by default.
    try {
      RunInterpreter(text, fake.host, work, out);
      return 0;
    } catch (const RunTimeError& failure) {
      return failure.number();
    }
  }
  /// What the interpreter wrote to its standard output so far.
  std::string Printed() {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    // pread reads at a given offset and leaves the descriptor's own position alone, so the
    // interpreter's next write still lands at the end. The result is the whole output since the
    // test began; a caller wanting one command's share notes the size before running it.
    while ((got = pread(out, buffer, sizeof buffer, bytes.size())) > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }
  /// Runs each command in turn: each fails with its run-time error number as
  /// the exit status and prints exactly its message.
  struct Refusal {
    const char* text;
    int status;
    const char* printed;
  };
  void ExpectRefused(std::initializer_list<Refusal> cases) {
    // Printed returns everything so far, so `seen` marks where the current case's output starts
    // and moves on after each case. The comparison is of the whole remainder, so an extra line
    // fails the case.
    size_t seen = Printed().size();
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(Run(c.text), c.status);
      const std::string printed = Printed();
      EXPECT_EQ(printed.substr(seen), c.printed);
      seen = printed.size();
    }
  }
  /// Fixes the times of the working directory and its parent last, since
  /// making entries changes them.
  void FixDirectoryTimes() {
    // The parent's time is what the ".." line shows: 15:06 on 4 March 2025 appears as "03-04-25
    // 3:06p". A test must call this after its last change to the directory.
    SetModified(work, kStamp);
    SetModified(fake.dir, LocalTime(2025, 3, 4, 15, 6));
  }

  // The order of these members matters: `fake` supplies the directory that `work` is made from.
  FakePlatform fake;
  std::string work;
  int out = -1;
};

TEST_F(InterpreterTest, DirListsDosFilesInNameOrder) {
  Write("c.ans", "ccc");
  // A size of four digits and an afternoon time on a leap day: 13:07 must show as "1:07p" and the
  // date as "02-29-24".
  Write("a.ans", std::string(1234, 'a'), LocalTime(2024, 2, 29, 13, 7));
  Write("B.TXT", "bb");
  // One base with three extensions, made, read and spelled in an order
  // other than the listing's.
  Write("d.ans", "dd");
  // Without an extension the field is blank, and blanks sort before letters, so D comes ahead of D
  // ANS and D TXT.
  Write("d", "d");
  Write("D.TXT", "ddd");
  Write("readme", "r");
  Write("Mixed.Ans", "m");
  // The base is longer than eight characters, so the file is listed under the alias LONGF~KO. The
  // names with two dots and with a blank below get aliases for the same reason: they do not fit a
  // DOS name as they stand.
  Write("longfilename.txt", "x");
  Write("two.dots.txt", "x");
  // A host name starting with a dot gets neither a line nor an alias, unlike the other awkward
  // names here.
  Write(".hidden", "x");
  Write("a b.txt", "x");
  std::filesystem::create_directory(work + "/sub");
  SetModified(work + "/sub", kStamp);
  // A long-named directory or link has no alias in the listing.
  std::filesystem::create_directory(work + "/long directory");
  std::filesystem::create_symlink("c.ans", work + "/link.ans");
  std::filesystem::create_symlink("c.ans", work + "/long link.ans");
  // A pipe is neither a regular file nor a directory, so it must be missing from the listing, as
  // the links are.
  ASSERT_EQ(mkfifo((work + "/pipe").c_str(), 0644), 0);
  FixDirectoryTimes();

  EXPECT_EQ(Run("dir"), 0);
  const std::string printed = Printed();
  // The count of 14 includes ".", ".." and the subdirectory beside the eleven files. The text
  // stops before the free space, which depends on the machine.
  const std::string expected =
      " Volume in drive C has no label\r\n"
      " Directory of  " +
      DosDirectoryName(work) +
      "\r\n"
      "\r\n"
      ".            <DIR>     12-23-26   1:35a\r\n"
      "..           <DIR>     03-04-25   3:06p\r\n"
      "A        ANS      1234 02-29-24   1:07p\r\n"
      "AB~W4    TXT         1 12-23-26   1:35a\r\n"
      "B        TXT         2 12-23-26   1:35a\r\n"
      "C        ANS         3 12-23-26   1:35a\r\n"
      "D                    1 12-23-26   1:35a\r\n"
      "D        ANS         2 12-23-26   1:35a\r\n"
      "D        TXT         3 12-23-26   1:35a\r\n"
      "LONGF~KO TXT         1 12-23-26   1:35a\r\n"
      "MIXED    ANS         1 12-23-26   1:35a\r\n"
      "README               1 12-23-26   1:35a\r\n"
      "SUB          <DIR>     12-23-26   1:35a\r\n"
      "TWODO~ZJ TXT         1 12-23-26   1:35a\r\n"
      "       14 File(s) ";
  EXPECT_THAT(printed, StartsWith(expected));
  const std::string summary = printed.substr(expected.size());
  // MatchesRegex must match the whole string, so this also proves that nothing follows the summary
  // line.
  EXPECT_THAT(summary, ::testing::MatchesRegex(" *[0-9]+ bytes free\r\n"));
}

TEST_F(InterpreterTest, DirListsOneEntryForNamesDifferingInCase) {
  // The entry shows the file the services find: the spelling in capitals,
  // else the first in byte order.
  Write("a.ans", "lower");
  // Each spelling has a content of its own length, so the size in the listing tells which file was
  // chosen. Here 8 means "CAPITALS" and 5 would mean "lower".
  Write("A.ANS", "CAPITALS");
  Write("b.ans", "lower");
  Write("b.Ans", "mixed one");
  // No spelling of this name is all capitals, so byte order decides. "B" sorts before "b", which
  // puts B.aNs first, and its 14 bytes are what the entry shows.
  Write("B.aNs", "first in order");
  Write("b.aNS", "mixed two!");
  FixDirectoryTimes();
  EXPECT_EQ(Run("dir"), 0);
  const std::string printed = Printed();
  EXPECT_THAT(printed, HasSubstr("A        ANS         8 12-23-26"));
  EXPECT_THAT(printed, HasSubstr("B        ANS        14 12-23-26"));
  EXPECT_EQ(printed.find("A        ANS         5"), std::string::npos);
  // Six files give two entries, and "." and ".." make four.
  EXPECT_THAT(printed, HasSubstr("        4 File(s) "));
}

TEST_F(InterpreterTest, DirReadsTheDirectoryOnceAndStatsEachEntryOnce) {
  // Spellings of one name, a long name, a subdirectory and plain files.
  for (const char* name :
       {"a.ans", "A.ANS", "b.Ans", "b.aNs", "long-name.screen", "c.asc"}) {
    Write(name, name);
  }
  std::filesystem::create_directory(work + "/sub");
  // The counts cover everything the host files were asked for, so they are taken just before the
  // command and subtracted afterwards.
  const int listings = fake.host.Count(HostOp::kListDirectory);
  const int stats = fake.host.Count(HostOp::kLstat);
  EXPECT_EQ(Run("dir"), 0);
  EXPECT_THAT(Printed(), HasSubstr("        7 File(s) "));
  EXPECT_EQ(fake.host.Count(HostOp::kListDirectory) - listings, 1);
  // ".", "..", and A.ANS, B.ANS, C.ASC, LONG-~89.SCR, SUB: one status call
  // each.
  EXPECT_EQ(fake.host.Count(HostOp::kLstat) - stats, 7);
}

TEST_F(InterpreterTest, DirOfTheRootHasNoDotEntries) {
  // Called directly, because Run works in the fixture's directory and this needs the root as the
  // working directory.
  ASSERT_NO_THROW(RunInterpreter("dir", fake.host, "/", out));
  const std::string printed = Printed();
  EXPECT_THAT(printed, HasSubstr(" Directory of  C:\\\r\n\r\n"));
  // A line end, a dot and blanks would be the start of the "." entry's line.
  EXPECT_EQ(printed.find("\r\n.  "), std::string::npos);
}

TEST_F(InterpreterTest, DirOfANamedDirectory) {
  std::filesystem::create_directory(work + "/Screens");
  Write("Screens/x.ans", "xx");
  // The argument differs in case from the directory on the host, so the name lookup has to find
  // the real spelling before the listing is read.
  EXPECT_EQ(Run("dir screens"), 0);
  EXPECT_THAT(Printed(), HasSubstr(DosDirectoryName(work + "/Screens")));
  EXPECT_THAT(Printed(), HasSubstr("X        ANS         2 12-23-26"));
}

TEST_F(InterpreterTest, ListingCommandFillsTheListingFile) {
  Write("a.ans", "a");
  // The input from "nul" passes the check without a file being looked for, and the output goes to
  // a file, so the console stays empty.
  EXPECT_EQ(Run("dir > tolvane.dat < nul"), 0);
  EXPECT_EQ(Printed(), "");
  const std::string listing = Read("tolvane.dat");
  EXPECT_THAT(listing, StartsWith(" Volume in drive C has no label\r\n"));
  EXPECT_THAT(listing,
              HasSubstr("\r\nA        ANS         1 12-23-26   1:35a\r\n"));
  EXPECT_THAT(listing, ::testing::EndsWith(" bytes free\r\n"));
  // Every line ends in CR LF: no LF stands alone.
  for (size_t at = listing.find('\n'); at != std::string::npos;
       at = listing.find('\n', at + 1)) {
    EXPECT_EQ(listing[at - 1], '\r') << at;
  }
  // Run again over the earlier listing: it is replaced, not added to.
  EXPECT_EQ(Run("DIR>TOLVANE.DAT<NUL"), 0);
  // The search starts at 1 to pass over the heading at the very start; a second heading would mean
  // the new listing was added behind the old one.
  EXPECT_EQ(Read("tolvane.dat").find(" Volume", 1), std::string::npos);
  // The capitals in the command must find the existing file in small letters, not make a second
  // one beside it.
  EXPECT_FALSE(Exists("TOLVANE.DAT"));
}

TEST_F(InterpreterTest, LargeListingIsOneWriteInEveryTimeZone) {
  // Names with the odd characters DOS allows, sizes of every width, and
  // times spread over a year, so that both summer and winter time show.
  const std::string odd = "!#$%&'()-@^_`{}~";
  struct File {
    std::string host;
    std::string key;  // name field, blank, extension field
    size_t size;
    time_t when;
  };
  std::vector<File> made;
  for (int i = 0; i < 1800; ++i) {
    char base[16];
    // The number makes each name unique, while the first character runs through the sixteen odd
    // ones in turn. For i = 17 this gives "#00017", with extension "ans", a size of 17 * 37 = 629
    // bytes and a time 301121 seconds before kStamp.
    std::snprintf(base, sizeof base, "%c%05d", odd[i % odd.size()], i);
    const std::string extension = i % 7 == 0 ? "" : i % 2 ? "ans" : "a";
    // Each fifth file is empty and the largest has 1799 * 37 = 66563 bytes, so sizes have one to
    // five digits. The steps of 17713 seconds add up to about 369 days.
    File file{std::string(base) + (extension.empty() ? "" : "." + extension),
              "", static_cast<size_t>(i % 5 == 0 ? 0 : i * 37),
              kStamp - static_cast<time_t>(i) * 17713};
    std::string upperExtension = extension;
    for (char& c : upperExtension) c = static_cast<char>(std::toupper(c));
    // The base has six characters, so three blanks fill the eight of the name field and the one
    // after it. The resize then pads a short or absent extension to the full twelve.
    file.key = std::string(base) + "   " + upperExtension;
    file.key.resize(12, ' ');
    Write(file.host, std::string(file.size, 'x'), file.when);
    made.push_back(file);
  }
  // Files copied together share one time, side by side in the listing and
  // apart in it.
  for (int i = 0; i < 24; ++i) {
    const std::string base = (i < 20 ? "SAME" : "ZZZZ") + std::to_string(i);
    // Files 0 to 9 and 20 to 23 share one time, 10 to 19 another. Sorted as text, SAME10 to SAME19
    // fall between SAME1 and SAME2, so the listing goes from one time to the other and back. That
    // would expose a date carried over wrongly from a neighbouring entry.
    const time_t when = i < 10 || i >= 20 ? kStamp - 86400 * 40 : kStamp + 4321;
    File file{base + ".ans", base + std::string(9 - base.size(), ' ') + "ANS",
              static_cast<size_t>(i), when};
    Write(file.host, std::string(file.size, 'x'), file.when);
    made.push_back(file);
  }
  // The padded keys sort by byte as the listing does, a blank coming before the other characters
  // used. No two keys are equal, so the order is fully determined.
  std::sort(made.begin(), made.end(),
            [](const File& a, const File& b) { return a.key < b.key; });
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer getenv returned. After this
  // `saved` serves just to tell an unset variable from an empty one.
  const std::string savedZone = saved == nullptr ? "" : saved;
  // In these strings the sign counts westward: "XST-5:30" is five and a half hours ahead of UTC
  // and "YST+3:30" three and a half behind. The third also changes to summer time in March and
  // back in November, and the offsets of half an hour catch arithmetic done in whole hours.
  for (const char* zone :
       {"UTC0", "XST-5:30", "YST+3:30YDT,M3.2.0,M11.1.0", "ZST-14"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // localtime_r need not look at TZ by itself, so the new zone has to be put in force here.
    tzset();
    std::string expected;
    for (const File& file : made) {
      struct tm local {};
      localtime_r(&file.when, &local);
      char tail[64];
      // The hours 0 and 12 both show as 12, told apart by "a" and "p"; 13 becomes 1 with "p".
      // tm_year counts from 1900, so 2026 is 126 and shows as 26.
      std::snprintf(tail, sizeof tail, "%10zu %02d-%02d-%02d  %2d:%02d%c\r\n",
                    file.size, local.tm_mon + 1, local.tm_mday,
                    local.tm_year % 100,
                    local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12,
                    local.tm_min, local.tm_hour < 12 ? 'a' : 'p');
      expected += file.key + tail;
    }
    const int writesBefore = fake.host.Count(HostOp::kWrite);
    ASSERT_EQ(Run("dir > tolvane.dat < nul"), 0);
    const std::string listing = Read("tolvane.dat");
    // The entries stand between the ".." line and the summary.
    const size_t dots = listing.find("\r\n..  ");
    ASSERT_NE(dots, std::string::npos);
    // `dots` stands on the line end before "..", so the search starts two further on to find the
    // one that closes that line.
    const size_t first = listing.find("\r\n", dots + 2) + 2;
    // The text itself ends in CR LF at size - 2. Starting the backward search one earlier passes
    // over it and finds the line end before the summary.
    const size_t summary = listing.rfind("\r\n", listing.size() - 3) + 2;
    std::string entries = listing.substr(first, summary - first);
    // The listing file lists itself, made just now.
    const size_t self = entries.find("\nTOLVANE  DAT ") + 1;
    ASSERT_NE(self, 0u);
    entries.erase(self, entries.find('\n', self) + 1 - self);
    // Compared line by line, so that a difference shows as one line.
    size_t at = 0;
    for (size_t line = 0; at < expected.size(); ++line) {
      const size_t end = expected.find('\n', at) + 1;
      ASSERT_EQ(entries.substr(at, end - at), expected.substr(at, end - at))
          << "line " << line;
      at = end;
    }
    // The loop ends with the expected text, so surplus entries at the end would show up only here.
    EXPECT_EQ(entries.size(), expected.size());
    // Dir formats the listing into one text and hands it over once; writing it line by line would
    // raise this count.
    EXPECT_EQ(fake.host.Count(HostOp::kWrite) - writesBefore, 1);
  }
  // An unset TZ and an empty one do not mean the same zone, so each is restored as it was.
  if (saved == nullptr) {
    unsetenv("TZ");
  } else {
    setenv("TZ", savedZone.c_str(), 1);
  }
  tzset();
}

TEST_F(InterpreterTest, RedirectionUsesTheHostSpellingOfAnExistingFile) {
  Write("LISTING.TXT", "old");
  EXPECT_EQ(Run("dir > listing.txt"), 0);
  EXPECT_THAT(Read("LISTING.TXT"), StartsWith(" Volume"));
  EXPECT_FALSE(Exists("listing.txt"));
}

TEST_F(InterpreterTest, AppendingRedirectionKeepsWhatTheFileHeld) {
  Write("log.txt", "first\r\n");
  // The command fails, yet its messages belong in the log: the redirected file is closed normally
  // first, and the failure is raised again after that.
  EXPECT_EQ(Run("copy missing.ans x.ans >> log.txt"), err::kFileNotFound);
  EXPECT_EQ(
      Read("log.txt"),
      "first\r\nFile not found - missing.ans\r\n        0 file(s) copied\r\n");
  // The missing blanks and the capitals must lead to the same file, with the new lines after the
  // earlier ones.
  EXPECT_EQ(Run("copy missing.ans x.ans>>LOG.TXT"), err::kFileNotFound);
  EXPECT_EQ(
      Read("log.txt"),
      "first\r\nFile not found - missing.ans\r\n        0 file(s) copied\r\n"
      "File not found - missing.ans\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(Printed(), "");
}

TEST_F(InterpreterTest, RefusedRedirections) {
  Write("locked.txt", "keep");
  chmod((work + "/locked.txt").c_str(), 0444);
  std::filesystem::create_directory(work + "/sub");
  ExpectRefused({
      {"dir > locked.txt", err::kPathFileAccessError,
       "File creation error\r\n"},
      {"dir > sub", err::kPathFileAccessError, "File creation error\r\n"},
      {"dir > nodir\\x.txt", err::kPathNotFound, "File creation error\r\n"},
      {"dir > a:x.txt", err::kDeviceUnavailable, "File creation error\r\n"},
      {"dir < absent.txt > made.txt", err::kFileNotFound, "File not found\r\n"},
      {"dir >", err::kIllegalFunctionCall, "Syntax error\r\n"},
  });
  EXPECT_EQ(Read("locked.txt"), "keep");
  // The input is checked before the output is opened, so a missing input leaves no empty output
  // file behind.
  EXPECT_FALSE(Exists("made.txt"));
}

TEST_F(InterpreterTest, ListingCutShortByAFullDiskIsRemoved) {
  Write("a.ans", "a");
  // Fifty bytes run out within the second heading line, so the listing cannot be written whole.
  fake.host.LimitWrites(50);
  EXPECT_EQ(Run("dir > tolvane.dat < nul"), err::kDiskFull);
  EXPECT_FALSE(Exists("tolvane.dat"));
  // The file could not take the listing, so the reason goes to the console instead.
  EXPECT_EQ(Printed(), "Insufficient disk space\r\n");
}

// The standard output is written through the host files the interpreter
// is given, so it is recorded and can fail like any other call: a listing
// that cannot be shown fails, a message that cannot be shown is lost and
// the command's outcome stands.
TEST_F(InterpreterTest, TheStandardOutputGoesThroughTheHostFiles) {
  Write("a.ans", "a");
  const struct {
    const char* text;
    int status;
    const char* cause;  ///< of the failure, "" for none
  } cases[] = {
      {"dir", err::kDeviceIoError,
       "writing the standard output: Input/output error"},
      {"copy a.ans b.ans", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The write of a clean run that has no file's path is the output's.
    FaultyHostFiles clean;
    RunInterpreter(c.text, clean, work, out);
    int nth = 0;
    int writes = 0;
    for (const auto& call : clean.Calls()) {
      if (call.op != HostOp::kWrite) continue;
      ++writes;
      // Writes are numbered from 1, so 0 can stand for none found, and the first match is kept.
      if (call.path.empty() && nth == 0) nth = writes;
    }
    ASSERT_NE(nth, 0) << "the standard output went past the host files";

    const size_t seen = Printed().size();
    FaultyHostFiles host;
    host.Fail(HostOp::kWrite, EIO, nth);
    std::string cause;
    int status = 0;
    try {
      RunInterpreter(c.text, host, work, out);
    } catch (const RunTimeError& failure) {
      status = failure.number();
      cause = failure.cause();
    }
    // A listing goes through Output::Write, which lets the failure out; the message of a copy goes
    // through Output::Line, which drops it on the console. Hence "dir" ends with an error and
    // "copy" with 0.
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(cause, c.cause);
    EXPECT_EQ(Printed().size(), seen);
  }
  EXPECT_EQ(Read("b.ans"), "a");
}

TEST_F(InterpreterTest, CopyKeepsBytesAndTimeAndFlushes) {
  std::string bytes;
  // 7 and 256 have no common factor, so all 256 byte values appear, zero and the line-end
  // characters among them. A copy that treated the data as text would differ.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);
  const time_t when = LocalTime(2023, 6, 1, 9, 30);
  Write("B.ANS", bytes, when);
  Write("tmp.fil", "an older copy, longer than nothing");

  EXPECT_EQ(Run("copy b.ans tmp.fil"), 0);
  EXPECT_EQ(Printed(), "        1 file(s) copied\r\n");
  EXPECT_EQ(Read("tmp.fil"), bytes);
  EXPECT_EQ(ModifiedOf(work + "/tmp.fil"), when);
  EXPECT_EQ(Read("B.ANS"), bytes);
  bool synced = false;
  for (const auto& call : fake.host.Calls()) {
    // Run leaves the flush at its default, kToDisk, so the interpreter itself must put the copy on
    // the disk.
    if (call.op == HostOp::kSync && call.path.ends_with("/tmp.fil"))
      synced = true;
  }
  EXPECT_TRUE(synced);
}

TEST_F(InterpreterTest, CopyToNulWritesNothing) {
  Write("b.ans", "bytes");
  // Here "nul" takes the message while the file is still copied; below it is the destination, so
  // the source is read through and the message is shown.
  EXPECT_EQ(Run("copy b.ans tmp.fil > nul"), 0);
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(Read("tmp.fil"), "bytes");
  EXPECT_EQ(Run("copy b.ans NUL"), 0);
  EXPECT_EQ(Printed(), "        1 file(s) copied\r\n");
}

TEST_F(InterpreterTest, CopyIntoADirectoryAndIntoTheCurrentOne) {
  Write("b.ans", "bytes");
  std::filesystem::create_directory(work + "/sub");
  Write("sub/c.ans", "sea");
  // The destination names a directory, so the source's name is added to it: "SUB" becomes
  // "SUB\b.ans", found on the host as sub/b.ans.
  EXPECT_EQ(Run("copy b.ans SUB"), 0);
  EXPECT_EQ(Read("sub/b.ans"), "bytes");
  // Without a destination the last component of the source is used, here "c.ans" in the working
  // directory. For a source already there that is the same file, which is what the third command
  // runs into.
  EXPECT_EQ(Run("copy sub\\c.ans"), 0);
  EXPECT_EQ(Read("c.ans"), "sea");
  EXPECT_EQ(Run("copy b.ans"), err::kIllegalFunctionCall);
  EXPECT_EQ(
      Printed(),
      "        1 file(s) copied\r\n        1 file(s) copied\r\n"
      "File cannot be copied onto itself\r\n        0 file(s) copied\r\n");
}

TEST_F(InterpreterTest, CopyRefusals) {
  Write("b.ans", "bytes");
  Write("ro.fil", "read-only");
  chmod((work + "/ro.fil").c_str(), 0444);
  std::filesystem::create_symlink("b.ans", work + "/link.ans");
  std::filesystem::create_directory(work + "/sub.dir");
  // The last three cases are refused from the arguments alone, before a file is looked at, so they
  // lack the "0 file(s) copied" line of the others. "copy b.ans B.ANS" is caught by comparing
  // device and inode, not by comparing the names.
  ExpectRefused({
      {"copy missing.ans tmp.fil", err::kFileNotFound,
       "File not found - missing.ans\r\n        0 file(s) copied\r\n"},
      {"copy nodir\\b.ans tmp.fil", err::kPathNotFound,
       "File not found - nodir\\b.ans\r\n        0 file(s) copied\r\n"},
      // A name completed from the disk reaches no terminal raw.
      {"copy \x1b]0;T\a.ans tmp.fil", err::kBadFileName,
       "File not found - \\x1B]0;T\\x07.ans\r\n        0 file(s) copied\r\n"},
      {"copy link.ans tmp.fil", err::kPathFileAccessError,
       "Access denied\r\n        0 file(s) copied\r\n"},
      {"copy sub.dir tmp.fil", err::kPathFileAccessError,
       "Access denied\r\n        0 file(s) copied\r\n"},
      {"copy b.ans B.ANS", err::kIllegalFunctionCall,
       "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
      {"copy b.ans ro.fil", err::kPathFileAccessError,
       "File creation error\r\n        0 file(s) copied\r\n"},
      {"copy b.ans nodir\\x.fil", err::kPathNotFound,
       "File creation error\r\n        0 file(s) copied\r\n"},
      {"copy b.ans x+y.fil", err::kBadFileName,
       "File creation error\r\n        0 file(s) copied\r\n"},
      {"copy", err::kIllegalFunctionCall, "Required parameter missing\r\n"},
      {"copy a b c", err::kIllegalFunctionCall, "Too many parameters\r\n"},
      {"copy /b b.ans x", err::kIllegalFunctionCall, "Invalid parameter\r\n"},
  });
  EXPECT_EQ(Read("b.ans"), "bytes");
  EXPECT_EQ(Read("ro.fil"), "read-only");
  EXPECT_FALSE(Exists("tmp.fil"));
}

TEST_F(InterpreterTest, FailedCopyLeavesNoPartialFile) {
  struct Case {
    const char* what;
    std::function<void(FaultyHostFiles&)> fault;
    int status;
    const char* message;
  };
  // The faults strike at different steps: opening the copy, reading, writing, setting the times,
  // flushing and closing. Each must end with the copy removed and a message chosen by the error
  // number: disk full has its own, the rest say "File creation error".
  const Case cases[] = {
      {"disk full", [](FaultyHostFiles& h) { h.LimitWrites(70000); },
       err::kDiskFull, "Insufficient disk space"},
      {"file-size limit",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kWrite, EFBIG, 2, "tmp.fil"); },
       err::kDiskFull, "Insufficient disk space"},
      {"flush fails", [](FaultyHostFiles& h) { h.Fail(HostOp::kSync, EIO); },
       err::kDeviceIoError, "File creation error"},
      // The first close is the old file's, opened to try its lock.
      {"close fails",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kClose, ENOSPC, 2, "tmp.fil"); },
       err::kDiskFull, "Insufficient disk space"},
      {"times refused",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kSetTimes, EPERM); },
       err::kPathFileAccessError, "File creation error"},
      {"read fails",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kRead, EIO, 2, "b.ans"); },
       err::kDeviceIoError, "File creation error"},
      {"the copy cannot be created",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kOpen, EIO, 2, "tmp.fil"); },
       err::kDeviceIoError, "File creation error"},
  };
  // More than the 70000 bytes the first case allows, so that copy breaks off part way.
  Write("b.ans", std::string(150000, 'b'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("tmp.fil", "old");
    const size_t seen = Printed().size();
    c.fault(fake.host);
    EXPECT_EQ(Run("copy b.ans tmp.fil"), c.status);
    fake.host.LimitWrites(-1);
    // The file from before the command is gone too: it was replaced when the copy was opened, and
    // the failed copy is deleted.
    EXPECT_FALSE(Exists("tmp.fil"));
    EXPECT_EQ(Printed().substr(seen),
              std::string(c.message) + "\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(Read("b.ans"), std::string(150000, 'b'));
  }
}

TEST_F(InterpreterTest, FileHeldByAnotherProgramIsNeitherReadNorTouched) {
  Write("tolvane.dat", "the catalogue");
  Write("b.ans", "bytes");
  Write("tmp.fil", "another program's copy");
  struct Case {
    const char* text;
    const char* held;
    const char* printed;
  };
  const Case cases[] = {
      {"dir > tolvane.dat < nul", "tolvane.dat", "Access denied\r\n"},
      {"dir >> tolvane.dat", "tolvane.dat", "Access denied\r\n"},
      {"copy b.ans tmp.fil", "b.ans",
       "Access denied\r\n        0 file(s) copied\r\n"},
      {"copy b.ans nul", "b.ans",
       "Access denied\r\n        0 file(s) copied\r\n"},
      {"copy b.ans tmp.fil", "tmp.fil",
       "Access denied\r\n        0 file(s) copied\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + ", " + c.held + " held");
    const size_t seen = Printed().size();
    // A flock lock belongs to the open file description, so this separate open conflicts with the
    // interpreter's own even within one process, just as another program's would.
    const int held = open((work + "/" + c.held).c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Run(c.text), err::kPermissionDenied);
    // Closing the descriptor releases the lock, so the next case starts with no file held.
    close(held);
    EXPECT_EQ(Printed().substr(seen), c.printed);
    // A redirection that emptied its file before trying the lock would be caught here.
    EXPECT_EQ(Read("tolvane.dat"), "the catalogue");
    EXPECT_EQ(Read("b.ans"), "bytes");
    EXPECT_EQ(Read("tmp.fil"), "another program's copy");
  }
  // Once let go, the same commands work.
  EXPECT_EQ(Run("copy b.ans tmp.fil > nul"), 0);
  EXPECT_EQ(Read("tmp.fil"), "bytes");
}

TEST_F(InterpreterTest, FileItsOwnerMayNotReadIsNotCopied) {
  // Also when the program runs as root, who could read it.
  Write("b.ans", "bytes");
  // The owner may write but not read. The refusal rests on the mode bits of the status, so it does
  // not depend on whether an open would succeed.
  chmod((work + "/b.ans").c_str(), 0200);
  EXPECT_EQ(Run("copy b.ans tmp.fil"), err::kPathFileAccessError);
  EXPECT_EQ(Printed(), "Access denied\r\n        0 file(s) copied\r\n");
  EXPECT_FALSE(Exists("tmp.fil"));
  // It is still a file of the directory.
  EXPECT_EQ(Run("dir > listing.txt"), 0);
  EXPECT_THAT(Read("listing.txt"), HasSubstr("\r\nB        ANS         5 "));
}

TEST_F(InterpreterTest, DirFailsWhenAStatusCannotBeHad) {
  Write("a.ans", "a");
  Write("b.ans", "b");
  struct Case {
    const char* what;
    std::function<void(FaultyHostFiles&)> fault;
    int status;
  };
  const Case cases[] = {
      {"directory unreadable",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kListDirectory, EIO); },
       err::kDeviceIoError},
      {"entry's status: I/O error",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kLstat, EIO, 1, "/b.ans"); },
       err::kDeviceIoError},
      {"entry's status: refused",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kLstat, EACCES, 1, "/b.ans"); },
       err::kPathFileAccessError},
      {"the directory's own status",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kLstat, EIO, 1, "/work/.."); },
       err::kDeviceIoError},
      {"listing write: I/O error",
       [](FaultyHostFiles& h) { h.Fail(HostOp::kWrite, EIO, 1, "listing"); },
       err::kDeviceIoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault(fake.host);
    EXPECT_EQ(Run("dir > listing.txt < nul"), c.status);
    // Nothing passes for a whole listing.
    EXPECT_THAT(Read("listing.txt"), Not(HasSubstr("A        ANS")));
  }
  // An entry that vanished after the directory was read is left out.
  fake.host.Fail(HostOp::kLstat, ENOENT, 1, "/b.ans");
  EXPECT_EQ(Run("dir > listing.txt < nul"), 0);
  EXPECT_THAT(Read("listing.txt"), HasSubstr("A        ANS"));
  EXPECT_THAT(Read("listing.txt"), Not(HasSubstr("B        ANS")));
}

TEST_F(InterpreterTest, OtherCommandsAreNotKnown) {
  EXPECT_EQ(Run("format c:"), err::kIllegalFunctionCall);
  EXPECT_EQ(Run("type a.ans > out.txt"), err::kIllegalFunctionCall);
  EXPECT_EQ(Printed(), "Bad command or file name\r\n");
  // The message follows the redirection, since the unknown command is found out after the output
  // file has been opened.
  EXPECT_EQ(Read("out.txt"), "Bad command or file name\r\n");
  // A text of blanks holds no command, so it succeeds and prints nothing, as the full output
  // checked at the end confirms.
  EXPECT_EQ(Run("   "), 0);
  EXPECT_EQ(Run("dir /w"), err::kIllegalFunctionCall);
  EXPECT_EQ(Printed(), "Bad command or file name\r\nInvalid parameter\r\n");
}

}  // namespace
}  // namespace tolvane
