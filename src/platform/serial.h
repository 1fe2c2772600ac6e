// The serial device: one open port, addressed by a handle (a file descriptor on POSIX, a HANDLE on Windows).
// A closed device is the one invalid handle value.
//
// Threads: a port is opened and closed by one thread at a time (its channel's opener and its reader); while it
// is open, one reader, one modem watcher, any number of senders and the control-line toggles may call the
// functions below on it at once. No call may be made on a handle after port_close has begun on it.
#pragma once

#include <cstddef>
#include <cstdint>

using SerialHandle = intptr_t;
constexpr SerialHandle kSerialInvalid = -1;  // INVALID_HANDLE_VALUE on Windows is the same bit pattern

// A modem status word holds the lines as bits: 0x10 CTS, 0x20 DSR, 0x40 RING, 0x80 CD (the record's bits, as
// the capture store names them).

// How long a read waits for its first byte, and how long a one-byte write may take.
constexpr int kSerialReadTimeoutMs = 54;
constexpr int kSerialWriteTimeoutMs = 11;

// Opens the device `name` for exclusive use and configures its line: `baud` (any rate the device takes),
// `data_bits` 5..8, `parity` one of N E O M S (either case), `stop_bits` 1 or 2; raw bytes, receiver on,
// modem lines honoured, no flow control, parity checked with an errored byte read as 0x00, DTR and RTS
// raised. `modem_events`: the port will be asked for modem-line changes. A name with a '/' is a path used as
// typed; COMn is the entry COMn in the program's folder (platform/files.h) when one exists, else the n-th
// serial port; any other name is used as typed (on POSIX, where devices are files, as an entry of the
// program's folder). Anything that is not a terminal device is refused before it is configured or
// written. On any failure what was opened is closed and the result is kSerialInvalid.
SerialHandle port_open(const char* name, uint32_t baud, int32_t data_bits, char parity, int32_t stop_bits,
                       bool modem_events);

// Closes the port and releases its exclusive hold.
void port_close(SerialHandle handle);

// Reads what the driver holds, at most `size` bytes, returning at once when it holds any; else waits until a
// byte arrives or kSerialReadTimeoutMs pass. The count read (0 after a silent wait or once the port has been
// interrupted), or -1 when the read failed.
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

// Wakes every read and modem wait blocked on the port now and makes later ones return at once, until the
// port is closed. Returns once no modem wait is blocked on the port any more.
void serial_interrupt(SerialHandle handle);

// Raise (true) or lower the RTS or DTR line. False when the device refused (it may have no such line).
bool serial_set_rts(SerialHandle handle, bool on);
bool serial_set_dtr(SerialHandle handle, bool on);
