#include "audio/sample_conversion.h"

#include "audio/stream_window.h"

#include <emmintrin.h>
#include <string.h>

namespace sondrel {
namespace {

// Powers of two, exact in float: integer samples are scaled, never divided.
constexpr float kScale8 = 0.0078125f;              // 2^-7
constexpr float kScale16 = 0.000030517578125f;     // 2^-15
constexpr float kScale32 = 4.656612873077393e-10f; // 2^-31

// Every loop below reads its samples through memcpy or unaligned loads (no alignment or
// aliasing assumption) and converts with SSE2; x87 is never involved, so float samples keep
// their bits and int32/double conversions round to nearest. The vector loops and their
// scalar tails use the same instructions' rounding (cvtdq2ps and cvtsi2ss both round by
// MXCSR, which is left at nearest), so a sample's value does not depend on its position.

void ConvertInt8(const uint8_t* raw, float* out, size_t count) {
    size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128 scale = _mm_set1_ps(kScale8);
    for (; i + 16 <= count; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), bias);
        __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(bytes, zero), bias);
        // Sign-extend the 16-bit differences by placing them high and shifting back.
        _mm_storeu_ps(
            out + i,
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(zero, lo), 16)), scale));
        _mm_storeu_ps(
            out + i + 4,
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(zero, lo), 16)), scale));
        _mm_storeu_ps(
            out + i + 8,
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(zero, hi), 16)), scale));
        _mm_storeu_ps(
            out + i + 12,
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(zero, hi), 16)), scale));
    }
    for (; i < count; ++i)
        out[i] = (static_cast<float>(raw[i]) - 128.0f) * kScale8;
}

void ConvertInt16(const uint8_t* raw, float* out, size_t count) {
    size_t i = 0;
    const __m128 scale = _mm_set1_ps(kScale16);
    for (; i + 8 <= count; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 2 * i));
        // Each 16-bit sample into the top half of a 32-bit lane, then an arithmetic shift.
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
    for (; i < count; ++i) {
        int16_t s;
        memcpy(&s, raw + 2 * i, 2);
        out[i] = static_cast<float>(s) * kScale16;
    }
}

// The three bytes become the upper three bytes of a 32-bit integer. The vector loop takes
// four samples (12 bytes) from a 16-byte load, so it stops while 16 bytes remain; the
// scalar loop reads all but the last sample as four bytes (the fourth belongs to the next
// sample and is shifted out), so nothing is read past the last sample's third byte.
void ConvertInt24(const uint8_t* raw, float* out, size_t count) {
    if (count == 0)
        return;
    size_t i = 0;
    const __m128 scale = _mm_set1_ps(kScale32);
    for (; 3 * i + 16 <= 3 * count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 3 * i));
        __m128i s01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        __m128i s23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        __m128i s = _mm_slli_epi32(_mm_unpacklo_epi64(s01, s23), 8);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(s), scale));
    }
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
    size_t i = 0;
    const __m128 scale = _mm_set1_ps(kScale32);
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 4 * i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(v), scale));
    }
    for (; i < count; ++i) {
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

namespace {

// The stereo loops below load whole frames, convert them with the same instructions as the
// contiguous rules above (so every value matches bit for bit) and store each channel's four
// values at once. What is left over (fewer frames than a vector step, or a type without a
// loop of its own) goes through the contiguous rule into a small buffer and is separated
// from there.
void ConvertStereoThroughBuffer(uint32_t sampleType, const uint8_t* raw, float* left, float* right,
                                size_t frames) {
    const uint32_t width = SampleRuleWidth(sampleType);
    constexpr size_t kStep = 256;
    float converted[2 * kStep];
    while (frames > 0) {
        const size_t n = frames < kStep ? frames : kStep;
        ConvertSamples(sampleType, width, raw, n * 2 * width, converted, 2 * n);
        DeinterleaveStereo(converted, left, right, n);
        raw += n * 2 * width;
        left += n;
        right += n;
        frames -= n;
    }
}

// Each 32-bit lane holds one frame: left in its low half, right in its high half.
size_t StereoInt16(const uint8_t* raw, float* left, float* right, size_t frames) {
    const __m128 scale = _mm_set1_ps(kScale16);
    size_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 4 * k));
        __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        __m128i r = _mm_srai_epi32(v, 16);
        _mm_storeu_ps(left + k, _mm_mul_ps(_mm_cvtepi32_ps(l), scale));
        _mm_storeu_ps(right + k, _mm_mul_ps(_mm_cvtepi32_ps(r), scale));
    }
    return k;
}

// Two frames (four samples, 12 bytes) from each 16-byte load, as ConvertInt24 takes them;
// the loop stops while the second load of a step still lies within the frames.
size_t StereoInt24(const uint8_t* raw, float* left, float* right, size_t frames) {
    const __m128 scale = _mm_set1_ps(kScale32);
    size_t k = 0;
    for (; 6 * k + 28 <= 6 * frames; k += 4) {
        __m128 two[2];
        for (int h = 0; h < 2; ++h) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 6 * k + 12 * h));
            __m128i s01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
            __m128i s23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
            __m128i s = _mm_slli_epi32(_mm_unpacklo_epi64(s01, s23), 8);
            two[h] = _mm_mul_ps(_mm_cvtepi32_ps(s), scale);
        }
        _mm_storeu_ps(left + k, _mm_shuffle_ps(two[0], two[1], _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + k, _mm_shuffle_ps(two[0], two[1], _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
}

size_t StereoInt32(const uint8_t* raw, float* left, float* right, size_t frames) {
    const __m128 scale = _mm_set1_ps(kScale32);
    size_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        __m128 a = _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 8 * k))), scale);
        __m128 b = _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + 8 * k + 16))),
            scale);
        _mm_storeu_ps(left + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
}

// Loads, shuffles and stores move the bits as they are: NaN payloads are kept.
size_t StereoFloat32(const uint8_t* raw, float* left, float* right, size_t frames) {
    size_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(raw + 8 * k));
        __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(raw + 8 * k + 16));
        _mm_storeu_ps(left + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return k;
}

} // namespace

void ConvertStereo(uint32_t sampleType, const uint8_t* raw, float* left, float* right,
                   size_t frames) {
    size_t done = 0;
    switch (sampleType) {
    case SampleInt16:
    case SampleCompressed:
        done = StereoInt16(raw, left, right, frames);
        break;
    case SampleInt24:
        done = StereoInt24(raw, left, right, frames);
        break;
    case SampleInt32:
        done = StereoInt32(raw, left, right, frames);
        break;
    case SampleFloat32:
        done = StereoFloat32(raw, left, right, frames);
        break;
    default:
        break;
    }
    const size_t frameBytes = 2 * size_t(SampleRuleWidth(sampleType));
    ConvertStereoThroughBuffer(sampleType, raw + done * frameBytes, left + done, right + done,
                               frames - done);
}

namespace {

// The scalar forms of the contiguous rules, one sample each (the same instructions' rounding).
struct Int8Sample {
    static float At(const uint8_t* p) { return (static_cast<float>(p[0]) - 128.0f) * kScale8; }
};
struct Int16Sample {
    static float At(const uint8_t* p) {
        int16_t s;
        memcpy(&s, p, 2);
        return static_cast<float>(s) * kScale16;
    }
};
struct Int24Sample {
    static float At(const uint8_t* p) {
        const uint32_t v = (uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24);
        return static_cast<float>(static_cast<int32_t>(v)) * kScale32;
    }
};
struct Int32Sample {
    static float At(const uint8_t* p) {
        int32_t s;
        memcpy(&s, p, 4);
        return static_cast<float>(s) * kScale32;
    }
};
// Copied as bits: a NaN keeps its payload, as ConvertFloat32's memcpy keeps it.
struct Float32Sample {
    static float At(const uint8_t* p) {
        float f;
        memcpy(&f, p, 4);
        return f;
    }
};
struct Float64Sample {
    static float At(const uint8_t* p) {
        double d;
        memcpy(&d, p, 8);
        return static_cast<float>(d);
    }
};

// 24-bit samples but the last read as four bytes (the fourth, shifted out, is a byte of the
// frame that follows); the last one as its three.
struct Int24SampleAndOne {
    static float At(const uint8_t* p) {
        uint32_t v;
        memcpy(&v, p, 4);
        return static_cast<float>(static_cast<int32_t>(v << 8)) * kScale32;
    }
};

// Four samples (each read as four bytes, the 24-bit ones but the last of a run with a byte
// of what follows) into one vector, converted as the contiguous rules convert them, for
// samples that land side by side in the host's buffer. `shift` moves a sample's bytes to
// the top of its lane, `scale` the rule's.
template <int shift>
size_t StridedToContiguous(const uint8_t* raw, size_t strideBytes, float* out, size_t count,
                           float scale) {
    const __m128 factor = _mm_set1_ps(scale);
    size_t k = 0;
    for (; k + 4 <= count; k += 4, raw += 4 * strideBytes) {
        uint32_t a, b, c, d;
        memcpy(&a, raw, 4);
        memcpy(&b, raw + strideBytes, 4);
        memcpy(&c, raw + 2 * strideBytes, 4);
        memcpy(&d, raw + 3 * strideBytes, 4);
        __m128i v = _mm_set_epi32(int(d), int(c), int(b), int(a));
        if (shift == 8) // 24-bit: the three bytes to the top, as ConvertInt24 places them
            v = _mm_slli_epi32(v, 8);
        else // 16-bit: the two bytes to the top and back, sign-extended
            v = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        _mm_storeu_ps(out + k, _mm_mul_ps(_mm_cvtepi32_ps(v), factor));
    }
    return k;
}

template <class Rule>
void StridedWith(const uint8_t* raw, size_t strideBytes, float* out, size_t outStride,
                 size_t count) {
    size_t k = 0;
    // Four loads before the stores: the samples lie a cache line or more apart.
    for (; k + 4 <= count; k += 4, raw += 4 * strideBytes, out += 4 * outStride) {
        const float a = Rule::At(raw), b = Rule::At(raw + strideBytes),
                    c = Rule::At(raw + 2 * strideBytes), d = Rule::At(raw + 3 * strideBytes);
        out[0] = a;
        out[outStride] = b;
        out[2 * outStride] = c;
        out[3 * outStride] = d;
    }
    for (; k < count; ++k, raw += strideBytes, out += outStride)
        *out = Rule::At(raw);
}

} // namespace

void ConvertStrided(uint32_t sampleType, const uint8_t* raw, size_t strideBytes, float* out,
                    size_t outStride, size_t count) {
    switch (sampleType) {
    case SampleInt8Unsigned:
        return StridedWith<Int8Sample>(raw, strideBytes, out, outStride, count);
    case SampleInt16:
    case SampleCompressed: {
        // Read as four bytes, a 16-bit sample needs two more after it: all but the last one
        // of a run whose frames hold at least four bytes.
        size_t done = 0;
        if (outStride == 1 && strideBytes >= 4 && count > 1)
            done = StridedToContiguous<16>(raw, strideBytes, out, count - 1, kScale16);
        return StridedWith<Int16Sample>(raw + done * strideBytes, strideBytes, out + done,
                                        outStride, count - done);
    }
    case SampleInt24:
        if (count == 0)
            return;
        if (outStride == 1) {
            const size_t done = StridedToContiguous<8>(raw, strideBytes, out, count - 1, kScale32);
            raw += done * strideBytes;
            out += done;
            count -= done;
        }
        // Every sample but the last has a byte after it: the next sample's first one, or a
        // byte of another channel between them.
        StridedWith<Int24SampleAndOne>(raw, strideBytes, out, outStride, count - 1);
        out[(count - 1) * outStride] = Int24Sample::At(raw + (count - 1) * strideBytes);
        return;
    case SampleInt32:
        return StridedWith<Int32Sample>(raw, strideBytes, out, outStride, count);
    case SampleFloat32:
        return StridedWith<Float32Sample>(raw, strideBytes, out, outStride, count);
    case SampleFloat64:
        return StridedWith<Float64Sample>(raw, strideBytes, out, outStride, count);
    default:
        for (size_t k = 0; k < count; ++k)
            out[k * outStride] = 0.0f;
        return;
    }
}

void ConvertInt16Samples(const uint8_t* raw, float* out, size_t count) {
    ConvertInt16(raw, out, count);
}

void CopyStrided(const float* source, uint32_t stride, float* out, size_t count) {
    switch (stride) {
    case 1:
        memcpy(out, source, count * sizeof(float));
        return;
    case 2: { // stereo, one channel of it: every other value
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            __m128 a = _mm_loadu_ps(source + 2 * k), b = _mm_loadu_ps(source + 2 * k + 4);
            _mm_storeu_ps(out + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        }
        for (; k < count; ++k)
            out[k] = source[2 * k];
        return;
    }
    default:
        for (size_t k = 0; k < count; ++k)
            out[k] = source[k * stride];
        return;
    }
}

void DeinterleaveStereo(const float* source, float* left, float* right, size_t count) {
    size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128 a = _mm_loadu_ps(source + 2 * k), b = _mm_loadu_ps(source + 2 * k + 4);
        _mm_storeu_ps(left + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; k < count; ++k) {
        left[k] = source[2 * k];
        right[k] = source[2 * k + 1];
    }
}

} // namespace sondrel
