/*
 * Answers questions about devices, files and links from maps instead of the real system. The Add
 * methods fill the maps and call Enter, which keeps the folder listings in step; an entry put
 * straight into a map is found by path but not listed by List. Most lookups first follow links
 * through RealPath and fall back to the path as given, so the maps are keyed by real path.
 */
#include "fake_system_view.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace varn {

void FakeSystemView::Enter(const std::string& path) {
  // Every folder on the way lists the next step: /proc lists "777" for
  // /proc/777/comm.
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash != 0;
       slash = path.rfind('/', slash - 1)) {
    // For the last step `end` is npos, and substr then takes the rest of the path. "/dev/ttyS0"
    // lists "ttyS0" in "/dev"; the loop stops before the root, which gets no listing.
    const std::size_t end = path.find('/', slash + 1);
    folders_[path.substr(0, slash)].insert(path.substr(slash + 1, end - slash - 1));
  }
}

NodeStatus& FakeSystemView::AddCharDevice(const std::string& path, dev_t device, mode_t mode) {
  NodeStatus& node = nodes[path];
  node.is_char_device = true;
  node.device = device;
  node.file_system = makedev(0, 5);
  // The node is already in the map here, so the first one gets inode 1001, the second 1002.
  node.inode = 1000 + nodes.size();
  node.owner = 0;
  node.group = 20;
  node.mode = S_IFCHR | mode;
  Enter(path);
  return node;
}

void FakeSystemView::AddFile(const std::string& path, const std::string& text) {
  files[path] = text;
  Enter(path);
}

void FakeSystemView::AddLink(const std::string& path, const std::string& target) {
  links[path] = target;
  Enter(path);
}

NodeStatus FakeSystemView::Status(const std::string& path) const {
  const std::string real = RealPath(path).value_or(path);
  if (auto node = nodes.find(real); node != nodes.end()) return node->second;
  NodeStatus status;
  if (files.count(real) != 0) {
    status.mode = S_IFREG | 0644;
  } else {
    status.error = -ENOENT;
  }
  return status;
}

std::optional<std::string> FakeSystemView::RealPath(const std::string& path) const {
  std::string real = path;
  // Ten hops at most, so links that form a circle still end. Only a link at the whole path is
  // followed, not one at a folder on the way.
  for (int depth = 0; depth < 10; ++depth) {
    auto link = links.find(real);
    if (link == links.end()) break;
    real = link->second;
  }
  if (nodes.count(real) != 0 || files.count(real) != 0 || folders_.count(real) != 0) return real;
  if (links.count(path) != 0 && real.rfind("/sys/", 0) == 0) return real;  // sysfs folders
  return std::nullopt;
}

std::vector<std::string> FakeSystemView::List(const std::string& folder) const {
  auto found = folders_.find(folder);
  if (found == folders_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

std::optional<std::string> FakeSystemView::Read(const std::string& path) const {
  auto file = files.find(RealPath(path).value_or(path));
  // `unreadable` is checked by the resolved name, so a file reached through a link is refused too.
  if (file == files.end() || unreadable.count(file->first) != 0) return std::nullopt;
  return file->second;
}

int FakeSystemView::AccessError(const std::string& path) const {
  auto error = access_errors.find(RealPath(path).value_or(path));
  return error == access_errors.end() ? 0 : error->second;
}

int FakeSystemView::RemoveError(const std::string& path) const {
  // Looked up by the path as given, without following links: removing a link concerns the link,
  // not its target.
  auto error = remove_errors.find(path);
  return error == remove_errors.end() ? 0 : error->second;
}

bool FakeSystemView::HasAcl(const std::string& path) const {
  return acls.count(RealPath(path).value_or(path)) != 0;
}

std::string FakeSystemView::UserName(uid_t user) const {
  auto name = user_names.find(user);
  return name == user_names.end() ? std::to_string(user) : name->second;
}

std::string FakeSystemView::GroupName(gid_t group) const {
  auto name = group_names.find(group);
  return name == group_names.end() ? std::to_string(group) : name->second;
}

}  // namespace varn
