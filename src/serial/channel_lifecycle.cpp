// Opening and closing a channel: the port, its threads, their priorities and the status lines.
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "config/settings.h"
#include "listing/journal.h"
#include "platform/priority.h"
#include "platform/thread_start.h"
#include "presentation/screen.h"
#include "serial/channel.h"
#include "services/ui_requests.h"
#include "platform/word_wait.h"

SequenceLock channel_sequence_lock;

namespace {

// The level a started thread reports as its first act.
int32_t reported_level(const std::atomic<int32_t>& level) { return wait_while_equal(level, kLevelUnreported); }

// Why a port could not be opened, in the program's words, with the system's own text where it has one and,
// for a refused permission, how to be let in.
void open_failure_text(const SerialOpenFailure& failure, char* text, size_t size) {
  const char* words = "blad systemu";
  switch (failure.error) {
    case SerialNoDevice: words = "nie ma takiego urzadzenia"; break;
    case SerialNoPermission: words = "brak uprawnien"; break;
    case SerialBusy: words = "port zajety przez inny program"; break;
    case SerialNotTerminal: words = "to nie jest port szeregowy"; break;
    case SerialBadFormat: words = "port nie przyjmuje tych parametrow linii"; break;
    default: break;
  }
  char system[160] = "";
  if (failure.os_code != 0) serial_error_text(failure.os_code, system, sizeof system);
  char hint[256] = "";
  if (failure.group[0] != '\0') {
    std::snprintf(hint, sizeof hint, "; dolacz do grupy %s: sudo usermod -aG %s $USER, potem zaloguj sie ponownie",
                  failure.group, failure.group);
  } else if (failure.owner[0] != '\0') {
    // No group of the device may read and write it: joining one would not help.
    std::snprintf(hint, sizeof hint,
                  "; otworzyc go moze tylko %s: dostep da regula udev z GROUP=\"dialout\", MODE=\"0660\"",
                  failure.owner);
  }
  std::snprintf(text, size, "Powod: %s%s%s%s%s", words, system[0] != '\0' ? " (" : "", system,
                system[0] != '\0' ? ")" : "", hint);
}

// A port that was not opened, with the reason: on screen in the port's colour, and on standard output too,
// with a BEL, for whoever started the program from a terminal (written by the window thread, as a channel
// may be opened on the UDP server's thread).
void report_not_opened(const char* name, const char* reason, uint32_t colour) {
  char said[sizeof UiRequest::text];
  std::snprintf(said, sizeof said, "Nie otwarto portu: %s\a\n%s", name, reason);
  ui_request_output(said);
  char text[kScreenLineChars];
  std::snprintf(text, sizeof text, "Nie otwarto:%.240s", name);
  screen_put_at_current(text, colour);
  screen_put_at_current(reason, colour);
}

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
  // One device is never opened twice: on some systems a second exclusive open of it succeeds.
  SerialOpenFailure failure;
  const PortChannel& other = *port_side(channel).other;
  const bool held_by_other = serial_same_device(other.handle.load(), name);
  const SerialHandle handle =
      held_by_other ? kSerialInvalid : port_open(name, baud, data_bits, parity, stop_bits, modem_mode, &failure);
  if (handle == kSerialInvalid) {
    char reason[kScreenLineChars];
    if (held_by_other) {
      std::snprintf(reason, sizeof reason, "Powod: to urzadzenie jest juz otwarte jako %s", port_side(other).name);
    } else {
      open_failure_text(failure, reason, sizeof reason);
    }
    report_not_opened(name, reason, colour);
    return 1;
  }
  channel_apply_lines(channel, handle);
  uint32_t status = 0;
  serial_modem_status(handle, &status);
  channel.modem_status.store(status);
  channel.handle.store(handle);
  std::snprintf(channel.name, sizeof channel.name, "%s", name);
  std::snprintf(text, sizeof text, "%s baud=%lu data=%i parity=%c stop=%i", name, static_cast<unsigned long>(baud),
                data_bits, parity, stop_bits);
  // The port's lines at its opening come together: the bytes either port captures until the "Priority" line
  // (or the reason it did not open) are drawn after it.
  screen_hold_renders();
  screen_put_at_current(text, colour);

  // The class goes first: each thread's level is set relative to the class in force (on Linux a thread's
  // level is its distance from the main thread's nice value), and each thread sets its own as it starts.
  priority_set_process_class(priority_class_for());
  const int32_t level = thread_priority_for();
  journal_port_level(level);
  channel.reader_level.store(kLevelUnreported);
  channel.watcher_level.store(kLevelUnreported);
  for (std::atomic<uint32_t>& count : channel.losses) count.store(0);
  // A port whose reader (or, in the modem-line time mode, whose watcher) cannot start would capture nothing
  // while it looked open: it is closed again at once, and the channel stays closed, so that no close waits
  // for a thread that never ran.
  const bool reading = thread_start(channel.reader, port_reader, std::ref(channel), level);
  const bool watching = reading && modem_mode && thread_start(channel.watcher, modem_watcher, std::ref(channel), level);
  if (!reading || (modem_mode && !watching)) {
    if (reading) {
      serial_interrupt(handle);
      channel.reader.join();
    }
    {
      std::scoped_lock hold(channel.handle_lock, channel.control_lock);
      channel.handle.store(kSerialInvalid);
    }
    channel.modem_status.store(0);
    port_close(handle);
    report_not_opened(name, "Powod: system nie uruchomil watku portu", colour);
    screen_release_renders();
    return 1;
  }

  const int32_t reader_level = reported_level(channel.reader_level);
  const unsigned base = priority_process_class();
  if (watching) {
    std::snprintf(text, sizeof text, "Priority: %i %i Base priority: %u", reader_level,
                  reported_level(channel.watcher_level), base);
  } else {
    std::snprintf(text, sizeof text, "Priority: %i Base priority: %u", reader_level, base);
  }
  screen_put_at_current(text, colour);
  screen_release_renders();
  return 0;
}

void channel_close(PortChannel& channel) {
  const SerialHandle handle = channel.handle.load();
  if (handle == kSerialInvalid) return;
  // The interrupt ends the reader's and the watcher's waits, and every later one at once. Neither is stopped
  // inside an append or a render: each ends only after its wait, so none leaves the capture or screen lock
  // held. They need only those locks, which no thread holds while it waits for another, and never this
  // thread: the joins end whichever thread closes.
  serial_interrupt(handle);
  if (channel.watcher.joinable()) channel.watcher.join();
  channel.reader.join();
  {
    // Senders, toggles and status reads use the handle under these locks: after them none finds the port.
    std::scoped_lock hold(channel.handle_lock, channel.control_lock);
    channel.handle.store(kSerialInvalid);
  }
  channel.modem_status.store(0);
  port_close(handle);
  screen_put_after_current("Port zamkniety", kColourKasa);
}
