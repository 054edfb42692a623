// The kernel's files the port checks read: /proc/locks read into the
// holder and the file of each lock, a waiter holding none.
#include "devices/ports/proc_files.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <vector>

namespace varn {
namespace {

TEST(ProcFilesTest, EachLockNamesItsHolderAndItsFileAndWaitersAreLeftOut) {
  const std::vector<FileLock> locks = ParseProcLocks(
      "1: FLOCK  ADVISORY  WRITE 1234 00:1a:35 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 1235 00:1a:35 0 EOF\n"
      "2: POSIX  ADVISORY  READ 99 fd:01:123456 0 EOF\n"
      "3: OFDLCK ADVISORY  WRITE -1 00:05:7 0 EOF\n"
      "4: LEASE  ACTIVE    READ 5 00:05:8 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 12 00:05:x 0 EOF\n");
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[0].pid, 1234);
  EXPECT_EQ(locks[0].file_system, makedev(0, 0x1a));
  EXPECT_EQ(locks[0].inode, 35u);
  EXPECT_EQ(locks[1].file_system, makedev(0xfd, 1));
  EXPECT_EQ(locks[1].inode, 123456u);
  EXPECT_EQ(locks[2].pid, -1);
}

}  // namespace
}  // namespace varn
