// The program's dialogs on Qt, built from their tables (resources/dialog_table.h) and run modally. Window
// thread only; the UiServices entry run_dialog reaches dialog_run from any thread.
//
// What the table's kinds become: a label a QLabel (its mnemonic focuses the next control of the table that
// takes the focus), an edit a QLineEdit (digits only where flagged; every one scrolls), a combo box an editable
// QComboBox (choosing an entry of its list puts the entry's text into it; a typed text is neither completed
// nor added to the list), a check box a QCheckBox, a radio button
// a QRadioButton in one exclusive set per group, a group box a QGroupBox kept below the other controls, a
// slider a horizontal QSlider, a button a QPushButton. Every control is named by its id (QObject's
// objectName, "1002"), so a test finds it with findChild. Tab follows the table; radio buttons take the focus
// only by their mnemonic, a click or the arrow keys within their set. A check box's or radio button's mnemonic
// focuses and clicks it as the key goes down, so a Return right after it confirms the new choice.
//
// A label, check box, radio button or push button whose text the dialog font draws wider than the table's
// width grows to the right, within the dialog, so that no text is cut.
//
// The dialog: a fixed client area of the table's size, in the dialog font (the table's face, or a sans-serif
// of the same size where the face is not installed), placed at the table's offset from the top left corner
// of the owner's client area; a caption bar with a close box only where the table asks for one. Enter presses
// the default button (or the focused push button), Escape and the close box cancel.
#pragma once

#include <QFont>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include "resources/dialog_table.h"
#include "ui/dialog.h"

// The dialog font of a table.
QFont dialog_font(const DialogTemplate& dialog);
// The font's dialog base units: its average character width and its height, in pixels, as a dialog
// template measures them.
QSize dialog_base_units(const QFont& font);
// Dialog units to pixels with those base units, rounded to the nearest pixel.
QPoint dialog_units_to_pixels(QSize base_units, int x, int y);

// Builds the dialog, calls `procedure.on_open`, and runs it modally over `owner_client` (the owner window's
// client area; null for a dialog of no owner, centred). OK calls `procedure.on_ok` and ends the dialog with
// kDialogOk; Cancel, Escape and the close box end it with kDialogCancel. A dialog whose owner is destroyed
// while it runs ends as cancelled.
int32_t dialog_run(const DialogTemplate& dialog, const DialogProcedure& procedure, QWidget* owner_client);

// Cancels the dialog that is running, if any; false when none runs. The main window's close uses it to
// close a running dialog first.
bool dialog_cancel_running();
