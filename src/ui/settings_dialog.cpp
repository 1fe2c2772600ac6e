#include "ui/settings_dialog.h"

#include <cstring>
#include <mutex>

#include "config/settings.h"
#include "platform/ports.h"
#include "remote/udp_server.h"
#include "resources/settings_dialog_table.h"
#include "serial/channel.h"
#include "ui/app.h"

namespace {

// The check boxes and the flag each one shows, in the order OK reads them.
constexpr struct {
  int32_t id;
  SettingsField<int32_t> Settings::*field;
} kSwitches[] = {
    {SettingsShowLabels, &Settings::show_labels},       {SettingsLocalEcho, &Settings::local_echo},
    {SettingsByteTimeMode, &Settings::byte_time_mode},   {SettingsModemTimeMode, &Settings::modem_time_mode},
    {SettingsKeysToPort1, &Settings::keys_to_port1},     {SettingsKeysToPort2, &Settings::keys_to_port2},
    {SettingsUdpServerOn, &Settings::udp_server_on},
};

void check(const DialogControls& c, int32_t id) { c.set_check(c.context, id, true); }
bool checked(const DialogControls& c, int32_t id) { return c.is_checked(c.context, id); }

// A slider's range and page size as the table gives them, and its position.
void set_up_slider(const DialogControls& c, int32_t id, int32_t position) {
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
  check(c, parity == 'E' ? SettingsParityEven : parity == 'O' ? SettingsParityOdd : SettingsParityNone);
  if (settings.ascii_mode != 0) check(c, SettingsAsciiMode);
  check(c, settings.data_bits == 8 ? SettingsDataBits8 : SettingsDataBits7);
  for (const auto& s : kSwitches) {
    if (settings.*s.field != 0) check(c, s.id);
  }
  set_up_slider(c, SettingsPriorityLevel, settings.priority_level);
  set_up_slider(c, SettingsBasePriorityLevel, settings.base_priority_level);
}

void settings_dialog_ok(const DialogControls& c) {
  c.get_text(c.context, SettingsPort1Name, settings.port1_name, kSettingsNameSize);
  c.get_text(c.context, SettingsPort2Name, settings.port2_name, kSettingsNameSize);
  settings.baud = dialog_get_number(c, SettingsBaud);
  settings.udp_port = static_cast<int32_t>(dialog_get_number(c, SettingsUdpPort));
  settings.font_height = static_cast<int32_t>(dialog_get_number(c, SettingsFontHeight));
  settings.line_change_char = static_cast<uint8_t>(dialog_get_number(c, SettingsLineChangeChar));  // its low 8 bits
  settings.line_split = static_cast<int32_t>(dialog_get_number(c, SettingsLineSplit));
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
  format_window_title(main_window.window_title);
  ui_services.set_title(main_window.window_title);
  ui_services.request_repaint();
}
