// UUCP lock files: their names and contents, and taking and giving back
// this program's own in a scratch lock folder.
#include "devices/ports/uucp_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "e2e.h"

namespace varn {
namespace {

const HostView host;  // the lock files are real files in scratch folders

TEST(UucpLockTest, NamesAndContents) {
  EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LockFileName("/dev/ttyAMA0"), "LCK..ttyAMA0");
  EXPECT_EQ(LockFileText(1230), "      1230\n");
  EXPECT_EQ(LockFileText(4194303), "   4194303\n");
  struct Case {
    const char* text;
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {"      1230\n", 1230},
      {"1230", 1230},
      {"  42  \n", 42},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"12a\n", std::nullopt},
      {"0\n", std::nullopt},
      {"-5\n", std::nullopt},
      {"99999999999\n", std::nullopt},
      // The PID, then the program's name and user; CR LF line ends.
      {"      1230 minicom root\n", 1230},
      {"1230\r\n", 1230},
      {"  1230\tkermit\n", 1230},
      {"1230minicom\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLockPid(c.text), c.pid) << '"' << c.text << '"';
}

// A PID that is certainly not running: a child already reaped.
pid_t GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class UucpLockFolderTest : public ::testing::Test {
 protected:
  std::string LockPath() const { return dir.File("LCK..ttyUSB0"); }
  ScratchDir dir;
  UucpLock lock{host, {dir.path()}};
};

TEST_F(UucpLockFolderTest, TakenHoldsThisPidAndReleaseRemovesIt) {
  EXPECT_EQ(lock.Take("/dev/ttyUSB0"), UucpLock::Outcome::kTaken);
  EXPECT_EQ(lock.path(), LockPath());
  EXPECT_EQ(dir.Read("LCK..ttyUSB0"), LockFileText(getpid()));
  struct stat status;
  ASSERT_EQ(stat(LockPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  lock.Release();
  EXPECT_FALSE(dir.Exists("LCK..ttyUSB0"));
  EXPECT_EQ(lock.path(), "");
}

TEST_F(UucpLockFolderTest, StaleLockIsReplacedLiveOneHolds) {
  dir.Write("LCK..ttyUSB0", LockFileText(GonePid()));
  EXPECT_EQ(lock.Take("/dev/ttyUSB0"), UucpLock::Outcome::kTaken);
  EXPECT_EQ(dir.Read("LCK..ttyUSB0"), LockFileText(getpid()));
  lock.Release();

  const std::string live = LockFileText(getppid());
  dir.Write("LCK..ttyUSB0", live);
  EXPECT_EQ(lock.Take("/dev/ttyUSB0"), UucpLock::Outcome::kHeld);
  EXPECT_EQ(dir.Read("LCK..ttyUSB0"), live);
  lock.Release();  // not ours: left alone
  EXPECT_EQ(dir.Read("LCK..ttyUSB0"), live);

  dir.Write("LCK..ttyUSB0", "no pid here");
  EXPECT_EQ(lock.Take("/dev/ttyUSB0"), UucpLock::Outcome::kHeld);
}

TEST_F(UucpLockFolderTest, ALockPutInItsPlaceIsLeftAtRelease) {
  ASSERT_EQ(lock.Take("/dev/ttyUSB0"), UucpLock::Outcome::kTaken);
  const std::string other = LockFileText(getppid());
  dir.Write("LCK..ttyUSB0", other);
  lock.Release();
  EXPECT_EQ(dir.Read("LCK..ttyUSB0"), other);
}

TEST(UucpLockTest, WithoutAWritableFolderNothingIsMade) {
  ScratchDir dir;
  UucpLock missing(host, {dir.File("no-such-folder")});
  EXPECT_EQ(missing.Take("/dev/ttyUSB0"), UucpLock::Outcome::kNoFolder);
  EXPECT_EQ(missing.path(), "");
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    UucpLock read_only(host, {dir.path()});
    EXPECT_EQ(read_only.Take("/dev/ttyUSB0"), UucpLock::Outcome::kNoFolder);
    chmod(dir.path().c_str(), 0755);
  }
  // A live lock in a folder that cannot be written still holds the port.
  ScratchDir other;
  other.Write("LCK..ttyUSB0", LockFileText(getppid()));
  UucpLock both(host, {dir.File("no-such-folder"), other.path()});
  EXPECT_EQ(both.Take("/dev/ttyUSB0"), UucpLock::Outcome::kHeld);
}

}  // namespace
}  // namespace varn
