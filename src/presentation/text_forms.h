// The two text forms of a record shared by the screen and the listing: the shown character of a byte, and
// the time line with its run count. The screen's run state is program-wide, used by the renderer under the
// screen lock; a listing counts its runs in a state of its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "capture/capture.h"

constexpr int kTimeLineMin = 80;  // a time line always fits in this many characters, NUL included

struct TimeLineRun {
  int32_t run_kind;   // kind of the last data record formatted
  int32_t run_count;  // its position in its run
};

extern TimeLineRun time_line_run;

// Colours of records' lines, 0x00BBGGRR.
constexpr uint32_t kColourKasa = 0x0000FFFF;   // Kasa lines, Port1 status lines, "Port zamkniety"
constexpr uint32_t kColourKomp = 0x00FFFF00;   // Komputer lines, Port2 opening lines
constexpr uint32_t kColourBlack = 0x00000000;  // Klawiatura and UDP data lines

// What a record kind shows as on the screen and in the listing, one row a kind. A port's modem records run
// with its bytes and are named and coloured as they are. Null where a kind has no such name (the listing has
// no UDP group; RecordNone and unknown kinds, whose row is RecordNone's, none at all).
struct KindForms {
  int32_t source;             // the kind whose run it belongs to: KasaByte for KasaModem; 0 for none
  uint32_t colour;            // the colour of its screen lines
  const char* label;          // the screen's label line: "Kasa:     "
  const char* group;          // the listing's group header: "Kasa:"
  const char* counted_group;  // the same before "%d bytes": "Kasa:      "
};
const KindForms& kind_forms(int32_t kind);

// Every byte's two upper-case hexadecimal digits, one table entry a byte.
inline constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0F]};
  return pairs;
}();

// Writes the byte's two upper-case hexadecimal digits at `at` (no NUL): one load and one store. Inline: the
// renderer and the listing call it for every byte.
inline void put_hex_pair(char* at, uint8_t byte) { std::memcpy(at, kHexPairs[byte].data(), 2); }

// Writes the decimal digits of `count` (no NUL) and returns where they end.
char* put_count(char* at, uint32_t count);

// The shown character of each byte: '.' for the bytes that would break a line or the display (NUL, BEL, BS,
// TAB, LF, CR, 0x1A, 0x80, 0xFF), every other byte as it is.
inline constexpr std::array<uint8_t, 256> kPrintableChars = [] {
  std::array<uint8_t, 256> shown{};
  for (int b = 0; b < 256; ++b) shown[b] = static_cast<uint8_t>(b);
  for (int b : {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0D, 0x1A, 0x80, 0xFF}) shown[b] = '.';
  return shown;
}();
inline uint8_t printable_char(uint8_t byte) { return kPrintableChars[byte]; }

// Writes the time line of `record`, the record at store position `index`, into `dest` (at least
// kTimeLineMin characters), NUL-terminated, and advances the run state: the screen's, or a listing's own.
// Returns the line's length, the NUL not counted.
int format_time_line(char* dest, int32_t index, const CaptureRecord& record, TimeLineRun& run = time_line_run);

// Writes the time lines of the records from `records[0]`, at store position `index`, on while they are of the
// first one's kind, `max` at most, each followed by CR LF, from `dest` on (room for `max` x (kTimeLineMin + 1)
// characters; no NUL), and advances the run state as format_time_line would for each. Returns how many
// records it wrote, and in `written` the characters. The listing's time lines, written run by run.
int32_t format_time_lines_of_kind(char* dest, int32_t index, const CaptureRecord* records, int32_t max,
                                  TimeLineRun& run, size_t* written);

