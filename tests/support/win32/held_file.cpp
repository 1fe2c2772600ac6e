#include "support/held_file.h"

#include <windows.h>

bool held_file_hold(HeldFile& file, const std::string& path) {
  file.path = path;
  // Shared for reading only, as a replay opens a listing: a rename or a deletion needs the file's deletion shared.
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  file.held = h != INVALID_HANDLE_VALUE;
  file.handle = reinterpret_cast<intptr_t>(h);
  return file.held;
}

void held_file_release(HeldFile& file) {
  if (!file.held) return;
  CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file.held = false;
}
