// Reads any text as the kernel's files the port checks read (/proc/locks,
// /proc/self/stat, a sysfs device number, a one-line attribute), and checks
// that every lock, terminal and device number read is read again the same
// from the line the kernel would write for it, that no lock comes from a
// line that is not there, and that a one-line attribute loses only its end.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "devices/core/text_fields.h"
#include "devices/ports/proc_files.h"
#include "require.h"

namespace varn {
namespace {

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

void CheckLocks(std::string_view text) {
  const std::vector<FileLock> locks = ParseProcLocks(text);
  Require(locks.size() <= Lines(text).size(), "more locks than lines");
  for (const FileLock& lock : locks) {
    const std::string line = "1: FLOCK  ADVISORY  WRITE " + std::to_string(lock.pid) + " " +
                             Hex(major(lock.file_system)) + ":" + Hex(minor(lock.file_system)) +
                             ":" + std::to_string(lock.inode) + " 0 EOF\n";
    const std::vector<FileLock> again = ParseProcLocks(line);
    Require(again.size() == 1, "a lock written back is not read");
    Require(again[0].pid == lock.pid && again[0].file_system == lock.file_system &&
                again[0].inode == lock.inode,
            "a lock written back reads otherwise");
  }
}

void CheckTerminal(std::string_view text) {
  const std::optional<dev_t> terminal = ParseStatTerminal(text);
  if (!terminal) return;
  Require(*terminal != 0, "no terminal read as a terminal");
  const unsigned long long major_number = major(*terminal), minor_number = minor(*terminal);
  Require(major_number <= 0xfff && minor_number <= 0xfffff, "a device the kernel cannot encode");
  // The kernel's encoding of tty_nr: the minor number's low byte, the
  // major number, then the rest of the minor number.
  const unsigned long long number =
      (minor_number & 0xff) | (major_number << 8) | ((minor_number & ~0xffULL) << 12);
  Require(ParseStatTerminal("1 (a) S 1 1 1 " + std::to_string(number) + " 0") == terminal,
          "a terminal written back reads otherwise");
}

void CheckDeviceNumber(std::string_view text) {
  const std::optional<dev_t> device = ParseDeviceNumber(text);
  if (!device) return;
  const std::string again = std::to_string(major(*device)) + ":" + std::to_string(minor(*device));
  Require(ParseDeviceNumber(again + "\n") == device,
          "a device number written back reads otherwise");
}

void CheckKernelLine(std::string_view text) {
  const std::string line = KernelLine(std::string(text));
  Require(text.substr(0, line.size()) == line, "a line is not what the file began with");
  Require(line.empty() || (line.back() != '\n' && line.back() != ' '), "a line keeps its end");
  for (char c : text.substr(line.size()))
    Require(c == '\n' || c == ' ', "a line lost more than its end");
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varn::CheckLocks(text);
  varn::CheckTerminal(text);
  varn::CheckDeviceNumber(text);
  varn::CheckKernelLine(text);
  return 0;
}
