// A file the analysis writes (an export, the histograms): written under a temporary name beside its own, put
// on the disk, and renamed over its name only once whole, so that a write that fails (a full disk, a folder
// that cannot be written) leaves what had that name before as it was. One file a caller.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

struct AnalysisFile {
  std::string path;       // the name it gets once whole
  std::string temporary;  // the name it is written under
  FileHandle handle;
  std::string pending;    // what is put and not yet written
  bool failed;
};

// Creates the temporary file beside `path`. False with a reason naming `path`.
bool analysis_file_open(AnalysisFile& file, const char* path, std::string& reason);
void analysis_file_put(AnalysisFile& file, const void* data, size_t size);
inline void analysis_file_put(AnalysisFile& file, const std::string& text) {
  analysis_file_put(file, text.data(), text.size());
}
// Writes what is pending, puts the file on the disk and renames it to its name. False with a reason when any
// of it failed; the temporary file is then removed and the name keeps what it had.
bool analysis_file_close(AnalysisFile& file, std::string& reason);
