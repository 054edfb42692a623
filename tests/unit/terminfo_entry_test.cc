// Which terminals get the drawn screen: those whose terminfo entry can
// address the cursor, and those terminfo does not know.
#include "devices/console/terminfo_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace varn {
namespace {

// Looks terminals up in the system's terminfo database and, in the last test, in a temporary
// folder. ReadTerminfoEntry reports whether it could read an entry and runs a callback, inside
// which TerminfoString and TerminfoFlag query that entry. TerminalAddressesCursor says no only for
// an entry that was read and lacks cursor addressing, so unknown, empty and null names count as
// able. The system must have the entries used here, such as vt100 and dumb.
TEST(TerminfoEntryTest, OnlyATerminalKnownToLackCursorAddressingIsPlain) {
  struct Case {
    const char* term;
    bool addresses_cursor;
  };
  const Case cases[] = {
      {"xterm", true}, {"linux", true}, {"screen", true},
      {"vt100", true}, {"dumb", false}, {"no-such-terminal", true},
      {"", true},      {nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term == nullptr ? "(unset)" : c.term);
    EXPECT_EQ(TerminalAddressesCursor(c.term), c.addresses_cursor);
  }
}

TEST(TerminfoEntryTest, ReadsOnlyAKnownEntry) {
  const char* cup = nullptr;
  // The pointer is only compared with null after the callback, not read through.
  EXPECT_TRUE(ReadTerminfoEntry("vt100", [&cup] { cup = TerminfoString("cup"); }));
  ASSERT_NE(cup, nullptr);
  EXPECT_FALSE(ReadTerminfoEntry("no-such-terminal", [] { ADD_FAILURE() << "called"; }));
  bool automatic_margins = false;
  ReadTerminfoEntry("dumb", [&] {
    automatic_margins = TerminfoFlag("am");
    EXPECT_EQ(TerminfoString("cup"), nullptr);
    EXPECT_EQ(TerminfoString("am"), nullptr);  // not a string capability
  });
  // Also proves that the callback ran, since the flag starts out false.
  EXPECT_TRUE(automatic_margins);
}

TEST(TerminfoEntryTest, EntryPathsFollowTerminfosSearchOrder) {
  // These come last in every search and also replace an empty item of TERMINFO_DIRS: "/a::/b"
  // gives /a, these three, /b, then these three again.
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"NothingSet", {}, system},
      {"EveryVariable",
       {{"TERMINFO", "/t"}, {"HOME", "/h"}, {"TERMINFO_DIRS", "/a:/b"}},
       {"/t", "/h/.terminfo", "/a", "/b", system[0], system[1], system[2]}},
      {"AnEmptyFolderIsTheSystems",
       {{"TERMINFO_DIRS", "/a::/b"}},
       {"/a", system[0], system[1], system[2], "/b", system[0], system[1], system[2]}},
      {"EmptyValuesCountForNothing", {{"TERMINFO", ""}, {"HOME", ""}}, system},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const std::string& folder : c.folders) {
      // Each folder is tried with two layouts, the subfolder named by the first letter or by its
      // hex code: 'x' is 0x78.
      expected.push_back(folder + "/x/xterm");
      expected.push_back(folder + "/78/xterm");
    }
    EXPECT_EQ(TerminfoEntryPaths("xterm",
                                 [&](const char* name) -> const char* {
                                   const auto found = c.environment.find(name);
                                   return found == c.environment.end() ? nullptr
                                                                       : found->second.c_str();
                                 }),
              expected);
  }
  const auto none = [](const char*) -> const char* { return nullptr; };
  EXPECT_TRUE(TerminfoEntryPaths("", none).empty());
  // Joined to a folder, this name would lead out of it, so it yields no paths at all.
  EXPECT_TRUE(TerminfoEntryPaths("../x", none).empty());
}

TEST(TerminfoEntryTest, AnEntryThatIsNotARegularFileIsNotRead) {
  // A FIFO's open would wait for a writer: SIGALRM ends the test if it does.
  alarm(10);
  // A writable array, because mkdtemp replaces the X's in place.
  char folder_template[] = "/tmp/varn-terminfo-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder = folder_template;
  // Entries are filed under their first letter, and all the names made here begin with "v".
  std::filesystem::create_directory(folder / "v");
  ASSERT_EQ(mkfifo((folder / "v" / "varn-fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(folder / "v" / "varn-folder");
  // Copies the first vt100 entry found. Reading it later shows that the folder is really searched,
  // so the other names fail for what they are and not for a wrong path.
  for (const std::string& path :
       TerminfoEntryPaths("vt100", [](const char*) -> const char* { return nullptr; })) {
    if (std::filesystem::is_regular_file(path)) {
      std::filesystem::copy_file(path, folder / "v" / "varn-copy");
      break;
    }
  }
  const char* saved = std::getenv("TERMINFO");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string kept = saved == nullptr ? "" : saved;
  setenv("TERMINFO", folder.c_str(), 1);

  EXPECT_FALSE(ReadTerminfoEntry("varn-fifo", [] { ADD_FAILURE() << "read"; }));
  EXPECT_FALSE(ReadTerminfoEntry("varn-folder", [] { ADD_FAILURE() << "read"; }));
  EXPECT_TRUE(TerminalAddressesCursor("varn-fifo"));
  EXPECT_TRUE(ReadTerminfoEntry("varn-copy", [] {}));

  // Unset and empty are restored as different states; saved is only compared with null here.
  if (saved == nullptr) {
    unsetenv("TERMINFO");
  } else {
    setenv("TERMINFO", kept.c_str(), 1);
  }
  std::filesystem::remove_all(folder);
  // A pending alarm would outlive this test and kill the process during a later one.
  alarm(0);
}

}  // namespace
}  // namespace varn
