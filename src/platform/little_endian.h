// Fields of the files the program writes and reads (setup.dat, the journal, the pcapng export), each in
// little-endian byte order whatever the processor's.
#pragma once

#include <cstdint>

inline void le_put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void le_put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t le_get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

inline uint64_t le_get64(const uint8_t* at) { return le_get32(at) | static_cast<uint64_t>(le_get32(at + 4)) << 32; }
