// The one configuration record and its file "setup.dat" in the current folder.
// Written on the window thread only (start-up, the dialogs, window close); other threads read single fields.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSettingsFileSize = 132;
constexpr size_t kSettingsNameSize = 20;
constexpr int32_t kWindowDefault = INT32_MIN;  // 0x80000000: the window system's default place or size
constexpr size_t kWindowTitleSize = 1000;

struct Settings {
  char port1_name[kSettingsNameSize];  // Port1, the "Kasa" side; always NUL-terminated in memory
  char port2_name[kSettingsNameSize];  // Port2, the "Komputer" side
  uint32_t baud;
  int32_t data_bits;
  int32_t stop_bits;
  char parity;                // 'N', 'E', 'O' from the dialog; any letter from the file
  uint8_t line_change_char;   // 0 = none
  uint8_t reserved[2];        // written back as read
  int32_t ascii_mode;
  int32_t font_height;
  int32_t show_labels;
  int32_t local_echo;
  int32_t line_split;
  int32_t byte_time_mode;
  int32_t modem_time_mode;
  int32_t keys_to_port1;
  int32_t keys_to_port2;
  int32_t udp_server_on;
  int32_t udp_port;
  int32_t priority_level;
  int32_t base_priority_level;
  int32_t window_x;
  int32_t window_y;
  int32_t window_width;
  int32_t window_height;
  int32_t sim_send_section;
  int32_t sim_expect_section;
};

extern Settings settings;

// Fills the record from "setup.dat", or with the defaults when the file is missing, unreadable or short.
void settings_load();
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
