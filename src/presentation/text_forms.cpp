#include "presentation/text_forms.h"

#include <cstdio>

#include "platform/serial.h"

TimeLineRun time_line_run;

uint8_t printable_char(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0D: case 0x1A: case 0x80: case 0xFF:
      return '.';
    default:
      return byte;
  }
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char* append(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

}  // namespace

// Only the elapsed value goes through the formatter (its rounding is the listing's); the fixed pieces are
// copied, which keeps a line near the cost of one conversion.
void format_time_line(char* dest, int32_t index, const CaptureRecord& record) {
  if (index == 0) time_line_run.run_count = 0;
  const bool modem = kind_is_modem(record.kind);
  char* at = dest;
  if (modem) {
    at = append(at, "     ");
  } else {
    *at++ = kHexDigits[record.value >> 4];
    *at++ = kHexDigits[record.value & 0xF];
    *at++ = ' ';
    *at++ = ' ';
    *at++ = static_cast<char>(printable_char(record.value));
  }

  const int64_t e = record.elapsed_us;
  const bool in_ms = e <= 1000000;
  const double value = static_cast<double>(e) * (in_ms ? 0.001 : 0.000001);
  at += std::snprintf(at, kTimeLineMin - (at - dest), " %9.2f", value);
  at = append(at, in_ms ? " ms   " : " s    ");

  const uint32_t s = record.modem_status;
  at = append(at, (s & kModemCts) ? "CTS  " : "---  ");
  at = append(at, (s & kModemDsr) ? "DSR  " : "---  ");
  at = append(at, (s & kModemCd) ? "CD  " : "--  ");
  at = append(at, (s & kModemRing) ? "RING" : "----");
  if (modem) {
    *at = '\0';
    return;
  }

  time_line_run.run_count = time_line_run.run_kind == record.kind ? time_line_run.run_count + 1 : 1;
  time_line_run.run_kind = record.kind;
  at = append(at, "   ");
  char digits[12];
  int n = 0;
  uint32_t count = static_cast<uint32_t>(time_line_run.run_count);
  do {
    digits[n++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
}
