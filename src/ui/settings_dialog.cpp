#include "ui/settings_dialog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/settings.h"
#include "platform/files.h"
#include "platform/ports.h"
#include "remote/udp_server.h"
#include "resources/settings_dialog_table.h"
#include "serial/channel.h"
#include "ui/app.h"

namespace {

// The check boxes and the flag each one shows, in the order OK reads them.
constexpr struct {
  int32_t id;
  // A pointer to member, so that one loop can reach each flag as settings.*s.field.
  SettingsField<int32_t> Settings::*field;
} kSwitches[] = {
    {SettingsShowLabels, &Settings::show_labels},       {SettingsLocalEcho, &Settings::local_echo},
    {SettingsByteTimeMode, &Settings::byte_time_mode},   {SettingsModemTimeMode, &Settings::modem_time_mode},
    {SettingsKeysToPort1, &Settings::keys_to_port1},     {SettingsKeysToPort2, &Settings::keys_to_port2},
    {SettingsUdpServerOn, &Settings::udp_server_on},
};

// Only sets a mark: for a flag that is 0 nothing is called, so opening relies on boxes that start
// clear.
void check(const DialogControls& c, int32_t id) { c.set_check(c.context, id, true); }
bool checked(const DialogControls& c, int32_t id) { return c.is_checked(c.context, id); }

// A slider's range and page size as the table gives them, and its position.
void set_up_slider(const DialogControls& c, int32_t id, int32_t position) {
  // The result is used unchecked: `id` must be a control of kSettingsDialog.
  const DialogControl* slider = dialog_control(kSettingsDialog, id);
  c.set_slider(c.context, id, slider->range_low, slider->range_high, slider->page, position);
}

// The ports present, in both name fields' lists. A port whose name a settings field cannot hold whole is left
// out: choosing it would save a name that opens nothing.
void list_ports(const DialogControls& c) {
  constexpr int32_t kPortsMax = 64;
  PortListEntry found[kPortsMax];
  DialogListEntry entries[kPortsMax];
  const int32_t count = port_list(kPortListRoot, found, kPortsMax);
  int32_t listed = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Strictly less, to leave room for the terminating zero. `listed` advances only for names
    // kept, so the entries stay without gaps: if the second of three is too long, entries 0 and 1
    // hold the first and third.
    if (std::strlen(found[i].name) < kSettingsNameSize) entries[listed++] = {found[i].name, found[i].shown};
  }
  c.set_list(c.context, SettingsPort1Name, entries, listed);
  c.set_list(c.context, SettingsPort2Name, entries, listed);
}

}  // namespace

void settings_dialog_open(const DialogControls& c) {
  settings_load();
  list_ports(c);
  c.set_text(c.context, SettingsPort1Name, settings.port1_name);
  c.set_text(c.context, SettingsPort2Name, settings.port2_name);
  dialog_set_number(c, SettingsBaud, settings.baud);
  dialog_set_number(c, SettingsFontHeight, static_cast<uint32_t>(settings.font_height));
  dialog_set_number(c, SettingsLineChangeChar, settings.line_change_char);
  dialog_set_number(c, SettingsLineSplit, static_cast<uint32_t>(settings.line_split));
  dialog_set_number(c, SettingsUdpPort, static_cast<uint32_t>(settings.udp_port));
  const char parity = settings.parity;
  // Any parity but 'E' or 'O' shows as none, and OK then stores 'N'.
  check(c, parity == 'E' ? SettingsParityEven : parity == 'O' ? SettingsParityOdd : SettingsParityNone);
  if (settings.ascii_mode != 0) check(c, SettingsAsciiMode);
  // Any count but 8 shows as 7: a stored 5 would become 7 on OK.
  check(c, settings.data_bits == 8 ? SettingsDataBits8 : SettingsDataBits7);
  for (const auto& s : kSwitches) {
    if (settings.*s.field != 0) check(c, s.id);
  }
  set_up_slider(c, SettingsPriorityLevel, settings.priority_level);
  set_up_slider(c, SettingsBasePriorityLevel, settings.base_priority_level);
}

namespace {

// A number field's value within `low`..`high`; else the field is refused with `reason`, and false.
bool number_in(const DialogControls& c, int32_t id, uint32_t low, uint32_t high, const char* reason,
               uint32_t* value) {
  if (dialog_get_number(c, id, value) && *value >= low && *value <= high) return true;
  c.refuse(c.context, id, reason);
  return false;
}

// A port name setup.dat holds whole (19 characters); else the field is refused, with the way to name such a
// port in fewer, and false.
bool port_name_fits(const DialogControls& c, int32_t id, char (&name)[kSettingsNameSize]) {
  char typed[kFilePathSize];
  c.get_text(c.context, id, typed, sizeof typed);
  if (std::strlen(typed) < kSettingsNameSize) {
    std::memcpy(name, typed, std::strlen(typed) + 1);
    return true;
  }
  c.refuse(c.context, id,
           "Nazwa dluzsza niz 19 znakow, tyle miesci setup.dat: zrob w folderze programu lacze COMn do tego "
           "portu (ln -s NAZWA COM5) i wpisz COMn");
  return false;
}

}  // namespace

bool settings_dialog_ok(const DialogControls& c) {
  // Every field is looked at before any is taken: a refused value leaves the settings as they were.
  char port1[kSettingsNameSize];
  char port2[kSettingsNameSize];
  uint32_t baud = 0, udp_port = 0, font_height = 0, line_change = 0, line_split = 0;
  char speed_reason[96];
  std::snprintf(speed_reason, sizeof speed_reason, "Predkosc to liczba od %lu do %lu",
                static_cast<unsigned long>(kBaudMin), static_cast<unsigned long>(kBaudMax));
  char font_reason[64];
  std::snprintf(font_reason, sizeof font_reason, "Wielkosc czcionki to liczba od 1 do %d", kFontHeightMax);
  char split_reason[64];
  std::snprintf(split_reason, sizeof split_reason, "Podzial linii to liczba od 0 do %d", kLineSplitMax);
  char udp_reason[64];
  std::snprintf(udp_reason, sizeof udp_reason, "Port UDP to liczba od 1 do %d", kUdpPortMax);
  if (!port_name_fits(c, SettingsPort1Name, port1) || !port_name_fits(c, SettingsPort2Name, port2) ||
      !number_in(c, SettingsBaud, kBaudMin, kBaudMax, speed_reason, &baud) ||
      !number_in(c, SettingsLineChangeChar, 0, 255, "Znak zmiany linii to liczba od 0 do 255", &line_change) ||
      !number_in(c, SettingsFontHeight, 1, kFontHeightMax, font_reason, &font_height) ||
      !number_in(c, SettingsLineSplit, 0, kLineSplitMax, split_reason, &line_split) ||
      !number_in(c, SettingsUdpPort, 1, kUdpPortMax, udp_reason, &udp_port)) {
    return false;
  }
  // The name and its NUL: the bytes behind it in the field stay as they were, as the file had them.
  std::memcpy(settings.port1_name, port1, std::strlen(port1) + 1);
  std::memcpy(settings.port2_name, port2, std::strlen(port2) + 1);
  settings.baud = baud;
  settings.udp_port = static_cast<int32_t>(udp_port);
  settings.font_height = static_cast<int32_t>(font_height);
  settings.line_change_char = static_cast<uint8_t>(line_change);
  settings.line_split = static_cast<int32_t>(line_split);
  settings.ascii_mode = checked(c, SettingsAsciiMode) ? 1 : 0;
  settings.parity = checked(c, SettingsParityEven) ? 'E' : checked(c, SettingsParityOdd) ? 'O' : 'N';
  settings.data_bits = checked(c, SettingsDataBits7) ? 7 : 8;
  for (const auto& s : kSwitches) settings.*s.field = checked(c, s.id) ? 1 : 0;
  settings.priority_level = c.slider_position(c.context, SettingsPriorityLevel);
  settings.base_priority_level = c.slider_position(c.context, SettingsBasePriorityLevel);
  settings_save();
  {
    std::lock_guard<SequenceLock> hold(channel_sequence_lock);
    udp_server_stop();
    channel_close(Port1);
    channel_close(Port2);
    open_channels_from_settings();
    udp_server_start();
  }
  format_window_title(app_state.window_title);
  ui_services.set_title(app_state.window_title);
  ui_services.request_repaint();
  return true;
}
