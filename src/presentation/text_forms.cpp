#include "presentation/text_forms.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

TimeLineRun time_line_run;

namespace {

constexpr KindForms kKindForms[] = {
    /* RecordNone */ {RecordNone, kColourBlack, nullptr, nullptr, nullptr},
    /* KasaByte */ {KasaByte, kColourKasa, "Kasa:     ", "Kasa:", "Kasa:      "},
    /* KompByte */ {KompByte, kColourKomp, "Komputer: ", "Komputer:", "Komputer:  "},
    /* KlawByte */ {KlawByte, kColourBlack, "Klawiatura:", "Klawiatura:", "Klawiatura:  "},
    /* KasaModem */ {KasaByte, kColourKasa, "Kasa:     ", "Kasa:", "Kasa:      "},
    /* KompModem */ {KompByte, kColourKomp, "Komputer: ", "Komputer:", "Komputer:  "},
    /* UdpByte */ {UdpByte, kColourBlack, "UDP:       ", nullptr, nullptr},
};
static_assert(std::size(kKindForms) == UdpByte + 1, "one row a kind");

}  // namespace

const KindForms& kind_forms(int32_t kind) {
  return kind > RecordNone && kind <= UdpByte ? kKindForms[kind] : kKindForms[RecordNone];
}

namespace {

// Every number below 100 as its two decimal digits: numbers are written two digits a step.
constexpr std::array<std::array<char, 2>, 100> kDigitPairs = [] {
  std::array<std::array<char, 2>, 100> pairs{};
  for (int n = 0; n < 100; ++n) pairs[n] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  return pairs;
}();

// How many decimal digits `value` has.
int decimal_digits(uint64_t value) {
  int n = 1;
  for (uint64_t power = 10; n < 20 && value >= power; power *= 10) ++n;
  return n;
}

// Writes the `n` decimal digits of `value` at `at`, in place from the last (no NUL), and returns their end.
char* put_digits(char* at, uint64_t value, int n) {
  char* end = at + n;
  for (char* d = end; d - at >= 2; value /= 100) {
    d -= 2;
    std::memcpy(d, kDigitPairs[value % 100].data(), 2);
  }
  if (n % 2 != 0) *at = static_cast<char>('0' + value);
  return end;
}

// `hundredths` / 100 as " %9.2f" lays it out: a space, then the units, a point and two decimals right-aligned
// in nine places, a minus sign before them when `negative`.
char* put_hundredths(char* at, uint64_t hundredths, bool negative) {
  const uint64_t units = hundredths / 100;
  const int unit_digits = decimal_digits(units);
  const int n = (negative ? 1 : 0) + unit_digits + 3;
  // The space and the padding in one store; a wider number starts where the padding would.
  std::memset(at, ' ', 10);
  at += n < 9 ? 10 - n : 1;
  if (negative) *at++ = '-';
  at = put_digits(at, units, unit_digits);
  *at = '.';
  std::memcpy(at + 1, kDigitPairs[hundredths % 100].data(), 2);
  return at + 3;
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
  return put_hundredths(at, hundredths, std::signbit(value));  // as the formatter does, also for -0.00
}

// The elapsed value of `e` microseconds in milliseconds (`in_ms`) or seconds, as " %9.2f" writes e x 0.001 or
// e x 0.000001. For a positive e below 2^40 the double lies within far less than a microsecond of the exact
// quotient, so the hundredth nearest to it is the integer one, unless e lies exactly halfway between two
// hundredths: only then (and for other values) is the double itself rounded.
char* put_elapsed(char* at, char* end, int64_t e, bool in_ms) {
  const int64_t per_hundredth = in_ms ? 10 : 10000;
  if (e > 0 && e < (int64_t{1} << 40)) {
    // Each unit divides by its constant, which the compiler turns into a multiplication.
    const int64_t whole = in_ms ? e / 10 : e / 10000;
    const int64_t rest = e - whole * per_hundredth;
    if (2 * rest != per_hundredth) {
      return put_hundredths(at, static_cast<uint64_t>(whole + (2 * rest > per_hundredth ? 1 : 0)), false);
    }
  }
  return append_fixed2(at, end, static_cast<double>(e) * (in_ms ? 0.001 : 0.000001));
}

}  // namespace

namespace {

// Copies the `N` characters of a literal (its NUL left behind) to `at`: a fixed-size copy.
template <size_t N>
char* put(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}

// The four lamps of each status word's bits 0x10 CTS, 0x20 DSR, 0x40 RING and 0x80 CD, in the order the line
// shows them, each absent lamp as many dashes as its name has letters: 18 characters, no NUL.
constexpr int kLampsText = 18;
using LampsText = std::array<char, kLampsText>;
constexpr std::array<LampsText, 16> kLamps = [] {
  std::array<LampsText, 16> all{};
  for (uint32_t bits = 0; bits < 16; ++bits) {
    const uint32_t s = bits << 4;
    const char* parts[] = {(s & kModemCts) ? "CTS  " : "---  ", (s & kModemDsr) ? "DSR  " : "---  ",
                           (s & kModemCd) ? "CD  " : "--  ", (s & kModemRing) ? "RING" : "----"};
    int n = 0;
    for (const char* part : parts) {
      for (; *part != '\0'; ++part) all[bits][n++] = *part;
    }
  }
  return all;
}();

}  // namespace

char* put_count(char* at, uint32_t count) { return put_digits(at, count, decimal_digits(count)); }

int format_time_line(char* dest, int32_t index, const CaptureRecord& record, TimeLineRun& run) {
  if (index == 0) run.run_count = 0;
  const bool modem = kind_is_modem(record.kind);
  char* at = dest;
  if (modem) {
    at = put(at, "     ");
  } else {
    put_hex_pair(at, record.value);
    at[2] = ' ';
    at[3] = ' ';
    at[4] = static_cast<char>(printable_char(record.value));
    at += 5;
  }

  // Bytes read together carry no time of their own: the commonest line, written without arithmetic.
  const int64_t e = record.elapsed_us;
  if (e == 0) {
    at = put(at, "      0.00 ms   ");
  } else {
    const bool in_ms = e <= 1000000;
    at = put_elapsed(at, dest + kTimeLineMin, e, in_ms);
    at = in_ms ? put(at, " ms   ") : put(at, " s    ");
  }

  std::memcpy(at, kLamps[(record.modem_status >> 4) & 0xF].data(), kLampsText);
  at += kLampsText;
  if (!modem) {
    run.run_count = run.run_kind == record.kind ? run.run_count + 1 : 1;
    run.run_kind = record.kind;
    at = put_count(put(at, "   "), static_cast<uint32_t>(run.run_count));
  }
  *at = '\0';
  return static_cast<int>(at - dest);
}

namespace {

// A run count's decimal text in the low bytes of a word, its last digit lowest, for counts of up to 8 digits:
// raised by one in the word itself, without reading back text just written.
struct CountText {
  uint64_t word;
  int length;
};

bool count_text_set(CountText& t, uint32_t count) {
  char digits[10];
  const int length = static_cast<int>(put_count(digits, count) - digits);
  if (length > 8) return false;
  t.word = 0;
  for (int i = 0; i < length; ++i) t.word |= uint64_t{static_cast<uint8_t>(digits[length - 1 - i])} << (8 * i);
  t.length = length;
  return true;
}

// The text of the count after `count` - 1, whose text `t` holds: the nines at its end turn to zeros and the
// digit before them rises by one; all nines, it takes one digit more.
bool count_text_next(CountText& t, uint32_t count) {
  constexpr uint64_t kNines = 0x3939393939393939u;
  constexpr uint64_t kZeros = 0x3030303030303030u;
  const int nines = std::countr_zero(t.word ^ kNines) / 8;  // bytes past the length are never '9'
  if (nines >= t.length) return count_text_set(t, count);
  const uint64_t low = nines == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * nines);
  t.word = (t.word & ~low) + (kZeros & low) + (uint64_t{1} << (8 * nines));
  return true;
}

// The count's characters in the order they are read, in the low bytes of a word.
uint64_t count_text_chars(const CountText& t) { return __builtin_bswap64(t.word) >> (8 * (8 - t.length)); }

}  // namespace

int32_t format_time_lines_of_kind(char* dest, int32_t index, const CaptureRecord* records, int32_t max,
                                  TimeLineRun& run, size_t* written) {
  char* at = dest;
  const int32_t kind = max > 0 ? records[0].kind : RecordNone;
  // The line of a byte read together with the one before it (no time of its own, the same lamps, the next
  // count of the same run) is the line before with its byte and its count changed: the common part is kept
  // here, the count as text raised in place.
  constexpr int kCommon = 5 + 16 + kLampsText + 3;  // byte, time, lamps, and the gap before the count
  char common[kCommon];
  uint32_t common_status = 0;
  bool common_valid = false;
  CountText count{};
  int32_t n = 0;
  for (; n < max && records[n].kind == kind; ++n) {
    const CaptureRecord& r = records[n];
    if (common_valid && r.elapsed_us == 0 && r.modem_status == common_status && index + n != 0 &&
        count_text_next(count, static_cast<uint32_t>(run.run_count) + 1)) {
      std::memcpy(at, common, kCommon);
      put_hex_pair(at, r.value);
      at[4] = static_cast<char>(printable_char(r.value));
      at += kCommon;
      // Eight bytes whatever the count's length: a line's room takes them, and the CR LF covers the rest.
      const uint64_t chars = count_text_chars(count);
      std::memcpy(at, &chars, sizeof chars);
      at += count.length;
      ++run.run_count;
    } else {
      const int length = format_time_line(at, index + n, r, run);
      common_valid = !kind_is_modem(kind) && r.elapsed_us == 0 &&
                     count_text_set(count, static_cast<uint32_t>(run.run_count));
      if (common_valid) {
        std::memcpy(common, at, kCommon);
        common_status = r.modem_status;
      }
      at += length;
    }
    *at++ = '\r';
    *at++ = '\n';
  }
  *written = static_cast<size_t>(at - dest);
  return n;
}
