// Drives the codec manager with a fixed set of inputs and prints what it answers, one line
// per case: "name code srcUsed dstUsed hex-of-output" for conversions, "name code value" for
// sizes. With a folder argument, each input is also written there as a WAVE file. Built for
// both platforms: on Linux it speaks to our msacm32, under Wine to the
// system's and its own codecs. scripts/compare-builds.py compares the two outputs.
#include "../acm/acm_helpers.h"

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

using namespace acm_test;

namespace {

constexpr DWORD kFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;

// Random compressed bytes whose block headers hold valid predictors and step indexes.
std::vector<uint8_t> Blocks(const WAVEFORMATEX& format, size_t blocks, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t ba = format.nBlockAlign, ch = format.nChannels;
    std::vector<uint8_t> out(blocks * ba);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    for (size_t block = 0; block < blocks; ++block) {
        uint8_t* p = out.data() + block * ba;
        for (size_t c = 0; c < ch; ++c) {
            if (format.wFormatTag == WAVE_FORMAT_IMA_ADPCM)
                p[4 * c + 2] = static_cast<uint8_t>(random() % 89), p[4 * c + 3] = 0;
            if (format.wFormatTag == WAVE_FORMAT_ADPCM)
                p[c] = static_cast<uint8_t>(random() % 7);
        }
    }
    return out;
}

void PrintConversion(const char* name, MMRESULT code, DWORD srcUsed,
                     const std::vector<uint8_t>& dst) {
    printf("%s %u %lu %lu ", name, code, static_cast<unsigned long>(srcUsed),
           static_cast<unsigned long>(dst.size()));
    for (uint8_t b : dst)
        printf("%02x", b);
    printf("\n");
}

// Where each compressed input is also written as a WAVE file, so that other decoders can
// be set against both codec managers ("" writes nothing).
std::string inputFolder;

// Converts `src` in pieces of `piece` bytes, one conversion each, as the plug-in does.
void Convert(const char* name, Format& format, const std::vector<uint8_t>& src, DWORD piece,
             DWORD dstPerPiece) {
    if (!inputFolder.empty()) {
        std::string file = name;
        for (char& c : file)
            c = c == '/' ? '_' : c;
        WriteWave(inputFolder + "/" + file + ".wav",
                  std::vector<uint8_t>(format.bytes(), format.bytes() + format.size), src);
    }
    StreamHandle stream;
    MMRESULT opened =
        stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec));
    if (opened != 0) {
        PrintConversion(name, opened, 0, {});
        return;
    }
    std::vector<uint8_t> all;
    DWORD used = 0;
    MMRESULT code = 0;
    for (size_t at = 0; at < src.size() && code == 0; at += piece) {
        std::vector<uint8_t> in(src.begin() + at,
                                src.begin() + std::min(src.size(), at + size_t(piece)));
        std::vector<uint8_t> out(dstPerPiece);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = in.data();
        h.cbSrcLength = static_cast<DWORD>(in.size());
        h.pbDst = out.data();
        h.cbDstLength = dstPerPiece;
        code = acmStreamPrepareHeader(stream.handle, &h, 0);
        if (code != 0)
            break;
        code = acmStreamConvert(stream.handle, &h, kFlags);
        used += h.cbSrcLengthUsed;
        all.insert(all.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
        acmStreamUnprepareHeader(stream.handle, &h, 0);
    }
    PrintConversion(name, code, used, all);
}

void Size(const char* name, Format& format, DWORD bytes, DWORD flags) {
    StreamHandle stream;
    MMRESULT code = stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec));
    DWORD out = 0;
    if (code == 0)
        code = acmStreamSize(stream.handle, bytes, &out, flags);
    printf("%s %u %lu\n", name, code, static_cast<unsigned long>(out));
}

// Malformed ADPCM formats, the ones the plug-in refuses before any codec manager sees them.
// Each is driven through suggest, open, a source size and the conversion of four blocks, one
// line per step; a codec that crashes on one ends the process, so each runs on its own
// ("acm_probe --malformed NAME"), and the lines printed tell how far it got.
std::vector<std::pair<std::string, Format>> MalformedFormats() {
    const std::vector<int16_t> six = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208};
    const std::vector<int16_t> odd = {256, 0,   512, -256, 0,    0,   192,
                                      64,  240, 0,   461,  -208, 392, -232};
    std::vector<std::pair<std::string, Format>> out;
    out.emplace_back("msadpcm-block-align-0", MsAdpcmFormat(1, 8000, 0, 500));
    out.emplace_back("msadpcm-0-samples-per-block", MsAdpcmFormat(1, 8000, 256, 0));
    out.emplace_back("msadpcm-samples-beyond-the-block", MsAdpcmFormat(1, 8000, 256, 501));
    out.emplace_back("msadpcm-block-smaller-than-header", MsAdpcmFormat(2, 8000, 13, 2));
    out.emplace_back("msadpcm-3-channels", MsAdpcmFormat(3, 8000, 256, 2));
    out.emplace_back("msadpcm-no-extension", MsAdpcmFormat(1, 8000, 256, 500, {}, 0));
    out.emplace_back("msadpcm-6-coefficient-pairs", MsAdpcmFormat(1, 8000, 256, 500, six));
    out.emplace_back("msadpcm-a-pair-not-standard", MsAdpcmFormat(1, 8000, 256, 500, odd));
    Format zeroPairs = MsAdpcmFormat(1, 8000, 256, 500);
    zeroPairs.bytes()[20] = zeroPairs.bytes()[21] = 0;
    out.emplace_back("msadpcm-0-coefficient-pairs", zeroPairs);
    out.emplace_back("ima-block-align-0", ImaFormat(1, 8000, 0, 505));
    out.emplace_back("ima-0-samples-per-block", ImaFormat(1, 8000, 256, 0));
    out.emplace_back("ima-samples-beyond-the-block", ImaFormat(1, 8000, 256, 506));
    out.emplace_back("ima-block-smaller-than-header", ImaFormat(2, 8000, 4, 1));
    out.emplace_back("ima-block-not-whole-groups", ImaFormat(2, 8000, 260, 505));
    out.emplace_back("ima-no-samples-per-block", RawFormat(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4));
    return out;
}

int ProbeMalformed(const char* wanted) {
    for (auto& [name, format] : MalformedFormats()) {
        if (wanted == nullptr) {
            printf("%s\n", name.c_str());
            continue;
        }
        if (name != wanted)
            continue;
        WAVEFORMATEX* f = format.get();
        WAVEFORMATEX suggested{};
        suggested.wFormatTag = WAVE_FORMAT_PCM;
        suggested.wBitsPerSample = 16;
        MMRESULT code =
            acmFormatSuggest(nullptr, f, &suggested, 16,
                             ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE);
        printf("%s suggest %u\n", name.c_str(), code);
        fflush(stdout);
        StreamHandle stream;
        code = stream.Open(format, Pcm(f->nChannels ? f->nChannels : 1, f->nSamplesPerSec));
        printf("%s open %u\n", name.c_str(), code);
        fflush(stdout);
        if (code == 0) {
            DWORD ba = f->nBlockAlign ? f->nBlockAlign : 256, out = 0;
            code = acmStreamSize(stream.handle, ba, &out, ACM_STREAMSIZEF_SOURCE);
            printf("%s size %u %lu\n", name.c_str(), code, static_cast<unsigned long>(out));
            fflush(stdout);
            std::vector<uint8_t> src(4 * size_t(ba), 0x5A), dst(1 << 20);
            ACMSTREAMHEADER h{};
            h.cbStruct = sizeof h;
            h.pbSrc = src.data();
            h.cbSrcLength = static_cast<DWORD>(src.size());
            h.pbDst = dst.data();
            h.cbDstLength = static_cast<DWORD>(dst.size());
            code = acmStreamPrepareHeader(stream.handle, &h, 0);
            if (code == 0) {
                code = acmStreamConvert(stream.handle, &h, kFlags);
                acmStreamUnprepareHeader(stream.handle, &h, 0);
            }
            printf("%s convert %u %lu %lu\n", name.c_str(), code,
                   static_cast<unsigned long>(h.cbSrcLengthUsed),
                   static_cast<unsigned long>(h.cbDstLengthUsed));
        }
        printf("%s survived\n", name.c_str());
        return 0;
    }
    return wanted == nullptr ? 0 : 2;
}

} // namespace

// acm_probe [FOLDER]: FOLDER receives every compressed input as NAME.wav.
// acm_probe --malformed [NAME]: lists the malformed formats, or probes one.
int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--malformed") == 0)
        return ProbeMalformed(argc > 2 ? argv[2] : nullptr);
    if (argc > 1)
        inputFolder = argv[1];
    struct Codec {
        const char* name;
        Format format;
        DWORD framesPerBlock;
    };
    std::vector<Codec> codecs;
    codecs.push_back({"msadpcm-mono-256", MsAdpcmFormat(1, 22050, 256, 500), 500});
    codecs.push_back({"msadpcm-stereo-1024", MsAdpcmFormat(2, 44100, 1024, 1012), 1012});
    codecs.push_back({"ima-mono-256", ImaFormat(1, 22050, 256, 505), 505});
    codecs.push_back({"ima-stereo-2048", ImaFormat(2, 44100, 2048, 2041), 2041});
    for (Codec& c : codecs) {
        WAVEFORMATEX& f = *c.format.get();
        DWORD ba = f.nBlockAlign, pcm = c.framesPerBlock * 2 * f.nChannels;
        std::vector<uint8_t> blocks = Blocks(f, 16, 7);
        std::string n = c.name;
        Convert((n + "/blocks").c_str(), c.format, blocks, ba, pcm);
        // A short last block: half of one.
        std::vector<uint8_t> shortLast(blocks.begin(), blocks.begin() + ba + ba / 2);
        Convert((n + "/short-last-block").c_str(), c.format, shortLast, ba, pcm);
        // Loud blocks: every nibble at its extreme, so that predictions clip.
        std::vector<uint8_t> loud(blocks);
        for (size_t b = 0; b < 16; ++b)
            for (size_t i = (f.wFormatTag == WAVE_FORMAT_ADPCM ? 7 : 4) * f.nChannels; i < ba; ++i)
                loud[b * ba + i] = b & 1 ? 0x77 : 0x88;
        Convert((n + "/clipping").c_str(), c.format, loud, ba, pcm);
        // Headers out of range: MS ADPCM predictor 7..255, IMA step index 89..255.
        std::vector<uint8_t> bad(blocks);
        for (size_t b = 0; b < 16; ++b)
            for (size_t ch = 0; ch < f.nChannels; ++ch) {
                if (f.wFormatTag == WAVE_FORMAT_ADPCM)
                    bad[b * ba + ch] = static_cast<uint8_t>(7 + b * 15);
                else
                    bad[b * ba + 4 * ch + 2] = static_cast<uint8_t>(89 + b * 10);
            }
        Convert((n + "/header-out-of-range").c_str(), c.format, bad, ba, pcm);
        // MS ADPCM with the initial step of every block as an encoder writes it (16 to 1039),
        // the rest random.
        if (f.wFormatTag == WAVE_FORMAT_ADPCM) {
            std::vector<uint8_t> sane(blocks);
            for (size_t b = 0; b < 16; ++b)
                for (size_t ch = 0; ch < f.nChannels; ++ch) {
                    uint16_t delta = static_cast<uint16_t>(16 + (b * 131 + ch * 17) % 1024);
                    sane[b * ba + f.nChannels + 2 * ch] = static_cast<uint8_t>(delta);
                    sane[b * ba + f.nChannels + 2 * ch + 1] = static_cast<uint8_t>(delta >> 8);
                }
            Convert((n + "/encoder-steps").c_str(), c.format, sane, ba, pcm);
        }
        for (DWORD bytes : {ba, ba - 1, DWORD(1), 3 * ba + 5})
            Size((n + "/size-source-" + std::to_string(bytes)).c_str(), c.format, bytes,
                 ACM_STREAMSIZEF_SOURCE);
        for (DWORD bytes : {DWORD(2), pcm, pcm + 1, 5 * pcm - 2})
            Size((n + "/size-destination-" + std::to_string(bytes)).c_str(), c.format, bytes,
                 ACM_STREAMSIZEF_DESTINATION);
    }
    // MS ADPCM with a coefficient table of its own: two pairs, the first the standard fifth.
    Format own = MsAdpcmFormat(1, 8000, 64, 116, {460, -208, 256, 0});
    std::vector<uint8_t> ownBlocks = Blocks(*own.get(), 8, 3);
    for (size_t b = 0; b < 8; ++b)
        ownBlocks[b * 64] = static_cast<uint8_t>(b % 3); // predictor 2 lies beyond the table
    Convert("msadpcm-own-coefficients", own, ownBlocks, 64, 232);
    // G.711: every code.
    for (uint16_t tag : {uint16_t(WAVE_FORMAT_ALAW), uint16_t(WAVE_FORMAT_MULAW)}) {
        Format g = G711Format(tag, 1, 8000);
        std::vector<uint8_t> codes(256);
        for (int i = 0; i < 256; ++i)
            codes[i] = static_cast<uint8_t>(i);
        Convert(tag == WAVE_FORMAT_ALAW ? "alaw-every-code" : "mulaw-every-code", g, codes, 256,
                512);
        Size(tag == WAVE_FORMAT_ALAW ? "alaw-size-source-1001" : "mulaw-size-source-1001", g, 1001,
             ACM_STREAMSIZEF_SOURCE);
        Size(tag == WAVE_FORMAT_ALAW ? "alaw-size-destination-1001" : "mulaw-size-destination-1001",
             g, 1001, ACM_STREAMSIZEF_DESTINATION);
    }
    // Stereo G.711 asked for an odd number of bytes, and given an odd number to convert:
    // whether a frame is split across two conversions.
    Format stereo = G711Format(WAVE_FORMAT_ALAW, 2, 8000);
    Size("alaw-stereo-size-destination-22050", stereo, 22050, ACM_STREAMSIZEF_DESTINATION);
    Size("alaw-stereo-size-source-11025", stereo, 11025, ACM_STREAMSIZEF_SOURCE);
    std::vector<uint8_t> pattern(22050);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 37);
    Convert("alaw-stereo-odd-pieces", stereo, pattern, 11025, 22050);
    return 0;
}
