// Little-endian integers in file bytes: the one reader set of the plug-in, the host and the
// fuzz targets. RIFF fixes every size, count and position as little-endian whatever the
// machine; host records (packed.h) are the machine's own order and are not read with these.
// Header-only and free of any other include, so every layer that sees the SDK's headers may
// use it without taking on anything else.
#pragma once

#include <stdint.h>

namespace hostsdk {

inline uint16_t LE16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

inline uint32_t LE32(const unsigned char* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline uint64_t LE64(const unsigned char* at) {
    return LE32(at) | uint64_t(LE32(at + 4)) << 32;
}

inline void PutLE16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

inline void PutLE32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void PutLE64(unsigned char* at, uint64_t value) {
    PutLE32(at, static_cast<uint32_t>(value));
    PutLE32(at + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace hostsdk
