// The replay reader over an arbitrary listing: the first two bytes are the send and the expect section as
// stored in setup.dat (any number), the rest is the file. Read as the replay reads it (the send section until
// it gives way, then the expect section until it gives way), every answer is a byte, -1 or -2; a section that
// gives way to the other is followed by a byte of that other section (the reader never stalls the replay);
// and the file's end comes within as many calls as the file has bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/settings.h"
#include "inject/inject.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "simulation_next_byte: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  settings_defaults(settings);
  settings.sim_send_section = static_cast<int8_t>(data[0]);
  settings.sim_expect_section = static_cast<int8_t>(data[1]);
  simulation_section = 0;
  std::FILE* out = std::fopen("SERIAL.fuzz", "wb");
  check(out != nullptr, "the listing cannot be written in the fuzzing folder");
  if (size > 2) std::fwrite(data + 2, 1, size - 2, out);
  std::fclose(out);

  std::FILE* file = std::fopen("SERIAL.fuzz", "rb");
  check(file != nullptr, "the listing cannot be read back");
  int32_t wanted = 1;
  bool gave_way = false;  // the previous call answered -1
  size_t calls = 0;
  for (;;) {
    const int32_t r = simulation_next_byte(file, wanted);
    ++calls;
    check(r >= -2 && r <= 255, "an answer that is no byte, -1 or -2");
    if (r == -2) break;
    if (r == -1) {
      check(!gave_way, "both sections gave way to each other: the replay would stall");
      gave_way = true;
      wanted = -wanted;
    } else {
      gave_way = false;
    }
    check(calls <= size + 2, "more answers than the file has bytes");
  }
  check(simulation_next_byte(file, 1) == -2 && simulation_next_byte(file, -1) == -2, "data after the end");
  std::fclose(file);
  return 0;
}
