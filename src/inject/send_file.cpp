// File sending: every byte of a chosen file, as it stands, through key_inject.
#include <cinttypes>
#include <cstdio>

#include "config/settings.h"
#include "inject/chosen_file.h"
#include "inject/inject.h"
#include "serial/channel.h"

namespace {

constexpr FileFilter kSendFileFilters[] = {{"Wszystkie pliki", "*.*"}, {"Pliki TXT", "*.TXT"}};

// Why no byte went out, as the sending ended: no port switched on, or none of those switched on open; null
// when a port was there to take the bytes.
const char* nothing_sent_reason() {
  const bool on1 = settings.keys_to_port1 != 0;
  const bool on2 = settings.keys_to_port2 != 0;
  if (!on1 && !on2) return "zaden przelacznik \"Klawisze na Port\" nie jest wlaczony";
  if (!(on1 && Port1.handle.load() != kSerialInvalid) && !(on2 && Port2.handle.load() != kSerialInvalid)) {
    return "zaden wlaczony port nie jest otwarty";
  }
  return nullptr;
}

}  // namespace

void send_file_thread() {
  char path[kInjectPathSize];
  if (!inject_choose_file(kSendFileFilters, 2, path)) return;
  std::FILE* file = inject_open_file(path);
  if (file == nullptr) return;
  // Raw bytes: CR, LF, NUL and 0x1A go out untranslated. A read error ends the file. The counts are wide
  // enough for any file; a byte counts as sent when a port took it.
  int64_t read = 0;
  int64_t sent = 0;
  for (int c; !inject_stopping() && (c = std::getc(file)) != EOF; ++read) {
    if (key_inject(static_cast<uint8_t>(c))) ++sent;
  }
  std::fclose(file);
  if (inject_stopping()) return;  // the window is closing: no box to show
  char text[160];
  const char* reason = sent == 0 && read > 0 ? nothing_sent_reason() : nullptr;
  if (reason != nullptr) {
    std::snprintf(text, sizeof text, "Wyslano 0 bajtow: %s", reason);
  } else if (sent < read) {
    std::snprintf(text, sizeof text, "Wyslano %" PRId64 " z %" PRId64 " bajtow", sent, read);
  } else {
    std::snprintf(text, sizeof text, "Wyslano %" PRId64 " bajtow", sent);
  }
  ui_services.message_box(text, "Uwaga", true, true);
}
