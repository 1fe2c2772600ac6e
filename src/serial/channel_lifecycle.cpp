// Opening and closing a channel: the port, its threads, their priorities and the status lines.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/settings.h"
#include "listing/listing.h"
#include "platform/priority.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "platform/word_wait.h"

std::mutex channel_sequence_lock;

namespace {

// Starts `body` for the channel as `thread`. False, with `thread` left empty, when the system cannot start
// another thread; std::thread reports that by throwing, which goes no further than here.
bool start_thread(std::thread& thread, void (*body)(PortChannel&, int32_t), PortChannel& channel,
                  int32_t level) {
  try {
    thread = std::thread(body, std::ref(channel), level);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The level a started thread reports as its first act.
int32_t reported_level(const std::atomic<int32_t>& level) { return wait_while_equal(level, kLevelUnreported); }

}  // namespace

uint32_t priority_class_for() {
  switch (settings.base_priority_level) {
    case 0: return kPriorityClassIdle;
    case 1: return kPriorityClassNormal;
    case 2: return kPriorityClassHigh;
    case 3: return kPriorityClassRealtime;
    default: return 0;
  }
}

int32_t thread_priority_for() {
  switch (settings.priority_level) {
    case 0: return kThreadPriorityIdle;
    case 1: return kThreadPriorityLowest;
    case 2: return kThreadPriorityBelowNormal;
    case 4: return kThreadPriorityAboveNormal;
    case 5: return kThreadPriorityHighest;
    case 6: return kThreadPriorityTimeCritical;
    default: return kThreadPriorityNormal;
  }
}

int32_t channel_open(PortChannel& channel, char* name, uint32_t baud, int32_t data_bits, char parity,
                     int32_t stop_bits) {
  if (name[0] == '\0') {
    channel.handle.store(kSerialInvalid);
    return 0;
  }
  // A path keeps its case; a port name is upper-cased, in the settings too when it is their field.
  if (std::strchr(name, '/') == nullptr) {
    for (char* p = name; *p != '\0'; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
  const bool modem_mode = settings.modem_time_mode != 0;
  const uint32_t colour = port_side(channel).colour;
  char text[kScreenLineChars];
  const SerialHandle handle = port_open(name, baud, data_bits, parity, stop_bits, modem_mode);
  if (handle == kSerialInvalid) {
    // The refusal goes to standard output too, with a BEL, for whoever started the program from a terminal.
    std::printf("Nie otwarto portu: %s\a\n", name);
    std::fflush(stdout);
    std::snprintf(text, sizeof text, "Nie otwarto:%s", name);
    screen_put_at_current(text, colour);
    return 1;
  }
  channel.handle.store(handle);
  std::snprintf(channel.name, sizeof channel.name, "%s", name);
  channel.lost.store(0);
  std::snprintf(text, sizeof text, "%s baud=%lu data=%i parity=%c stop=%i", name, static_cast<unsigned long>(baud),
                data_bits, parity, stop_bits);
  screen_put_at_current(text, colour);

  // The class goes first: each thread's level is set relative to the class in force (on Linux a thread's
  // level is its distance from the main thread's nice value), and each thread sets its own as it starts.
  priority_set_process_class(priority_class_for());
  const int32_t level = thread_priority_for();
  listing_spill_level(level);
  channel.reader_level.store(kLevelUnreported);
  channel.watcher_level.store(kLevelUnreported);
  channel.stopped.store(0);
  channel.run.store(1);
  if (!start_thread(channel.reader, port_reader, channel, level)) {
    // Nothing is reported; the port is let go at once and the channel stays closed, so that no close waits
    // for a reader that never ran.
    channel.run.store(0);
    channel.handle.store(kSerialInvalid);
    port_close(handle);
    return 0;
  }
  const bool watching = modem_mode && start_thread(channel.watcher, modem_watcher, channel, level);

  const int32_t reader_level = reported_level(channel.reader_level);
  const unsigned base = priority_process_class();
  if (watching) {
    std::snprintf(text, sizeof text, "Priority: %i %i Base priority: %u", reader_level,
                  reported_level(channel.watcher_level), base);
  } else {
    std::snprintf(text, sizeof text, "Priority: %i Base priority: %u", reader_level, base);
  }
  screen_put_at_current(text, colour);
  return 0;
}

void channel_close(PortChannel& channel) {
  const SerialHandle handle = channel.handle.load();
  if (handle == kSerialInvalid) return;
  // The watcher is stopped at once from outside, without a forced termination: the interrupt breaks its
  // wait for a modem-line change, and a broken wait ends it. Its only other work is recording a change, which
  // it completes (append and render) before it waits again, so it is never stopped inside an append and
  // never leaves the capture or screen lock held.
  serial_interrupt(handle);
  if (channel.watcher.joinable()) channel.watcher.join();
  // The interrupt also makes every further read return at once, so the reader sees `run` cleared within one
  // pass of its loop. It needs only the capture and screen locks, which no thread holds while it waits for
  // another, and never this thread: the wait ends whichever thread closes.
  channel.run.store(0);
  word_wake_all(channel.run);  // a reader whose device was lost waits for this
  while (channel.stopped.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  channel.reader.join();
  screen_put_after_current("Port zamkniety", kColourKasa);
}
