// Sending bytes and the RTS and DTR lines.
#include <cstdio>

#include "config/settings.h"
#include "presentation/screen.h"
#include "serial/channel.h"

bool channel_send_byte(PortChannel& channel, int32_t value) {
  const int32_t enabled = settings.*port_side(channel).keys_to_port;
  if (enabled == 0) return false;
  std::lock_guard<std::mutex> hold(channel.handle_lock);
  const SerialHandle handle = channel.handle.load();
  if (handle == kSerialInvalid) return false;
  // A byte the port does not take within the write time-out is dropped.
  return serial_write_byte(handle, static_cast<uint8_t>(value));
}

namespace {

// What tells the two control lines apart: the stored state, how the device sets it, and its name.
struct ControlLine {
  std::atomic<int32_t> PortChannel::*state;
  bool (*set_line)(SerialHandle, bool);
  const char* name;
};
constexpr ControlLine kRts = {&PortChannel::rts_on, serial_set_rts, "RTS"};
constexpr ControlLine kDtr = {&PortChannel::dtr_on, serial_set_dtr, "DTR"};

// On an open port the line is set, and its stored state follows only once the device has taken it; on a
// closed channel only the stored state is set, for the next open to apply.
bool set_line(PortChannel& channel, const ControlLine& line, bool on) {
  std::lock_guard<std::mutex> hold(channel.control_lock);
  const SerialHandle handle = channel.handle.load();
  if (handle != kSerialInvalid && !line.set_line(handle, on)) return false;
  (channel.*line.state).store(on ? 1 : 0);
  return true;
}

const char* on_off(const PortChannel& channel, const ControlLine& line) {
  return (channel.*line.state).load() != 0 ? "ON" : "OFF";
}

// "RTS ON OFF" from both channels' stored states, and after it the ports whose device refused the change.
void put_line(const ControlLine& line, const bool (&taken)[2]) {
  char text[kScreenLineChars];
  int length = std::snprintf(text, sizeof text, "%s %s %s", line.name, on_off(Port1, line), on_off(Port2, line));
  if (!taken[0] || !taken[1]) {
    std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " (odrzucone: %s%s%s)",
                  taken[0] ? "" : "Port1", !taken[0] && !taken[1] ? ", " : "", taken[1] ? "" : "Port2");
  }
  screen_put_next(text, kColourControl);
}

void toggle_both(const ControlLine& line) {
  const bool taken[2] = {set_line(Port1, line, (Port1.*line.state).load() == 0),
                         set_line(Port2, line, (Port2.*line.state).load() == 0)};
  put_line(line, taken);
}

void set_both(const ControlLine& line, bool on) {
  const bool taken[2] = {set_line(Port1, line, on), set_line(Port2, line, on)};
  put_line(line, taken);
}

}  // namespace

void channels_toggle_rts() { toggle_both(kRts); }
void channels_toggle_dtr() { toggle_both(kDtr); }
void channels_set_rts(bool on) { set_both(kRts, on); }
void channels_set_dtr(bool on) { set_both(kDtr, on); }

void channel_apply_lines(PortChannel& channel, SerialHandle handle) {
  std::lock_guard<std::mutex> hold(channel.control_lock);
  for (const ControlLine* line : {&kRts, &kDtr}) line->set_line(handle, (channel.*line->state).load() != 0);
}
