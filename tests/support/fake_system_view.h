// A system as the choice of a serial port sees it, held in maps: device
// nodes, links, small files, folders, processes and users, each set up by
// the test that needs it.
#ifndef VARN_TESTS_SUPPORT_FAKE_SYSTEM_VIEW_H_
#define VARN_TESTS_SUPPORT_FAKE_SYSTEM_VIEW_H_

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/ports/system_view.h"

namespace varn {

class FakeSystemView : public SystemView {
 public:
  // A character device node at `path`, owned by root:dialout unless changed.
  NodeStatus& AddCharDevice(const std::string& path, dev_t device, mode_t mode = 0660);
  void AddFile(const std::string& path, const std::string& text);
  // `path` leads to `target`; folders listing the link get its name.
  void AddLink(const std::string& path, const std::string& target);

  NodeStatus Status(const std::string& path) const override;
  std::optional<std::string> RealPath(const std::string& path) const override;
  std::vector<std::string> List(const std::string& folder) const override;
  std::optional<std::string> Read(const std::string& path) const override;
  int AccessError(const std::string& path) const override;
  int ReadAccessError(const std::string& path) const override { return AccessError(path); }
  bool HasAcl(const std::string& path) const override;
  int RemoveError(const std::string& path) const override;
  std::vector<dev_t> StandardTerminals() const override { return standard_terminals; }
  bool ProcessRuns(pid_t pid) const override { return processes.count(pid) != 0; }
  pid_t OwnPid() const override { return own_pid; }
  bool InGroup(gid_t group) const override { return groups.count(group) != 0; }
  std::string UserName(uid_t user) const override;
  std::string GroupName(gid_t group) const override;

  std::map<std::string, NodeStatus> nodes;  // by real path
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> files;
  std::map<std::string, int> access_errors;  // -errno by real path
  std::set<std::string> acls;
  std::set<std::string> unreadable;          // files that are there but may not be read
  std::map<std::string, int> remove_errors;  // files this process may not remove: -errno
  std::vector<dev_t> standard_terminals;
  std::set<pid_t> processes;
  pid_t own_pid = 4000;
  std::set<gid_t> groups;
  std::map<uid_t, std::string> user_names = {{0, "root"}};
  std::map<gid_t, std::string> group_names = {{0, "root"}, {20, "dialout"}};

 private:
  std::map<std::string, std::set<std::string>> folders_;
  void Enter(const std::string& path);
};

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_FAKE_SYSTEM_VIEW_H_
