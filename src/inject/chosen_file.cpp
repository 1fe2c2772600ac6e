#include "inject/chosen_file.h"

#include "inject/inject.h"
#include "platform/files.h"

bool inject_choose_file(const FileFilter* filters, int32_t filter_count, char (&path)[kInjectPathSize]) {
  char saved[kInjectPathSize];
  const bool have_saved = folder_current(saved, sizeof saved);
  if (!ui_services.choose_file_to_open(nullptr, filters, filter_count, path, sizeof path)) return false;
  // Only a folder that was read is put back: a failed read must not move the program elsewhere.
  if (have_saved) folder_set_current(saved);
  return true;
}

std::FILE* inject_open_file(const char* path) {
  std::FILE* file = file_open_regular(path);
  if (file == nullptr && !inject_stopping()) ui_services.message_box("Blad otwarcia pliku", "Uwaga", true, true);
  return file;
}
