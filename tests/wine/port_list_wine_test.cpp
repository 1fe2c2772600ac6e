// The port lister on Windows, under Wine: the system's list of serial ports gives the COM names the test
// prefix maps to lines (COM1 and COM2), in order, and none of those it maps to nothing (COM3 to COM255); a
// list that is not there gives none. Each port is shown with the friendly name Windows gives its device in
// the Ports class: Wine's SetupAPI has no device for a port mapped to a pty, so the test registers such
// devices in the prefix, as a driver's installation does, and removes them after.
#include <windows.h>
// After <windows.h>: the Ports class's GUID defined here.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ports.h"

namespace {

std::vector<PortListEntry> listed(const char* root, int32_t capacity) {
  PortListEntry entries[16];
  const int32_t count = port_list(root, entries, capacity);
  std::vector<PortListEntry> found(entries, entries + count);
  // Where the machine has a /dev/ttyS*, Wine maps the first as COM256, which its registry cannot name.
  if (!found.empty() && std::string(found.back().name) == "COM256") found.pop_back();
  return found;
}

std::vector<std::string> names(const char* root, int32_t capacity) {
  std::vector<std::string> found;
  for (const PortListEntry& entry : listed(root, capacity)) found.emplace_back(entry.name);
  return found;
}

std::vector<std::string> shown() {
  std::vector<std::string> found;
  for (const PortListEntry& entry : listed(kPortListRoot, 16)) found.emplace_back(entry.shown);
  return found;
}

TEST(PortList, GivesTheComNamesTheSystemLists) {
  EXPECT_EQ(names(kPortListRoot, 16), (std::vector<std::string>{"COM1", "COM2"}));
  EXPECT_EQ(names(kPortListRoot, 1), std::vector<std::string>{"COM1"}) << "as many as there is room for";
  EXPECT_EQ(names("HARDWARE\\DEVICEMAP\\NO-SUCH-LIST", 16), std::vector<std::string>{});
}

// Devices of the Ports class, each with the port name its driver would give it and a friendly name, present
// while the record lives.
struct PortDevices {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  std::vector<SP_DEVINFO_DATA> made;

  bool add(const wchar_t* port_name, const wchar_t* friendly) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoW(set, L"PORTS", &GUID_DEVCLASS_PORTS, nullptr, nullptr, DICD_GENERATE_ID, &device)) {
      return false;
    }
    const bool named = SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME,
                                                         reinterpret_cast<const BYTE*>(friendly),
                                                         static_cast<DWORD>((wcslen(friendly) + 1) * sizeof(wchar_t)));
    if (!named || !SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) return false;
    made.push_back(device);
    const HKEY key = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return false;
    const LONG set_name = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port_name),
                                         static_cast<DWORD>((wcslen(port_name) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return set_name == ERROR_SUCCESS;
  }
  ~PortDevices() {
    for (SP_DEVINFO_DATA& device : made) SetupDiRemoveDevice(set, &device);
    SetupDiDestroyDeviceInfoList(set);
  }
};

TEST(PortList, ShowsTheFriendlyNameOfEachPortsDevice) {
  // No device of the Ports class: each port with its driver's device, as the system's list gives it.
  const std::vector<std::string> plain = shown();
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].rfind("COM1 (", 0), 0u) << plain[0];
  EXPECT_EQ(plain[1].rfind("COM2 (", 0), 0u) << plain[1];
  {
    PortDevices devices;
    ASSERT_NE(devices.set, INVALID_HANDLE_VALUE);
    // A Polish Windows's name with a letter of the code page; a friendly name without the port's name; a
    // printer port, which is no serial port the system lists.
    ASSERT_TRUE(devices.add(L"COM2", L"Urz\u0105dzenie szeregowe USB (COM2)"));
    ASSERT_TRUE(devices.add(L"COM1", L"Port testowy"));
    ASSERT_TRUE(devices.add(L"LPT1", L"Port drukarki (LPT1)"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Port testowy (COM1)", "Urz\xb9" "dzenie szeregowe USB (COM2)"}));
    EXPECT_EQ(names(kPortListRoot, 16), (std::vector<std::string>{"COM1", "COM2"})) << "what a field takes";
  }
  EXPECT_EQ(shown(), plain) << "the devices gone, their names with them";
}

}  // namespace
