// GetMetadata, SetMetadata, GetTimecode, SetTimecode: each moves the request's fields to or
// from one function of the host's media library, which does the work on the file's plain
// handle. Nothing is kept here; a write is first checked against the chunks the importer
// reads, so that it never changes the file's audio.
#include "services/services.h"

#include "entry/handlers.h"
#include "fileio/cached_file.h"
#include "wave/riff_chunk_reader.h"

#include <Tamsic/Tamsic.h>
#include <hostsdk/records/metadata.h>

#include <string.h>

#include <algorithm>

namespace sondrel {
namespace {

using Request = MetadataRequest;
using Timecode = TimecodeRequest;
using Block = TimeDataBlock;

// The file's plain handle, or INVALID_HANDLE_VALUE for a file that is not open, which the
// library answers with its own error rather than the plug-in reading through a null object.
HANDLE PlainHandleOf(FileHandle fileHandle) {
    if (!fileHandle.IsOpen())
        return INVALID_HANDLE_VALUE;
    return fileHandle.File()->PlainHandle();
}

// Copies at most `limit` characters of a text field of `room` bytes, with a zero after them.
// The field is never read past its room, also when the host left it without a zero.
void CutText(unsigned char* destination, const unsigned char* source, size_t room, size_t limit) {
    size_t n = strnlen(reinterpret_cast<const char*>(source), limit < room ? limit : room);
    memcpy(destination, source, n);
    destination[n] = 0;
}

// Copies a text up to and including its zero, never more than the library's buffer of
// `room` bytes (whose last byte the caller has made 0).
void PutText(unsigned char* field, const char* text, size_t room) {
    memcpy(field, text, strnlen(text, room - 1) + 1);
}

// The chunk's span in the file, header included.
struct Span {
    int64_t begin, end;
    bool Overlaps(const Span& other) const { return begin < other.end && other.begin < end; }
};

int64_t Padded(int64_t size) {
    return size + (size & 1);
}

// The end of the chunk's data, or of the file where the chunk declares more (64-bit sizes of
// RF64 files may pass any position).
int64_t EndWithin(const ChunkEntry& entry, int64_t fileSize) {
    if (entry.size >= uint64_t(fileSize) || int64_t(entry.position + entry.size) > fileSize)
        return fileSize;
    return int64_t(entry.position + entry.size);
}

bool IsPlainId(const char* id) {
    return memcmp(id, "RIFF", 4) != 0 && memcmp(id, "LIST", 4) != 0 && memcmp(id, "fmt ", 4) != 0 &&
           memcmp(id, "data", 4) != 0;
}

// Whether a write of `size` bytes as chunk `id` could change what the importer reads: its
// fmt and data chunks, their bytes, or the bytes of the file it counts as audio. The library
// walks the top-level chunks to the end of the file and either rewrites the last chunk of
// that id where it lies (when the new data fits its room) or renames it JUNK, appends the
// new chunk and rewrites the RIFF size. The importer sees the file otherwise: lists at any
// depth, the first RIFF chunk only as far as its size goes, and data chunks as long as they
// declare, cut only by the end of the file. A write is let through only where both views
// agree on every byte that it moves:
//   - the chunk replaced or renamed holds no byte of the fmt or data chunk the importer uses;
//   - every chunk the library sees lies within the importer's RIFF chunk, or is a plain
//     chunk (no list, no fmt or data) that the importer, once the RIFF size covers it, reads
//     as nothing; and the importer sees nothing after its RIFF chunk;
//   - when the file may grow, neither the fmt nor the data chunk reaches past its end, so
//     that no appended byte becomes audio, and the data chunk's size was written.
// The library's target for a write of `id`: the last chunk of that id, and for a LIST the last
// LIST of the list type that `data` opens with.
bool IsTarget(HANDLE plain, const TamsicChunk& chunk, const char (&id)[4], const void* data,
              uint32_t size) {
    if (memcmp(chunk.id, id, 4) != 0)
        return false;
    if (memcmp(id, "LIST", 4) != 0 || size < 4 || data == nullptr)
        return true;
    uint8_t type[4];
    const int64_t at = chunk.offset + 8;
    return chunk.size >= 4 && CvPRead(plain, type, 4, &at) == 0 && memcmp(type, data, 4) == 0;
}

bool WriteWouldTouchAudio(HANDLE plain, const char (&id)[4], const void* data, uint32_t size) {
    if (plain == INVALID_HANDLE_VALUE || plain == nullptr)
        return false; // the library answers a closed file itself
    uint32_t count = 0;
    if (vfwListChunks(plain, nullptr, &count) != 0)
        return false; // not a RIFF file: the library refuses it with its own code
    HostVector<TamsicChunk> chunks(count);
    if (count > 0 && vfwListChunks(plain, chunks.data(), &count) != 0)
        return false;

    // The scan moves the handle, which sequential compressed reads rely on: it is put back.
    int64_t position = 0;
    SetFilePointer64(plain, nullptr, &position, 1);
    RiffChunkReader reader;
    reader.Scan(plain);
    SetFilePointer64(plain, &position, nullptr, 0);
    const int64_t fileSize = static_cast<int64_t>(reader.FileSize());
    if (reader.Entries().empty())
        return true; // the library takes the file for RIFF and the importer does not
    // Where the importer stops reading the first RIFF chunk's children.
    const ChunkEntry& riff = reader.Entries()[0];
    const bool form = riff.id == FourCC("RIFF") || riff.id == FourCC("RF64") ||
                      riff.id == FourCC("BW64"); // otherwise a movie list: nothing inside is read
    const int64_t riffEnd =
        form ? EndWithin(riff, fileSize) : std::min<int64_t>(int64_t(riff.position), fileSize);

    HostVector<Span> audio;
    bool audioPastFile = false;
    for (uint32_t kind : {FourCC("fmt "), FourCC("data")}) {
        ChunkEntry entry;
        if (!reader.FindChunk(kind, 0, &entry))
            continue;
        // A span past the file's end stands for all that the chunk declares beyond it.
        const bool pastFile =
            entry.size > uint64_t(fileSize) || int64_t(entry.position + entry.size) > fileSize;
        const Span held = {int64_t(entry.position) - 8,
                           pastFile ? fileSize + 1 : int64_t(entry.position + entry.size)};
        audio.push_back(held);
        // A data chunk whose size was never written is read to the end of the file, for as
        // long as the form's size stays unwritten: an append would add to the audio, and its
        // new form size would take the audio away.
        audioPastFile = audioPastFile || pastFile || entry.sizeSource == kSizeNeverWritten ||
                        entry.sizeSource == kSizeStreamed;
    }

    // Whatever the importer found after its RIFF chunk (another RIFF chunk) would be taken
    // into it once an append covers it.
    for (const ChunkEntry& e : reader.Entries())
        if (int64_t(e.position) > riffEnd)
            return true;
    const TamsicChunk* target = nullptr;
    for (uint32_t i = 0; i < count && i < chunks.size(); ++i) {
        const TamsicChunk& c = chunks[i];
        // A pad byte past the RIFF size is common and changes nothing; data past it is
        // unseen by the importer until the RIFF size covers it.
        const int64_t dataEnd = c.size64 >= uint64_t(fileSize)
                                    ? fileSize
                                    : std::min(c.offset + 8 + int64_t(c.size64), fileSize);
        if (dataEnd > riffEnd && !IsPlainId(c.id))
            return true;
        if (IsTarget(plain, c, id, data, size))
            target = &c;
    }
    SetFilePointer64(plain, &position, nullptr, 0); // the list types were read through it

    bool inPlace = false;
    if (target != nullptr) {
        const Span written = {target->offset, target->offset + 8 + Padded(target->size)};
        for (const Span& held : audio)
            if (written.Overlaps(held))
                return true;
        // Rewritten where it lies only when the chunk, its pad byte included, is in the file
        // and the new data fills its room or leaves room for a JUNK header; otherwise the
        // file may grow.
        const int64_t room = Padded(target->size), used = Padded(size);
        inPlace = written.end <= fileSize && (used == room || used + 8 <= room);
    }
    return !inPlace && audioPastFile;
}

// The capacity handed to the library with a host's buffer: whatever the chunk holds. The
// request's offset 12 is only GetMetadata's output; the host learns the size first (a
// request without a buffer) and then gives a buffer of that size.
constexpr uint32_t kBufferHoldsTheChunk = 0xFFFFFFFFu;

// A write that would touch the audio gets the library's answer for chunks it may not write.
constexpr ResultCode kMayNotBeWritten = ERROR_INVALID_PARAMETER;

// The library's answer for a chunk the file does not hold (ERROR_NOT_FOUND).
constexpr ResultCode kNoSuchChunk = 1168;

// The library refuses every chunk of a file whose sizes it cannot know (an RF64 form without
// its ds64 chunk). The importer reads such a file where its data chunk states its own size:
// its other chunks are read as the importer sees them, the last top-level chunk of the id
// that the file holds whole. Writes stay refused.
ResultCode ReadAsTheImporterSees(HANDLE plain, uint32_t type, void* buffer, uint32_t* size) {
    int64_t position = 0;
    SetFilePointer64(plain, nullptr, &position, 1);
    RiffChunkReader reader;
    reader.Scan(plain);
    ResultCode result = ERROR_INVALID_DATA;
    if ((reader.Form() == Container::Rf64 || reader.Form() == Container::Bw64) &&
        reader.Ds64() != Ds64State::Sound) {
        const ChunkEntry* found = nullptr;
        for (const ChunkEntry& e : reader.Entries())
            if (e.id == type && e.listType == FourCC("WAVE") && e.sizeSource == kSizeDeclared)
                found = &e;
        result = kNoSuchChunk;
        if (found != nullptr && reader.HeldBytes(*found) < found->size) {
            result = ERROR_INVALID_DATA; // cut by the end of the file, as the library says
        } else if (found != nullptr) {
            const uint32_t chunkSize = uint32_t(found->size);
            const bool read = buffer == nullptr || reader.ReadChunkData(*found, buffer);
            result = read ? ResultCode(ResultNoError) : ResultCode(ERROR_READ_FAULT);
            *size = result == ResultNoError ? chunkSize : 0;
        }
    }
    SetFilePointer64(plain, &position, nullptr, 0);
    return result;
}

} // namespace

ResultCode GetMetadata(FileHandle fileHandle, Ref<Request> request) {
    if (request.IsNull() || Request::First::Get(request) == 0)
        return ResultEmptyMetadataRequest;
    void* buffer = AsPointer<void>(Request::Buffer::Get(request));
    uint32_t size = buffer != nullptr ? kBufferHoldsTheChunk : 0;
    const HANDLE plain = PlainHandleOf(fileHandle);
    const uint32_t type = Request::Type::Get(request);
    ResultCode result = vfwGetMetaData(plain, type, buffer, &size);
    if (result == ERROR_INVALID_DATA)
        result = ReadAsTheImporterSees(plain, type, buffer, &size);
    Request::Size::Put(request, size);
    return result;
}

ResultCode SetMetadata(FileHandle fileHandle, Ref<Request> request) {
    if (request.IsNull() || Request::First::Get(request) == 0)
        return ResultEmptyMetadataRequest;
    // The writing call takes the code with the first character most significant.
    uint32_t type = __builtin_bswap32(Request::Type::Get(request));
    const char id[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    if (WriteWouldTouchAudio(PlainHandleOf(fileHandle), id,
                             AsPointer<const void>(Request::Buffer::Get(request)),
                             Request::Size::Get(request)))
        return kMayNotBeWritten;
    return vfwSetMetaData(PlainHandleOf(fileHandle), type,
                          AsPointer<const void>(Request::Buffer::Get(request)),
                          Request::Size::Get(request));
}

ResultCode GetTimecode(FileHandle fileHandle, Ref<Timecode> request) {
    // Nowhere to write the texts: refused as SetTimecode refuses it.
    if (request.IsNull())
        return ResultCannotServe;
    if (!fileHandle.IsOpen())
        return ResultBadFile;
    HANDLE plain = PlainHandleOf(fileHandle);
    if (plain == INVALID_HANDLE_VALUE || plain == nullptr)
        return ResultBadFile;
    char text1[20] = {}, text2[20] = {}, text3[40] = {}, text4[40] = {}, text5[256] = {};
    int32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0;
    vfwGetTimeCode(plain, text1, &value1, &value2, text2, &value3, &value4, text3, text4, text5);
    // Whatever the library left, each text ends within its buffer.
    text1[sizeof text1 - 1] = text2[sizeof text2 - 1] = 0;
    text3[sizeof text3 - 1] = text4[sizeof text4 - 1] = text5[sizeof text5 - 1] = 0;
    PutText(Timecode::Text1::Address(request), text1, sizeof text1);
    PutText(Timecode::Text2::Address(request), text2, sizeof text2);
    PutText(Timecode::Text3::Address(request), text3, sizeof text3);
    PutText(Timecode::Text4::Address(request), text4, sizeof text4);
    PutText(Timecode::Text5::Address(request), text5, sizeof text5);
    return ResultNoError;
}

// Builds the library's block from the request's texts, each cut at its limit.
void BuildTimeDataBlock(Ref<Timecode> request, unsigned char* block) {
    memset(block, 0, Block::kSize);
    CutText(block + Block::Text1::kOffset, Timecode::Text1::Address(request),
            Timecode::Text1::kSize, kTimecodeTextLimits[0]);
    CutText(block + Block::Text2::kOffset, Timecode::Text2::Address(request),
            Timecode::Text2::kSize, kTimecodeTextLimits[1]);
    CutText(block + Block::Text3::kOffset, Timecode::Text3::Address(request),
            Timecode::Text3::kSize, kTimecodeTextLimits[2]);
    CutText(block + Block::Text4::kOffset, Timecode::Text4::Address(request),
            Timecode::Text4::kSize, kTimecodeTextLimits[3]);
    CutText(block + Block::Text5::kOffset, Timecode::Text5::Address(request),
            Timecode::Text5::kSize, kTimecodeTextLimits[4]);
}

ResultCode SetTimecode(FileHandle fileHandle, Ref<Timecode> request) {
    if (request.IsNull() || Timecode::First::Get(request) == 0)
        return ResultCannotServe;
    // Without an open file there is nothing to write to; answered as GetTimecode answers.
    if (!fileHandle.IsOpen())
        return ResultBadFile;
    unsigned char block[Block::kSize];
    BuildTimeDataBlock(request, block);
    // A timecode that did not reach the file is not a success: the host would show one that
    // the file does not hold. The request cannot be served, and the file keeps what it had.
    const char id[4] = {kTamsicTimecodeChunk[0], kTamsicTimecodeChunk[1], kTamsicTimecodeChunk[2],
                        kTamsicTimecodeChunk[3]};
    if (WriteWouldTouchAudio(PlainHandleOf(fileHandle), id, block, kTamsicTimeDataBytes))
        return ResultCannotServe;
    if (vfwAddTimeData(PlainHandleOf(fileHandle), block) != 0)
        return ResultCannotServe;
    return ResultNoError;
}

} // namespace sondrel
