// The two monitored ports, Port1 (the register, "Kasa") and Port2 (the computer, "Komputer").
//
// `handle` is written by the channel's opener and by its closer (which withdraws it under both `handle_lock`
// and `control_lock` once the threads have ended, then closes the port) and read by the reader, the watcher,
// the senders, the toggles and the status readers. Senders use the handle only under `handle_lock`, which
// each holds for a byte's write; the toggles and the status reads only under `control_lock`, which nobody
// holds for longer than one call to the device: none of them touches a closed port, and the window thread,
// which toggles, never waits for a sender. The reader and the watcher use the handle freely, as the port is
// closed only after they have ended. The port's interrupt is the one stop signal: a close is the interrupt,
// then the joins.
// `rts_on` and `dtr_on` are the lines' states: set by the toggles (window thread, UDP server) under
// `control_lock` once the device took the change, applied to the port at each open, read by the status lines.
// `modem_status` is the port's modem status as last read: stored by the opener, the reader (with each read)
// and the watcher (with each change), 0 once the port is lost or closed; read by the status strip, which so
// never waits for a sender.
// `reader_level` and `watcher_level` are written by each thread as it starts and read by the opener.
// `name` is written by the opener before the threads start.
// `losses` are cleared by the opener before the reader starts, then written by the reader alone and read by the
// status strip.
// `watcher` and `reader` belong to the opener and closer, which the channel sequence lock keeps apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "platform/serial.h"
#include "services/sequence_lock.h"

// A thread level not yet reported.
constexpr int32_t kLevelUnreported = INT32_MIN;

struct PortChannel {
  std::atomic<SerialHandle> handle{kSerialInvalid};
  std::atomic<int32_t> rts_on{1};  // the RTS state; kept across reopenings and applied at each
  std::atomic<int32_t> dtr_on{1};  // the DTR state
  std::atomic<uint32_t> modem_status{0};
  std::thread watcher;
  std::thread reader;
  std::mutex handle_lock;   // the senders'
  std::mutex control_lock;  // the toggles' and the status reads'
  std::atomic<int32_t> reader_level{kLevelUnreported};   // the reader's thread priority as read back
  std::atomic<int32_t> watcher_level{kLevelUnreported};  // the watcher's
  char name[256];  // the device name the channel was opened with, for its status lines
  // What the driver counted as lost or damaged on receive since the channel opened, by SerialLossKind.
  std::atomic<uint32_t> losses[kSerialLossKinds] = {};
};

extern PortChannel Port1;
extern PortChannel Port2;

// What tells the two channels apart: the kinds of their records, the colour of their lines (and lamps), the
// switch that sends typed bytes to them, their name in the program's texts and the channel beside them.
struct PortSide {
  int32_t byte_kind;                               // KasaByte, KompByte
  int32_t modem_kind;                              // KasaModem, KompModem
  uint32_t colour;                                 // kColourKasa, kColourKomp
  SettingsField<int32_t> Settings::*keys_to_port;  // keys_to_port1, keys_to_port2
  const char* name;                                // "Port1", "Port2"
  PortChannel* other;                              // Port2, Port1
};
const PortSide& port_side(const PortChannel& channel);

// The program's word for each SerialLossKind, as the screen's line of losses and the status strip show it.
extern const char* const kLossWords[kSerialLossKinds];

// The modem status of the channel's port as last read (published): 0 when the channel is closed, lost, or its
// status cannot be read. Any thread; never waits.
inline uint32_t channel_modem_status(const PortChannel& channel) { return channel.modem_status.load(); }
// Reads the modem status from the device now, under the control lock (so a port being closed is never
// asked), publishes it and returns it; 0 as above. Any thread.
uint32_t channel_read_modem_status(PortChannel& channel);

// Keeps the close-and-open sequences (settings OK, window close, UDP COM and CLOSE) apart. Taken before the
// screen lock; its holder may wait for readers to stop, since readers never take it, and for the UDP server
// to end, whose wait for it the server's stop sends away.
extern SequenceLock channel_sequence_lock;

// Opens the channel's port and starts its reader (and, in the modem-line time mode, its watcher), reporting
// on screen. `name` is upper-cased in place unless it is a path. 0 when opened or the name is empty, 1 when
// the port could not be opened or its threads could not start (the screen and standard output then say why;
// a device the other channel holds is refused). Precondition: the channel is closed.
int32_t channel_open(PortChannel& channel, char* name, uint32_t baud, int32_t data_bits, char parity,
                     int32_t stop_bits);
// Interrupts the port, waits for the channel's threads to end, closes the port, reports "Port zamkniety".
void channel_close(PortChannel& channel);

// The process priority class for the base-priority slider, and the thread level for the priority slider.
uint32_t priority_class_for();
int32_t thread_priority_for();

// Thread bodies started by channel_open: the reader captures every received byte, the watcher every change
// of the modem lines. Each first takes `level` as its thread priority and reports what is in force.
void port_reader(PortChannel& channel, int32_t level);
void modem_watcher(PortChannel& channel, int32_t level);

// Writes one byte when the channel is open and its keys_to_port switch is on. True when the port took it.
bool channel_send_byte(PortChannel& channel, int32_t value);

// RTS and DTR of both channels, toggled or set to `on`, then the "RTS %s %s" (or "DTR %s %s") line from the
// stored states, followed by " (odrzucone: Port1)" naming each port whose device refused the change. An open
// port's stored state follows its line only once the device has taken the change (a pty has no such lines);
// a closed channel's state is set, for its next open.
void channels_toggle_rts();
void channels_toggle_dtr();
void channels_set_rts(bool on);
void channels_set_dtr(bool on);
// Sets the lines of the port `handle`, just opened (or back after a loss) for the channel, to the stored
// states, so that what is shown is what the lines are. A device without the lines refuses; that is all.
void channel_apply_lines(PortChannel& channel, SerialHandle handle);
