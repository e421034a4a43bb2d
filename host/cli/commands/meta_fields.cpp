/*
 * Changes a single bext or iXML field in memory and hands the whole chunk back to the importer.
 * MetaSetField drives it: it reads both chunks, lets EditBext or EditIxml change the bytes it
 * holds, and writes only once the field and value are accepted, so a refused request leaves the
 * file as it was. A new time reference draws on both chunks, since its timecode rate may come from
 * the iXML and its result may move the iXML timestamp. The helpers report refusals through `why`,
 * which MetaSetField turns into the message and exit status.
 */
#include "commands/meta_fields.h"

#include "facts/ixml_edit.h"
#include "ranges/timecode.h"

#include <hostsdk/records/metadata.h>

#include <string.h>

#include <vector>

namespace cli {
namespace {

using hostsdk::FromPointer;
using Bytes = std::vector<unsigned char>;

constexpr int32_t kNoSuchChunk = 1168; // the media library's ERROR_NOT_FOUND

// The bext fields: a text field's place and room (the text may fill it without a zero).
struct BextText {
    const char* name;
    // Both in bytes, the offset counted from the start of the chunk's data.
    size_t offset, room;
};
// The fields abut, so a text longer than its room would run into the next one: 256 + 32 = 288, 288
// + 32 = 320, 320 + 10 = 330, and 330 + 8 = 338, where the time reference starts.
constexpr BextText kBextTexts[] = {
    {"description", 0, 256},      {"originator", 256, 32},     {"originatorReference", 288, 32},
    {"originationDate", 320, 10}, {"originationTime", 330, 8},
};
// The time reference takes eight bytes (338 + 8 = 346). The fixed part ends at 602, and the coding
// history is whatever follows it.
constexpr size_t kBextTimeReference = 338, kBextVersion = 346, kBextHistory = 602;

// The iXML elements of BWFXML that a field names.
struct IxmlText {
    const char* field;
    const char* element;
};
constexpr IxmlText kIxmlTexts[] = {{"scene", "SCENE"},
                                   {"take", "TAKE"},
                                   {"tape", "TAPE"},
                                   {"note", "NOTE"},
                                   {"circled", "CIRCLED"}};

// The starting document for a file without iXML; the field is then set inside its BWFXML element.
const char kNewIxml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>2.10"
                        "</IXML_VERSION></BWFXML>";

// The chunk through GetMetadata: 0 with its data, or the importer's answer.
int32_t ReadChunk(hostsdk::Plugin& plugin, const Input& in, const char* type, Bytes* data) {
    using R = hostsdk::MetadataRequest;
    // Zeroed, so the first call offers no buffer and a capacity of 0, which asks for the size
    // alone.
    unsigned char request[R::kSize] = {};
    R::First::Put(request, 1);
    memcpy(request + 8, type, 4);
    int32_t result = plugin.Call(hostsdk::kGetMetadata, in.file.FileHandle(), FromPointer(request));
    if (result != 0)
        return result;
    // The first call left the chunk's size in Size; it stays there as the capacity for the second
    // call.
    data->assign(R::Size::Get(request), 0);
    R::Buffer::Put(request, FromPointer(data->data()));
    // An empty chunk is already complete, and its vector has no storage to offer.
    if (!data->empty())
        result = plugin.Call(hostsdk::kGetMetadata, in.file.FileHandle(), FromPointer(request));
    // Keeps no more than the second call reported and never grows past what was allocated; after a
    // failure the data is empty.
    data->resize(result == 0 ? std::min<size_t>(data->size(), R::Size::Get(request)) : 0);
    return result;
}

// Replaces the chunk as a whole, so `data` must hold the parts that stay the same too.
int32_t WriteChunk(hostsdk::Plugin& plugin, const Input& in, const char* type, const Bytes& data) {
    using R = hostsdk::MetadataRequest;
    unsigned char request[R::kSize] = {};
    R::First::Put(request, 1);
    memcpy(request + 8, type, 4);
    R::Size::Put(request, uint32_t(data.size()));
    R::Buffer::Put(request, FromPointer(data.data()));
    return plugin.Call(hostsdk::kSetMetadata, in.file.FileHandle(), FromPointer(request));
}

// The time reference as samples since midnight: a count, a time ("13:45:10.5") or a
// timecode of day ("@13:45:10:12", at --fps or the iXML timecode rate).
bool ParseTimeReference(const Parsed& p, const Input& in, const std::string& ixml,
                        const std::string& text, uint64_t* samples, std::string* why) {
    RangeContext context;
    context.sampleRate = in.rate;
    context.frames = in.frames;
    if (p.Has("--fps")) {
        // A rate that does not parse only leaves haveRate false; ResolvePosition gets that
        // together with rateSource.
        context.haveRate = ParseFrameRate(p.Value("--fps"), &context.rate);
        context.rateSource = "--fps " + p.Value("--fps");
    } else {
        XmlSpan rate;
        context.haveRate =
            FindXmlElement(ixml, "SPEED", "TIMECODE_RATE", &rate) &&
            ParseFrameRate(ixml.substr(rate.textBegin, rate.textEnd - rate.textBegin),
                           &context.rate);
        context.rateSource = "the iXML timecode rate";
    }
    // A time of day is the count from midnight itself.
    const std::string since = !text.empty() && text[0] == '@' ? text.substr(1) : text;
    int64_t frames = 0;
    if (!ResolvePosition(since, context, false, 0, &frames, why))
        return false;
    *samples = uint64_t(frames);
    return true;
}

// The bext with `field` set to `value`; false with `why` for a field or value it cannot take.
bool EditBext(const std::string& field, const std::string& value, uint64_t reference, Bytes* bext,
              std::string* why) {
    // A short or absent bext is padded with zeros up to the history, so that the fixed offsets
    // below stay inside the vector. Only an absent one gets version 1; a short one keeps the bytes
    // it had.
    if (bext->size() < kBextHistory) {
        const bool fresh = bext->empty();
        bext->resize(kBextHistory, 0);
        if (fresh)
            (*bext)[kBextVersion] = 1;
    }
    for (const BextText& t : kBextTexts) {
        if (field != t.name)
            continue;
        // size() counts bytes, so a UTF-8 letter of two bytes uses two of the room. A text of
        // exactly the room is accepted.
        if (value.size() > t.room) {
            *why = "bext." + field + " holds at most " + std::to_string(t.room) + " characters";
            return false;
        }
        // Cleared first, or a shorter text would keep the tail of the old one: "Boom" over
        // "Recorder" would read "Boomrder".
        memset(bext->data() + t.offset, 0, t.room);
        memcpy(bext->data() + t.offset, value.data(), value.size());
        return true;
    }
    if (field == "timeReference") {
        // Lowest byte first, whatever the host's byte order: 48000 (0xBB80) is stored as 80 BB and
        // six zeros.
        for (int i = 0; i < 8; ++i)
            (*bext)[kBextTimeReference + i] = uint8_t(reference >> (8 * i));
        return true;
    }
    if (field == "codingHistory") {
        // Its lines end in CR LF; the new one goes after the last, the zero padding dropped.
        std::string history(bext->begin() + kBextHistory, bext->end());
        history.resize(strnlen(history.c_str(), history.size()));
        // A last line without its line end gets one first: "A" with "B" added becomes "A", CR LF,
        // "B", CR LF.
        if (!history.empty() && history.back() != '\n')
            history += "\r\n";
        history += value + "\r\n";
        bext->resize(kBextHistory);
        bext->insert(bext->end(), history.begin(), history.end());
        return true;
    }
    *why = "bext." + field +
           " is no bext field (description, originator, originatorReference, "
           "originationDate, originationTime, timeReference, codingHistory)";
    return false;
}

// The iXML with `field` set; false with `why`.
bool EditIxml(const std::string& field, const std::string& value, std::string* ixml,
              std::string* why) {
    for (const IxmlText& t : kIxmlTexts)
        if (field == t.field) {
            if (SetIxmlText(ixml, nullptr, t.element, value))
                return true;
            *why = "the iXML chunk holds no BWFXML document";
            return false;
        }
    const std::string prefix = "track.", suffix = ".name";
    // The length test comes first because "track.name" matches both the prefix and the suffix by
    // sharing one dot, and the subtraction below would then wrap. "track..name" fails it too,
    // having no number.
    if (field.size() > prefix.size() + suffix.size() &&
        field.compare(0, prefix.size(), prefix) == 0 &&
        field.compare(field.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // "track.12.name" has 13 characters; less 6 and 5, the 2 left are "12".
        const std::string number =
            field.substr(prefix.size(), field.size() - prefix.size() - suffix.size());
        uint64_t channel = 0;
        if (!ParseUnsigned(number, 65535, &channel) || channel == 0) {
            *why = "ixml.track.N.name takes a channel number N from 1";
            return false;
        }
        if (SetIxmlTrackName(ixml, uint32_t(channel), value))
            return true;
        *why = "the iXML track list has no track " + number;
        return false;
    }
    *why = "ixml." + field + " is no iXML field (scene, take, tape, note, circled, track.N.name)";
    return false;
}

// Writes `type` and says why when it fails. kExitOk or the exit status.
int Write(hostsdk::Plugin& plugin, const char* name, const Input& in, const char* type,
          const Bytes& data) {
    const int32_t result = WriteChunk(plugin, in, type, data);
    if (result == 0)
        return kExitOk;
    Error(name, in.path + ": cannot write the " + type +
                    " metadata: " + MetadataWriteFailure(result, in));
    return kExitCannotWrite;
}

} // namespace

// Looks at the prefix alone, so "bext.foo" passes here and is refused later by EditBext. A plain
// "bext" has no dot and stays a chunk type.
bool IsMetadataField(const std::string& type) {
    return type.compare(0, 5, "bext.") == 0 || type.compare(0, 5, "ixml.") == 0;
}

// Expects four positionals and a target that IsMetadataField accepts; MetaCommand checks both
// before calling.
int MetaSetField(hostsdk::Plugin& plugin, const Command& command, const Parsed& p) {
    const char* name = command.name;
    const std::string& target = p.positional[2];
    const std::string& value = p.positional[3];
    const bool isBext = target.compare(0, 5, "bext.") == 0;
    // Both prefixes are five characters long, so one cut serves either.
    const std::string field = target.substr(5);
    Input in(plugin);
    int status = OpenInput(name, p.positional[1], hostsdk::HostFile::kReadWrite, true, &in);
    if (status != kExitOk)
        return status;
    Bytes bext, ixmlBytes;
    int32_t bextRead = ReadChunk(plugin, in, "bext", &bext);
    int32_t ixmlRead = ReadChunk(plugin, in, "iXML", &ixmlBytes);
    // A chunk that is not there is no failure: its data stays empty and a new one is built. Any
    // other answer stops here, before a damaged chunk could be replaced.
    if ((bextRead != 0 && bextRead != kNoSuchChunk) ||
        (ixmlRead != 0 && ixmlRead != kNoSuchChunk)) {
        // When both reads failed, the bext's reason is the one given.
        Error(name, in.path + ": cannot read its metadata: " +
                        MetadataReadFailure(bextRead != 0 && bextRead != kNoSuchChunk ? bextRead
                                                                                      : ixmlRead));
        return kExitDamaged;
    }
    std::string ixml(ixmlBytes.begin(), ixmlBytes.end());
    const bool haveIxml = ixmlRead == 0;
    std::string why;
    uint64_t reference = 0;
    const bool movesIxml = isBext && field == "timeReference";
    // Resolved before EditBext, which takes the finished sample count and ignores `value` for this
    // field.
    if (movesIxml && !ParseTimeReference(p, in, IxmlDocument(ixml), value, &reference, &why))
        return UsageError(command, "bext.timeReference " + value + " " + why);
    if (isBext) {
        if (!EditBext(field, value, reference, &bext, &why))
            return UsageError(command, why);
    } else {
        ixml = haveIxml ? IxmlDocument(ixml) : std::string(kNewIxml);
        if (!EditIxml(field, value, &ixml, &why)) {
            Error(name, in.path + ": cannot set " + target + ": " + why);
            return kExitFailure;
        }
    }
    // The time reference moves iXML's timestamp with it; an iXML without one stays as it is.
    std::string movedIxml = IxmlDocument(ixml);
    const bool ixmlMoves =
        movesIxml && haveIxml && SetIxmlTimestamp(&movedIxml, reference, WholeHertz(in.rate));
    // From here a signal is only noted and is looked at after the last write, so it cannot part
    // the bext from the iXML that follows it.
    CatchInterrupts();
    if (isBext)
        status = Write(plugin, name, in, "bext", bext);
    else
        status = Write(plugin, name, in, "iXML", Bytes(ixml.begin(), ixml.end()));
    // The bext goes first; if it fails, the iXML timestamp is not moved either.
    if (status == kExitOk && ixmlMoves)
        status = Write(plugin, name, in, "iXML", Bytes(movedIxml.begin(), movedIxml.end()));
    if (status != kExitOk)
        return status;
    const int signal = InterruptSignal();
    if (signal != 0) {
        Error(name, "interrupted: the write was completed first: " + in.path + " holds the new " +
                        target);
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace cli
