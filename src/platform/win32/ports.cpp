// The serial ports present on Windows: the ones the system lists under HARDWARE\DEVICEMAP\SERIALCOMM, where
// each port's driver enters its COM name, shown with the name Windows gives the port's device (the Device
// Manager's, such as "USB Serial Port (COM3)"). No port is opened.
#include "platform/ports.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/port_devices.h"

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

// A port's device as SetupAPI knows it: the COM name its driver was given and the device's friendly name, in
// the program's single-byte Windows-1250 text (a character the code page lacks as '?').
struct PortDevice {
  char name[sizeof PortListEntry::name];
  char friendly[sizeof PortListEntry::shown];
};

constexpr UINT kCodePage1250 = 1250;

bool narrowed(const WCHAR* wide, char* out, int size) {
  const int n = WideCharToMultiByte(kCodePage1250, 0, wide, -1, out, size, "?", nullptr);
  if (n <= 0) out[0] = '\0';
  return n > 0;
}

// The devices of the Ports class that are present (serial and printer ports) with a friendly name.
std::vector<PortDevice> port_devices() {
  std::vector<PortDevice> found;
  port_devices_visit([&found](HDEVINFO set, SP_DEVINFO_DATA& device, const WCHAR* name) {
    WCHAR friendly[192] = L"";
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(friendly),
                                           sizeof friendly - sizeof friendly[0], nullptr) ||
        type != REG_SZ) {
      return true;
    }
    PortDevice entry;
    if (narrowed(name, entry.name, sizeof entry.name) && narrowed(friendly, entry.friendly, sizeof entry.friendly) &&
        entry.friendly[0] != '\0') {
      found.push_back(entry);
    }
    return true;
  });
  return found;
}

// What the list shows for the port `name` whose driver's device is `device`: the friendly name of its device
// where SetupAPI has one, with the port's name after it unless it says it already ("USB Serial Port (COM3)");
// else the name and the driver's device ("COM3 (\Device\VCP0)"), as a port that is not a device of the
// Ports class (some virtual ports) has no friendly name.
void shown_text(const char* name, const char* device, const std::vector<PortDevice>& devices, char* out,
                size_t size) {
  for (const PortDevice& d : devices) {
    if (lstrcmpiA(d.name, name) != 0) continue;
    char named[sizeof d.name + 2];
    std::snprintf(named, sizeof named, "(%s)", name);
    if (std::strstr(d.friendly, named) != nullptr) {
      std::snprintf(out, size, "%s", d.friendly);
    } else {
      std::snprintf(out, size, "%s %s", d.friendly, named);
    }
    return;
  }
  std::snprintf(out, size, "%s (%s)", name, device);
}

}  // namespace

int32_t port_list(const char* root, PortListEntry* entries, int32_t capacity) {
  HKEY key = nullptr;
  if (capacity <= 0 || RegOpenKeyExA(HKEY_LOCAL_MACHINE, root, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  HKEY wine_ports = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wine\\Ports", 0, KEY_QUERY_VALUE, &wine_ports) != ERROR_SUCCESS) {
    wine_ports = nullptr;
  }
  const std::vector<PortDevice> devices = port_devices();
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
    shown_text(name, device, devices, entry.shown, sizeof entry.shown);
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
