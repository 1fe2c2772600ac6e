// The settings dialog's logic (dialog 103, resources/settings_dialog_table.h): the operator's one way to
// change the settings other than the two replay sections. It runs on the window thread while capture,
// rendering and painting go on behind it.
#pragma once

#include "ui/dialog.h"

// Opening: setup.dat is reloaded (the defaults when it is missing or short) and every control shows its
// field. Nothing is checked: a parity other than 'E' or 'O' shows as "None", data bits other than 8 as 7.
void settings_dialog_open(const DialogControls& controls);
// OK: a value setup.dat cannot hold or the port cannot take is refused at its field, with the reason, and
// nothing is taken (false: the dialog stays open): a port name longer than 19 characters (a COMn link is the
// way to a longer one), a speed, font height, line-change character, line split or UDP port that is not a
// number within its range. Else every control is read back into its field, the settings are saved, and they
// are applied at once: the UDP server stopped, both channels closed and reopened with the new values, the UDP
// server started again, all under the channel sequence lock; then the title is renewed and a repaint asked
// for. Every OK restarts the channels and the server, changed or not.
bool settings_dialog_ok(const DialogControls& controls);

inline constexpr DialogProcedure settings_dialog = {settings_dialog_open, settings_dialog_ok};
