// GetFileInfo: the file's fmt and data chunks interpreted into a stream descriptor and the
// per-file record that the host keeps; GetFileWarning: the text for files whose channels
// are offered one at a time, or whose sizes were never written or lack their ds64 chunk.
// Both run on the host's calling thread and take no lock.
#include "entry/handlers.h"
#include "fileio/cached_file.h"
#include "wave/format_area.h"
#include "audio/raw_frames.h"
#include "wave/riff_chunk_reader.h"
#include "audio/wave_file_record.h"

#include <hostsdk/records/entry.h>
#include <hostsdk/records/file_info.h>
#include <hostsdk/little_endian.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

namespace sondrel {
namespace {

// The raw read buffer; a frame larger than this gets a buffer of one frame instead, so that
// every read of the window delivers at least one frame.
constexpr uint32_t kRawBufferBytes = 32768;
// A frame (one sample of every channel) larger than this is refused: the read buffer must
// hold one, and no real layout comes near it (65535 channels of 64-bit samples is 512 KiB).
constexpr uint32_t kMaxFrameBytes = 1048576;
// The decoded output of one conversion step is at most this many bytes.
constexpr uint32_t kMaxConversionStep = 0x200000;
constexpr DWORD kSuggestTagAndBits =
    ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
// The suggested format is filled as a PCMWAVEFORMAT: no cbSize.
constexpr DWORD kSuggestedFormatBytes = 16;

constexpr uint32_t kLengthTrailer = FourCC("CvMr");
constexpr uint16_t kTagALaw = 6;
constexpr uint16_t kTagMuLaw = 7;

const uint8_t kSubFormatPcm[fmt::kSubFormatBytes] = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kSubFormatFloat[fmt::kSubFormatBytes] = {
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const char kChannelWarningKey[] =
    "$$$/Hollowmark/Importers/Sondrel/NumChannels=Source image contains %1 channels of audio.";
const char kNeverWrittenKey[] =
    "$$$/Hollowmark/Importers/Sondrel/SizeNeverWritten=The size of the audio data was never "
    "written (a recording not finished): the audio is read to the end of the file.";
const char kDs64DamagedKey[] =
    "$$$/Hollowmark/Importers/Sondrel/Ds64Damaged=The file's ds64 chunk is missing or damaged: "
    "the audio is read by the sizes of its chunks.";

// Closes a sizing stream on every way out.
struct ConversionStream {
    HACMSTREAM handle = nullptr;
    ~ConversionStream() {
        if (handle != nullptr)
            acmStreamClose(handle, 0);
    }
};

// A length in frames must be a count that later requests can use: the stored trailer value
// is a length only when it is one (not 0xFFFFFFFF, not beyond the signed 32-bit range), and
// a computed length is 64-bit, as PCM's is (a take of more than 2^31 frames is read whole),
// saturating at 2^62 instead of wrapping: no file holds that many frames, and decoded
// offsets of 16-bit frames stay within 64 bits.
int64_t SaturatedLength(double length) {
    constexpr double kLargest = 4611686018427387904.0; // 2^62
    if (length >= kLargest)
        return static_cast<int64_t>(kLargest);
    return length > 0 ? static_cast<int64_t>(length) : 0;
}

// The stored trailer value, or -1 when the format holds none.
int64_t StoredLength(const FormatBytes& format) {
    uint32_t trailer = fmt::kExtension + format.DeclaredExtension();
    if (format.Holds(trailer, 8) && format.U32(trailer) == kLengthTrailer) {
        uint32_t stored = format.U32(trailer + 4);
        if (stored != 0xFFFFFFFFu && stored <= 0x7FFFFFFFu)
            return stored;
    }
    return -1;
}

// The length that the average byte rate gives the data's bytes.
int64_t ByteRateLength(const FormatBytes& format, uint64_t dataBytes) {
    uint32_t samplesPerSecond = format.U32(fmt::kSamplesPerSecond);
    uint32_t averageBytes = format.U32(fmt::kAverageBytesPerSecond);
    double ratio = averageBytes != 0 ? static_cast<double>(dataBytes) / averageBytes : 0.0;
    return SaturatedLength(samplesPerSecond * ratio + 0.5);
}

// The frames that a last ADPCM block cut short by the end of the data holds: its header's
// sample (IMA: one per channel; MS ADPCM: two), then two samples a byte of each channel. A
// codec manager sizes nothing shorter than a block, yet the block is decoded zero-filled to
// its full size, and these first frames are what the cut block holds (as ffmpeg and sox
// decode it). 0 for other codecs, and for a part shorter than its headers.
int64_t CutBlockFrames(const FormatBytes& format, uint32_t bytes, int64_t framesPerBlock) {
    const uint32_t channels = format.U16(fmt::kChannels);
    if (channels == 0)
        return 0;
    int64_t frames = 0;
    if (format.Tag() == kTagImaAdpcm && bytes >= 4 * channels)
        frames = 1 + int64_t((bytes - 4 * channels) / (4 * channels)) * 8;
    else if (format.Tag() == kTagMsAdpcm && bytes >= 7 * channels)
        frames = 2 + int64_t(bytes - 7 * channels) * 2 / channels;
    return frames < framesPerBlock ? frames : framesPerBlock;
}

// What the data's bytes decode to, by the codec's own size query: its whole blocks at the
// frames of one block, and a last partial block at what the codec makes of its bytes, or
// for ADPCM at what the cut block holds. -1 when the codec cannot size a block.
int64_t DecodedLength(HACMSTREAM conversion, const FormatBytes& format, uint32_t frameBytes,
                      uint64_t dataBytes, int64_t* framesPerBlock) {
    const uint32_t blockAlign = format.U16(fmt::kBlockAlign);
    DWORD blockBytes = 0;
    if (frameBytes == 0 ||
        acmStreamSize(conversion, blockAlign, &blockBytes, ACM_STREAMSIZEF_SOURCE) != 0 ||
        blockBytes / frameBytes == 0)
        return -1;
    *framesPerBlock = blockBytes / frameBytes;
    // One query of all the whole blocks at once: a codec whose frames do not fill its block
    // alignment exactly (MPEG's nBlockAlign is a nominal size) would be rounded up at every
    // block if one block's size were multiplied. Block codecs answer the same either way; a
    // size or an answer beyond 32 bits is the product.
    const uint64_t wholeBytes = dataBytes - dataBytes % blockAlign;
    DWORD wholeOut = 0;
    double frames =
        static_cast<double>(dataBytes / blockAlign) * static_cast<double>(*framesPerBlock);
    if (wholeBytes > 0 && wholeBytes <= 0xFFFFFFFFu && frames * frameBytes < 4294967296.0 &&
        acmStreamSize(conversion, static_cast<DWORD>(wholeBytes), &wholeOut,
                      ACM_STREAMSIZEF_SOURCE) == 0)
        frames = static_cast<double>(wholeOut / frameBytes);
    DWORD partialBytes = 0;
    const uint32_t partial = static_cast<uint32_t>(dataBytes % blockAlign);
    if (partial != 0 &&
        acmStreamSize(conversion, partial, &partialBytes, ACM_STREAMSIZEF_SOURCE) == 0 &&
        partialBytes <= blockBytes)
        frames += partialBytes / frameBytes;
    else if (partial != 0)
        frames += static_cast<double>(CutBlockFrames(format, partial, *framesPerBlock));
    return SaturatedLength(frames);
}

// What the standard ADPCM codecs divide by and index with, checked before a format reaches
// any codec manager: a system's drivers trust these fields where ours refuse them. Measured
// under Wine 8 (acm_probe --malformed): its drivers crash on a block alignment of 0 (MS ADPCM
// and IMA) and on MS ADPCM with 0 samples per block; they survive the other layouts refused
// here but decode them to junk (samples beyond the block, a block shorter than its headers,
// a coefficient table other than the standard one, which they do not use). Other tags pass;
// their codecs rely on the block alignment alone, which is checked for every tag.
constexpr int16_t kMsAdpcmCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                                {240, 0}, {460, -208}, {392, -232}};

bool AdpcmLayoutIsSound(const FormatBytes& format) {
    const uint32_t tag = format.Tag();
    if (tag != kTagMsAdpcm && tag != kTagImaAdpcm)
        return true;
    const uint32_t channels = format.U16(fmt::kChannels);
    const uint32_t blockAlign = format.U16(fmt::kBlockAlign);
    const uint32_t bits = format.U16(fmt::kBitsPerSample);
    const uint32_t cbSize = format.DeclaredExtension();
    if (channels < 1 || channels > 2 || bits != 4)
        return false;
    // MS ADPCM without its extension is the block alignment's own layout with the standard
    // table, as every codec decodes it.
    if (tag == kTagMsAdpcm && cbSize == 0)
        return blockAlign >= 7 * channels;
    if (cbSize < 2)
        return false;
    const uint32_t samplesPerBlock = format.U16(fmt::kSamplesPerBlock);
    if (tag == kTagImaAdpcm) {
        // A 4-byte header per channel holds the first sample; then 8 samples per 4 bytes of
        // each channel, in whole 4-byte groups.
        const uint32_t header = 4 * channels;
        if (blockAlign < header || (blockAlign - header) % header != 0)
            return false;
        return samplesPerBlock >= 1 && samplesPerBlock <= (blockAlign - header) * 2 / channels + 1;
    }
    // MS ADPCM: a 7-byte header per channel holds two samples; the block's predictor indexes
    // name one of the seven standard coefficient pairs, which the format must list.
    const uint32_t header = 7 * channels;
    if (blockAlign < header || samplesPerBlock < 2 ||
        samplesPerBlock > (blockAlign - header) * 2 / channels + 2)
        return false;
    if (cbSize < 4 + 4 * 7 || format.U16(fmt::kCoefficientCount) != 7)
        return false;
    for (uint32_t i = 0; i < 7; ++i) {
        const uint32_t pair = fmt::kCoefficients + 4 * i;
        if (static_cast<int16_t>(format.U16(pair)) != kMsAdpcmCoefficients[i][0] ||
            static_cast<int16_t>(format.U16(pair + 2)) != kMsAdpcmCoefficients[i][1])
            return false;
    }
    return true;
}

struct FileInfoBuild {
    WaveFileRecord record;
    std::unique_ptr<StreamWindow> stream;
};

// What the compressed phases share: the format as read, the data's bytes, the fact chunk's
// frame count (-1 without one), and what the earlier phases found.
struct CompressedInput {
    const FormatBytes& format;
    uint64_t heldDataBytes;
    int64_t factFrames;
    int64_t stored = -1; // the "CvMr" trailer's length, or -1
    bool mpeg = false;
    bool rateFromFact = false;
};

// Codec drivers divide by the block alignment, and read cbSize bytes of extension: both
// must be sound before the format reaches the codec manager, which then suggests the 16-bit
// PCM that the file decodes to.
ResultCode SuggestDecodedFormat(WaveFileRecord& record, const FormatBytes& format) {
    if (format.U16(fmt::kBlockAlign) == 0 || !format.HoldsExtension() ||
        !AdpcmLayoutIsSound(format))
        return ResultUnsupportedFormat;
    record.decodedFormat = WAVEFORMATEX();
    record.decodedFormat.wFormatTag = WAVE_FORMAT_PCM;
    record.decodedFormat.wBitsPerSample = 16;
    auto* source = reinterpret_cast<LPWAVEFORMATEX>(record.format);
    if (acmFormatSuggest(nullptr, source, &record.decodedFormat, kSuggestedFormatBytes,
                         kSuggestTagAndBits) != 0)
        return ResultUnsupportedFormat;
    return ResultNoError;
}

// MPEG codecs size frames by the average byte rate, which writers of VBR streams leave at 0
// (ffmpeg does): nothing can be sized by it, and a system's codec divides by it. The data's
// bytes over the duration that the fact chunk states stand in for it, in the format that
// every stream of the file is opened with. Without a fact chunk the file is refused before
// any codec is asked for a size.
ResultCode RateFromFact(WaveFileRecord& record, const CompressedInput& in) {
    // No count (-1) or a count of 0 would also fail the rate's bounds below (a negative or
    // infinite rate); refused here so that nothing divides by 0.
    if (in.factFrames <= 0 || in.heldDataBytes == 0)
        return ResultDecoderFailure;
    // In doubles: the data's bytes are 64-bit, and their product with the rate is not.
    const double rate = static_cast<double>(in.heldDataBytes) *
                            static_cast<double>(in.format.U32(fmt::kSamplesPerSecond)) /
                            static_cast<double>(in.factFrames) +
                        0.5;
    if (rate < 1.0 || rate >= 4294967296.0)
        return ResultDecoderFailure;
    const uint32_t whole = static_cast<uint32_t>(rate);
    for (int i = 0; i < 4; ++i)
        record.format[fmt::kAverageBytesPerSecond + i] = static_cast<uint8_t>(whole >> (8 * i));
    return ResultNoError;
}

// Writers do not all keep the average byte rate true to the blocks (some store the bit rate
// / 8 for ADPCM): where its length and what the blocks decode to part by more than one
// block, the blocks are right, and the byte rate's length never promises frames beyond what
// the blocks hold (sox and libsndfile IMA files claim two or three more). GSM's byte rate is
// rounded (1625 bytes a second for 1600 at 8 kHz): its length is always what its blocks
// decode to, as G.711's is (a block is one frame: no writer pads it). MPEG's block
// alignment is nominal and its frames vary in size, so sizes of its data are rounded up at
// every query; its data decodes to whole frames, which the byte rate's length, taken to the
// nearest whole frame, counts. A stored length is the writer's own word and stays where the
// data holds it (a writer may count fewer frames than the last block holds); one longer
// than the data decodes to promises frames that are not there, and is held to what the
// data decodes to, as the byte rate's is.
void ReconcileLength(HACMSTREAM conversion, const CompressedInput& in, uint32_t frameBytes,
                     int64_t* frameCount) {
    if (in.stored >= 0) {
        int64_t framesPerBlock = 0;
        const int64_t decoded = in.mpeg ? -1
                                        : DecodedLength(conversion, in.format, frameBytes,
                                                        in.heldDataBytes, &framesPerBlock);
        if (decoded >= 0 && *frameCount > decoded)
            *frameCount = decoded;
        return;
    }
    if (in.mpeg) {
        DWORD mpegFrameBytes = 0;
        if (acmStreamSize(conversion, 1, &mpegFrameBytes, ACM_STREAMSIZEF_SOURCE) == 0 &&
            mpegFrameBytes / frameBytes > 0) {
            // A fact chunk counts the samples the encoder was given and its delay, which
            // the frames hold: its length is taken up to whole frames.
            const int64_t samples = mpegFrameBytes / frameBytes;
            const int64_t round = in.rateFromFact ? samples - 1 : samples / 2;
            *frameCount = (*frameCount + round) / samples * samples;
        }
        return;
    }
    int64_t framesPerBlock = 0;
    const int64_t decoded =
        DecodedLength(conversion, in.format, frameBytes, in.heldDataBytes, &framesPerBlock);
    if (decoded < 0)
        return;
    // G.711's blocks are its frames, as they lie: what the data decodes to is the length.
    const uint16_t tag = in.format.Tag();
    if (tag == kTagGsm || tag == kTagALaw || tag == kTagMuLaw ||
        *frameCount > decoded + framesPerBlock || decoded > *frameCount + framesPerBlock ||
        *frameCount > decoded)
        *frameCount = decoded;
}

// The bytes of one conversion step: `*source` compressed bytes that decode to `*destination`.
// ADPCM steps are one block; other codecs are asked for the source of `step` decoded bytes,
// and failing that of one second of decoded audio. The decoded side is bounded by what the
// data decodes to, as the source side is by the data's bytes: a format whose byte rate says
// one frame at a rate of a gigahertz would otherwise ask for gigabytes.
ResultCode SizeConversionStep(HACMSTREAM conversion, const CompressedInput& in,
                              const WAVEFORMATEX& decoded, uint32_t step, DWORD* source,
                              DWORD* destination) {
    const uint32_t blockAlign = in.format.U16(fmt::kBlockAlign);
    const uint16_t tag = in.format.Tag();
    // One second of decoded audio is the fallback step; it must be a 32-bit byte count.
    uint64_t oneSecond = static_cast<uint64_t>(decoded.nChannels) * (decoded.wBitsPerSample / 8u) *
                         decoded.nSamplesPerSec;
    if (oneSecond == 0 || oneSecond > 0xFFFFFFFFu)
        return ResultDecoderFailure;
    MMRESULT sized;
    if (tag == kTagMsAdpcm || tag == kTagImaAdpcm) {
        *source = blockAlign;
        sized = acmStreamSize(conversion, blockAlign, destination, ACM_STREAMSIZEF_SOURCE);
        // A block that decodes to nothing would make every conversion step consume input
        // and produce no frames.
        if (*destination == 0)
            sized = ACMERR_NOTPOSSIBLE;
    } else {
        *destination = step;
        sized = acmStreamSize(conversion, step, source, ACM_STREAMSIZEF_DESTINATION);
    }
    if (sized != 0 || static_cast<int32_t>(*source) <= 0) {
        DWORD ofData = 0;
        const DWORD dataSource =
            in.heldDataBytes > blockAlign
                ? static_cast<DWORD>(in.heldDataBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                                    : in.heldDataBytes)
                : blockAlign;
        if (acmStreamSize(conversion, dataSource, &ofData, ACM_STREAMSIZEF_SOURCE) == 0 &&
            ofData > 0 && ofData < oneSecond)
            oneSecond = ofData;
        *destination = static_cast<DWORD>(oneSecond);
        *source = 0;
        sized = acmStreamSize(conversion, *destination, source, ACM_STREAMSIZEF_DESTINATION);
        if (sized != 0 || static_cast<int32_t>(*source) <= 0)
            return ResultDecoderFailure;
    }
    // The driver sizes a step from the format's byte rate, which the file chooses (a 1 KiB
    // file claimed 2 GB a second): no step needs to read more than the data chunk holds,
    // and the read buffer is sized by the step.
    if (in.heldDataBytes > 0 && *source > in.heldDataBytes && *source > blockAlign)
        *source = in.heldDataBytes > blockAlign ? static_cast<DWORD>(in.heldDataBytes) : blockAlign;
    return ResultNoError;
}

// The decoded bytes of one conversion step: the length, at most kMaxConversionStep, and in
// whole decoded frames, one at least. A step inside a frame (2 bytes of a stereo file of 2
// frames) decodes to no frame at all, and the file read as silence. Sized from the
// reconciled length: a byte rate that disagrees with the data must not shrink it.
uint32_t ConversionStepBytes(int64_t frameCount, uint32_t frameBytes) {
    uint32_t step = frameCount >= 1 && frameCount <= kMaxConversionStep
                        ? static_cast<uint32_t>(frameCount)
                        : kMaxConversionStep;
    step -= step % frameBytes;
    return step > frameBytes ? step : frameBytes;
}

// The compressed branch: decoded through the codec manager into 16-bit PCM.
ResultCode InterpretCompressed(FileInfoBuild& build, CompressedInput& in, Ref<FileInfoRecord> info,
                               ResultCode* result) {
    WaveFileRecord& record = build.record;
    StreamWindow& stream = *build.stream;
    // The sample type is written first on every path, refusals included.
    stream.sampleType = SampleCompressed;
    FileInfoRecord::SampleType::Put(info, SampleCompressed);
    if (ResultCode status = SuggestDecodedFormat(record, in.format))
        return status;

    in.stored = StoredLength(in.format);
    const uint16_t tag = in.format.Tag();
    in.mpeg = tag == kTagMpeg || tag == kTagMpegLayer3;
    in.rateFromFact = in.mpeg && in.format.U32(fmt::kAverageBytesPerSecond) == 0;
    if (in.rateFromFact)
        if (ResultCode status = RateFromFact(record, in))
            return status;
    stream.frameCount = in.stored >= 0 ? in.stored : ByteRateLength(in.format, in.heldDataBytes);
    if (in.stored < 0 && in.rateFromFact)
        stream.frameCount = in.factFrames;
    const WAVEFORMATEX& decoded = record.decodedFormat;
    stream.bytesPerSample = decoded.wBitsPerSample / 8u;
    if (stream.bytesPerSample == 0 || decoded.nChannels == 0)
        return ResultUnsupportedFormat;
    stream.accessFlags = kAccessCompressed;
    FileInfoRecord::AccessFlags::Put(info, kAccessCompressed);
    FileInfoRecord::SampleRate::Put(info, static_cast<float>(decoded.nSamplesPerSec));

    ConversionStream conversion;
    auto* source = reinterpret_cast<LPWAVEFORMATEX>(record.format);
    if (acmStreamOpen(&conversion.handle, nullptr, source, &record.decodedFormat, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != 0) {
        conversion.handle = nullptr;
        return ResultDecoderFailure;
    }
    const uint32_t frameBytes = stream.bytesPerSample * decoded.nChannels;
    ReconcileLength(conversion.handle, in, frameBytes, &stream.frameCount);
    const uint32_t step = ConversionStepBytes(stream.frameCount, frameBytes);
    DWORD sourceBytes = 0;
    DWORD destination = 0;
    if (ResultCode status =
            SizeConversionStep(conversion.handle, in, decoded, step, &sourceBytes, &destination))
        return status;
    record.acmSourceBytes = sourceBytes;
    record.acmDestBytes = destination;
    if (!record.seekTable.Make())
        *result = ResultOutOfMemory;
    return ResultNoError;
}

// The chunks that GetFileInfo reads, found by one scan.
struct FoundChunks {
    RiffChunkReader reader;
    ChunkEntry data;
};

// The last fmt chunk, read into the record's format area, and the last data chunk. A chunk
// larger than the format area keeps its first bytes; the rest is never read.
ResultCode FindFormatAndData(CachedFile* file, WaveFileRecord& record, FoundChunks& found) {
    RiffChunkReader& reader = found.reader;
    reader.Scan(file->PlainHandle());
    ChunkEntry formatChunk;
    if (!reader.FindChunk(FourCC("fmt "), 0, &formatChunk))
        return ResultMissingChunk;
    record.formatSize =
        formatChunk.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(formatChunk.size);
    const FormatBytes format = FormatBytes::OfChunk(record.format, record.formatSize);
    ChunkEntry held = formatChunk;
    held.size = format.Held();
    if (!reader.ReadChunkData(held, record.format))
        return ResultBadFile;
    if (!reader.FindChunk(FourCC("data"), 0, &found.data))
        return ResultMissingChunk;
    return ResultNoError;
}

// The extensible form of A-law and mu-law (the G.711 sub-formats, 8 bits) is the plain
// format by another name: it is read as the plain one, which every codec manager takes, and
// copied by trims as such. The speaker mask goes: channels of compressed audio are presented
// in file order.
void UnwrapExtensibleG711(WaveFileRecord& record) {
    const FormatBytes format = FormatBytes::OfChunk(record.format, record.formatSize);
    if (format.Tag() != kTagExtensible || !format.Holds(fmt::kSubFormat, fmt::kSubFormatBytes) ||
        format.U16(fmt::kBitsPerSample) != 8)
        return;
    const uint16_t law = static_cast<uint16_t>(format.U16(fmt::kSubFormat));
    if (law != kTagALaw && law != kTagMuLaw)
        return;
    uint8_t guid[fmt::kSubFormatBytes];
    memcpy(guid, kSubFormatPcm, sizeof guid);
    guid[0] = static_cast<uint8_t>(law);
    if (!format.Equals(fmt::kSubFormat, guid, sizeof guid))
        return;
    record.format[fmt::kTag] = static_cast<uint8_t>(law);
    record.format[fmt::kTag + 1] = 0;
    memset(record.format + fmt::kExtensionSize, 0, kFormatAreaBytes - fmt::kExtensionSize);
    record.formatSize = fmt::kHeadBytes;
}

// An RF64/BW64 file whose ds64 chunk is missing, short or holds sizes no file can have: the
// data chunk's size of 0xFFFFFFFF then has no value, and the file is damaged (33), rather
// than read to a guessed or wrapped end. Where the data chunk states its own size the audio
// is read by it, with a warning. A data chunk whose size was never written is warned of too.
ResultCode CheckSizes(const FoundChunks& found, WaveFileRecord& record) {
    if (found.data.sizeSource == kSizeUnresolved)
        return ResultBadFile;
    const Container form = found.reader.Form();
    if ((form == Container::Rf64 || form == Container::Bw64) &&
        found.reader.Ds64() != Ds64State::Sound)
        record.sizeWarning = kSizeWarningDs64Damaged;
    if (found.data.sizeSource == kSizeNeverWritten)
        record.sizeWarning = kSizeWarningNeverWritten;
    return ResultNoError;
}

// The fields every layout needs before anything divides by a frame size: a sample rate, a
// channel count, whole-byte samples of a frame the read buffer can hold, and for hundreds of
// channels one whole frame of audio.
ResultCode CheckLayout(const FormatBytes& format, const FoundChunks& found, uint32_t* sampleBytes) {
    if (format.U32(fmt::kSamplesPerSecond) == 0)
        return ResultBadSampleRate;
    const uint16_t tag = format.Tag();
    const uint32_t channels = format.U16(fmt::kChannels);
    const uint32_t bitsPerSample = format.U16(fmt::kBitsPerSample);
    const bool uncompressed = tag == kTagPcm || tag == kTagIeeeFloat || tag == kTagExtensible;
    if (channels == 0 || (uncompressed && bitsPerSample < 8))
        return ResultUnsupportedFormat;
    // Samples occupy whole bytes: a 12- or 20-bit sample is stored left-justified in 2 or 3
    // bytes (and the format's block alignment says so). Rounding down would read such a
    // file as samples of the wrong width, twice as long and as noise.
    *sampleBytes = uncompressed ? (bitsPerSample + 7) / 8 : bitsPerSample / 8;
    if (uncompressed && *sampleBytes * channels > kMaxFrameBytes)
        return ResultUnsupportedFormat;
    if (uncompressed && channels > kMaxChannelsWithoutAudio &&
        found.reader.HeldBytes(found.data) < uint64_t(*sampleBytes) * channels)
        return ResultUnsupportedFormat;
    return ResultNoError;
}

// IEEE floats of 32 or 64 bits. Any other width (16-bit halves included) has no conversion
// here: refused, rather than read as integers and delivered as noise.
ResultCode SelectFloatType(StreamWindow& stream, Ref<FileInfoRecord> info) {
    uint32_t reported = SampleOther;
    if (stream.bytesPerSample == 4) {
        stream.sampleType = SampleFloat32;
        reported = SampleFloat32;
    } else if (stream.bytesPerSample == 8) {
        stream.sampleType = SampleFloat64;
    }
    FileInfoRecord::SampleType::Put(info, reported);
    return stream.bytesPerSample == 4 || stream.bytesPerSample == 8 ? ResultNoError
                                                                    : ResultUnsupportedFormat;
}

// PCM, IEEE float and extensible: lengths count the frames that the file holds; a data
// chunk cut short by the end of the file (a recording stopped, a stream's placeholder size)
// is not padded to its declared size. Reads past them still deliver silence.
ResultCode InterpretUncompressed(FileInfoBuild& build, const FormatBytes& format,
                                 uint64_t heldDataBytes, Ref<FileInfoRecord> info, bool* maskKept) {
    StreamWindow& stream = *build.stream;
    const uint16_t tag = format.Tag();
    stream.frameCount =
        static_cast<int64_t>(heldDataBytes / (stream.bytesPerSample * stream.fileChannels));
    stream.accessFlags = kAccessRandom;
    FileInfoRecord::AccessFlags::Put(info, kAccessRandom);
    if (tag == kTagPcm) {
        FileInfoRecord::SampleType::Put(info, stream.SelectIntegerSampleType());
        return ResultNoError;
    }
    if (tag == kTagIeeeFloat)
        return SelectFloatType(stream, info);
    // Extensible. Only a 5.1 mask on six channels, or any mask of a stereo file, places
    // channels; other layouts are offered one channel at a time.
    const uint32_t channels = stream.fileChannels;
    uint32_t mask = format.U32(fmt::kChannelMask);
    if (!((mask == 63 && channels == 6) || channels == 2)) {
        mask = 0;
        memset(build.record.format + fmt::kChannelMask, 0, 4);
    }
    *maskKept = mask != 0;
    stream.ApplyChannelMask(mask);
    if (format.Equals(fmt::kSubFormat, kSubFormatFloat, fmt::kSubFormatBytes))
        return SelectFloatType(stream, info);
    if (format.Equals(fmt::kSubFormat, kSubFormatPcm, fmt::kSubFormatBytes)) {
        FileInfoRecord::SampleType::Put(info, stream.SelectIntegerSampleType());
        return ResultNoError;
    }
    return ResultUnsupportedFormat;
}

// The fact chunk's frame count, or -1 without a readable one. In an RF64/BW64 file a count
// of 0xFFFFFFFF stands for ds64's 64-bit sample count.
int64_t FactFrames(const RiffChunkReader& reader) {
    ChunkEntry fact;
    uint8_t factBytes[4];
    if (!reader.FindChunk(FourCC("fact"), 0, &fact) || fact.size < 4)
        return -1;
    fact.size = 4;
    if (!reader.ReadChunkData(fact, factBytes))
        return -1;
    const uint32_t frames = hostsdk::LE32(factBytes);
    if (frames == 0xFFFFFFFFu && reader.Ds64SampleCount() >= 0)
        return reader.Ds64SampleCount();
    return frames;
}

// Channels offered one at a time when no mask places them: each record presents the channel
// that the host's index names, and says whether more follow.
ResultCode PresentChannels(FileInfoBuild& build, Ref<FileInfoRecord> info, bool maskKept,
                           ResultCode result) {
    WaveFileRecord& record = build.record;
    StreamWindow& stream = *build.stream;
    const uint32_t frameBytes = stream.bytesPerSample * stream.fileChannels;
    const uint32_t windowBytes = frameBytes > kRawBufferBytes ? frameBytes : kRawBufferBytes;
    // Every record makes its raw buffer at its first read (PrepareFill): a window made and
    // zeroed here would cost each file that is only described (a folder's worth of info)
    // its fill, and a file offered one channel at a time the square of its channels.
    stream.SizeWindow(windowBytes);
    if (!maskKept && stream.fileChannels > 2) {
        int32_t index = FileInfoRecord::ChannelIndex::Get(info);
        if (index < static_cast<int32_t>(stream.fileChannels) - 1) {
            record.channelWarning = 1;
            record.warningChannelCount = stream.fileChannels;
            result = ResultMoreChannels;
        } else {
            result = ResultLastChannel;
        }
        stream.SelectSingleChannel(index);
    }
    FileInfoRecord::PresentedChannels::Put(info, stream.presentedChannels);
    return result;
}

// Runs every step up to handing the record over. `*complete` is set when the record is to be
// handed over, whatever the code (18 and 19, and 4 when only the seek table is missing).
ResultCode BuildFileInfo(CachedFile* file, Ref<FileInfoRecord> info, FileInfoBuild& build,
                         bool* complete) {
    WaveFileRecord& record = build.record;
    FoundChunks found;
    if (ResultCode status = FindFormatAndData(file, record, found))
        return status;
    UnwrapExtensibleG711(record);
    if (ResultCode status = CheckSizes(found, record))
        return status;
    const FormatBytes format = FormatBytes::OfChunk(record.format, record.formatSize);
    uint32_t sampleBytes = 0;
    if (ResultCode status = CheckLayout(format, found, &sampleBytes))
        return status;

    build.stream.reset(new (std::nothrow) StreamWindow());
    if (!build.stream)
        return ResultOutOfMemory;
    StreamWindow& stream = *build.stream;
    record.stream = build.stream.get();
    stream.bytesPerSample = sampleBytes;
    FileInfoRecord::SampleRate::Put(info, static_cast<float>(format.U32(fmt::kSamplesPerSecond)));
    stream.SetChannels(format.U16(fmt::kChannels), format.U16(fmt::kChannels));

    const uint64_t heldDataBytes = found.reader.HeldBytes(found.data);
    const uint16_t tag = format.Tag();
    ResultCode result = ResultNoError;
    bool maskKept = false;
    const bool uncompressed = tag == kTagPcm || tag == kTagIeeeFloat || tag == kTagExtensible;
    // The window reads the data chunk's frames; a compressed stream's decoder fills it.
    stream.frameSource = uncompressed ? &FileFrames() : nullptr;
    if (uncompressed) {
        if (ResultCode status =
                InterpretUncompressed(build, format, heldDataBytes, info, &maskKept))
            return status;
    } else {
        CompressedInput in{format, heldDataBytes, FactFrames(found.reader)};
        if (ResultCode status = InterpretCompressed(build, in, info, &result))
            return status;
    }
    stream.dataOffset = found.data.position;
    // Compressed reads stop at the end of the data chunk.
    stream.dataBytes = found.data.size;
    result = PresentChannels(build, info, maskKept, result);
    *complete = true;
    return result;
}

} // namespace

namespace {

// The fields that the steps write before the record is handed over (174-185 and 194-197),
// copied from the staged record to the host's.
void CommitStagedFields(const unsigned char* staged, Ref<FileInfoRecord> info) {
    using R = FileInfoRecord;
    auto* host = static_cast<unsigned char*>(info.Address());
    const size_t first = R::PresentedChannels::kOffset;
    const size_t end = R::SampleType::kOffset + sizeof(R::SampleType::Type);
    memcpy(host + first, staged + first, end - first);
    memcpy(host + R::AccessFlags::kOffset, staged + R::AccessFlags::kOffset,
           sizeof(R::AccessFlags::Type));
}

} // namespace

ResultCode GetFileInfo(FileHandle fileHandle, Ref<FileInfoRecord> fileInfoRecord) {
    // No record to describe the file in is refused like a file that is not open.
    if (!fileHandle.IsOpen() || fileInfoRecord.IsNull())
        return ResultBadFile;
    CachedFile* file = fileHandle.File();

    // The steps write into a copy of the host's record, which reaches the host only once the
    // answer is known: a request that fails for want of memory (4, or an allocation that
    // throws) leaves the host's record as it was; every other answer writes what it wrote.
    unsigned char staged[FileInfoRecord::kSize];
    memcpy(staged, fileInfoRecord.Address(), sizeof staged);
    FileInfoBuild build;
    bool complete = false;
    ResultCode result = BuildFileInfo(file, Ref<FileInfoRecord>(staged), build, &complete);
    if (!complete) {
        if (result != ResultOutOfMemory)
            CommitStagedFields(staged, fileInfoRecord);
        return result;
    }

    WaveFileRecord* kept = new (std::nothrow) WaveFileRecord(std::move(build.record));
    if (kept == nullptr)
        return ResultOutOfMemory;
    kept->stream = build.stream.release();
    CommitStagedFields(staged, fileInfoRecord);
    FileInfoRecord::PrivateData::Put(fileInfoRecord, FromPointer(kept));
    FileInfoRecord::CompleteMarker::Put(fileInfoRecord, kFileInfoComplete);
    FileInfoRecord::FrameCount::Put(fileInfoRecord, kept->stream->frameCount);
    return result;
}

ResultCode GetFileWarning(Ref<FileWarningRecord> fileWarningRecord) {
    auto* record =
        AsPointer<WaveFileRecord>(FileWarningRecord::PrivateData::Get(fileWarningRecord));
    if (record == nullptr || (record->channelWarning == 0 && record->sizeWarning == 0))
        return ResultNoError;
    auto* buffer = AsPointer<unsigned char>(FileWarningRecord::TextBuffer::Get(fileWarningRecord));
    if (buffer == nullptr)
        return ResultNoError;
    std::string text;
    if (record->channelWarning != 0) {
        text = LocalizedText(kChannelWarningKey);
        char count[16];
        snprintf(count, sizeof count, "%i", static_cast<int>(record->warningChannelCount));
        std::vector<std::string> parameters{count};
        Vesk::ParseStdString(text, parameters, text);
    }
    const char* sizeKey = record->sizeWarning == kSizeWarningNeverWritten  ? kNeverWrittenKey
                          : record->sizeWarning == kSizeWarningDs64Damaged ? kDs64DamagedKey
                                                                           : nullptr;
    if (sizeKey != nullptr)
        text += (text.empty() ? "" : " ") + LocalizedText(sizeKey);
    CopyTextToField(text, buffer, kFileWarningTextCapacity);
    return ResultNoError;
}

} // namespace sondrel
