// Standard descriptors left closed by the caller, for the program and for
// the virtual-port tool that starts it: nothing else the process opens may
// take their place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e.h"
#include "tmux.h"
#include "varn_process.h"

namespace varn {
namespace {

const std::string kPass =
    "Opening File <MSG.TXT>\r\n\r\nHit <ANY KEY> to index through messages\r\n<ESC> to Exit\r\n";

class ClosedDescriptorsTest : public VirtualPortTest {
 protected:
  ScratchDir dir;
};

// A closed input is an input at its end: the quiet end at the first prompt,
// nothing sent. A closed output takes the screen text.
TEST_F(ClosedDescriptorsTest, ProgramEndsQuietlyAtTheFirstPrompt) {
  struct Case {
    const char* name;
    bool output_closed;
    bool error_closed;
  };
  for (const Case& c : {Case{"<&-", false, false}, Case{"<&- >&-", true, false},
                        Case{"<&- >&- 2>&-", true, true}}) {
    SCOPED_TRACE(c.name);
    dir.Write("msg.txt", "Hello\r\nWorld\r\n");
    const OutputFile out(dir, "out");
    ASSERT_GE(out.fd(), 0);
    VirtualPort port;
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_fd = kClosedFd;
    options.stdout_fd = c.output_closed ? kClosedFd : out.fd();
    options.stderr_fd = c.error_closed ? kClosedFd : out.fd();
    VarnProcess varn(port, options);
    ASSERT_TRUE(varn.started()) << varn.error();
    EXPECT_EQ(varn.Exit(std::chrono::seconds(10)), 0);
    port.Settle();
    EXPECT_EQ(port.Received(), "");
    EXPECT_EQ(dir.Read("out"), c.output_closed ? "" : kPass);
  }
}

// Where /dev/null cannot be opened (a minimal container), a closed
// descriptor has nothing to stand in for it: the program says so on what
// can still be written and ends, rather than let the next file or pipe it
// opens take the descriptor's number.
TEST_F(ClosedDescriptorsTest, WithoutDevNullAClosedDescriptorEndsTheProgramWithAMessage) {
  struct Case {
    const char* name;
    const char* arguments;   // of the program, and its redirections
    const char* message_in;  // "err" or "out"
  };
  for (const Case& c :
       {Case{"output closed", ">&- 2>err", "err"}, Case{"error closed", ">out 2>&-", "out"},
        Case{"output closed, with a log", "--log sent.log >&- 2>err", "err"}}) {
    SCOPED_TRACE(c.name);
    dir.Write("msg.txt", "Hello\r\n");
    dir.Write("keys", "kd\x1b");
    std::remove(dir.File("sent.log").c_str());
    std::remove(dir.File("out").c_str());
    std::remove(dir.File("err").c_str());
    VirtualPort port;
    RunOptions options;
    options.cwd = dir.path();
    const int keys = open(dir.File("keys").c_str(), O_RDONLY | O_CLOEXEC);
    options.stdin_fd = keys;
    const std::string script =
        std::string("umount /dev/null && rm /dev/null && exec \"$0\" ") + c.arguments;
    VarnProcess varn(port, options, {"sh", "-c", script});
    close(keys);
    ASSERT_TRUE(varn.started()) << varn.error();
    EXPECT_EQ(varn.Exit(std::chrono::seconds(10)), 255);
    port.Settle();
    EXPECT_EQ(port.Received(), "");
    EXPECT_EQ(dir.Read(c.message_in).rfind("varn: ", 0), 0u) << dir.Read(c.message_in);
    EXPECT_NE(dir.Read(c.message_in).find("/dev/null"), std::string::npos);
    EXPECT_FALSE(dir.Exists("sent.log"));
  }
}

// vport hands the command its own standard descriptors, closed ones closed,
// and nothing of its own: not the record files.
TEST_F(ClosedDescriptorsTest, VirtualPortToolPassesOnlyTheStandardDescriptors) {
  struct Case {
    const char* input;
    const char* fd0;  // what the command's descriptor 0 is, "" when closed
  };
  for (const Case& c : {Case{"</dev/null", "/dev/null"}, Case{"<&-", ""}}) {
    SCOPED_TRACE(c.input);
    const std::string list =
        "for fd in 0 3 4 5 6 7 8 9; do if [ -e /proc/$$/fd/$fd ]; then "
        "echo $fd $(readlink /proc/$$/fd/$fd); fi; done";
    ASSERT_EQ(RunShell(ShellQuote(VARN_VPORT_BINARY) + " --record " + ShellQuote(dir.File("wire")) +
                       " -- sh -c " + ShellQuote(list) + " " + c.input + " > " +
                       ShellQuote(dir.File("fds"))),
              0);
    const std::string fds = dir.Read("fds");
    EXPECT_EQ(fds.find(dir.File("wire")), std::string::npos) << fds;
    // The test's own runner may pass further descriptors down; only 0 counts.
    const std::string fd0 = fds.starts_with("0 ") ? fds.substr(2, fds.find('\n') - 2) : "";
    EXPECT_EQ(fd0, c.fd0) << fds;
  }
}

}  // namespace
}  // namespace varn
