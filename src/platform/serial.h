// The serial device: one open port, addressed by a handle (a file descriptor on POSIX, a number naming the
// port's own record on Windows), which stays the port's while it lets a device that has gone go and opens it
// again. A closed device is the one invalid handle value.
//
// Threads: a port is opened and closed by one thread at a time (its channel's opener and closer); while it
// is open, one reader, one modem watcher, any number of senders and the control-line toggles may call the
// functions below on it at once. No call may be made on a handle after port_close has begun on it.
//
// Names: port_open, port_close, port_let_go and port_reopen are the life of the device behind a handle;
// every serial_ function acts on a port while it is open.
#pragma once

#include <cstddef>
#include <cstdint>

using SerialHandle = intptr_t;
constexpr SerialHandle kSerialInvalid = -1;

// A modem status word holds the lines as bits: 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 CD (the record's bits, as
// the capture store names them).

// How long a read waits for its first byte where the driver takes a read time-out (Windows), and how long a
// one-byte write may take.
constexpr int kSerialReadTimeoutMs = 54;
constexpr int kSerialWriteTimeoutMs = 11;

// Why a port could not be opened: the program's own reading of the failure, with the system's error code
// (errno on POSIX, GetLastError on Windows; 0 when the refusal is the layer's own) for the system's text.
enum SerialOpenError : int32_t {
  SerialOpened = 0,
  SerialNoDevice = 1,      // nothing under that name
  SerialNoPermission = 2,  // the system refuses this user the device
  SerialBusy = 3,          // another program holds the port
  SerialNotTerminal = 4,   // the name is something other than a serial line (a file, a folder, a pipe)
  SerialBadFormat = 5,     // the line format cannot be set
  SerialOtherError = 6,
};
struct SerialOpenFailure {
  SerialOpenError error = SerialOpened;
  int32_t os_code = 0;
  // On POSIX, when the permission was refused: the group that owns the device (such as dialout) when that
  // group may read and write it, else empty; and the user who owns it when no group may, else empty.
  char group[64] = {};
  char owner[64] = {};
};

// Opens the device `name` for exclusive use and configures its line: `baud` (any rate the device takes),
// `data_bits` 5..8, `parity` one of N E O M S (either case), `stop_bits` 1 or 2; raw bytes, receiver on,
// modem lines honoured, no flow control, parity checked with an errored byte read as 0x00, DTR and RTS
// raised. `modem_events`: the port will be asked for modem-line changes. A name with a '/' is a path used as
// typed; COMn is the entry COMn in the program's folder (platform/files.h) when one exists, else the n-th
// serial port; any other name is used as typed (on POSIX, where devices are files, as an entry of the
// program's folder). A name that is not a character device is refused before it is opened, and anything
// that is not a terminal device before it is configured or written. On any failure what was opened is
// closed, `failure` says why, and the result is kSerialInvalid.
SerialHandle port_open(const char* name, uint32_t baud, int32_t data_bits, char parity, int32_t stop_bits,
                       bool modem_events, SerialOpenFailure* failure);

// Gives the line back as port_open found it (its settings, and on POSIX its exclusive flag), closes the port
// and releases its exclusive hold.
void port_close(SerialHandle handle);

// A port whose device has gone (a USB adapter pulled): lets the device go, so that it can come back under its
// name, while the handle, and the port's interrupt, stay. Until port_reopen the port reads and writes
// nothing, has no modem lines and counts no losses, and is no device's (serial_same_device). Called by the
// port's reader alone, while the port's other threads may go on calling the functions below on it.
void port_let_go(SerialHandle handle);
// What port_reopen found under the port's name.
enum SerialReturn : int32_t {
  SerialBack = 0,           // the device that was lost, or the one the name has been pointed at since: opened
  SerialStillGone = 1,      // no device there (or none that can be opened yet)
  SerialAnotherDevice = 2,  // a device other than the one lost is under the name: left unopened
  SerialHeldElsewhere = 3,  // the device is there, but another program holds it open: left unopened
};
// Opens the device again under the name and with the line format the port was opened with, into the same
// handle, when it is the device that was lost (a USB adapter: the same vendor, product and serial number; a
// device the system names by its place, the same place; never a pty, whose number the next pty takes) or the
// one the user has pointed the name at since (a COMn link of the program's folder made again), and no other
// program holds it open. Called by the port's reader alone, after port_let_go.
SerialReturn port_reopen(SerialHandle handle);
// Waits until the port has been interrupted, or `timeout_ms` pass. True once it has been interrupted.
bool serial_wait_interrupt(SerialHandle handle, int32_t timeout_ms);

// The system's own text for an error code of SerialOpenFailure, without a final newline or period.
void serial_error_text(int32_t os_code, char* text, size_t size);

// True when `name` (resolved as port_open resolves it) is the device the open port `port` is: the same name,
// a link and its target, or two names of one device.
bool serial_same_device(SerialHandle port, const char* name);

// What a read returns besides a count of bytes.
constexpr int32_t kSerialReadFailed = -1;   // the read failed (a device gone returns it at every read)
constexpr int32_t kSerialReadStopped = -2;  // the port has been interrupted

// Reads what the driver holds, at most `size` bytes, returning at once when it holds any; else waits until a
// byte arrives or the port is interrupted. The count read (0 when a wait ended with nothing to read, as a
// driver's read time-out does), kSerialReadStopped once the port has been interrupted, or kSerialReadFailed.
int32_t serial_read(SerialHandle handle, uint8_t* buffer, size_t size);

// Writes one byte, giving up after about kSerialWriteTimeoutMs. True when the byte was written.
bool serial_write_byte(SerialHandle handle, uint8_t byte);

// Reads the modem lines of an open port into `status` (the four bits above). False, with `status` untouched,
// when the status cannot be read (a closed port, or a device without modem lines).
bool serial_modem_status(SerialHandle handle, uint32_t* status);

// Waits for a change of CTS, DSR, RING or CD since the previous wait on the port returned (since the port
// opened, for the first). A change made while the caller was busy between two waits (recording the one
// before) is latched, as the drivers do, and ends the next wait at once. True when the driver reports an
// event (the status may have returned to what it was); false when the wait failed, the status cannot be read,
// or the port has been interrupted.
bool serial_wait_modem_change(SerialHandle handle);

// The one stop signal of a port: wakes every read and modem wait blocked on the port now and makes later ones
// return at once (a read with kSerialReadStopped), until the port is closed. The threads that were blocked
// may still be on their way out when it returns: a closer joins them before port_close.
void serial_interrupt(SerialHandle handle);

// What a driver counts as lost or damaged on receive: bytes the line's hardware had no room for (an overrun),
// bytes the driver had no room for (its buffer full), bytes received with a framing or a parity error (read as
// 0x00, as port_open sets the line).
enum SerialLossKind : int32_t {
  SerialOverrun = 0,
  SerialBufferOverrun = 1,
  SerialFrameError = 2,
  SerialParityError = 3,
  kSerialLossKinds = 4,
};
struct SerialLosses {
  uint32_t count[kSerialLossKinds];
};
// The driver's counts of each kind, growing from some start (not from the port's opening): on Linux its
// TIOCGICOUNT counters; on Windows one for each read whose ClearCommError reported the kind (CE_OVERRUN,
// CE_RXOVER, CE_FRAME, CE_RXPARITY), as of the port's last read. False when the driver counts none (a pty on
// Linux), with `losses` untouched. Called by the port's reader alone.
bool serial_losses(SerialHandle handle, SerialLosses* losses);

// Raise (true) or lower the RTS or DTR line. False when the device refused (it may have no such line).
bool serial_set_rts(SerialHandle handle, bool on);
bool serial_set_dtr(SerialHandle handle, bool on);
