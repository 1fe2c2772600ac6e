// Dialog 103, "Ustawienia": the settings dialog as both front-ends build it. Its logic is settings_dialog
// (ui/settings_dialog.h). Constant data; read by any thread.
#pragma once

#include "resources/dialog_table.h"

// The ids of its controls, by the settings field each one shows.
enum SettingsDialogControl : int32_t {
  // dialog_control returns the first entry whose id matches, so each id here may stand only once
  // in the table. An empty port name is valid: channel_open then returns 0 and the channel stays
  // closed.
  SettingsPort1Name = 1002,
  SettingsPort2Name = 1003,
  // Unlike the other number fields this edit lacks DialogDigitsOnly, so text that is no number can
  // be typed into it.
  SettingsBaud = 1004,
  // The three parity buttons exclude one another only because they stand between the Parity and
  // Data boxes, both flagged DialogGroupStart. Without the flag on Data, the data bits buttons
  // would join this set.
  SettingsParityNone = 1005,
  SettingsParityEven = 1006,
  SettingsParityOdd = 1007,
  SettingsParityGroup = 1008,
  // The character's code in decimal. The digits filter keeps out a minus sign but sets no upper
  // bound: the field is 32 units, about 8 average characters, wide, so 999 can be typed.
  SettingsLineChangeChar = 1013,
  SettingsAsciiMode = 1014,
  SettingsFontHeight = 1015,
  // The Data group is the last one flagged, so it runs to the end of the table; a radio button
  // added anywhere below would join this pair.
  SettingsDataBits8 = 1016,
  SettingsDataBits7 = 1017,
  SettingsShowLabels = 1018,
  SettingsLocalEcho = 1019,
  // Takes any text, not digits alone, and may be longer than the field shows.
  SettingsLineSplit = 1023,
  SettingsByteTimeMode = 1025,
  // Independent of the switch for Port2: channel_send_byte tests each channel's own, so typed
  // bytes can go to both ports, one or neither.
  SettingsKeysToPort1 = 1026,
  SettingsKeysToPort2 = 1027,
  SettingsUdpServerOn = 1028,
  // The field scrolls and has no range, so a number above 65535 can be typed.
  SettingsUdpPort = 1029,
  // Ids are unique within one dialog only: 1030 is also SimulationSendKomp. channel_open reads
  // this mode once, so a change reaches the watcher only at the next opening.
  SettingsModemTimeMode = 1030,
  // Slider positions 0 to 6 are the cases of thread_priority_for: 0 is idle, 3 falls to its
  // default, normal, and 6 is time critical.
  SettingsPriorityLevel = 1032,
  // Positions 0 to 3 pick the class in priority_class_for, from idle to realtime; any other value
  // gives 0 there.
  SettingsBasePriorityLevel = 1034,
};

// In the order of the Tab key. The port names are combo boxes whose lists offer the ports present; the speed
// is typed.
inline constexpr DialogControl kSettingsDialogControls[] = {
    {kDialogNoId, DialogLabel, "Port&1:", 10, 5, 20, 8, 0},
    {SettingsPort1Name, DialogComboBox, "", 10, 15, 60, 12, DialogTabStop | DialogScrollsHorizontally},
    {kDialogNoId, DialogLabel, "Port2:", 75, 5, 20, 8, 0},
    {SettingsPort2Name, DialogComboBox, "", 75, 15, 60, 12, DialogTabStop | DialogScrollsHorizontally},
    {kDialogNoId, DialogLabel, "&Speed:", 140, 5, 24, 8, 0},
    {SettingsBaud, DialogEdit, "", 140, 15, 60, 12, DialogTabStop | DialogScrollsHorizontally},
    {SettingsParityGroup, DialogGroupBox, "Parity", 10, 35, 40, 40, DialogGroupStart},
    {SettingsParityNone, DialogRadio, "&None", 13, 43, 33, 10, 0},
    {SettingsParityEven, DialogRadio, "&Even", 13, 53, 33, 10, 0},
    {SettingsParityOdd, DialogRadio, "&Odd", 13, 63, 29, 10, 0},
    {kDialogNoId, DialogGroupBox, "Data", 50, 35, 40, 40, DialogGroupStart},
    {SettingsDataBits8, DialogRadio, "&8 BIT", 55, 45, 33, 10, 0},
    {SettingsDataBits7, DialogRadio, "&7 BIT", 55, 55, 33, 10, 0},
    {kDialogNoId, DialogLabel, "&Znak zmiany linii (dec):", 95, 40, 77, 8, 0},
    {SettingsLineChangeChar, DialogEdit, "", 175, 40, 32, 12, DialogTabStop | DialogDigitsOnly},
    {kDialogNoId, DialogLabel, "&Wielko\x9c\xe6 czionki:", 95, 50, 58, 8, 0},
    {SettingsFontHeight, DialogEdit, "", 175, 50, 32, 12, DialogTabStop | DialogDigitsOnly},
    {kDialogNoId, DialogLabel, "&Podzia\xb3 linii:", 95, 60, 43, 8, 0},
    {SettingsLineSplit, DialogEdit, "", 175, 60, 32, 12, DialogTabStop | DialogScrollsHorizontally},
    {SettingsAsciiMode, DialogCheckBox, "&Tryb ASCII", 223, 14, 55, 10, DialogTabStop},
    {SettingsShowLabels, DialogCheckBox, "Napisy &komp/kasa", 223, 24, 95, 10, DialogTabStop},
    {SettingsLocalEcho, DialogCheckBox, "&Local echo", 223, 34, 95, 10, DialogTabStop},
    {SettingsByteTimeMode, DialogCheckBox, "T&ryb czasowy bajt\xf3w", 223, 44, 95, 10, DialogTabStop},
    {SettingsModemTimeMode, DialogCheckBox, "Tryb czasowy linii &modemowych", 223, 54, 115, 10, DialogTabStop},
    {SettingsKeysToPort1, DialogCheckBox, "Klawisze na Port1", 223, 64, 95, 10, DialogTabStop},
    {SettingsKeysToPort2, DialogCheckBox, "Klawisze na Port2", 223, 74, 95, 10, DialogTabStop},
    {kDialogNoId, DialogGroupBox, "", 215, 8, 133, 81, 0},
    {SettingsUdpServerOn, DialogCheckBox, "Serwer U&DP", 26, 90, 67, 10, DialogTabStop},
    {kDialogNoId, DialogLabel, "Port UDP:", 93, 90, 33, 8, 0},
    {SettingsUdpPort, DialogEdit, "", 132, 88, 35, 12, DialogTabStop | DialogDigitsOnly | DialogScrollsHorizontally},
    {kDialogNoId, DialogGroupBox, "", 9, 80, 192, 25, 0},
    {SettingsPriorityLevel, DialogSlider, "", 35, 121, 129, 14, DialogTabStop | DialogTicks, 0, 6, 6},
    {kDialogNoId, DialogGroupBox, "Priorytet", 7, 108, 192, 33, 0},
    {kDialogNoId, DialogLabel, "Min", 12, 127, 12, 8, 0},
    {kDialogNoId, DialogLabel, "Max", 175, 127, 14, 8, 0},
    {SettingsBasePriorityLevel, DialogSlider, "", 35, 159, 129, 14, DialogTabStop | DialogTicks, 0, 3, 3},
    {kDialogNoId, DialogGroupBox, "Base priority", 7, 146, 192, 33, 0},
    {kDialogNoId, DialogLabel, "Min", 12, 164, 12, 8, 0},
    {kDialogNoId, DialogLabel, "Max", 175, 164, 14, 8, 0},
    {kDialogCancel, DialogButton, "Anuluj", 218, 162, 54, 23, DialogTabStop},
    {kDialogOk, DialogDefaultButton, "OK", 280, 162, 54, 23, DialogTabStop},
};

// A modal frame with a caption bar and no close box, placed at 22, 17 from the main window's client area.
inline constexpr DialogTemplate kSettingsDialog = dialog_template(
    103, "Ustawienia", "MS Sans Serif", 8, 22, 17, 370, 194, false, kSettingsDialogControls);
