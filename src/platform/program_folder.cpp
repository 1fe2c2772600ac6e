#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace {

// The program's folder with a '/' at its end; empty until resolved (names relative to the current folder).
char program_folder[kFilePathSize];

}  // namespace

bool program_folder_resolve() {
  char folder[kFilePathSize - 1];
  if (!folder_current(folder, sizeof folder) || folder[0] == '\0') {
    program_folder[0] = '\0';
    return false;
  }
  // The root of a file system ("/", "C:/") ends with its '/' already.
  const bool ends_with_slash = folder[std::strlen(folder) - 1] == '/';
  std::snprintf(program_folder, sizeof program_folder, "%s%s", folder, ends_with_slash ? "" : "/");
  return true;
}

bool program_path(const char* name, char* dest, size_t size) {
  return std::snprintf(dest, size, "%s%s", program_folder, name) < static_cast<int>(size);
}
