/*
 * Plays the serial port functions on one in-memory device, so that a test can feed bytes, modem
 * events and failures to code that blocks on a port. Both sides work on the same record under its
 * mutex; test calls that can end a wait also notify, and each blocked call then checks its own
 * condition again. An interrupt stays latched until the next port_open, so a port must be opened
 * again before reads and modem waits can block.
 */
#include "fakes/fake_serial.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr SerialHandle kFakeHandle = 4242;

struct FakeDevice {
  std::mutex lock;
  std::condition_variable changed;
  uint32_t status = 0;
  bool readable = true;
  bool interrupted = false;
  int events = 0;       // modem events so far
  int events_seen = 0;  // events a modem wait has reported (or that came before the port opened)
  int status_reads = 0;
  int waits_begun = 0;
  bool waiting = false;
  bool rts = false;
  bool dtr = false;
  bool lines_refused = false;
  std::string received;  // bytes a read has not taken yet
  bool losses_counted = false;
  SerialLosses losses{};
  int loss_reads = 0;
};
FakeDevice device;

}  // namespace

SerialHandle fake_serial_handle() { return kFakeHandle; }

// Setting the status it already has adds no event, so a modem wait sleeps on.
void fake_serial_set_status(uint32_t status) {
  std::lock_guard<std::mutex> hold(device.lock);
  if (device.status != status) ++device.events;
  device.status = status;
  device.changed.notify_all();
}

// Counts an event with the status unchanged, as when a line flips and flips back before anyone
// reads it.
void fake_serial_pulse() {
  std::lock_guard<std::mutex> hold(device.lock);
  ++device.events;
  device.changed.notify_all();
}

// Turning this off makes status reads fail and ends a modem wait with false; serial_read does not
// look at it.
void fake_serial_set_readable(bool readable) {
  std::lock_guard<std::mutex> hold(device.lock);
  device.readable = readable;
  device.changed.notify_all();
}

int fake_serial_status_reads() {
  std::lock_guard<std::mutex> hold(device.lock);
  return device.status_reads;
}

int fake_serial_waits_begun() {
  std::lock_guard<std::mutex> hold(device.lock);
  return device.waits_begun;
}

bool fake_serial_waiting() {
  std::lock_guard<std::mutex> hold(device.lock);
  return device.waiting;
}

// The text ends at its first NUL, so a zero byte cannot be fed this way.
void fake_serial_receive(const char* bytes) {
  std::lock_guard<std::mutex> hold(device.lock);
  device.received += bytes;
  device.changed.notify_all();
}

// Null makes serial_losses report failure; no notify is needed, since no wait depends on the
// losses.
void fake_serial_set_losses(const SerialLosses* losses) {
  std::lock_guard<std::mutex> hold(device.lock);
  device.losses_counted = losses != nullptr;
  if (losses != nullptr) device.losses = *losses;
}

int fake_serial_loss_reads() {
  std::lock_guard<std::mutex> hold(device.lock);
  return device.loss_reads;
}

void fake_serial_refuse_lines(bool refused) {
  std::lock_guard<std::mutex> hold(device.lock);
  device.lines_refused = refused;
}

bool fake_serial_rts() {
  std::lock_guard<std::mutex> hold(device.lock);
  return device.rts;
}

bool fake_serial_dtr() {
  std::lock_guard<std::mutex> hold(device.lock);
  return device.dtr;
}

SerialHandle port_open(const char*, uint32_t, int32_t, char, int32_t, bool, SerialOpenFailure* failure) {
  *failure = SerialOpenFailure{};
  std::lock_guard<std::mutex> hold(device.lock);
  device.interrupted = false;
  device.received.clear();
  // Events from before the open count as seen, so the first modem wait blocks until a new one.
  device.events_seen = device.events;
  device.rts = true;
  device.dtr = true;
  return kFakeHandle;
}

void port_close(SerialHandle) {}

void port_let_go(SerialHandle) {}

SerialReturn port_reopen(SerialHandle) { return SerialStillGone; }

bool serial_wait_interrupt(SerialHandle handle, int32_t timeout_ms) {
  if (handle != kFakeHandle) return true;
  std::unique_lock<std::mutex> hold(device.lock);
  return device.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return device.interrupted; });
}

void serial_error_text(int32_t, char* text, size_t size) { std::snprintf(text, size, "fake"); }

bool serial_same_device(SerialHandle, const char*) { return false; }

int32_t serial_read(SerialHandle handle, uint8_t* buffer, size_t size) {
  if (handle != kFakeHandle) return kSerialReadFailed;
  std::unique_lock<std::mutex> hold(device.lock);
  device.changed.wait(hold, [] { return device.interrupted || !device.received.empty(); });
  // Checked before the bytes are taken: an interrupted read leaves them in the queue, and
  // port_open drops them.
  if (device.interrupted) return kSerialReadStopped;
  // With 6 bytes queued and a size of 4, this read returns 4 and the next one 2.
  const size_t n = std::min(size, device.received.size());
  std::memcpy(buffer, device.received.data(), n);
  device.received.erase(0, n);
  return static_cast<int32_t>(n);
}

bool serial_losses(SerialHandle handle, SerialLosses* losses) {
  if (handle != kFakeHandle) return false;
  std::lock_guard<std::mutex> hold(device.lock);
  // Counted before the check below, so failed calls show in the total too.
  ++device.loss_reads;
  if (!device.losses_counted) return false;
  *losses = device.losses;
  return true;
}

bool serial_write_byte(SerialHandle handle, uint8_t) { return handle == kFakeHandle; }

bool serial_modem_status(SerialHandle handle, uint32_t* status) {
  if (handle != kFakeHandle) return false;
  std::lock_guard<std::mutex> hold(device.lock);
  ++device.status_reads;
  if (!device.readable) return false;
  *status = device.status;
  return true;
}

bool serial_wait_modem_change(SerialHandle handle) {
  if (handle != kFakeHandle) return false;
  std::unique_lock<std::mutex> hold(device.lock);
  // Raised under the lock that only the wait below releases, so a test that sees the new count
  // knows the waiter has reached its wait or been woken.
  ++device.waits_begun;
  device.waiting = true;
  // As a driver latches them: an event since the last wait returned ends this one at once.
  device.changed.wait(hold, [] { return device.interrupted || !device.readable || device.events != device.events_seen; });
  device.waiting = false;
  // Catches up with the whole count: three events since the last wait end one wait, not three.
  device.events_seen = device.events;
  return !device.interrupted && device.readable;
}

void serial_interrupt(SerialHandle handle) {
  if (handle != kFakeHandle) return;
  std::lock_guard<std::mutex> hold(device.lock);
  // Left set, so a read or wait that starts after this call also returns at once.
  device.interrupted = true;
  device.changed.notify_all();
}

bool serial_set_rts(SerialHandle handle, bool on) {
  if (handle != kFakeHandle) return false;
  std::lock_guard<std::mutex> hold(device.lock);
  // A refusal leaves the line at its earlier level.
  if (device.lines_refused) return false;
  device.rts = on;
  return true;
}

bool serial_set_dtr(SerialHandle handle, bool on) {
  if (handle != kFakeHandle) return false;
  std::lock_guard<std::mutex> hold(device.lock);
  if (device.lines_refused) return false;
  device.dtr = on;
  return true;
}
