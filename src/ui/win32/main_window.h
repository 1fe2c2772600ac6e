// The main window on Win32: the class "BRENTIK" with its icon, the six-command menu bar, the accelerators,
// the 1 ms timer and the window procedure that turns the window's messages into the app's handlers. It
// implements the UiServices table for the core. Runs on the window thread; the services may be called from
// any thread, and none that a capturing thread calls waits for the window thread.
#pragma once

#include <windows.h>

// The program: the services installed, the app started (settings, clock, both ports), the window made from
// the settings and shown, the timer started, the message loop run to its end. 0 when the window cannot be
// made; otherwise the quit message's value.
int app_main(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
