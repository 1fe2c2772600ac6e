/*
 * Sets a file's immutable attribute by ioctl and clears it on release; the held flag tells release
 * whether there is anything to undo.
 */
#include "support/held_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool set_immutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only this bit changes; the file's other attributes are written back as read.
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

}  // namespace

bool held_file_hold(HeldFile& file, const std::string& path) {
  file.path = path;
  file.held = set_immutable(path, true);
  return file.held;
}

void held_file_release(HeldFile& file) {
  if (file.held) file.held = !set_immutable(file.path, false);
}
