// The bytes of each source a listing holds, in their order, read back from its time listing, and what in it
// is not of the time listing's form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ListingBytes {
  std::string kasa;
  std::string komp;
  std::string klaw;
  int modem_lines;
  // Lines of the time listing that are neither a source's header, a byte's line nor a modem line, and
  // whether every line ends with CR LF.
  int odd_lines;
  bool crlf;
};

ListingBytes listing_bytes(const std::string& listing);
// Each line's bytes ([0] Kasa, [1] Komputer) in the current folder's listings read as the run in order: LOGS
// from the highest number down, then FALDOVA.log; `*odd_lines` is raised by theirs.
void listed_bytes(std::string got[2], int* odd_lines);

// One byte's time line of a listing: its line (1 Kasa, 2 Komputer, 3 Klawiatura), the byte and the time since
// the event before it, in milliseconds.
struct ListedByte {
  int line;
  uint8_t byte;
  double elapsed_ms;
};

// The byte lines of the time listing, in their order; modem lines are passed over.
std::vector<ListedByte> listing_time_bytes(const std::string& listing);

// One burst of a paced exchange: `bytes` written at once on `line` (1 or 2), `gap_us` after the one before.
struct PacedBurst {
  int line;
  std::string bytes;
  int32_t gap_us;
};

// How the time listing departs from the exchange `played`: the first byte line that is not the exchange's
// next byte on its line, a burst's first byte whose time differs from its gap by more than `tolerance_ms`
// (the first burst's, timed from the start, is not looked at), a later byte of a burst timed more than
// `tolerance_ms` after the one before, or a count that differs. One byte line in ten bursts may be off by up
// to `outlier_ms`: the kernel hands a pty's bytes to its reader from a worker thread of the normal level,
// which a machine busy on every core delays by some milliseconds whatever the reader's own level. Empty when
// the listing plays the exchange.
std::string paced_listing_mismatch(const std::string& listing, const std::vector<PacedBurst>& played,
                                   double tolerance_ms, double outlier_ms);
