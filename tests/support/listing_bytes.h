// The bytes of each source a listing holds, in their order, read back from its time listing.
#pragma once

#include <string>

struct ListingBytes {
  std::string kasa;
  std::string komp;
  std::string klaw;
  int modem_lines;
};

ListingBytes listing_bytes(const std::string& listing);
