#include "config/settings.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/files.h"
#include "platform/little_endian.h"
#include "services/ui_services.h"

Settings settings;

namespace {

constexpr const char* kSettingsFile = "setup.dat";
// The new image while it is written; renamed over setup.dat only once it is whole on the disk.
constexpr const char* kSettingsNewFile = "setup.tmp";

// Field offsets in the file image.
constexpr size_t kOffPort1 = 0, kOffPort2 = 20, kOffBaud = 40, kOffDataBits = 44, kOffStopBits = 48,
                 kOffParity = 52, kOffLineChange = 53, kOffReserved = 54, kOffFirstInt = 56;

// The 4-byte signed fields from offset 56 on, in file order.
constexpr SettingsField<int32_t> Settings::*kIntFields[] = {
    &Settings::ascii_mode,       &Settings::font_height,      &Settings::show_labels,
    &Settings::local_echo,       &Settings::line_split,       &Settings::byte_time_mode,
    &Settings::modem_time_mode,  &Settings::keys_to_port1,    &Settings::keys_to_port2,
    &Settings::udp_server_on,    &Settings::udp_port,         &Settings::priority_level,
    &Settings::base_priority_level, &Settings::window_x,      &Settings::window_y,
    &Settings::window_width,     &Settings::window_height,    &Settings::sim_send_section,
    &Settings::sim_expect_section};
static_assert(kOffFirstInt + 4 * std::size(kIntFields) == kSettingsFileSize, "setup.dat is 132 bytes");

// Name fields go to and from the file whole, bytes behind the NUL included, so a load and a save give the
// file back unchanged. A field that holds no NUL (a damaged file) is cut at 19 characters.
void put_name(uint8_t* at, const char* name) { std::memcpy(at, name, kSettingsNameSize); }

void get_name(const uint8_t* at, char* name) {
  std::memcpy(name, at, kSettingsNameSize);
  if (std::memchr(name, '\0', kSettingsNameSize - 1) == nullptr) name[kSettingsNameSize - 1] = '\0';
}

}  // namespace

void settings_to_image(const Settings& from, uint8_t (&image)[kSettingsFileSize]) {
  put_name(image + kOffPort1, from.port1_name);
  put_name(image + kOffPort2, from.port2_name);
  le_put32(image + kOffBaud, from.baud);
  le_put32(image + kOffDataBits, static_cast<uint32_t>(from.data_bits));
  le_put32(image + kOffStopBits, static_cast<uint32_t>(from.stop_bits));
  image[kOffParity] = static_cast<uint8_t>(from.parity);
  image[kOffLineChange] = from.line_change_char;
  image[kOffReserved] = from.reserved[0];
  image[kOffReserved + 1] = from.reserved[1];
  size_t at = kOffFirstInt;
  for (auto field : kIntFields) {
    le_put32(image + at, static_cast<uint32_t>(from.*field));
    at += 4;
  }
}

void settings_from_image(const uint8_t (&image)[kSettingsFileSize], Settings& to) {
  get_name(image + kOffPort1, to.port1_name);
  get_name(image + kOffPort2, to.port2_name);
  to.baud = le_get32(image + kOffBaud);
  to.data_bits = static_cast<int32_t>(le_get32(image + kOffDataBits));
  to.stop_bits = static_cast<int32_t>(le_get32(image + kOffStopBits));
  to.parity = static_cast<char>(image[kOffParity]);
  to.line_change_char = image[kOffLineChange];
  to.reserved[0] = image[kOffReserved];
  to.reserved[1] = image[kOffReserved + 1];
  size_t at = kOffFirstInt;
  for (auto field : kIntFields) {
    to.*field = static_cast<int32_t>(le_get32(image + at));
    at += 4;
  }
}

void settings_defaults(Settings& to) {
  to = Settings{};
  std::strcpy(to.port1_name, "COM1");
  std::strcpy(to.port2_name, "COM2");
  to.data_bits = 8;
  to.parity = 'N';
  to.stop_bits = 1;
  to.baud = 9600;
  to.font_height = 11;
  to.line_split = 16;
  to.udp_server_on = 0;
  to.udp_port = 2003;
  to.window_x = to.window_y = to.window_width = to.window_height = kWindowDefault;
}

namespace {

// The range of an int field, and the bit that names it when its value is outside.
constexpr struct {
  SettingsField<int32_t> Settings::*field;
  int32_t low;
  int32_t high;
  SettingsFieldBit bit;
} kIntRanges[] = {
    {&Settings::data_bits, 5, 8, SettingsBadDataBits},
    {&Settings::stop_bits, 1, 2, SettingsBadStopBits},
    {&Settings::ascii_mode, 0, 1, SettingsBadSwitch},
    {&Settings::font_height, 1, kFontHeightMax, SettingsBadFontHeight},
    {&Settings::show_labels, 0, 1, SettingsBadSwitch},
    {&Settings::local_echo, 0, 1, SettingsBadSwitch},
    {&Settings::line_split, 0, kLineSplitMax, SettingsBadLineSplit},
    {&Settings::byte_time_mode, 0, 1, SettingsBadSwitch},
    {&Settings::modem_time_mode, 0, 1, SettingsBadSwitch},
    {&Settings::keys_to_port1, 0, 1, SettingsBadSwitch},
    {&Settings::keys_to_port2, 0, 1, SettingsBadSwitch},
    {&Settings::udp_server_on, 0, 1, SettingsBadSwitch},
    {&Settings::udp_port, 1, kUdpPortMax, SettingsBadUdpPort},
    {&Settings::priority_level, 0, 6, SettingsBadPriority},
    {&Settings::base_priority_level, 0, 3, SettingsBadPriority},
    {&Settings::window_x, -kWindowPlaceMax, kWindowPlaceMax, SettingsBadWindow},
    {&Settings::window_y, -kWindowPlaceMax, kWindowPlaceMax, SettingsBadWindow},
    {&Settings::window_width, 1, kWindowPlaceMax, SettingsBadWindow},
    {&Settings::window_height, 1, kWindowPlaceMax, SettingsBadWindow},
    {&Settings::sim_send_section, 0, 2, SettingsBadSimulation},
    {&Settings::sim_expect_section, 0, 2, SettingsBadSimulation},
};

// The program's words for each SettingsFieldBit, in bit order.
constexpr const char* kFieldWords[] = {"predkosc",     "bity danych", "bity stopu", "parzystosc",
                                       "przelaczniki", "czcionka",    "podzial linii", "port UDP",
                                       "priorytety",   "okno",        "sekcje symulacji"};

bool window_field(SettingsField<int32_t> Settings::*field) {
  return field == &Settings::window_x || field == &Settings::window_y || field == &Settings::window_width ||
         field == &Settings::window_height;
}

}  // namespace

uint32_t settings_repair(Settings& to) {
  Settings defaults;
  settings_defaults(defaults);
  uint32_t damaged = 0;
  if (to.baud < kBaudMin || to.baud > kBaudMax) {
    to.baud = defaults.baud;
    damaged |= SettingsBadBaud;
  }
  const char parity = to.parity;
  if (parity == '\0' || std::strchr("NEOMSneoms", parity) == nullptr) {
    to.parity = defaults.parity;
    damaged |= SettingsBadParity;
  }
  for (const auto& range : kIntRanges) {
    const int32_t value = to.*range.field;
    if (value >= range.low && value <= range.high) continue;
    if (window_field(range.field) && value == kWindowDefault) continue;
    to.*range.field = defaults.*range.field;
    damaged |= range.bit;
  }
  return damaged;
}

void settings_damage_text(uint32_t damaged, char* text, size_t size) {
  int length = std::snprintf(text, size, "setup.dat uszkodzony, przyjeto domyslne:");
  const char* separator = " ";
  for (size_t bit = 0; bit < std::size(kFieldWords) && length > 0 && static_cast<size_t>(length) < size; ++bit) {
    if ((damaged & (1u << bit)) == 0) continue;
    length += std::snprintf(text + length, size - static_cast<size_t>(length), "%s%s", separator, kFieldWords[bit]);
    separator = ", ";
  }
}

uint32_t settings_load() {
  uint8_t image[kSettingsFileSize];
  size_t got = 0;
  char name[kFilePathSize];
  FILE* f = program_path(kSettingsFile, name, sizeof name) ? std::fopen(name, "rb") : nullptr;
  if (f != nullptr) {
    got = std::fread(image, 1, sizeof image, f);
    std::fclose(f);
  }
  if (got != sizeof image) {
    settings_defaults(settings);
    return 0;
  }
  // The record is repaired in a copy and taken whole: another thread reading a field meanwhile sees the file's
  // value only where it is sound.
  Settings loaded;
  settings_from_image(image, loaded);
  const uint32_t damaged = settings_repair(loaded);
  // A damaged file may have any value in the server's switch: remote control is never switched on by one.
  if (damaged != 0) loaded.udp_server_on = 0;
  settings = loaded;
  return damaged;
}

void settings_save() {
  WindowRect r;
  if (ui_services.window_rect(&r)) {
    settings.window_x = r.left;
    settings.window_y = r.top;
    settings.window_width = r.right - r.left;
    settings.window_height = r.bottom - r.top;
  }
  uint8_t image[kSettingsFileSize];
  settings_to_image(settings, image);
  // setup.dat is replaced in one step by a whole image, so a crash or a full disk mid-write leaves the old
  // file as it was. A setup.tmp left behind by such a crash is an unfinished image: it goes first.
  char name[kFilePathSize];
  char new_name[kFilePathSize];
  char folder[kFilePathSize];
  if (!program_path(kSettingsFile, name, sizeof name) || !program_path(kSettingsNewFile, new_name, sizeof new_name) ||
      !program_path(".", folder, sizeof folder)) {
    return;
  }
  file_remove(new_name);
  const FileHandle f = file_create_new(new_name);
  if (f == kFileInvalid) return;
  bool whole = file_write(f, image, sizeof image);
  whole = file_sync(f) && whole;
  whole = file_close(f) && whole;
  if (!whole || !file_replace(new_name, name)) {
    file_remove(new_name);
    return;
  }
  folder_sync(folder);
}

void format_window_title(char* dest) {
  std::snprintf(dest, kWindowTitleSize, "%s %s %lu %i%c%i", settings.port1_name, settings.port2_name,
                static_cast<unsigned long>(settings.baud), static_cast<int>(settings.data_bits),
                static_cast<char>(settings.parity), static_cast<int>(settings.stop_bits));
}
