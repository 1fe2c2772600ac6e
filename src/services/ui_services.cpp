/*
 * Holds the table of front-end calls the core goes through, and keeps warnings to one open box at
 * a time. Until a front-end installs its own table the entries are stubs, and null entries fall
 * back to them, so callers need no null test. ui_warn opens a box when none is open and otherwise
 * queues the text; ui_warning_dismissed opens the next one or marks none open. Both share the
 * warning state under warnings_lock and call message_box only after releasing it.
 */
#include "services/ui_services.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "services/spin_lock.h"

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

// A warning's box: its text, caption and owner.
struct Warning {
  char text[256];
  char caption[32];
  bool owned;
};

// The warning whose box is open, and those that came meanwhile, oldest first; under warnings_lock, held for
// a few copies only (capturing threads warn).
SpinLock warnings_lock;
bool warning_open = false;
Warning warning_shown;
Warning warnings_waiting[kWarningsWaiting];
int32_t warnings_waiting_count = 0;
std::atomic<uint32_t> warnings_unshown{0};

void warning_set(Warning& to, const char* text, const char* caption, bool owned) {
  std::snprintf(to.text, sizeof to.text, "%s", text);
  std::snprintf(to.caption, sizeof to.caption, "%s", caption);
  to.owned = owned;
}

// True when a warning with the text of `text` (as kept: cut to the room of Warning::text) is open or
// waiting. Caller holds warnings_lock.
bool warning_known(const char* text) {
  // Compares 255 characters, the most a kept text holds, so a repeated 300-character warning still
  // matches its cut copy. Caption and owner are not compared. warning_shown is meaningful only
  // while warning_open is set.
  if (std::strncmp(warning_shown.text, text, sizeof warning_shown.text - 1) == 0) return true;
  for (int32_t i = 0; i < warnings_waiting_count; ++i) {
    if (std::strncmp(warnings_waiting[i].text, text, sizeof warnings_waiting[i].text - 1) == 0) return true;
  }
  return false;
}

}  // namespace

UiServices ui_services = no_window;

// Entries are replaced one by one without a lock, so this must run before other threads call
// through the table.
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
  std::lock_guard<SpinLock> hold(warnings_lock);
  // no_message_box never reports a dismissal, so a warning raised before installation would
  // otherwise stay open and block later ones.
  warning_open = false;
  warnings_waiting_count = 0;
  warnings_unshown.store(0);
}

void ui_warn(const char* text, const char* caption, bool owned) {
  Warning shown;
  {
    std::lock_guard<SpinLock> hold(warnings_lock);
    if (warning_open) {
      // With A open and B, C, D and E waiting, a new F is only counted, and so is a second A.
      if (!warning_known(text) && warnings_waiting_count < kWarningsWaiting) {
        warning_set(warnings_waiting[warnings_waiting_count++], text, caption, owned);
      } else {
        warnings_unshown.fetch_add(1, std::memory_order_relaxed);
      }
      return;
    }
    warning_open = true;
    warning_set(warning_shown, text, caption, owned);
    shown = warning_shown;
  }
  // Outside the lock, which is not recursive: a front-end that cannot queue the box calls
  // ui_warning_dismissed from within this call.
  ui_services.message_box(shown.text, shown.caption, shown.owned, false);
}

void ui_warning_dismissed() {
  Warning next;
  {
    std::lock_guard<SpinLock> hold(warnings_lock);
    if (warnings_waiting_count == 0) {
      warning_open = false;
      return;
    }
    // warning_open stays set, so a concurrent ui_warn queues behind this box.
    next = warnings_waiting[0];
    --warnings_waiting_count;
    // The count is already lowered: of three waiting, entries 1 and 2 move to 0 and 1.
    std::memmove(&warnings_waiting[0], &warnings_waiting[1], sizeof(Warning) * static_cast<size_t>(warnings_waiting_count));
    warning_shown = next;
  }
  ui_services.message_box(next.text, next.caption, next.owned, false);
}

uint32_t ui_warnings_unshown() { return warnings_unshown.load(std::memory_order_relaxed); }
