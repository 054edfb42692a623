// The source of --keys-from on paths that are no input device (this
// machine has none to give the tests; the VM scenario drives a real USB
// keyboard): a path not there is waited for, through the wait's watch of
// its folder, and a file that is no input device is refused, naming what it
// is; a refusal for want of permission names the group to join.
#include "devices/input/input_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fake_system_view.h"

namespace varn {
namespace {

// The wait's sources, as the program's wait would poll them.
struct FakeWait {
  std::map<int, std::pair<int, std::function<void(short)>>> sources;  // by handle
  int next_handle = 1;

  SourceWatch Watch() {
    return {[this](int fd, std::function<void(short)> take) {
              sources[next_handle] = {fd, std::move(take)};
              return next_handle++;
            },
            [this](int handle) { sources.erase(handle); }};
  }
  // Polls the one source there is for `ms`, and hands it what came.
  bool PollOnce(int ms) {
    EXPECT_EQ(sources.size(), 1u);
    if (sources.empty()) return false;
    auto [fd, take] = sources.begin()->second;
    pollfd look = {fd, POLLIN, 0};
    if (poll(&look, 1, ms) != 1) return false;
    take(look.revents);
    return true;
  }
};

class InputKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/varn-input-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    folder_ = folder_template;
  }
  void TearDown() override {
    unlink(path().c_str());
    rmdir(folder_.c_str());
  }
  std::string path() const { return folder_ + "/usb-Clicker-event-kbd"; }

  std::unique_ptr<InputKeys> Keys() {
    return std::make_unique<InputKeys>(
        InputKeysSettings{path()}, [this](OperatorCommand c) { commands_.push_back(c); },
        [this](const std::string& line) { told_.push_back(line); }, wait_.Watch());
  }

  std::string folder_;
  FakeWait wait_;
  std::vector<OperatorCommand> commands_;
  std::vector<std::string> told_;
};

TEST_F(InputKeysTest, APathNotThereIsWaitedForAndLookedAtWhenItsFolderChanges) {
  std::unique_ptr<InputKeys> keys = Keys();
  EXPECT_EQ(keys->Start(), 0);
  EXPECT_TRUE(keys->waiting());
  EXPECT_EQ(told_, std::vector<std::string>{InputWaitingText(path())});
  ASSERT_EQ(wait_.sources.size(), 1u);
  EXPECT_FALSE(wait_.PollOnce(0));  // no timer: nothing wakes the wait
  // Something comes at the path (no input device): looked at, still waited for.
  const int fd = open(path().c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(wait_.PollOnce(1000));
  EXPECT_TRUE(keys->waiting());
  EXPECT_FALSE(wait_.PollOnce(0));  // the change was taken
  EXPECT_TRUE(commands_.empty());
  keys.reset();
  EXPECT_TRUE(wait_.sources.empty());  // nothing left in the wait
}

TEST_F(InputKeysTest, AFileThatIsNoInputDeviceIsRefused) {
  const int fd = open(path().c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  std::unique_ptr<InputKeys> keys = Keys();
  const int error = keys->Start();
  EXPECT_TRUE(error == -ENOTTY || error == -EINVAL) << error;
  EXPECT_TRUE(wait_.sources.empty());
  FakeSystemView view;
  EXPECT_EQ(RefusalText(view, path(), error, false),
            "not an input device (an event node): varn --list-inputs lists them");
}

// A terminal (a serial port given by mistake) must not be opened at all:
// its open alone raises DTR and RTS on a serial line. A pty stands in, by
// a link as udev makes them; inotify tells whether anything opened it.
TEST_F(InputKeysTest, ATerminalIsRefusedWithoutBeingOpened) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  ASSERT_EQ(symlink(terminal.c_str(), path().c_str()), 0);
  const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(inotify_add_watch(opens, terminal.c_str(), IN_OPEN), 0);
  std::unique_ptr<InputKeys> keys = Keys();
  EXPECT_EQ(keys->Start(), -ENOTTY);
  EXPECT_TRUE(wait_.sources.empty());
  alignas(inotify_event) char events[256];
  EXPECT_LT(read(opens, events, sizeof events), 0) << "the terminal was opened";
  close(opens);
  close(master);
}

TEST(InputRefusalTest, NamesTheFix) {
  FakeSystemView view;
  view.group_names[105] = "input";
  view.AddCharDevice("/dev/input/event4", makedev(13, 68)).group = 105;
  EXPECT_EQ(RefusalText(view, "/dev/input/event4", -EACCES, false),
            "Permission denied: crw-rw---- root input; join group input (sudo usermod -aG input "
            "$USER), then log in again");
  EXPECT_EQ(RefusalText(view, "/dev/input/event4", -EBUSY, true),
            "--grab: another program has taken it for its use alone");
  EXPECT_EQ(RefusalText(view, "/dev/input/event4", -EBUSY, false),
            "another program has taken it for its use alone (EVIOCGRAB): none of its keys would "
            "come");
}

// A device named twice (its by-id and its by-path link) would give each
// press twice; one that is not there yet cannot be told apart.
TEST(InputSameDeviceTest, TwoPathsToOneNodeAreRefused) {
  FakeSystemView view;
  view.AddCharDevice("/dev/input/event4", makedev(13, 68));
  view.AddCharDevice("/dev/input/event5", makedev(13, 69));
  view.AddLink("/dev/input/by-id/usb-Pedal-event-kbd", "/dev/input/event4");
  view.AddLink("/dev/input/by-path/pci-0000:00:14.0-usb-0:2:1.0-event-kbd", "/dev/input/event4");
  EXPECT_EQ(SameDeviceTwice(view, {"/dev/input/by-id/usb-Pedal-event-kbd", "/dev/input/event5",
                                   "/dev/input/by-path/pci-0000:00:14.0-usb-0:2:1.0-event-kbd"}),
            "--keys-from /dev/input/by-path/pci-0000:00:14.0-usb-0:2:1.0-event-kbd: the same "
            "device as --keys-from /dev/input/by-id/usb-Pedal-event-kbd");
  EXPECT_EQ(SameDeviceTwice(view, {"/dev/input/by-id/usb-Pedal-event-kbd", "/dev/input/event5",
                                   "/dev/input/by-id/usb-Gone-event-kbd",
                                   "/dev/input/by-id/usb-Gone-if01-event-kbd"}),
            std::nullopt);
}

}  // namespace
}  // namespace varn
