// SPDX-License-Identifier: MIT
// Drives build/tolvane in a real terminal: each test runs a shell script in a
// tmux server of its own and reads the screen with capture-pane. Waits poll
// the screen up to a deadline; nothing sleeps for a fixed time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), n);
  }
  pclose(pipe);
  return output;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

/// The parameters of every SGR sequence in `screen` that sets a colour
/// (30-49, 90-107; 38 and 48 among them) other than the terminal's own.
std::vector<int> ColourParameters(const std::string& screen) {
  std::vector<int> colours;
  const std::regex sgr("\x1b\\[([0-9;:]*)m");
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    std::string parameters = (*it)[1].str();
    size_t at = 0;
    while (at <= parameters.size()) {
      size_t end = parameters.find_first_of(";:", at);
      if (end == std::string::npos) end = parameters.size();
      const std::string one = parameters.substr(at, end - at);
      const int value = one.empty() ? 0 : std::stoi(one);
      // 39 and 49 are the terminal's own colours.
      const bool own = value == 39 || value == 49;
      if (!own &&
          ((value >= 30 && value <= 49) || (value >= 90 && value <= 107))) {
        colours.push_back(value);
      }
      at = end + 1;
    }
  }
  return colours;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    // A server of its own: the tests run side by side.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A short name: the socket's path has a length limit.
    char name[32];
    std::snprintf(name, sizeof name, "tolvane-%d-%08zx",
                  static_cast<int>(getpid()),
                  std::hash<std::string>{}(test->name()) & 0xffffffffu);
    socket_ = name;
  }
  void TearDown() override {
    if (!socket_.empty()) Shell(Tmux("kill-server") + " >/dev/null 2>&1");
  }

  /// Leaves the terminal of the last case for a fresh one on a server of
  /// its own (a server that is shutting down cannot take a new session).
  void NextCase() {
    TearDown();
    socket_ += "+";
  }

  std::string Tmux(const std::string& args) const {
    return "tmux -L " + Quoted(socket_) + " -f /dev/null " + args;
  }

  /// Runs `script` (sh) in a detached terminal of `columns` x `rows`, in the
  /// work directory, with `$TOLVANE` naming the program. When it has ended,
  /// the pane stays for the test to read.
  void Start(const std::string& script, int columns = 80, int rows = 25) {
    WriteHostFile(work_ / "run.sh", "export TOLVANE=" + Quoted(kTolvane) +
                                        "\n" + script + "\nexec sleep 600\n");
    Shell(Tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " +
               std::to_string(rows) + " -c " + Quoted(work_.path()) +
               " 'sh run.sh'"));
  }

  /// The usual script around one run of tolvane: the terminal mode saved
  /// before and after, the exit status and DONE shown when it has ended.
  void StartRun(const std::string& run, int columns = 80, int rows = 25) {
    Start("stty -g > before.txt\n" + run +
              "\necho \"status $?\"\nstty -g > after.txt\necho DONE",
          columns, rows);
  }

  std::string Capture(bool colours = false) const {
    return Shell(Tmux(std::string("capture-pane -p") + (colours ? " -e" : "") +
                      " -t t"));
  }
  std::vector<std::string> Rows() const { return Lines(Capture()); }
  std::string Display(const std::string& format) const {
    return Trimmed(Shell(Tmux("display -p -t t " + Quoted(format))));
  }
  void Keys(const std::string& keys) const {
    Shell(Tmux("send-keys -t t " + keys));
  }
  /// Types `line` and Enter.
  void Type(const std::string& line) const {
    Keys("-l " + Quoted(line));
    Keys("Enter");
  }

  /// Polls until `done` holds; false when the deadline passed first.
  bool WaitUntil(const std::function<bool()>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  /// The screen (with colours when asked) once it shows `text`.
  std::string WaitForText(const std::string& text, bool colours = false) {
    std::string screen;
    const bool shown = WaitUntil([&] {
      screen = Capture(colours);
      return screen.find(text) != std::string::npos;
    });
    EXPECT_TRUE(shown) << "never showed \"" << text << "\":\n" << Capture();
    return screen;
  }

  /// Once the run has ended: the terminal mode is what it was before, the
  /// alternate screen is left, the cursor is shown, lines wrap again, and
  /// what the shell writes next shows without any colour or attribute.
  void ExpectHandedBack(const std::string& end = "DONE") {
    WaitForText(end);
    const std::string before = ReadHostFile(work_ / "before.txt");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ReadHostFile(work_ / "after.txt"), before) << "stty -g";
    EXPECT_EQ(Display("#{alternate_on}"), "0");
    EXPECT_EQ(Display("#{cursor_flag}"), "1");
    EXPECT_EQ(Display("#{wrap_flag}"), "1");
    for (const std::string& line : Lines(Capture(true))) {
      if (line.find(end) != std::string::npos) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
      }
    }
  }

  /// The number on the help screen's waiting line.
  std::string Countdown() const {
    const std::vector<std::string> rows = Rows();
    return rows.size() >= 21 && rows[20].size() >= 22 ? rows[20].substr(20, 2)
                                                      : "";
  }

  static std::string Colour(const std::string& run) {
    return "env -u NO_COLOR TERM=xterm-256color " + run;
  }

  TempDir work_;
  std::string socket_;
};

const std::string kTopBorder = Repeated("╔╗", 39);
const std::string kBottomBorder = Repeated("╚╝", 39);

TEST_F(TerminalTest, BannerAndHelpScreenInColourWithTheCountdownMoving) {
  StartRun(Colour("\"$TOLVANE\" '\\a\\b'"));
  const std::string screen = WaitForText("Command Line Error", true);
  const std::vector<std::string> colour = Lines(screen);
  ASSERT_GE(colour.size(), 13u);
  // Light blue borders, light cyan logo, blue version line.
  EXPECT_EQ(colour[0].rfind("\x1b[94m\x1b[40m" + kTopBorder, 0), 0u)
      << colour[0];
  EXPECT_EQ(colour[1].rfind("\x1b[94m" + kBottomBorder, 0), 0u) << colour[1];
  EXPECT_EQ(colour[2].rfind("\x1b[96m ┌────────────╖", 0), 0u) << colour[2];
  EXPECT_EQ(colour[10].rfind("\x1b[94m" + kTopBorder, 0), 0u) << colour[10];
  EXPECT_EQ(colour[12].rfind("\x1b[34m Version 2.0", 0), 0u) << colour[12];
  EXPECT_NE(colour[13].find("\x1b[91mCommand Line Error"), std::string::npos);

  // The help rows where the screen layout puts them.
  std::vector<std::string> rows = Rows();
  ASSERT_GE(rows.size(), 21u);
  EXPECT_EQ(rows[0], kTopBorder);
  EXPECT_EQ(rows[12], " Version 2.0");
  EXPECT_EQ(rows[13], std::string(16, ' ') +
                          "Command Line Error: Assuming HELP is Needed");
  EXPECT_EQ(rows[15],
            std::string(13, ' ') +
                "Sample Command Line:   tolvane \\bbsdir\\welcome.blt");
  EXPECT_EQ(rows[17], std::string(4, ' ') +
                          "Remember: use separate directory for Tolvane & "
                          "files to be converted.");
  EXPECT_EQ(rows[20], std::string(15, ' ') +
                          "Wait 16 seconds or press any key to continue...");

  // The countdown moves: 16, then 15.
  EXPECT_TRUE(WaitUntil([&] { return Countdown() == "15"; })) << Countdown();
  rows = Rows();
  EXPECT_EQ(rows[20].substr(15),
            "Wait 15 seconds or press any key to continue...");

  Keys("x");
  ExpectHandedBack();
  const std::string after = Capture();
  EXPECT_NE(after.find("status 2"), std::string::npos) << after;
  // The usage hint stays on the terminal's own screen; the help screen is
  // gone with the alternate screen.
  EXPECT_NE(after.find("tolvane: usage: tolvane \\DIR\\TARGET.FIL [DV]"),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("Command Line Error"), std::string::npos) << after;
}

TEST_F(TerminalTest, ErrorReportRowsThenOneLineOnStandardError) {
  WriteHostFile(work_ / "A.ANS", "screen\r\n");
  const std::string target = DosPath(work_.path()) + "\\nodir\\welcome.blt";
  StartRun(Colour("\"$TOLVANE\" " + Quoted(target)) +
           // Again with standard output redirected: the line still comes.
           "\n(sleep 0.2; echo k) | \"$TOLVANE\" " + Quoted(target) +
           " >out.txt 2>err.txt");
  WaitForText("Line Number");
  const std::vector<std::string> rows = Rows();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[4], "An Error Has Occurred: Error Number  76");
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6], std::string(24, ' ') + "Line Number  20");
  Keys("x");  // ends the pause, and stays for the shell
  ExpectHandedBack();
  const std::string after = Capture();
  EXPECT_NE(after.find("tolvane: error 76 (Path not found) at line 20: "),
            std::string::npos)
      << after;
  EXPECT_EQ(Trimmed(ReadHostFile(work_ / "err.txt")),
            "tolvane: error 76 (Path not found) at line 20: looking up " +
                work_.path() + "/NODIR: No such file or directory");
  EXPECT_NE(ReadHostFile(work_ / "out.txt").find("Error Number  76"),
            std::string::npos);
}

TEST_F(TerminalTest, TheKeyThatEndsTheErrorPauseIsLeftWhole) {
  WriteHostFile(work_ / "A.ANS", "screen\r\n");
  const std::string target = DosPath(work_.path()) + "\\nodir\\welcome.blt";
  // After the run, the input left for the shell is shown before DONE.
  StartRun(Colour("\"$TOLVANE\" " + Quoted(target)) +
           " 2>/dev/null\ns=$?; stty -g > after.txt;"
           " stty -icanon -echo min 0 time 1; printf 'left:';"
           " od -An -c | tr -d ' \\n'; printf ':end\\n';"
           " stty \"$(cat before.txt)\"; (exit $s)");
  WaitForText("Line Number");
  Keys("Up");
  WaitForText(":end");
  // As on DOS the key stays for the next program, and all of it.
  EXPECT_NE(Capture().find("left:033[A:end"), std::string::npos) << Capture();
  ExpectHandedBack();
  EXPECT_NE(Capture().find("status 76"), std::string::npos);
}

TEST_F(TerminalTest, ASuccessfulRunLeavesNothingBehind) {
  WriteHostFile(work_ / "screens/A.ANS", "screen A\r\n");
  std::filesystem::create_directories(work_ / "bbs");
  const std::string target = DosPath(work_.path()) + "\\bbs\\welcome.blt";
  StartRun("cd screens && " + Colour("\"$TOLVANE\" " + Quoted(target)) +
           " 2>../err.txt; s=$?; cd ..; (exit $s)");
  ExpectHandedBack();
  EXPECT_NE(Capture().find("status 0"), std::string::npos) << Capture();
  EXPECT_EQ(ReadHostFile(work_ / "bbs/welcome.blt"), "screen A\r\n");
  EXPECT_EQ(ReadHostFile(work_ / "err.txt"), "");
}

TEST_F(TerminalTest, NoColorDrawsInTheTerminalsOwnColours) {
  StartRun("NO_COLOR=1 TERM=xterm-256color \"$TOLVANE\" '\\a\\b'");
  const std::string screen = WaitForText("Command Line Error", true);
  EXPECT_NE(screen.find(kTopBorder), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Version 2.0"), std::string::npos);
  EXPECT_EQ(ColourParameters(screen), std::vector<int>{}) << screen;
  Keys("x");
  ExpectHandedBack();
}

TEST_F(TerminalTest, ADumbOrUnknownTerminalGetsPlainLines) {
  for (const std::string term : {"TERM=dumb", "TERM=", "-u TERM"}) {
    SCOPED_TRACE(term);
    NextCase();
    StartRun("env -u NO_COLOR " + term + " \"$TOLVANE\" '\\a\\b'");
    WaitForText("Wait 16 seconds");
    EXPECT_EQ(Display("#{alternate_on}"), "0");
    const std::vector<std::string> rows = Rows();
    ASSERT_GE(rows.size(), 17u);
    // The texts one after another, as a redirected output gets them: no
    // cursor addressing, so nothing is indented or drawn in place.
    EXPECT_EQ(rows[0], kTopBorder);
    EXPECT_EQ(rows[12], " Version 2.0");
    EXPECT_EQ(rows[13], "Command Line Error: Assuming HELP is Needed");
    EXPECT_EQ(rows[14], "Sample Command Line:   tolvane \\bbsdir\\welcome.blt");
    EXPECT_EQ(ColourParameters(Capture(true)), std::vector<int>{});
    Keys("x");
    ExpectHandedBack();
  }
}

TEST_F(TerminalTest, AWholeKeyEndsTheCountdownAndNothingOfItReachesTheShell) {
  // Ctrl+Z and Ctrl+C are keys too: they neither stop nor end the program.
  for (const std::string key : {"Up", "F1", "-l é", "C-z", "C-c"}) {
    SCOPED_TRACE(key);
    NextCase();
    // After the run, whatever input is left is shown before DONE.
    StartRun(Colour("\"$TOLVANE\" '\\a\\b'") +
             "\ns=$?; stty -g > after.txt; stty -icanon -echo min 0 time 1;"
             " printf 'left:'; od -An -c | tr -d ' \\n'; printf ':end\\n';"
             " stty \"$(cat before.txt)\"; (exit $s)");
    WaitForText("Wait 16 seconds");
    Keys(key);
    WaitForText(":end");
    EXPECT_NE(Capture().find("left::end"), std::string::npos) << Capture();
    ExpectHandedBack();
    EXPECT_NE(Capture().find("status 2"), std::string::npos);
  }
}

TEST_F(TerminalTest, ASmallTerminalShowsTheTopLeftAndAResizeRedrawsIt) {
  StartRun(Colour("\"$TOLVANE\" '\\a\\b'"), 60, 20);
  WaitForText("Command Line Error");
  std::vector<std::string> rows = Rows();
  // Clipped, never wrapped or scrolled: row 1 is the top border still, and
  // nothing of the right-hand part lands on the rows below.
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0], Repeated("╔╗", 30));
  EXPECT_EQ(rows[1], Repeated("╚╝", 30));
  EXPECT_EQ(rows[10], Repeated("╔╗", 30));
  EXPECT_EQ(rows[12], " Version 2.0");
  EXPECT_EQ(rows[13], std::string(16, ' ') +
                          "Command Line Error: Assuming HELP is Needed");
  EXPECT_EQ(rows[15], (std::string(13, ' ') +
                       "Sample Command Line:   tolvane \\bbsdir\\welcome.blt")
                          .substr(0, 60));
  EXPECT_EQ(Display("#{wrap_flag}"), "0");

  // Grown to 80x25, the whole screen is drawn, countdown row included.
  Shell(Tmux("resize-window -t t -x 80 -y 25"));
  EXPECT_TRUE(WaitUntil([&] {
    return Capture().find("Wait 1") != std::string::npos;
  })) << Capture();
  rows = Rows();
  EXPECT_EQ(rows[0], kTopBorder);
  EXPECT_EQ(rows[13], std::string(16, ' ') +
                          "Command Line Error: Assuming HELP is Needed");

  // Larger still, the screen stays where it is, top-left.
  Shell(Tmux("resize-window -t t -x 100 -y 30"));
  EXPECT_TRUE(WaitUntil([&] { return Rows().size() == 30; }));
  rows = Rows();
  EXPECT_EQ(rows[0], kTopBorder);
  EXPECT_EQ(rows[12], " Version 2.0");
  EXPECT_EQ(rows[20].substr(15, 4), "Wait");

  // And back to small: clipped again, nothing scrolled.
  Shell(Tmux("resize-window -t t -x 60 -y 20"));
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> now = Rows();
    return now.size() == 20 && now[0] == Repeated("╔╗", 30) &&
           now[12] == " Version 2.0";
  })) << Capture();
  Keys("x");
  ExpectHandedBack();
}

TEST_F(TerminalTest, AStopFromOutsideHandsTheTerminalBackAndFgRedraws) {
  // A shell with job control, as a user has; while the run is stopped it
  // saves the terminal mode it was handed and waits for a line before fg.
  const std::string tail = "Xstop" + std::to_string(getpid());
  StartRun("set -m\n" + Colour("\"$TOLVANE\" " + tail) +
           "\nstty -g > stopped.txt; echo STOPPED; read go; fg");
  WaitForText("Command Line Error");
  const std::string pid = Trimmed(
      Shell("pgrep -n -f " + Quoted("^" + kTolvane + " " + tail + "$")));
  ASSERT_FALSE(pid.empty());

  Shell("kill -TSTP " + pid);
  // Handed back as it was found: mode, main screen, cursor, wrapping.
  WaitForText("STOPPED");
  EXPECT_EQ(ReadHostFile(work_ / "stopped.txt"),
            ReadHostFile(work_ / "before.txt"));
  EXPECT_EQ(Display("#{alternate_on}"), "0");
  EXPECT_EQ(Display("#{cursor_flag}"), "1");
  EXPECT_EQ(Display("#{wrap_flag}"), "1");
  EXPECT_NE(Capture().find("Stopped"), std::string::npos) << Capture();

  Keys("Enter");
  // Taken again: the alternate screen, raw input, the whole screen redrawn.
  const std::string tty = Display("#{pane_tty}");
  EXPECT_TRUE(WaitUntil([&] {
    const std::string screen = Capture();
    return Display("#{alternate_on}") == "1" &&
           screen.find("Command Line Error") != std::string::npos &&
           screen.find(kTopBorder) != std::string::npos;
  })) << Capture();
  EXPECT_NE(Shell("stty -a -F " + Quoted(tty)).find("-icanon"),
            std::string::npos);
  EXPECT_EQ(Display("#{wrap_flag}"), "0");
  EXPECT_EQ(Rows()[12], " Version 2.0");

  // The end resets the terminal as usual.
  Keys("x");
  ExpectHandedBack();
  EXPECT_NE(Capture().find("status 2"), std::string::npos) << Capture();
}

TEST_F(TerminalTest, TerminalIsHandedBackSaneOnSigterm) {
  const std::string tail = "Xterm" + std::to_string(getpid());
  StartRun(Colour("\"$TOLVANE\" " + tail));
  WaitForText("Command Line Error");
  const std::string pid = Trimmed(
      Shell("pgrep -n -f " + Quoted("^" + kTolvane + " " + tail + "$")));
  ASSERT_FALSE(pid.empty());
  Shell("kill -TERM " + pid);
  ExpectHandedBack();
  // Killed by the signal, after the terminal was put back.
  EXPECT_NE(Capture().find("status 143"), std::string::npos) << Capture();
  EXPECT_EQ(Capture().find("Command Line Error"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::e2e
