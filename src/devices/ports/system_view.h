// What the choice of a serial port reads of the system besides the port
// itself: device nodes, sysfs and /proc files, lock files, processes,
// users. Nothing here opens a device, so a survey through it never raises
// a port's DTR. HostView reads the real system; the tests give a fake.
#ifndef VARN_DEVICES_PORTS_SYSTEM_VIEW_H_
#define VARN_DEVICES_PORTS_SYSTEM_VIEW_H_

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace varn {

struct NodeStatus {
  int error = 0;  // -errno of stat, 0 when the fields below hold
  bool is_char_device = false;
  dev_t device = 0;       // st_rdev: which device the node stands for
  dev_t file_system = 0;  // st_dev and st_ino: the node itself, as /proc/locks names it
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// The sysfs link of a character device: "/sys/dev/char/4:64".
inline std::string SysfsDeviceLink(dev_t device) {
  return "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

class SystemView {
 public:
  virtual ~SystemView() = default;
  // stat(2), following links.
  virtual NodeStatus Status(const std::string& path) const = 0;
  // The path with every link followed, or nothing.
  virtual std::optional<std::string> RealPath(const std::string& path) const = 0;
  // The names in a folder, sorted; none when it cannot be read.
  virtual std::vector<std::string> List(const std::string& folder) const = 0;
  // The whole of a small text file, or nothing when it cannot be read.
  virtual std::optional<std::string> Read(const std::string& path) const = 0;
  // 0 when this process may open `path` for reading and writing, else -errno.
  virtual int AccessError(const std::string& path) const = 0;
  // 0 when it may open `path` for reading, else -errno.
  virtual int ReadAccessError(const std::string& path) const = 0;
  // Whether an access control list is set on `path`.
  virtual bool HasAcl(const std::string& path) const = 0;
  // 0 when this process may remove the file `path` (its folder may be
  // written, and is not sticky or the file is its own), else -errno.
  virtual int RemoveError(const std::string& path) const = 0;
  // The devices of those of this process's standard input, output and
  // error that are terminals.
  virtual std::vector<dev_t> StandardTerminals() const = 0;
  // Whether process `pid` exists.
  virtual bool ProcessRuns(pid_t pid) const = 0;
  virtual pid_t OwnPid() const = 0;
  // Whether this process is a member of `group`.
  virtual bool InGroup(gid_t group) const = 0;
  // The names of a user and a group; the number when it has none.
  virtual std::string UserName(uid_t user) const = 0;
  virtual std::string GroupName(gid_t group) const = 0;

  // Whether a read since the last ClearOutOfDescriptors failed for want of
  // a descriptor: what it would have told is then unknown, and a port's
  // open would fail the same way.
  virtual bool out_of_descriptors() const { return false; }
  virtual void ClearOutOfDescriptors() const {}
};

class HostView : public SystemView {
 public:
  NodeStatus Status(const std::string& path) const override;
  std::optional<std::string> RealPath(const std::string& path) const override;
  std::vector<std::string> List(const std::string& folder) const override;
  std::optional<std::string> Read(const std::string& path) const override;
  int AccessError(const std::string& path) const override;
  int ReadAccessError(const std::string& path) const override;
  bool HasAcl(const std::string& path) const override;
  int RemoveError(const std::string& path) const override;
  std::vector<dev_t> StandardTerminals() const override;
  bool ProcessRuns(pid_t pid) const override;
  pid_t OwnPid() const override;
  bool InGroup(gid_t group) const override;
  std::string UserName(uid_t user) const override;
  std::string GroupName(gid_t group) const override;

  bool out_of_descriptors() const override { return out_of_descriptors_; }
  void ClearOutOfDescriptors() const override { out_of_descriptors_ = false; }

 private:
  void Failed(int error) const;  // `error`: a -errno

  mutable bool out_of_descriptors_ = false;
};

}  // namespace varn

#endif  // VARN_DEVICES_PORTS_SYSTEM_VIEW_H_
