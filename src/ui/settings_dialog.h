// The settings dialog's logic (dialog 103, resources/settings_dialog_table.h): the operator's one way to
// change the settings other than the two replay sections. It runs on the window thread while capture,
// rendering and painting go on behind it.
#pragma once

#include "ui/dialog.h"

// Opening: setup.dat is reloaded (the defaults when it is missing or short) and every control shows its
// field. Nothing is checked: a parity other than 'E' or 'O' shows as "None", data bits other than 8 as 7.
void settings_dialog_open(const DialogControls& controls);
// OK: every control is read back into its field (names cut to 19 characters; numbers unsigned decimal, a text
// with no number 0; the line-change character's low 8 bits), the settings are saved, and they are applied at
// once: the UDP server stopped, both channels closed and reopened with the new values, the UDP server started
// again, all under the channel sequence lock; then the title is renewed and a repaint asked for. Every OK
// restarts the channels and the server, changed or not.
void settings_dialog_ok(const DialogControls& controls);

inline constexpr DialogProcedure settings_dialog = {settings_dialog_open, settings_dialog_ok};
