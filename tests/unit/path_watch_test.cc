// The watch for a path to come back, on a scratch folder: a folder that is
// gone is stood in for by its parent, and the watch follows it as it
// comes back, so that the link made in it wakes the wait.
#include "devices/core/path_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace varn {
namespace {

bool Readable(int fd) {
  pollfd look = {fd, POLLIN, 0};
  return poll(&look, 1, 1000) == 1;
}

TEST(PathWatchTest, NearestExistingFolder) {
  const std::set<std::string> folders = {"/", "/dev", "/dev/serial"};
  auto exists = [&](const std::string& f) { return folders.count(f) != 0; };
  EXPECT_EQ(NearestExisting("/dev/serial/by-id", exists), "/dev/serial");
  EXPECT_EQ(NearestExisting("/dev/serial", exists), "/dev/serial");
  EXPECT_EQ(NearestExisting("/run/x/y", exists), "/");
  EXPECT_EQ(FolderToWatch("/dev/serial/by-id/usb-X-if00"), "/dev/serial/by-id");
  EXPECT_EQ(FolderToWatch("/dev/ttyUSB0"), "/dev");
  EXPECT_EQ(FolderToWatch("ttyUSB0"), ".");
}

TEST(PathWatchTest, AFolderThatVanishedAndCameBackIsFollowed) {
  char scratch[] = "/tmp/varn-path-watch-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string root = scratch;
  const std::string by_id = root + "/by-id";
  PathWatch watch(by_id);  // the folder is not there: its parent is watched
  ASSERT_GE(watch.fd(), 0);
  watch.Rearm();
  ASSERT_EQ(mkdir(by_id.c_str(), 0755), 0);
  EXPECT_TRUE(Readable(watch.fd())) << "the folder's return is not seen";
  watch.Rearm();  // now the folder itself
  pollfd quiet = {watch.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&quiet, 1, 0), 0) << "events left after the rearm";
  ASSERT_EQ(symlink("/dev/null", (by_id + "/usb-X").c_str()), 0);
  EXPECT_TRUE(Readable(watch.fd())) << "the link made in it is not seen";
  unlink((by_id + "/usb-X").c_str());
  rmdir(by_id.c_str());
  rmdir(root.c_str());
}

}  // namespace
}  // namespace varn
