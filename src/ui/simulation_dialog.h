// The simulation dialog's logic (dialog 140, resources/simulation_dialog_table.h): the two sections of a
// listing the replay plays, the one it sends and the one it waits for. Window thread, while capture,
// rendering and painting go on behind it.
#pragma once

#include "ui/dialog.h"

// Opening: setup.dat is reloaded (the defaults when it is missing or short) and each group shows its section:
// 0 "Komp", 1 "Kasa", any other number "Klaw".
void simulation_dialog_open(const DialogControls& controls);
// OK: the two sections are read back (the "Klaw" button, or none, gives 2), the settings saved and a repaint
// asked for; it always ends the dialog (true). Cancel leaves the sections as they are.
bool simulation_dialog_ok(const DialogControls& controls);

inline constexpr DialogProcedure simulation_dialog = {simulation_dialog_open, simulation_dialog_ok};
