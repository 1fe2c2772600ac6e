// The devices of the Ports class that are present, as SetupAPI lists them, each with the COM name its driver
// was given (the PortName value of its device key): for the port list's friendly names and for a serial
// port's identity. Plain calls, any thread; nothing is opened.
#pragma once

#include <windows.h>
// After <windows.h>: the Ports class's GUID defined here (once in the program: the definition is selectany),
// as the device set is asked for.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

#include <cstring>

// Calls `visit(set, device, port_name)` for each present device of the Ports class that has a PortName (a
// UTF-16 text), until `visit` returns false. Nothing when the system keeps no such set.
template <typename Visit>
void port_devices_visit(Visit visit) {
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device;
  std::memset(&device, 0, sizeof device);
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) continue;
    WCHAR name[64] = L"";
    DWORD size = sizeof name - sizeof name[0];
    DWORD type = 0;
    const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                           ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    if (named && !visit(set, device, name)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
}
