#include "ui/win32/main_window.h"

#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "presentation/screen.h"
#include "resources/resources.h"
#include "platform/clock.h"
#include "platform/word_wait.h"
#include "services/ui_requests.h"
#include "services/ui_services.h"
#include "ui/app.h"
#include "ui/paint.h"
#include "ui/win32/cp1250.h"
#include "ui/win32/dialog_builder.h"
#include "ui/win32/gdi_canvas.h"

// [SECTION] services
//
// A capturing thread must never wait for the window thread, and nothing on its per-byte path allocates: a
// repaint request or a scroll-bar setting from another thread is left in the request queue, and the window
// thread takes it up at a timer tick (1 ms, or the coarser tick the system grants). The page is drawn at most once
// a display frame: a repaint request waits for the first tick a frame after the last paint; so does a
// scroll-bar setting made by the timer's own rendering. Other scroll-bar settings on the window thread take
// effect at once. Message boxes that are not waited for, the boxes and open-file dialogs that workers wait
// for, and titles set from other threads come through the request queue, which the timer's tick drains;
// nothing here is ever sent to the window thread.
namespace {

constexpr int kDefaultWidth = 900;  // the default frame at 96 dots an inch
constexpr int kDefaultHeight = 640;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 1;
constexpr UINT kWakeMessage = WM_APP + 2;  // a sleeping window woken from another thread
constexpr int kIconResource = 131;

std::atomic<HWND> window_target{nullptr};
int64_t last_paint_us = 0;  // the counter at the last paint; window thread only; 0 before the first paint
HACCEL accelerators = nullptr;

// The window's scale: the dots an inch of the monitor it is on, as the system reports them to a program that
// scales itself (its manifest says so), and a change of them with WM_DPICHANGED. Window thread only.
using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
GetDpiForWindowCall get_dpi_for_window = nullptr;  // user32's, from Windows 10 (1607) on; found at start-up
int window_dpi = kPageDpi;

// The page as last drawn, kept from one paint to the next (a paint may leave the page as it was).
HDC surface_dc = nullptr;
HBITMAP surface = nullptr;
HGDIOBJ surface_before = nullptr;
SIZE surface_size{};

// On the window thread, outside every core lock: the scroll-bar setting last recorded, if any is new.
void show_scroll_bar(HWND window) {
  int32_t position = 0;
  int32_t range_max = 0;
  if (!ui_take_scroll_bar(&position, &range_max)) return;
  SCROLLINFO bar;
  std::memset(&bar, 0, sizeof bar);
  bar.cbSize = sizeof bar;
  bar.fMask = SIF_RANGE | SIF_POS;
  bar.nMin = 0;
  bar.nMax = range_max;
  bar.nPos = position;
  SetScrollInfo(window, SB_VERT, &bar, TRUE);
}


void show_box(const char* text, const char* caption, bool owned) {
  MessageBoxW(owned ? window_target.load(std::memory_order_acquire) : nullptr, cp1250_decode(text).c_str(),
              cp1250_decode(caption).c_str(), MB_OK);
}

// [SECTION] what the window thread shows for others
//
// A box that is not waited for is shown from the window thread's timer tick. File sending and the replay
// wait on their own threads, in the request queue, for a box or an open-file dialog that the window thread
// shows (the window goes on meanwhile); the close releases every such wait, and from then on no worker waits
// at all.

// Window thread: the file the operator chose in the open-file dialog, or "" for none. The dialog may leave
// another folder current (OFN_NOCHANGEDIR has no effect on it); setup.dat and the listings are named in the
// program's folder all the same.
std::string chosen_file(const UiRequest& request) {
  // The file types as "name\0pattern\0...", ended by the string's own NUL.
  std::string filters;
  for (int32_t i = 0; i < request.filter_count; ++i) {
    filters.append(request.filters[i].name).push_back('\0');
    filters.append(request.filters[i].pattern).push_back('\0');
  }
  char path[MAX_PATH] = "";
  OPENFILENAMEA dialog;
  std::memset(&dialog, 0, sizeof dialog);
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_target.load(std::memory_order_acquire);
  dialog.lpstrFilter = filters.empty() ? nullptr : filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = sizeof path;
  dialog.lpstrTitle = request.caption[0] == '\0' ? nullptr : request.caption;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  return GetOpenFileNameA(&dialog) ? std::string(path) : std::string();
}

// Window thread, at a timer tick: shows each request waiting and answers it once it has been dismissed.
void show_requests(HWND window) {
  UiRequest request;
  uint64_t id = 0;
  while (ui_request_take(&request, &id)) {
    switch (request.kind) {
      case UiRequestTitle:
        SetWindowTextW(window, cp1250_decode(request.text).c_str());
        ui_request_answer(id, nullptr);
        break;
      case UiRequestChooseFile:
        ui_request_answer(id, chosen_file(request).c_str());
        break;
      case UiRequestOutput:
        std::printf("%s\n", request.text);
        std::fflush(stdout);
        ui_request_answer(id, nullptr);
        break;
      default:
        show_box(request.text, request.caption, request.owned);
        ui_request_answer(id, nullptr);
        if (!request.waited) ui_warning_dismissed();  // a box nobody waits for is a warning
        break;
    }
  }
}

// A box waited for on the window thread, or with no window, is shown where it is asked for; one waited for
// on a worker is shown by the window thread while the worker waits; one that is not waited for is queued for
// the window thread, which shows it while capture goes on.
void win32_message_box(const char* text, const char* caption, bool owned, bool wait) {
  const HWND window = window_target.load(std::memory_order_acquire);
  if (wait && (window == nullptr || ui_on_window_thread())) {
    show_box(text, caption, owned);
    return;
  }
  ui_request_box(text, caption, owned, wait);
}

bool win32_window_rect(WindowRect* out) {
  const HWND window = window_target.load(std::memory_order_acquire);
  RECT frame;
  if (window == nullptr || !GetWindowRect(window, &frame)) return false;
  *out = {frame.left, frame.top, frame.right, frame.bottom};
  return true;
}

void win32_set_title(const char* title) {
  if (ui_on_window_thread()) {
    const HWND window = window_target.load(std::memory_order_acquire);
    if (window != nullptr) SetWindowTextW(window, cp1250_decode(title).c_str());
    return;
  }
  ui_request_title(title);
}

// A dialog runs on the calling thread (the window thread; capturing threads never call this), owned by the
// main window: the window's own messages go on being handled by the dialog's loop.
int32_t win32_run_dialog(const DialogTemplate& dialog, const DialogProcedure& procedure) {
  const HWND window = window_target.load(std::memory_order_acquire);
  return window != nullptr ? dialog_run(dialog, procedure, window) : kDialogCancel;
}

// [SECTION] resources: the icon, and the menu bar and the accelerators made in memory

// Icon 131 at `size` pixels.
HICON window_icon(HINSTANCE instance, int size) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, 0));
}

HMENU make_menu_bar() {
  const HMENU bar = CreateMenu();
  if (bar == nullptr) return nullptr;
  for (const MenuCommand& entry : kMenuBar) {
    AppendMenuW(bar, MF_STRING, static_cast<UINT_PTR>(entry.command), cp1250_decode(entry.text).c_str());
  }
  return bar;
}

// Alt with each character (a character, not a virtual key) issues the accelerator command.
HACCEL make_accelerators() {
  ACCEL entries[sizeof kAcceleratorChars];
  int n = 0;
  for (char c : kAcceleratorChars) {
    entries[n++] = {FALT, static_cast<WORD>(static_cast<unsigned char>(c)), static_cast<WORD>(CommandAccelerator)};
  }
  return CreateAcceleratorTableW(entries, n);
}

// [SECTION] painting

// The dots an inch of the screen as a whole: the one scale of Windows 7 and 8, where a window's own is not
// asked for.
int system_dpi() {
  const HDC screen_dc = GetDC(nullptr);
  const int dpi = screen_dc != nullptr ? GetDeviceCaps(screen_dc, LOGPIXELSY) : kPageDpi;
  if (screen_dc != nullptr) ReleaseDC(nullptr, screen_dc);
  return dpi > 0 ? dpi : kPageDpi;
}

int dpi_of(HWND window) {
  const UINT dpi = get_dpi_for_window != nullptr ? get_dpi_for_window(window) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : system_dpi();
}

// Whether a paint is due now: always before the first one.
bool frame_due() { return last_paint_us == 0 || paint_due((platform_clock_now_us() - last_paint_us) / 1000); }

void release_surface() {
  if (surface_dc == nullptr) return;
  SelectObject(surface_dc, surface_before);
  DeleteObject(surface);
  DeleteDC(surface_dc);
  surface_dc = nullptr;
  surface = nullptr;
}

// The surface for a client area of `width` x `height`: kept while the size stays, made afresh (all page
// ground) when it changes. False when it cannot be made.
bool surface_for(HDC window_dc, int width, int height) {
  if (surface_dc != nullptr && surface_size.cx == width && surface_size.cy == height) return true;
  release_surface();
  surface_dc = CreateCompatibleDC(window_dc);
  surface = CreateCompatibleBitmap(window_dc, width, height);
  if (surface_dc == nullptr || surface == nullptr) {
    if (surface != nullptr) DeleteObject(surface);
    if (surface_dc != nullptr) DeleteDC(surface_dc);
    surface_dc = nullptr;
    surface = nullptr;
    return false;
  }
  surface_before = SelectObject(surface_dc, surface);
  surface_size = {width, height};
  const RECT whole = {0, 0, width, height};
  const HBRUSH ground = CreateSolidBrush(kColourPageGround);
  FillRect(surface_dc, &whole, ground);
  DeleteObject(ground);
  return true;
}

void on_paint(HWND window) {
  last_paint_us = platform_clock_now_us();
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // The page is drawn into the kept surface, then put on the window in one step.
  const bool kept = width > 0 && height > 0 && surface_for(dc, width, height);
  // The page is laid out at 96 dots an inch and drawn at the window's scale.
  GdiCanvas canvas;
  gdi_canvas_begin(canvas, kept ? surface_dc : dc, window_dpi);
  paint_window(canvas.table, WindowRect{0, 0, gdi_to_page(width, window_dpi), gdi_to_page(height, window_dpi)});
  gdi_canvas_end(canvas);
  if (kept) BitBlt(dc, 0, 0, width, height, surface_dc, 0, 0, SRCCOPY);
  EndPaint(window, &paint);
}

// [SECTION] window procedure

void on_timer(HWND window) {
  window_on_timer();
  show_requests(window);
  bool showed = false;
  if (frame_due()) {
    showed = ui_scroll_bar_asked();
    show_scroll_bar(window);
    if (ui_take_repaint()) {
      InvalidateRect(window, nullptr, FALSE);
      showed = true;
    }
  }
  if (window_tick_done(showed)) KillTimer(window, kTimerId);
}

// Any thread: a sleeping window is woken by a message of its own, which starts its timer again.
void win32_wake_window() {
  if (const HWND window = window_target.load(std::memory_order_acquire)) PostMessageW(window, kWakeMessage, 0, 0);
}

// The thumb position of a scroll-bar message in full 32 bits (the message itself carries 16).
int32_t thumb_position(HWND window, WPARAM wparam) {
  const int code = LOWORD(wparam);
  if (code != SB_THUMBTRACK && code != SB_THUMBPOSITION) return HIWORD(wparam);
  SCROLLINFO bar;
  std::memset(&bar, 0, sizeof bar);
  bar.cbSize = sizeof bar;
  bar.fMask = SIF_TRACKPOS;
  return GetScrollInfo(window, SB_VERT, &bar) ? bar.nTrackPos : HIWORD(wparam);
}

void on_close(HWND window) {
  KillTimer(window, kTimerId);
  if (!window_on_close()) return;  // the close sequence is already running
  DestroyWindow(window);
}

// The console the program was started from is closed, or Ctrl+C or Ctrl+Break is typed in it, or the session
// ends: the window closes as its close box does, with nobody there to answer its boxes. The system ends the
// process once this returns (for a closed console, after about 5 s at most), so it waits for the close.
// Runs on a thread the system starts.
BOOL WINAPI on_console_event(DWORD) {
  const HWND window = window_target.load(std::memory_order_acquire);
  if (window == nullptr) return FALSE;
  app_state.unattended.store(1);
  PostMessageA(window, WM_CLOSE, 0, 0);
  const ULONGLONG until = GetTickCount64() + 4500;
  while (app_state.closed.load(std::memory_order_acquire) == 0 && GetTickCount64() < until) {
    word_wait_for(app_state.closed, 0, 100);
  }
  return TRUE;
}

}  // namespace

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      on_paint(window);
      return 0;
    case WM_CLOSE:
      on_close(window);
      return 0;
    case WM_SIZE:
      // The window drawn in full again: the skip rule would leave a grown window's new part unpainted.
      window_on_resized();
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale, or the scale changed: the frame the system suggests keeps the
      // window's size as it looked, and the page is drawn afresh at the new scale.
      window_dpi = HIWORD(wparam);
      const RECT& frame = *reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      window_on_resized();
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end: the close runs at WM_ENDSESSION
    case WM_ENDSESSION:
      // The process ends once this returns: the capture is kept first, with nobody there for the boxes.
      if (wparam == TRUE) {
        app_state.unattended.store(1);
        on_close(window);
      }
      return 0;
    case WM_DESTROY:
      window_target.store(nullptr, std::memory_order_release);
      release_surface();
      PostQuitMessage(0);
      return 0;
    case WM_NCACTIVATE:
      // Never passed on: activation only forces a full repaint.
      window_on_activate(wparam == TRUE);
      return TRUE;
    case WM_KEYDOWN:
      window_on_key_down(static_cast<int32_t>(wparam));
      show_scroll_bar(window);
      return 0;
    case WM_CHAR: {
      // The character's byte in Windows-1250; one the code page lacks is not typed.
      const int byte = cp1250_encode(static_cast<WCHAR>(wparam));
      if (byte >= 0 && window_on_char(static_cast<uint8_t>(byte))) SendMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    }
    case WM_TIMER:
      on_timer(window);
      return 0;
    case kWakeMessage:
      if (ui_window_take_wake() && app_state.closing.load() == 0) {
        SetTimer(window, kTimerId, kTimerPeriodMs, nullptr);
        on_timer(window);
      }
      return 0;
    case WM_VSCROLL:
      window_on_scroll_bar(LOWORD(wparam), thumb_position(window, wparam));
      show_scroll_bar(window);
      return 0;
    case WM_MOUSEWHEEL:
      window_on_wheel(GET_WHEEL_DELTA_WPARAM(wparam));
      show_scroll_bar(window);
      return 0;
    case WM_COMMAND:
      if (window_on_command(LOWORD(wparam))) {
        show_scroll_bar(window);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// [SECTION] start-up and the message loop

int app_main(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  ui_requests_start(win32_wake_window);
  ui_services_install({ui_request_repaint, ui_request_scroll_bar, win32_message_box, win32_window_rect,
                       win32_set_title, win32_run_dialog, ui_request_file, ui_requests_release});
  if (!app_start()) {
    show_box(app_state.refusal, "Uwaga", false);
    return 1;
  }

  WNDCLASSEXW window_class;
  std::memset(&window_class, 0, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = main_window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = window_icon(instance, GetSystemMetrics(SM_CXICON));
  window_class.hIconSm = window_icon(instance, GetSystemMetrics(SM_CXSMICON));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = nullptr;
  const std::wstring class_name = cp1250_decode(app_state.class_name);
  window_class.lpszClassName = class_name.c_str();
  RegisterClassExW(&window_class);

  // The frame the settings keep (in the screen's pixels, as the window had it; the default size at the
  // screen's scale), brought onto the screen nearest its place. The system's default place is CW_USEDEFAULT.
  get_dpi_for_window = reinterpret_cast<GetDpiForWindowCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const int screen_dpi = system_dpi();
  WindowFrame frame =
      window_frame_from_settings(gdi_to_device(kDefaultWidth, screen_dpi), gdi_to_device(kDefaultHeight, screen_dpi));
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  const POINT place = frame.default_place ? POINT{0, 0} : POINT{frame.x, frame.y};
  if (GetMonitorInfoW(MonitorFromPoint(place, MONITOR_DEFAULTTONEAREST), &screen)) {
    const RECT& room = screen.rcWork;
    window_frame_onto_screen(frame, {room.left, room.top, room.right, room.bottom});
  }
  const int x = frame.default_place ? CW_USEDEFAULT : frame.x;
  const int y = frame.default_place ? CW_USEDEFAULT : frame.y;
  const HWND window = CreateWindowExW(0, class_name.c_str(), cp1250_decode(app_state.window_title).c_str(),
                                      WS_OVERLAPPEDWINDOW | WS_VSCROLL, x, y, frame.width, frame.height, nullptr,
                                      make_menu_bar(), instance, nullptr);
  if (window == nullptr) return 0;
  window_dpi = dpi_of(window);
  SetScrollRange(window, SB_VERT, 0, 100, FALSE);
  ShowWindow(window, show);
  UpdateWindow(window);
  window_target.store(window, std::memory_order_release);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  accelerators = make_accelerators();
  SetTimer(window, kTimerId, kTimerPeriodMs, nullptr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (accelerators != nullptr && TranslateAcceleratorW(message.hwnd, accelerators, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
