/*
 * Drains a pseudo-terminal's master side into a time-stamped byte record on a reader thread, and
 * starts commands in a private mount namespace where the slave side appears at chosen paths under
 * /dev. One mutex guards the record, the read limit and the stop flag; a pipe wakes the reader
 * from poll when the limit or the flag changes. To start a command, SetUpPlan checks the options
 * and turns them into ready strings and pointers before the fork, RunChild then carries them out
 * in order, and a close-on-exec pipe tells the parent how that went. WaitForExit reaps the pid a
 * successful start returns.
 */
#include "tools/vport/virtual_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

extern char** environ;

namespace varn {
namespace {

// Reads errno on entry, so a caller that cleans up first has to save and restore it.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The steps of the namespace set-up, named for the error text.
enum Step : int {
  kStepUnshare,
  kStepIdMaps,
  kStepPrivate,
  kStepSaveDev,
  kStepTmpfs,
  kStepNode,
  kStepPts,
  kStepLink,
  kStepBindPort,
  kStepUnmountOld,
  kStepLockFolder,
  kStepCheck,
  kStepStdio,
  kStepChdir,
  kStepExec,
};

// Indexed by Step: an entry added or moved in the enum needs the same change here, or the parent
// reports the wrong text.
const char* const kStepText[] = {
    "unshare (needs root or user namespaces)",
    "writing the user namespace's id maps",
    "making the mounts private",
    "binding the old /dev aside",
    "mounting a tmpfs on /dev",
    "binding a device node",
    "binding /dev/pts",
    "making a /dev link",
    "binding the port at its path",
    "unmounting the old /dev",
    "mounting a private lock folder",
    "checking the port at its path",
    "redirecting standard input/output",
    "changing to the working folder",
    "starting the command",
};

// Travels through the status pipe as raw bytes; parent and child are the same program image, so
// the layout matches.
struct ChildFailure {
  int step;
  int error;
};

// Everything the child needs, made before the fork: after it only system
// calls are made (the parent has threads; the child must not allocate).
struct ChildPlan {
  // Root first tries a mount namespace alone; anyone else needs a user namespace as well.
  bool as_root = false;
  std::string old_dev;  // a private temp folder
  struct Bind {
    std::string from, to;
    dev_t device = 0;  // what `to` must turn out to be; 0: not checked
    bool is_dir = false;
  };
  std::vector<Bind> nodes;                                 // null, zero, ... and /dev/pts
  std::vector<std::pair<std::string, std::string>> links;  // target, path
  std::vector<std::string> dirs;                           // made before the ports, parents first
  std::vector<Bind> ports;
  std::vector<std::pair<std::string, std::string>> port_links;  // target, path
  std::vector<std::string> plain_files;
  std::vector<std::string> lock_folders;  // each covered by a tmpfs or lock_dir
  std::string lock_dir;
  std::string setgroups_path = "/proc/self/setgroups";
  std::string uid_map, gid_map;
  std::string program;
  // These own the text that argv and envp point into, so neither may change, nor the plan be
  // copied, once the pointers are taken.
  std::vector<std::string> argv_storage, env_storage;
  std::vector<char*> argv, envp;
  int in = -1, out = -1, err = -1;
  std::string cwd;
  bool new_session = false;
  int status_fd = -1;
};

// errno is copied before write can change it. _exit skips the exit handlers and the flushing of
// stdio buffers that the child inherited from the parent.
[[noreturn]] void ChildFail(const ChildPlan& plan, Step step) {
  ChildFailure failure = {step, errno};
  [[maybe_unused]] ssize_t written = write(plan.status_fd, &failure, sizeof failure);
  _exit(127);
}

// Counts a short write as failure and does not continue it, since the kernel accepts an id map
// only as one single write.
bool WriteWhole(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A file can only be bind-mounted over an existing file, so this makes the mount point. A file
// already there is accepted and keeps its content.
bool MakeEmptyFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// kClosedFd closes the target, and a target that is already closed counts as success; other
// negative values leave it as inherited.
bool Redirect(int from, int to) {
  if (from == kClosedFd) return close(to) == 0 || errno == EBADF;
  if (from < 0) return true;
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the stream would
  // vanish at execve; clearing the flag keeps it.
  if (from == to) return fcntl(to, F_SETFD, 0) == 0;
  return dup2(from, to) == to;
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // The set is empty despite its name. A signal mask survives fork and execve, so without this the
  // command would inherit whatever the calling thread had blocked.
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // execve resets handlers but keeps ignored signals ignored; a parent that ignores SIGPIPE would
  // otherwise pass that on to the command.
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
  }

  bool user_namespace = !plan.as_root;
  // Root in a container may lack the right to a new mount namespace, so a refusal here leads to
  // the user namespace and not to failure.
  if (plan.as_root && unshare(CLONE_NEWNS) != 0) user_namespace = true;
  if (user_namespace) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ChildFail(plan, kStepUnshare);
    // The kernel wants this before an unprivileged process writes its gid map. The result goes
    // unchecked, but where the denial was needed and failed, the gid_map write below fails too.
    WriteWhole(plan.setgroups_path.c_str(), "deny");
    if (!WriteWhole("/proc/self/uid_map", plan.uid_map) ||
        !WriteWhole("/proc/self/gid_map", plan.gid_map)) {
      ChildFail(plan, kStepIdMaps);
    }
  }
  // Nothing done here may reach the host's mounts.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ChildFail(plan, kStepPrivate);
  }
  // Has to come before the tmpfs covers /dev, because the nodes below are bound from this copy.
  // MS_REC brings /dev/pts along, which is a mount of its own.
  if (mount("/dev", plan.old_dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    ChildFail(plan, kStepSaveDev);
  }
  if (mount("varn-dev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=256k") != 0) {
    ChildFail(plan, kStepTmpfs);
  }
  for (const ChildPlan::Bind& node : plan.nodes) {
    bool made = node.is_dir ? mkdir(node.to.c_str(), 0755) == 0 : MakeEmptyFile(node.to.c_str());
    if (!made || mount(node.from.c_str(), node.to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ChildFail(plan, node.is_dir ? kStepPts : kStepNode);
    }
  }
  for (const auto& [target, path] : plan.links) {
    if (symlink(target.c_str(), path.c_str()) != 0) ChildFail(plan, kStepLink);
  }
  // Two paths in the same folder list that folder twice, so EEXIST is no failure.
  for (const std::string& dir : plan.dirs) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) ChildFail(plan, kStepBindPort);
  }
  // The source is the slave's own path under /dev/pts, which resolves only because the loop over
  // the nodes has already bound /dev/pts.
  for (const ChildPlan::Bind& port : plan.ports) {
    if (!MakeEmptyFile(port.to.c_str()) ||
        mount(port.from.c_str(), port.to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ChildFail(plan, kStepBindPort);
    }
  }
  // symlink refuses an existing name, so a link at the path of a port stops the start here.
  for (const auto& [target, path] : plan.port_links) {
    if (symlink(target.c_str(), path.c_str()) != 0) ChildFail(plan, kStepLink);
  }
  for (const std::string& path : plan.plain_files) {
    if (!MakeEmptyFile(path.c_str())) ChildFail(plan, kStepNode);
  }
  // Detaches the whole recursive bind at once, even if busy. The nodes taken from it are separate
  // mounts and stay.
  if (umount2(plan.old_dev.c_str(), MNT_DETACH) != 0) ChildFail(plan, kStepUnmountOld);
  // With no lock_dir each folder gets its own empty tmpfs, so lock files of the host and the
  // command do not meet. With a lock_dir, commands given the same one see each other's locks.
  for (const std::string& folder : plan.lock_folders) {
    const int mounted =
        plan.lock_dir.empty()
            ? mount("varn-lock", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "mode=1777,size=64k")
            : mount(plan.lock_dir.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr);
    if (mounted != 0) ChildFail(plan, kStepLockFolder);
  }
  // The command runs only if every path is the pty it should be.
  for (const ChildPlan::Bind& port : plan.ports) {
    struct stat status;
    if (stat(port.to.c_str(), &status) != 0) ChildFail(plan, kStepCheck);
    if (!S_ISCHR(status.st_mode) || status.st_rdev != port.device) {
      // No call has failed at this point, so errno is set by hand for ChildFail to send.
      errno = EXDEV;
      ChildFail(plan, kStepCheck);
    }
  }
  if (!Redirect(plan.in, 0) || !Redirect(plan.out, 1) || !Redirect(plan.err, 2)) {
    ChildFail(plan, kStepStdio);
  }
  // Runs after the mounts, so a folder under /dev or a lock folder means the new one, not the
  // host's.
  if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) ChildFail(plan, kStepChdir);
  // A freshly forked child leads no process group, so setsid can succeed. The command then starts
  // without a controlling terminal.
  if (plan.new_session) setsid();
  // Success closes status_fd through close-on-exec, which the parent reads as end of file; only a
  // failure reaches the next line.
  execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  ChildFail(plan, kStepExec);
}

// Searches in the parent because execve does not look in PATH and the child must not allocate. It
// uses the parent's PATH even when the options carry another environment. An empty entry means the
// current folder: "/a::/b" tries /a, then ".", then /b. A name not found comes back unchanged,
// leaving the outcome to execve.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// A path the port may be bound at: under /dev, not one of the nodes the
// namespace already holds.
bool AcceptablePortPath(const std::string& path) {
  if (path.rfind("/dev/", 0) != 0 || path.size() <= 5 || path.back() == '/') return false;
  // Paths are later compared as text, so a second spelling of one place, such as /dev//ttyS0, is
  // refused.
  if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
      path.find("//") != std::string::npos) {
    return false;
  }
  const std::string name = path.substr(5);
  for (const char* taken : {"null", "zero", "random", "urandom", "tty", "ptmx", "pts", "fd",
                            "stdin", "stdout", "stderr"}) {
    // Refuses the name itself and anything below it: "pts/3" fails, while "ttyS0" passes although
    // it starts with "tty", because the compared prefix ends in a slash.
    if (name == taken || name.rfind(std::string(taken) + "/", 0) == 0) return false;
  }
  return true;
}

// The host's lock folders as real folders: /var/lock is usually a link to
// /run/lock, and one mount then covers both.
std::vector<std::string> LockFolders() {
  std::vector<std::string> folders;
  for (const char* path : {"/run/lock", "/var/lock"}) {
    char* real = realpath(path, nullptr);
    // A folder the host lacks is skipped; with neither present, nothing is mounted for locks.
    if (real == nullptr) continue;
    struct stat status;
    if (stat(real, &status) == 0 && S_ISDIR(status.st_mode) &&
        std::find(folders.begin(), folders.end(), real) == folders.end()) {
      folders.push_back(real);
    }
    free(real);
  }
  return folders;
}

// Needs plan.old_dev set beforehand, since the node sources are built from it. On false, *error
// holds the reason and the plan is only partly filled.
bool SetUpPlan(const VirtualPort& port, const RunOptions& options,
               const std::vector<std::string>& argv, ChildPlan& plan, std::string* error) {
  if (argv.empty()) {
    *error = "no command";
    return false;
  }
  plan.as_root = geteuid() == 0;
  for (const char* name : {"null", "zero", "random", "urandom", "tty"}) {
    plan.nodes.push_back({plan.old_dev + "/" + name, std::string("/dev/") + name, 0, false});
  }
  plan.nodes.push_back({plan.old_dev + "/pts", "/dev/pts", 0, true});
  // The ptmx link is relative to /dev, so a pty the command opens comes from the same devpts
  // instance that is bound at /dev/pts.
  plan.links = {{"pts/ptmx", "/dev/ptmx"},
                {"/proc/self/fd", "/dev/fd"},
                {"/proc/self/fd/0", "/dev/stdin"},
                {"/proc/self/fd/1", "/dev/stdout"},
                {"/proc/self/fd/2", "/dev/stderr"}};
  std::vector<PortBinding> bindings;
  // bind_paths all refer to `port`, while more_ports name their own; one merged list lets the
  // duplicate check cover both.
  for (const std::string& path : options.bind_paths) bindings.push_back({&port, path});
  bindings.insert(bindings.end(), options.more_ports.begin(), options.more_ports.end());
  for (const PortBinding& binding : bindings) {
    if (!AcceptablePortPath(binding.path)) {
      *error = "a port can only be bound at a new path under /dev: " + binding.path;
      return false;
    }
    for (const ChildPlan::Bind& other : plan.ports) {
      if (other.to == binding.path) {
        *error = "two ports at " + binding.path;
        return false;
      }
    }
    // Collects each parent folder, outermost first, as mkdir needs them. For /dev/serial/by-id/x
    // the slashes at 11 and 17 give /dev/serial, then /dev/serial/by-id; starting at 5 skips /dev/
    // itself.
    for (std::size_t slash = binding.path.find('/', 5); slash != std::string::npos;
         slash = binding.path.find('/', slash + 1)) {
      plan.dirs.push_back(binding.path.substr(0, slash));
    }
    plan.ports.push_back(
        {binding.port->slave_path(), binding.path, binding.port->slave_device(), false});
  }
  for (const auto& [path, target] : options.links) {
    if (!AcceptablePortPath(path) || target.empty()) {
      *error = "a link can only be made at a new path under /dev: " + path;
      return false;
    }
    for (std::size_t slash = path.find('/', 5); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      plan.dirs.push_back(path.substr(0, slash));
    }
    // The option maps path to target; the pair is turned round to match symlink's argument order.
    plan.port_links.push_back({target, path});
  }
  for (const std::string& path : options.plain_files) {
    // No parent folders are made for plain files, hence the refusal of a further slash.
    if (!AcceptablePortPath(path) || path.find('/', 5) != std::string::npos) {
      *error = "a plain file can only be made at a new name in /dev: " + path;
      return false;
    }
    plan.plain_files.push_back(path);
  }
  plan.lock_folders = LockFolders();
  plan.lock_dir = options.lock_dir;
  // Maps id 0 inside to the caller's own id outside, for a range of one: uid 1000 gives "0 1000
  // 1". It is built before unshare, because afterwards geteuid no longer returns the outer id
  // until a map is written.
  plan.uid_map = "0 " + std::to_string(geteuid()) + " 1";
  plan.gid_map = "0 " + std::to_string(getegid()) + " 1";
  plan.program = FindProgram(argv[0]);
  plan.argv_storage = argv;
  // An empty list means "inherit", so a command cannot be given an empty environment this way.
  if (options.env.empty()) {
    for (char** entry = environ; *entry != nullptr; ++entry) plan.env_storage.push_back(*entry);
  } else {
    plan.env_storage = options.env;
  }
  // Pointers are taken only once both lists are complete: a later push_back could move the
  // strings, and short ones carry their text inside the object. execve needs the closing null
  // pointers.
  for (std::string& arg : plan.argv_storage) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  for (std::string& entry : plan.env_storage) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
  plan.in = options.stdin_fd;
  plan.out = options.stdout_fd;
  plan.err = options.stderr_fd;
  plan.cwd = options.cwd;
  plan.new_session = options.new_session;
  return true;
}

}  // namespace

// This clock does not jump when the system time is set, so differences between stamps are real
// intervals.
std::int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

VirtualPort::VirtualPort(Sink sink) : sink_(std::move(sink)) {
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_fd_ < 0) ThrowErrno("posix_openpt");
  char name[128];
  if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
      ptsname_r(master_fd_, name, sizeof name) != 0) {
    // close may overwrite the errno that ThrowErrno is about to report.
    int saved = errno;
    close(master_fd_);
    errno = saved;
    ThrowErrno("unlocking the pty");
  }
  slave_path_ = name;
  // Held open for the object's whole life: with no slave open, reading the master fails with EIO
  // once a command exits, and the reader would give up before the next command.
  slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_fd_ < 0) ThrowErrno("opening the pty slave");
  struct stat status;
  fstat(slave_fd_, &status);
  slave_device_ = status.st_rdev;

  // Starts the line at 1200 baud with 7 data bits, parity, two stop bits and flow control, so
  // SlaveSettings can tell a program that set 8N1 from one that set nothing. With ONLCR on, an LF
  // written by such a program arrives as CR LF.
  termios unlike;
  tcgetattr(slave_fd_, &unlike);
  cfsetispeed(&unlike, B1200);
  cfsetospeed(&unlike, B1200);
  unlike.c_cflag = (unlike.c_cflag & ~(CSIZE | CLOCAL | CREAD)) | CS7 | PARENB | CSTOPB | CRTSCTS;
  unlike.c_iflag |= IXON | IXOFF | IXANY;
  unlike.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave_fd_, TCSANOW, &unlike);

  // ReadAvailable reads until EAGAIN and Send waits in poll; on a blocking master the reader would
  // hang in read and miss the wake pipe.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
  // Started last, because the thread uses both the master and the wake pipe at once.
  reader_ = std::thread([this] { ReadLoop(); });
}

VirtualPort::~VirtualPort() {
  // Joins the reader before the wake pipe it polls is closed.
  CloseMaster();
  close(slave_fd_);
  close(wake_[0]);
  close(wake_[1]);
}

// The caller must hold mutex_.
bool VirtualPort::Taking() const { return received_.size() < read_limit_; }

// Returns true when the pty is drained or the limit is reached, false on end of file or an error,
// after which ReadLoop stops polling the master.
bool VirtualPort::ReadAvailable() {
  char buffer[4096];
  for (;;) {
    std::size_t wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Bytes past the limit stay in the pty, so a writer that fills its buffer has to wait, as
      // with a stalled device. With a limit of 10 and 7 received, 3 are wanted.
      wanted = std::min(sizeof buffer, read_limit_ - received_.size());
    }
    if (wanted == 0) return true;
    ssize_t count = read(master_fd_, buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return true;
    if (count <= 0) return false;
    // One stamp serves the whole chunk, so bytes fetched by the same read show no gap between
    // them.
    const std::int64_t now = MonotonicNs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (ssize_t i = 0; i < count; ++i) {
        received_.push_back({static_cast<std::uint8_t>(buffer[i]), now});
      }
    }
    changed_.notify_all();
    // Called without the lock, so the sink may call Received() without deadlock. It runs on the
    // reader thread, except for the last drain, which runs on the thread calling CloseMaster.
    if (sink_) sink_(std::string_view(buffer, static_cast<std::size_t>(count)), now);
  }
}

void VirtualPort::ReadLoop() {
  bool master_open = true;
  for (;;) {
    bool taking;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taking = Taking();
    }
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_fd_, POLLIN, 0}};
    // A master that is closed or not being taken from is left out of the poll; its pending data or
    // hang-up would otherwise end every wait at once and spin the loop.
    if (poll(fds, master_open && taking ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (master_open && taking && fds[1].revents != 0) master_open = ReadAvailable();
    if (fds[0].revents != 0) {
      char drained[16];
      // Several wake bytes collapse into one pass, which is enough because the flag and the limit
      // are read afresh each time.
      while (read(wake_[0], drained, sizeof drained) > 0) {
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
  }
}

std::string VirtualPort::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string bytes;
  for (const TimedByte& timed : received_) bytes += static_cast<char>(timed.byte);
  return bytes;
}

std::vector<TimedByte> VirtualPort::ReceivedTimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Returns at once if enough bytes are already there, and false on timeout.
bool VirtualPort::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// Each arrival starts the quiet period again, so this returns only after a full period without
// bytes and has no upper bound while they keep coming.
void VirtualPort::Settle(std::chrono::milliseconds quiet) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const std::size_t seen = received_.size();
    if (!changed_.wait_for(lock, quiet, [&] { return received_.size() != seen; })) return;
  }
}

// `count` is a total since construction, not a number of further bytes.
void VirtualPort::StopReadingAfter(std::size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read_limit_ = count;
  }
  // The reader may be asleep in a poll that leaves out the master; without this byte a raised
  // limit would go unnoticed.
  char byte = 0;
  [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
}

// Writes to the master, so the bytes become input for the program at the slave. The timeout counts
// only when there is no room, so a timeout of zero still sends what fits. On false, part of the
// bytes may already have gone out.
bool VirtualPort::Send(std::string_view bytes, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t count = write(master_fd_, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd room = {master_fd_, POLLOUT, 0};
    // Waits in slices of at most 100 ms. The result is ignored because the next write shows
    // whether there is room.
    poll(&room, 1, static_cast<int>(std::min<long>(left.count(), 100)));
  }
  return true;
}

void VirtualPort::CloseMaster() {
  // Makes a second call harmless, such as the destructor's after an explicit one.
  if (master_fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  char byte = 0;
  [[maybe_unused]] ssize_t written = write(wake_[1], &byte, 1);
  reader_.join();
  // Collects what arrived after the reader's last pass. It must follow the join, or two threads
  // would read the master at once.
  ReadAvailable();
  close(master_fd_);
  master_fd_ = -1;
}

// Settings belong to the terminal and not to a descriptor, so this shows what a command left
// behind, even after it has exited.
termios VirtualPort::SlaveSettings() const {
  termios settings = {};
  tcgetattr(slave_fd_, &settings);
  return settings;
}

// Exclusive mode set by an earlier command would outlast it, since slave_fd_ keeps the terminal
// open, and an unprivileged command's open would then fail with EBUSY.
void VirtualPort::ClearExclusive() const { ioctl(slave_fd_, TIOCNXCL); }

// Returns only after the command has been started or a set-up step has failed, so a bad set-up
// comes back as -1 with its text and not as an exit status.
pid_t SpawnWithVirtualPort(const VirtualPort& port, const RunOptions& options,
                           const std::vector<std::string>& argv, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  port.ClearExclusive();
  ChildPlan plan;
  char scratch[] = "/tmp/varn-vport-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    *error = std::string("mkdtemp: ") + std::strerror(errno);
    return -1;
  }
  plan.old_dev = scratch;
  if (!SetUpPlan(port, options, argv, plan, error)) {
    rmdir(scratch);
    return -1;
  }
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe2: ") + std::strerror(errno);
    rmdir(scratch);
    return -1;
  }
  plan.status_fd = status_pipe[1];
  const pid_t pid = fork();
  if (pid == 0) RunChild(plan);
  // While the parent held this end open, the read below would never see end of file.
  close(status_pipe[1]);
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(status_pipe[0]);
    rmdir(scratch);
    return -1;
  }
  ChildFailure failure;
  ssize_t count;
  do {
    // Blocks until execve closes the pipe, giving 0 bytes, or a ChildFailure arrives. A child
    // killed during set-up also gives 0; its pid is returned and WaitForExit reports the signal.
    count = read(status_pipe[0], &failure, sizeof failure);
  } while (count < 0 && errno == EINTR);
  close(status_pipe[0]);
  // The child has unmounted it (or failed); the host's folder is empty.
  rmdir(scratch);
  if (count == static_cast<ssize_t>(sizeof failure)) {
    // The child is already on its way to _exit, so this reaps it without a long wait.
    waitpid(pid, nullptr, 0);
    *error = std::string(kStepText[failure.step]) + ": " + std::strerror(failure.error);
    return -1;
  }
  return pid;
}

// Gives the exit status, 128 plus the signal number for a killed command (SIGTERM, 15, gives 143),
// or -1 after a timeout, when the command is killed and reaped. Only this pid is killed, not
// processes it started.
int WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  // A pidfd turns readable when the process ends, so poll can wait with a timeout. Kernels without
  // the call return a negative value, and the loop below checks every 5 ms instead.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd fd = {pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    close(pidfd);
    if (ready == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
  } else {
    const std::int64_t deadline = MonotonicNs() + timeout.count() * 1'000'000;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (MonotonicNs() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
      }
      timespec pause = {0, 5'000'000};
      nanosleep(&pause, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // After a ready pidfd the process has already ended, so this collects the status without
  // blocking.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Tries the real thing by running "true" with a port bound, once per process; later calls reuse
// the stored reason, where an empty string means it worked.
bool VirtualPortsSupported(std::string* why_not) {
  static const std::string reason = [] {
    try {
      VirtualPort port;
      std::string error;
      RunOptions options;
      // The second path also exercises the making of nested folders.
      options.bind_paths = {"/dev/ttyS0", "/dev/serial/by-id/varn-probe"};
      pid_t pid = SpawnWithVirtualPort(port, options, {"true"}, &error);
      if (pid < 0) return error;
      int status = WaitForExit(pid, std::chrono::seconds(10));
      return status == 0 ? std::string()
                         : "a command in the namespace ended with " + std::to_string(status);
    } catch (const std::system_error& failure) {
      return std::string(failure.what());
    }
  }();
  if (why_not != nullptr) *why_not = reason;
  return reason.empty();
}

// Pairs byte i of the file with the i-th number in the ".times" file and stops at the shorter one:
// 5 bytes with 3 times give 3 entries. A missing file gives an empty record, not an error.
std::vector<TimedByte> ReadRecord(const std::string& path) {
  std::ifstream bytes_file(path, std::ios::binary);
  std::ifstream times_file(path + ".times");
  std::string bytes((std::istreambuf_iterator<char>(bytes_file)), {});
  std::vector<TimedByte> record;
  std::int64_t ns;
  for (std::size_t i = 0; i < bytes.size() && times_file >> ns; ++i) {
    record.push_back({static_cast<std::uint8_t>(bytes[i]), ns});
  }
  return record;
}

}  // namespace varn
