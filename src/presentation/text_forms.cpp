#include "presentation/text_forms.h"

#include <cmath>
#include <cstdio>


TimeLineRun time_line_run;

uint8_t printable_char(uint8_t byte) {
  switch (byte) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0D: case 0x1A: case 0x80: case 0xFF:
      return '.';
    default:
      return byte;
  }
}

SourceNames source_names(int32_t kind) {
  switch (kind) {
    case KasaByte: case KasaModem: return {"Kasa:     ", "Kasa:", "Kasa:      "};
    case KompByte: case KompModem: return {"Komputer: ", "Komputer:", "Komputer:  "};
    case KlawByte: return {"Klawiatura:", "Klawiatura:", "Klawiatura:  "};
    case UdpByte: return {"UDP:       ", nullptr, nullptr};
    default: return {nullptr, nullptr, nullptr};
  }
}

void put_hex_pair(char* at, uint8_t byte) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  at[0] = kHexDigits[byte >> 4];
  at[1] = kHexDigits[byte & 0x0F];
}

namespace {

char* append(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

// `value` as " %9.2f" writes it, rounding exactly as the formatter does: the decimal nearest to the double's
// exact value, a tie to the even hundredth. d x 100 = t + residual exactly (the residual from a fused
// multiply-add), so the rounding is decided on the exact product, not on its rounded t. Values whose
// hundredths pass 2^52 (none but absurd negative times) go to the formatter itself.
char* append_fixed2(char* at, char* end, double value) {
  const double scaled = std::fabs(value) * 100.0;
  if (!(scaled < 4503599627370496.0)) return at + std::snprintf(at, static_cast<size_t>(end - at), " %9.2f", value);
  const double residual = std::fma(std::fabs(value), 100.0, -scaled);
  const double whole = std::floor(scaled);
  const double above_half = (scaled - whole) - 0.5;  // exact: both lie within one unit of each other
  auto hundredths = static_cast<uint64_t>(whole);
  if (above_half > -residual || (above_half == -residual && (hundredths & 1) != 0)) ++hundredths;

  char digits[24];
  int n = 0;
  digits[n++] = static_cast<char>('0' + hundredths % 10);
  digits[n++] = static_cast<char>('0' + hundredths / 10 % 10);
  digits[n++] = '.';
  uint64_t units = hundredths / 100;
  do {
    digits[n++] = static_cast<char>('0' + units % 10);
    units /= 10;
  } while (units != 0);
  if (std::signbit(value)) digits[n++] = '-';  // as the formatter does, also for -0.00
  *at++ = ' ';
  for (int pad = 9 - n; pad > 0; --pad) *at++ = ' ';
  while (n > 0) *at++ = digits[--n];
  return at;
}

}  // namespace

void format_time_line(char* dest, int32_t index, const CaptureRecord& record, TimeLineRun& run) {
  if (index == 0) run.run_count = 0;
  const bool modem = kind_is_modem(record.kind);
  char* at = dest;
  if (modem) {
    at = append(at, "     ");
  } else {
    put_hex_pair(at, record.value);
    at += 2;
    *at++ = ' ';
    *at++ = ' ';
    *at++ = static_cast<char>(printable_char(record.value));
  }

  const int64_t e = record.elapsed_us;
  const bool in_ms = e <= 1000000;
  const double value = static_cast<double>(e) * (in_ms ? 0.001 : 0.000001);
  at = append_fixed2(at, dest + kTimeLineMin, value);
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

  run.run_count = run.run_kind == record.kind ? run.run_count + 1 : 1;
  run.run_kind = record.kind;
  at = append(at, "   ");
  char digits[12];
  int n = 0;
  uint32_t count = static_cast<uint32_t>(run.run_count);
  do {
    digits[n++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count != 0);
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
}
