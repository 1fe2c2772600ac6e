// The program's one main window, seen from the core: start-up, the handlers a front-end calls for what
// happens to the window, and the close sequence. The handlers run on the window thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "config/settings.h"
#include "platform/files.h"
#include "services/ui_services.h"
#include "ui/canvas.h"

constexpr size_t kClassNameSize = 1000;

// The program's state beside its window (the front-ends' window classes are their own): written by app_start
// and window_on_close on the window thread; the front-end reads the two texts when it makes the window.
struct AppState {
  char class_name[kClassNameSize];
  char window_title[kWindowTitleSize];
  std::atomic<int32_t> closing;  // 1 once the close sequence has begun
  // 1 when nobody may be there to answer the close's boxes (a signal asked for it, the process is
  // exiting): the close reports without waiting and keeps the capture where it can. Any thread.
  std::atomic<int32_t> unattended;
  std::atomic<int32_t> started;  // 1 once app_start has run
  std::atomic<int32_t> closed;   // 1 once the close sequence has run to its end (woken with word_wake_all)
  bool exit_handled;             // the exit's close is registered (once a process)
  FileHandle folder_lock = kFileInvalid;  // the program's folder's lock, held from app_start to the close's end
  char refusal[kFilePathSize + 200];  // why app_start refused to start: the text the front-end shows
};

// The lock file in the program's folder: held by the program that owns the folder.
constexpr const char* kFolderLockName = "kasamon.lock";

extern AppState app_state;

// Start-up before the window exists: the program's folder taken from the current folder and locked, the class
// name, the store and the screen cleared (following on), the renderer started, the settings loaded, the title
// formed, the clock and the journal started, Port1 and then Port2 opened, the UDP control server started when
// the settings ask for it. The ports' and the server's status lines are in the screen buffer before the first
// paint. False, with nothing in the folder touched and `refusal` saying why, when another program holds the
// folder: the front-end shows that and ends without the close sequence.
bool app_start();

// The window's frame as the settings keep it, for the front-end to make the window with: their place, or the
// window system's default where x or y is kWindowDefault; their size, frame included, or the front-end's
// default where the width or height is kWindowDefault or not above 0.
struct WindowFrame {
  bool default_place;  // the window system places the window: x and y are not used
  bool default_size;   // the front-end's default size
  int32_t x, y, width, height;
};
WindowFrame window_frame_from_settings(int32_t default_width, int32_t default_height);
// Brings a frame that no screen can show (a damaged setup.dat) onto `room`, the free area of the screen at
// its place: a size of the settings no larger than it, a place of the settings within it. An empty `room`
// (no screen known) leaves the frame as it is.
void window_frame_onto_screen(WindowFrame& frame, const WindowRect& room);

// Opens Port1, then Port2, with the settings' names and line parameters (the names upper-cased in the
// settings unless they are paths). The caller holds the channel sequence lock.
void open_channels_from_settings();

// The close sequence after the front-end has stopped its timer: both ports closed, the UDP control server
// stopped, the renderer stopped, the settings saved with the window's frame, the listing written and the
// earlier listings rotated, the folder's lock let go. A listing that cannot be written leaves the journal for
// the next start where it holds the whole capture; otherwise the listing is written in the temporary folder.
// A box (a warning nobody waits for when the close is unattended) and standard error say where the capture is. Runs once; false when it had already begun (the
// front-end then keeps the window as it is). The front-end destroys the window after it.
bool window_on_close();

// Activation: a full repaint is forced. Deactivation requests nothing.
void window_on_activate(bool active);
// The window's size or scale changed (a resize, a move to a monitor of other dots an inch): a full repaint
// is forced, as the page drawn last no longer covers the window.
void window_on_resized();
// A key went down: `key` is its virtual-key code; the navigation keys scroll. A repaint follows every key.
void window_on_key_down(int32_t key);
// A typed character as its single-byte code. ESC asks for the window to close (true); every other byte
// goes to key_inject.
bool window_on_char(uint8_t character);
// The timer: turns new content on the screen into one repaint request.
void window_on_timer();
// The end of the front-end's tick, which showed something or not: true when the window now sleeps and the
// front-end stops its timer until a wake-up (services/ui_requests.h). The window sleeps after a few ticks in
// a row that showed nothing, and only while nothing waits for a tick (new content on the screen, a repaint
// held for its frame, a scroll-bar setting, a request), so that a busy line does not put it to sleep between
// its frames.
bool window_tick_done(bool showed);
void window_on_scroll_bar(int32_t code, int32_t position);
void window_on_wheel(int32_t delta);
// A menu or accelerator command. False for a command that is not the window's own (the front-end's default
// handling applies).
bool window_on_command(int32_t command);
