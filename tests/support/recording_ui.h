// A UiServices table that records what the core asks of the window, for tests. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "services/ui_services.h"

struct RecordedMessage {
  std::string text;
  std::string caption;
  bool owned;
  bool wait;
};

// Installs the recording table and forgets what was recorded before.
void recording_ui_install();
std::vector<RecordedMessage> recorded_messages();
int recorded_repaints();
// The last scroll bar setting, {-1, -1} before any.
std::pair<int, int> recorded_scroll_bar();
// The window rectangle the table reports; none (no window) until set.
void recording_ui_set_window_rect(const WindowRect& rect);
std::string recorded_title();
