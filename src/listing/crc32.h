// The CRC-32 of zip and PNG (reflected polynomial 0xEDB88320): the journal's blocks carry it, and the XML
// frames of a register's protocol name it in their crc attribute.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `size` bytes, continuing from `crc` (0 to begin). Any thread.
uint32_t listing_crc32(uint32_t crc, const uint8_t* bytes, size_t size);
