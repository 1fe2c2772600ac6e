// kasamon.exe: the two-port serial line monitor for Windows. Takes no arguments; its configuration is
// setup.dat in the current folder.
#include <windows.h>

#include "ui/win32/main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  return app_main(instance, previous, command_line, show);
}
