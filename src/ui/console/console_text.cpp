#include "ui/console/console_parts.h"

#include <cstdio>
#include <cstring>

#include "analysis/analysis.h"
#include "platform/clock.h"
#include "presentation/code_page.h"
#include "presentation/screen.h"

namespace {

// A line of bytes that has had nothing added for this long is ended and printed; later bytes open another.
constexpr int64_t kQuietLineUs = 100000;
// Lines printed at most per look, so that a stop signal is seen in time on a busy line.
constexpr int32_t kLinesALook = 4096;
// Lines copied in one hold of the screen lock, which the capturing threads' rendering waits for.
constexpr int32_t kLinesAHold = 64;

// The width of the source's name before a line of records: the longest name, "Klawiatura", and a space.
constexpr int kSourceWidth = 11;

// A line as text for a terminal or a UTF-8 file: a line of records headed by its source's name, padded to
// kSourceWidth; its characters from the code page to UTF-8, each control byte (which would steer a terminal:
// ESC of a control sequence, BEL, NUL) shown as '.', as the screen shows an unprintable byte; coloured with
// the line's colour 0x00BBGGRR as an ANSI 24-bit foreground on the page's ground when `colour`.
void put_line(std::string& text, const ScreenLine& line, bool colour) {
  size_t length = std::strlen(line.text);
  while (length > 0 && line.text[length - 1] == ' ') --length;  // byte lines are laid out in 255 spaces
  if (colour && length > 0) {
    char escape[64];
    const uint32_t c = line.colour, g = kColourPageGround;
    std::snprintf(escape, sizeof escape, "\x1b[48;2;%u;%u;%um\x1b[38;2;%u;%u;%um", g & 0xFF, (g >> 8) & 0xFF,
                  (g >> 16) & 0xFF, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    text += escape;
  }
  if (line.kind != RecordNone) {
    char name[kSourceWidth + 1];
    std::snprintf(name, sizeof name, "%-*s", kSourceWidth, analysis_source_name(line.kind));
    text += name;
  }
  for (size_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(line.text[i]);
    if (cp1250_is_control(b)) {
      text += '.';
      continue;
    }
    char utf8[3];
    text.append(utf8, static_cast<size_t>(put_cp1250_utf8(utf8, b) - utf8));
  }
  if (colour && length > 0) text += "\x1b[0m";
  text += '\n';
}

}  // namespace

// Prints the lines that are whole: those above the current line, and the current line once nothing more can
// be added to it. A line of bytes quiet for kQuietLineUs is ended first. Returns how long the main thread may
// sleep before it looks again unless woken: 0 while lines wait to be printed, the time until the line in
// progress turns quiet, or -1 (until woken).
int console_follow_screen(ScreenFollower& f, Output& out, bool closing) {
  bool end_line = false;
  int sleep_ms = -1;
  {
    std::lock_guard<SpinLock> hold(screen_lock);
    const bool in_progress = screen.current_used != 0 && screen.column != 0;
    const int64_t now_us = platform_clock_now_us();
    if (closing) {
      end_line = in_progress;
    } else if (in_progress && f.seen_line == screen.current_line && f.seen_record == screen.next_record) {
      end_line = now_us - f.seen_since_us >= kQuietLineUs;
    } else {
      f.seen_line = screen.current_line;
      f.seen_record = screen.next_record;
      f.seen_since_us = now_us;
    }
    if (in_progress && !end_line) {
      const int64_t left_us = f.seen_since_us + kQuietLineUs - now_us;
      sleep_ms = left_us > 0 ? static_cast<int>((left_us + 999) / 1000) : 0;
    }
  }
  if (end_line) screen_end_line();
  std::string text;
  for (int32_t taken = 0;; taken += kLinesAHold) {
    std::lock_guard<SpinLock> hold(screen_lock);
    // A restart of the buffer (its limit, the store's start-over) begins again at its line 0; lines of the
    // old buffer not yet printed are gone with it.
    if (screen.generation != f.generation) {
      f.generation = screen.generation;
      f.next_line = 0;
    }
    const bool current_whole = screen.current_used != 0 && screen.column == 0;
    const int32_t whole = screen.current_line + (current_whole ? 1 : 0);
    if (f.next_line >= whole) break;
    if (taken >= kLinesALook) {
      sleep_ms = 0;
      break;
    }
    for (int32_t n = 0; f.next_line < whole && n < kLinesAHold; ++n) {
      put_line(text, screen_line(f.next_line++), out.colour);
    }
  }
  console_write(out, text);
  return sleep_ms;
}
