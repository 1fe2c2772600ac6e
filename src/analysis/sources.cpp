// The sources' names and a line speed's idle threshold: all that the live capture's messages use of the
// analysis besides the message reader, kept apart from the listing's reading and the files it writes.
#include "analysis/analysis.h"
#include "capture/capture.h"

const char* analysis_source_name(int32_t kind) {
  switch (kind) {
    case KasaByte: case KasaModem: return "Kasa";
    case KompByte: case KompModem: return "Komputer";
    case KlawByte: return "Klawiatura";
    default: return "UDP";
  }
}

int64_t analysis_default_idle_us(const ListingLine& line) {
  if (!line.found || line.baud == 0 || line.data_bits <= 0 || line.data_bits > 16 || line.stop_bits <= 0 ||
      line.stop_bits > 2) {
    return -1;
  }
  const int64_t bits = 1 + line.data_bits + (line.parity == 'N' || line.parity == 'n' ? 0 : 1) + line.stop_bits;
  // 3.5 characters of `bits` bits at `baud` bits a second, in microseconds, rounded to the nearest.
  return (bits * 35 * 100000 + line.baud / 2) / line.baud;
}
