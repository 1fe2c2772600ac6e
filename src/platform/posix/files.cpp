#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

FileHandle file_create_new(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? kFileInvalid : fd;
}

FileHandle file_create_new_uncached(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_DIRECT, 0666);
  // A file system without direct writes refuses the flag: the file is written through the cache.
  if (fd < 0 && errno == EINVAL) return file_create_new(path);
  return fd < 0 ? kFileInvalid : fd;
}

char* file_buffer_create(size_t size) {
  // Whole huge pages from a huge page's start, so that the system can back the memory with them.
  constexpr size_t kHugePage = 2 * 1024 * 1024;
  const size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = nullptr;
  if (posix_memalign(&memory, kHugePage, whole) != 0) return nullptr;
  madvise(memory, whole, MADV_HUGEPAGE);  // a wish: refused, the memory has ordinary pages
  return static_cast<char*>(memory);
}

namespace {

bool is_direct(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_DIRECT) != 0;
}

// Writes to `fd` go through the cache from now on; false when the system would not switch.
bool stop_direct(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

bool is_block_aligned(const char* at, size_t size) {
  return reinterpret_cast<uintptr_t>(at) % kFileBlock == 0 && size % kFileBlock == 0;
}

}  // namespace

bool file_write(FileHandle file, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  const int fd = static_cast<int>(file);
  while (size != 0) {
    // A direct write takes whole blocks from aligned memory only: any other write goes through the cache,
    // and so does every one after it.
    if (!is_block_aligned(at, size) && is_direct(fd)) stop_direct(fd);
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // A direct write the system refused (a device wanting larger blocks, a disk without room for the whole
    // block) is tried again through the cache, which takes what it can of it.
    if (n < 0 && is_direct(fd) && stop_direct(fd)) continue;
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

bool file_set_time(const char* path, int64_t unix_us) {
  const timespec time = {static_cast<time_t>(unix_us / 1000000), static_cast<long>(unix_us % 1000000 * 1000)};
  const timespec times[2] = {time, time};
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool folder_make(const char* path) { return mkdir(path, 0777) == 0; }

bool folder_sync(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A file system that keeps no folder of its own to put on the disk says EINVAL (or EROFS when read-only,
  // where nothing changed in it).
  const bool synced = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  close(fd);
  return synced;
}

FolderLock folder_lock(const char* path, FileHandle* held) {
  *held = kFileInvalid;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  // A read-only folder with a lock file in it: a read-only handle locks as well.
  if (fd < 0) fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FolderLock::NoFile;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? FolderLock::Held : FolderLock::NoFile;
  }
  *held = fd;
  return FolderLock::Taken;
}

void folder_unlock(FileHandle held) {
  if (held != kFileInvalid) close(static_cast<int>(held));  // the lock goes with the last handle
}

bool folder_each_entry(const char* path, void (*visit)(const char* name, void* context), void* context) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return false;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) visit(entry->d_name, context);
  }
  closedir(folder);
  return true;
}

bool folder_temporary(char* dest, size_t size) {
  const char* folder = getenv("TMPDIR");
  if (folder == nullptr || folder[0] != '/') folder = "/tmp";
  const size_t length = std::strlen(folder);
  const bool slash = folder[length - 1] == '/';
  if (length + (slash ? 1 : 2) > size) return false;
  std::memcpy(dest, folder, length);
  if (!slash) dest[length] = '/';
  dest[length + (slash ? 0 : 1)] = '\0';
  return true;
}

bool folder_current(char* dest, size_t size) { return getcwd(dest, size) != nullptr; }

bool folder_set_current(const char* path) { return chdir(path) == 0; }
