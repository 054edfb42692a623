/*
 * Gives tests a scratch folder, a way to work inside it, and the means to run the real program
 * there and find its processes. ScratchDir makes and removes the folder, while InsideDir changes
 * the current directory of the whole test process and puts the old one back when it goes.
 * VarnCommand only builds text, with each path quoted; nothing starts until a shell runs it.
 */
#include "e2e.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "proc_stat.h"
#include "tmux.h"

namespace varn {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varn-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so path_ is taken from pattern only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  // The program may run as another user in some tests.
  chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor, which would
  // end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(File(name), std::ios::binary) << bytes;
}

std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchDir::Exists(const std::string& name) const {
  return std::filesystem::exists(File(name));
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

InsideDir::InsideDir(const ScratchDir& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir.path());
}

InsideDir::~InsideDir() { std::filesystem::current_path(previous_); }

int RunShell(const std::string& shell_command) {
  int status = system(shell_command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MachineHasLockFolder() {
  return access("/run/lock", F_OK) == 0 || access("/var/lock", F_OK) == 0;
}

std::string VarnCommand(const ScratchDir& dir, const std::vector<std::string>& bind_paths,
                        const std::string& record, bool on_terminal) {
  // The && keeps the program from running in the wrong folder when cd fails.
  std::string command = "cd " + ShellQuote(dir.path()) + " && " + ShellQuote(VARN_VPORT_BINARY);
  for (const std::string& path : bind_paths) command += " --bind " + ShellQuote(path);
  if (!on_terminal) command += " --new-session";
  command += " --record " + ShellQuote(dir.File(record)) + " -- " + ShellQuote(VARN_BINARY);
  return command;
}

std::vector<int> DescendantsNamed(int pid, const std::string& name) {
  struct Process {
    int pid, parent;
    std::string name;
  };
  std::vector<Process> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string file = entry.path().filename().string();
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    if (std::optional<ProcStat> fields = ParseProcStat(line)) {
      processes.push_back({std::stoi(file), static_cast<int>(fields->parent), fields->name});
    }
  }
  std::vector<int> below = {pid}, found;
  // The list grows while it is walked, so every depth is reached: with 10 the parent of 11 and 11
  // of 12, {10} becomes {10, 11}, then {10, 11, 12}. A process joins it whatever its name, since a
  // match may sit below a process of another name.
  for (std::size_t i = 0; i < below.size(); ++i) {
    for (const Process& process : processes) {
      if (process.parent != below[i]) continue;
      below.push_back(process.pid);
      if (process.name == name) found.push_back(process.pid);
    }
  }
  return found;
}

}  // namespace varn
