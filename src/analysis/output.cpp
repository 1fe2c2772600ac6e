#include "analysis/output.h"

#include <cerrno>
#include <cstring>

namespace {

// What is put is written in pieces of about this size.
constexpr size_t kWriteAt = 1 << 16;
// Temporary names tried beside the file's before giving up: "NAME.tmp", then "NAME.1.tmp" on (one left by an
// export cut short stays untouched).
constexpr int kTemporaryNames = 100;

void write_pending(AnalysisFile& file) {
  if (!file.pending.empty() && !file_write(file.handle, file.pending.data(), file.pending.size())) file.failed = true;
  file.pending.clear();
}

}  // namespace

bool analysis_file_open(AnalysisFile& file, const char* path, std::string& reason) {
  file.path = path;
  file.pending.clear();
  file.failed = false;
  file.handle = kFileInvalid;
  for (int n = 0; n < kTemporaryNames && file.handle == kFileInvalid; ++n) {
    file.temporary = file.path + (n == 0 ? std::string() : "." + std::to_string(n)) + ".tmp";
    errno = 0;
    file.handle = file_create_new(file.temporary.c_str());
    if (file.handle == kFileInvalid && errno != EEXIST) break;
  }
  if (file.handle != kFileInvalid) return true;
  reason = file.path + ": " + (errno != 0 ? std::strerror(errno) : "cannot be created");
  return false;
}

void analysis_file_put(AnalysisFile& file, const void* data, size_t size) {
  file.pending.append(static_cast<const char*>(data), size);
  if (file.pending.size() >= kWriteAt) write_pending(file);
}

bool analysis_file_close(AnalysisFile& file, std::string& reason) {
  write_pending(file);
  if (!file_sync(file.handle)) file.failed = true;
  if (!file_close(file.handle)) file.failed = true;
  file.handle = kFileInvalid;
  if (!file.failed && file_replace(file.temporary.c_str(), file.path.c_str())) return true;
  file_remove(file.temporary.c_str());
  reason = file.path + ": cannot be written whole";
  return false;
}
