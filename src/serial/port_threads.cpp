// The reader and the modem watcher of an open channel.
#include <cstdio>

#include "capture/capture.h"
#include "platform/priority.h"
#include "platform/word_wait.h"
#include "presentation/screen.h"
#include "serial/channel.h"

namespace {

// Takes `level` as the calling thread's priority and reports what is in force to the opener.
void take_level(std::atomic<int32_t>& report, int32_t level) {
  priority_set_capture_level(level);
  report.store(priority_thread_level());
  word_wake_all(report);
}

// Enough for everything a driver holds (a pty's input buffer is 4 KB), so one read takes it all.
constexpr size_t kReadSize = 16384;

// Reads failing this many times in a row, a pause after each, mean the device has gone.
constexpr int32_t kFailuresForLoss = 3;

// The pause before a read after a failed one, and before a modem wait after one that found no change.
constexpr int32_t kPauseMs = 1;

// How often a lost device is looked for under its name.
constexpr int32_t kReturnLookMs = 1000;

// The device has gone: the capture so far stays and the screen says so. The device is let go, so that it
// can come back under its name (a USB adapter plugged in again is given its name only once no one holds the
// one that went), and looked for once a second until it is back, which the screen says too, or the port is
// interrupted. Only the device that went is taken back, or the one the user has pointed the name at since;
// another device under the name, or one another program holds open, is left alone, which the screen says
// once while the port is lost. True when the port is back, opened as before.
bool channel_recover(PortChannel& channel, SerialHandle handle) {
  const uint32_t colour = port_side(channel).colour;
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "Utracono port:%.240s", channel.name);
  screen_put_after_current(text, colour);
  port_let_go(handle);
  channel.modem_status.store(0);
  uint32_t said = 0;  // the SerialReturn cases told of, as bits: each once while the port is lost
  for (;;) {
    if (serial_wait_interrupt(handle, kReturnLookMs)) return false;
    const SerialReturn found = port_reopen(handle);
    if (found == SerialBack) break;
    if (found != SerialStillGone && (said & (1u << found)) == 0) {
      const char* words = found == SerialAnotherDevice ? "Inne urzadzenie pod nazwa:%.200s, czekam na utracone"
                                                        : "Port:%.200s otwarty przez inny program, czekam";
      std::snprintf(text, sizeof text, words, channel.name);
      screen_put_after_current(text, colour);
      said |= 1u << found;
    }
  }
  channel_apply_lines(channel, handle);
  std::snprintf(text, sizeof text, "Odzyskano port:%.240s", channel.name);
  screen_put_after_current(text, colour);
  return true;
}

// The driver's counts of losses as the reader last saw them, and whether it keeps any (a pty keeps none, and
// is then not asked again until the port comes back).
struct LossWatch {
  bool counted;
  SerialLosses seen;
};

// Takes the driver's counts as they stand: what it counted before now is not the channel's.
void losses_start(LossWatch& watch, SerialHandle handle) {
  watch.seen = SerialLosses{};
  watch.counted = serial_losses(handle, &watch.seen);
}

// A count that grew since the last look adds to the channel's, and one line in the port's colour says by how
// much, kind by kind.
void losses_check(PortChannel& channel, LossWatch& watch, SerialHandle handle) {
  SerialLosses now;
  if (!watch.counted || !serial_losses(handle, &now)) return;
  char text[kScreenLineChars];
  int length = std::snprintf(text, sizeof text, "Bledy odbioru:%.200s", channel.name);
  bool grew = false;
  for (int32_t kind = 0; kind < kSerialLossKinds; ++kind) {
    const uint32_t more = now.count[kind] - watch.seen.count[kind];  // the driver's counters wrap as unsigned
    if (more == 0) continue;
    grew = true;
    channel.losses[kind].fetch_add(more, std::memory_order_relaxed);
    if (length < static_cast<int>(sizeof text)) {
      length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %s +%lu", kLossWords[kind],
                              static_cast<unsigned long>(more));
    }
  }
  watch.seen = now;
  if (grew) screen_put_after_current(text, port_side(channel).colour);
}

}  // namespace

void port_reader(PortChannel& channel, int32_t level) {
  take_level(channel.reader_level, level);
  const int32_t kind = port_side(channel).byte_kind;
  const SerialHandle handle = channel.handle.load();
  uint8_t buffer[kReadSize];
  int32_t failures = 0;
  // The driver counts what it loses as it receives: its counts are looked at after each read (and each read
  // time-out where the platform has one), so a count that grows is seen with the bytes around the loss.
  LossWatch losses;
  losses_start(losses, handle);
  for (;;) {
    // One read takes all the driver holds, and its bytes are appended in one step, each a record of its own;
    // the renderer renders them.
    const int32_t count = serial_read(handle, buffer, sizeof buffer);
    if (count == kSerialReadStopped) return;
    if (count > 0) {
      // Every byte of one read takes the status read with it: the bytes arrived together. The port is closed
      // only after this thread has ended, so it is asked without the handle lock (which a sender may hold for
      // a write's time).
      uint32_t status = 0;
      serial_modem_status(handle, &status);
      channel.modem_status.store(status, std::memory_order_relaxed);
      capture_append_read(buffer, count, kind, status);
      screen_render_pending(count);
    }
    if (count >= 0) losses_check(channel, losses, handle);
    failures = count == kSerialReadFailed ? failures + 1 : 0;
    if (failures == kFailuresForLoss) {
      if (!channel_recover(channel, handle)) return;
      losses_start(losses, handle);  // the device back may be another, with counts of its own
      failures = 0;
    }
    // A failed read is issued again after a pause rather than at once; the interrupt ends the pause, and the
    // read after it says the port was stopped.
    if (failures > 0) serial_wait_interrupt(handle, kPauseMs);
  }
}

void modem_watcher(PortChannel& channel, int32_t level) {
  take_level(channel.watcher_level, level);
  const int32_t kind = port_side(channel).modem_kind;
  const SerialHandle handle = channel.handle.load();
  uint32_t last = 0;
  serial_modem_status(handle, &last);
  channel.modem_status.store(last);
  // A wait that fails (the status cannot be read, or the port has been interrupted) ends the watcher silently.
  while (serial_wait_modem_change(handle)) {
    uint32_t now = 0;
    if (!serial_modem_status(handle, &now)) break;
    if (now == last) {
      // A line that pulsed and returned: nothing to record. The next wait comes after a pause, which the
      // interrupt ends, as it ends that wait.
      serial_wait_interrupt(handle, kPauseMs);
      continue;
    }
    channel.modem_status.store(now);
    capture_append(static_cast<int32_t>(now), kind);
    screen_render_pending();
    last = now;
  }
}
