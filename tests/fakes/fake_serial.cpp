#include "fakes/fake_serial.h"

#include <atomic>

namespace {
constexpr SerialHandle kFakeHandle = 4242;
std::atomic<uint32_t> status_now{0};
}  // namespace

SerialHandle fake_serial_handle() { return kFakeHandle; }
void fake_serial_set_status(uint32_t status) { status_now = status; }

bool serial_modem_status(SerialHandle handle, uint32_t* status) {
  if (handle != kFakeHandle) return false;
  *status = status_now;
  return true;
}
