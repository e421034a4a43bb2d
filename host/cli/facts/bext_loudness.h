// The five loudness fields of a bext chunk of version 2, written into the bytes that version 1
// leaves reserved, so that the chunk keeps its size.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace cli {

struct LoudnessMeasure;

// Where the fields sit in the chunk's data: the version, then after the 64-byte UMID the
// five 16-bit values (hundredths of LUFS, LU or dBTP), little-endian.
constexpr size_t kBextVersionAt = 346;
constexpr size_t kBextLoudnessAt = 412;
constexpr size_t kBextFixedSize = 602; // the chunk's fields before the coding history
// What a field holds when the value was not measured (silence has no loudness).
constexpr int16_t kBextNotMeasured = 0x7FFF;

// A measure in hundredths as the field holds it: rounded, kept inside the field's range
// (below the "not measured" code), or kBextNotMeasured where there is no value.
int16_t BextHundredths(double value);

// `bext` (the chunk's data, empty when the file has none) with `m`'s values in its loudness
// fields and its version raised to 2. Every other byte stays as it was; a chunk shorter than
// its fixed fields (or none) is filled out with zeros to them.
std::vector<unsigned char> BextWithLoudness(std::vector<unsigned char> bext,
                                            const LoudnessMeasure& m);

} // namespace cli
