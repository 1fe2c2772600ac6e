#include "services/ui_requests.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/word_wait.h"

namespace {

// One request and the sides that may hold it: the queue until the front-end takes it, the front-end from its
// take to its answer, a waiting worker until it has its answer or is released. A slot is free again once
// none holds it.
struct RequestSlot {
  bool queued = false;
  bool taken = false;
  bool worker_waits = false;         // a worker sleeps on `answered`
  bool released = false;             // its worker was released, not answered
  uint64_t order = 0;                // posting order, for the oldest first; the request's id
  std::atomic<uint32_t> answered{0};
  UiRequest request{};
  char answer[kUiRequestAnswerSize] = {};
};

constexpr int32_t kSlots = 16;
RequestSlot slots[kSlots];  // under requests_lock, but for `answered`
std::mutex requests_lock;
uint64_t next_order = 1;      // under requests_lock
bool waits_released = false;  // under requests_lock
std::atomic<std::thread::id> window_thread{};

std::atomic<bool> repaint_asked{false};

// The window's sleep: awake, asleep (announced by the window thread), woken (by the first wake after it).
enum WindowSleep : int32_t { kWindowAwake = 0, kWindowAsleep = 1, kWindowWoken = 2 };
std::atomic<int32_t> window_sleep{kWindowAwake};
std::atomic<void (*)()> window_wake_up{nullptr};
std::atomic<uint64_t> scroll_setting{0};  // position in the low half, range end in the high half
std::atomic<bool> scroll_asked{false};

bool slot_free(const RequestSlot& slot) { return !slot.queued && !slot.taken && !slot.worker_waits; }

// Wakes the slot's worker with what is in `answer`. Caller holds requests_lock.
void slot_answer(RequestSlot& slot) {
  slot.answered.store(1);
  word_wake_all(slot.answered);
}

}  // namespace

void ui_requests_start(void (*wake_window)()) {
  window_thread.store(std::this_thread::get_id());
  window_wake_up.store(wake_window);
  window_sleep.store(kWindowAwake);
  std::lock_guard<std::mutex> hold(requests_lock);
  for (RequestSlot& slot : slots) {
    slot.queued = false;
    slot.taken = false;
    slot.worker_waits = false;
  }
  waits_released = false;
}

bool ui_on_window_thread() { return window_thread.load() == std::this_thread::get_id(); }

bool ui_request_post(const UiRequest& request, char* answer, size_t size) {
  if (answer != nullptr && size != 0) answer[0] = '\0';
  RequestSlot* slot = nullptr;
  {
    std::lock_guard<std::mutex> hold(requests_lock);
    if (request.waited && waits_released) return false;
    for (RequestSlot& s : slots) {
      if (slot_free(s)) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) return false;
    slot->queued = true;
    slot->order = next_order++;
    slot->request = request;
    slot->answer[0] = '\0';
    slot->worker_waits = request.waited;
    slot->released = false;
    slot->answered.store(0);
  }
  ui_window_wake();
  if (!request.waited) return true;
  while (slot->answered.load() == 0) word_wait(slot->answered, 0);
  std::lock_guard<std::mutex> hold(requests_lock);
  slot->worker_waits = false;
  if (slot->released) return false;
  if (request.kind != UiRequestChooseFile) return true;
  const size_t length = std::strlen(slot->answer);
  if (length == 0 || answer == nullptr || length >= size) return false;
  std::memcpy(answer, slot->answer, length + 1);
  return true;
}

bool ui_request_box(const char* text, const char* caption, bool owned, bool wait) {
  UiRequest request{};
  request.kind = UiRequestBox;
  request.owned = owned;
  request.waited = wait;
  std::snprintf(request.text, sizeof request.text, "%s", text);
  std::snprintf(request.caption, sizeof request.caption, "%s", caption);
  const bool posted = ui_request_post(request);
  if (!posted && !wait) ui_warning_dismissed();
  return posted;
}

bool ui_request_file(const char* title, const FileFilter* filters, int32_t filter_count, char* path, size_t size) {
  if (size != 0) path[0] = '\0';
  if (size == 0 || ui_on_window_thread()) return false;
  UiRequest request{};
  request.kind = UiRequestChooseFile;
  request.waited = true;
  std::snprintf(request.caption, sizeof request.caption, "%s", title != nullptr ? title : "");
  request.filter_count = std::min(filter_count, kUiRequestFilters);
  std::copy(filters, filters + request.filter_count, request.filters);
  return ui_request_post(request, path, size);
}

void ui_request_title(const char* title) {
  UiRequest request{};
  request.kind = UiRequestTitle;
  std::snprintf(request.text, sizeof request.text, "%s", title);
  ui_request_post(request);
}

void ui_request_output(const char* line) {
  UiRequest request{};
  request.kind = UiRequestOutput;
  std::snprintf(request.text, sizeof request.text, "%s", line);
  ui_request_post(request);
}

void ui_request_repaint() {
  repaint_asked.store(true, std::memory_order_release);
  ui_window_wake();
}

void ui_request_scroll_bar(int32_t position, int32_t range_max) {
  scroll_setting.store(static_cast<uint64_t>(static_cast<uint32_t>(range_max)) << 32 | static_cast<uint32_t>(position),
                       std::memory_order_release);
  scroll_asked.store(true, std::memory_order_release);
  ui_window_wake();
}

bool ui_repaint_asked() { return repaint_asked.load(std::memory_order_relaxed); }

bool ui_take_repaint() {
  return repaint_asked.load(std::memory_order_relaxed) && repaint_asked.exchange(false, std::memory_order_acq_rel);
}

bool ui_scroll_bar_asked() { return scroll_asked.load(std::memory_order_relaxed); }

bool ui_take_scroll_bar(int32_t* position, int32_t* range_max) {
  if (!scroll_asked.load(std::memory_order_relaxed) || !scroll_asked.exchange(false, std::memory_order_acq_rel)) {
    return false;
  }
  const uint64_t packed = scroll_setting.load(std::memory_order_acquire);
  *position = static_cast<int32_t>(packed & 0xFFFFFFFFu);
  *range_max = static_cast<int32_t>(packed >> 32);
  return true;
}

bool ui_request_take(UiRequest* out, uint64_t* id) {
  std::lock_guard<std::mutex> hold(requests_lock);
  RequestSlot* oldest = nullptr;
  for (RequestSlot& slot : slots) {
    if (slot.queued && (oldest == nullptr || slot.order < oldest->order)) oldest = &slot;
  }
  if (oldest == nullptr) return false;
  oldest->queued = false;
  oldest->taken = true;
  *out = oldest->request;
  *id = oldest->order;
  return true;
}

void ui_request_answer(uint64_t id, const char* answer) {
  std::lock_guard<std::mutex> hold(requests_lock);
  for (RequestSlot& slot : slots) {
    if (!slot.taken || slot.order != id) continue;
    slot.taken = false;
    if (!slot.worker_waits || slot.answered.load() != 0) return;
    std::snprintf(slot.answer, sizeof slot.answer, "%s", answer != nullptr ? answer : "");
    slot_answer(slot);
    return;
  }
}

bool ui_request_waiting() {
  std::lock_guard<std::mutex> hold(requests_lock);
  return std::any_of(std::begin(slots), std::end(slots), [](const RequestSlot& slot) { return slot.queued; });
}

void ui_requests_release() {
  std::lock_guard<std::mutex> hold(requests_lock);
  waits_released = true;
  for (RequestSlot& slot : slots) {
    if (!slot.worker_waits || slot.answered.load() != 0) continue;
    slot.queued = false;  // one not yet taken is not shown any more
    slot.released = true;
    slot_answer(slot);
  }
}

// The window's announcement and every wake's look are read-modify-writes of `window_sleep`, which read its
// latest value: a wake whose look comes after the announcement sees the window asleep; one whose look comes
// before it releases what it published to the announcement, which acquires it before the window's last look.
bool ui_window_sleep(bool (*work_waits)()) {
  if (window_wake_up.load() == nullptr) return false;
  window_sleep.exchange(kWindowAsleep, std::memory_order_acq_rel);
  if (!work_waits()) return true;
  // A wake that came meanwhile finds the window awake at its wake-up: it ticks on regardless.
  window_sleep.store(kWindowAwake, std::memory_order_relaxed);
  return false;
}

void ui_window_wake() {
  if (window_sleep.fetch_add(0, std::memory_order_acq_rel) != kWindowAsleep) return;
  int32_t asleep = kWindowAsleep;
  if (!window_sleep.compare_exchange_strong(asleep, kWindowWoken)) return;  // another wake came first
  if (void (*wake)() = window_wake_up.load()) wake();
}

bool ui_window_take_wake() {
  int32_t woken = kWindowWoken;
  return window_sleep.compare_exchange_strong(woken, kWindowAwake);
}
