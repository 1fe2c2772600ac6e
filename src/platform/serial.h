// The serial device: one open port, addressed by a handle (a file descriptor on POSIX, a HANDLE on Windows).
// A closed device is the one invalid handle value.
#pragma once

#include <cstdint>

using SerialHandle = intptr_t;
constexpr SerialHandle kSerialInvalid = -1;  // INVALID_HANDLE_VALUE on Windows is the same bit pattern

// Modem-line bits of a status word.
constexpr uint32_t kModemCts = 0x10;
constexpr uint32_t kModemDsr = 0x20;
constexpr uint32_t kModemRing = 0x40;
constexpr uint32_t kModemCd = 0x80;

// Reads the modem lines of an open port into `status` (the four bits above). False, with `status` untouched,
// when the status cannot be read (a closed port, or a device without modem lines).
bool serial_modem_status(SerialHandle handle, uint32_t* status);
