// GetFileInfo: the file's fmt and data chunks interpreted into a stream descriptor and the
// per-file record that the host keeps; GetFileWarning: the text for files whose channels
// are offered one at a time. Both run on the host's calling thread and take no lock.
#include "entry/handlers.h"
#include "fileio/cached_file.h"
#include "wave/riff_chunk_reader.h"
#include "wave/wave_file_record.h"

#include <hostsdk/records/entry.h>
#include <hostsdk/records/file_info.h>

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

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagIeeeFloat = 3;
constexpr uint16_t kTagMsAdpcm = 2;
constexpr uint16_t kTagImaAdpcm = 0x11;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The raw read buffer; a frame larger than this gets a buffer of one frame instead, so that
// every read of the window delivers at least one frame.
constexpr uint32_t kRawBufferBytes = 32768;
// A frame (one sample of every channel) larger than this is refused: the read buffer must
// hold one, and no real layout comes near it (65535 channels of 64-bit samples is 512 KiB).
constexpr uint32_t kMaxFrameBytes = 1048576;
// More channels than any real layout uses (the extensible format names 18 speakers; the
// largest production formats carry a few hundred). Such a format is still read when the file
// holds its audio, but refused when not one whole frame is there: offered one channel at a
// time, it would have the host describe each of its channels for no audio at all.
constexpr uint32_t kMaxChannelsWithoutAudio = 256;
// The decoded output of one conversion step is at most this many bytes.
constexpr uint32_t kMaxConversionStep = 0x200000;
constexpr DWORD kSuggestTagAndBits =
    ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
// The suggested format is filled as a PCMWAVEFORMAT: no cbSize.
constexpr DWORD kSuggestedFormatBytes = 16;

constexpr uint32_t kLengthTrailer = FourCC("CvMr");

const uint8_t kSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t kSubFormatFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

const char kChannelWarningKey[] =
    "$$$/Hollowmark/Importers/Sondrel/NumChannels=Source image contains %1 channels of audio.";

// The fmt chunk's bytes as held: reads that do not lie wholly within them yield 0, so no
// field of the extension can be taken from past what the file gave.
class FormatBytes {
public:
    FormatBytes(const uint8_t* bytes, uint32_t held) : bytes_(bytes), held_(held) {}
    bool Holds(uint32_t offset, uint32_t count) const {
        return offset <= held_ && count <= held_ - offset;
    }
    uint32_t U16(uint32_t offset) const {
        return Holds(offset, 2) ? bytes_[offset] | bytes_[offset + 1] << 8 : 0;
    }
    uint32_t U32(uint32_t offset) const {
        return Holds(offset, 4) ? U16(offset) | U16(offset + 2) << 16 : 0;
    }
    bool Equals(uint32_t offset, const uint8_t* expected, uint32_t count) const {
        return Holds(offset, count) && memcmp(bytes_ + offset, expected, count) == 0;
    }

private:
    const uint8_t* bytes_;
    uint32_t held_;
};

// Closes a sizing stream on every way out.
struct ConversionStream {
    HACMSTREAM handle = nullptr;
    ~ConversionStream() {
        if (handle != nullptr)
            acmStreamClose(handle, 0);
    }
};

struct SeekTableHolder {
    SeekEntry* table = nullptr;
    ~SeekTableHolder() { free(table); }
    SeekEntry* Release() {
        SeekEntry* t = table;
        table = nullptr;
        return t;
    }
};

// A length in frames must be a count that later requests can use: the stored trailer value
// is a length only when it is one (not 0xFFFFFFFF, not beyond the signed 32-bit range), and
// a computed length saturates at the largest signed 32-bit value instead of wrapping.
int64_t SaturatedLength(double length) {
    if (length >= 2147483647.0)
        return 2147483647;
    return static_cast<int64_t>(static_cast<int32_t>(length));
}

// The stored trailer value, or -1 when the format holds none.
int64_t StoredLength(const FormatBytes& fmt) {
    uint32_t cbSize = fmt.U16(16);
    uint32_t trailer = 18 + cbSize;
    if (fmt.Holds(trailer, 8) && fmt.U32(trailer) == kLengthTrailer) {
        uint32_t stored = fmt.U32(trailer + 4);
        if (stored != 0xFFFFFFFFu && stored <= 0x7FFFFFFFu)
            return stored;
    }
    return -1;
}

// The length that the average byte rate gives the data's bytes.
int64_t ByteRateLength(const FormatBytes& fmt, uint32_t dataBytes) {
    uint32_t samplesPerSecond = fmt.U32(4);
    uint32_t averageBytes = fmt.U32(8);
    double ratio = averageBytes != 0 ? static_cast<double>(dataBytes) / averageBytes : 0.0;
    return SaturatedLength(samplesPerSecond * ratio + 0.5);
}

// What the data's bytes decode to, by the codec's own size query: its whole blocks at the
// frames of one block, and a last partial block at what the codec makes of its bytes (none
// where it makes nothing of a short block). -1 when the codec cannot size a block.
int64_t DecodedLength(HACMSTREAM conversion, uint32_t blockAlign, uint32_t frameBytes,
                      uint32_t dataBytes, int64_t* framesPerBlock) {
    DWORD blockBytes = 0;
    if (frameBytes == 0 ||
        acmStreamSize(conversion, blockAlign, &blockBytes, ACM_STREAMSIZEF_SOURCE) != 0 ||
        blockBytes / frameBytes == 0)
        return -1;
    *framesPerBlock = blockBytes / frameBytes;
    // One query of all the whole blocks at once: a codec whose frames do not fill its block
    // alignment exactly (MPEG's nBlockAlign is a nominal size) would be rounded up at every
    // block if one block's size were multiplied. Block codecs answer the same either way; a
    // size beyond 32 bits is the product.
    const DWORD wholeBytes = dataBytes - dataBytes % blockAlign;
    DWORD wholeOut = 0;
    double frames =
        static_cast<double>(dataBytes / blockAlign) * static_cast<double>(*framesPerBlock);
    if (wholeBytes > 0 &&
        acmStreamSize(conversion, wholeBytes, &wholeOut, ACM_STREAMSIZEF_SOURCE) == 0)
        frames = static_cast<double>(wholeOut / frameBytes);
    DWORD partialBytes = 0;
    if (dataBytes % blockAlign != 0 &&
        acmStreamSize(conversion, dataBytes % blockAlign, &partialBytes, ACM_STREAMSIZEF_SOURCE) ==
            0 &&
        partialBytes <= blockBytes)
        frames += partialBytes / frameBytes;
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

bool AdpcmLayoutIsSound(const FormatBytes& fmt) {
    const uint32_t tag = fmt.U16(0);
    if (tag != kTagMsAdpcm && tag != kTagImaAdpcm)
        return true;
    const uint32_t channels = fmt.U16(2);
    const uint32_t blockAlign = fmt.U16(12);
    const uint32_t bits = fmt.U16(14);
    const uint32_t cbSize = fmt.U16(16);
    if (channels < 1 || channels > 2 || bits != 4)
        return false;
    // MS ADPCM without its extension is the block alignment's own layout with the standard
    // table, as every codec decodes it.
    if (tag == kTagMsAdpcm && cbSize == 0)
        return blockAlign >= 7 * channels;
    if (cbSize < 2)
        return false;
    const uint32_t samplesPerBlock = fmt.U16(18);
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
    if (cbSize < 4 + 4 * 7 || fmt.U16(20) != 7)
        return false;
    for (uint32_t i = 0; i < 7; ++i) {
        if (static_cast<int16_t>(fmt.U16(22 + 4 * i)) != kMsAdpcmCoefficients[i][0] ||
            static_cast<int16_t>(fmt.U16(24 + 4 * i)) != kMsAdpcmCoefficients[i][1])
            return false;
    }
    return true;
}

struct FileInfoBuild {
    WaveFileRecord record;
    std::unique_ptr<StreamDescriptor> stream;
    SeekTableHolder seekTable;
};

// The compressed branch: decoded through the codec manager into 16-bit PCM.
ResultCode InterpretCompressed(FileInfoBuild& build, const FormatBytes& fmt, uint32_t heldDataBytes,
                               void* info, ResultCode* result) {
    WaveFileRecord& record = build.record;
    StreamDescriptor& stream = *build.stream;
    // Codec drivers divide by the block alignment, and read cbSize bytes of extension: both
    // must be sound before the format reaches the codec manager.
    // The sample type is written first on every path, refusals included.
    stream.sampleType = SampleCompressed;
    FileInfoRecord::SampleType::Put(info, SampleCompressed);
    uint32_t blockAlign = fmt.U16(12);
    uint32_t cbSize = fmt.U16(16);
    if (blockAlign == 0)
        return ResultUnsupportedFormat;
    if (cbSize != 0 && !fmt.Holds(18, cbSize))
        return ResultUnsupportedFormat;
    if (!AdpcmLayoutIsSound(fmt))
        return ResultUnsupportedFormat;
    record.decodedFormat = WAVEFORMATEX();
    record.decodedFormat.wFormatTag = WAVE_FORMAT_PCM;
    record.decodedFormat.wBitsPerSample = 16;
    auto* source = reinterpret_cast<LPWAVEFORMATEX>(record.format);
    if (acmFormatSuggest(nullptr, source, &record.decodedFormat, kSuggestedFormatBytes,
                         kSuggestTagAndBits) != 0)
        return ResultUnsupportedFormat;

    const int64_t stored = StoredLength(fmt);
    stream.frameCount = stored >= 0 ? stored : ByteRateLength(fmt, heldDataBytes);
    const WAVEFORMATEX& decoded = record.decodedFormat;
    stream.bytesPerSample = decoded.wBitsPerSample / 8u;
    if (stream.bytesPerSample == 0 || decoded.nChannels == 0)
        return ResultUnsupportedFormat;
    stream.accessFlags = kAccessCompressed;
    FileInfoRecord::AccessFlags::Put(info, kAccessCompressed);
    FileInfoRecord::SampleRate::Put(info, static_cast<float>(decoded.nSamplesPerSec));

    // One second of decoded audio is the fallback step; it must be a 32-bit byte count.
    uint64_t oneSecond =
        static_cast<uint64_t>(decoded.nChannels) * stream.bytesPerSample * decoded.nSamplesPerSec;
    if (oneSecond == 0 || oneSecond > 0xFFFFFFFFu)
        return ResultDecoderFailure;

    uint32_t step = stream.frameCount >= 1 && stream.frameCount <= kMaxConversionStep
                        ? static_cast<uint32_t>(stream.frameCount)
                        : kMaxConversionStep;

    ConversionStream conversion;
    if (acmStreamOpen(&conversion.handle, nullptr, source, &record.decodedFormat, nullptr, 0, 0,
                      ACM_STREAMOPENF_NONREALTIME) != 0) {
        conversion.handle = nullptr;
        return ResultDecoderFailure;
    }
    // Writers do not all keep the average byte rate true to the blocks (some store the bit
    // rate / 8 for ADPCM): where its length and what the blocks decode to part by more than
    // one block, the blocks are right. A stored length is the writer's own word and stays.
    int64_t framesPerBlock = 0;
    const int64_t decodedLength =
        DecodedLength(conversion.handle, blockAlign, stream.bytesPerSample * decoded.nChannels,
                      heldDataBytes, &framesPerBlock);
    if (stored < 0 && decodedLength >= 0 &&
        (stream.frameCount > decodedLength + framesPerBlock ||
         decodedLength > stream.frameCount + framesPerBlock))
        stream.frameCount = decodedLength;
    uint16_t tag = static_cast<uint16_t>(fmt.U16(0));
    DWORD destination = 0;
    DWORD sourceBytes = 0;
    MMRESULT sized;
    if (tag == kTagMsAdpcm || tag == kTagImaAdpcm) {
        sourceBytes = blockAlign;
        sized = acmStreamSize(conversion.handle, blockAlign, &destination, ACM_STREAMSIZEF_SOURCE);
        // A block that decodes to nothing would make every conversion step consume input
        // and produce no frames.
        if (destination == 0)
            sized = ACMERR_NOTPOSSIBLE;
    } else {
        destination = step;
        sized = acmStreamSize(conversion.handle, step, &sourceBytes, ACM_STREAMSIZEF_DESTINATION);
    }
    if (sized != 0 || static_cast<int32_t>(sourceBytes) <= 0) {
        destination = static_cast<DWORD>(oneSecond);
        sourceBytes = 0;
        sized = acmStreamSize(conversion.handle, destination, &sourceBytes,
                              ACM_STREAMSIZEF_DESTINATION);
        if (sized != 0 || static_cast<int32_t>(sourceBytes) <= 0)
            return ResultDecoderFailure;
    }
    // The driver sizes a step from the format's byte rate, which the file chooses (a 1 KiB
    // file claimed 2 GB a second): no step needs to read more than the data chunk holds,
    // and the read buffer is sized by the step.
    if (heldDataBytes > 0 && sourceBytes > heldDataBytes && sourceBytes > blockAlign)
        sourceBytes = heldDataBytes > blockAlign ? heldDataBytes : blockAlign;
    record.acmSourceBytes = sourceBytes;
    record.acmDestBytes = destination;
    record.seekTableCapacity = kSeekTableGrowth;
    build.seekTable.table = static_cast<SeekEntry*>(calloc(kSeekTableGrowth, sizeof(SeekEntry)));
    if (build.seekTable.table == nullptr)
        *result = ResultOutOfMemory;
    return ResultNoError;
}

// Runs every step up to handing the record over. `*complete` is set when the record is to be
// handed over, whatever the code (18 and 19, and 4 when only the seek table is missing).
ResultCode BuildFileInfo(CachedFile* file, void* info, FileInfoBuild& build, bool* complete) {
    WaveFileRecord& record = build.record;
    ResultCode result = ResultNoError;

    RiffChunkReader reader;
    reader.Scan(file->PlainHandle());

    ChunkEntry format;
    if (!reader.FindChunk(FourCC("fmt "), 0, &format))
        return ResultMissingChunk;
    record.formatSize = format.size;
    // A chunk larger than the format area keeps its first bytes; the rest is never read.
    ChunkEntry held = format;
    if (held.size > kFormatAreaBytes)
        held.size = kFormatAreaBytes;
    if (!reader.ReadChunkData(held, record.format))
        return ResultBadFile;
    FormatBytes fmt(record.format, held.size);

    ChunkEntry data;
    if (!reader.FindChunk(FourCC("data"), 0, &data))
        return ResultMissingChunk;
    // The descriptor keeps the data chunk's position in 32 bits: audio that starts beyond
    // them (in a later RIFF chunk of a file over 4 GiB) would be read from the wrong place.
    if (data.position > 0xFFFFFFFFu)
        return ResultUnsupportedFormat;

    uint32_t samplesPerSecond = fmt.U32(4);
    if (samplesPerSecond == 0)
        return ResultBadSampleRate;
    uint16_t tag = static_cast<uint16_t>(fmt.U16(0));
    uint32_t channels = fmt.U16(2);
    uint32_t bitsPerSample = fmt.U16(14);
    bool uncompressed = tag == kTagPcm || tag == kTagIeeeFloat || tag == kTagExtensible;
    // Frame counts and the read buffer divide by the frame size: a format without one is
    // refused here, before anything divides.
    if (channels == 0 || (uncompressed && bitsPerSample < 8))
        return ResultUnsupportedFormat;
    // Samples occupy whole bytes: a 12- or 20-bit sample is stored left-justified in 2 or 3
    // bytes (and the format's block alignment says so). Rounding down would read such a
    // file as samples of the wrong width, twice as long and as noise.
    uint32_t sampleBytes = uncompressed ? (bitsPerSample + 7) / 8 : bitsPerSample / 8;
    if (uncompressed && sampleBytes * channels > kMaxFrameBytes)
        return ResultUnsupportedFormat;
    if (uncompressed && channels > kMaxChannelsWithoutAudio) {
        int64_t inFile = file->FileSize() - static_cast<int64_t>(data.position);
        int64_t held = inFile < int64_t(data.size) ? inFile : int64_t(data.size);
        if (held < int64_t(sampleBytes * channels))
            return ResultUnsupportedFormat;
    }

    build.stream.reset(new (std::nothrow) StreamDescriptor());
    if (!build.stream)
        return ResultOutOfMemory;
    StreamDescriptor& stream = *build.stream;
    record.stream = build.stream.get();
    stream.bytesPerSample = sampleBytes;
    FileInfoRecord::SampleRate::Put(info, static_cast<float>(samplesPerSecond));
    stream.readFrames = ReadRawFrames;
    stream.SetChannels(channels, channels);

    // Lengths count the frames that the file holds: a data chunk cut short by the end of the
    // file (a recording stopped, a stream's placeholder size) is not padded to its declared
    // size. Reads past them still deliver silence.
    const uint32_t heldDataBytes = reader.HeldBytes(data);
    bool maskKept = false;
    auto uncompressedLength = [&] {
        stream.frameCount = heldDataBytes / (stream.bytesPerSample * stream.fileChannels);
        stream.accessFlags = kAccessRandom;
        FileInfoRecord::AccessFlags::Put(info, kAccessRandom);
    };
    // IEEE floats of 32 or 64 bits. Any other width (16-bit halves included) has no
    // conversion here: refused, rather than read as integers and delivered as noise.
    auto asFloat = [&] {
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
    };

    if (tag == kTagPcm) {
        uncompressedLength();
        FileInfoRecord::SampleType::Put(info, stream.SelectIntegerSampleType());
    } else if (tag == kTagExtensible) {
        // Only a 5.1 mask on six channels, or any mask of a stereo file, places channels;
        // other layouts are offered one channel at a time.
        uint32_t mask = fmt.U32(20);
        if (!((mask == 63 && channels == 6) || channels == 2)) {
            mask = 0;
            memset(record.format + 20, 0, 4);
        }
        maskKept = mask != 0;
        uncompressedLength();
        stream.ApplyChannelMask(mask);
        if (fmt.Equals(24, kSubFormatFloat, 16)) {
            if (ResultCode status = asFloat())
                return status;
        } else if (fmt.Equals(24, kSubFormatPcm, 16)) {
            FileInfoRecord::SampleType::Put(info, stream.SelectIntegerSampleType());
        } else {
            return ResultUnsupportedFormat;
        }
    } else if (tag == kTagIeeeFloat) {
        uncompressedLength();
        if (ResultCode status = asFloat())
            return status;
    } else {
        if (ResultCode status = InterpretCompressed(build, fmt, heldDataBytes, info, &result))
            return status;
    }

    stream.dataOffset = static_cast<uint32_t>(data.position);
    stream.dataBytes = data.size; // compressed reads stop at the end of the data chunk
    uint32_t frameBytes = stream.bytesPerSample * stream.fileChannels;
    stream.SetBufferBytes(frameBytes > kRawBufferBytes ? frameBytes : kRawBufferBytes);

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
    *complete = true;
    return result;
}

} // namespace

ResultCode GetFileInfo(void* fileAccessRecord, void* fileInfoRecord) {
    uint32_t handle = FileAccessRecord::FileHandle::Get(fileAccessRecord);
    if (handle == 0 || handle == kClosedFileHandle)
        return ResultBadFile;
    CachedFile* file = AsPointer<CachedFile>(handle);

    FileInfoBuild build;
    bool complete = false;
    ResultCode result = BuildFileInfo(file, fileInfoRecord, build, &complete);
    if (!complete)
        return result;

    WaveFileRecord* kept = new (std::nothrow) WaveFileRecord(build.record);
    if (kept == nullptr)
        return ResultOutOfMemory;
    kept->stream = build.stream.release();
    kept->seekTable = build.seekTable.Release();
    FileInfoRecord::PrivateData::Put(fileInfoRecord, FromPointer(kept));
    FileInfoRecord::CompleteMarker::Put(fileInfoRecord, kFileInfoComplete);
    FileInfoRecord::FrameCount::Put(fileInfoRecord, kept->stream->frameCount);
    return result;
}

ResultCode GetFileWarning(void* fileWarningRecord) {
    auto* record =
        AsPointer<WaveFileRecord>(FileWarningRecord::PrivateData::Get(fileWarningRecord));
    if (record == nullptr || record->channelWarning == 0)
        return ResultNoError;
    auto* buffer = AsPointer<unsigned char>(FileWarningRecord::TextBuffer::Get(fileWarningRecord));
    if (buffer == nullptr)
        return ResultNoError;
    std::string text = LocalizedText(kChannelWarningKey);
    char count[16];
    snprintf(count, sizeof count, "%i", static_cast<int>(record->warningChannelCount));
    std::vector<std::string> parameters{count};
    Vesk::ParseStdString(text, parameters, text);
    CopyTextToField(text, buffer, kFileWarningTextCapacity);
    return ResultNoError;
}

} // namespace sondrel
