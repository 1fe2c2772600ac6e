// A serial device layer for what a pty cannot show: modem lines and the driver's counts of losses. Every port
// it opens is one fake device, fake_serial_handle(), whose modem status, events and loss counts the test sets
// and whose RTS and DTR lines it reads back. Reads return the bytes the test gives the device, and otherwise
// wait for them or for the port's interrupt.
#pragma once

#include <cstdint>

#include "platform/serial.h"

SerialHandle fake_serial_handle();
// Sets the modem status; a change is also a modem event. Events are latched as a driver does: one that comes
// while no modem wait is under way ends the next wait at once.
void fake_serial_set_status(uint32_t status);
// A modem event that leaves the status as it is (a line that pulsed and returned).
void fake_serial_pulse();
// Whether the status can be read at all; while it cannot, a modem wait fails.
void fake_serial_set_readable(bool readable);
// Reads of the modem status since start-up.
int fake_serial_status_reads();
// Modem waits begun since start-up, and whether one is under way now.
int fake_serial_waits_begun();
bool fake_serial_waiting();
// Bytes arriving on the line: the next read returns them.
void fake_serial_receive(const char* bytes);
// The driver's loss counts from now on; null: a driver that counts none (as at start-up).
void fake_serial_set_losses(const SerialLosses* losses);
// Calls of serial_losses since start-up.
int fake_serial_loss_reads();
// The RTS and DTR lines of the device as last set (raised when a port opens).
// While refused, the device takes no change of RTS or DTR (a driver without the lines): serial_set_rts and
// serial_set_dtr fail and leave the lines as they are.
void fake_serial_refuse_lines(bool refused);
bool fake_serial_rts();
bool fake_serial_dtr();
