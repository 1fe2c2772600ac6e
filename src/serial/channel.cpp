#include "serial/channel.h"

PortChannel Port1;
PortChannel Port2;

uint32_t channel_modem_status(PortChannel& channel) {
  std::lock_guard<std::mutex> hold(channel.handle_lock);
  uint32_t status = 0;
  if (channel.lost.load(std::memory_order_acquire) != 0) return 0;
  serial_modem_status(channel.handle.load(), &status);
  return status;
}
