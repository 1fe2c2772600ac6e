// Screen bytes, captured bytes and the program's texts are single-byte Windows-1250 text. The Win32 front-end
// hands them to the system's wide (UTF-16) calls in that code page, whatever the system's own, so that the
// page, the title, the boxes, the menu and the dialogs look the same on a system of any locale (as on Linux).
// Pure functions, any thread.
#pragma once

#include <windows.h>

#include <string>

constexpr UINT kCodePage1250 = 1250;

// `length` bytes as UTF-16 into `dest`, which has room for `length` characters (one for each byte).
void cp1250_widen(const char* bytes, int length, WCHAR* dest);
// A NUL-terminated text as UTF-16.
std::wstring cp1250_decode(const char* text);
// The byte for `c`; -1 when the code page has none.
int cp1250_encode(WCHAR c);
