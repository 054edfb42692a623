// The real program with standard input and output redirected: the exact
// bytes it writes, one key per input byte, and its quiet end.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "e2e.h"
#include "reports.h"
#include "tmux.h"

namespace varn {
namespace {

const std::string kPass =
    "Opening File <MSG.TXT>\r\n\r\nHit <ANY KEY> to index through messages\r\n<ESC> to Exit\r\n";

// The report line for `text`; the location is captured as two groups.
std::regex Report(std::string_view text) { return std::regex(ReportPattern(text)); }

class RedirectedTest : public VirtualPortTest {
 protected:
  // Runs VARN on `file` (none: no message file) with `keys` as its
  // standard input; returns the exit status.
  int Run(const char* file, const std::string& keys) {
    if (file != nullptr) dir.Write("msg.txt", file);
    if (file == nullptr) std::remove(dir.File("msg.txt").c_str());
    dir.Write("keys", keys);
    return RunShell(VarnCommand(dir) + " < " + ShellQuote(dir.File("keys")) + " > " +
                    ShellQuote(dir.File("out")) + " 2> " + ShellQuote(dir.File("err")));
  }

  // What follows `prefix` in the output, which must begin with it.
  std::string OutputAfter(const std::string& prefix) {
    std::string out = dir.Read("out");
    EXPECT_EQ(out.substr(0, prefix.size()), prefix);
    return out.size() < prefix.size() ? "" : out.substr(prefix.size());
  }

  // The location of the report that `keys` end with.
  std::pair<std::string, std::string> Location(const std::string& prefix,
                                               const std::regex& report) {
    std::string rest = OutputAfter(prefix);
    std::smatch match;
    if (!std::regex_match(rest, match, report)) {
      ADD_FAILURE() << "no report in " << rest;
      return {};
    }
    return {match[1], match[2]};
  }

  ScratchDir dir;
};

TEST_F(RedirectedTest, APassWritesExactlyItsBytesAndEscStopsWithoutAKeyPause) {
  // Each message's own poll drops one byte: a, b (dropped), Hello, c,
  // d (dropped), World, ESC.
  EXPECT_EQ(Run("Hello\r\n;comment\r\n\r\nWorld\tTab\r\n", "abcd\x1bmore"), 0);
  const std::string rest = OutputAfter(kPass + "Hello\r\nWorld\tTab\r\n");
  EXPECT_TRUE(std::regex_match(rest.substr(std::min<std::size_t>(2, rest.size())), Report("STOP")))
      << rest;
  EXPECT_EQ(rest.substr(0, 2), "\r\n");
  EXPECT_EQ(dir.Read("wire"), " Hello\r World\tTab\r");
}

TEST_F(RedirectedTest, TheEndOfInputEndsQuietlyAfterEveryPassSentEachMessageOnce) {
  // Two whole passes: prompt, Hello (+1 dropped), World (+1 dropped), end.
  EXPECT_EQ(Run(";header\r\n\r\nHello\r\n\r\n;note\r\nWorld\r\n;trailer\r\n", "1234512345"), 0);
  const std::string pass = kPass + "Hello\r\nWorld\r\n";
  EXPECT_EQ(dir.Read("out"), pass + pass + kPass);
  EXPECT_EQ(dir.Read("wire"), " Hello\r World\r Hello\r World\r");
  EXPECT_EQ(dir.Read("err"), "");
}

TEST_F(RedirectedTest, AMissingFileReportsIntoTheOutputWithStatus255) {
  EXPECT_EQ(Run(nullptr, "k"), 255);
  std::string rest = OutputAfter("Opening File <MSG.TXT>\r\n\r\n");
  EXPECT_TRUE(std::regex_match(rest, Report("File not found"))) << rest;
}

TEST_F(RedirectedTest, TheLocationNamesThePlaceOfTheEnd) {
  auto stop = [&] {
    EXPECT_EQ(Run("x\r\n", "\x1b"), 0);
    return Location(kPass + "\r\n", Report("STOP"));
  };
  auto missing = [&] {
    EXPECT_EQ(Run(nullptr, ""), 255);
    return Location("Opening File <MSG.TXT>\r\n\r\n", Report("File not found"));
  };
  auto stop1 = stop(), stop2 = stop(), missing1 = missing(), missing2 = missing();
  EXPECT_EQ(stop1.second, stop2.second);
  EXPECT_EQ(missing1.second, missing2.second);
  EXPECT_NE(stop1.second, missing1.second);
}

}  // namespace
}  // namespace varn
