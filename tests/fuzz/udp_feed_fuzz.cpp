// udp_feed over an arbitrary byte stream cut into datagrams. The first input byte sets the cut: datagrams of
// 1 to 64 bytes, or whole 1,024-byte ones. Whatever the stream holds, the command line stays within its
// buffer and there is never more than one UdpByte record per byte fed. The ports are the fake serial device:
// no command the stream holds reaches a real line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture.h"
#include "config/settings.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "serial/channel.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "udp_feed: %s\n", what);
  std::abort();
}

// The UdpByte records from `from` on; -1 when the store has started over since.
int32_t udp_records_since(const CaptureView& from) {
  int32_t n = 0;
  const CaptureView view = capture_view();
  if (view.generation != from.generation) return -1;
  for (int32_t i = from.count; i < view.count; ++i) {
    CaptureRecord r;
    if (capture_get(i, view.generation, &r) && r.kind == UdpByte) ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  capture_init();
  screen_init();
  settings_defaults(settings);
  settings.modem_time_mode = 0;
  settings.keys_to_port1 = 1;
  settings.keys_to_port2 = 1;
  settings.priority_level = 3;
  settings.base_priority_level = 1;
  clock_elapsed_us(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  udp_control = {false, {}, 0, false, 9600, 8, 'N', 1};
  const CaptureView before = capture_view();
  const size_t cut = data[0] & 0x80 ? kUdpDatagramMax : (data[0] & 0x3F) + 1u;
  size_t fed = 0;
  for (size_t at = 1; at < size; at += cut) {
    const size_t n = size - at < cut ? size - at : cut;
    udp_feed(data + at, static_cast<int32_t>(n));
    fed += n;
    check(udp_control.command_length >= 0 && udp_control.command_length <= kUdpCommandLineSize - 2,
          "command line past its buffer");
  }
  const int32_t records = udp_records_since(before);
  check(records < 0 || static_cast<size_t>(records) <= fed, "more UdpByte records than bytes fed");
  // Each input starts with both channels closed, and none is left open with its reader at exit.
  channel_close(Port1);
  channel_close(Port2);
  return 0;
}
