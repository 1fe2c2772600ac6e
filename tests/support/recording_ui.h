// A UiServices table that records what the core asks of the window, for tests. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/ui_services.h"

struct RecordedMessage {
  std::string text;
  std::string caption;
  bool owned;
  bool wait;
  std::thread::id thread;  // the thread that asked for the box
};

struct RecordedFileChoice {
  std::string title;  // "" for the platform's own
  std::vector<std::pair<std::string, std::string>> filters;  // name and pattern
};

// Installs the recording table and forgets what was recorded before.
void recording_ui_install();
std::vector<RecordedMessage> recorded_messages();
// Runs `look` on the thread that asks for a message box, as the box is asked for; none after an install.
void recording_ui_on_message(const std::function<void()>& look);
int recorded_repaints();
// The last scroll bar setting, {-1, -1} before any.
std::pair<int, int> recorded_scroll_bar();
// The window rectangle the table reports; none (no window) until set.
void recording_ui_set_window_rect(const WindowRect& rect);
std::string recorded_title();
// The lines for standard output asked of the window since the last call (or the install), each with its
// line end, taken from the request queue.
std::string recorded_output();

// The answers the next file choices give, in order: a path, or "" for a cancelled dialog. Without an answer
// left the dialog is cancelled. A chosen file's folder becomes the current folder, as the Windows dialog
// leaves it.
void recording_ui_answer_files(const std::vector<std::string>& paths);
std::vector<RecordedFileChoice> recorded_file_choices();
// Holding: a file choice without an answer left and every waiting message box wait, as an operator who
// does not answer, until release_waits; from then on none waits.
void recording_ui_hold();
// Calls of release_waits so far.
int recorded_releases();
// File choices and waiting message boxes being waited in now.
int recorded_waiting();
