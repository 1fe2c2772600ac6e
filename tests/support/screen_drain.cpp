/*
 * Renders the backlog pass after pass until the screen has reached the store's current end.
 */
#include "support/screen_drain.h"

#include <mutex>

#include "capture/capture.h"
#include "presentation/screen.h"

namespace {

bool screen_caught_up() {
  std::lock_guard<SpinLock> hold(screen_lock);
  const CaptureView view = capture_view();
  // A cleared store counts from 0 again, so the position means something only within the same
  // generation.
  return view.generation == screen.store_generation && screen.next_record >= view.count;
}

}  // namespace

void screen_drain() {
  while (!screen_caught_up()) screen_render_backlog();
}
