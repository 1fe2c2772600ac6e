#include "services/ui_services.h"

#include <atomic>

namespace {

void no_repaint() {}
void no_scroll_bar(int32_t, int32_t) {}
void no_message_box(const char*, const char*, bool, bool) {}
bool no_file_choice(const char*, const FileFilter*, int32_t, char* path, size_t size) {
  if (size != 0) path[0] = '\0';
  return false;
}
void no_release() {}
bool no_window_rect(WindowRect*) { return false; }
void no_title(const char*) {}
int32_t no_dialog(const DialogTemplate&, const DialogProcedure&) { return 2; }  // cancelled

constexpr UiServices no_window = {no_repaint, no_scroll_bar, no_message_box, no_window_rect,
                                  no_title,   no_dialog,     no_file_choice, no_release};

// Whether a warning's box is open, and the warnings that came meanwhile.
std::atomic<bool> warning_open{false};
std::atomic<uint32_t> warnings_unshown{0};

}  // namespace

UiServices ui_services = no_window;

void ui_services_install(const UiServices& table) {
  ui_services.request_repaint = table.request_repaint ? table.request_repaint : no_window.request_repaint;
  ui_services.set_scroll_bar = table.set_scroll_bar ? table.set_scroll_bar : no_window.set_scroll_bar;
  ui_services.message_box = table.message_box ? table.message_box : no_window.message_box;
  ui_services.window_rect = table.window_rect ? table.window_rect : no_window.window_rect;
  ui_services.set_title = table.set_title ? table.set_title : no_window.set_title;
  ui_services.run_dialog = table.run_dialog ? table.run_dialog : no_window.run_dialog;
  ui_services.choose_file_to_open =
      table.choose_file_to_open ? table.choose_file_to_open : no_window.choose_file_to_open;
  ui_services.release_waits = table.release_waits ? table.release_waits : no_window.release_waits;
  warning_open.store(false);
  warnings_unshown.store(0);
}

void ui_warn(const char* text, const char* caption) {
  if (warning_open.exchange(true)) {
    warnings_unshown.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ui_services.message_box(text, caption, true, false);
}

void ui_warning_dismissed() { warning_open.store(false); }

uint32_t ui_warnings_unshown() { return warnings_unshown.load(std::memory_order_relaxed); }
