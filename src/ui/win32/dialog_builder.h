// The dialogs on Win32: a dialog table (resources/dialog_table.h) turned into a dialog template in memory and
// run modally with DialogBoxIndirectParamW, its logic reaching the controls through a DialogControls table.
// Texts go to and from the controls as Windows-1250, whatever the system's own code page. Window thread only.
#pragma once

#include <windows.h>

#include "ui/dialog.h"

// Runs the dialog owned by `owner` (placed at the table's place in the owner's client area; the screen's
// corner without an owner): `procedure.on_open` fills it, OK calls `procedure.on_ok` and ends it with
// kDialogOk; Cancel, Escape and the close box end it with kDialogCancel. kDialogCancel also when it cannot
// be made.
int32_t dialog_run(const DialogTemplate& dialog, const DialogProcedure& procedure, HWND owner);
