// Preparing, converting and unpreparing headers: what each codec converts for each shape of
// buffer, the header's states, and the codes for each misuse.
#include "acm_helpers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>

using namespace acm_test;

namespace {

// Drives the codec manager's stream calls with generated compressed data and checks return codes,
// used counts and output bytes, either against fixed values or against a second conversion. Blocks
// makes most of the input, and ConvertOnce takes it through prepare, convert and unprepare on a
// stream the test has opened, giving back an Outcome to compare. The HeaderStates tests call the
// three functions themselves on one header, because they check what happens between the steps and
// out of order. Both groups draw on kCodecs, so its order, names and sizes matter to both.
constexpr MMRESULT E = ACMERR_NOTPOSSIBLE;
// START and END together make a conversion complete in itself, so one stream can serve several
// unrelated conversions within a test.
constexpr DWORD kFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
// Not zero, so that stray zero bytes written past the output show up too.
constexpr uint8_t kSentinel = 0xCD;

// Compressed bytes with valid block headers: random nibbles, step indexes and predictors
// within their ranges (so that no block takes the paths for malformed headers).
std::vector<uint8_t> Blocks(WAVEFORMATEX& format, size_t bytes, uint32_t seed = 1) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> out(bytes);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    const size_t ba = format.nBlockAlign, ch = format.nChannels;
    // Rounds up, so a partial last block gets a valid header too: 640 bytes in 256-byte blocks
    // make 3 rounds, the last with 128 bytes left. With no bytes there are no rounds.
    for (size_t block = 0; block + 1 <= (bytes + ba - 1) / ba; ++block) {
        uint8_t* p = out.data() + block * ba;
        size_t left = bytes - block * ba;
        for (size_t c = 0; c < ch; ++c) {
            // An IMA block starts with 4 bytes per channel: a 16-bit predictor, which may take any
            // value, then the step index (0 to 88) and a reserved zero. The test against the bytes
            // left keeps a header cut off by the end of the data from being written past the
            // buffer.
            if (format.wFormatTag == WAVE_FORMAT_IMA_ADPCM && 4 * c + 3 < left)
                p[4 * c + 2] = static_cast<uint8_t>(random() % 89), p[4 * c + 3] = 0;
            // An MS ADPCM block starts with one predictor number per channel, and the standard
            // table has seven pairs, 0 to 6. The rest of the header may hold any bits.
            if (format.wFormatTag == WAVE_FORMAT_ADPCM && c < left)
                p[c] = static_cast<uint8_t>(random() % 7);
        }
    }
    return out;
}

// One conversion with buffers of exactly the given sizes (the destination followed by
// sentinel bytes), through prepare, convert and unprepare.
struct Outcome {
    MMRESULT prepare = 0, convert = 0;
    DWORD srcUsed = 0, dstUsed = 0;
    bool wroteBeyondUsed = false;
    std::vector<uint8_t> dst = {};
};

// Goes on to convert even when prepare refuses, so that the caller can check both codes. A nonzero
// dstOffset moves the destination off its natural alignment.
Outcome ConvertOnce(HACMSTREAM stream, const std::vector<uint8_t>& src, DWORD dstLength,
                    size_t dstOffset = 0) {
    std::vector<uint8_t> input(src); // exactly cbSrcLength bytes: a sanitizer sees overreads
    std::vector<uint8_t> output(dstOffset + dstLength + 64, kSentinel);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = input.data();
    header.cbSrcLength = static_cast<DWORD>(input.size());
    header.pbDst = output.data() + dstOffset;
    header.cbDstLength = dstLength;
    Outcome o{};
    o.prepare = acmStreamPrepareHeader(stream, &header, 0);
    o.convert = acmStreamConvert(stream, &header, kFlags);
    // The header began zeroed, so a refused conversion that leaves these fields alone reports 0
    // used.
    o.srcUsed = header.cbSrcLengthUsed;
    o.dstUsed = header.cbDstLengthUsed;
    if (o.prepare == 0) {
        EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), 0u);
    }
    // Starts at the reported end, not at dstLength, so bytes written inside the destination but
    // left out of the used count are caught as well.
    for (size_t i = dstOffset + o.dstUsed; i < output.size(); ++i)
        o.wroteBeyondUsed |= output[i] != kSentinel;
    o.dst.assign(output.begin() + dstOffset, output.begin() + dstOffset + o.dstUsed);
    return o;
}

// Copies instead of casting, since the byte buffer holds no int16_t objects. An odd last byte is
// dropped.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

struct Codec {
    const char* name;
    // A function and not a stored Format, because Format::get() is not const and could not be
    // called on an element of a const table.
    std::function<Format()> format;
    DWORD unit;    // compressed bytes of one block (G.711: the amount converted at once)
    DWORD decoded; // decoded bytes of that unit
};

// HeaderStates picks entries by index and Kind sorts them by the start of the name, so reordering
// or renaming affects both. Decoded sizes follow from the block layout: IMA mono has 1 header
// sample plus 2 for each of 252 bytes, 505 samples or 1010 bytes; MS ADPCM mono has 2 plus 2 *
// 249, 500 samples or 1000 bytes. The odd A-law unit ends in the middle of a stereo frame.
const Codec kCodecs[] = {
    {"IMA mono", [] { return ImaFormat(1, 22050, 256, 505); }, 256, 1010},
    {"IMA stereo", [] { return ImaFormat(2, 22050, 512, 505); }, 512, 2020},
    {"MS ADPCM mono", [] { return MsAdpcmFormat(1, 22050, 256, 500); }, 256, 1000},
    {"MS ADPCM stereo", [] { return MsAdpcmFormat(2, 22050, 512, 500); }, 512, 2000},
    {"A-law stereo", [] { return G711Format(WAVE_FORMAT_ALAW, 2, 8000); }, 1001, 2002},
    {"mu-law mono", [] { return G711Format(WAVE_FORMAT_MULAW, 1, 8000); }, 1000, 2000},
};

struct Shape {
    const char* name;
    std::function<DWORD(const Codec&)> src, dst;
    // Expected per kind of codec: IMA, MS ADPCM, G.711.
    Outcome expected[3];
};

// The result indexes Shape::expected, so it must keep that array's order. A name that starts with
// neither IMA nor MS counts as G.711.
int Kind(const Codec& c) {
    std::string n = c.name;
    return n.rfind("IMA", 0) == 0 ? 0 : n.rfind("MS", 0) == 0 ? 1 : 2;
}

TEST(StreamConvert, ConvertsWhatEachCodecConverts) {
    using C = const Codec&;
    // The rows show where the codecs part ways: given less than a block, IMA prepares and converts
    // nothing, while MS ADPCM already refuses at prepare, which leaves the convert that follows
    // unprepared. Two and a half blocks pass in both, with only the two whole ones used.
    const Shape shapes[] = {
        {"one block",
         [](C c) { return c.unit; },
         [](C c) { return c.decoded; },
         {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}},
        {"two blocks, destination exactly enough",
         [](C c) { return 2 * c.unit; },
         [](C c) { return 2 * c.decoded; },
         {{0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 2, 2}}},
        // G.711 converts what fits, one byte short of the frame for a stereo stream.
        {"destination one byte short",
         [](C c) { return c.unit; },
         [](C c) { return c.decoded - 1; },
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 9, 9}}},
        {"two and a half blocks",
         [](C c) { return 2 * c.unit + c.unit / 2; },
         [](C c) { return 3 * c.decoded; },
         {{0, 0, 2, 2}, {0, 0, 2, 2}, {0, 0, 25, 25}}},
        {"short block",
         [](C c) { return c.unit - 1; },
         [](C c) { return c.decoded; },
         {{0, 0, 0, 0}, {E, ACMERR_UNPREPARED, 0, 0}, {0, 0, 8, 8}}},
        {"no source bytes",
         [](C) { return 0; },
         [](C c) { return c.decoded; },
         {{0, 0, 0, 0}, {MMSYSERR_INVALPARAM, ACMERR_UNPREPARED, 0, 0}, {0, 0, 0, 0}}},
    };
    // In `expected`, used counts are in blocks; for G.711 9, 25 and 8 stand for "what fits",
    // "everything" and "everything given", computed below.
    for (const Codec& codec : kCodecs) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(codec.name) + ": " + shape.name);
            Format format = codec.format();
            // A new stream for each shape, so no result can depend on the shape before it.
            StreamHandle stream;
            ASSERT_EQ(
                stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec)),
                0u);
            DWORD srcLength = shape.src(codec), dstLength = shape.dst(codec);
            Outcome o = ConvertOnce(stream.handle, Blocks(*format.get(), srcLength), dstLength);
            const Outcome& want = shape.expected[Kind(codec)];
            EXPECT_EQ(o.prepare, want.prepare);
            EXPECT_EQ(o.convert, want.convert);
            DWORD srcUsed = want.srcUsed * codec.unit, dstUsed = want.dstUsed * codec.decoded;
            // Real block counts in the table stop at 2, so 8 and above can serve as codes. For
            // mu-law mono one byte short, dstLength is 1999, which gives 999 source bytes and 1998
            // decoded; a short block gives 999 and 1998 by way of srcLength.
            if (Kind(codec) == 2 && want.srcUsed >= 8) {
                srcUsed = want.srcUsed == 9 ? dstLength / 2 : srcLength;
                dstUsed = 2 * srcUsed;
            }
            EXPECT_EQ(o.srcUsed, srcUsed);
            EXPECT_EQ(o.dstUsed, dstUsed);
            EXPECT_FALSE(o.wroteBeyondUsed);
        }
    }
}

TEST(StreamConvert, ZeroBytesDecodeToEachCodecsZero) {
    // Zero is silence only for the ADPCM codecs, whose predictor and samples start at 0 and whose
    // zero nibbles add nothing. In A-law, 0x00 with its even bits inverted is 0x55: negative,
    // segment 5, step 5, so -(5 * 16 + 264) * 16 = -5504. In mu-law all bits are inverted, giving
    // the largest negative value, -((15 * 8 + 132) * 128 - 132) = -32124.
    const std::pair<Format, int16_t> cases[] = {
        {ImaFormat(2, 8000, 512, 505), 0},
        {MsAdpcmFormat(1, 8000, 256, 500), 0},
        {G711Format(WAVE_FORMAT_ALAW, 1, 8000), -5504},
        {G711Format(WAVE_FORMAT_MULAW, 1, 8000), -32124},
    };
    // Taken by value because get() needs a Format that is not const.
    for (auto [format, zero] : cases) {
        SCOPED_TRACE(format.get()->wFormatTag);
        StreamHandle stream;
        ASSERT_EQ(stream.Open(format, Pcm(format.get()->nChannels, 8000)), 0u);
        Outcome o = ConvertOnce(stream.handle, std::vector<uint8_t>(format.get()->nBlockAlign * 2),
                                1 << 16);
        // Without output the loop below would pass without checking anything.
        ASSERT_GT(o.dstUsed, 0u);
        for (int16_t s : Samples(o.dst))
            ASSERT_EQ(s, zero);
    }
}

TEST(StreamConvert, OutputDoesNotDependOnDestinationAlignmentOrBlockGrouping) {
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.name);
        Format format = codec.format();
        StreamHandle stream;
        ASSERT_EQ(stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec)),
                  0u);
        std::vector<uint8_t> src = Blocks(*format.get(), 3 * codec.unit, 7);
        Outcome whole = ConvertOnce(stream.handle, src, 3 * codec.decoded);
        // An offset of 1 puts the 16-bit samples at odd addresses.
        Outcome odd = ConvertOnce(stream.handle, src, 3 * codec.decoded, 1);
        EXPECT_EQ(odd.dst, whole.dst);
        std::vector<uint8_t> pieces;
        // Converts the same source one unit at a time. The A-law stereo pieces of 1001 bytes split
        // a frame between them, which does no harm as each byte decodes on its own.
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> one(src.begin() + i * codec.unit,
                                     src.begin() + (i + 1) * codec.unit);
            Outcome part = ConvertOnce(stream.handle, one, codec.decoded);
            pieces.insert(pieces.end(), part.dst.begin(), part.dst.end());
        }
        EXPECT_EQ(pieces, whole.dst) << "blocks are independent of each other";
    }
}

TEST(StreamConvert, EightBitOutputIsTheHighByteOffsetBy128) {
    for (auto make : {std::function<Format()>([] { return ImaFormat(1, 22050, 256, 505); }),
                      std::function<Format()>([] { return MsAdpcmFormat(2, 22050, 512, 500); })}) {
        Format format = make();
        const WORD ch = format.get()->nChannels;
        StreamHandle wide, narrow;
        ASSERT_EQ(wide.Open(format, Pcm(ch, 22050, 16)), 0u);
        ASSERT_EQ(narrow.Open(format, Pcm(ch, 22050, 8)), 0u);
        std::vector<uint8_t> src = Blocks(*format.get(), 2 * format.get()->nBlockAlign, 3);
        Outcome w = ConvertOnce(wide.handle, src, 1 << 16);
        Outcome n = ConvertOnce(narrow.handle, src, 1 << 16);
        std::vector<int16_t> s = Samples(w.dst);
        // One byte for each 16-bit sample, so the byte count of one equals the sample count of the
        // other.
        ASSERT_EQ(n.dst.size(), s.size());
        // The shift rounds down and keeps the sign: -32768 gives 0, -1 gives 127, 0 to 255 give
        // 128, and 32767 gives 255.
        for (size_t i = 0; i < s.size(); ++i)
            ASSERT_EQ(n.dst[i], static_cast<uint8_t>((s[i] >> 8) + 128)) << i;
    }
}

TEST(StreamConvert, MsAdpcmUsesTheFormatsOwnCoefficients) {
    // The block names predictor 0. A table whose pair 0 is the standard pair 5 must decode it
    // as the standard table decodes the same block naming predictor 5.
    Format standard = MsAdpcmFormat(1, 8000, 64, 116);
    // The second pair is the standard pair 0, so a decoder that ignored this table would take
    // (256, 0) for predictor 0 and the outputs would differ.
    Format own = MsAdpcmFormat(1, 8000, 64, 116, {460, -208, 256, 0});
    std::vector<uint8_t> block = Blocks(*standard.get(), 64, 11);
    StreamHandle a, b;
    ASSERT_EQ(a.Open(standard, Pcm(1, 8000)), 0u);
    ASSERT_EQ(b.Open(own, Pcm(1, 8000)), 0u);
    // Only the predictor byte changes between the conversions; delta, header samples and nibbles
    // stay the same. A mono block of 64 bytes holds 2 + 2 * 57 = 116 samples, 232 bytes.
    block[0] = 5;
    Outcome expected = ConvertOnce(a.handle, block, 232);
    block[0] = 0;
    Outcome got = ConvertOnce(b.handle, block, 232);
    EXPECT_EQ(got.dst, expected.dst);
    EXPECT_EQ(got.dstUsed, 232u);
    // Predictor 2 lies beyond that two-pair table: the block is silence, not a guess.
    block[0] = 2;
    Outcome beyond = ConvertOnce(b.handle, block, 232);
    // The silent block keeps its full length, so whatever follows it stays in time.
    EXPECT_EQ(beyond.dstUsed, 232u);
    for (int16_t s : Samples(beyond.dst))
        ASSERT_EQ(s, 0);
}

TEST(StreamConvert, MsAdpcmExtremeCoefficientsDoNotWrap) {
    // Pair (-32768, -32768) on header samples of -32768: the prediction is 2^31 / 256, which
    // clamps to 32767; a 32-bit sum would wrap to -2^31 and give -32768. Mono, delta 16,
    // nibbles 0 (no step): the first decoded nibble shows it.
    Format format = MsAdpcmFormat(1, 8000, 16, 20, {-32768, -32768});
    // Predictor 0, the table's only pair. 16 bytes hold 7 of header and 18 nibbles, so 20 samples
    // or 40 bytes.
    std::vector<uint8_t> block(16, 0);
    block[1] = 16;                    // delta
    block[3] = 0x00, block[4] = 0x80; // newer sample -32768
    block[5] = 0x00, block[6] = 0x80; // older sample -32768
    StreamHandle stream;
    ASSERT_EQ(stream.Open(format, Pcm(1, 8000)), 0u);
    Outcome got = ConvertOnce(stream.handle, block, 40);
    ASSERT_EQ(got.dstUsed, 40u);
    std::vector<int16_t> s = Samples(got.dst);
    // The first two samples come straight from the header, older one first; the prediction starts
    // with the third.
    EXPECT_EQ(s[0], -32768);
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(s[2], 32767);
}

TEST(StreamConvert, ImaStepIndexOutOfRangeRestartsAtZero) {
    Format format = ImaFormat(1, 8000, 36, 65);
    StreamHandle stream;
    ASSERT_EQ(stream.Open(format, Pcm(1, 8000)), 0u);
    std::vector<uint8_t> block = Blocks(*format.get(), 36, 5);
    // Byte 2 of a mono block is the step index. Limiting 200 to the top index, 88, would start
    // with the largest step and give other samples, so equal output shows a restart at 0.
    block[2] = 0;
    Outcome zero = ConvertOnce(stream.handle, block, 130);
    block[2] = 200;
    Outcome beyond = ConvertOnce(stream.handle, block, 130);
    EXPECT_EQ(beyond.dst, zero.dst);
}

// Header states and misuse, on a stream of each driver kind.
class HeaderStates : public ::testing::TestWithParam<int> {
protected:
    // A failed ASSERT here keeps the test body from running on a stream that did not open.
    void SetUp() override {
        format_ = kCodecs[GetParam()].format();
        ASSERT_EQ(
            stream_.Open(format_, Pcm(format_.get()->nChannels, format_.get()->nSamplesPerSec)),
            0u);
        src_ = Blocks(*format_.get(), 2 * kCodecs[GetParam()].unit);
        dst_.assign(2 * kCodecs[GetParam()].decoded, 0);
        header_.cbStruct = sizeof header_;
        header_.pbSrc = src_.data();
        // Only half of the source buffer is declared, so that a test can double cbSrcLength and
        // still describe memory that exists.
        header_.cbSrcLength = static_cast<DWORD>(src_.size() / 2);
        header_.pbDst = dst_.data();
        header_.cbDstLength = static_cast<DWORD>(dst_.size());
    }
    Format format_;
    StreamHandle stream_;
    std::vector<uint8_t> src_, dst_;
    ACMSTREAMHEADER header_{};
};

TEST_P(HeaderStates, FollowPrepareConvertUnprepare) {
    HACMSTREAM s = stream_.handle;
    // The zeroed header has no status yet, so both calls must refuse it before the first prepare.
    EXPECT_EQ(acmStreamConvert(s, &header_, kFlags), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &header_, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(s, &header_, 0), 0u);
    EXPECT_EQ(header_.fdwStatus, 0x20000u);
    EXPECT_EQ(acmStreamPrepareHeader(s, &header_, 0), 0u) << "a second prepare";
    ASSERT_EQ(acmStreamConvert(s, &header_, kFlags), 0u);
    // Converting adds 0x10000 and keeps the prepared bit, which is why the same header can convert
    // again below.
    EXPECT_EQ(header_.fdwStatus, 0x30000u);
    EXPECT_GT(header_.cbDstLengthUsed, 0u);
    ASSERT_EQ(acmStreamConvert(s, &header_, kFlags), 0u) << "a prepared header converts again";
    // 0x40 lies outside the three flags in kFlags. The refusal leaves the header prepared, as the
    // unprepare after it shows.
    EXPECT_EQ(acmStreamConvert(s, &header_, 0x40), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &header_, 0), 0u);
    // Looks at the prepared bit alone; the other status bits may stay as they are.
    EXPECT_EQ(header_.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED, 0u);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &header_, 0), ACMERR_UNPREPARED) << "a second unprepare";
    EXPECT_EQ(acmStreamConvert(s, &header_, kFlags), ACMERR_UNPREPARED);
}

TEST_P(HeaderStates, PreparedBuffersCannotGrowOrMove) {
    HACMSTREAM s = stream_.handle;
    ASSERT_EQ(acmStreamPrepareHeader(s, &header_, 0), 0u);
    // A copy of the whole header, status and reserved fields included, to undo each change.
    const ACMSTREAMHEADER prepared = header_;
    const std::pair<const char*, std::function<void(ACMSTREAMHEADER&)>> misuses[] = {
        {"larger cbSrcLength", [](ACMSTREAMHEADER& h) { h.cbSrcLength *= 2; }},
        {"moved pbSrc", [](ACMSTREAMHEADER& h) { h.pbSrc += 1; }},
        {"larger cbDstLength", [](ACMSTREAMHEADER& h) { h.cbDstLength += 2; }},
        {"moved pbDst", [](ACMSTREAMHEADER& h) { h.pbDst += 2; }},
    };
    for (const auto& [name, misuse] : misuses) {
        SCOPED_TRACE(name);
        misuse(header_);
        // Preparing again answers success but does not take over the changed values: the convert
        // that follows still measures the header against the first prepare.
        EXPECT_EQ(acmStreamPrepareHeader(s, &header_, 0), 0u) << "still prepared";
        EXPECT_EQ(acmStreamConvert(s, &header_, kFlags), MMSYSERR_INVALPARAM);
        EXPECT_EQ(acmStreamUnprepareHeader(s, &header_, 0), MMSYSERR_INVALPARAM);
        // The refused unprepare left the header prepared. Without this the changes would add up,
        // and a later refusal could come from an earlier change.
        header_ = prepared;
    }
    // An empty source passes here even for MS ADPCM, whose prepare refuses one.
    header_.cbSrcLength = 0; // shrinking is allowed
    EXPECT_EQ(acmStreamConvert(s, &header_, kFlags), 0u);
    EXPECT_EQ(header_.cbSrcLengthUsed, 0u);
    header_ = prepared;
    EXPECT_EQ(acmStreamUnprepareHeader(s, &header_, 0), 0u);
}

TEST_P(HeaderStates, RefusesMalformedHeadersAndOtherStreamsHeaders) {
    HACMSTREAM s = stream_.handle;
    EXPECT_EQ(acmStreamPrepareHeader(s, nullptr, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamConvert(s, nullptr, kFlags), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamUnprepareHeader(s, nullptr, 0), MMSYSERR_INVALPARAM);
    // The malformed headers are copies, so header_ stays unprepared and well formed for the second
    // half of the test.
    ACMSTREAMHEADER small = header_;
    small.cbStruct = sizeof small - 1;
    EXPECT_EQ(acmStreamPrepareHeader(s, &small, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamPrepareHeader(s, &header_, 1), MMSYSERR_INVALFLAG);
    ACMSTREAMHEADER noSource = header_;
    noSource.pbSrc = nullptr;
    EXPECT_EQ(acmStreamPrepareHeader(s, &noSource, 0), MMSYSERR_INVALPARAM);

    // A header prepared on one stream is not prepared on another, whatever its flags say.
    StreamHandle other;
    ASSERT_EQ(other.Open(format_, Pcm(format_.get()->nChannels, format_.get()->nSamplesPerSec)),
              0u);
    // The header's own status now says prepared, so the refusal below has to come from the stream
    // it belongs to.
    ASSERT_EQ(acmStreamPrepareHeader(other.handle, &header_, 0), 0u);
    EXPECT_EQ(acmStreamConvert(s, &header_, kFlags), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(other.handle, &header_, 0), 0u);
}

// These indexes give IMA mono, MS ADPCM mono, A-law stereo and mu-law mono; they must stay within
// kCodecs.
INSTANTIATE_TEST_SUITE_P(EachDriver, HeaderStates, ::testing::Values(0, 2, 4, 5),
                         [](const auto& info) {
                             std::string n = kCodecs[info.param].name;
                             // Test names may hold only letters, digits and underscores, so
                             // "mu-law mono" becomes mu_law_mono. The names must stay distinct
                             // after this replacement.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
