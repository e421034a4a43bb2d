// GSM 6.10 and MPEG audio conversions, each as the system's codecs answer it (measured under
// Wine with tests/windows/acm_probe.cpp on the same kinds of files): what one conversion
// uses and produces, what START, END and BLOCKALIGN change, output held back by a small
// destination, and damaged streams (cut frames, garbage, noise), which decode what can be
// decoded and never fail. Every buffer is of exactly its size, so the sanitizers see any
// access beyond it.
#include "acm_helpers.h"

#include "support/media.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>

using namespace acm_test;
using testing_support::ToolFile;

namespace {

constexpr MMRESULT E = ACMERR_NOTPOSSIBLE;
constexpr DWORD BA = ACM_STREAMCONVERTF_BLOCKALIGN, S = ACM_STREAMCONVERTF_START,
                END = ACM_STREAMCONVERTF_END;

struct Media {
    Format format;
    std::vector<uint8_t> data;
    std::vector<DWORD> frames; // byte offsets of the first frames (GSM: blocks)
    DWORD frameOut = 0;        // decoded bytes of one frame
};

// MPEG-1 frame offsets, walked from the first header (layers 2 and 3 only).
std::vector<DWORD> MpegFrames(const std::vector<uint8_t>& d) {
    static const int kBitRates[2][16] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    std::vector<DWORD> starts;
    for (size_t at = 0; at + 4 <= d.size() && d[at] == 0xFF && (d[at + 1] & 0xF8) == 0xF8;) {
        int layer = 4 - ((d[at + 1] >> 1) & 3);
        if (layer < 2 || layer > 3)
            break;
        int bitRate = kBitRates[layer - 2][d[at + 2] >> 4] * 1000;
        int rate = kRates[(d[at + 2] >> 2) & 3];
        if (bitRate == 0 || rate == 0)
            break;
        starts.push_back(static_cast<DWORD>(at));
        at += 144 * bitRate / rate + ((d[at + 2] >> 1) & 1);
    }
    return starts;
}

Media Load(const std::string& name, const std::string& recipe) {
    Media m;
    WaveParts parts;
    std::string path = ToolFile(name, recipe);
    if (path.empty() || !ReadWave(path, parts)) {
        ADD_FAILURE() << "cannot make " << name;
        return m;
    }
    m.format = MakeFormat(parts.format);
    m.data = parts.data;
    if (m.format.get()->wFormatTag == WAVE_FORMAT_GSM610) {
        for (DWORD at = 0; at + 65 <= m.data.size(); at += 65)
            m.frames.push_back(at);
        m.frameOut = 640;
    } else {
        m.frames = MpegFrames(m.data);
        m.frameOut = 1152 * 2 * m.format.get()->nChannels;
    }
    return m;
}

Media& Gsm() {
    static Media m = Load("conv_gsm.wav", "sox -D -n -r 8000 -c 1 -e gsm-full-rate {out} synth 3 "
                                          "sine 300-3000 gain -3");
    return m;
}
Media& Mp3() {
    static Media m = Load("conv_mp3.wav", "ffmpeg -nostdin -v error -y -f lavfi -i "
                                          "sine=f=440:r=44100:d=3 -ac 2 -c:a libmp3lame -b:a "
                                          "128k -f wav {out}");
    return m;
}
Media& Mp2() {
    static Media m = Load("conv_mp2.wav", "ffmpeg -nostdin -v error -y -f lavfi -i "
                                          "sine=f=440:r=48000:d=3 -ac 2 -c:a mp2 -b:a 192k -f "
                                          "wav {out}");
    return m;
}

struct Call {
    DWORD offset, length, dstLength, flags;
};
struct Result {
    MMRESULT code = 0;
    DWORD srcUsed = 0, dstUsed = 0;
    std::vector<uint8_t> out;
};

// Runs the calls on one stream; `Result` sums them and keeps the last failing code.
Result Convert(Format format, const std::vector<uint8_t>& data, const std::vector<Call>& calls,
               std::vector<Result>* each = nullptr) {
    StreamHandle stream;
    Result total;
    EXPECT_EQ(stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec)), 0u);
    for (const Call& call : calls) {
        std::vector<uint8_t> in(data.begin() + call.offset,
                                data.begin() + call.offset + call.length);
        std::vector<uint8_t> out(call.dstLength + 16, 0xCD);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = in.data();
        h.cbSrcLength = call.length;
        h.pbDst = out.data();
        h.cbDstLength = call.dstLength;
        EXPECT_EQ(acmStreamPrepareHeader(stream.handle, &h, 0), 0u);
        Result r;
        r.code = acmStreamConvert(stream.handle, &h, call.flags);
        r.srcUsed = h.cbSrcLengthUsed;
        r.dstUsed = h.cbDstLengthUsed;
        EXPECT_LE(r.srcUsed, call.length);
        EXPECT_LE(r.dstUsed, call.dstLength);
        for (size_t i = r.dstUsed; i < out.size(); ++i)
            if (out[i] != 0xCD) {
                ADD_FAILURE() << "wrote beyond what it reported at " << i;
                break;
            }
        EXPECT_EQ(acmStreamUnprepareHeader(stream.handle, &h, 0), 0u);
        r.out.assign(out.begin(), out.begin() + r.dstUsed);
        if (r.code != 0)
            total.code = r.code;
        total.srcUsed += r.srcUsed;
        total.dstUsed += r.dstUsed;
        total.out.insert(total.out.end(), r.out.begin(), r.out.end());
        if (each != nullptr)
            each->push_back(r);
    }
    return total;
}

// The whole data in pieces of `piece` bytes, `first` flags on the first and `rest` after.
std::vector<Call> Pieces(size_t bytes, DWORD piece, DWORD dst, DWORD first, DWORD rest) {
    std::vector<Call> calls;
    for (size_t at = 0; at < bytes; at += piece)
        calls.push_back({static_cast<DWORD>(at),
                         static_cast<DWORD>(std::min<size_t>(piece, bytes - at)), dst,
                         at == 0 ? first : rest});
    return calls;
}

TEST(StatefulCodecs, OneConversionUsesAndProducesWhatTheSystemsCodecsDo) {
    const DWORD big = 1 << 16;
    struct Case {
        const char* name;
        std::function<Media&()> media;
        // In frames (blocks) of the media: source length as frames + bytes, destination.
        int frames;
        int extraBytes;
        std::function<DWORD(Media&)> dst;
        DWORD flags;
        MMRESULT code;
        int usedFrames; // -1: everything given
        int usedExtra;
        int outFrames;
        int outExtra;
    };
    auto lots = [big](Media&) { return big; };
    auto frames = [](int n, int extra) {
        return [n, extra](Media& m) { return DWORD(n * m.frameOut + extra); };
    };
    const Case cases[] = {
        // GSM: whole blocks, all of them or nothing.
        {"GSM one block", Gsm, 1, 0, lots, BA | S | END, 0, 1, 0, 1, 0},
        {"GSM one and a half blocks", Gsm, 1, 32, lots, BA | S | END, 0, 1, 0, 1, 0},
        {"GSM, no BLOCKALIGN", Gsm, 1, 32, lots, S | END, 0, 1, 0, 1, 0},
        {"GSM short block", Gsm, 0, 64, lots, BA | S | END, 0, 0, 0, 0, 0},
        {"GSM no bytes", Gsm, 0, 0, lots, BA | S | END, 0, 0, 0, 0, 0},
        {"GSM destination exactly enough", Gsm, 3, 0, frames(3, 0), BA, 0, 3, 0, 3, 0},
        {"GSM destination one byte short", Gsm, 3, 0, frames(3, -1), BA, E, 0, 0, 0, 0},
        {"GSM destination 0", Gsm, 3, 0, frames(0, 0), BA, E, 0, 0, 0, 0},
        // MPEG: every byte is taken; a frame comes out once it is whole and, for the
        // stream's first, once the next header is there too.
        {"MP3 one frame", Mp3, 1, 0, lots, BA | S | END, 0, -1, 0, 0, 0},
        {"MP3 one frame and a byte short", Mp3, 1, -1, lots, BA | S | END, 0, -1, 0, 0, 0},
        {"MP3 one and a half frames", Mp3, 1, 208, lots, BA | S | END, 0, -1, 0, 1, 0},
        {"MP3 two frames", Mp3, 2, 0, lots, BA | S | END, 0, -1, 0, 2, 0},
        {"MP3 two frames, no BLOCKALIGN", Mp3, 2, 0, lots, S, 0, -1, 0, 2, 0},
        {"MP3 three frames", Mp3, 3, 0, lots, BA | S | END, 0, -1, 0, 3, 0},
        {"MP3 destination one byte short", Mp3, 3, 0, frames(2, -1), BA | S | END, 0, -1, 0, 2, -1},
        {"MP3 destination 0", Mp3, 3, 0, frames(0, 0), BA | S | END, 0, -1, 0, 0, 0},
        {"MP3 no bytes", Mp3, 0, 0, lots, BA | S | END, 0, 0, 0, 0, 0},
        {"MPEG layer 2 one frame", Mp2, 1, 0, lots, BA | S | END, 0, -1, 0, 0, 0},
        {"MPEG layer 2 one and a half frames", Mp2, 1, 288, lots, BA | S | END, 0, -1, 0, 1, 0},
        {"MPEG layer 2 three frames", Mp2, 3, 0, lots, BA | S | END, 0, -1, 0, 3, 0},
        {"MPEG layer 2 destination one frame short", Mp2, 3, 0, frames(1, -1), BA | S | END, 0, -1,
         0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Media& m = c.media();
        ASSERT_GT(m.frames.size(), 4u);
        DWORD length = m.frames[c.frames] + c.extraBytes;
        Result r = Convert(m.format, m.data, {{0, length, c.dst(m), c.flags}});
        EXPECT_EQ(r.code, c.code);
        DWORD used = c.usedFrames < 0 ? length : m.frames[c.usedFrames] + c.usedExtra;
        EXPECT_EQ(r.srcUsed, used);
        EXPECT_EQ(r.dstUsed, DWORD(c.outFrames * m.frameOut + c.outExtra));
    }
}

// What the flags do over a whole file in pieces of one block (MPEG: nBlockAlign bytes,
// which do not fall on frame boundaries).
TEST(StatefulCodecs, StartEndAndBlockAlignAsTheSystemsCodecsTreatThem) {
    const DWORD big = 1 << 16;
    for (auto media : {Gsm, Mp3, Mp2}) {
        Media& m = media();
        SCOPED_TRACE(m.format.get()->wFormatTag);
        const DWORD piece = m.format.get()->nBlockAlign;
        const size_t n = m.data.size();
        const bool gsm = m.format.get()->wFormatTag == WAVE_FORMAT_GSM610;
        Result continuing = Convert(m.format, m.data, Pieces(n, piece, big, BA | S, BA));
        ASSERT_GT(continuing.dstUsed, 0u);
        // END changes nothing, and neither does BLOCKALIGN or START on the first piece.
        EXPECT_EQ(Convert(m.format, m.data, Pieces(n, piece, big, BA | S, BA | END)).out,
                  continuing.out);
        EXPECT_EQ(Convert(m.format, m.data, Pieces(n, piece, big, 0, 0)).out, continuing.out);
        // Larger pieces give the same samples.
        EXPECT_EQ(Convert(m.format, m.data, Pieces(n, 4095, big, BA | S, BA)).out, continuing.out);
        // START on every piece: GSM ignores it (its filters carry on); MPEG starts afresh
        // each time, so each piece decodes as a stream of its own.
        Result startEach = Convert(m.format, m.data, Pieces(n, piece, big, BA | S, BA | S | END));
        if (gsm) {
            EXPECT_EQ(startEach.out, continuing.out);
        } else {
            std::vector<uint8_t> separately;
            for (const Call& call : Pieces(n, piece, big, BA | S | END, BA | S | END)) {
                Result one = Convert(m.format, m.data, {call});
                separately.insert(separately.end(), one.out.begin(), one.out.end());
            }
            EXPECT_EQ(startEach.out, separately);
            EXPECT_LT(startEach.dstUsed, continuing.dstUsed) << "the reservoir is lost";
        }
        // Back to the beginning after ten pieces: with START, MPEG decodes it as a new
        // stream does; GSM decodes it with the state the tenth piece left.
        std::vector<Call> twice = Pieces(10 * piece, piece, big, BA | S, BA);
        std::vector<Call> again = Pieces(10 * piece, piece, big, BA | S, BA);
        twice.insert(twice.end(), again.begin(), again.end());
        Result restarted = Convert(m.format, m.data, twice);
        std::vector<uint8_t> fresh = Convert(m.format, m.data, again).out;
        std::vector<uint8_t> second(restarted.out.begin() + fresh.size(), restarted.out.end());
        if (gsm)
            EXPECT_NE(second, fresh) << "GSM keeps its filters across START";
        else
            EXPECT_EQ(second, fresh);
    }
}

TEST(StatefulCodecs, MpegOutputThatDoesNotFitComesOutLater) {
    for (auto media : {Mp3, Mp2}) {
        Media& m = media();
        SCOPED_TRACE(m.format.get()->wFormatTag);
        const DWORD piece = m.format.get()->nBlockAlign;
        Result whole = Convert(m.format, m.data, Pieces(m.data.size(), piece, 1 << 16, BA | S, BA));
        // 1000 bytes at a time: a prefix of the whole decode, nothing skipped.
        Result small = Convert(m.format, m.data, Pieces(m.data.size(), piece, 1000, BA | S, BA));
        ASSERT_LE(small.out.size(), whole.out.size());
        EXPECT_TRUE(std::equal(small.out.begin(), small.out.end(), whole.out.begin()));
        const DWORD calls = static_cast<DWORD>((m.data.size() + piece - 1) / piece);
        EXPECT_GE(small.dstUsed, 1000u * (calls - 1)) << "a call gave less than it held";
        // Nothing fits, then conversions of no bytes give what the decoder holds.
        DWORD three = m.frames[3];
        std::vector<Result> each;
        Result later =
            Convert(m.format, m.data,
                    {{0, three, 0, BA | S}, {0, 0, 1 << 16, BA}, {0, 0, 1 << 16, BA | END}}, &each);
        EXPECT_EQ(each[0].dstUsed, 0u);
        EXPECT_EQ(each[1].dstUsed, 3 * m.frameOut);
        EXPECT_EQ(each[2].dstUsed, 0u);
        EXPECT_EQ(later.out, Convert(m.format, m.data, {{0, three, 1 << 16, BA | S}}).out);
    }
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Damaged streams decode what can be decoded, take every byte and never fail.
TEST(StatefulCodecs, DamagedStreamsDecodeWhatCanBeDecoded) {
    const DWORD big = 1 << 16;
    for (auto media : {Mp3, Mp2}) {
        Media& m = media();
        SCOPED_TRACE(m.format.get()->wFormatTag);
        const DWORD piece = m.format.get()->nBlockAlign;
        const std::vector<DWORD>& f = m.frames;
        ASSERT_GT(f.size(), 20u);
        auto decode = [&](const std::vector<uint8_t>& data) {
            Result r = Convert(m.format, data, Pieces(data.size(), piece, big, BA | S, BA));
            EXPECT_EQ(r.code, 0u);
            EXPECT_EQ(r.srcUsed, data.size());
            return r;
        };
        const size_t all = decode(m.data).dstUsed / m.frameOut;
        struct Damage {
            const char* name;
            std::vector<uint8_t> data;
            size_t minFrames, maxFrames;
        };
        std::vector<uint8_t> cut(m.data), between(m.data),
            tail(m.data.begin(), m.data.begin() + f[8] + 50);
        cut.erase(cut.begin() + f[5] + 100, cut.begin() + f[6]);
        std::vector<uint8_t> junk = Noise(300, 9);
        between.insert(between.begin() + f[5], junk.begin(), junk.end());
        std::vector<uint8_t> halfNoise(m.data);
        std::vector<uint8_t> noise = Noise(halfNoise.size() / 2, 3);
        std::copy(noise.begin(), noise.end(), halfNoise.begin() + halfNoise.size() / 4);
        const Damage damages[] = {
            {"a frame cut short", cut, all - 2, all - 1},
            {"garbage between frames", between, all, all},
            {"cut inside the ninth frame", tail, 8, 8},
            {"noise only", Noise(m.data.size(), 5), 0, 0},
            {"zeros only", std::vector<uint8_t>(m.data.size(), 0), 0, 0},
            {"noise in the middle half", halfNoise, all / 4, all},
        };
        for (const Damage& d : damages) {
            SCOPED_TRACE(d.name);
            Result r = decode(d.data);
            // Whole PCM frames (noise can pass for frames of other layers and rates).
            EXPECT_EQ(r.dstUsed % (2u * m.format.get()->nChannels), 0u);
            EXPECT_GE(r.dstUsed / m.frameOut, d.minFrames);
            EXPECT_LE(r.dstUsed / m.frameOut, d.maxFrames);
        }
    }
    // GSM decodes any bits: noise gives a whole block of samples for every block.
    std::vector<uint8_t> noise = Noise(65 * 40 + 7, 4);
    Result r = Convert(Gsm().format, noise, Pieces(noise.size(), 65, 640, BA | S, BA));
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.dstUsed, 40u * 640);
}

// Frames that do not match the format: another rate decodes at the frames' own rate (the
// system's codec does the same); another channel count is mixed to the format's, where the
// system's codec writes the frames' own count into a stream opened for the other.
TEST(StatefulCodecs, MpegFramesThatDisagreeWithTheFormat) {
    Media& m = Mp3();
    const DWORD piece = m.format.get()->nBlockAlign;
    const std::vector<Call> calls = Pieces(m.data.size(), piece, 1 << 16, BA | S, BA);
    Result stereo = Convert(m.format, m.data, calls);
    Format otherRate = m.format;
    otherRate.get()->nSamplesPerSec = 48000;
    EXPECT_EQ(Convert(otherRate, m.data, calls).out, stereo.out);
    Format mono = m.format;
    mono.get()->nChannels = 1;
    Result mixed = Convert(mono, m.data, calls);
    ASSERT_EQ(mixed.dstUsed * 2, stereo.dstUsed);
    std::vector<int16_t> s(stereo.dstUsed / 2), o(mixed.dstUsed / 2);
    memcpy(s.data(), stereo.out.data(), stereo.dstUsed);
    memcpy(o.data(), mixed.out.data(), mixed.dstUsed);
    for (size_t i = 0; i < o.size(); ++i)
        ASSERT_LE(std::abs(o[i] - (s[2 * i] + s[2 * i + 1]) / 2), 1) << "frame " << i;
}

} // namespace
