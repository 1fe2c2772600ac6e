#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

FileHandle file_create_new(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? kFileInvalid : fd;
}

bool file_write(FileHandle file, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    const ssize_t n = write(static_cast<int>(file), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool file_sync(FileHandle file) { return fsync(static_cast<int>(file)) == 0; }

bool file_close(FileHandle file) { return close(static_cast<int>(file)) == 0; }

std::FILE* file_open_regular(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // Not blocking while opened, in case the name came to stand for a pipe since: a pipe's open waits for a
  // writer. What was opened must still be a regular file.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

bool file_exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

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

bool file_replace(const char* from, const char* to) { return rename(from, to) == 0; }

bool file_remove(const char* path) { return unlink(path) == 0; }

bool folder_make(const char* path) { return mkdir(path, 0777) == 0; }

bool folder_sync(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool folder_current(char* dest, size_t size) { return getcwd(dest, size) != nullptr; }

bool folder_set_current(const char* path) { return chdir(path) == 0; }
