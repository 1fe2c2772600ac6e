// The bytes of each source a listing holds, in their order, read back from its time listing, and what in it
// is not of the time listing's form.
#pragma once

#include <string>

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
