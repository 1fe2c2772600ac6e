// Key presses in the app's terms: the virtual-key code the app acts on, and the bytes a key types.
#include <QKeyEvent>

#include "ui/paint.h"
#include "ui/qt/cp1250.h"
#include "ui/qt/front_end.h"

int32_t virtual_key(int key) {
  switch (key) {
    case Qt::Key_PageUp: return kKeyPageUp;
    case Qt::Key_PageDown: return kKeyPageDown;
    case Qt::Key_End: return kKeyEnd;
    case Qt::Key_Home: return kKeyHome;
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Up: return kKeyUp;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_Down: return kKeyDown;
    default: break;
  }
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  return 0;
}

// The single-byte characters a key press types, as the Windows keyboard gives them: Enter 13, Backspace 8,
// Tab 9, ESC 27, Ctrl with a letter 1 to 26, otherwise the printable characters of the key's text that the
// code page holds. Ctrl with any other key types nothing.
int typed_bytes(const QKeyEvent* event, uint8_t* out, int room) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool alt = event->modifiers() & Qt::AltModifier;
  const int key = event->key();
  switch (key) {
    case Qt::Key_Escape: out[0] = 27; return 1;
    case Qt::Key_Return:
    case Qt::Key_Enter: out[0] = 13; return 1;
    case Qt::Key_Backspace: out[0] = 8; return 1;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: out[0] = 9; return 1;
    default: break;
  }
  if (ctrl && !alt) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
      out[0] = static_cast<uint8_t>(key - Qt::Key_A + 1);
      return 1;
    }
    return 0;
  }
  int n = 0;
  for (QChar c : event->text()) {
    const int byte = cp1250_encode(c);
    if (byte < 0x20 || byte == 0x7F || n == room) continue;
    out[n++] = static_cast<uint8_t>(byte);
  }
  return n;
}
