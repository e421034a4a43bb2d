// Format suggestion, stream opening and sizing, one table per call, with the codes and sizes
// that the system's codec manager gives for the same formats.
#include "acm_helpers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>

using namespace acm_test;

namespace {

// Short name for the refusal "no such conversion", which keeps the table rows narrow. Malformed
// calls get other codes, such as MMSYSERR_INVALPARAM, so the two kinds of refusal must not be
// swapped.
constexpr MMRESULT E = ACMERR_NOTPOSSIBLE;
// With these two flags the caller fixes the format tag and the bits per sample in the destination,
// and the codec manager fills in channels and rate. In the tables below, 16 bytes of destination
// are then enough, while flags of 0 need 50.
constexpr DWORD kPluginFlags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;

// Formats every table uses.
Format ImaMono() {
    // The arguments are channels, rate, block align and samples per block. A mono IMA block opens
    // with a 4-byte header that holds one sample, and the other 252 bytes hold two samples each: 1
    // + 504 = 505. That is the most a 256-byte block can hold, so the table's 506 is refused.
    return ImaFormat(1, 22050, 256, 505);
}
Format ImaStereo() {
    // In stereo the header takes 4 bytes per channel, and the 2040 bytes left hold 4080 samples,
    // or 2040 per channel: 2040 + 1 = 2041. Stereo data alternates in groups of 8 samples per
    // channel, so the count must be 8k+1; here k is 255.
    return ImaFormat(2, 44100, 2048, 2041);
}
Format MsMono() {
    // A mono MS ADPCM header is 7 bytes and carries two samples, so 512 bytes hold 2 + 505 x 2 =
    // 1012 samples.
    return MsAdpcmFormat(1, 22050, 512, 1012);
}
Format MsStereo() {
    // Both the header (14 bytes) and the block double for stereo, so the count per channel stays
    // at 2 + 1010 = 1012.
    return MsAdpcmFormat(2, 44100, 1024, 1012);
}
Format Alaw() {
    // G.711 stores one byte per sample, so a stereo frame is 2 bytes here and 4 bytes once decoded
    // to 16 bits. The sizing rows rely on that doubling.
    return G711Format(WAVE_FORMAT_ALAW, 2, 8000);
}
Format Mulaw() {
    return G711Format(WAVE_FORMAT_MULAW, 1, 8000);
}

// GSM 6.10 as sox writes it, MP3 as ffmpeg writes it (128 kbit/s: 417-byte frames at the
// format's byte rate), MPEG layer 2 at 192 kbit/s (576-byte frames).
Format Gsm() {
    // The defaults describe the valid mono stream at 8000 Hz. Its 65-byte block decodes to 320
    // samples, or 640 bytes of 16-bit PCM, which are the units of the GSM sizing rows.
    return GsmFormat();
}
Format Mp3() {
    // 128000 bit/s is 16000 bytes a second, and 1152 x 16000 / 44100 = 417.96, which is cut to 417
    // and not rounded up.
    return Mp3Format(2, 44100, 128000);
}
Format Mp2() {
    // Here the division is exact: 24000 x 1152 / 48000 = 576.
    return MpegFormat(2, 48000, 192000);
}

// Changes one field of an otherwise valid format, so that a row tests that field alone. Nothing
// derived from the field is recomputed: setting the rate to 0, for instance, leaves the old byte
// rate in place. Rows that need consistent fields call the format builders with other arguments
// instead.
Format Edited(Format f, const std::function<void(WAVEFORMATEX&)>& edit) {
    edit(*f.get());
    return f;
}

// One row of the suggestion table. The last three members have defaults, so a row that expects a
// refusal ends at its error code.
struct SuggestCase {
    const char* name;
    // A function and not a ready format, so that each row builds its own source when its turn
    // comes.
    std::function<Format()> source;
    // The size told to the codec manager, not the size of the real buffer, which is 64 bytes in
    // every row.
    DWORD dstSize;
    DWORD flags;
    // Written into the destination before the call. Under kPluginFlags it is the caller's demand,
    // so 8 must give 8-bit PCM and 24 is refused.
    WORD presetBits;
    MMRESULT expected;
    WORD channels = 0; // of the suggested format, when expected is 0
    DWORD rate = 0;
    WORD bits = 0;
};

// A suggestion is a weaker promise than an open stream. An unknown tag, GSM marked as 16 bits and
// MP3 without its extension all get a suggestion here, yet the StreamOpen table refuses them. Keep
// the two tables apart when changing either set of checks.
TEST(FormatSuggest, AnswersAsTheSystemDoes) {
    // GSM is held to its exact shape: 65-byte blocks of 320 samples, and a byte rate of rate x 65
    // / 320 rounded down. At 8000 Hz that is 1625, so 1626 is refused; at 11025 Hz it is 2239.45,
    // so 2239 passes. A block of 130 bytes and 640 samples keeps the ratio but is still refused.
    // The row with rate 0x40000000 needs 0x40000000 x 4 bytes for one second of decoded stereo,
    // which is exactly 2^32 and no longer fits a DWORD.
    const SuggestCase cases[] = {
        {"IMA mono", ImaMono, 16, kPluginFlags, 16, 0, 1, 22050, 16},
        {"IMA stereo", ImaStereo, 16, kPluginFlags, 16, 0, 2, 44100, 16},
        {"MS ADPCM mono", MsMono, 16, kPluginFlags, 16, 0, 1, 22050, 16},
        {"MS ADPCM stereo", MsStereo, 18, kPluginFlags, 16, 0, 2, 44100, 16},
        {"MS ADPCM without extension", [] { return MsAdpcmFormat(1, 8000, 256, 500, {}, 0); }, 16,
         kPluginFlags, 16, 0, 1, 8000, 16},
        {"A-law stereo", Alaw, 16, kPluginFlags, 16, 0, 2, 8000, 16},
        {"mu-law mono", Mulaw, 16, kPluginFlags, 16, 0, 1, 8000, 16},
        {"IMA mono, 8 bits asked", ImaMono, 16, kPluginFlags, 8, 0, 1, 22050, 8},
        {"destination of 15 bytes", ImaMono, 15, kPluginFlags, 16, MMSYSERR_INVALPARAM},
        {"flags 0, destination below 50", ImaMono, 49, 0, 16, MMSYSERR_INVALPARAM},
        {"flags 0, destination of 50", ImaMono, 50, 0, 16, 0, 1, 22050, 16},
        {"24 bits asked", MsMono, 16, kPluginFlags, 24, E},
        {"ADPCM rate 0",
         [] { return Edited(ImaMono(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }); }, 16,
         kPluginFlags, 16, 0, 1, 0, 16},
        {"unknown tag, 16 bits", [] { return RawFormat(0x1234, 2, 48000, 4, 16); }, 16,
         kPluginFlags, 16, 0, 2, 48000, 16},
        {"unknown tag, 8 bits", [] { return RawFormat(0x1234, 1, 8000, 1, 8); }, 16, kPluginFlags,
         16, 0, 1, 8000, 16},
        {"unknown tag, 4 bits", [] { return RawFormat(0x1234, 1, 8000, 1, 4); }, 16, kPluginFlags,
         16, E},
        {"GSM", Gsm, 16, kPluginFlags, 16, 0, 1, 8000, 16},
        {"GSM at 22050 Hz", [] { return GsmFormat(1, 22050); }, 16, kPluginFlags, 16, 0, 1, 22050,
         16},
        {"GSM rate 0", [] { return GsmFormat(1, 0); }, 16, kPluginFlags, 16, 0, 1, 0, 16},
        {"GSM 16 bits (open refuses it)",
         [] { return Edited(Gsm(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 16; }); }, 16,
         kPluginFlags, 16, 0, 1, 8000, 16},
        {"GSM stereo", [] { return GsmFormat(2, 8000, 130, 320); }, 16, kPluginFlags, 16, E},
        {"GSM 0 channels", [] { return GsmFormat(0); }, 16, kPluginFlags, 16, E},
        {"GSM without extension", [] { return GsmFormat(1, 8000, 65, 320, 0); }, 16, kPluginFlags,
         16, E},
        {"GSM 0 samples per block", [] { return GsmFormat(1, 8000, 65, 0); }, 16, kPluginFlags, 16,
         E},
        {"GSM 319 samples per block", [] { return GsmFormat(1, 8000, 65, 319); }, 16, kPluginFlags,
         16, E},
        {"GSM byte rate 1626",
         [] { return Edited(Gsm(), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1626; }); }, 16,
         kPluginFlags, 16, E},
        {"GSM byte rate 0",
         [] { return Edited(Gsm(), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0; }); }, 16,
         kPluginFlags, 16, E},
        {"GSM at 16000 Hz with the byte rate of 8000",
         [] {
             // At 16000 Hz the matching byte rate would be 16000 x 65 / 320 = 3250, so 1625
             // contradicts the sample rate although it is right for 8000 Hz.
             return Edited(GsmFormat(1, 16000), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1625; });
         },
         16, kPluginFlags, 16, E},
        {"GSM at 11025 Hz, byte rate rounded down", [] { return GsmFormat(1, 11025); }, 16,
         kPluginFlags, 16, 0, 1, 11025, 16},
        {"GSM block align 64", [] { return GsmFormat(1, 8000, 64, 320); }, 16, kPluginFlags, 16, E},
        {"GSM block align 0", [] { return GsmFormat(1, 8000, 0, 320); }, 16, kPluginFlags, 16, E},
        {"GSM two frame pairs per block", [] { return GsmFormat(1, 8000, 130, 640); }, 16,
         kPluginFlags, 16, E},
        {"MP3", Mp3, 16, kPluginFlags, 16, 0, 2, 44100, 16},
        {"MP3 mono 8000", [] { return Mp3Format(1, 8000, 16000); }, 16, kPluginFlags, 16, 0, 1,
         8000, 16},
        {"MP3 without extension (open refuses it)",
         [] { return Mp3Format(2, 44100, 128000, 1152, 0); }, 16, kPluginFlags, 16, 0, 2, 44100,
         16},
        {"MP3 byte rate 0", [] { return Mp3Format(2, 44100, 0); }, 16, kPluginFlags, 16, 0, 2,
         44100, 16},
        {"MP3 at 12345 Hz", [] { return Mp3Format(1, 12345, 64000); }, 16, kPluginFlags, 16, E},
        {"MP3 at 96000 Hz", [] { return Mp3Format(2, 96000, 64000); }, 16, kPluginFlags, 16, E},
        {"MP3 rate 0", [] { return Mp3Format(2, 0, 128000); }, 16, kPluginFlags, 16, E},
        {"MP3 0 channels", [] { return Mp3Format(0, 44100, 128000); }, 16, kPluginFlags, 16, E},
        {"MP3 3 channels", [] { return Mp3Format(3, 44100, 128000); }, 16, kPluginFlags, 16, E},
        {"MPEG layer 2", Mp2, 16, kPluginFlags, 16, 0, 2, 48000, 16},
        {"MPEG layer 1 at 44100", [] { return MpegFormat(2, 44100, 384000, 1, 1); }, 16,
         kPluginFlags, 16, 0, 2, 44100, 16},
        {"MPEG without extension", [] { return MpegFormat(2, 48000, 192000, 2, 576, 0); }, 16,
         kPluginFlags, 16, 0, 2, 48000, 16},
        {"MPEG at 88200 Hz", [] { return MpegFormat(2, 88200, 192000); }, 16, kPluginFlags, 16, E},
        {"MPEG 3 channels", [] { return MpegFormat(3, 48000, 192000); }, 16, kPluginFlags, 16, E},
        // Refusals: each would otherwise make a driver divide by zero or read past a block.
        {"IMA 0 channels",
         [] { return Edited(ImaMono(), [](WAVEFORMATEX& f) { f.nChannels = 0; }); }, 16,
         kPluginFlags, 16, E},
        {"IMA 3 channels", [] { return ImaFormat(3, 22050, 768, 505); }, 16, kPluginFlags, 16, E},
        {"IMA block align 0", [] { return ImaFormat(1, 22050, 0, 505); }, 16, kPluginFlags, 16, E},
        {"IMA without extension",
         [] { return Edited(ImaMono(), [](WAVEFORMATEX& f) { f.cbSize = 0; }); }, 16, kPluginFlags,
         16, E},
        {"IMA 0 samples per block", [] { return ImaFormat(1, 22050, 256, 0); }, 16, kPluginFlags,
         16, E},
        {"IMA samples beyond the block", [] { return ImaFormat(1, 22050, 256, 506); }, 16,
         kPluginFlags, 16, E},
        {"IMA stereo samples not 8k+1", [] { return ImaFormat(2, 22050, 512, 500); }, 16,
         kPluginFlags, 16, E},
        {"IMA 3 bits",
         [] { return Edited(ImaMono(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 3; }); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM 0 channels",
         [] { return Edited(MsMono(), [](WAVEFORMATEX& f) { f.nChannels = 0; }); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM 3 channels", [] { return MsAdpcmFormat(3, 22050, 1536, 1012); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM block align 0", [] { return MsAdpcmFormat(1, 22050, 0, 1012); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM block smaller than its header", [] { return MsAdpcmFormat(2, 22050, 13, 2); },
         16, kPluginFlags, 16, E},
        {"MS ADPCM samples beyond the block", [] { return MsAdpcmFormat(1, 22050, 512, 1013); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM 1 sample per block", [] { return MsAdpcmFormat(1, 22050, 512, 1); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM no coefficients", [] { return MsAdpcmFormat(1, 22050, 512, 1012, {}, 4); }, 16,
         kPluginFlags, 16, E},
        {"MS ADPCM coefficients beyond cbSize",
         [] { return MsAdpcmFormat(1, 22050, 512, 1012, {}, 31); }, 16, kPluginFlags, 16, E},
        {"MS ADPCM cbSize 2", [] { return MsAdpcmFormat(1, 22050, 512, 1012, {}, 2); }, 16,
         kPluginFlags, 16, E},
        {"A-law 16 bits", [] { return RawFormat(WAVE_FORMAT_ALAW, 1, 8000, 2, 16); }, 16,
         kPluginFlags, 16, E},
        {"mu-law block align 0", [] { return RawFormat(WAVE_FORMAT_MULAW, 1, 8000, 0, 8); }, 16,
         kPluginFlags, 16, E},
        {"mu-law 0 channels", [] { return RawFormat(WAVE_FORMAT_MULAW, 0, 8000, 0, 8); }, 16,
         kPluginFlags, 16, E},
        {"A-law 3 channels", [] { return RawFormat(WAVE_FORMAT_ALAW, 3, 8000, 3, 8); }, 16,
         kPluginFlags, 16, E},
        {"one second beyond 32 bits",
         [] { return Edited(Alaw(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0x40000000; }); }, 16,
         kPluginFlags, 16, E},
    };
    for (const SuggestCase& c : cases) {
        // Puts the row's name into a failure message, since all rows share the same assertion
        // lines.
        SCOPED_TRACE(c.name);
        Format source = c.source();
        // The destination with guard bytes after it, and a cbSize that must survive.
        uint8_t buffer[64];
        // A non-zero fill shows up both stray writes and fields cleared to zero. It also leaves
        // channels, rate and cbSize as nonsense on entry, so a correct answer cannot come from
        // values that were already there.
        memset(buffer, 0xA5, sizeof buffer);
        auto* dst = reinterpret_cast<WAVEFORMATEX*>(buffer);
        dst->wFormatTag = WAVE_FORMAT_PCM;
        dst->wBitsPerSample = c.presetBits;
        uint8_t before[64];
        // The copy is taken after the tag and the bits are set, so a refusal must leave those two
        // fields alone as well.
        memcpy(before, buffer, sizeof buffer);
        // A null driver lets the codec manager look for a codec itself. ASSERT leaves the whole
        // test function, so after a wrong code here the later rows do not run.
        ASSERT_EQ(acmFormatSuggest(nullptr, source.get(), dst, c.dstSize, c.flags), c.expected);
        // A refused row has no format to compare, and its channels, rate and bits are only the
        // defaults, so the loop moves on once the buffer is known to be unchanged.
        if (c.expected != 0) {
            EXPECT_EQ(memcmp(before, buffer, sizeof buffer), 0) << "a refused suggestion wrote";
            continue;
        }
        EXPECT_EQ(dst->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(dst->nChannels, c.channels);
        EXPECT_EQ(dst->nSamplesPerSec, c.rate);
        EXPECT_EQ(dst->wBitsPerSample, c.bits);
        // The two derived fields must agree with the three basic ones: 16-bit stereo gives 2 x 16
        // / 8 = 4, and 8-bit mono gives 1.
        EXPECT_EQ(dst->nBlockAlign, c.channels * c.bits / 8);
        // Multiplies before dividing, in 32 bits; the largest accepted row, 48000 x 2 x 16, stays
        // far below the limit. A rate of 0 gives a byte rate of 0.
        EXPECT_EQ(dst->nAvgBytesPerSec, c.rate * c.channels * c.bits / 8);
        // cbSize sits at offset 16, so this covers it and the guard bytes after it. The rows that
        // offer 18 or 50 bytes are held to the same rule: room for more does not permit a longer
        // write.
        EXPECT_EQ(memcmp(before + 16, buffer + 16, sizeof buffer - 16), 0)
            << "cbSize or bytes beyond the 16 of a PCM format were written";
    }
}

// Starts from a call that would succeed and spoils one argument at a time, so each code belongs to
// one cause.
TEST(FormatSuggest, RefusesBadArguments) {
    Format source = ImaMono();
    WAVEFORMATEX dst = Pcm(1, 22050);
    EXPECT_EQ(acmFormatSuggest(nullptr, nullptr, &dst, 16, kPluginFlags), MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmFormatSuggest(nullptr, source.get(), nullptr, 16, kPluginFlags),
              MMSYSERR_INVALPARAM);
    // The flag is judged before the size. With neither field flag set, 16 bytes would be too small
    // and give MMSYSERR_INVALPARAM, as the table's row with flags 0 and 49 bytes shows, but the
    // bad flag is what gets reported.
    EXPECT_EQ(acmFormatSuggest(nullptr, source.get(), &dst, 16, 0x1), MMSYSERR_INVALFLAG);
    // A made-up driver handle must be recognised as unknown and answered with an error.
    EXPECT_EQ(acmFormatSuggest(reinterpret_cast<HACMDRIVER>(0x1234), source.get(), &dst, 16,
                               kPluginFlags),
              MMSYSERR_INVALHANDLE);
    // Changed last, because the calls above need the destination to ask for PCM.
    dst.wFormatTag = WAVE_FORMAT_ADPCM; // only decoding to PCM is offered
    EXPECT_EQ(acmFormatSuggest(nullptr, source.get(), &dst, 16, kPluginFlags), E);
}

// One row of the opening table. The destination is not stored but derived from the source and then
// edited, so a row states only how it departs from a matching 16-bit PCM format.
struct OpenCase {
    const char* name;
    std::function<Format()> source;
    // Receives a destination that already has the source's channels and rate, and may change
    // fields or replace the whole format.
    std::function<void(WAVEFORMATEX&)> editDestination;
    // Holds for the real open and for the query alike.
    MMRESULT expected;
};

// Opening applies the codecs' own checks, so some formats that get a suggestion fail here. IMA and
// MS ADPCM refuse a rate of 0, while GSM still opens with it.
TEST(StreamOpen, AnswersAsTheSystemDoes) {
    auto none = [](WAVEFORMATEX&) {};
    // Rebuilds the format through Pcm so that block align and byte rate follow the new sample
    // size. Changing wBitsPerSample alone would leave them wrong, and the refusal would then prove
    // nothing about 8-bit output.
    auto bits8 = [](WAVEFORMATEX& d) { d = Pcm(d.nChannels, d.nSamplesPerSec, 8); };
    // Output of 8 bits depends on the codec: IMA mono and MS ADPCM offer it; IMA stereo, G.711,
    // GSM and MPEG do not. The extension also counts differently: MP3 needs all 12 bytes of it, so
    // 11 are refused, while the MPEG layer 2 format opens with none. The wID row clears byte 18,
    // the first byte after the 18-byte WAVEFORMATEX and the low byte of the MP3 extension's first
    // field.
    const OpenCase cases[] = {
        {"IMA mono", ImaMono, none, 0},
        {"IMA stereo", ImaStereo, none, 0},
        {"MS ADPCM mono", MsMono, none, 0},
        {"MS ADPCM stereo", MsStereo, none, 0},
        {"A-law", Alaw, none, 0},
        {"mu-law", Mulaw, none, 0},
        {"MS ADPCM without extension", [] { return MsAdpcmFormat(2, 8000, 512, 500, {}, 0); }, none,
         0},
        {"IMA mono to 8 bits", ImaMono, bits8, 0},
        {"IMA stereo to 8 bits", ImaStereo, bits8, E},
        {"MS ADPCM stereo to 8 bits", MsStereo, bits8, 0},
        {"A-law to 8 bits", Alaw, bits8, E},
        {"mu-law to 8 bits", Mulaw, bits8, E},
        {"to 24 bits", MsMono, [](WAVEFORMATEX& d) { d = Pcm(d.nChannels, d.nSamplesPerSec, 24); },
         E},
        {"to another rate", ImaMono, [](WAVEFORMATEX& d) { d = Pcm(d.nChannels, 44100); }, E},
        {"to another channel count", ImaMono, [](WAVEFORMATEX& d) { d = Pcm(2, d.nSamplesPerSec); },
         E},
        {"to a destination whose block align lies", Alaw,
         [](WAVEFORMATEX& d) { d.nBlockAlign = 2; }, E},
        {"to a destination whose byte rate lies", Alaw,
         [](WAVEFORMATEX& d) { d.nAvgBytesPerSec++; }, E},
        {"to a non-PCM destination", Alaw, [](WAVEFORMATEX& d) { d.wFormatTag = WAVE_FORMAT_ALAW; },
         E},
        {"IMA without extension",
         [] { return Edited(ImaMono(), [](WAVEFORMATEX& f) { f.cbSize = 0; }); }, none, E},
        {"IMA rate 0",
         [] { return Edited(ImaMono(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }); }, none, E},
        {"MS ADPCM rate 0",
         [] { return Edited(MsMono(), [](WAVEFORMATEX& f) { f.nSamplesPerSec = 0; }); }, none, E},
        {"IMA block align 0", [] { return ImaFormat(1, 22050, 0, 505); }, none, E},
        {"MS ADPCM block align 0", [] { return MsAdpcmFormat(1, 22050, 0, 1012); }, none, E},
        {"unknown tag that suggest accepts", [] { return RawFormat(0x1234, 2, 48000, 4, 16); },
         none, E},
        {"PCM source", [] { return RawFormat(WAVE_FORMAT_PCM, 2, 48000, 4, 16); }, none, E},
        {"GSM", Gsm, none, 0},
        {"GSM rate 0", [] { return GsmFormat(1, 0); }, none, 0},
        {"GSM 16 bits",
         [] { return Edited(Gsm(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 16; }); }, none, E},
        {"GSM to 8 bits", Gsm, bits8, E},
        {"GSM without extension", [] { return GsmFormat(1, 8000, 65, 320, 0); }, none, E},
        {"MP3", Mp3, none, 0},
        {"MP3 mono 22050", [] { return Mp3Format(1, 22050, 64000); }, none, 0},
        {"MP3 block align 0", [] { return Mp3Format(2, 44100, 128000, 0); }, none, 0},
        {"MP3 byte rate 0", [] { return Mp3Format(2, 44100, 0); }, none, 0},
        {"MP3 16 bits",
         [] { return Edited(Mp3(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 16; }); }, none, 0},
        {"MP3 to 8 bits", Mp3, bits8, E},
        {"MP3 without extension", [] { return Mp3Format(2, 44100, 128000, 1152, 0); }, none, E},
        {"MP3 extension of 11 bytes", [] { return Mp3Format(2, 44100, 128000, 1152, 11); }, none,
         E},
        {"MP3 wID 0",
         [] { return Edited(Mp3(), [](WAVEFORMATEX& f) { reinterpret_cast<BYTE*>(&f)[18] = 0; }); },
         none, E},
        {"MPEG layer 2", Mp2, none, 0},
        {"MPEG without extension", [] { return MpegFormat(2, 48000, 192000, 2, 576, 0); }, none, 0},
        {"MPEG layer field 7", [] { return MpegFormat(2, 48000, 192000, 7); }, none, 0},
        {"MPEG to 8 bits", Mp2, bits8, E},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Format source = c.source();
        // Taken from the source even when its rate is 0, so the rows with rate 0 fail because of
        // the rate itself and not because the two sides differ.
        WAVEFORMATEX dst = Pcm(source.get()->nChannels, source.get()->nSamplesPerSec);
        c.editDestination(dst);
        // A marker that is not null, so the check after a failed open proves that the call cleared
        // the handle.
        HACMSTREAM handle = reinterpret_cast<HACMSTREAM>(0x5555);
        // The flag asks for a conversion without real-time limits. The checks in this loop are
        // EXPECTs, so a wrong row does not hide the ones after it.
        MMRESULT result = acmStreamOpen(&handle, nullptr, source.get(), &dst, nullptr, 0, 0,
                                        ACM_STREAMOPENF_NONREALTIME);
        EXPECT_EQ(result, c.expected);
        // A query creates no stream and may therefore pass a null handle pointer. The same null in
        // a real open is an error, as the next test shows.
        EXPECT_EQ(acmStreamOpen(nullptr, nullptr, source.get(), &dst, nullptr, 0, 0,
                                ACM_STREAMOPENF_QUERY),
                  c.expected)
            << "a query answers as an open";
        // Closes the stream within the row, so that no open stream is carried into the next one.
        if (result == 0) {
            EXPECT_NE(handle, nullptr);
            EXPECT_EQ(acmStreamClose(handle, 0), 0u);
        } else {
            EXPECT_EQ(handle, nullptr) << "a failed open leaves no handle";
        }
    }
}

// Each call departs in one argument from an IMA to PCM open that the table above accepts. The flag
// value 4 is ACM_STREAMOPENF_NONREALTIME; without the query bit, the handle pointer is required.
TEST(StreamOpen, RefusesBadArguments) {
    Format source = ImaMono();
    WAVEFORMATEX dst = Pcm(1, 22050);
    HACMSTREAM handle;
    EXPECT_EQ(acmStreamOpen(nullptr, nullptr, source.get(), &dst, nullptr, 0, 0, 4),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&handle, nullptr, nullptr, &dst, nullptr, 0, 0, 4),
              MMSYSERR_INVALPARAM);
    EXPECT_EQ(acmStreamOpen(&handle, nullptr, source.get(), nullptr, nullptr, 0, 0, 4),
              MMSYSERR_INVALPARAM);
    // Both formats are valid here, so only the unknown flag bit can cause the refusal.
    EXPECT_EQ(acmStreamOpen(&handle, nullptr, source.get(), &dst, nullptr, 0, 0, 0x100),
              MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamOpen(&handle, reinterpret_cast<HACMDRIVER>(8), source.get(), &dst, nullptr,
                            0, 0, 4),
              MMSYSERR_INVALHANDLE);
}

// One row of the sizing table. Rows that expect an error leave out the output, which is then not
// compared.
struct SizeCase {
    const char* name;
    std::function<Format()> source;
    // Compressed bytes or PCM bytes, depending on the flag of the same row.
    DWORD input;
    DWORD flag;
    MMRESULT expected;
    DWORD output = 0;
};

// The source query asks how much PCM a number of compressed bytes may give; the destination query
// asks how much compressed data a PCM buffer can take. Rounding and the answer below one block
// differ by codec family, so a rule cannot be moved from one family to another.
TEST(StreamSize, AnswersAsTheSystemDoes) {
    constexpr DWORD S = ACM_STREAMSIZEF_SOURCE, D = ACM_STREAMSIZEF_DESTINATION;
    // IMA and MS ADPCM round source bytes up to whole blocks, but refuse less than one: 1000 bytes
    // of IMA are 4 blocks, so 4 x 1010 = 4040. Toward a destination they round down: 44100 / 1010
    // is 43 whole blocks, so 43 x 256 = 11008. G.711 counts samples, gives 2 bytes for 1, and
    // answers 0 instead of an error when nothing fits. A result that does not fit 32 bits is
    // refused: 0x80000000 bytes of mu-law would need 2^32.
    const SizeCase cases[] = {
        {"IMA source 0", ImaMono, 0, S, E},
        {"IMA source 1", ImaMono, 1, S, E},
        {"IMA source 255", ImaMono, 255, S, E},
        {"IMA source one block", ImaMono, 256, S, 0, 1010},
        {"IMA source a byte more", ImaMono, 257, S, 0, 2020},
        {"IMA source 1000", ImaMono, 1000, S, 0, 4040},
        {"IMA destination 2 MiB", ImaMono, 2097152, D, 0, 531456},
        {"IMA destination 44100", ImaMono, 44100, D, 0, 11008},
        {"IMA destination 1009", ImaMono, 1009, D, E},
        {"IMA destination 1010", ImaMono, 1010, D, 0, 256},
        {"IMA stereo source one block", ImaStereo, 2048, S, 0, 2041 * 4},
        {"IMA source beyond 32 bits", ImaMono, 0xFFFFFFFF, S, E},
        {"MS ADPCM source one block", MsMono, 512, S, 0, 2024},
        {"MS ADPCM source 511", MsMono, 511, S, E},
        {"MS ADPCM destination 2 MiB", MsMono, 2097152, D, 0, 530432},
        {"MS ADPCM destination 2023", MsMono, 2023, D, E},
        {"MS ADPCM stereo source 2.5 blocks", MsStereo, 2560, S, 0, 3 * 1012 * 4},
        {"MS ADPCM without extension", [] { return MsAdpcmFormat(1, 8000, 256, 500, {}, 0); }, 256,
         S, 0, 1000},
        {"A-law source 0", Alaw, 0, S, 0, 0},
        {"A-law stereo source 1", Alaw, 1, S, 0, 2},
        {"A-law source 1000", Alaw, 1000, S, 0, 2000},
        {"A-law destination 1", Alaw, 1, D, 0, 0},
        {"A-law destination 2001", Alaw, 2001, D, 0, 1000},
        {"mu-law destination 2 MiB", Mulaw, 2097152, D, 0, 1048576},
        {"mu-law source beyond 32 bits", Mulaw, 0x80000000, S, E},
        // GSM: whole 65-byte blocks of 640 bytes, never an error below one.
        {"GSM source 0", Gsm, 0, S, 0, 0},
        {"GSM source 64", Gsm, 64, S, 0, 0},
        {"GSM source 65", Gsm, 65, S, 0, 640},
        {"GSM source 4096", Gsm, 4096, S, 0, 40320},
        {"GSM destination 639", Gsm, 639, D, 0, 0},
        {"GSM destination 640", Gsm, 640, D, 0, 65},
        {"GSM destination 2 MiB", Gsm, 2097152, D, 0, 212940},
        {"GSM destination 0x7FFFFFFF", Gsm, 0x7FFFFFFF, D, 0, 218103795},
        // The system wraps this one (to 3964584576).
        {"GSM source beyond 32 bits", Gsm, 0x7FFFFFFF, S, E},
        // MPEG: ceil(n / F) frames of 1152 x 4 bytes from the source, F = floor(1152 x byte
        // rate / rate) = 417 at 128 kbit/s and 44100 Hz; whole frames of PCM toward it.
        {"MP3 source 0", Mp3, 0, S, E},
        {"MP3 source 1", Mp3, 1, S, 0, 4608},
        {"MP3 source 417", Mp3, 417, S, 0, 4608},
        {"MP3 source 418", Mp3, 418, S, 0, 9216},
        {"MP3 source 1152", Mp3, 1152, S, 0, 13824},
        {"MP3 source 2 MiB", Mp3, 2097152, S, 0, 23178240},
        {"MP3 destination 4607", Mp3, 4607, D, E},
        {"MP3 destination 4608", Mp3, 4608, D, 0, 417},
        {"MP3 destination 100000", Mp3, 100000, D, 0, 8757},
        {"MP3 destination 0x7FFFFFFF", Mp3, 0x7FFFFFFF, D, 0, 194335761},
        {"MP3 mono 22050 source 418", [] { return Mp3Format(1, 22050, 64000); }, 418, S, 0, 4608},
        {"MP3 mono 8000 source 4608", [] { return Mp3Format(1, 8000, 16000); }, 4608, S, 0, 36864},
        {"MP3 mono 8000 destination 4095", [] { return Mp3Format(1, 8000, 16000); }, 4095, D, 0,
         288},
        // The system wraps this one (to 2255630848).
        {"MP3 source beyond 32 bits", Mp3, 0x7FFFFFFF, S, E},
        // The system divides by zero on the source query and answers 0 bytes toward it.
        {"MP3 byte rate 0, source", [] { return Mp3Format(2, 44100, 0); }, 1000, S, E},
        {"MP3 byte rate 0, destination", [] { return Mp3Format(2, 44100, 0); }, 9216, D, E},
        {"MPEG layer 2 source 576", Mp2, 576, S, 0, 4608},
        {"MPEG layer 2 source 639", Mp2, 639, S, 0, 9216},
        {"MPEG layer 2 destination 2 MiB", Mp2, 2097152, D, 0, 262080},
        {"MPEG layer 1 destination 4608", [] { return MpegFormat(2, 44100, 384000, 1, 1); }, 4608,
         D, 0, 1253},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Format source = c.source();
        StreamHandle stream;
        // A size query needs an open stream, so a failed open ends the test. The destination is
        // 16-bit PCM, which is why one IMA block counts as 505 x 2 = 1010 bytes.
        ASSERT_EQ(stream.Open(source, Pcm(source.get()->nChannels, source.get()->nSamplesPerSec)),
                  0u);
        // Several rows expect a size of 0, so a start value of 0 would hide a call that reports
        // success without writing the size. No row expects this marker.
        DWORD output = 0xDEADBEEF;
        EXPECT_EQ(acmStreamSize(stream.handle, c.input, &output, c.flag), c.expected);
        // After a refusal only the code is checked; what the call leaves in the output is not part
        // of the test.
        if (c.expected == 0) {
            EXPECT_EQ(output, c.output);
        }
    }
}

// The sizes must follow the destination the stream was opened with. At 8 bits a block gives 505
// bytes, and a 505-byte buffer takes one whole block of 256; a 16-bit stream would refuse that
// buffer as smaller than its 1010 bytes.
TEST(StreamSize, EightBitOutputHalvesTheDecodedSizes) {
    Format source = ImaMono();
    StreamHandle stream;
    ASSERT_EQ(stream.Open(source, Pcm(1, 22050, 8)), 0u);
    DWORD output = 0;
    EXPECT_EQ(acmStreamSize(stream.handle, 256, &output, ACM_STREAMSIZEF_SOURCE), 0u);
    EXPECT_EQ(output, 505u);
    EXPECT_EQ(acmStreamSize(stream.handle, 505, &output, ACM_STREAMSIZEF_DESTINATION), 0u);
    EXPECT_EQ(output, 256u);
}

TEST(StreamSize, RefusesBadArguments) {
    Format source = Alaw();
    StreamHandle stream;
    ASSERT_EQ(stream.Open(source, Pcm(2, 8000)), 0u);
    DWORD output;
    // A flag value of 0 is ACM_STREAMSIZEF_SOURCE, a valid query, so the missing output pointer is
    // the only mistake.
    EXPECT_EQ(acmStreamSize(stream.handle, 10, nullptr, 0), MMSYSERR_INVALPARAM);
    // The low four bits select the query, and 2 lies within them but names neither the source nor
    // the destination query.
    EXPECT_EQ(acmStreamSize(stream.handle, 10, &output, 2), MMSYSERR_INVALFLAG);
    // This bit lies outside the query field, whose value is the valid 0, so it tests that unknown
    // extra bits are refused and not ignored.
    EXPECT_EQ(acmStreamSize(stream.handle, 10, &output, 0x10), MMSYSERR_INVALFLAG);
}

} // namespace
