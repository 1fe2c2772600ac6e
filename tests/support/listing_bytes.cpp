/*
 * Parses the time listing that follows a listing's title line. One pass gathers each source's
 * bytes and counts the lines of another form; a second keeps each byte with its line number and
 * time. The comparison with a played exchange builds on the second pass and stops at the first
 * departure, which it returns as text. In both passes a source's header applies to the byte lines
 * after it until the next header.
 */
#include "support/listing_bytes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/temp_folder.h"

namespace {

// Upper case only: a line with lower case digits is not taken for a byte's line.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ListingBytes listing_bytes(const std::string& listing) {
  ListingBytes bytes{{}, {}, {}, 0, 0, true};
  const std::string title = "################# LISTING CZASOWY ";
  // The title is looked for with the CR LF before it, so it matches only at the start of a line.
  size_t at = listing.find("\r\n" + title);
  if (at == std::string::npos) return bytes;
  at = listing.find("\r\n", at + 2);
  std::string* source = nullptr;
  // Here `at` is the CR LF that ends the line before. A CR LF closing the text leaves at + 2 equal
  // to its size, so no empty last line is counted.
  while (at != std::string::npos && at + 2 < listing.size()) {
    const size_t start = at + 2;
    at = listing.find("\r\n", start);
    if (at == std::string::npos) bytes.crlf = false;
    const std::string line = listing.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (line.rfind("Kasa:", 0) == 0) source = &bytes.kasa;
    else if (line.rfind("Komputer:", 0) == 0) source = &bytes.komp;
    else if (line.rfind("Klawiatura:", 0) == 0) source = &bytes.klaw;
    else if (line.rfind("     ", 0) == 0) ++bytes.modem_lines;
    else if (source != nullptr && line.size() >= 4 && hex_digit(line[0]) >= 0 && hex_digit(line[1]) >= 0)
      source->push_back(static_cast<char>(hex_digit(line[0]) * 16 + hex_digit(line[1])));
    else ++bytes.odd_lines;
  }
  return bytes;
}

std::vector<ListedByte> listing_time_bytes(const std::string& listing) {
  std::vector<ListedByte> bytes;
  const std::string title = "################# LISTING CZASOWY ";
  size_t at = listing.find("\r\n" + title);
  if (at == std::string::npos) return bytes;
  at = listing.find("\r\n", at + 2);
  int line = 0;
  while (at != std::string::npos && at + 2 < listing.size()) {
    const size_t start = at + 2;
    at = listing.find("\r\n", start);
    const std::string text = listing.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (text.rfind("Kasa:", 0) == 0) line = 1;
    else if (text.rfind("Komputer:", 0) == 0) line = 2;
    else if (text.rfind("Klawiatura:", 0) == 0) line = 3;
    else if (line != 0 && text.size() > 5 && hex_digit(text[0]) >= 0 && hex_digit(text[1]) >= 0) {
      // "XX  c" and the time in milliseconds or seconds.
      char* unit = nullptr;
      // Offset 5 is just past "XX  c", so a listed character that is itself a digit cannot join
      // the number. strtod skips the spaces before the number and leaves `unit` behind it.
      const double value = std::strtod(text.c_str() + 5, &unit);
      while (*unit == ' ') ++unit;
      // A unit not beginning with 'm' is taken as seconds: 1.5 s becomes 1500 ms.
      const double ms = unit[0] == 'm' ? value : value * 1000.0;
      bytes.push_back({line, static_cast<uint8_t>(hex_digit(text[0]) * 16 + hex_digit(text[1])), ms});
    }
  }
  return bytes;
}

std::string paced_listing_mismatch(const std::string& listing, const std::vector<PacedBurst>& played,
                                   double tolerance_ms, double outlier_ms) {
  const std::vector<ListedByte> listed = listing_time_bytes(listing);
  // Whole division: 25 bursts allow two outliers, fewer than ten allow none.
  const size_t outliers_allowed = played.size() / 10;
  size_t outliers = 0;
  size_t next = 0;
  char said[200];
  for (size_t burst = 0; burst < played.size(); ++burst) {
    const PacedBurst& b = played[burst];
    for (size_t i = 0; i < b.bytes.size(); ++i, ++next) {
      const auto byte = static_cast<uint8_t>(b.bytes[i]);
      if (next == listed.size()) {
        std::snprintf(said, sizeof said, "the listing ends at burst %zu byte %zu (%zu byte lines)", burst, i, next);
        return said;
      }
      const ListedByte& got = listed[next];
      if (got.line != b.line || got.byte != byte) {
        std::snprintf(said, sizeof said, "byte line %zu is %02X on line %d, the exchange's burst %zu has %02X on line %d",
                      next, got.byte, got.line, burst, byte, b.line);
        return said;
      }
      // A burst is written at once, so only its first byte carries the gap: 15000 us is expected
      // as 15.0 ms, and the bytes after it as 0.
      const double want_ms = i == 0 ? b.gap_us / 1000.0 : 0.0;
      const double error_ms = std::fabs(got.elapsed_ms - want_ms);
      // An error above `outlier_ms` fails at once without being counted; a smaller one raises the
      // count and fails only when it passes the allowance. With 20 bursts the third such byte is
      // reported.
      if ((i > 0 || burst > 0) && error_ms > tolerance_ms &&
          (error_ms > outlier_ms || ++outliers > outliers_allowed)) {
        std::snprintf(said, sizeof said,
                      "byte line %zu (burst %zu byte %zu) came %.2f ms after the one before, not %.2f (%zu off)",
                      next, burst, i, got.elapsed_ms, want_ms, outliers);
        return said;
      }
    }
  }
  // Too few lines have already returned inside the loop, so a difference here means byte lines
  // left over.
  if (next != listed.size()) {
    std::snprintf(said, sizeof said, "the listing has %zu byte lines, the exchange %zu bytes", listed.size(), next);
    return said;
  }
  return {};
}

// Both results are added to, not reset, so the caller sets them to empty and zero first.
void listed_bytes(std::string got[2], int* odd_lines) {
  std::vector<std::filesystem::path> order;
  for (int n = 30; n >= 0; --n) {
    char name[32];
    std::snprintf(name, sizeof name, "LOGS/FALDOVA.%03d", n);
    if (std::filesystem::exists(name)) order.push_back(name);
  }
  order.push_back("FALDOVA.log");
  for (const std::filesystem::path& path : order) {
    const ListingBytes bytes = listing_bytes(read_file_bytes(path));
    got[0] += bytes.kasa;
    got[1] += bytes.komp;
    *odd_lines += bytes.odd_lines;
  }
}
