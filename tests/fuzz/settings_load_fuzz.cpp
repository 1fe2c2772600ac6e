// settings_load over an arbitrary setup.dat. Whatever the file holds, the loaded names end within their
// fields, the title fits its buffer, the save writes exactly 132 bytes, and loading that file gives the same
// record back; a file of 132 bytes or more whose names end within 19 characters is saved byte for byte as
// its first 132 bytes unless a value was out of its range (then defaulted, and the UDP server off).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "settings_load: %s\n", what);
  std::abort();
}

size_t read_setup(uint8_t* dest, size_t size) {
  FILE* f = std::fopen("setup.dat", "rb");
  if (f == nullptr) return 0;
  const size_t got = std::fread(dest, 1, size, f);
  std::fclose(f);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("setup.dat", "wb");
  check(f != nullptr, "setup.dat cannot be written in the fuzzing folder");
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const uint32_t damaged = settings_load();
  check(damaged == 0 || settings.udp_server_on == 0, "a damaged file turned the UDP server on");
  Settings repaired = settings;
  check(settings_repair(repaired) == 0, "a loaded value is outside its range");
  check(std::memchr(settings.port1_name, '\0', kSettingsNameSize) != nullptr, "port1_name runs past its field");
  check(std::memchr(settings.port2_name, '\0', kSettingsNameSize) != nullptr, "port2_name runs past its field");
  char title[kWindowTitleSize];
  format_window_title(title);
  check(std::strlen(title) < kWindowTitleSize, "title longer than its buffer");

  uint8_t loaded[kSettingsFileSize];
  settings_to_image(settings, loaded);
  settings_save();  // no window: the window fields stay as loaded
  uint8_t saved[kSettingsFileSize + 1];
  check(read_setup(saved, sizeof saved) == kSettingsFileSize, "the save did not write 132 bytes");
  check(std::memcmp(saved, loaded, kSettingsFileSize) == 0, "the save wrote another record than the one loaded");
  const bool whole = size >= kSettingsFileSize && std::memchr(data, '\0', kSettingsNameSize - 1) != nullptr &&
                     std::memchr(data + kSettingsNameSize, '\0', kSettingsNameSize - 1) != nullptr;
  if (whole && damaged == 0) {
    check(std::memcmp(saved, data, kSettingsFileSize) == 0, "a whole file was not saved back byte for byte");
  }

  settings_load();
  uint8_t again[kSettingsFileSize];
  settings_to_image(settings, again);
  check(std::memcmp(again, loaded, kSettingsFileSize) == 0, "loading the saved file gave another record");
  return 0;
}
