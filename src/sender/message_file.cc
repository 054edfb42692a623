#include "sender/message_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string_view>

#include "devices/core/error_number.h"
#include "devices/core/signal_state.h"
#include "sender/line_reader.h"

namespace varn {
namespace {

char FoldAsciiCase(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

// The first entry of the current directory, in byte order of names, that
// matches the file name ignoring ASCII case; empty when there is none.
std::string FindCaseVariant() {
  std::string found;
  DIR* directory = opendir(".");
  if (directory == nullptr) return found;
  while (const dirent* entry = readdir(directory)) {
    std::string_view name = entry->d_name;
    if (EqualIgnoringAsciiCase(name, kMessageFileName) && (found.empty() || name < found)) {
      found = name;
    }
  }
  closedir(directory);
  return found;
}

// O_NONBLOCK so that a FIFO without a writer does not hold up the open, and
// so that a device file named msg.txt does not wait for a carrier.
int OpenForReading(const char* name) {
  return open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// A descriptor, or -errno.
int OpenByName() {
  int fd = OpenForReading(kMessageFileName);
  if (fd < 0 && errno == ENOENT) {
    const std::string variant = FindCaseVariant();
    if (variant.empty()) return -ENOENT;
    fd = OpenForReading(variant.c_str());
  }
  return fd >= 0 ? fd : -errno;
}

// Reads of the open file wait for data like any file's. 0, or -errno.
int ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -errno;
}

ErrorNumber FailureNumber(LineReader::Status status, int error) {
  switch (status) {
    case LineReader::Status::kPastEnd:
      return kInputPastEndOfFile;
    case LineReader::Status::kTooLong:
      return kIllegalFunctionCall;
    case LineReader::Status::kNoMemory:
      return kOutOfStringSpace;
    case LineReader::Status::kReadError:
    case LineReader::Status::kOk:
      break;
  }
  return ErrorNumberFor(error, FailedStep::kRead);
}

class FileBytes : public ByteSource {
 public:
  FileBytes(int fd, ProgramEnd& end) : fd_(fd), end_(end) {}

  long Read(char* buffer, std::size_t n) override {
    for (;;) {
      // Before every read, as one line can take reads without end (a file
      // of NULs, /dev/zero); a read of a FIFO that waits ends with EINTR.
      AnswerSignalOrLoss(end_);
      const ssize_t count = read(fd_, buffer, n);
      if (count >= 0) return count;
      if (errno != EINTR) return -errno;
    }
  }

 private:
  int fd_;
  ProgramEnd& end_;
};

}  // namespace

struct MessageFile::OpenFile {
  OpenFile(int file, ProgramEnd& end) : fd(file), bytes(file, end), reader(bytes) {}

  int fd;
  FileBytes bytes;
  LineReader reader;
};

MessageFile::MessageFile(ProgramEnd& end) : end_(end) {}

MessageFile::~MessageFile() { CloseAtEnd(); }

void MessageFile::OpenMessageFile() {
  const CallSite site = VARN_CALLER();
  CloseAtEnd();  // every pass reads the file as it is at its open
  lines_read_ = 0;

  const int fd = OpenByName();
  if (fd < 0) end_.RaiseFatalError(ErrorNumberFor(fd, FailedStep::kOpen), site);

  std::optional<ErrorNumber> error_number;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    error_number = ErrorNumberFor(-errno, FailedStep::kOpen);
  } else if (S_ISDIR(status.st_mode)) {
    error_number = kPathFileAccessError;
  } else if (const int error = ClearNonBlocking(fd); error != 0) {
    error_number = ErrorNumberFor(error, FailedStep::kOpen);
  } else {
    try {
      open_ = std::make_unique<OpenFile>(fd, end_);
      open_->reader.set_lf_ends_lines(lf_ends_lines_);
    } catch (const std::bad_alloc&) {
      error_number = kOutOfMemory;
    }
  }
  if (error_number) {
    close(fd);
    end_.RaiseFatalError(*error_number, site);
  }
}

bool MessageFile::MessageFileAtEnd() {
  const CallSite site = VARN_CALLER();
  if (!open_) return true;
  bool at_end = true;
  const LineReader::Status status = open_->reader.AtEnd(at_end);
  if (status != LineReader::Status::kOk) {
    end_.RaiseFatalError(FailureNumber(status, open_->reader.last_error()), site);
  }
  return at_end;
}

void MessageFile::ReadMessageLine(std::string& message_line) {
  const CallSite site = VARN_CALLER();
  AnswerSignalOrLoss(end_);  // no line is read after a termination signal
  if (!open_) end_.RaiseFatalError(kInputPastEndOfFile, site);
  const LineReader::Status status = open_->reader.ReadLine(message_line);
  if (status != LineReader::Status::kOk) {
    end_.RaiseFatalError(FailureNumber(status, open_->reader.last_error()), site);
  }
  ++lines_read_;
}

void MessageFile::CloseMessageFile() {
  const CallSite site = VARN_CALLER();
  if (!open_) return;
  const int fd = open_->fd;
  open_.reset();
  // Linux releases the descriptor even when close reports EINTR.
  if (close(fd) != 0 && errno != EINTR) end_.RaiseFatalError(kPathFileAccessError, site);
}

void MessageFile::CloseAtEnd() {
  if (!open_) return;
  const int fd = open_->fd;
  open_.reset();
  close(fd);
}

bool MessageFileHasLfLineEndsOnly() {
  const int fd = OpenByName();
  if (fd < 0) return false;
  // What is read of a FIFO or a device would be gone for the pass.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return false;
  }
  std::string head(64 * 1024, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t count = read(fd, head.data() + got, head.size() - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // the end, a FIFO without data, or a failure
    got += static_cast<std::size_t>(count);
  }
  close(fd);
  head.resize(got);
  return HasLfLineEndsOnly(head);
}

}  // namespace varn
