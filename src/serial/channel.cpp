#include "serial/channel.h"

PortChannel Port1;
PortChannel Port2;

uint32_t channel_modem_status(const PortChannel& channel) {
  uint32_t status = 0;
  serial_modem_status(channel.handle.load(std::memory_order_acquire), &status);
  return status;
}
