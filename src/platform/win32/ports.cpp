// The serial ports present on Windows: the ones the system lists under HARDWARE\DEVICEMAP\SERIALCOMM, where
// each port's driver enters its COM name. No port is opened.
#include "platform/ports.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

const char* const kPortListRoot = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

namespace {

// Wine lists there every port its own map of ports (HKLM\Software\Wine\Ports) names, also one the map
// gives an empty path, which is how a Wine user keeps a COM name from any device: such a port is none. On
// Windows the map is not there, and nothing is left out.
bool mapped_to_nothing(HKEY wine_ports, const char* name) {
  char path[8];
  DWORD size = sizeof path;
  DWORD type = 0;
  return wine_ports != nullptr &&
         RegQueryValueExA(wine_ports, name, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
         type == REG_SZ && (size == 0 || path[0] == '\0');
}

}  // namespace

int32_t port_list(const char* root, PortListEntry* entries, int32_t capacity) {
  HKEY key = nullptr;
  if (capacity <= 0 || RegOpenKeyExA(HKEY_LOCAL_MACHINE, root, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  HKEY wine_ports = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports", 0, KEY_QUERY_VALUE, &wine_ports) != ERROR_SUCCESS) {
    wine_ports = nullptr;
  }
  std::vector<PortListEntry> found;
  // Each value: the driver's device as its name ("\Device\Serial0"), the port's COM name as its text.
  for (DWORD index = 0;; ++index) {
    char device[256];
    DWORD device_size = sizeof device;
    char name[sizeof entries[0].name];
    DWORD name_size = sizeof name - 1;
    DWORD type = 0;
    const LONG result = RegEnumValueA(key, index, device, &device_size, nullptr, &type,
                                      reinterpret_cast<BYTE*>(name), &name_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    // A value too long for a port name, or of another type, is no port of ours.
    if (result != ERROR_SUCCESS || type != REG_SZ || name_size == 0) continue;
    name[name_size] = '\0';
    if (name[0] == '\0' || mapped_to_nothing(wine_ports, name)) continue;
    PortListEntry entry;
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    std::snprintf(entry.shown, sizeof entry.shown, "%s (%s)", name, device);
    found.push_back(entry);
  }
  RegCloseKey(key);
  if (wine_ports != nullptr) RegCloseKey(wine_ports);
  std::sort(found.begin(), found.end(),
            [](const PortListEntry& a, const PortListEntry& b) { return port_name_before(a.name, b.name); });
  const int32_t count = std::min(capacity, static_cast<int32_t>(found.size()));
  std::copy(found.begin(), found.begin() + count, entries);
  return count;
}
