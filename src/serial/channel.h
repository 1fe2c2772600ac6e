// The two monitored ports, Port1 (the register, "Kasa") and Port2 (the computer, "Komputer").
// `handle` is written by the channel's opener and closer (under the channel sequence lock) and read by the
// reader, the watcher, the senders, the toggles and the status strip; `run` and `stopped` are the stop
// protocol between the closer and the reader. All three are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/serial.h"

struct PortChannel {
  std::atomic<SerialHandle> handle{kSerialInvalid};
  std::atomic<int32_t> run{0};
  std::atomic<int32_t> stopped{0};
  int32_t rts_on = 1;  // the RTS state last applied by a toggle; kept across reopenings
  int32_t dtr_on = 1;  // the DTR state last applied by a toggle
  std::thread watcher;
  std::thread reader;
};

extern PortChannel Port1;
extern PortChannel Port2;

// The modem status of an open channel's port; 0 when the channel is closed or the status cannot be read.
uint32_t channel_modem_status(const PortChannel& channel);
