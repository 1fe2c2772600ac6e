// The reader and the modem watcher of an open channel.
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/capture.h"
#include "platform/priority.h"
#include "platform/word_wait.h"
#include "presentation/screen.h"
#include "serial/channel.h"

namespace {

// Takes `level` as the calling thread's priority and reports what is in force to the opener.
void take_level(std::atomic<int32_t>& report, int32_t level) {
  priority_set_thread_level(level);
  report.store(priority_thread_level());
  word_wake_all(report);
}

// Enough for everything a driver holds (a pty's input buffer is 4 KB), so one read takes it all.
constexpr size_t kReadSize = 16384;

// Reads failing this many times in a row, a pause after each, mean the device has gone.
constexpr int32_t kFailuresForLoss = 3;

// The device has gone: the capture so far stays, the lamps go dark, the screen says so, and the reader waits
// without reading until the channel is closed.
void channel_lost(PortChannel& channel) {
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "Utracono port:%.240s", channel.name);
  screen_put_after_current(text, port_side(channel).colour);
  channel.lost.store(1, std::memory_order_release);
  while (channel.run.load() != 0) word_wait(channel.run, 1);
}

}  // namespace

void port_reader(PortChannel& channel, int32_t level) {
  take_level(channel.reader_level, level);
  const int32_t kind = port_side(channel).byte_kind;
  const SerialHandle handle = channel.handle.load();
  uint8_t buffer[kReadSize];
  int32_t failures = 0;
  for (;;) {
    // One read takes all the driver holds, and its bytes are appended in one step, each a record of its own;
    // their rendering follows at once (by this thread, or by the one rendering already).
    const int32_t count = serial_read(handle, buffer, sizeof buffer);
    if (count > 0) {
      // Every byte of one read takes the status read with it: the bytes arrived together. The reader owns
      // the handle, so it asks the port without the handle lock (which a sender may hold for a write's time).
      uint32_t status = 0;
      serial_modem_status(handle, &status);
      capture_append_read(buffer, count, kind, status);
      screen_render_pending(count);
    }
    if (channel.run.load() == 0) break;
    failures = count < 0 ? failures + 1 : 0;
    if (failures == kFailuresForLoss) {
      channel_lost(channel);
      break;
    }
    // A failed read is issued again after a pause rather than at once.
    if (count < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    // Senders and toggles use the handle under this lock: after it none of them finds the closed port.
    std::lock_guard<std::mutex> hold(channel.handle_lock);
    channel.handle.store(kSerialInvalid);
    port_close(handle);
  }
  channel.stopped.store(1);
}

void modem_watcher(PortChannel& channel, int32_t level) {
  take_level(channel.watcher_level, level);
  const int32_t kind = port_side(channel).modem_kind;
  const SerialHandle handle = channel.handle.load();
  uint32_t last = 0;
  serial_modem_status(handle, &last);
  // A wait that fails (the status cannot be read, or the channel is closing) ends the watcher silently.
  while (serial_wait_modem_change(handle)) {
    uint32_t now = 0;
    if (!serial_modem_status(handle, &now)) break;
    if (now == last) {
      // A line that pulsed and returned: nothing to record.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    capture_append(static_cast<int32_t>(now), kind);
    screen_render_pending();
    if (channel.run.load() == 0) break;
    last = now;
  }
}
