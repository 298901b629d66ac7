// SPDX-License-Identifier: MIT
// The line left on standard error for each way a run can fail: its number,
// the line of the procedure, and the cause naming the host path and the
// host's own reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "platform/fakes/fake_platform.h"
#include "run/run_sequence.h"
#include "tests/support/host_disk.h"

namespace tolvane {
namespace {

/// The expected line as a pattern: "{dir}" is the working directory, "{hex}"
/// the part of a scratch name no other run chooses; the rest is literal.
std::regex Pattern(std::string text, const std::string& dir) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Both markers are five characters long, hence the step of 5. Near the end of the text compare
    // sees fewer characters and simply finds them unequal.
    if (text.compare(i, 5, "{dir}") == 0) {
      for (char c : dir) {
        // The directory is put in as literal text, so a dot or a slash in it must not act as part
        // of the pattern. The cast is needed because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) out += '\\';
        out += c;
      }
      i += 5;
    } else if (text.compare(i, 5, "{hex}") == 0) {
      // The digits differ from run to run, so only their form is fixed: twelve lower-case
      // hexadecimal digits.
      out += "[0-9a-f]{12}";
      i += 5;
    } else {
      // All other punctuation is escaped too, since the messages hold parentheses, dots and
      // question marks that a pattern would read as operators.
      if (!std::isalnum(static_cast<unsigned char>(text[i])) &&
          text[i] != ' ') {
        out += '\\';
      }
      out += text[i++];
    }
  }
  return std::regex(out);
}

struct Row {
  const char* what;
  // Changes the board before the run, by files or by host calls made to fail; it may be null when
  // the target alone causes the failure.
  std::function<void(FakePlatform&)> setUp;
  // An empty string stands for a fixed path on drive D: instead of one below the working
  // directory.
  const char* target;  ///< after the working directory's DOS path
  // May hold the markers that Pattern knows and also "{DOS}", which ExpectLines replaces.
  std::string line;
};

/// Runs each row on a fresh board (a screen A.ANS, a target
/// bbsdir/welcome.blt) and checks the one line the run leaves on standard
/// error, and that its exit status is the number the line names.
void ExpectLines(std::span<const Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakePlatform fp;
    fp.WriteFile("A.ANS", "first");
    std::filesystem::create_directory(fp.Path("bbsdir"));
    fp.WriteFile("bbsdir/welcome.blt", "old");
    // This runs after the board is made, so a row can delete, replace or protect the files that
    // every row starts with.
    if (row.setUp) row.setUp(fp);
    fp.keyboard.TypeAhead();
    const std::string target = std::string(row.target).empty()
                                   ? std::string("D:\\BBS\\W.BLT")
                                   : fp.DosDir() + row.target;
    const int status = RunProgram(fp.platform, {target});
    ASSERT_EQ(fp.notices.size(), 1u);
    std::string expected = row.line;
    // The DOS path goes in before Pattern is called, so that its backslashes are escaped with the
    // rest of the text. Only the first "{DOS}" in a line is replaced.
    if (const size_t at = expected.find("{DOS}"); at != std::string::npos) {
      expected.replace(at, 5, fp.DosDir());
    }
    // regex_match must cover the whole notice, so extra text before or after the expected line
    // fails as well.
    EXPECT_TRUE(std::regex_match(fp.notices[0], Pattern(expected, fp.dir)))
        << fp.notices[0];
    // The exit status is the number the line names.
    EXPECT_EQ("error " + std::to_string(status) + " ",
              fp.notices[0].substr(0, 7 + std::to_string(status).size()));
  }
}

// The rows follow the run through its procedures. The same reason from the host can give another
// number depending on the operation it stops: ENOSPC is 67 when a file is created, 61 when it is
// written and 58 when it is renamed.
TEST(ErrorLineTest, EveryFailureSaysItsNumberLineAndCause) {
  const Row rows[] = {
      // The run.
      {"an empty rotation set",
       [](FakePlatform& fp) { unlink(fp.Path("A.ANS").c_str()); },
       "BBSDIR\\WELCOME.BLT",
       "error 9 (Subscript out of range) at line 10: no screen files in {dir}"},
      {"another run holds the directory",
       [](FakePlatform& fp) { fp.host.Fail(HostOp::kLockWait, EWOULDBLOCK); },
       "BBSDIR\\WELCOME.BLT",
       "error 70 (Permission denied) at line 10: another run has held {dir} "
       "for 10 seconds"},
      {"a file system that can neither lock nor make a lock file",
       [](FakePlatform& fp) {
         // Both ways of holding the directory have to fail for error 73: the lock on .tolvane.lock
         // first, then the creation of .tolvane.held. The line gives the reason for each, so the
         // two use different errors.
         fp.host.Fail(HostOp::kLockWait, EOPNOTSUPP);
         fp.host.Fail(HostOp::kOpen, EROFS, 1, ".tolvane.held");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 73 (Advanced feature unavailable) at line 10: locking "
       "{dir}/.tolvane.lock: Operation not supported; creating "
       "{dir}/.tolvane.held: Read-only file system"},
      // The listing and the scan.
      {"the interpreter cannot start",
       [](FakePlatform& fp) {
         // The fake interpreter is given the number and the cause apart, and the line must carry
         // both.
         fp.commands.failWith = 5;
         fp.commands.failCause = "No such file or directory";
       },
       "BBSDIR\\WELCOME.BLT",
       "error 5 (Illegal function call) at line 700: running dir > "
       "tolvane.dat < nul: No such file or directory"},
      {"the catalogue's scratch file cannot be created",
       [](FakePlatform& fp) {
         // The open of the scratch file fails, so the file does not come into being and the line
         // says "creating"; a failure in the write below says "writing".
         fp.host.Fail(HostOp::kOpen, ENOSPC, 1, "tolvane.tmp");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 67 (Too many files) at line 1100: creating {dir}/tolvane.tmp: "
       "No space left on device"},
      {"the catalogue's scratch file is read-only",
       [](FakePlatform& fp) {
         // The file has to exist with its contents before its mode is changed. With the file
         // already there the line says "writing" and gives the mode as the cause, not a reason
         // from the host.
         fp.WriteFile("tolvane.tmp", "");
         chmod(fp.Path("tolvane.tmp").c_str(), 0444);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 1100: writing "
       "{dir}/tolvane.tmp: the file is read-only (its owner may not write "
       "it)"},
      {"the disk fills while the catalogue is written",
       [](FakePlatform& fp) {
         fp.host.Fail(HostOp::kWrite, ENOSPC, 1, "tolvane.tmp");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 61 (Disk full) at line 1100: writing {dir}/tolvane.tmp: No "
       "space left on device"},
      {"the catalogue cannot take its name",
       [](FakePlatform& fp) {
         // A refused rename is 58, although EACCES on opening the same scratch file gives 75.
         fp.host.Fail(HostOp::kRename, EACCES, 1, "tolvane.tmp");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 58 (File already exists) at line 1100: replacing "
       "{dir}/tolvane.dat: Permission denied"},
      // The ordering.
      {"the catalogue cannot be opened again",
       [](FakePlatform& fp) {
         fp.host.Fail(HostOp::kOpen, EIO, 3, "tolvane.dat");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 1500: opening {dir}/tolvane.dat: "
       "Input/output error"},
      {"the disk fills while the catalogue is written back",
       [](FakePlatform& fp) {
         // An interpreter that lists out of name order: the catalogue is
         // written back in order.
         fp.WriteFile("B.ANS", "second");
         // The rows list B before A, the reverse of name order. If they came in order there would
         // be nothing to write back and the failure set below would not be met. The sizes 6 and 5
         // are those of "second" and "first".
         fp.commands.action = [&fp](const std::string&) {
           fp.WriteFile("tolvane.dat",
                        "B        ANS         6 12-23-26   1:35a\r\n"
                        "A        ANS         5 12-23-26   1:35a\r\n");
         };
         // Same operation, error and file as in the scan's row above; only the count differs, and
         // with it the line reported, 1500 instead of 1100.
         fp.host.Fail(HostOp::kWrite, ENOSPC, 3, "tolvane.tmp");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 61 (Disk full) at line 1500: writing {dir}/tolvane.tmp: No "
       "space left on device"},
      // The rotation state.
      {"the state file is a directory",
       [](FakePlatform& fp) {
         std::filesystem::create_directory(fp.Path("tl.dat"));
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 20: opening {dir}/tl.dat: "
       "not a regular file"},
      {"an index too large",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "99999\r\n1\r\n"); },
       "BBSDIR\\WELCOME.BLT",
       "error 6 (Overflow) at line 700: reading the rotation index "
       "\"99999\": outside -32768 to 32767"},
      {"an index that does not fit its type mark",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "40000%\r\n1\r\n"); },
       "BBSDIR\\WELCOME.BLT",
       "error 13 (Type mismatch) at line 700: reading the rotation index "
       "\"40000%\": the value does not fit its type mark %"},
      {"a state file of blanks",
       [](FakePlatform& fp) { fp.WriteFile("tl.dat", "   "); },
       "BBSDIR\\WELCOME.BLT",
       "error 62 (Input past end of file) at line 700: reading {dir}/tl.dat: "
       "nothing is left to read"},
      {"a read-only state file",
       [](FakePlatform& fp) {
         // The state holds a good index, so the run gets through reading it and fails where it
         // puts the new state in place.
         fp.WriteFile("tl.dat", "1\r\n1\r\n");
         chmod(fp.Path("tl.dat").c_str(), 0444);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 700: replacing "
       "{dir}/tl.dat: the file is read-only (its owner may not write it)"},
      {"a read-only leftover copy",
       [](FakePlatform& fp) {
         fp.WriteFile("tmp.fil", "x");
         chmod(fp.Path("tmp.fil").c_str(), 0444);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 700: deleting "
       "{dir}/tmp.fil: the file is read-only (its owner may not write it)"},
      // The selection and the installation.
      {"a target directory that does not exist", nullptr, "NODIR\\WELCOME.BLT",
       "error 76 (Path not found) at line 20: looking up {dir}/NODIR: No such "
       "file or directory"},
      {"a target on another drive", nullptr, "",
       "error 68 (Device unavailable) at line 20: naming D:\\BBS\\W.BLT: "
       "drive D: is not available (drive C: is the host root)"},
      {"a target name with a wildcard", nullptr, "BBSDIR\\W?.BLT",
       "error 64 (Bad file name) at line 20: naming W?.BLT: no "
       "file name may hold '?'"},
      {"a target that is a directory",
       [](FakePlatform& fp) {
         // The board already has a file of this name, which must go before a directory can take
         // it.
         std::filesystem::remove(fp.Path("bbsdir/welcome.blt"));
         std::filesystem::create_directory(fp.Path("bbsdir/welcome.blt"));
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 20: opening "
       "{dir}/bbsdir/welcome.blt: not a regular file"},
      {"case twins of the target",
       [](FakePlatform& fp) { fp.WriteFile("bbsdir/WELCOME.BLT", "other"); },
       "BBSDIR\\WELCOME.BLT",
       "error 58 (File already exists) at line 900: replacing "
       "{dir}/bbsdir/WELCOME.BLT: its directory holds 2 spellings of the "
       "target's name (WELCOME.BLT, welcome.blt); none of them is replaced"},
      {"a read-only target",
       [](FakePlatform& fp) {
         // The mode of the target itself is what counts here: its directory would allow the
         // rename, but a target marked read-only is not replaced.
         chmod(fp.Path("bbsdir/welcome.blt").c_str(), 0444);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 900: replacing "
       "{dir}/bbsdir/welcome.blt: the file is read-only (its owner may not "
       "write it)"},
      {"a target directory that cannot take a name",
       [](FakePlatform& fp) {
         // With the old target gone the open has to create the file, so ENOSPC counts as a
         // directory that cannot take a name, 67, and not as a full disk, 61.
         std::filesystem::remove(fp.Path("bbsdir/welcome.blt"));
         fp.host.Fail(HostOp::kOpen, ENOSPC, 1, "bbsdir/welcome.blt");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 67 (Too many files) at line 20: creating "
       "{dir}/bbsdir/welcome.blt: No space left on device"},
      {"the copy fills the disk",
       [](FakePlatform& fp) {
         // A failure in the copy names source and destination, whichever of the two it came from.
         fp.host.Fail(HostOp::kWrite, ENOSPC, 1, "tmp.fil");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 61 (Disk full) at line 900: copying {dir}/A.ANS to "
       "{dir}/tmp.fil: No space left on device"},
      {"the target's directory refuses the rename",
       [](FakePlatform& fp) {
         // The part "bbsdir" keeps this failure to renames that touch the target's directory, so
         // those of the catalogue and the state go through.
         fp.host.Fail(HostOp::kRename, EACCES, 1, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 58 (File already exists) at line 900: replacing "
       "{dir}/bbsdir/welcome.blt: Permission denied"},
      {"a full disk refuses the rename",
       [](FakePlatform& fp) {
         // A rename does not become a disk-full error: ENOSPC keeps the 58 that a refusal gives,
         // and only the reason at the end of the line differs.
         fp.host.Fail(HostOp::kRename, ENOSPC, 1, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 58 (File already exists) at line 900: replacing "
       "{dir}/bbsdir/welcome.blt: No space left on device"},
      {"the target's file system is read-only",
       [](FakePlatform& fp) {
         // EROFS is the exception among the three renames, giving 75 where EACCES and ENOSPC give
         // 58.
         fp.host.Fail(HostOp::kRename, EROFS, 1, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 900: replacing "
       "{dir}/bbsdir/welcome.blt: Read-only file system"},
      {"a copy across file systems fills the disk",
       [](FakePlatform& fp) {
         // EXDEV says that the two names lie on different file systems, which makes the run copy
         // the file beside the target. Without it there would be no write in bbsdir for the next
         // line to stop.
         fp.host.Fail(HostOp::kLink, EXDEV, 1, "bbsdir");
         fp.host.Fail(HostOp::kWrite, ENOSPC, 1, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 61 (Disk full) at line 900: copying {dir}/tmp.fil beside "
       "{dir}/bbsdir/welcome.blt: No space left on device"},
      // What the file services meet anywhere.
      {"no handle left",
       [](FakePlatform& fp) {
         // Running out of handles shares its number, 67, with a full directory; the text from the
         // host tells them apart.
         fp.host.Fail(HostOp::kOpen, EMFILE, 1, "tolvane.tmp");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 67 (Too many files) at line 1100: creating {dir}/tolvane.tmp: "
       "Too many open files"},
      {"a disk that cannot flush the copy",
       [](FakePlatform& fp) { fp.host.Fail(HostOp::kSync, EIO, 1, "tmp.fil"); },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 900: flushing {dir}/tmp.fil: "
       "Input/output error"},
  };
  ExpectLines(rows);
}

// Host names and the bytes of tl.dat reach the line on standard error
// escaped, and a long value cut; the screen keeps its cells as they are.
TEST(ErrorLineTest, HostTextIsShownEscapedAndALongValueCut) {
  const struct {
    const char* what;
    // Exactly one of name and tlDat is filled in each row, and the loop takes an empty name as the
    // sign to use tlDat.
    std::string name;   ///< an unreadable screen of this name, or ""
    std::string tlDat;  ///< what tl.dat holds, when no screen is named
    std::string shown;  ///< what the line must hold
  } rows[] = {
      {"a name that clears the screen and retitles the window",
       "\x1b[2J\x1b]0;TITLE\a.ans", "", "\\x1B[2J\\x1B]0;TITLE\\x07.ans"},
      {"a name with a C1 control",
       "csi\x9b"
       "2J.ans",
       "", "csi\\x9B2J.ans"},
      {"a name with a C1 control in UTF-8",
       "csi\xc2\x9b"
       "2J.ans",
       "", "csi\\xC2\\x9B2J.ans"},
      {"a name that is no UTF-8", "\xb0\xb1.ans", "", "\\xB0\\xB1.ans"},
      {"a name with a line end", "two\r\nlines.ans", "",
       "two\\x0D\\x0Alines.ans"},
      {"a name of letters beyond ASCII", "m\xc3\xa5ne\x7f.ans", "",
       "m\xc3\xa5ne\\x7F.ans"},
      {"an index with control bytes", "", "99999\x1b[2J\x9b\r\n1\r\n",
       "reading the rotation index \"99999\\x1B[2J\\x9B\": outside -32768 to "
       "32767"},
      {"an index of a megabyte", "", std::string(1 << 20, '7'),
       "reading the rotation index \"" + std::string(40, '7') +
           "...\" (1048576 bytes): too large for a number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakePlatform fp;
    std::filesystem::create_directory(fp.Path("bbsdir"));
    if (!row.name.empty()) {
      fp.WriteFile(row.name, "screen");
      // Mode 0200 takes the read permission away from the only screen, which is meant to make the
      // run fail over it and so put its name in the line.
      chmod(fp.Path(row.name).c_str(), 0200);
    } else {
      // An ordinary screen is there so that the rotation set is not empty and the failure comes
      // from the index in tl.dat.
      fp.WriteFile("A.ANS", "first");
      fp.WriteFile("tl.dat", row.tlDat);
    }
    fp.keyboard.TypeAhead();
    const int status = RunProgram(fp.platform, {fp.DosDir() + "BBSDIR\\W.BLT"});
    // The number differs between the rows, so it is only required to be a failure; the text is
    // what this test is about.
    EXPECT_NE(status, 0);
    ASSERT_EQ(fp.notices.size(), 1u);
    // Only the escaped part is looked for, as the words around it depend on the step that failed.
    EXPECT_NE(fp.notices[0].find(row.shown), std::string::npos)
        << fp.notices[0];
    EXPECT_TRUE(PlainForATerminal(fp.notices[0], false)) << fp.notices[0];
    // The last row stores 1 << 20 digits, which is 1048576 bytes. The line keeps 40 of them and
    // states the length, so it stays short however long the value is.
    EXPECT_LT(fp.notices[0].size(), 400u);
  }
}

// A stored index below 1 ends the run in the help screen, as an unusable
// command line does; the line on standard error blames tl.dat, not the
// command line, and shows what it held.
TEST(ErrorLineTest, AnIndexBelowOneNamesTheStateFileAndWhatItHeld) {
  // The run adds 1 before it judges the index: -3 becomes -2, and &HFFFF, which is -1 in 16 bits,
  // becomes 0. In the last row the bytes after -1 do not stop the conversion, but they are shown,
  // escaped, as part of what the file held.
  const struct {
    std::string tlDat;
    std::string held;
  } rows[] = {
      {"-3\r\n1\r\n", "\"-3\", which this run moved on to -2"},
      {"&HFFFF\r\n1\r\n", "\"&HFFFF\", which this run moved on to 0"},
      {"-1\x1b]0;X\a\r\n",
       "\"-1\\x1B]0;X\\x07\", which this run moved on to 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.held);
    FakePlatform fp;
    fp.WriteFile("A.ANS", "first");
    fp.WriteFile("tl.dat", row.tlDat);
    fp.keyboard.TypeAhead();
    // No directory BBS is made here. Looking it up would end in error 76, so a status of 2 also
    // shows that the index stops the run before the target is looked at.
    EXPECT_EQ(RunProgram(fp.platform, {fp.DosDir() + "BBS\\W.BLT"}), 2);
    ASSERT_EQ(fp.notices.size(), 1u);
    // The whole line is compared, so the path of tl.dat must be the host's and the name of the
    // command line must not appear.
    EXPECT_EQ(fp.notices[0],
              fp.dir + "/tl.dat held the rotation index " + row.held +
                  ": below 1, so no screen was installed (each run adds 1 "
                  "until the index reaches 1)");
  }
}

}  // namespace
}  // namespace tolvane
namespace tolvane {
namespace {

/// Makes the next `times` calls of `op` on a path holding `part` fail.
void FailNext(FakePlatform& fp, HostOp op, int error, const char* part,
              int times = 1) {
  // A count of 1 means the next matching call, so asking `times` times lines up that many
  // failures, one for each call.
  for (int i = 0; i < times; ++i) fp.host.Fail(op, error, 1, part);
}

// A refusal (EACCES) and an I/O error (EIO) at each step: the reason is the
// host's own, and the number follows one rule per kind. A look-up refused
// anywhere on a path is 75; an I/O error wherever a copy reads or writes is
// 57, on one file system or two, and a copy's refusal is 75; a rename's own
// failure keeps the rename's numbers (58 refused, else 5).
TEST(ErrorLineTest, RefusalsAndIoErrorsNameTheirReasonAtEveryStep) {
  const Row rows[] = {
      // Looking the target up.
      {"a directory on the target's path that may not be searched",
       [](FakePlatform& fp) {
         // The directories do exist, so a refusal is the one thing that can stop the look-up; a
         // missing one would give 76.
         std::filesystem::create_directories(fp.Path("priv/bbs"));
         // With /priv closed to listing, the name below it cannot be matched to its spelling on
         // the host, so the line shows BBS as it was typed while priv has its host spelling.
         FailNext(fp, HostOp::kListDirectory, EACCES, "/priv");
         FailNext(fp, HostOp::kLstat, EACCES, "/priv/", 2);
       },
       "PRIV\\BBS\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 20: looking up "
       "{dir}/priv/BBS: Permission denied"},
      {"the target's directory may not be searched",
       [](FakePlatform& fp) {
         // As above, but one level further down: the directory is found and the file in it is not,
         // so the line ends in WELCOME.BLT as typed.
         FailNext(fp, HostOp::kListDirectory, EACCES, "bbsdir");
         FailNext(fp, HostOp::kLstat, EACCES, "bbsdir/", 2);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 20: looking up "
       "{dir}/bbsdir/WELCOME.BLT: Permission denied"},
      {"the target's look-up meets an I/O error",
       [](FakePlatform& fp) {
         // The listing is refused, yet the number follows the look-up of the name itself: EIO
         // gives 57, not the 75 of a refusal.
         FailNext(fp, HostOp::kListDirectory, EACCES, "bbsdir");
         FailNext(fp, HostOp::kLstat, EIO, "bbsdir/");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 20: looking up "
       "{dir}/bbsdir/WELCOME.BLT: Input/output error"},
      // The probe of the target's name in the working directory.
      {"the probe is refused",
       [](FakePlatform& fp) {
         // The refusal is set for two opens in a row, as is the read-only error in the next row;
         // the I/O error after them needs just one.
         FailNext(fp, HostOp::kOpen, EACCES, "/welcome.blt", 2);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 20: probing the target's "
       "name in the working directory: creating {dir}/welcome.blt: "
       "Permission denied"},
      {"the working directory is read-only",
       [](FakePlatform& fp) {
         // A read-only file system counts as a refusal and gives 75; only the reason at the end
         // changes.
         FailNext(fp, HostOp::kOpen, EROFS, "/welcome.blt", 2);
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 20: probing the target's "
       "name in the working directory: creating {dir}/welcome.blt: "
       "Read-only file system"},
      {"the probe meets an I/O error",
       [](FakePlatform& fp) {
         // The words about the probe stay in front of the cause, since {dir}/welcome.blt is a name
         // that the user did not give.
         FailNext(fp, HostOp::kOpen, EIO, "/welcome.blt");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 20: probing the target's name in "
       "the working directory: creating {dir}/welcome.blt: Input/output "
       "error"},
      // The listing, the catalogue and the state.
      {"the old listing may not be removed",
       [](FakePlatform& fp) {
         // There must be an old listing, or there would be nothing to remove and the failure would
         // not be met.
         fp.WriteFile("tolvane.dat", "old");
         FailNext(fp, HostOp::kUnlink, EACCES, "tolvane.dat");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 700: removing the old file "
       "{dir}/tolvane.dat: Permission denied"},
      {"the listing meets an I/O error",
       [](FakePlatform& fp) {
         FailNext(fp, HostOp::kWrite, EIO, "tolvane.dat");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 700: writing {dir}/tolvane.dat: "
       "Input/output error"},
      {"the catalogue's scratch file is refused",
       [](FakePlatform& fp) {
         // The same open gives 67 for ENOSPC and EMFILE in the first table, and 75 for a refusal.
         FailNext(fp, HostOp::kOpen, EACCES, "tolvane.tmp");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 1100: creating "
       "{dir}/tolvane.tmp: Permission denied"},
      {"the state meets an I/O error",
       [](FakePlatform& fp) {
         // The contents are good, so the 57 can come only from the failed read and not from the
         // index.
         fp.WriteFile("tl.dat", "1\r\n1\r\n");
         FailNext(fp, HostOp::kRead, EIO, "tl.dat");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 700: reading {dir}/tl.dat: "
       "Input/output error"},
      {"the state's rename meets an I/O error",
       [](FakePlatform& fp) { FailNext(fp, HostOp::kRename, EIO, "tl.dat"); },
       "BBSDIR\\WELCOME.BLT",
       "error 5 (Illegal function call) at line 700: replacing {dir}/tl.dat: "
       "Input/output error"},
      // The copy in the working directory.
      {"the copy's read meets an I/O error",
       [](FakePlatform& fp) { FailNext(fp, HostOp::kRead, EIO, "A.ANS"); },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 900: copying {dir}/A.ANS to "
       "{dir}/tmp.fil: Input/output error"},
      {"the copy's write is refused",
       [](FakePlatform& fp) {
         // A refused write within a copy is 75, while a full disk at the same place is 61.
         FailNext(fp, HostOp::kWrite, EACCES, "tmp.fil");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 900: copying {dir}/A.ANS to "
       "{dir}/tmp.fil: Permission denied"},
      // The copy beside a target on another file system.
      {"the copy beside the target meets an I/O error writing",
       [](FakePlatform& fp) {
         // The link has to fail with EXDEV first, because that is what leads the run to copy
         // beside the target. The line then names tmp.fil as the source and no longer the screen.
         FailNext(fp, HostOp::kLink, EXDEV, "bbsdir");
         FailNext(fp, HostOp::kWrite, EIO, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 900: copying {dir}/tmp.fil beside "
       "{dir}/bbsdir/welcome.blt: Input/output error"},
      {"the copy beside the target meets an I/O error reading",
       [](FakePlatform& fp) {
         FailNext(fp, HostOp::kLink, EXDEV, "bbsdir");
         // FailNext can only hit the next call, so the host is asked directly: a count of 2 lets
         // one read of tmp.fil pass before the failure.
         fp.host.Fail(HostOp::kRead, EIO, 2, "tmp.fil");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 900: copying {dir}/tmp.fil beside "
       "{dir}/bbsdir/welcome.blt: Input/output error"},
      {"the copy beside the target cannot be flushed",
       [](FakePlatform& fp) {
         // A flush that fails beside the target is reported as part of the copying, whereas for
         // tmp.fil in the working directory the line says "flushing".
         FailNext(fp, HostOp::kLink, EXDEV, "bbsdir");
         FailNext(fp, HostOp::kSync, EIO, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 57 (Device I/O error) at line 900: copying {dir}/tmp.fil beside "
       "{dir}/bbsdir/welcome.blt: Input/output error"},
      {"the copy beside the target is refused",
       [](FakePlatform& fp) {
         // The number is the same 75 as for a refused write to tmp.fil, so it does not depend on
         // whether one file system or two are involved.
         FailNext(fp, HostOp::kLink, EXDEV, "bbsdir");
         FailNext(fp, HostOp::kWrite, EACCES, "bbsdir");
       },
       "BBSDIR\\WELCOME.BLT",
       "error 75 (Path/File access error) at line 900: copying {dir}/tmp.fil "
       "beside {dir}/bbsdir/welcome.blt: Permission denied"},
      {"the target's rename meets an I/O error",
       [](FakePlatform& fp) { FailNext(fp, HostOp::kRename, EIO, "bbsdir"); },
       "BBSDIR\\WELCOME.BLT",
       "error 5 (Illegal function call) at line 900: replacing "
       "{dir}/bbsdir/welcome.blt: Input/output error"},
  };
  // These rows use the same board and the same checks as the first table, so each must also leave
  // one notice and an exit status equal to its number.
  ExpectLines(rows);
}

}  // namespace
}  // namespace tolvane
