#include "audio/sample_conversion.h"

#include "wave/stream_descriptor.h"

#include <string.h>

namespace sondrel {
namespace {

// Powers of two, exact in float: integer samples are scaled, never divided.
constexpr float kScale8 = 0.0078125f;              // 2^-7
constexpr float kScale16 = 0.000030517578125f;     // 2^-15
constexpr float kScale32 = 4.656612873077393e-10f; // 2^-31

// Every loop below reads its sample through memcpy (no alignment or aliasing assumption) and
// converts with one SSE instruction sequence; x87 is never involved, so float samples keep
// their bits and int32/double conversions round to nearest.

void ConvertInt8(const uint8_t* raw, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = (static_cast<float>(raw[i]) - 128.0f) * kScale8;
}

void ConvertInt16(const uint8_t* raw, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        int16_t s;
        memcpy(&s, raw + 2 * i, 2);
        out[i] = static_cast<float>(s) * kScale16;
    }
}

// The three bytes become the upper three bytes of a 32-bit integer. All but the last sample
// are read as four bytes (the fourth belongs to the next sample and is shifted out), so the
// loop never reads past the last sample's third byte.
void ConvertInt24(const uint8_t* raw, float* out, size_t count) {
    if (count == 0)
        return;
    size_t i = 0;
    for (; i + 1 < count; ++i) {
        uint32_t v;
        memcpy(&v, raw + 3 * i, 4);
        out[i] = static_cast<float>(static_cast<int32_t>(v << 8)) * kScale32;
    }
    const uint8_t* last = raw + 3 * i;
    uint32_t v = (uint32_t(last[0]) << 8) | (uint32_t(last[1]) << 16) | (uint32_t(last[2]) << 24);
    out[i] = static_cast<float>(static_cast<int32_t>(v)) * kScale32;
}

void ConvertInt32(const uint8_t* raw, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        int32_t s;
        memcpy(&s, raw + 4 * i, 4);
        out[i] = static_cast<float>(s) * kScale32;
    }
}

void ConvertFloat32(const uint8_t* raw, float* out, size_t count) {
    memcpy(out, raw, count * 4);
}

void ConvertFloat64(const uint8_t* raw, float* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        double d;
        memcpy(&d, raw + 8 * i, 8);
        out[i] = static_cast<float>(d);
    }
}

using ContiguousRule = void (*)(const uint8_t*, float*, size_t);

ContiguousRule RuleFor(uint32_t sampleType) {
    switch (sampleType) {
    case SampleInt8Unsigned:
        return ConvertInt8;
    case SampleInt16:
    case SampleCompressed:
        return ConvertInt16;
    case SampleInt24:
        return ConvertInt24;
    case SampleInt32:
        return ConvertInt32;
    case SampleFloat32:
        return ConvertFloat32;
    case SampleFloat64:
        return ConvertFloat64;
    default:
        return nullptr;
    }
}

} // namespace

uint32_t SampleRuleWidth(uint32_t sampleType) {
    switch (sampleType) {
    case SampleInt8Unsigned:
        return 1;
    case SampleInt16:
    case SampleCompressed:
        return 2;
    case SampleInt24:
        return 3;
    case SampleInt32:
    case SampleFloat32:
        return 4;
    case SampleFloat64:
        return 8;
    default:
        return 0;
    }
}

void ConvertSamples(uint32_t sampleType, uint32_t bytesPerSample, const uint8_t* raw,
                    size_t rawBytes, float* out, size_t count) {
    const uint32_t width = SampleRuleWidth(sampleType);
    ContiguousRule rule = RuleFor(sampleType);
    size_t converted = 0;
    if (rule != nullptr && width != 0 && bytesPerSample >= width) {
        converted = rawBytes / bytesPerSample;
        if (converted > count)
            converted = count;
        if (bytesPerSample == width) {
            rule(raw, out, converted);
        } else {
            // A wider container (40- or 64-bit PCM keeps the 16-bit rule): little-endian, so
            // the rule's bytes are the sample's last ones. Rare, so one sample at a time.
            const uint32_t skip = bytesPerSample - width;
            for (size_t i = 0; i < converted; ++i)
                rule(raw + i * bytesPerSample + skip, out + i, 1);
        }
    }
    for (size_t i = converted; i < count; ++i)
        out[i] = 0.0f;
}

void ConvertInt16Samples(const uint8_t* raw, float* out, size_t count) {
    ConvertInt16(raw, out, count);
}

void CopyStrided(const float* source, uint32_t stride, float* out, size_t count) {
    switch (stride) {
    case 1:
        memcpy(out, source, count * sizeof(float));
        return;
    case 2: // stereo: the common case gets a loop with a constant stride
        for (size_t k = 0; k < count; ++k)
            out[k] = source[2 * k];
        return;
    default:
        for (size_t k = 0; k < count; ++k)
            out[k] = source[k * stride];
        return;
    }
}

} // namespace sondrel
