#include "ui/app.h"

#include <cstdio>
#include <mutex>

#include "capture/capture.h"
#include "inject/inject.h"
#include "listing/listing.h"
#include "platform/files.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "resources/resources.h"
#include "resources/settings_dialog_table.h"
#include "resources/simulation_dialog_table.h"
#include "serial/channel.h"
#include "ui/paint.h"
#include "ui/settings_dialog.h"
#include "ui/simulation_dialog.h"

MainWindowState main_window;

void open_channels_from_settings() {
  channel_open(Port1, settings.port1_name, settings.baud, settings.data_bits, settings.parity,
               settings.stop_bits);
  channel_open(Port2, settings.port2_name, settings.baud, settings.data_bits, settings.parity,
               settings.stop_bits);
}

void app_start() {
  // Every file of the run is named in the folder the program started in, whatever a file dialog later makes
  // the current folder.
  program_folder_resolve();
  std::snprintf(main_window.class_name, sizeof main_window.class_name, "%s", kWindowClassName);
  main_window.closing.store(0);
  capture_init();
  listing_spill_start();
  screen_init();
  last_painted_top = -1;
  settings_load();
  format_window_title(main_window.window_title);
  clock_elapsed_us(true);
  inject_init();
  {
    std::lock_guard<std::mutex> hold(channel_sequence_lock);
    open_channels_from_settings();
  }
  udp_server_start();
}

bool window_on_close() {
  if (main_window.closing.exchange(1) != 0) return false;
  // File sending and replays end first, between two bytes or in their wait, so that none sends to a
  // closing port or appends to the capture store while the listing is written.
  inject_stop();
  {
    std::lock_guard<std::mutex> hold(channel_sequence_lock);
    channel_close(Port1);
    channel_close(Port2);
    // Inside the sequence, so that no remote COM can reopen the ports between their close and the stop.
    udp_server_stop();
  }
  settings_save();
  // The stores that filled during the run are written first, so the listings follow each other in LOGS/.
  listing_spill_stop();
  listing_write();
  logs_rotate(kListingsKept);
  return true;
}

void window_on_activate(bool active) {
  if (!active) return;
  screen.repaint.store(2, std::memory_order_release);
  ui_services.request_repaint();
}

void window_on_key_down(int32_t key) {
  scroll_by_key(key);
  ui_services.request_repaint();
}

bool window_on_char(uint8_t character) {
  if (character == 27) return true;
  key_inject(character);
  return false;
}

void window_on_timer() {
  screen_render_backlog();
  // Only new content becomes a repaint request; a tick with nothing new writes nothing the renderers share.
  int32_t expected = 1;
  if (screen.repaint.load(std::memory_order_relaxed) == 1 &&
      screen.repaint.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    ui_services.request_repaint();
  }
}

void window_on_scroll_bar(int32_t code, int32_t position) {
  scroll_by_bar(code, position);
  ui_services.request_repaint();
}

void window_on_wheel(int32_t delta) {
  scroll_by_wheel(delta);
  ui_services.request_repaint();
}

bool window_on_command(int32_t command) {
  switch (command) {
    case CommandSettings:
      ui_services.run_dialog(kSettingsDialog, settings_dialog);
      return true;
    case CommandRts:
      channel_toggle_rts(Port1);
      channel_toggle_rts(Port2);
      screen_put_rts_line();
      ui_services.request_repaint();
      return true;
    case CommandDtr:
      channel_toggle_dtr(Port1);
      channel_toggle_dtr(Port2);
      screen_put_dtr_line();
      ui_services.request_repaint();
      return true;
    case CommandSendFile:
      inject_start(send_file_thread);
      return true;
    case CommandReset:
      screen_reset();
      ui_services.request_repaint();
      return true;
    case CommandSimulation:
      // The replay starts after the dialog by OK or Cancel alike, with the sections as stored; not when the
      // window began closing meanwhile.
      ui_services.run_dialog(kSimulationDialog, simulation_dialog);
      if (main_window.closing.load() == 0) inject_start(simulation_thread);
      return true;
    default:
      return false;
  }
}
