#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

bool file_rename_new(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system (or the kernel) offers no exclusive rename. link() refuses an existing target as well;
  // it only fails on folders, which nothing here renames.
  if (link(from, to) != 0) return false;
  if (unlink(from) == 0) return true;
  // Two names for one file would let a later truncation of `from` destroy `to`: undo the link.
  unlink(to);
  return false;
}

bool file_remove(const char* path) { return unlink(path) == 0; }

bool folder_make(const char* path) { return mkdir(path, 0777) == 0; }

bool folder_current(char* dest, size_t size) { return getcwd(dest, size) != nullptr; }

bool folder_set_current(const char* path) { return chdir(path) == 0; }
