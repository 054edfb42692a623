// The message file on a real file system: which file each open finds, how
// the open and the reads fail, and where a failure says it happened.
#include "sender/message_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/core/error_number.h"
#include "e2e.h"
#include "fake_program_end.h"
#include "sender/line_reader.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Drives the message file against real directories, links, sockets and FIFOs, always through the
// relative name msg.txt. The fixture's ReadPass does what one cycle of the program does: open,
// read until the end, close. Failures are expected to end the program, which the fake turns into a
// thrown FakeEnding that EndingOf catches and hands back for its error number. Cases that change
// process-wide state, such as user or descriptor limit, open the file in a forked child so that
// the test process keeps its own.
void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

void Append(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::app) << bytes;
}

// Listing the folder takes a descriptor too, which is counted each time. The result therefore
// means something only when compared with another call's.
int OpenDescriptorCount() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class MessageFileTest : public ::testing::Test {
 protected:
  // Runs `body` in a fresh subdirectory, so that each case of a table sees
  // only its own files.
  void InSubdirectory(const std::string& name, const std::function<void()>& body) {
    // The message file is looked up by a relative name, so changing the working directory is what
    // separates one case's files from the next.
    fs::create_directory(directory_ / name);
    fs::current_path(directory_ / name);
    body();
    fs::current_path(directory_);
  }

  // The ending an operation raised.
  static FakeEnding EndingOf(const std::function<void()>& operation) {
    // Relies on the fake end throwing where a real one would stop the process; without an
    // exception the operation simply returned, and that is reported as a failure.
    try {
      operation();
    } catch (const FakeEnding& ending) {
      EXPECT_EQ(ending.kind, FakeEnding::kFatal);
      return ending;
    }
    ADD_FAILURE() << "the operation did not end the program";
    return {};
  }

  // One pass of the cycle: every line from the open to the end.
  std::vector<std::string> ReadPass() {
    std::vector<std::string> lines;
    // The end is tested before every read, because an empty file has no line at all and a read at
    // the end is itself a fatal error.
    file_.OpenMessageFile();
    while (!file_.MessageFileAtEnd()) {
      std::string line;
      file_.ReadMessageLine(line);
      lines.push_back(line);
    }
    file_.CloseMessageFile();
    return lines;
  }

  // The order of these members matters: each is built from ones above it, and destruction runs in
  // reverse, so inside_ goes before the scratch_ directory it was made from.
  FakeProgramEnd end_;
  MessageFile file_{end_};
  ScratchDir scratch_;  // searchable by the unprivileged child of the access test
  fs::path directory_ = scratch_.path();
  InsideDir inside_{scratch_};
};

using Lines = std::vector<std::string>;

TEST_F(MessageFileTest, PassesReadTheFileAsItIsAtEachOpen) {
  // Four lines come out: a line beginning with a semicolon is handed over like the others, an
  // empty line counts, and the last needs no line ending.
  Write("msg.txt", "A\r\n;c\r\n\r\nB");
  EXPECT_EQ(ReadPass(), (Lines{"A", ";c", "", "B"}));
  EXPECT_FALSE(file_.is_open());

  Write("msg.txt", "two\r\nthree\r\n");
  EXPECT_EQ(ReadPass(), (Lines{"two", "three"}));

  fs::remove("msg.txt");
  EXPECT_EQ(EndingOf([&] { file_.OpenMessageFile(); }).error_number, kFileNotFound);
  EXPECT_FALSE(file_.is_open());
}

TEST_F(MessageFileTest, EndStaysSetWhileTheFileGrows) {
  Write("msg.txt", "A");
  file_.OpenMessageFile();
  std::string line;
  file_.ReadMessageLine(line);
  EXPECT_EQ(line, "A");
  // Reading A ran into the end of the file, and that state is kept until the close: the bytes
  // appended below stay unseen by this pass. Since A had no line ending, the next open finds AB as
  // one line.
  EXPECT_TRUE(file_.MessageFileAtEnd());

  Append("msg.txt", "B\r\n");
  EXPECT_TRUE(file_.MessageFileAtEnd());
  EXPECT_EQ(EndingOf([&] { file_.ReadMessageLine(line); }).error_number, kInputPastEndOfFile);
  file_.CloseMessageFile();

  EXPECT_EQ(ReadPass(), (Lines{"AB"}));
}

TEST_F(MessageFileTest, CaseVariantsOfTheName) {
  // Without an exact match, the variant lowest in byte order wins: MSG.TXT beats Msg.Txt because S
  // is 0x53 and s is 0x73. Where a case has two files, the expected one is created last, so taking
  // the first one created would fail.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::string line;                                        // the first line read
  } kCases[] = {
      {"upper case", {{"MSG.TXT", "upper"}}, "upper"},
      {"mixed case", {{"Msg.Txt", "mixed"}}, "mixed"},
      {"first in byte order", {{"Msg.Txt", "mixed"}, {"MSG.TXT", "upper"}}, "upper"},
      {"upper before lower", {{"mSG.TXT", "m"}, {"MsG.TXT", "M"}}, "M"},
      {"exact name first", {{"MSG.TXT", "upper"}, {"msg.txt", "exact"}}, "exact"},
  };
  int case_number = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InSubdirectory("case" + std::to_string(++case_number), [&] {
      for (const auto& [name, content] : c.files) Write(name, content);
      EXPECT_EQ(ReadPass(), Lines{c.line});
    });
  }
}

TEST_F(MessageFileTest, EachFailureToOpenGivesItsErrorNumber) {
  const struct {
    const char* name;
    std::function<void()> prepare;
    int error_number;
  } kCases[] = {
      {"no file", [] {}, kFileNotFound},
      {"names that only look alike",
       [] {
         Write("msg.txt.bak", "A");
         Write("xmsg.txt", "A");
         Write("MSG.TX", "A");
       },
       kFileNotFound},
      {"a directory", [] { fs::create_directory("msg.txt"); }, kPathFileAccessError},
      {"a dangling link", [] { fs::create_symlink("gone", "msg.txt"); }, kFileNotFound},
      {"a link loop", [] { fs::create_symlink("msg.txt", "msg.txt"); }, kFileNotFound},
      {"a path through a file",
       [] {
         // The link leads through a regular file as if it were a directory. That is a different
         // failure from a missing name, so it has its own error number.
         Write("plain", "");
         fs::create_symlink("plain/msg.txt", "msg.txt");
       },
       kPathNotFound},
      {"a socket",
       [] {
         // Binding creates the socket's entry in the file system, and the entry outlives the
         // close. Opening such an entry as a file is refused by the system.
         int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         std::string("msg.txt").copy(address.sun_path, sizeof address.sun_path - 1);
         ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(socket_fd);
       },
       kDeviceUnavailable},
  };
  int case_number = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    InSubdirectory("case" + std::to_string(++case_number), [&] {
      c.prepare();
      // Counted after the preparation, so that the comparison covers only what the failed open
      // itself leaves behind.
      const int descriptors = OpenDescriptorCount();
      EXPECT_EQ(EndingOf([&] { file_.OpenMessageFile(); }).error_number, c.error_number);
      EXPECT_FALSE(file_.is_open());
      EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a descriptor was left open";
    });
  }
}

// Opens the message file in a child process after `prepare`: the error
// number the open ended with, 0 when it opened, -1 when `prepare` failed.
int OpenInChild(const std::function<bool()>& prepare) {
  // The child reports through its exit status, which holds 8 bits, so 254 is set aside for a
  // failed preparation and error numbers must stay below it. It leaves by _exit so that the test
  // program's exit handlers and buffered output are not run a second time.
  const pid_t pid = fork();
  if (pid == 0) {
    if (!prepare()) _exit(254);
    FakeProgramEnd end;
    MessageFile file(end);
    try {
      file.OpenMessageFile();
    } catch (const FakeEnding& ending) {
      _exit(ending.error_number);
    }
    _exit(0);
  }
  int status = 0;
  // -2 stands for a child that could not be started or waited for, or that a signal killed; it
  // matches none of the expected results.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 254 ? -1 : WEXITSTATUS(status);
}

TEST_F(MessageFileTest, AFileThePermissionsRefuseIsPathFileAccessError) {
  // Permission bits refuse nothing to root, so root's child becomes nobody.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to drop to";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  const auto drop = [&] {
    if (geteuid() != 0) return true;
    // Groups go first and the user last: once the user id is given up, the process may no longer
    // change its groups.
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
  };
  Write("msg.txt", "A");
  fs::permissions("msg.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A first open with read permission shows that the child can reach the file at all. Otherwise
  // the refusal below could come from a parent directory and prove nothing about the file.
  const int readable = OpenInChild(drop);
  if (readable == -1) GTEST_SKIP() << "cannot drop privileges";
  ASSERT_EQ(readable, 0);

  fs::permissions("msg.txt", fs::perms::none);
  EXPECT_EQ(OpenInChild(drop), kPathFileAccessError);
}

TEST_F(MessageFileTest, NoDescriptorLeftAtTheOpenIsTooManyFiles) {
#ifdef VARN_SANITIZED_BUILD
  GTEST_SKIP()
      << "the sanitizer runtime needs free descriptors of its own to check the failing call";
#endif
  Write("msg.txt", "A");
  EXPECT_EQ(OpenInChild([] {
              rlimit limit;
              if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
              // A soft limit of 0 leaves no number for a new descriptor, while those already open
              // go on working. The limit dies with the child.
              limit.rlim_cur = 0;
              return setrlimit(RLIMIT_NOFILE, &limit) == 0;
            }),
            kTooManyFiles);
}

TEST_F(MessageFileTest, FifoWithoutWriterOpensAtOnceAndIsEmpty) {
  // An ordinary blocking open of a FIFO for reading waits until a writer appears. Here it has to
  // return at once, and the lack of a writer has to read as the end of the file.
  ASSERT_EQ(mkfifo("msg.txt", 0644), 0);
  alarm(10);  // a blocking open or read ends the test binary instead of hanging it
  file_.OpenMessageFile();
  EXPECT_TRUE(file_.MessageFileAtEnd());
  file_.CloseMessageFile();
  alarm(0);
}

// The look for LF line ends reads a regular file alone: what it read of
// a FIFO would be gone for the pass.
TEST_F(MessageFileTest, TheLineEndsLookLeavesAFifoUnread) {
  EXPECT_FALSE(MessageFileHasLfLineEndsOnly());  // no file
  Write("msg.txt", "one\ntwo\n");
  EXPECT_TRUE(MessageFileHasLfLineEndsOnly());
  fs::remove("msg.txt");
  ASSERT_EQ(mkfifo("msg.txt", 0644), 0);
  const int writer = open("msg.txt", O_RDWR | O_CLOEXEC);  // open at once, and holds it open
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "one\ntwo\n", 8), 8);
  EXPECT_FALSE(MessageFileHasLfLineEndsOnly());
  int waiting = 0;
  ASSERT_EQ(ioctl(writer, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 8);
  close(writer);
}

TEST_F(MessageFileTest, ALineTooLongIsIllegalFunctionCallAFailedReadDeviceIoError) {
  // One byte over the limit and without a line ending, so the reader cannot find a line that fits.
  Write("msg.txt", std::string(kMaxLineLength + 1, 'x'));
  file_.OpenMessageFile();
  std::string line;
  EXPECT_EQ(EndingOf([&] { file_.ReadMessageLine(line); }).error_number, kIllegalFunctionCall);
  file_.CloseMessageFile();

  // The first page of memory is never mapped: reading it fails with EIO.
  fs::remove("msg.txt");
  // Opening this file succeeds, so the error can only come from the first read. The test for the
  // end has to read to know its answer, and so it is the call that fails.
  fs::create_symlink("/proc/self/mem", "msg.txt");
  file_.OpenMessageFile();
  EXPECT_EQ(EndingOf([&] { file_.MessageFileAtEnd(); }).error_number, kDeviceIoError);
}

// One call site of OpenMessageFile, kept out of line so it stays one.
[[gnu::noinline]] CallSite OpenFailureSite(MessageFile& file) {
  try {
    file.OpenMessageFile();
  } catch (const FakeEnding& ending) {
    return ending.site;
  }
  return {};
}

TEST_F(MessageFileTest, FailuresNameTheCallSite) {
  // No msg.txt exists yet, so each open fails. Two calls through the helper share one return
  // address, while the direct call further down must report another.
  const CallSite first = OpenFailureSite(file_);
  const CallSite again = OpenFailureSite(file_);
  CallSite elsewhere;
  try {
    file_.OpenMessageFile();
  } catch (const FakeEnding& ending) {
    elsewhere = ending.site;
  }
  EXPECT_NE(first.return_address, 0u);
  EXPECT_EQ(first.return_address, again.return_address);
  EXPECT_NE(elsewhere.return_address, 0u);
  EXPECT_NE(first.return_address, elsewhere.return_address);

  // With an empty file the open succeeds and the first read fails, which checks the site recorded
  // by the read as well.
  Write("msg.txt", "");
  file_.OpenMessageFile();
  std::string line;
  CallSite read_site;
  try {
    file_.ReadMessageLine(line);
  } catch (const FakeEnding& ending) {
    read_site = ending.site;
  }
  EXPECT_NE(read_site.return_address, 0u);
}

}  // namespace
}  // namespace varn
