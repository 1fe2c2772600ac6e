// demo_setup PORT1 PORT2: puts the two line names into setup.dat in the current folder, keeping every other
// setting the file holds; a new file gets the defaults with the source labels shown. Used by tools/run to
// point the monitor at the demo's virtual lines.
#include <cstdio>
#include <cstring>

#include "config/settings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: demo_setup PORT1 PORT2\n");
    return 2;
  }
  for (int i = 1; i < 3; ++i) {
    if (std::strlen(argv[i]) >= kSettingsNameSize) {
      std::fprintf(stderr, "demo_setup: %s is longer than %zu characters\n", argv[i], kSettingsNameSize - 1);
      return 2;
    }
  }
  FILE* old = std::fopen("setup.dat", "rb");
  const bool existed = old != nullptr;
  if (old != nullptr) std::fclose(old);
  settings_load();
  if (!existed) settings.show_labels = 1;
  std::memset(settings.port1_name, 0, kSettingsNameSize);
  std::memset(settings.port2_name, 0, kSettingsNameSize);
  std::strcpy(settings.port1_name, argv[1]);
  std::strcpy(settings.port2_name, argv[2]);
  settings_save();
  return 0;
}
