// Screen bytes, captured bytes and the program's texts are single-byte Windows-1250 text; the window shows
// and reads them as such. Pure functions, any thread.
#pragma once

#include <QChar>
#include <QString>

QString cp1250_decode(const char* bytes, int length);
inline QString cp1250_decode(const char* text) { return cp1250_decode(text, static_cast<int>(qstrlen(text))); }
// The byte for `c`; -1 when the code page has none.
int cp1250_encode(QChar c);
