// Dialog 140: the simulation dialog, where the operator chooses the section of a listing that the replay
// sends and the one whose bytes it waits for. Its logic is simulation_dialog (ui/simulation_dialog.h).
// Constant data; read by any thread.
#pragma once

#include "resources/dialog_table.h"

enum SimulationDialogControl : int32_t {
  SimulationSendKomp = 1030,
  SimulationSendKasa = 1031,
  SimulationSendKlaw = 1032,
  SimulationExpectKomp = 1033,
  SimulationExpectKasa = 1034,
  SimulationExpectKlaw = 1035,
};

// Two untitled frames of three radio buttons each, the send sections above the expect sections, OK and
// Cancel to the right of the first.
inline constexpr DialogControl kSimulationDialogControls[] = {
    {kDialogNoId, DialogGroupBox, "", 7, 7, 190, 52, DialogGroupStart},
    {SimulationSendKomp, DialogRadio, "&Wysy\xb3" "aj bajty dla sekcji \"Komp\"", 15, 17, 170, 10, 0},
    {SimulationSendKasa, DialogRadio, "W&ysy\xb3" "aj bajty dla sekcji \"Kasa\"", 15, 29, 170, 10, 0},
    {SimulationSendKlaw, DialogRadio, "Wy&sy\xb3" "aj bajty dla sekcji \"Klaw\"", 15, 41, 170, 10, 0},
    {kDialogNoId, DialogGroupBox, "", 7, 68, 190, 52, DialogGroupStart},
    {SimulationExpectKomp, DialogRadio, "&Oczekuj bajt\xf3w dla sekcji \"Komp\"", 15, 78, 170, 10, 0},
    {SimulationExpectKasa, DialogRadio, "O&czekuj bajt\xf3w dla sekcji \"Kasa\"", 15, 90, 170, 10, 0},
    {SimulationExpectKlaw, DialogRadio, "Oc&zekuj bajt\xf3w dla sekcji \"Klaw\"", 15, 102, 170, 10, 0},
    {kDialogOk, DialogDefaultButton, "OK", 206, 11, 50, 14, DialogTabStop},
    {kDialogCancel, DialogButton, "Cancel", 206, 30, 50, 14, DialogTabStop},
};

// A modal frame with a caption bar and a close box.
inline constexpr DialogTemplate kSimulationDialog = dialog_template(
    140, "Dialog", "MS Sans Serif", 8, 22, 17, 263, 130, true, kSimulationDialogControls);
