// CRC-32 as zlib and PNG compute it, for every file and checksum of the run.
#pragma once

#include <cstddef>
#include <cstdint>

// crc32_update(0, data, n) is the checksum of data; pass the previous result
// to continue over more data.
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);
