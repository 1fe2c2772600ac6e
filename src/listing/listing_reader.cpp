#include "listing/listing_reader.h"

#include <cstring>

#include "capture/capture.h"
#include "listing/listing.h"

namespace {

constexpr const char* kSectionNames[] = {"komp", "kasa", "klaw"};  // by section number

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [SECTION] reading the fields of a line. Each reader takes the text from `at` on, below `end`, and returns
// where what it read ends, or null when the text is not of its form.

const char* read_literal(const char* at, const char* end, const char* literal) {
  const size_t n = std::strlen(literal);
  if (static_cast<size_t>(end - at) < n || std::memcmp(at, literal, n) != 0) return nullptr;
  return at + n;
}

// A decimal number of 1 to `max_digits` digits.
const char* read_decimal(const char* at, const char* end, int max_digits, int64_t* value) {
  int64_t v = 0;
  int digits = 0;
  for (; at < end && is_digit(*at); ++at) {
    if (++digits > max_digits) return nullptr;
    v = v * 10 + (*at - '0');
  }
  if (digits == 0) return nullptr;
  *value = v;
  return at;
}

// The first line: "baud=%lu data=%i parity=%c stop=%i".
bool read_first_line(const char* at, const char* end, ListingLine* out) {
  int64_t baud = 0, data = 0, stop = 0;
  if (!(at = read_literal(at, end, "baud=")) || !(at = read_decimal(at, end, 10, &baud))) return false;
  if (!(at = read_literal(at, end, " data=")) || !(at = read_decimal(at, end, 9, &data))) return false;
  if (!(at = read_literal(at, end, " parity=")) || at == end) return false;
  const char parity = *at++;
  if (!(at = read_literal(at, end, " stop=")) || !(at = read_decimal(at, end, 9, &stop))) return false;
  if (baud > UINT32_MAX) return false;
  *out = {true, static_cast<uint32_t>(baud), static_cast<int32_t>(data), parity, static_cast<int32_t>(stop)};
  return true;
}

// The rest of a line: nothing, or its line end (LF after any number of CRs: LF alone, CR LF, or the CR CR LF
// of a listing converted twice).
bool at_line_end(const char* at, const char* end) {
  while (at < end && *at == '\r') ++at;
  if (at < end && *at == '\n') ++at;
  return at == end;
}

// Reads to the end of the line whose first piece did not reach it.
void skip_rest_of_line(std::FILE* file) {
  for (int c = std::getc(file); c != EOF && c != '\n'; c = std::getc(file)) {
  }
}

// What a time line shows after its five characters of prefix: " %9.2f ms   " or " %9.2f s    ", the four
// lamps, and for a byte "   %ld", its run count. The elapsed time in microseconds, exact to the hundredths
// shown; the lamps as the modem status bits.
bool read_time_fields(const char* at, const char* end, bool counted, int64_t* elapsed_us, uint8_t* status) {
  if (at == end || *at != ' ') return false;
  while (at < end && *at == ' ') ++at;
  const bool negative = at < end && *at == '-';
  if (negative) ++at;
  int64_t units = 0, hundredths = 0;
  if (!(at = read_decimal(at, end, 15, &units)) || !(at = read_literal(at, end, "."))) return false;
  if (end - at < 2 || !is_digit(at[0]) || !is_digit(at[1])) return false;
  hundredths = (at[0] - '0') * 10 + (at[1] - '0');
  at += 2;
  int64_t per_hundredth;
  if (const char* ms = read_literal(at, end, " ms   ")) {
    at = ms;
    per_hundredth = 10;
  } else if (const char* s = read_literal(at, end, " s    ")) {
    at = s;
    per_hundredth = 10000;
  } else {
    return false;
  }
  int64_t us;  // past what 64 bits hold only in an edited line, which is then no time line
  if (__builtin_mul_overflow(units * 100 + hundredths, per_hundredth, &us)) return false;
  struct Lamp {
    const char* on;
    const char* off;
    uint8_t bit;
  };
  constexpr Lamp kLamps[] = {{"CTS", "---", kModemCts}, {"DSR", "---", kModemDsr}, {"CD", "--", kModemCd},
                             {"RING", "----", kModemRing}};
  uint8_t lines = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && !(at = read_literal(at, end, "  "))) return false;
    if (const char* on = read_literal(at, end, kLamps[i].on)) {
      at = on;
      lines = static_cast<uint8_t>(lines | kLamps[i].bit);
    } else if (!(at = read_literal(at, end, kLamps[i].off))) {
      return false;
    }
  }
  if (counted) {
    int64_t count = 0;
    if (!(at = read_literal(at, end, "   ")) || !(at = read_decimal(at, end, 18, &count))) return false;
  }
  if (!at_line_end(at, end)) return false;
  *elapsed_us = negative ? -us : us;
  *status = lines;
  return true;
}

bool starts_with_title(const char* piece, int length, const char* title) {
  const size_t n = std::strlen(title);
  return static_cast<size_t>(length) >= n && std::memcmp(piece, title, n) == 0;
}

int32_t byte_kind(int32_t section) {
  return section == kSectionKasa ? KasaByte : section == kSectionKomp ? KompByte : KlawByte;
}

}  // namespace

int listing_read_piece(std::FILE* file, char (&piece)[kListingPieceSize]) {
  int length = 0;
  while (length < kListingPieceSize - 1) {
    const int c = std::getc(file);
    if (c == EOF) break;
    piece[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  piece[length] = '\0';
  return length;
}

int32_t listing_piece_section(const char* piece, int length) {
  if (length < 4) return kSectionNone;
  for (int32_t section = 0; section < 3; ++section) {
    const char* name = kSectionNames[section];
    bool same = true;
    for (int i = 0; i < 4 && same; ++i) same = lower_ascii(piece[i]) == name[i];
    if (same) return section;
  }
  return kSectionNone;
}

bool listing_piece_is_item(const char* piece, int length) {
  return length >= 3 && hex_value(piece[0]) >= 0 && piece[2] == ' ';
}

int32_t listing_item_value(const char* item) {
  int32_t value = 0;
  for (int i = 0; i < 2 && hex_value(item[i]) >= 0; ++i) value = value * 16 + hex_value(item[i]);
  return value;
}

void listing_reader_start(ListingReader& reader, std::FILE* file) {
  reader = {};
  reader.file = file;
  reader.part = kListingValuePart;
  reader.section = kSectionNone;
  reader.line_start = true;
}

bool listing_reader_next(ListingReader& r, ListingRecord* out) {
  for (;;) {
    std::fpos_t at;
    if (std::fgetpos(r.file, &at) != 0) return false;
    char piece[kListingPieceSize];
    const int length = listing_read_piece(r.file, piece);
    if (length == 0) return false;
    const bool whole_line = r.line_start;
    if (whole_line) ++r.line;
    r.line_start = piece[length - 1] == '\n';
    const char* const end = piece + length;

    if (whole_line && r.line == 1 && read_first_line(piece, end, &r.first_line)) continue;
    const bool time_title = whole_line && starts_with_title(piece, length, kTimeTitle);
    if (time_title || (whole_line && starts_with_title(piece, length, kValueTitle))) {
      r.part = time_title ? kListingTimePart : kListingValuePart;
      r.time_title_seen = r.time_title_seen || time_title;
      if (!r.line_start) skip_rest_of_line(r.file);
      r.line_start = true;
      continue;
    }
    const int32_t section = listing_piece_section(piece, length);
    if (r.part == kListingTimePart) {
      // Every line of the time listing is read whole: a record's time line, a section header, an empty line;
      // anything else is unreadable, never a byte.
      ListingRecord record = {kListingTimePart, RecordNone, 0, 0, true, 0, r.line};
      if (!r.line_start && length == kListingPieceSize - 1) {
        skip_rest_of_line(r.file);  // longer than any line the listing's writer writes
        r.line_start = true;
      } else if (section != kSectionNone) {
        r.section = section;
        continue;
      } else if (at_line_end(piece, end)) {
        continue;
      } else if (r.section != kSectionNone && length >= 5 && std::memcmp(piece, "     ", 5) == 0) {
        // A modem change: five spaces where a byte's line has its digits and character. The keyboard has no
        // modem lines.
        if (r.section != kSectionKlaw &&
            read_time_fields(piece + 5, end, false, &record.elapsed_us, &record.modem_status)) {
          record.kind = r.section == kSectionKasa ? KasaModem : KompModem;
          record.unreadable = false;
        }
      } else if (r.section != kSectionNone && listing_piece_is_item(piece, length) && length >= 5 &&
                 piece[3] == ' ' && read_time_fields(piece + 5, end, true, &record.elapsed_us, &record.modem_status)) {
        record.kind = byte_kind(r.section);
        record.value = static_cast<uint8_t>(listing_item_value(piece));
        record.unreadable = false;
      }
      if (record.unreadable) record.elapsed_us = 0;
      *out = record;
      return true;
    }
    if (section != kSectionNone) {
      r.section = section;
      continue;
    }
    if (!listing_piece_is_item(piece, length)) continue;
    // A data item alone: its two digits and the space after them; the rest of the line is read as the next
    // piece, so that a value row gives its bytes one by one.
    if (std::fsetpos(r.file, &at) != 0) return false;
    char item[3];
    if (std::fread(item, 1, sizeof item, r.file) != sizeof item) return false;
    r.line_start = false;
    if (r.section == kSectionNone) continue;
    *out = {kListingValuePart, byte_kind(r.section), static_cast<uint8_t>(listing_item_value(item)), 0, false, 0,
            r.line};
    return true;
  }
}
