#include "ui/app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "capture/capture.h"
#include "inject/inject.h"
#include "listing/journal.h"
#include "listing/listing.h"
#include "platform/files.h"
#include "presentation/screen.h"
#include "remote/udp_server.h"
#include "platform/word_wait.h"
#include "resources/resources.h"
#include "resources/settings_dialog_table.h"
#include "resources/simulation_dialog_table.h"
#include "serial/channel.h"
#include "services/ui_requests.h"
#include "ui/live_messages.h"
#include "ui/paint.h"
#include "ui/settings_dialog.h"
#include "ui/simulation_dialog.h"

AppState app_state;

void open_channels_from_settings() {
  channel_open(Port1, settings.port1_name, settings.baud, settings.data_bits, settings.parity,
               settings.stop_bits);
  channel_open(Port2, settings.port2_name, settings.baud, settings.data_bits, settings.parity,
               settings.stop_bits);
}

namespace {

// The process ends without the close sequence having run (the toolkit's exit when the display is lost):
// it runs now, with nobody there to answer its boxes, so that no thread of ours is left running while the
// process's objects are destroyed and the capture is kept.
void close_at_exit() {
  if (app_state.started.load() == 0 || app_state.closing.load() != 0) return;
  app_state.unattended.store(1);
  window_on_close();
}

// The close's listing could not be made in the program's folder: where the capture is, in a box for the
// operator, or on standard error when nobody may be there to answer one.
void report_close(const ChainClosed& closed, bool unattended) {
  if (closed.as == ChainClosedAs::Listed) return;
  const char* failure = closed.written == ListingWritten::CutShort ? "Blad zapisu LOG-u !!!!" : "Blad otwarcia LOG-u !!!!";
  char text[kFilePathSize + 200];
  if (closed.as == ChainClosedAs::InJournal) {
    std::snprintf(text, sizeof text, "%s\nPrzechwycone dane zostaja w dzienniku %s;\nnastepne uruchomienie w tym folderze "
                  "zrobi z nich LOG.", failure, closed.journal);
  } else if (closed.as == ChainClosedAs::Elsewhere) {
    std::snprintf(text, sizeof text, "%s\nLOG zapisany jako %s", failure, closed.elsewhere);
  } else {
    std::snprintf(text, sizeof text, "%s\nLOG nie zostal zapisany ani tutaj, ani w folderze tymczasowym.", failure);
  }
  if (!unattended) {
    ui_services.message_box(text, "Koniec", false, true);
  } else if (closed.as == ChainClosedAs::InJournal) {
    std::fprintf(stderr, "kasamon: FALDOVA.log could not be written; the capture stays in the journal %s, which "
                 "the next start in this folder turns into a listing\n", closed.journal);
  } else if (closed.as == ChainClosedAs::Elsewhere) {
    std::fprintf(stderr, "kasamon: FALDOVA.log could not be written in this folder; the capture's listing is %s\n",
                 closed.elsewhere);
  } else {
    std::fprintf(stderr, "kasamon: FALDOVA.log could not be written, here or in the temporary folder: the "
                 "capture is lost\n");
  }
}

// The next paint draws the whole page, even where it would show nothing new.
void force_full_repaint() {
  screen.repaint.store(2, std::memory_order_release);
  ui_services.request_repaint();
}

}  // namespace

bool app_start() {
  // Every file of the run is named in the folder the program started in, whatever a file dialog later makes
  // the current folder.
  program_folder_resolve();
  // The folder has one owner: a second program started in it touches nothing there, not even setup.dat.
  FileName lock;
  program_file_name(lock, kFolderLockName);
  if (folder_lock(lock, &app_state.folder_lock) == FolderLock::Held) {
    program_file_name(lock, ".");
    std::snprintf(app_state.refusal, sizeof app_state.refusal,
                  "Folder %s jest uzywany przez inny kasamon.\nZamknij tamten albo uruchom ten w innym folderze.", lock);
    return false;
  }
  std::snprintf(app_state.class_name, sizeof app_state.class_name, "%s", kWindowClassName);
  app_state.closing.store(0);
  app_state.unattended.store(0);
  app_state.closed.store(0);
  capture_init();
  screen_init();
  screen_renderer_start();
  last_painted_top = -1;
  const uint32_t damaged = settings_load();
  if (damaged != 0) {
    char text[kScreenLineChars];
    settings_damage_text(damaged, text, sizeof text);
    screen_put_at_current(text, kColourKasa);
  }
  live_messages_start();
  format_window_title(app_state.window_title);
  // The clock starts with the journal, whose files date the records from it. What an earlier run that ended
  // abnormally left becomes listings first, on the journal's lister, while this run captures.
  clock_elapsed_us(true);
  journal_start();
  if (!app_state.exit_handled) app_state.exit_handled = std::atexit(close_at_exit) == 0;
  app_state.started.store(1);
  inject_init();
  {
    std::lock_guard<SequenceLock> hold(channel_sequence_lock);
    open_channels_from_settings();
  }
  udp_server_start();
  return true;
}

bool window_on_close() {
  if (app_state.closing.exchange(1) != 0) return false;
  // File sending and replays end first, between two bytes or in their wait, so that none sends to a
  // closing port or appends to the capture store while the listing is written.
  inject_stop();
  {
    std::lock_guard<SequenceLock> hold(channel_sequence_lock);
    channel_close(Port1);
    channel_close(Port2);
    // Inside the sequence, so that no remote COM can reopen the ports between their close and the stop.
    udp_server_stop();
  }
  screen_renderer_stop();
  settings_save();
  // The journal takes the last records; the stores that filled during the run become listings first, then
  // the store in use, so that the listings follow each other in LOGS/.
  report_close(journal_close(), app_state.unattended.load() != 0);
  folder_unlock(app_state.folder_lock);
  app_state.folder_lock = kFileInvalid;
  app_state.closed.store(1, std::memory_order_release);
  word_wake_all(app_state.closed);
  return true;
}

void window_on_activate(bool active) {
  if (active) force_full_repaint();
}

void window_on_resized() { force_full_repaint(); }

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
  live_messages_follow();
  // Only new content becomes a repaint request; a tick with nothing new writes nothing the renderers share.
  int32_t expected = 1;
  if (screen.repaint.load(std::memory_order_relaxed) == 1 &&
      screen.repaint.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    ui_services.request_repaint();
  }
}

namespace {

// Ticks in a row that showed nothing before the window sleeps: 200 ms of the Qt window's, about 60 of the
// Win32 window's.
constexpr int32_t kIdleTicksBeforeSleep = 4;
int32_t idle_ticks = 0;  // window thread

bool window_has_work() {
  return screen.repaint.load(std::memory_order_relaxed) == 1 || ui_repaint_asked() || ui_scroll_bar_asked() ||
         ui_request_waiting();
}

}  // namespace

WindowFrame window_frame_from_settings(int32_t default_width, int32_t default_height) {
  WindowFrame frame{};
  frame.default_place = settings.window_x == kWindowDefault || settings.window_y == kWindowDefault;
  frame.default_size = settings.window_width == kWindowDefault || settings.window_height == kWindowDefault ||
                       settings.window_width <= 0 || settings.window_height <= 0;
  frame.x = settings.window_x;
  frame.y = settings.window_y;
  frame.width = frame.default_size ? default_width : settings.window_width;
  frame.height = frame.default_size ? default_height : settings.window_height;
  return frame;
}

void window_frame_onto_screen(WindowFrame& frame, const WindowRect& room) {
  if (room.right <= room.left || room.bottom <= room.top) return;
  if (!frame.default_size) {
    frame.width = std::min(frame.width, room.right - room.left);
    frame.height = std::min(frame.height, room.bottom - room.top);
  }
  if (!frame.default_place) {
    frame.x = std::max(std::min(frame.x, room.right - frame.width), room.left);
    frame.y = std::max(std::min(frame.y, room.bottom - frame.height), room.top);
  }
}

bool window_tick_done(bool showed) {
  idle_ticks = showed ? 0 : idle_ticks + 1;
  if (idle_ticks < kIdleTicksBeforeSleep || !ui_window_sleep(window_has_work)) return false;
  idle_ticks = 0;
  return true;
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
      channels_toggle_rts();
      ui_services.request_repaint();
      return true;
    case CommandDtr:
      channels_toggle_dtr();
      ui_services.request_repaint();
      return true;
    case CommandSendFile:
      inject_start(send_file_thread);
      return true;
    case CommandReset:
      // The records so far go to the journal, which lists them as a full store's; where its file cannot be
      // written, they stay in the store for the close's listing.
      screen_reset(journal_whole());
      ui_services.request_repaint();
      return true;
    case CommandSimulation:
      // The replay starts after the dialog by OK or Cancel alike, with the sections as stored; not when the
      // window began closing meanwhile.
      ui_services.run_dialog(kSimulationDialog, simulation_dialog);
      if (app_state.closing.load() == 0) inject_start(simulation_thread);
      return true;
    default:
      return false;
  }
}
