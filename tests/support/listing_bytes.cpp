#include "support/listing_bytes.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ListingBytes listing_bytes(const std::string& listing) {
  ListingBytes bytes{{}, {}, {}, 0, 0, true};
  const std::string title = "################# LISTING CZASOWY ";
  size_t at = listing.find("\r\n" + title);
  if (at == std::string::npos) return bytes;
  at = listing.find("\r\n", at + 2);
  std::string* source = nullptr;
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
