// Drives build/tolvane in a real terminal: tmux at 80x25.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace tolvane::e2e {
namespace {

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

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v tmux").empty())
      GTEST_SKIP() << "tmux is not installed";
    socket_ = "tolvane-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) Shell(Tmux("kill-server") + " 2>/dev/null");
  }

  std::string Tmux(const std::string& args) const {
    return "tmux -L " + socket_ + " -f /dev/null " + args;
  }

  /// Starts `command` in a detached 80x25 terminal.
  void Start(const std::string& dir, const std::string& command) {
    Shell(Tmux("new-session -d -s t -x 80 -y 25 -c " + Quoted(dir) + " " +
               Quoted("env -u NO_COLOR TERM=xterm-256color " + command)));
  }

  /// The screen with its colours, once it shows `text` (or after 5 s).
  std::string CaptureWhenShowing(const std::string& text) {
    std::string screen;
    for (int i = 0; i < 100; ++i) {
      screen = Shell(Tmux("capture-pane -p -e -t t"));
      if (screen.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }

  std::string socket_;
};

TEST_F(TerminalTest, BannerAndHelpScreenInColourThenAKeyEndsTheRun) {
  TempDir work;
  // The shell reports the exit status once the run has ended.
  Start(work.path(),
        "sh -c " + Quoted(Quoted(kTolvane) +
                          " '\\a\\b'; echo \"exit status $?\"; sleep 30"));
  const std::string screen = CaptureWhenShowing("Command Line Error");

  // The banner's box drawing as UTF-8 and in its colours: light blue borders,
  // light cyan logo, blue version line.
  EXPECT_NE(screen.find("╔╗╔╗╔╗╔╗"), std::string::npos) << screen;
  EXPECT_NE(screen.find("╚╝╚╝╚╝╚╝"), std::string::npos);
  EXPECT_NE(screen.find("┌────────────╖"), std::string::npos);
  EXPECT_NE(screen.find("Version 2.0"), std::string::npos);
  EXPECT_NE(screen.find("Command Line Error: Assuming HELP is Needed"),
            std::string::npos);
  EXPECT_NE(screen.find("\x1b[94m"), std::string::npos) << "light blue";
  EXPECT_NE(screen.find("\x1b[96m"), std::string::npos) << "light cyan";
  EXPECT_NE(screen.find("\x1b[34m"), std::string::npos) << "blue";
  EXPECT_NE(screen.find("\x1b[91m"), std::string::npos) << "light red";

  // The plain rows sit where the screen layout puts them.
  const std::string plain = Shell(Tmux("capture-pane -p -t t"));
  std::vector<std::string> rows;
  size_t at = 0;
  while (at <= plain.size()) {
    const size_t end = plain.find('\n', at);
    rows.push_back(plain.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_GE(rows.size(), 21u);
  EXPECT_EQ(rows[12], " Version 2.0");
  EXPECT_EQ(rows[13].substr(16, 18), "Command Line Error");
  EXPECT_EQ(rows[20].substr(15, 4), "Wait");

  Shell(Tmux("send-keys -t t x"));
  const std::string after = CaptureWhenShowing("exit status");
  EXPECT_NE(after.find("exit status 2"), std::string::npos) << after;
  // The terminal's own screen is back in place of the run's.
  EXPECT_EQ(after.find("Command Line Error"), std::string::npos) << after;
}

TEST_F(TerminalTest, TerminalIsHandedBackSaneOnSigterm) {
  TempDir work;
  // After tolvane ends, the shell reports the terminal mode it was left in.
  const std::string tail = "X" + std::to_string(getpid());
  Start(
      work.path(),
      "sh -c " + Quoted(Quoted(kTolvane) + " " + tail +
                        "; stty -a | tr ' ' '\\n' | grep -x -e echo -e icanon;"
                        " sleep 30"));
  CaptureWhenShowing("Command Line Error");
  const std::string pid =
      Shell("pgrep -n -f " + Quoted("^" + kTolvane + " " + tail + "$"));
  ASSERT_FALSE(pid.empty());
  Shell("kill -TERM " + pid);
  const std::string screen = CaptureWhenShowing("icanon");
  EXPECT_NE(screen.find("echo"), std::string::npos) << screen;
  EXPECT_NE(screen.find("icanon"), std::string::npos) << screen;
  // The run's screen is gone: the terminal's own screen is back.
  EXPECT_EQ(screen.find("Command Line Error"), std::string::npos) << screen;
}

}  // namespace
}  // namespace tolvane::e2e
