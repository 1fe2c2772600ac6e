// Sending bytes and the RTS and DTR lines.
#include <cstdio>

#include "config/settings.h"
#include "presentation/screen.h"
#include "serial/channel.h"

void channel_send_byte(PortChannel& channel, int32_t value) {
  const int32_t enabled = settings.*port_side(channel).keys_to_port;
  if (enabled == 0) return;
  std::lock_guard<std::mutex> hold(channel.handle_lock);
  const SerialHandle handle = channel.handle.load();
  if (handle == kSerialInvalid) return;
  // A byte the port does not take within the write time-out is dropped.
  serial_write_byte(handle, static_cast<uint8_t>(value));
}

namespace {

// The stored state flips whether or not the channel is open; an open port's line follows it, and a line the
// device refuses (a pty has none) is left as it is.
void toggle_line(PortChannel& channel, std::atomic<int32_t>& state, bool (*set_line)(SerialHandle, bool)) {
  std::lock_guard<std::mutex> hold(channel.handle_lock);
  const int32_t on = state.load() == 0 ? 1 : 0;
  state.store(on);
  const SerialHandle handle = channel.handle.load();
  if (handle != kSerialInvalid) set_line(handle, on != 0);
}

}  // namespace

void channel_toggle_rts(PortChannel& channel) { toggle_line(channel, channel.rts_on, serial_set_rts); }

void channel_toggle_dtr(PortChannel& channel) { toggle_line(channel, channel.dtr_on, serial_set_dtr); }

namespace {

const char* on_off(const std::atomic<int32_t>& state) { return state.load() != 0 ? "ON" : "OFF"; }

}  // namespace

void screen_put_rts_line() {
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "RTS %s %s", on_off(Port1.rts_on), on_off(Port2.rts_on));
  screen_put_next(text, kColourControl);
}

void screen_put_dtr_line() {
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "DTR %s %s", on_off(Port1.dtr_on), on_off(Port2.dtr_on));
  screen_put_next(text, kColourControl);
}
