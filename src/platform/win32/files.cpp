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

bool folder_make(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

// A folder's entries cannot be flushed as a file is; the renames above reach the disk before they return.
bool folder_sync(const char*) { return true; }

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
