/*
 * Stands in for the window: the installed functions note what the core asks for, and a test reads
 * the notes back or sets the answers beforehand. The rec_ functions run on the asking thread and
 * share their state with the test under one mutex. Output lines go another way, staying in the
 * request queue until recorded_output takes them. Installing comes first, as it clears the notes
 * of an earlier test.
 */
#include "support/recording_ui.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "services/ui_requests.h"

namespace {

std::mutex lock;
std::condition_variable released;
std::vector<RecordedMessage> messages;
int repaints = 0;
std::pair<int, int> scroll_bar{-1, -1};
bool has_rect = false;
WindowRect rect{};
std::string title;
std::function<void()> message_look;
std::deque<std::string> file_answers;
std::vector<RecordedFileChoice> file_choices;
bool holding = false;
int releases = 0;
int waiting = 0;

// With holding on, waits until release_waits. Called with `hold` taken.
void wait_if_held(std::unique_lock<std::mutex>& hold) {
  // Counted under the lock, which the wait gives up while it sleeps, so recorded_waiting can see
  // the thread and rec_release_waits can get in.
  ++waiting;
  released.wait(hold, [] { return !holding; });
  --waiting;
}

void rec_repaint() {
  std::lock_guard<std::mutex> hold(lock);
  ++repaints;
}
void rec_scroll_bar(int32_t position, int32_t range_max) {
  std::lock_guard<std::mutex> hold(lock);
  scroll_bar = {position, range_max};
}
void rec_message_box(const char* text, const char* caption, bool owned, bool wait) {
  std::unique_lock<std::mutex> hold(lock);
  // Runs with the lock held, so `look` must not call a function here that takes it again.
  if (message_look) message_look();
  messages.push_back({text, caption, owned, wait, std::this_thread::get_id()});
  if (wait) wait_if_held(hold);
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
bool rec_choose_file(const char* t, const FileFilter* filters, int32_t filter_count, char* path, size_t size) {
  std::unique_lock<std::mutex> hold(lock);
  RecordedFileChoice choice{t != nullptr ? t : "", {}};
  for (int32_t i = 0; i < filter_count; ++i) choice.filters.emplace_back(filters[i].name, filters[i].pattern);
  file_choices.push_back(choice);
  // Emptied first, so a cancelled choice leaves an empty path; `size` must be at least 1.
  path[0] = '\0';
  if (file_answers.empty()) {
    if (holding) wait_if_held(hold);
    return false;
  }
  const std::string answer = file_answers.front();
  file_answers.pop_front();
  // The answer is used up even when refused. Its terminator needs room too: with a size of 260,
  // 259 characters fit and 260 do not.
  if (answer.empty() || answer.size() >= size) return false;
  std::memcpy(path, answer.c_str(), answer.size() + 1);
  std::error_code ignored;
  // The error code keeps a folder that cannot be entered from throwing; the choice still succeeds.
  std::filesystem::current_path(std::filesystem::path(answer).parent_path(), ignored);
  return true;
}
void rec_release_waits() {
  {
    std::lock_guard<std::mutex> hold(lock);
    ++releases;
    // Changed under the lock, so a thread about to wait cannot miss the notification.
    holding = false;
  }
  released.notify_all();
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
    message_look = nullptr;
    file_answers.clear();
    file_choices.clear();
    holding = false;
    releases = 0;
  }
  // Drops requests still queued from before. It is called after the lock is given up.
  recorded_output();
  ui_services_install({rec_repaint, rec_scroll_bar, rec_message_box, rec_window_rect, rec_title,
                       nullptr,  // no dialog: each is cancelled unseen
                       rec_choose_file, rec_release_waits});
}

std::string recorded_output() {
  std::string lines;
  UiRequest request;
  uint64_t id = 0;
  while (ui_request_take(&request, &id)) {
    if (request.kind == UiRequestOutput) lines += std::string(request.text) + "\n";
    // Requests of other kinds are answered and dropped too, so reading the output empties the
    // whole queue.
    ui_request_answer(id, nullptr);
  }
  return lines;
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

void recording_ui_on_message(const std::function<void()>& look) {
  std::lock_guard<std::mutex> hold(lock);
  message_look = look;
}

void recording_ui_answer_files(const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> hold(lock);
  file_answers.assign(paths.begin(), paths.end());
}

std::vector<RecordedFileChoice> recorded_file_choices() {
  std::lock_guard<std::mutex> hold(lock);
  return file_choices;
}

void recording_ui_hold() {
  std::lock_guard<std::mutex> hold(lock);
  holding = true;
}

int recorded_releases() {
  std::lock_guard<std::mutex> hold(lock);
  return releases;
}

int recorded_waiting() {
  std::lock_guard<std::mutex> hold(lock);
  return waiting;
}
