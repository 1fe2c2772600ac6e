#include "support/recording_ui.h"

#include <mutex>

namespace {

std::mutex lock;
std::vector<RecordedMessage> messages;
int repaints = 0;
std::pair<int, int> scroll_bar{-1, -1};
bool has_rect = false;
WindowRect rect{};
std::string title;

void rec_repaint() {
  std::lock_guard<std::mutex> hold(lock);
  ++repaints;
}
void rec_scroll_bar(int32_t position, int32_t range_max) {
  std::lock_guard<std::mutex> hold(lock);
  scroll_bar = {position, range_max};
}
void rec_message_box(const char* text, const char* caption, bool owned, bool wait) {
  std::lock_guard<std::mutex> hold(lock);
  messages.push_back({text, caption, owned, wait});
}
bool rec_window_rect(WindowRect* out) {
  std::lock_guard<std::mutex> hold(lock);
  if (has_rect) *out = rect;
  return has_rect;
}
void rec_title(const char* t) {
  std::lock_guard<std::mutex> hold(lock);
  title = t;
}

}  // namespace

void recording_ui_install() {
  {
    std::lock_guard<std::mutex> hold(lock);
    messages.clear();
    repaints = 0;
    scroll_bar = {-1, -1};
    has_rect = false;
    title.clear();
  }
  ui_services_install({rec_repaint, rec_scroll_bar, rec_message_box, rec_window_rect, rec_title,
                       nullptr});  // no dialog: each is cancelled unseen
}

std::vector<RecordedMessage> recorded_messages() {
  std::lock_guard<std::mutex> hold(lock);
  return messages;
}

int recorded_repaints() {
  std::lock_guard<std::mutex> hold(lock);
  return repaints;
}

std::pair<int, int> recorded_scroll_bar() {
  std::lock_guard<std::mutex> hold(lock);
  return scroll_bar;
}

void recording_ui_set_window_rect(const WindowRect& r) {
  std::lock_guard<std::mutex> hold(lock);
  rect = r;
  has_rect = true;
}

std::string recorded_title() {
  std::lock_guard<std::mutex> hold(lock);
  return title;
}
