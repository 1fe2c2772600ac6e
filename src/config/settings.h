// The one configuration record and its file "setup.dat" in the program's folder.
//
// Written on the window thread only (start-up, the two dialogs, window close). Other threads read single
// fields while it changes: the senders the two keys_to_port switches, the file sending and the replay
// local_echo and the section fields, the UDP server udp_server_on and udp_port, the renderers the display
// fields, a channel opened by a remote command the modem mode and the priorities. Every field but the two
// names and the reserved bytes is therefore a SettingsField: each read and each write is one atomic access,
// so a reader sees the old value or the new one, never a torn mix. A reader takes each field once, at the
// moment it needs it; a dialog's OK replaces the values one field at a time. The names and the reserved
// bytes are read and written on the window thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t kSettingsFileSize = 132;
constexpr size_t kSettingsNameSize = 20;
constexpr int32_t kWindowDefault = INT32_MIN;  // 0x80000000: the window system's default place or size
constexpr size_t kWindowTitleSize = 1000;

// One field shared between the window thread and its readers. It reads and assigns as the plain value does
// (`settings.baud`, `settings.baud = 9600`); the accesses are relaxed, as each stands alone. A value passed
// through "..." (printf) is converted first: static_cast<int>(settings.data_bits).
template <typename T>
struct SettingsField {
  std::atomic<T> value{};

  SettingsField() = default;
  SettingsField(const SettingsField& other) : value(other) {}
  SettingsField& operator=(const SettingsField& other) {
    value.store(other, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return value.load(std::memory_order_relaxed); }
  T operator=(T v) {
    value.store(v, std::memory_order_relaxed);
    return v;
  }
};

struct Settings {
  char port1_name[kSettingsNameSize];  // Port1, the "Kasa" side; always NUL-terminated in memory
  char port2_name[kSettingsNameSize];  // Port2, the "Komputer" side
  SettingsField<uint32_t> baud;
  SettingsField<int32_t> data_bits;
  SettingsField<int32_t> stop_bits;
  SettingsField<char> parity;               // 'N', 'E', 'O' from the dialog; any letter from the file
  SettingsField<uint8_t> line_change_char;  // 0 = none
  uint8_t reserved[2];                      // written back as read
  SettingsField<int32_t> ascii_mode;
  SettingsField<int32_t> font_height;
  SettingsField<int32_t> show_labels;
  SettingsField<int32_t> local_echo;
  SettingsField<int32_t> line_split;
  SettingsField<int32_t> byte_time_mode;
  SettingsField<int32_t> modem_time_mode;
  SettingsField<int32_t> keys_to_port1;
  SettingsField<int32_t> keys_to_port2;
  SettingsField<int32_t> udp_server_on;
  SettingsField<int32_t> udp_port;
  SettingsField<int32_t> priority_level;
  SettingsField<int32_t> base_priority_level;
  SettingsField<int32_t> window_x;
  SettingsField<int32_t> window_y;
  SettingsField<int32_t> window_width;
  SettingsField<int32_t> window_height;
  SettingsField<int32_t> sim_send_section;
  SettingsField<int32_t> sim_expect_section;
};

extern Settings settings;

// The ranges the values are taken in: a value outside its range in setup.dat is damage, and the settings
// dialog refuses it. Switches are 0 or 1; the window's four fields each kWindowDefault or within their range.
constexpr uint32_t kBaudMin = 50;
constexpr uint32_t kBaudMax = 12000000;  // the fastest USB adapters' rate
constexpr int32_t kFontHeightMax = 128;  // pixels; also the tallest line the page draws
constexpr int32_t kLineSplitMax = 255;   // bytes per screen line; 0 = no split
constexpr int32_t kUdpPortMax = 65535;
constexpr int32_t kWindowPlaceMax = 32767;  // a window's edge within -32767..32767, its size within 1..32767

// The fields of the record as settings_load names them when their values are damaged; bits of its result.
enum SettingsFieldBit : uint32_t {
  SettingsBadBaud = 1u << 0,
  SettingsBadDataBits = 1u << 1,
  SettingsBadStopBits = 1u << 2,
  SettingsBadParity = 1u << 3,
  SettingsBadSwitch = 1u << 4,  // any of the eight switches
  SettingsBadFontHeight = 1u << 5,
  SettingsBadLineSplit = 1u << 6,
  SettingsBadUdpPort = 1u << 7,
  SettingsBadPriority = 1u << 8,  // either slider's position
  SettingsBadWindow = 1u << 9,
  SettingsBadSimulation = 1u << 10,  // either section choice
};

// Fills the record from "setup.dat", or with the defaults when the file is missing, unreadable or short.
// A value outside its range is replaced by its field's default, field by field, and a file with any such value
// is damaged: its UDP server switch is taken as off, whatever it says. The fields that were damaged, as
// SettingsFieldBit bits; 0 for a sound file (or none).
uint32_t settings_load();
// The line that tells of a damaged setup.dat: "setup.dat uszkodzony, przyjeto domyslne: predkosc, port UDP",
// from settings_load's result.
void settings_damage_text(uint32_t damaged, char* text, size_t size);
// Takes the main window's frame rectangle into the window fields (left alone with no window), then writes
// the 132-byte image to "setup.dat"; a file that cannot be written is left silently.
void settings_save();
// The window title, "%s %s %lu %i%c%i": names, baud, data bits, parity, stop bits. `dest` holds 1000 chars.
void format_window_title(char* dest);

// The 132-byte little-endian image of a record, and back. A name field without a NUL is cut at 19 characters.
void settings_to_image(const Settings& from, uint8_t (&image)[kSettingsFileSize]);
void settings_from_image(const uint8_t (&image)[kSettingsFileSize], Settings& to);
// The record with every field at its default.
void settings_defaults(Settings& to);
// Replaces each value of `to` outside its range by its default; the fields replaced, as settings_load says.
uint32_t settings_repair(Settings& to);
