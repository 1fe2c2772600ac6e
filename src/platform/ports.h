// The serial ports present, for the settings dialog's port lists. Found from what the system keeps about its
// devices alone: no device is ever opened to find it (on many machines the first serial port is the console).
// Plain calls, callable from any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>

// One port found: what a port name field takes for it, and what a list shows for it.
struct PortListEntry {
  char name[64];
  char shown[192];
};

// True when the port name `a` comes before `b` in a list: as text, but a run of digits compared as the number
// it is (ttyUSB2 before ttyUSB10, COM9 before COM10).
inline bool port_name_before(const char* a, const char* b) {
  while (*a != '\0' && *b != '\0') {
    const bool a_digit = *a >= '0' && *a <= '9';
    const bool b_digit = *b >= '0' && *b <= '9';
    if (a_digit && b_digit) {
      // The two runs of digits as numbers: leading zeros aside, the longer run is the larger number, and runs
      // of one length compare digit by digit.
      while (*a == '0') ++a;
      while (*b == '0') ++b;
      const char* a_end = a;
      const char* b_end = b;
      while (*a_end >= '0' && *a_end <= '9') ++a_end;
      while (*b_end >= '0' && *b_end <= '9') ++b_end;
      if (a_end - a != b_end - b) return a_end - a < b_end - b;
      for (; a != a_end; ++a, ++b) {
        if (*a != *b) return *a < *b;
      }
      continue;
    }
    if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
    ++a;
    ++b;
  }
  return *a == '\0' && *b != '\0';
}

// Where the system's list of ports is, for port_list: the file system's root on POSIX ("/"), the registry key
// under HKEY_LOCAL_MACHINE on Windows ("HARDWARE\DEVICEMAP\SERIALCOMM"). A test gives a tree of its own.
extern const char* const kPortListRoot;

// Fills `entries` with at most `capacity` ports and returns how many.
// POSIX, with `root` as the file system's root (the names under dev/, and a by-id link's target, are taken
// under it as though it were "/", and shown without it): first the entries COMn (n from 1, no leading zero)
// of the program's folder that name a character device, as links usually do ("COM5 -> /dev/ttyUSB0", the
// link's text as it stands); then the names under dev/serial/by-id, each with the device it points to
// ("usb-FTDI_..._A1234-if00-port0 -> /dev/ttyUSB0"; the name a field takes is the device's path, as a by-id
// path is longer than a settings name holds); then the devices dev/ttyUSB* and dev/ttyACM* that no by-id name
// reached. Each group in port_name_before's order. dev/ttyS* is never listed: the serial driver makes those
// names whether or not a port is behind them, and only opening one would tell.
// Windows: the ports the key lists, COMn as their names, each shown as the friendly name Windows gives its
// device of the Ports class ("USB Serial Port (COM3)"; the port's name added where the friendly name lacks
// it), or where there is none (a virtual port of another class) as its name with the driver's device
// ("COM3 (\Device\VCP0)"); in port_name_before's order.
int32_t port_list(const char* root, PortListEntry* entries, int32_t capacity);
