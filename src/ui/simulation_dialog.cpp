/*
 * Carries the two replay sections between the global settings and two groups of buttons, with one
 * pair of helpers serving both groups through their button ids.
 */
#include "ui/simulation_dialog.h"

#include "config/settings.h"
#include "resources/simulation_dialog_table.h"
#include "services/ui_services.h"

namespace {

// The buttons of one group, by section number.
struct SectionButtons {
  int32_t komp, kasa, klaw;
};
constexpr SectionButtons kSendButtons = {SimulationSendKomp, SimulationSendKasa, SimulationSendKlaw};
constexpr SectionButtons kExpectButtons = {SimulationExpectKomp, SimulationExpectKasa, SimulationExpectKlaw};

// Checks one button only; clearing the others of its group is left to set_check.
void show_section(const DialogControls& c, const SectionButtons& buttons, int32_t section) {
  c.set_check(c.context, section == 0 ? buttons.komp : section == 1 ? buttons.kasa : buttons.klaw, true);
}

// Not an exact inverse of show_section: a stored 7 shows as klaw and reads back as 2, so OK
// rewrites it.
int32_t chosen_section(const DialogControls& c, const SectionButtons& buttons) {
  if (c.is_checked(c.context, buttons.komp)) return 0;
  if (c.is_checked(c.context, buttons.kasa)) return 1;
  return 2;
}

}  // namespace

void simulation_dialog_open(const DialogControls& c) {
  settings_load();
  show_section(c, kSendButtons, settings.sim_send_section);
  show_section(c, kExpectButtons, settings.sim_expect_section);
}

bool simulation_dialog_ok(const DialogControls& c) {
  settings.sim_send_section = chosen_section(c, kSendButtons);
  settings.sim_expect_section = chosen_section(c, kExpectButtons);
  // Comes after both assignments, or the old sections would be saved.
  settings_save();
  ui_services.request_repaint();
  return true;
}
