// The real program's start, in surroundings that can hold it up or mislead
// it: a terminfo entry or a locale file that is a FIFO (whose open waits
// for a writer), and a parent that ignores SIGCHLD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "launcher.h"
#include "proc_probe.h"
#include "tools/vport/virtual_port.h"
#include "varn_process.h"

namespace varn {
namespace {

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VARN_REQUIRE_VIRTUAL_PORT();
    dir.Write("msg.txt", "one\r\n");
  }

  // VARN with `environment`, its keys from `keys`, its screen in dir/screen.
  void Start(std::unique_ptr<VarnProcess>& varn, KeyPipe& keys,
             std::vector<std::string> environment, const std::vector<std::string>& run_as = {}) {
    RunOptions options = RunIn(dir);
    options.env = std::move(environment);
    ASSERT_NO_FATAL_FAILURE(
        StartRedirected(varn, port, options, &keys, dir.File("screen"), {}, run_as));
  }

  // A FIFO at dir/`path`, its folders made.
  void MakeFifo(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(dir.File(path)).parent_path());
    ASSERT_EQ(mkfifo(dir.File(path).c_str(), 0644), 0);
  }

  ScratchDir dir;
  VirtualPort port;
};

TEST_F(StartTest, ATerminfoEntryThatIsAFifoIsNotRead) {
  ASSERT_NO_FATAL_FAILURE(MakeFifo("terminfo/x/xterm"));
  KeyPipe keys;
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(
      Start(varn, keys,
            {"PATH=/usr/bin:/bin", "LANG=C", "TERM=xterm", "TERMINFO=" + dir.File("terminfo")}));
  ASSERT_TRUE(keys.Type(KeysFor(1)));
  const bool sent = port.WaitForReceived(OnTheLine("one").size(), std::chrono::seconds(10));
  for (int stuck : DescendantsNamed(varn->pid(), "varn")) kill(stuck, SIGKILL);
  EXPECT_TRUE(sent);
  keys.End();
  EXPECT_EQ(varn->Exit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(port.Received(), OnTheLine("one"));
}

TEST_F(StartTest, ASignalEndsTheStartWhileTheChildAskingTheLocaleIsStuck) {
  // The child that reads the locale opens the FIFO and waits there for a
  // writer that never comes.
  ASSERT_NO_FATAL_FAILURE(MakeFifo("locales/C.UTF-8/LC_CTYPE"));
  for (const auto& [signal_number, status] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    KeyPipe keys;
    std::unique_ptr<VarnProcess> varn;
    ASSERT_NO_FATAL_FAILURE(Start(
        varn, keys,
        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=dumb", "LOCPATH=" + dir.File("locales")}));
    std::vector<int> child;
    ASSERT_TRUE(WaitUntil([&] {
      child = DescendantsNamed(varn->pid(), "varn");
      return child.size() == 1 && BlockedIn(child[0]) && BlockedIn(varn->pid());
    }));
    ASSERT_EQ(kill(varn->pid(), signal_number), 0);
    const int exit = varn->Exit(std::chrono::seconds(5));
    if (!Ended(child[0])) kill(child[0], SIGKILL);
    EXPECT_EQ(exit, status);
    EXPECT_TRUE(Ended(child[0])) << "the child was left behind";
    EXPECT_EQ(port.Received(), "");
  }
}

// The files of `pid`'s memory map: what it has loaded.
std::string MappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ostringstream text;
  text << maps.rdbuf();
  return text.str();
}

TEST_F(StartTest, AParentIgnoringSigchldStillHasTheChildAnswer) {
  KeyPipe keys;
  // An ignored signal stays ignored across exec.
  std::unique_ptr<VarnProcess> varn;
  ASSERT_NO_FATAL_FAILURE(Start(varn, keys, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm"},
                                {"env", "--ignore-signal=CHLD"}));
  ASSERT_TRUE(WaitUntil([&] { return WaitingToRead(varn->pid(), STDIN_FILENO); }));
  // The locale was read in the child: none of its files is mapped here.
  const std::string maps = MappedFiles(varn->pid());
  EXPECT_EQ(maps.find("/usr/lib/locale/"), std::string::npos) << maps;
  ASSERT_TRUE(keys.Type(KeysFor(1)));
  EXPECT_TRUE(port.WaitForReceived(OnTheLine("one").size(), std::chrono::seconds(10)));
  keys.End();
  EXPECT_EQ(varn->Exit(), 0);
}

}  // namespace
}  // namespace varn
