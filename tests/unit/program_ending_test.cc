// How the program ends: what each ending writes, the channels it closes and
// when it waits for a last key.
#include "devices/ending/program_ending.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/ending/error_messages.h"
#include "fake_console.h"

namespace varn {
namespace {

// Exercises the ending of a program against a fake console and two fake channels, and checks what
// was written, closed and returned. The channels append their names to one shared list, so its
// order and length show which were closed, in what order and how often. An ending leaves by
// throwing ProgramExit: the fixture's Run catches it around a direct call, while ProgramEnding's
// own Run turns the body's outcome into a status. Console and channels must be attached before an
// ending is called, and the console's idle hook must supply a key wherever the key pause is
// reached.
class RecordingChannel : public Channel {
 public:
  RecordingChannel(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void CloseAtEnd() override { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class ProgramEndingTest : public ::testing::Test {
 protected:
  ProgramEndingTest() {
    ending.set_idle_pause(std::chrono::milliseconds(0));
    ending.Attach(&console, {&file, &serial});
    console.on_idle = [this] {
      // The length is given because the string starts with a zero byte; without it the literal
      // would read as empty and no key would arrive.
      console.keys.push_back(std::string("\0;", 2));
    };  // F1 at the key pause
  }

  // Returns the status carried by ProgramExit. An ending that comes back normally is a test
  // failure and gives -1, a value no test expects; other exceptions are not caught here.
  int Run(const std::function<void()>& end) {
    try {
      end();
    } catch (const ProgramExit& exit) {
      return exit.status;
    }
    ADD_FAILURE() << "the ending returned";
    return -1;
  }

  // The report's location, whatever it is in this process.
  std::string Location(const std::string& transcript) {
    std::size_t at = transcript.find(" at address ");
    // The searched text is 12 characters long, so at + 12 is the first character of the location,
    // and 9 characters are taken from there. Without a report the result is empty.
    return at == std::string::npos ? "" : transcript.substr(at + 12, 9);
  }

  FakeConsole console;
  std::vector<std::string> closed;
  RecordingChannel file{"file", &closed}, serial{"serial", &closed};
  ProgramEnding ending;
};

TEST_F(ProgramEndingTest, StopReportKeyPauseAndStatusZero) {
  console.keys = {"x"};  // typed ahead: discarded before the pause's own key
  int status = ending.Run([&] { ending.StopProgram({0x1234}); });
  EXPECT_EQ(status, 0);
  std::string location = Location(console.transcript);
  // The location is cut out of the same transcript it is compared with below, so its length is
  // checked first: an empty one would mean there was no report.
  ASSERT_EQ(location.size(), 9u);
  EXPECT_EQ(console.transcript, "{\r\n}{\r\nSTOP in module VARN     at address " + location +
                                    "\r\n}{\r\n}{Hit any key to return to system}{\r\n}");
  EXPECT_EQ(closed, (std::vector<std::string>{"file", "serial"}));
  EXPECT_EQ(console.discards, 2);
  EXPECT_EQ(console.restores, 1);
}

TEST_F(ProgramEndingTest, FailureReportAndStatus255) {
  int status = Run([&] { ending.RaiseFatalError(kFileNotFound, {0x99}); });
  EXPECT_EQ(status, 255);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(console.transcript.rfind("{\r\nFile not found in module VARN     at address ", 0), 0u);
  EXPECT_NE(console.transcript.find("Hit any key to return to system"), std::string::npos);
  EXPECT_EQ(closed.size(), 2u);
}

TEST_F(ProgramEndingTest, NoKeyPauseUnlessBothEndsAreTheConsole) {
  // The first element spells out std::pair so that the list's type can be deduced. The one
  // combination left out, both true, is the one that pauses.
  for (auto [in, out] : {std::pair{false, true}, {true, false}, {false, false}}) {
    // Replacing the console also drops the key hook set by the fixture, and no key is needed as no
    // pause is expected.
    console = FakeConsole();
    console.input_is_console = in;
    console.output_is_console = out;
    ProgramEnding fresh;
    fresh.Attach(&console, {});
    EXPECT_EQ(Run([&] { fresh.RaiseFatalError(static_cast<ErrorNumber>(1), {}); }), 255);
    EXPECT_EQ(console.transcript.find("Hit any key"), std::string::npos);
    EXPECT_EQ(console.transcript.rfind("{\r\nUnprintable error in module VARN ", 0), 0u);
    EXPECT_EQ(console.polls, 0);
  }
}

TEST_F(ProgramEndingTest, QuietEndWritesNothingAndWaitsForNothing) {
  EXPECT_EQ(ending.Run([&] { ending.EndProgram(0); }), 0);
  EXPECT_EQ(console.transcript, "");
  EXPECT_EQ(console.polls, 0);
  EXPECT_EQ(closed, (std::vector<std::string>{"file", "serial"}));
  EXPECT_EQ(console.restores, 1);
}

TEST_F(ProgramEndingTest, SignalStatusIsPassedThrough) {
  EXPECT_EQ(Run([&] { ending.EndProgram(128 + 15); }), 143);
}

TEST_F(ProgramEndingTest, ASignalDuringTheKeyPauseLeavesAtOnceWithItsStatus) {
  // The hook runs inside the pause of the failure's ending, so a second ending starts within the
  // first. Its 129 replaces the failure's 255, and closing the channels again would leave four
  // names in the list instead of two.
  console.on_idle = [this] { ending.EndProgram(129); };  // SIGHUP at the pause
  EXPECT_EQ(Run([&] { ending.RaiseFatalError(kDeviceUnavailable, {}); }), 129);
  EXPECT_EQ(closed.size(), 2u);  // closed once
}

// Run: the program's own exit passes through; anything else thrown ends the
// program as a failure does, or, thrown by the ending, cuts it short with
// the channels still closed and the console restored.
TEST_F(ProgramEndingTest, RunEndsEveryExceptionAsTheProgramsEnd) {
  struct Case {
    const char* name;
    std::function<void(ProgramEnding&)> body;
    bool key_pause_throws;
    int status;
    // Null means the transcript must stay empty.
    const char* report;
  };
  const Case cases[] = {
      {"own exit", [](ProgramEnding& end) { end.StopProgram({}); }, false, 0, "STOP in "},
      {"returns", [](ProgramEnding&) {}, false, 0, nullptr},
      {"library exception", [](ProgramEnding&) { throw std::runtime_error("x"); }, false, 255,
       "Unprintable error in "},
      {"out of memory", [](ProgramEnding&) { throw std::bad_alloc(); }, false, 255,
       "Out of memory in "},
      {"not an exception class", [](ProgramEnding&) { throw 42; }, false, 255,
       "Unprintable error in "},
      {"thrown at the key pause",
       [](ProgramEnding& end) { end.RaiseFatalError(kFileNotFound, {}); }, true, 255,
       "File not found in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole fake;
    if (c.key_pause_throws) {
      // Thrown after the report is written, so the report and status 255 of the first failure are
      // still expected.
      fake.on_idle = [] { throw std::runtime_error("the terminal went away"); };
    } else {
      fake.on_idle = [&fake] { fake.keys.push_back("y"); };
    }
    std::vector<std::string> log;
    RecordingChannel first{"file", &log}, second{"serial", &log};
    ProgramEnding fresh;
    fresh.set_idle_pause(std::chrono::milliseconds(0));
    fresh.Attach(&fake, {&first, &second});
    EXPECT_EQ(fresh.Run([&] { c.body(fresh); }), c.status);
    if (c.report == nullptr) {
      EXPECT_EQ(fake.transcript, "");
    } else {
      EXPECT_NE(fake.transcript.find(std::string(c.report) + "module VARN     at address "),
                std::string::npos)
          << fake.transcript;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"file", "serial"}));
    EXPECT_EQ(fake.restores, 1);
  }
}

TEST_F(ProgramEndingTest, SameCallSiteSameLocationOtherSiteOther) {
  auto location_of = [&](std::uintptr_t address) {
    FakeConsole quiet;
    // Keeps the key pause away, since this local console has no hook to supply a key.
    quiet.input_is_console = false;
    ProgramEnding fresh;
    fresh.Attach(&quiet, {});
    Run([&] { fresh.StopProgram({address}); });
    return Location(quiet.transcript);
  };
  // The address of a local object serves as a call site; only its distance from the second one, 16
  // bytes, matters.
  auto here = reinterpret_cast<std::uintptr_t>(&location_of);
  EXPECT_EQ(location_of(here), location_of(here));
  // The character at index 4 is skipped: the four after it must differ between the two sites, the
  // four before it must agree.
  EXPECT_NE(location_of(here).substr(5), location_of(here + 16).substr(5));
  EXPECT_EQ(location_of(here).substr(0, 4), location_of(here + 16).substr(0, 4));
}

class RecordingWatcher : public EndWatcher {
 public:
  RecordingWatcher(const std::vector<std::string>* closed, const FakeConsole* console)
      : closed_(closed), console_(console) {}
  void ProgramEnds(int status, std::string_view how) override {
    told.push_back(std::to_string(status) + " " + std::string(how));
    // Copied at the moment of the call, because the final state could not show whether closing
    // came before the telling or after it.
    closed_when_told = closed_->size();
    paused_when_told = console_->transcript.find("Hit any key") != std::string::npos;
  }

  std::vector<std::string> told;
  std::size_t closed_when_told = 0;
  bool paused_when_told = false;

 private:
  const std::vector<std::string>* closed_;
  const FakeConsole* console_;
};

TEST_F(ProgramEndingTest, TheWatcherIsToldHowOnceTheChannelsAreClosedBeforeThePause) {
  struct Case {
    std::function<void(ProgramEnding&)> end;
    std::string how;  // "@" stands for the location
  };
  const Case cases[] = {
      {[](ProgramEnding& e) { e.StopProgram({0x1234}); }, "0 STOP in module VARN     at address @"},
      {[](ProgramEnding& e) { e.RaiseFatalError(kDiskFull, {0x99}); },
       "255 Disk full in module VARN     at address @"},
      {[](ProgramEnding& e) { e.EndProgram(0); }, "0 end of input"},
      {[](ProgramEnding& e) { e.EndProgram(128 + 15); }, "143 signal SIGTERM"},
      {[](ProgramEnding& e) { e.EndProgram(128 + 1); }, "129 signal SIGHUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    console = FakeConsole();
    console.on_idle = [this] { console.keys.push_back("k"); };
    // The fixture's channels write to this list in each round; left uncleared, the second case
    // would count four closings.
    closed.clear();
    ProgramEnding fresh;
    fresh.set_idle_pause(std::chrono::milliseconds(0));
    fresh.Attach(&console, {&file, &serial});
    RecordingWatcher watcher(&closed, &console);
    fresh.set_watcher(&watcher);
    Run([&] { c.end(fresh); });
    std::string how = c.how;
    // The location is known only after the run, so it is filled in here. Endings without a report
    // have no "@" and are compared as they stand.
    if (std::size_t at = how.find('@'); at != std::string::npos) {
      how.replace(at, 1, Location(console.transcript));
    }
    // A list of one element also checks that the watcher was told exactly once.
    EXPECT_EQ(watcher.told, std::vector<std::string>{how});
    EXPECT_EQ(watcher.closed_when_told, 2u);
    // Tells something about order only for the two endings with a report, as the quiet ones have
    // no pause.
    EXPECT_FALSE(watcher.paused_when_told);
  }
}

}  // namespace
}  // namespace varn
