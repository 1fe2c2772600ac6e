// File sending: every byte of a chosen file, as it stands, through key_inject.
#include <cinttypes>
#include <cstdio>

#include "inject/chosen_file.h"
#include "inject/inject.h"

namespace {

constexpr FileFilter kSendFileFilters[] = {{"Wszystkie pliki", "*.*"}, {"Pliki TXT", "*.TXT"}};

}  // namespace

void send_file_thread() {
  char path[kInjectPathSize];
  if (!inject_choose_file(kSendFileFilters, 2, path)) return;
  std::FILE* file = inject_open_file(path);
  if (file == nullptr) return;
  // Raw bytes: CR, LF, NUL and 0x1A go out untranslated. A read error ends the file. The count is wide
  // enough for any file; the text is the same for every count a signed 32-bit one holds.
  int64_t count = 0;
  for (int c; !inject_stopping() && (c = std::getc(file)) != EOF; ++count) key_inject(static_cast<uint8_t>(c));
  std::fclose(file);
  if (inject_stopping()) return;  // the window is closing: no box to show
  char text[64];
  std::snprintf(text, sizeof text, "Wyslano %" PRId64 " bajtow", count);
  ui_services.message_box(text, "Uwaga", true, true);
}
