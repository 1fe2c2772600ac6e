#include "platform/serial.h"

#include <sys/ioctl.h>
#include <termios.h>

bool serial_modem_status(SerialHandle handle, uint32_t* status) {
  if (handle == kSerialInvalid) return false;
  int lines = 0;
  if (ioctl(static_cast<int>(handle), TIOCMGET, &lines) != 0) return false;
  uint32_t s = 0;
  if (lines & TIOCM_CTS) s |= kModemCts;
  if (lines & TIOCM_DSR) s |= kModemDsr;
  if (lines & TIOCM_RNG) s |= kModemRing;
  if (lines & TIOCM_CAR) s |= kModemCd;
  *status = s;
  return true;
}
