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

// Whether a write of chunk `id` could change the audio that the importer reads. The library
// rewrites (or renames JUNK) the last top-level chunk of that id and keeps the fmt and data
// chunks themselves, but it does not know where the importer finds them: inside lists too.
// A write whose chunk holds a byte of either is refused before anything changes.
bool WriteWouldTouchAudio(HANDLE plain, const char (&id)[4]) {
    if (plain == INVALID_HANDLE_VALUE || plain == nullptr)
        return false; // the library answers a closed file itself
    uint32_t count = 0;
    if (vfwListChunks(plain, nullptr, &count) != 0 || count == 0)
        return false; // nothing the library could replace; its own checks answer the rest
    HostVector<TamsicChunk> chunks(count);
    if (vfwListChunks(plain, chunks.data(), &count) != 0)
        return false;
    const TamsicChunk* target = nullptr;
    for (uint32_t i = 0; i < count && i < chunks.size(); ++i)
        if (memcmp(chunks[i].id, id, 4) == 0)
            target = &chunks[i];
    if (target == nullptr)
        return false;
    const Span written = {target->offset,
                          target->offset + 8 + int64_t(target->size) + (target->size & 1)};

    // The scan moves the handle, which sequential compressed reads rely on: it is put back.
    int64_t position = 0;
    SetFilePointer64(plain, nullptr, &position, 1);
    RiffChunkReader reader;
    reader.Scan(plain);
    SetFilePointer64(plain, &position, nullptr, 0);
    for (uint32_t audio : {FourCC("fmt "), FourCC("data")}) {
        ChunkEntry entry;
        if (!reader.FindChunk(audio, 0, &entry))
            continue;
        const Span held = {int64_t(entry.position) - 8, int64_t(entry.position + entry.size)};
        if (written.Overlaps(held))
            return true;
    }
    return false;
}

// A write that would touch the audio gets the library's answer for chunks it may not write.
constexpr ResultCode kMayNotBeWritten = ERROR_INVALID_PARAMETER;

} // namespace

ResultCode GetMetadata(FileHandle fileHandle, Ref<Request> request) {
    if (request.IsNull() || Request::First::Get(request) == 0)
        return ResultEmptyMetadataRequest;
    // The request's size is the buffer's capacity: the file's data can never overrun it.
    uint32_t size = Request::Size::Get(request);
    ResultCode result = vfwGetMetaData(PlainHandleOf(fileHandle), Request::Type::Get(request),
                                       AsPointer<void>(Request::Buffer::Get(request)), &size);
    Request::Size::Put(request, size);
    return result;
}

ResultCode SetMetadata(FileHandle fileHandle, Ref<Request> request) {
    if (request.IsNull() || Request::First::Get(request) == 0)
        return ResultEmptyMetadataRequest;
    // The writing call takes the code with the first character most significant.
    uint32_t type = __builtin_bswap32(Request::Type::Get(request));
    const char id[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    if (WriteWouldTouchAudio(PlainHandleOf(fileHandle), id))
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
    // The write's own result is not the host's concern: a file that cannot be written keeps
    // its old timecode, which GetTimecode then reports.
    const char id[4] = {kTamsicTimecodeChunk[0], kTamsicTimecodeChunk[1], kTamsicTimecodeChunk[2],
                        kTamsicTimecodeChunk[3]};
    if (!WriteWouldTouchAudio(PlainHandleOf(fileHandle), id))
        vfwAddTimeData(PlainHandleOf(fileHandle), block);
    return ResultNoError;
}

} // namespace sondrel
