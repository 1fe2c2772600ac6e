#include "ui/qt/cp1250.h"

#include <cstdint>

#include "presentation/code_page.h"

QString cp1250_decode(const char* bytes, int length) {
  QString text(length, Qt::Uninitialized);
  QChar* out = text.data();
  for (int i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    out[i] = QChar(cp1250_char(b));
  }
  return text;
}

int cp1250_encode(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return u;
  for (int i = 0; i < 128; ++i) {
    if (kCp1250High[i] == u) return 0x80 + i;
  }
  return -1;
}
