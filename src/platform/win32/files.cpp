#include "platform/files.h"

#include <windows.h>

#include <io.h>

#include <cstring>

namespace {

HANDLE native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// A path as the system gives it, with '/' in place of each backslash.
void forward_slashes(char* path) {
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

}  // namespace

FileHandle file_create_new(const char* path) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kFileInvalid : reinterpret_cast<FileHandle>(file);
}

// Unbuffered writes here want every write in whole sectors, the file's last one too: the file is written
// through the cache.
FileHandle file_create_new_uncached(const char* path) { return file_create_new(path); }

char* file_buffer_create(size_t size) {
  return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

bool file_write(FileHandle file, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size != 0) {
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(native(file), at, piece, &written, nullptr) || written == 0) return false;
    at += written;
    size -= written;
  }
  return true;
}

bool file_sync(FileHandle file) { return FlushFileBuffers(native(file)) != 0; }

bool file_close(FileHandle file) { return CloseHandle(native(file)) != 0; }

std::FILE* file_open_regular(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
    return nullptr;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  // A name that stands for a device or a pipe is not a disk file.
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool file_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// MoveFileExA without MOVEFILE_REPLACE_EXISTING never replaces an existing target. Write-through: the call
// returns once the move is on the disk.
bool file_rename_new(const char* from, const char* to) { return MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0; }

bool file_replace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool file_remove(const char* path) { return DeleteFileA(path) != 0; }

bool file_set_time(const char* path, int64_t unix_us) {
  const HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // 100 ns units since 1601-01-01.
  const uint64_t ticks = static_cast<uint64_t>(unix_us + 11644473600LL * 1000000) * 10;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const bool set = SetFileTime(file, nullptr, &time, &time) != 0;
  CloseHandle(file);
  return set;
}

bool folder_make(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

// The renames above are write-through (MoveFileEx: "the function does not return until the file is actually
// moved on the disk"). A name created or removed reaches the disk with a flush of the folder's own handle,
// opened as a folder is (FILE_FLAG_BACKUP_SEMANTICS): FlushFileBuffers writes a file's data and its metadata.
// A file system that refuses to flush a folder (ERROR_INVALID_FUNCTION; access denied on a folder one may
// not write, where nothing of ours changed) counts as done.
bool folder_sync(const char* path) {
  const HANDLE folder = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool flushed = FlushFileBuffers(folder) != 0 || GetLastError() == ERROR_INVALID_FUNCTION ||
                       GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(folder);
  return flushed;
}

FolderLock folder_lock(const char* path, FileHandle* held) {
  *held = kFileInvalid;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return FolderLock::NoFile;
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const bool busy = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
    CloseHandle(file);
    return busy ? FolderLock::Held : FolderLock::NoFile;
  }
  *held = reinterpret_cast<FileHandle>(file);
  return FolderLock::Taken;
}

void folder_unlock(FileHandle held) {
  if (held != kFileInvalid) CloseHandle(native(held));  // the lock goes with the handle
}

bool folder_each_entry(const char* path, void (*visit)(const char* name, void* context), void* context) {
  char pattern[MAX_PATH];
  const size_t length = std::strlen(path);
  if (length + 3 > sizeof pattern) return false;
  std::memcpy(pattern, path, length);
  std::memcpy(pattern + length, "/*", 3);
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
      visit(found.cFileName, context);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return true;
}

bool folder_temporary(char* dest, size_t size) {
  if (size == 0 || size > MAXDWORD) return false;
  // The path with its closing backslash when it fits; the room it would need when it does not.
  const DWORD length = GetTempPathA(static_cast<DWORD>(size), dest);
  if (length == 0 || length >= size) return false;
  forward_slashes(dest);
  return true;
}

bool folder_current(char* dest, size_t size) {
  if (size == 0 || size > MAXDWORD) return false;
  // The length without the NUL when it fits; the room it would need (NUL included) when it does not.
  const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), dest);
  if (length == 0 || length >= size) return false;
  forward_slashes(dest);
  return true;
}

bool folder_set_current(const char* path) { return SetCurrentDirectoryA(path) != 0; }
