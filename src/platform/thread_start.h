// Starting a thread in a core that uses no exceptions: std::thread reports a thread the system cannot start
// by throwing std::system_error, which goes no further than here. Any thread.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

// Starts `body(args...)` as `thread`. False, with `thread` left as it was, when the system cannot start one.
template <typename Body, typename... Args>
bool thread_start(std::thread& thread, Body&& body, Args&&... args) {
  try {
    thread = std::thread(std::forward<Body>(body), std::forward<Args>(args)...);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
