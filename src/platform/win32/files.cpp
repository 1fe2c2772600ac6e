#include "platform/files.h"

#include <windows.h>

// MoveFileA never replaces an existing target; MoveFileExA would need MOVEFILE_REPLACE_EXISTING to do so.
bool file_rename_new(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool file_remove(const char* path) { return DeleteFileA(path) != 0; }

bool folder_make(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool folder_current(char* dest, size_t size) {
  if (size == 0 || size > MAXDWORD) return false;
  // The length without the NUL when it fits; the room it would need (NUL included) when it does not.
  const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), dest);
  if (length == 0 || length >= size) return false;
  for (char* p = dest; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  return true;
}

bool folder_set_current(const char* path) { return SetCurrentDirectoryA(path) != 0; }
