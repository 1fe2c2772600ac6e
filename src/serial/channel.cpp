#include "serial/channel.h"

#include "capture/capture.h"
#include "presentation/text_forms.h"

PortChannel Port1;
PortChannel Port2;

namespace {

constexpr PortSide kSides[] = {{KasaByte, KasaModem, kColourKasa, &Settings::keys_to_port1, "Port1", &Port2},
                               {KompByte, KompModem, kColourKomp, &Settings::keys_to_port2, "Port2", &Port1}};

}  // namespace

// Any channel that is not Port1 itself gets Port2's entry, so a copy or a third channel would pass
// for Port2.
const PortSide& port_side(const PortChannel& channel) { return kSides[&channel == &Port1 ? 0 : 1]; }

const char* const kLossWords[kSerialLossKinds] = {"przepelnienie", "bufor", "ramka", "parzystosc"};

uint32_t channel_read_modem_status(PortChannel& channel) {
  std::lock_guard<std::mutex> hold(channel.control_lock);
  uint32_t status = 0;
  serial_modem_status(channel.handle.load(), &status);
  channel.modem_status.store(status);
  return status;
}
