// Drives the codec manager with a fixed set of inputs and prints what it answers, one line
// per case: "name code srcUsed dstUsed hex-of-output" for conversions, "name code value" for
// sizes. With a folder argument, each input is also written there as a WAVE file. Built for
// both platforms: on Linux it speaks to our msacm32, under Wine to the
// system's and its own codecs. scripts/compare-builds.py compares the two outputs.
#include "../acm/acm_helpers.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace acm_test;

namespace {

// Each case opens a stream from a compressed format to PCM of the same rate, feeds it bytes that
// are built or read here, and prints the answers under a fixed name, so that two runs can be set
// side by side. Random inputs come from fixed seeds, and the standard fixes the sequence of
// std::mt19937, so both builds feed the same bytes. Convert makes every piece a conversion of its
// own with these flags, while RunSteps keeps one stream going with flags chosen per call. main
// sets the two folder strings before any case runs, as Convert and WriteOutput read them. The
// malformed formats take a separate way through ProbeMalformed.
constexpr DWORD kFlags =
    ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;

// Random compressed bytes whose block headers hold valid predictors and step indexes.
std::vector<uint8_t> Blocks(const WAVEFORMATEX& format, size_t blocks, uint32_t seed) {
    // One generator serves the bytes and then the headers, in this order. Another order of draws
    // would change every input made after it, and with it the printed output.
    std::mt19937 random(seed);
    const size_t ba = format.nBlockAlign, ch = format.nChannels;
    std::vector<uint8_t> out(blocks * ba);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    for (size_t block = 0; block < blocks; ++block) {
        uint8_t* p = out.data() + block * ba;
        // IMA ADPCM starts a block with four bytes per channel: a 16-bit sample, the step index
        // and a zero byte. The step table has 89 entries, hence the remainder by 89; in stereo the
        // indexes fall on bytes 2 and 6. MS ADPCM instead starts with one predictor byte per
        // channel, which picks one of the seven standard coefficient pairs.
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
    // The produced count is the size of `dst`, so callers pass only the bytes the codec reported
    // and not the whole buffer. An open that failed is printed as its code, two zeros and no hex.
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
    // The input is written before the stream is opened, so the file is there even when the codec
    // refuses the format.
    if (!inputFolder.empty()) {
        std::string file = name;
        // Case names such as "ima-mono-256/blocks" hold a slash, which would otherwise name a
        // subfolder.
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
    // The position moves on by `piece` and not by what the codec used, so bytes it leaves over are
    // not offered again. With pieces of 256 and 384 bytes of input, the two calls get 256 and 128
    // bytes. The first code other than 0 ends the loop and is the one printed.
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
        // The counts are added before the loop looks at the code, so whatever a failing conversion
        // reports is still part of the printed totals.
        used += h.cbSrcLengthUsed;
        all.insert(all.end(), out.begin(), out.begin() + h.cbDstLengthUsed);
        acmStreamUnprepareHeader(stream.handle, &h, 0);
    }
    PrintConversion(name, code, used, all);
}

void Size(const char* name, Format& format, DWORD bytes, DWORD flags) {
    StreamHandle stream;
    MMRESULT code = stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec));
    // When the open fails, the line shows the open's code and this 0, in the same shape as a size
    // answer.
    DWORD out = 0;
    if (code == 0)
        code = acmStreamSize(stream.handle, bytes, &out, flags);
    printf("%s %u %lu\n", name, code, static_cast<unsigned long>(out));
}

// ---- GSM 6.10 and MPEG audio ----

uint32_t Fnv(const std::vector<uint8_t>& bytes) {
    // This is 32-bit FNV-1a: each byte is mixed in by xor before the multiplication, and the
    // unsigned product wraps modulo 2^32. The order of the bytes matters, so swapped samples
    // change the result as well.
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

// Where decoded outputs of the stream cases go as NAME.raw ("" writes nothing).
std::string outputFolder;

void WriteOutput(const std::string& name, const std::vector<uint8_t>& bytes) {
    if (outputFolder.empty())
        return;
    std::string file = name;
    for (char& c : file)
        c = c == '/' ? '_' : c;
    FILE* f = fopen((outputFolder + "/" + file + ".raw").c_str(), "wb");
    // A file that cannot be created is passed over in silence; the printed line does not depend on
    // it.
    if (f != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Large outputs are printed as their length and hash, small ones in hex.
void PrintStream(const std::string& name, MMRESULT code, DWORD srcUsed,
                 const std::vector<uint8_t>& dst) {
    // Up to 64 bytes are shown in full and get no raw file, even when an output folder is set.
    // Beyond that the "#" marks a hash, so it cannot be taken for hex output.
    if (dst.size() <= 64) {
        PrintConversion(name.c_str(), code, srcUsed, dst);
        return;
    }
    printf("%s %u %lu %lu #%08x\n", name.c_str(), code, static_cast<unsigned long>(srcUsed),
           static_cast<unsigned long>(dst.size()), Fnv(dst));
    WriteOutput(name, dst);
}

// How one conversion call of a stream case is made.
struct Step {
    // RunSteps takes `offset` into account only when it does not advance by what was used.
    // `length` may reach past the data, where it is trimmed, and a `dstLength` of 0 is a case of
    // its own: a codec that is given no room.
    DWORD offset, length, dstLength, flags;
};

// Converts the steps on one open stream, in order, printing the total and each call's
// code, used source and produced bytes ("code:src:dst").
void RunSteps(const std::string& name, Format& format, const std::vector<uint8_t>& data,
              const std::vector<Step>& steps, bool advanceByUsed) {
    StreamHandle stream;
    MMRESULT opened =
        stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec));
    if (opened != 0) {
        PrintConversion(name.c_str(), opened, 0, {});
        return;
    }
    std::vector<uint8_t> all;
    std::string calls;
    DWORD used = 0, at = 0;
    MMRESULT last = 0;
    int shown = 0;
    // Advancing by what was used, the last step repeats until the data is used up.
    std::vector<Step> queue(steps);
    // The queue can grow while it is walked, hence the index in place of an iterator. The upper
    // limit ends the loop for a codec that keeps producing output without using any source, since
    // its position would never reach the end.
    for (size_t index = 0; index < queue.size() && index < 100000; ++index) {
        // This is a copy because push_back below may move the queue's storage, which would leave a
        // reference dangling.
        const Step step = queue[index];
        // The last step is queued again while a full step from the present position would end
        // before the data does. For one step of 400 over 1000 bytes, all used, the positions 0 and
        // 400 queue another and 800 does not, so there are three calls and the last gets 200
        // bytes. A step of length 0 is not repeated.
        if (advanceByUsed && index + 1 == queue.size() && step.length != 0 &&
            at + step.length < data.size())
            queue.push_back(step);
        DWORD offset = advanceByUsed ? at : step.offset;
        // An offset equal to the size is let through and gives an empty source, which the cases
        // that convert nothing at the end of the data need.
        if (offset > data.size())
            break;
        DWORD length = std::min<DWORD>(step.length, static_cast<DWORD>(data.size() - offset));
        std::vector<uint8_t> in(data.begin() + offset, data.begin() + offset + length);
        // The extra byte keeps the vector from being empty, so the codec gets a real pointer even
        // for a destination of 0 bytes. It is told only `dstLength`.
        std::vector<uint8_t> out(step.dstLength + 1);
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof h;
        h.pbSrc = in.data();
        h.cbSrcLength = length;
        h.pbDst = out.data();
        h.cbDstLength = step.dstLength;
        MMRESULT prepared = acmStreamPrepareHeader(stream.handle, &h, 0);
        MMRESULT code = prepared;
        // When preparing fails its code stands in for the conversion's, so the step still shows up
        // in the calls line and as the last code.
        if (prepared == 0)
            code = acmStreamConvert(stream.handle, &h, step.flags);
        // Only the first twelve calls are listed, to keep the line short; the totals and the hash
        // cover all of them.
        if (shown < 12) {
            calls += " " + std::to_string(prepared) + ":" + std::to_string(code) + ":" +
                     std::to_string(h.cbSrcLengthUsed) + ":" + std::to_string(h.cbDstLengthUsed);
            ++shown;
        }
        if (prepared == 0) {
            // The smaller of the two counts is copied, so a codec that reports more than it was
            // given room for does not make the copy run off the buffer. The calls line above still
            // shows the count as reported.
            all.insert(all.end(), out.begin(),
                       out.begin() + std::min(h.cbDstLengthUsed, step.dstLength));
            used += h.cbSrcLengthUsed;
            at += h.cbSrcLengthUsed;
            acmStreamUnprepareHeader(stream.handle, &h, 0);
        }
        last = code;
        // With nothing used and nothing produced, the position stands still and a repeated step
        // would go on the same way, so the run stops. Steps with END are let past this check. An
        // error code alone does not stop the run, since how a codec goes on after one is part of
        // the answer.
        if (advanceByUsed && h.cbSrcLengthUsed == 0 && h.cbDstLengthUsed == 0 &&
            (step.flags & ACM_STREAMCONVERTF_END) == 0)
            break;
    }
    PrintStream(name, last, used, all);
    printf("%s/calls%s\n", name.c_str(), calls.c_str());
}

// Pieces of `piece` bytes over the whole data: START on the first (when `start`), END on
// the last (when `end`), `every` on each.
std::vector<Step> Pieces(size_t bytes, DWORD piece, DWORD dst, DWORD every, bool start, bool end) {
    std::vector<Step> steps;
    // `piece` must not be 0, or the loop would not end. Data that fits in one piece gets both
    // START and END on it, and no data gives no steps at all.
    for (size_t at = 0; at < bytes; at += piece) {
        DWORD flags = every;
        if (at == 0 && start)
            flags |= ACM_STREAMCONVERTF_START;
        if (at + piece >= bytes && end)
            flags |= ACM_STREAMCONVERTF_END;
        // The length is not cut to what is left: 10000 bytes in pieces of 4096 give the offsets 0,
        // 4096 and 8192, the last still with length 4096. RunSteps trims it to 1808.
        steps.push_back({static_cast<DWORD>(at), piece, dst, flags});
    }
    return steps;
}

// The byte offsets of MPEG-1 audio frames, found by walking their headers from the start.
std::vector<DWORD> FrameStarts(const std::vector<uint8_t>& d) {
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kBitRates[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    std::vector<DWORD> starts;
    size_t at = 0;
    // The mask covers the rest of the sync bits and the two version bits, so only MPEG-1 headers
    // pass. The walk ends at the first place without one, be it a tag, damage or fewer than four
    // bytes.
    while (at + 4 <= d.size() && d[at] == 0xFF && (d[at + 1] & 0xF8) == 0xF8) {
        // The header counts layers backwards: the bits 3, 2 and 1 mean layers 1, 2 and 3. The byte
        // 0xFB holds 1 there and gives layer 3; the reserved value 0 gives 4 and is refused below.
        int layer = 4 - ((d[at + 1] >> 1) & 3);
        int rateIndex = (d[at + 2] >> 2) & 3;
        if (layer < 1 || layer > 3 || rateIndex == 3)
            break;
        int bitRate = kBitRates[layer - 1][d[at + 2] >> 4] * 1000;
        int rate = kRates[rateIndex];
        int pad = (d[at + 2] >> 1) & 1;
        // Both ends of each table row are 0, for the free and the forbidden bit rate. Neither
        // tells how long the frame is, so the next one cannot be found.
        if (bitRate == 0)
            break;
        // The start is noted before the length is known to fit, so the last entry may be a frame
        // that the data cuts short.
        starts.push_back(static_cast<DWORD>(at));
        // Layer 1 is measured in slots of four bytes, so its padding is added before the
        // multiplication; the other layers pad by a single byte. At 128000 bits and 44100 Hz,
        // layer 3 gives 144 * 128000 / 44100 = 417 bytes, or 418 with padding.
        at += layer == 1 ? (12 * bitRate / rate + pad) * 4 : 144 * bitRate / rate + pad;
    }
    return starts;
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Suggest, open and size answers for a format.
void ProbeFormat(const std::string& name, Format& format) {
    WAVEFORMATEX& f = *format.get();
    // The buffer is larger than the 16 bytes the codec is told of and filled with a pattern, so
    // that a field it reports success on but does not write stands out in the output.
    uint8_t buffer[64];
    memset(buffer, 0xA5, sizeof buffer);
    auto* dst = reinterpret_cast<WAVEFORMATEX*>(buffer);
    dst->wFormatTag = WAVE_FORMAT_PCM;
    dst->wBitsPerSample = 16;
    MMRESULT suggested = acmFormatSuggest(nullptr, format.get(), dst, 16, 0x90000);
    printf("%s/suggest %u", name.c_str(), suggested);
    if (suggested == 0)
        printf(" %u %lu %u %u %lu", dst->nChannels, static_cast<unsigned long>(dst->nSamplesPerSec),
               dst->wBitsPerSample, dst->nBlockAlign,
               static_cast<unsigned long>(dst->nAvgBytesPerSec));
    printf("\n");
    // The same source is opened towards 16-bit and 8-bit PCM, as a codec may accept only one of
    // them. A handle exists only after code 0, so only then is it closed.
    for (WORD bits : {WORD(16), WORD(8)}) {
        WAVEFORMATEX pcm = Pcm(f.nChannels, f.nSamplesPerSec, bits);
        HACMSTREAM h = nullptr;
        MMRESULT code = acmStreamOpen(&h, nullptr, format.get(), &pcm, nullptr, 0, 0, 4);
        printf("%s/open-%u %u\n", name.c_str(), bits, code);
        if (code == 0)
            acmStreamClose(h, 0);
    }
}

void ProbeSizes(const std::string& name, Format& format, bool source, bool destination) {
    StreamHandle stream;
    // A format that does not open prints nothing here. Its open code is already in the output, as
    // ProbeFormat runs first for every case.
    if (stream.Open(format, Pcm(format.get()->nChannels, format.get()->nSamplesPerSec)) != 0)
        return;
    const std::pair<bool, DWORD> queries[] = {{source, ACM_STREAMSIZEF_SOURCE},
                                              {destination, ACM_STREAMSIZEF_DESTINATION}};
    for (auto [wanted, flag] : queries) {
        if (!wanted)
            continue;
        printf("%s/size-%s", name.c_str(), flag == ACM_STREAMSIZEF_SOURCE ? "source" : "dest");
        // The sizes sit on and around the units of the formats: 65 bytes of GSM and the 640 bytes
        // of PCM they decode to, MPEG frames of 417 and 418 bytes, and 4608 bytes for 1152 stereo
        // frames of 16 bits. The neighbours show which way a codec rounds, and the largest ones
        // whether its arithmetic overflows.
        for (DWORD n :
             {0u,    1u,    64u,   65u,   66u,   417u,  418u,  419u,    576u,     639u,       640u,
              1152u, 4095u, 4096u, 4607u, 4608u, 4609u, 9216u, 100000u, 2097152u, 0x7FFFFFFFu}) {
            // A success that leaves the result unwritten shows as 4294967295. After a failure 0 is
            // printed instead, as the value means nothing then.
            DWORD out = 0xFFFFFFFF;
            MMRESULT code = acmStreamSize(stream.handle, n, &out, flag);
            printf(" %lu:%u:%lu", static_cast<unsigned long>(n), code,
                   static_cast<unsigned long>(code == 0 ? out : 0));
        }
        printf("\n");
    }
}

void ProbeGsmAndMpeg(const std::string& media) {
    // Formats, valid and malformed. Sizes are skipped where the system divides by zero.
    struct Case {
        std::string name;
        Format format;
        // False leaves out the source query only; the destination query is still made for every
        // format that opens.
        bool sourceSize = true;
    };
    // The format comes in by value, so the edit lands on a copy. The edits capture nothing, which
    // is what lets them pass as plain function pointers.
    auto edited = [](Format f, void (*edit)(WAVEFORMATEX&)) {
        edit(*f.get());
        return f;
    };
    // Most entries change one thing against a plain format, so a differing answer points to that
    // field. Byte 18 in "mp3-wid-0" is the first one after the 18 bytes of WAVEFORMATEX, where the
    // MP3 extension begins with its wID.
    std::vector<Case> cases = {
        {"gsm", GsmFormat()},
        {"gsm-stereo", GsmFormat(2, 8000, 130, 320)},
        {"gsm-22050", GsmFormat(1, 22050)},
        {"gsm-cbsize-0", GsmFormat(1, 8000, 65, 320, 0)},
        {"gsm-block-64", GsmFormat(1, 8000, 64, 320)},
        {"gsm-block-130", GsmFormat(1, 8000, 130, 640)},
        {"gsm-block-0", GsmFormat(1, 8000, 0, 320), false},
        {"gsm-spb-319", GsmFormat(1, 8000, 65, 319)},
        {"gsm-spb-0", GsmFormat(1, 8000, 65, 0)},
        {"gsm-rate-0", GsmFormat(1, 0)},
        {"gsm-bits-16", edited(GsmFormat(), [](WAVEFORMATEX& f) { f.wBitsPerSample = 16; })},
        {"gsm-channels-0", GsmFormat(0)},
        {"mp3", Mp3Format(2, 44100, 128000)},
        {"mp3-mono-22050", Mp3Format(1, 22050, 64000)},
        {"mp3-8000", Mp3Format(1, 8000, 16000)},
        {"mp3-12345", Mp3Format(1, 12345, 64000)},
        {"mp3-cbsize-0", Mp3Format(2, 44100, 128000, 1152, 0)},
        {"mp3-block-1", Mp3Format(2, 44100, 128000, 1)},
        {"mp3-block-0", Mp3Format(2, 44100, 128000, 0)},
        {"mp3-avg-0", Mp3Format(2, 44100, 0), false},
        {"mp3-rate-0", Mp3Format(2, 0, 128000), false},
        {"mp3-channels-0", Mp3Format(0, 44100, 128000)},
        {"mp3-channels-3", Mp3Format(3, 44100, 128000)},
        {"mp3-bits-16",
         edited(Mp3Format(2, 44100, 128000), [](WAVEFORMATEX& f) { f.wBitsPerSample = 16; })},
        {"mpeg-l2", MpegFormat(2, 48000, 192000)},
        {"mpeg-l2-mono-32000", MpegFormat(1, 32000, 64000)},
        {"mpeg-l1", MpegFormat(2, 44100, 384000, 1, 1)},
        {"mpeg-l3-in-0x50", MpegFormat(2, 44100, 128000, 4, 1)},
        {"mpeg-layer-0", MpegFormat(2, 48000, 192000, 0)},
        {"mpeg-cbsize-0", MpegFormat(2, 48000, 192000, 2, 576, 0)},
        {"mpeg-avg-0", MpegFormat(2, 48000, 0), false},
        {"mpeg-rate-0", MpegFormat(2, 0, 192000), false},
        {"mpeg-22050", MpegFormat(2, 22050, 192000)},
        {"mpeg-channels-3", MpegFormat(3, 48000, 192000)},
        {"mpeg-layer-7", MpegFormat(2, 48000, 192000, 7)},
        {"mp3-wid-0", edited(Mp3Format(2, 44100, 128000),
                             [](WAVEFORMATEX& f) { reinterpret_cast<BYTE*>(&f)[18] = 0; })},
        {"mp3-cbsize-11", Mp3Format(2, 44100, 128000, 1152, 11)},
        {"mp3-cbsize-2", Mp3Format(2, 44100, 128000, 1152, 2)},
        {"mpeg-cbsize-2", MpegFormat(2, 48000, 192000, 2, 576, 2)},
        {"gsm-cbsize-4", GsmFormat(1, 8000, 65, 320, 4)},
        {"gsm-rate-1", GsmFormat(1, 1)},
        {"gsm-rate-max", GsmFormat(1, 0x7FFFFFFF)},
        {"gsm-avg-1624", edited(GsmFormat(), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1624; })},
        {"gsm-avg-1626", edited(GsmFormat(), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1626; })},
        {"gsm-avg-0", edited(GsmFormat(), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 0; })},
        {"gsm-16000-avg-1625",
         edited(GsmFormat(1, 16000), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1625; })},
        {"gsm-11025", GsmFormat(1, 11025)},
        // A byte rate too small for one byte per frame: the system divides by zero on the
        // source size query.
        {"mp3-avg-1",
         edited(Mp3Format(2, 44100, 128000), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }),
         false},
    };
    for (uint32_t rate : {7999u, 8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u,
                          48000u, 88200u, 96000u}) {
        cases.push_back({"mp3-rate-" + std::to_string(rate), Mp3Format(2, rate, 64000)});
        cases.push_back({"mpeg-rate-" + std::to_string(rate), MpegFormat(2, rate, 64000)});
    }
    for (Case& c : cases) {
        ProbeFormat(c.name, c.format);
        ProbeSizes(c.name, c.format, c.sourceSize, true);
    }

    // Streams of files that tools wrote.
    struct Media {
        const char* name;
        const char* file;
    };
    for (Media m : {Media{"gsm-file", "gsm.wav"}, Media{"mp3-file", "mp3.wav"},
                    Media{"mp2-file", "mp2.wav"}}) {
        WaveParts parts;
        // A file that is absent or cannot be read drops all its cases without a line, so two runs
        // compare well only when both had the same media.
        if (media.empty() || !ReadWave(media + "/" + m.file, parts))
            continue;
        Format format = MakeFormat(parts.format);
        const std::vector<uint8_t>& d = parts.data;
        const DWORD ba = format.get()->nBlockAlign;
        const bool gsm = format.get()->wFormatTag == 0x31;
        const DWORD big = 65536;
        const DWORD BA = ACM_STREAMCONVERTF_BLOCKALIGN, S = ACM_STREAMCONVERTF_START,
                    E = ACM_STREAMCONVERTF_END;
        std::string n = m.name;
        // These runs differ only in their flags and sizes. They advance by what was used, so the
        // offsets from Pieces are ignored and bytes a codec leaves over are offered again at the
        // start of the next call.
        RunSteps(n + "/continuing", format, d, Pieces(d.size(), ba, big, BA, true, false), true);
        RunSteps(n + "/continuing-end", format, d, Pieces(d.size(), ba, big, BA, true, true), true);
        RunSteps(n + "/start-end-each", format, d,
                 Pieces(d.size(), ba, big, BA | S | E, false, false), true);
        RunSteps(n + "/no-blockalign", format, d, Pieces(d.size(), ba, big, 0, true, false), true);
        RunSteps(n + "/no-flags-at-all", format, d, Pieces(d.size(), ba, big, 0, false, false),
                 true);
        RunSteps(n + "/pieces-4096", format, d, Pieces(d.size(), 4096, big, BA, true, false), true);
        RunSteps(n + "/pieces-100", format, d, Pieces(d.size(), 100, big, BA, true, false), true);
        RunSteps(n + "/pieces-100-no-blockalign", format, d,
                 Pieces(d.size(), 100, big, 0, true, false), true);
        RunSteps(n + "/dst-1000", format, d, Pieces(d.size(), ba, 1000, BA, true, false), true);
        RunSteps(n + "/end-each", format, d, Pieces(d.size(), ba, big, BA | E, true, false), true);
        RunSteps(n + "/start-each", format, d, Pieces(d.size(), ba, big, BA | S, false, false),
                 true);
        // Output held back by a small destination: whether an empty conversion gives it.
        RunSteps(n + "/dst-0-then-empty", format, d,
                 {{0, 3 * ba, 0, BA | S}, {0, 0, big, BA}, {0, 0, big, BA | E}}, true);
        // The offsets count in this case and the next, so the position is fixed whatever the first
        // call used: here the same three blocks are given again with START.
        RunSteps(n + "/dst-0-then-start", format, d,
                 {{0, 3 * ba, 0, BA | S}, {0, 3 * ba, big, BA | S}}, false);
        // The first call ends the conversion with no room for its output; the second brings room
        // but no source, and shows whether anything was kept past END.
        RunSteps(n + "/dst-0-then-end", format, d,
                 {{0, 3 * ba, 0, BA | S | E}, {3 * ba, 0, big, BA}}, false);
        // An empty conversion with END after the data: whether it flushes what is held.
        std::vector<Step> flush = Pieces(d.size(), ba, big, BA, true, false);
        // With an empty step at the end of the queue none is repeated, so there is one call per
        // piece plus this one. Source that the codec leaves over by then is not offered again.
        flush.push_back({0, 0, big, BA | E});
        RunSteps(n + "/then-empty-end", format, d, flush, true);
        // A restart: ten pieces, then START at the beginning again.
        std::vector<Step> restart = Pieces(10 * ba, ba, big, BA, true, false);
        std::vector<Step> again = Pieces(10 * ba, ba, big, BA, true, false);
        restart.insert(restart.end(), again.begin(), again.end());
        // The offsets must be honoured here: after the tenth piece the second list goes back to
        // offset 0, where advancing by what was used would carry on into new data.
        RunSteps(n + "/restart", format, d, restart, false);
        std::vector<Step> noStart = Pieces(10 * ba, ba, big, BA, true, false);
        // This second list differs from the one above only in its missing START, so comparing the
        // two cases shows what START does to the state left by the tenth piece.
        std::vector<Step> again2 = Pieces(10 * ba, ba, big, BA, false, false);
        noStart.insert(noStart.end(), again2.begin(), again2.end());
        RunSteps(n + "/back-without-start", format, d, noStart, false);

        // Single conversions at the start of the data.
        std::vector<DWORD> frames = gsm ? std::vector<DWORD>{0, 65, 130, 195} : FrameStarts(d);
        printf("%s/frames %zu", m.name, frames.size());
        for (size_t i = 0; i < frames.size() && i < 6; ++i)
            printf(" %lu", static_cast<unsigned long>(frames[i]));
        printf("\n");
        // The cases below index up to the fourth start.
        if (frames.size() < 4)
            continue;
        // The first frame starts at 0, so the second start is the length of one frame and the
        // third that of two.
        const DWORD one = frames[1], two = frames[2];
        // One GSM block gives 320 samples of two bytes. For MPEG 1152 frames are taken, which
        // makes 4608 bytes in stereo.
        const DWORD oneOut = gsm ? 640 : 1152 * 2 * format.get()->nChannels;
        // Each tuple is a single call at offset 0. The "dst-" cases give three frames of source to
        // a destination with room for exactly two, for one byte less than two, for one byte less
        // than one, and for nothing; for GSM those are 1280, 1279, 639 and 0 bytes.
        for (auto [label, length, dst, flags] :
             {std::tuple{"one-frame", one, big, BA | S | E},
              std::tuple{"two-frames", two, big, BA | S | E},
              std::tuple{"two-frames-start-only", two, big, BA | S},
              std::tuple{"three-frames", frames[3], big, BA | S | E},
              std::tuple{"short", one - 1, big, BA | S | E},
              std::tuple{"short-no-blockalign", one - 1, big, S | E},
              std::tuple{"one-and-a-half", one + one / 2, big, BA | S | E},
              std::tuple{"one-and-a-half-no-blockalign", one + one / 2, big, S | E},
              std::tuple{"empty", DWORD(0), big, BA | S | E},
              std::tuple{"dst-exact", frames[3], 2 * oneOut, BA | S | E},
              std::tuple{"dst-one-short", frames[3], 2 * oneOut - 1, BA | S | E},
              std::tuple{"dst-one-frame-short", frames[3], oneOut - 1, BA | S | E},
              std::tuple{"dst-0", frames[3], DWORD(0), BA | S | E}}) {
            RunSteps(n + "/" + label, format, d, {{0, length, dst, flags}}, false);
        }
        // Damaged data, as one continuing stream.
        std::vector<uint8_t> garbage = Noise(d.size(), 5);
        RunSteps(n + "/noise", format, garbage, Pieces(garbage.size(), ba, big, BA, true, false),
                 true);
        std::vector<uint8_t> zeros(d.size(), 0);
        RunSteps(n + "/zeros", format, zeros, Pieces(zeros.size(), ba, big, BA, true, false), true);
        // The damage below is placed by frame headers, which GSM does not have, and needs starts
        // up to the ninth.
        if (gsm || frames.size() < 12)
            continue;
        std::vector<uint8_t> cut(d);
        // The frame keeps its header and 100 bytes in all, then the next header comes too early
        // for the length it announced. This needs a frame of more than 100 bytes, or the range to
        // erase would run backwards.
        cut.erase(cut.begin() + frames[5] + 100, cut.begin() + frames[6]); // frame 5 cut short
        RunSteps(n + "/cut-mid-frame", format, cut, Pieces(cut.size(), ba, big, BA, true, false),
                 true);
        std::vector<uint8_t> between(d);
        // Whole frames stay on both sides of the 300 bytes, so the decoder has to find its way
        // back to a header.
        std::vector<uint8_t> junk = Noise(300, 9);
        between.insert(between.begin() + frames[5], junk.begin(), junk.end());
        RunSteps(n + "/garbage-between-frames", format, between,
                 Pieces(between.size(), ba, big, BA, true, false), true);
        // Eight whole frames and the first 50 bytes of the ninth.
        std::vector<uint8_t> tail(d.begin(), d.begin() + frames[8] + 50);
        RunSteps(n + "/cut-at-end", format, tail, Pieces(tail.size(), ba, big, BA, true, true),
                 true);
        // The fmt chunk claims another rate (and byte rate) than the frames carry.
        Format other = format;
        // 44100 becomes 48000 and any other rate becomes 44100, so the rate does change. RunSteps
        // takes the PCM rate from this format too, which keeps both sides of the stream in
        // agreement while the frames disagree with them.
        other.get()->nSamplesPerSec = other.get()->nSamplesPerSec == 44100 ? 48000 : 44100;
        ProbeFormat(n + "/other-rate", other);
        RunSteps(n + "/other-rate", other, d, Pieces(d.size(), ba, big, BA, true, false), true);
        Format mono = format;
        // The PCM side follows to one channel as well, while the frames are left as they were.
        mono.get()->nChannels = 1;
        ProbeFormat(n + "/mono-fmt", mono);
        RunSteps(n + "/mono-fmt", mono, d, Pieces(d.size(), ba, big, BA, true, false), true);
    }
}

// Malformed ADPCM formats, the ones the plug-in refuses before any codec manager sees them.
// Each is driven through suggest, open, a source size and the conversion of four blocks, one
// line per step; a codec that crashes on one ends the process, so each runs on its own
// ("acm_probe --malformed NAME"), and the lines printed tell how far it got.
std::vector<std::pair<std::string, Format>> MalformedFormats() {
    // These are the first six of the seven standard MS ADPCM pairs. The second list has all seven,
    // but with 461 in place of 460.
    const std::vector<int16_t> six = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208};
    const std::vector<int16_t> odd = {256, 0,   512, -256, 0,    0,   192,
                                      64,  240, 0,   461,  -208, 392, -232};
    std::vector<std::pair<std::string, Format>> out;
    out.emplace_back("msadpcm-block-align-0", MsAdpcmFormat(1, 8000, 0, 500));
    out.emplace_back("msadpcm-0-samples-per-block", MsAdpcmFormat(1, 8000, 256, 0));
    // A mono block of 256 bytes has a header of 7 that carries two samples, and two samples in
    // each further byte: 2 + 249 * 2 = 500, so 501 is one too many. The IMA case below works
    // alike: 1 + 252 * 2 = 505, against 506.
    out.emplace_back("msadpcm-samples-beyond-the-block", MsAdpcmFormat(1, 8000, 256, 501));
    // The header takes 7 bytes per channel, 14 in stereo, one more than this block has.
    out.emplace_back("msadpcm-block-smaller-than-header", MsAdpcmFormat(2, 8000, 13, 2));
    out.emplace_back("msadpcm-3-channels", MsAdpcmFormat(3, 8000, 256, 2));
    out.emplace_back("msadpcm-no-extension", MsAdpcmFormat(1, 8000, 256, 500, {}, 0));
    out.emplace_back("msadpcm-6-coefficient-pairs", MsAdpcmFormat(1, 8000, 256, 500, six));
    out.emplace_back("msadpcm-a-pair-not-standard", MsAdpcmFormat(1, 8000, 256, 500, odd));
    Format zeroPairs = MsAdpcmFormat(1, 8000, 256, 500);
    // Bytes 20 and 21 hold the number of pairs, after WAVEFORMATEX and the samples per block. The
    // pairs themselves stay in place, so only the count is wrong.
    zeroPairs.bytes()[20] = zeroPairs.bytes()[21] = 0;
    out.emplace_back("msadpcm-0-coefficient-pairs", zeroPairs);
    out.emplace_back("ima-block-align-0", ImaFormat(1, 8000, 0, 505));
    out.emplace_back("ima-0-samples-per-block", ImaFormat(1, 8000, 256, 0));
    out.emplace_back("ima-samples-beyond-the-block", ImaFormat(1, 8000, 256, 506));
    out.emplace_back("ima-block-smaller-than-header", ImaFormat(2, 8000, 4, 1));
    // Stereo IMA interleaves four bytes per channel, so data comes in groups of eight. After the
    // header of 8, the 252 bytes left are 31 and a half groups.
    out.emplace_back("ima-block-not-whole-groups", ImaFormat(2, 8000, 260, 505));
    out.emplace_back("ima-no-samples-per-block", RawFormat(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4));
    return out;
}

int ProbeMalformed(const char* wanted) {
    for (auto& [name, format] : MalformedFormats()) {
        // Without a name the loop only lists, so a caller can start one process for each name it
        // reads.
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
        // Output to a pipe or file is buffered and would be lost in a crash, so each step is
        // flushed before the next one calls into the codec.
        fflush(stdout);
        StreamHandle stream;
        code = stream.Open(format, Pcm(f->nChannels ? f->nChannels : 1, f->nSamplesPerSec));
        printf("%s open %u\n", name.c_str(), code);
        fflush(stdout);
        if (code == 0) {
            // A block size of 0 would make the source empty, so 256 stands in for it and the
            // conversion still gets 4 * 256 = 1024 bytes.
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
            // If preparing fails, the convert line carries that code with both counts at 0.
            if (code == 0) {
                code = acmStreamConvert(stream.handle, &h, kFlags);
                acmStreamUnprepareHeader(stream.handle, &h, 0);
            }
            printf("%s convert %u %lu %lu\n", name.c_str(), code,
                   static_cast<unsigned long>(h.cbSrcLengthUsed),
                   static_cast<unsigned long>(h.cbDstLengthUsed));
        }
        // This line tells that the process came through the codec; it says nothing about the codes
        // above it. The exit code is 0 here whatever they were, and 2 is left for a name that is
        // not in the list.
        printf("%s survived\n", name.c_str());
        return 0;
    }
    return wanted == nullptr ? 0 : 2;
}

} // namespace

// acm_probe [--media DIR] [--out DIR] [FOLDER]: FOLDER receives every compressed input as
// NAME.wav; DIR of --media holds gsm.wav, mp3.wav and mp2.wav (made by sox and ffmpeg),
// whose stream cases run only when it is given; DIR of --out receives their decodes.
// acm_probe --malformed [NAME]: lists the malformed formats, or probes one.
int main(int argc, char** argv) {
    // This is looked for only as the first argument, and the ordinary cases do not run then.
    if (argc > 1 && strcmp(argv[1], "--malformed") == 0)
        return ProbeMalformed(argc > 2 ? argv[2] : nullptr);
    std::string media;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option takes the argument after it, which the increment skips. Whatever is left is
        // taken as the folder, and of several the last one counts.
        if (a == "--media" && i + 1 < argc)
            media = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            outputFolder = argv[++i];
        else
            inputFolder = a;
    }
    ProbeGsmAndMpeg(media);
    struct Codec {
        const char* name;
        Format format;
        DWORD framesPerBlock;
    };
    std::vector<Codec> codecs;
    // The last number is what one block decodes to per channel. For MS ADPCM it is 2 plus two
    // samples per byte after the header, shared among the channels: (1024 - 14) * 2 / 2 + 2 = 1012
    // in stereo. IMA carries one sample in its header: (2048 - 8) * 2 / 2 + 1 = 2041.
    codecs.push_back({"msadpcm-mono-256", MsAdpcmFormat(1, 22050, 256, 500), 500});
    codecs.push_back({"msadpcm-stereo-1024", MsAdpcmFormat(2, 44100, 1024, 1012), 1012});
    codecs.push_back({"ima-mono-256", ImaFormat(1, 22050, 256, 505), 505});
    codecs.push_back({"ima-stereo-2048", ImaFormat(2, 44100, 2048, 2041), 2041});
    for (Codec& c : codecs) {
        WAVEFORMATEX& f = *c.format.get();
        // The destination holds exactly one decoded block, 500 * 2 = 1000 bytes for the first
        // codec, so each conversion has just the room it needs.
        DWORD ba = f.nBlockAlign, pcm = c.framesPerBlock * 2 * f.nChannels;
        std::vector<uint8_t> blocks = Blocks(f, 16, 7);
        std::string n = c.name;
        Convert((n + "/blocks").c_str(), c.format, blocks, ba, pcm);
        // A short last block: half of one.
        std::vector<uint8_t> shortLast(blocks.begin(), blocks.begin() + ba + ba / 2);
        // With blocks of 256 bytes the second conversion gets only 128, still under the
        // block-align flag, which shows what the codec does with a part of a block.
        Convert((n + "/short-last-block").c_str(), c.format, shortLast, ba, pcm);
        // Loud blocks: every nibble at its extreme, so that predictions clip.
        std::vector<uint8_t> loud(blocks);
        // Filling starts after the header, at 7 bytes per channel for MS ADPCM and 4 for IMA, so
        // predictors and steps stay as Blocks made them. Even blocks get 0x88 and odd ones 0x77,
        // so the direction changes from block to block.
        for (size_t b = 0; b < 16; ++b)
            for (size_t i = (f.wFormatTag == WAVE_FORMAT_ADPCM ? 7 : 4) * f.nChannels; i < ba; ++i)
                loud[b * ba + i] = b & 1 ? 0x77 : 0x88;
        Convert((n + "/clipping").c_str(), c.format, loud, ba, pcm);
        // Headers out of range: MS ADPCM predictor 7..255, IMA step index 89..255.
        std::vector<uint8_t> bad(blocks);
        // Over the 16 blocks the predictors run from 7 in steps of 15 up to 232, and the step
        // indexes from 89 in steps of 10 up to 239. All fit in a byte, and in stereo both channels
        // get the same value.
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
                    // The step is a little-endian 16-bit value that follows the predictor bytes,
                    // so in stereo the two lie at bytes 2 to 5. Block 1, channel 1 gets 16 + (131
                    // + 17) % 1024 = 164; the multipliers only spread the values.
                    uint16_t delta = static_cast<uint16_t>(16 + (b * 131 + ch * 17) % 1024);
                    sane[b * ba + f.nChannels + 2 * ch] = static_cast<uint8_t>(delta);
                    sane[b * ba + f.nChannels + 2 * ch + 1] = static_cast<uint8_t>(delta >> 8);
                }
            Convert((n + "/encoder-steps").c_str(), c.format, sane, ba, pcm);
        }
        // For blocks of 256 bytes these are 256, 255, 1 and 773: a whole block, one byte less,
        // almost nothing, and three blocks with a rest.
        for (DWORD bytes : {ba, ba - 1, DWORD(1), 3 * ba + 5})
            Size((n + "/size-source-" + std::to_string(bytes)).c_str(), c.format, bytes,
                 ACM_STREAMSIZEF_SOURCE);
        // For a decoded block of 1000 bytes these are 2, 1000, 1001 and 4998, which show whether a
        // part of a block is rounded up, down or refused.
        for (DWORD bytes : {DWORD(2), pcm, pcm + 1, 5 * pcm - 2})
            Size((n + "/size-destination-" + std::to_string(bytes)).c_str(), c.format, bytes,
                 ACM_STREAMSIZEF_DESTINATION);
    }
    // MS ADPCM with a coefficient table of its own: two pairs, the first the standard fifth.
    Format own = MsAdpcmFormat(1, 8000, 64, 116, {460, -208, 256, 0});
    std::vector<uint8_t> ownBlocks = Blocks(*own.get(), 8, 3);
    // Blocks picks predictors for seven pairs, while this table has two, so they are set again to
    // 0, 1, 2 in turn. A block of 64 bytes decodes to 2 + 57 * 2 = 116 samples, the 232 bytes
    // given below.
    for (size_t b = 0; b < 8; ++b)
        ownBlocks[b * 64] = static_cast<uint8_t>(b % 3); // predictor 2 lies beyond the table
    Convert("msadpcm-own-coefficients", own, ownBlocks, 64, 232);
    // G.711: every code.
    for (uint16_t tag : {uint16_t(WAVE_FORMAT_ALAW), uint16_t(WAVE_FORMAT_MULAW)}) {
        Format g = G711Format(tag, 1, 8000);
        // The codes go in ascending order and each decodes to two bytes, so the sample of code n
        // stands at byte 2 * n of the 512 printed.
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
    // A stereo PCM frame has 4 bytes and its A-law source 2, so 22050 bytes of output and 11025 of
    // source both come to 5512 and a half frames.
    Size("alaw-stereo-size-destination-22050", stereo, 22050, ACM_STREAMSIZEF_DESTINATION);
    Size("alaw-stereo-size-source-11025", stereo, 11025, ACM_STREAMSIZEF_SOURCE);
    std::vector<uint8_t> pattern(22050);
    // 37 is odd, so any 256 bytes in a row are all different and a byte dropped or repeated
    // between the two conversions shifts what follows visibly.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 37);
    Convert("alaw-stereo-odd-pieces", stereo, pattern, 11025, 22050);
    return 0;
}
