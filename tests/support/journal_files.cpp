/*
 * Scans the current folder without descending and gives the .jrn names in directory order,
 * unsorted.
 */
#include "support/journal_files.h"

#include <filesystem>

std::vector<std::string> journal_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().extension() == ".jrn") names.push_back(entry.path().filename().string());
  }
  return names;
}
