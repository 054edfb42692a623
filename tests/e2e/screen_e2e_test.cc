// The real program in tmux at 80 x 25: what the screen shows while it runs
// and after it ends, and what it leaves of the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/ending/error_messages.h"
#include "e2e.h"
#include "proc_probe.h"
#include "reports.h"
#include "tmux.h"

namespace varn {
namespace {

const std::vector<std::string> kPrompt = {
    "Opening File <MSG.TXT>", "", "Hit <ANY KEY> to index through messages", "<ESC> to Exit"};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!TmuxAvailable(&why_not)) GTEST_SKIP() << why_not;
    VARN_REQUIRE_VIRTUAL_PORT();
  }

  // Runs VARN in a pane; afterwards the pane's shell records the exit
  // status, the terminal's modes and any bytes left unread for the shell,
  // then idles, so that the pane shows what VARN left.
  void Start(const std::string& before = "") {
    std::string report = "; echo $? > " + ShellQuote(dir->File("status")) + "; stty -g > " +
                         ShellQuote(dir->File("modes-after")) +
                         "; stty -icanon -echo min 0 time 5; cat > " +
                         ShellQuote(dir->File("leftover")) + "; stty " + "$(cat " +
                         ShellQuote(dir->File("modes-before")) + "); : > " +
                         ShellQuote(dir->File("done")) + "; exec sleep 600";
    std::string command = "stty -g > " + ShellQuote(dir->File("modes-before")) + "; " + before +
                          "export LANG=C.UTF-8; " +
                          VarnCommand(*dir, {"/dev/ttyS0"}, "wire", true) + report;
    tmux = std::make_unique<TmuxSession>(80, 25, command);
  }

  // Keys typed during the short pause before the last key is awaited are
  // discarded, as keys typed ahead of the report would be: the key goes
  // once the program polls for it, the pause over.
  void PressAtTheFinalPause(const std::string& key, bool literal = false) {
    std::vector<int> varn = DescendantsNamed(tmux->PanePid(), "varn");
    ASSERT_EQ(varn.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn[0]); }));
    tmux->SendKeys(key, literal);
  }

  bool Finished() {
    return tmux->WaitFor([&](const std::vector<std::string>&) { return dir->Exists("done"); });
  }

  // VARN on `file`, once a key has shown its first message, `first`.
  void ShowTheFirstMessage(const std::string& file, const std::string& first) {
    dir->Write("msg.txt", file);
    Start();
    ASSERT_TRUE(tmux->WaitForText("<ESC> to Exit"));
    tmux->SendKeys("x", true);
    ASSERT_TRUE(tmux->WaitForText(first));
  }

  // Writes to the pane's terminal past the program, as another program or
  // a message to all users would; returns once the pane shows `shown`.
  void WriteBehindTheProgramsBack(const std::string& printf_format, const std::string& shown) {
    std::string pane_tty = tmux->Tmux("display-message -p '#{pane_tty}'");
    pane_tty.erase(pane_tty.find_last_not_of('\n') + 1);
    ASSERT_EQ(RunShell("printf " + ShellQuote(printf_format) + " > " + ShellQuote(pane_tty)), 0);
    ASSERT_TRUE(tmux->WaitForText(shown));
  }

  std::vector<std::string> Top(std::size_t rows) {
    std::vector<std::string> all = tmux->Rows();
    all.resize(std::max(all.size(), rows));
    return std::vector<std::string>(all.begin(), all.begin() + rows);
  }

  std::unique_ptr<ScratchDir> dir = std::make_unique<ScratchDir>();
  std::unique_ptr<TmuxSession> tmux;
};

TEST_F(ScreenTest, BannerAndPromptsWithTheLastRowBlankAndTheCursorHidden) {
  dir->Write("msg.txt", "Hello\r\n");
  Start();
  ASSERT_TRUE(tmux->WaitForText("<ESC> to Exit"));
  std::vector<std::string> rows = tmux->Rows();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(Top(4), kPrompt);
  for (std::size_t row = 4; row < 25; ++row) EXPECT_EQ(rows[row], "") << row;
  EXPECT_FALSE(tmux->Cursor().visible);

  tmux->SendKeys("x", true);
  ASSERT_TRUE(tmux->WaitForText("Hello"));
  EXPECT_EQ(tmux->Rows()[4], "Hello");
  tmux->SendKeys("Escape");
  ASSERT_TRUE(tmux->WaitForText("Hit any key to return to system"));
  PressAtTheFinalPause("y", true);
  ASSERT_TRUE(Finished());
  EXPECT_EQ(dir->Read("status"), "0\n");
}

TEST_F(ScreenTest, AResizedTerminalIsRedrawnFromTheScreenModel) {
  ASSERT_NO_FATAL_FAILURE(ShowTheFirstMessage("first\r\nsecond\r\n", "first"));
  // Something else scribbles over the terminal; the resize that follows
  // makes the program draw its whole screen again.
  ASSERT_NO_FATAL_FAILURE(WriteBehindTheProgramsBack("\\033[2J\\033[HGARBAGE", "GARBAGE"));
  tmux->Tmux("resize-window -x 100 -y 30");
  ASSERT_TRUE(tmux->WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() >= 6 && rows[0] == "Opening File <MSG.TXT>" && rows[4] == "first";
  }));
  tmux->SendKeys("x", true);
  ASSERT_TRUE(tmux->WaitForText("second"));
  std::vector<std::string> rows = Top(7);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4), kPrompt);
  EXPECT_EQ(rows[4], "first");
  EXPECT_EQ(rows[5], "second");
  EXPECT_EQ(rows[6], "");
  EXPECT_FALSE(tmux->Cursor().visible);
}

TEST_F(ScreenTest, ANewPassBlanksWhatOthersWroteOnTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(ShowTheFirstMessage("only\r\n", "only"));
  ASSERT_NO_FATAL_FAILURE(
      WriteBehindTheProgramsBack("\\033[12;5HINTRUDER\\033[25;70HLAST ROW", "INTRUDER"));
  // The next key ends the file's pass; the new pass starts on a blank screen.
  tmux->SendKeys("x", true);
  ASSERT_TRUE(tmux->WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() == 25 && rows[3] == "<ESC> to Exit" && rows[4].empty();
  }));
  std::vector<std::string> rows = tmux->Rows();
  EXPECT_EQ(Top(4), kPrompt);
  for (std::size_t row = 4; row < rows.size(); ++row) EXPECT_EQ(rows[row], "") << row;
}

// Each character typed steps one message, whatever the length of its UTF-8.
TEST_F(ScreenTest, EachUtf8CharacterIsOneKey) {
  std::string messages;
  for (int n = 1; n <= 9; ++n) messages += "m" + std::to_string(n) + "\r\n";
  dir->Write("msg.txt", messages);
  Start();
  ASSERT_TRUE(tmux->WaitForText("<ESC> to Exit"));
  std::vector<int> varn = DescendantsNamed(tmux->PanePid(), "varn");
  ASSERT_EQ(varn.size(), 1u);
  const char* const characters[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "x"};
  for (std::size_t n = 1; n <= std::size(characters); ++n) {
    const std::string message = "m" + std::to_string(n);
    SCOPED_TRACE(message);
    tmux->SendKeys(characters[n - 1], true);
    ASSERT_TRUE(tmux->WaitForText(message));
    // Back at the prompt with no key left: a second key from the same
    // character would have sent another message by now.
    ASSERT_TRUE(WaitUntil([&] { return BlockedPolling(varn[0]); }));
    std::vector<std::string> rows = Top(6 + n);
    EXPECT_EQ(rows[4 + n - 1], message);
    EXPECT_EQ(rows[4 + n], "");
  }
}

// A terminal that cannot address its cursor gets the screen text as
// redirected output has it, and its keys are read as on any terminal.
TEST_F(ScreenTest, ADumbTerminalGetsPlainTextWithoutEscapeSequences) {
  dir->Write("msg.txt", "Hello\r\n");
  // The pane's output is recorded from before the program starts.
  Start("export TERM=dumb; while [ ! -e " + ShellQuote(dir->File("go")) +
        " ]; do sleep 0.02; done; ");
  tmux->Tmux("pipe-pane " + ShellQuote("exec cat > " + ShellQuote(dir->File("shown"))));
  dir->Write("go", "");
  ASSERT_TRUE(tmux->WaitForText("<ESC> to Exit"));
  tmux->SendKeys("x", true);
  ASSERT_TRUE(tmux->WaitForText("Hello"));
  tmux->SendKeys("Escape");
  ASSERT_TRUE(tmux->WaitForText("Hit any key to return to system"));
  PressAtTheFinalPause("F1");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(dir->Read("status"), "0\n");
  EXPECT_EQ(dir->Read("leftover"), "");
  EXPECT_EQ(dir->Read("modes-after"), dir->Read("modes-before"));
  // CR LF line ends, each LF with a CR of the terminal's own before it.
  std::string prefix = kPrompt[0] + "\r\n\r\n" + kPrompt[2] + "\r\n" + kPrompt[3] +
                       "\r\nHello\r\n\r\n\r\n" + ReportLead(kStopText);
  for (std::size_t at = prefix.find('\n'); at != std::string::npos;
       at = prefix.find('\n', at + 2)) {
    prefix.insert(at, "\r");
  }
  ASSERT_TRUE(WaitUntil([&] { return dir->Read("shown").size() > prefix.size(); }));
  const std::string shown = dir->Read("shown");
  EXPECT_EQ(shown.substr(0, prefix.size()), prefix);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

TEST_F(ScreenTest, EscAtTheFirstPromptShowsTheStopReportAndAKeyEndsIt) {
  // F1 and a cursor key at the final pause leave nothing for the shell.
  for (const char* last_key : {"F1", "Up", "q"}) {
    SCOPED_TRACE(last_key);
    dir = std::make_unique<ScratchDir>();
    dir->Write("msg.txt", "one\r\n");
    Start();
    ASSERT_TRUE(tmux->WaitForText("<ESC> to Exit"));
    tmux->SendKeys("Escape");
    ASSERT_TRUE(tmux->WaitForText("Hit any key to return to system"));
    std::vector<std::string> rows = Top(9);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4), kPrompt);
    EXPECT_EQ(rows[4], "");
    EXPECT_EQ(rows[5], "");
    EXPECT_TRUE(rows[6].starts_with(ReportLead(kStopText))) << rows[6];
    EXPECT_EQ(rows[6].size(), 44u) << rows[6];
    EXPECT_EQ(rows[7], "");
    EXPECT_EQ(rows[8], "Hit any key to return to system");
    EXPECT_FALSE(tmux->Cursor().visible);
    PressAtTheFinalPause(last_key);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(dir->Read("status"), "0\n");
    EXPECT_EQ(dir->Read("leftover"), "");
    EXPECT_EQ(dir->Read("modes-after"), dir->Read("modes-before"));
    EXPECT_EQ(Top(9), rows) << "contents not kept";
    PaneCursor cursor = tmux->Cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.row, 9);
    EXPECT_EQ(cursor.column, 0);
  }
}

TEST_F(ScreenTest, MissingMessageFileReportsBelowTheBanner) {
  Start();
  ASSERT_TRUE(tmux->WaitForText("Hit any key to return to system"));
  std::vector<std::string> rows = Top(6);
  EXPECT_EQ(rows[0], "Opening File <MSG.TXT>");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "");
  EXPECT_TRUE(rows[3].starts_with(ReportLead("File not found"))) << rows[3];
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5], "Hit any key to return to system");
  PressAtTheFinalPause("Enter");
  ASSERT_TRUE(Finished());
  EXPECT_EQ(dir->Read("status"), "255\n");
}

TEST_F(ScreenTest, TerminationSignalsEndQuietlyAndRestoreTheTerminal) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    dir = std::make_unique<ScratchDir>();
    dir->Write("msg.txt", "one\r\n");
    Start();
    ASSERT_TRUE(tmux->WaitForText("<ESC> to Exit"));
    std::vector<int> varn = DescendantsNamed(tmux->PanePid(), "varn");
    ASSERT_EQ(varn.size(), 1u);
    ASSERT_EQ(kill(varn[0], signal_number), 0);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(dir->Read("status"), std::to_string(128 + signal_number) + "\n");
    EXPECT_EQ(dir->Read("modes-after"), dir->Read("modes-before"));
    EXPECT_EQ(Top(4), kPrompt);
    EXPECT_TRUE(tmux->Cursor().visible);
  }
}

}  // namespace
}  // namespace varn
