// A serial device layer for what a pty cannot show: modem lines. Handles from fake_serial_handle() report the
// status the test sets.
#pragma once

#include <cstdint>

#include "platform/serial.h"

SerialHandle fake_serial_handle();
void fake_serial_set_status(uint32_t status);
