#include "ui/win32/cp1250.h"

#include <cstring>

void cp1250_widen(const char* bytes, int length, WCHAR* dest) {
  if (length <= 0) return;
  // A single-byte code page: every byte is one character, the five the code page leaves unassigned the
  // control characters of the same value.
  if (MultiByteToWideChar(kCodePage1250, 0, bytes, length, dest, length) != length) {
    for (int i = 0; i < length; ++i) dest[i] = static_cast<unsigned char>(bytes[i]);
  }
}

std::wstring cp1250_decode(const char* text) {
  std::wstring wide(std::strlen(text), L'\0');
  cp1250_widen(text, static_cast<int>(wide.size()), wide.data());
  return wide;
}

int cp1250_encode(WCHAR c) {
  char byte = 0;
  BOOL lacking = FALSE;
  const int n = WideCharToMultiByte(kCodePage1250, WC_NO_BEST_FIT_CHARS, &c, 1, &byte, 1, nullptr, &lacking);
  return n == 1 && !lacking ? static_cast<unsigned char>(byte) : -1;
}
