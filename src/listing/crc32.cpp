#include "listing/crc32.h"

namespace {

// Eight bytes a step (slicing by 8): entry[k][b] is the CRC of byte b followed by k zero bytes.
struct Crc32Table {
  uint32_t entry[8][256];
};
constexpr Crc32Table crc32_table() {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table.entry[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      const uint32_t c = table.entry[k - 1][i];
      table.entry[k][i] = table.entry[0][c & 0xFF] ^ (c >> 8);
    }
  }
  return table;
}
constexpr Crc32Table kCrc32 = crc32_table();

}  // namespace

uint32_t listing_crc32(uint32_t crc, const uint8_t* bytes, size_t size) {
  const auto& t = kCrc32.entry;
  crc = ~crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    const uint32_t low = crc ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (size_t i = 0; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}
