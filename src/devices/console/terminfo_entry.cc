#include "devices/console/terminfo_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// term.h defines macros with short common names; it goes last.
#include <term.h>

namespace varn {
namespace {

// The folders terminfo was built to search when TERMINFO_DIRS is unset.
constexpr const char* kSystemFolders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

// Whether the first entry there is for `term` is a regular file (or there
// is none, and terminfo will say so): setupterm opens it, and would wait
// in the open of a FIFO.
bool FirstEntryIsRegular(const char* term) {
  for (const std::string& path :
       TerminfoEntryPaths(term, [](const char* name) { return std::getenv(name); })) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0) return S_ISREG(status.st_mode);
  }
  return true;
}

}  // namespace

std::vector<std::string> TerminfoEntryPaths(
    std::string_view term, const std::function<const char*(const char*)>& environment) {
  std::vector<std::string> paths;
  if (term.empty() || term.find('/') != std::string_view::npos) return paths;
  std::vector<std::string> folders;
  const auto add_system_folders = [&folders] {
    for (const char* folder : kSystemFolders) folders.emplace_back(folder);
  };
  if (const char* terminfo = environment("TERMINFO"); terminfo != nullptr && *terminfo != '\0') {
    folders.emplace_back(terminfo);
  }
  if (const char* home = environment("HOME"); home != nullptr && *home != '\0') {
    folders.push_back(std::string(home) + "/.terminfo");
  }
  if (const char* dirs = environment("TERMINFO_DIRS"); dirs != nullptr && *dirs != '\0') {
    std::string_view rest = dirs;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (folder.empty()) {
        add_system_folders();
      } else {
        folders.emplace_back(folder);
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  add_system_folders();
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& folder : folders) {
    paths.push_back(folder + "/" + term[0] + "/" + std::string(term));
    paths.push_back(folder + "/" + hex + "/" + std::string(term));
  }
  return paths;
}

bool ReadTerminfoEntry(const char* term, const std::function<void()>& read) {
  if (term == nullptr || *term == '\0' || !FirstEntryIsRegular(term)) return false;
  TERMINAL* const previous = cur_term;
  // With a place for its status, setupterm reports an unknown terminal
  // there (1 means found) instead of printing and exiting.
  int status = 0;
  setupterm(term, STDOUT_FILENO, &status);
  if (status != 1) {
    if (cur_term != previous) set_curterm(previous);
    return false;
  }
  read();
  del_curterm(set_curterm(previous));
  return true;
}

const char* TerminfoString(const char* name) {
  const char* value = tigetstr(name);
  // -1: not a string capability.
  if (value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

bool TerminfoFlag(const char* name) { return tigetflag(name) > 0; }

bool TerminalAddressesCursor(const char* term) {
  bool addresses = true;
  ReadTerminfoEntry(term, [&addresses] {
    const char* cup = TerminfoString("cup");
    addresses = cup != nullptr && *cup != '\0' && !TerminfoFlag("hc");
  });
  return addresses;
}

}  // namespace varn
