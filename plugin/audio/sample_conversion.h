// Raw samples to the host's 32-bit floats (full scale at +-1.0), and the strided copy out of
// an interleaved window. These are the importer's hot loops: each is an SSE2 loop over
// contiguous memory with a scalar tail that gives the same values, and each runs once per
// window fill or delivery, never per sample of a request's bookkeeping.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sondrel {

// Bytes that the rule of `sampleType` reads for one sample, or 0 for a type without a rule.
uint32_t SampleRuleWidth(uint32_t sampleType);

// Converts `count` raw samples of `sampleType`, stored `bytesPerSample` bytes apart from
// `raw`, into `out`. Reads no byte at or beyond raw + rawBytes: samples that do not fit
// there become 0.0. When a sample is wider than its rule (integer PCM of more than 32 bits
// keeps the 16-bit rule), the rule reads the sample's most significant bytes; a sample
// narrower than its rule, or a type without a rule, converts to silence.
void ConvertSamples(uint32_t sampleType, uint32_t bytesPerSample, const uint8_t* raw,
                    size_t rawBytes, float* out, size_t count);

// `frames` raw stereo frames of `sampleType` (two samples of its rule's width each, back to
// back) converted and separated in one pass: left[k] and right[k] get the values that
// ConvertSamples gives samples 2k and 2k + 1. Reads exactly the frames' bytes; the outputs
// must not overlap each other or the input.
void ConvertStereo(uint32_t sampleType, const uint8_t* raw, float* left, float* right,
                   size_t frames);

// One sample of each of `count` raw frames: the sample at raw, raw + strideBytes, ... converted
// into out[0], out[outStride], ...; the values ConvertSamples gives them (its rule's width of
// bytes, as stored). Reads only those samples' bytes. For a record that presents one channel
// of many, which needs none of the others.
void ConvertStrided(uint32_t sampleType, const uint8_t* raw, size_t strideBytes, float* out,
                    size_t outStride, size_t count);

// 16-bit signed little-endian samples (decoded compressed audio), back to back.
void ConvertInt16Samples(const uint8_t* raw, float* out, size_t count);

// out[k] = source[k * stride] for k in [0, count).
void CopyStrided(const float* source, uint32_t stride, float* out, size_t count);

// Both channels of interleaved stereo in one pass: left[k] = source[2k], right[k] =
// source[2k + 1]. The three buffers must not overlap.
void DeinterleaveStereo(const float* source, float* left, float* right, size_t count);

} // namespace sondrel
