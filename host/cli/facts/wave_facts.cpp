/*
 * Turns the optional chunks of a WAVE file into a WaveFacts and renders that as JSON members or
 * printed lines. ReadFacts drives the reading: it takes the chunk list of a finished scan, fetches
 * each body from memory or from the file, and hands it to the parser for its kind. Counts declared
 * in a chunk are cut to the entries its bytes can hold, with a warning. The cue chunk has to be
 * parsed before the label lists, since its parser clears the points that the lists attach to by
 * id. The have... flags tell the output code a value from a null.
 */
#include "facts/wave_facts.h"

#include "commands.h"
#include "ranges/timecode.h"

#include <hostsdk/little_endian.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <memory>

namespace cli {
namespace {

// The most of a chunk read for its facts; a take's iXML or coding history is a few KiB.
constexpr uint64_t kMaxFactChunk = 1u << 20;
// Lists longer than these are cut: no recorder writes more, and a damaged count must not
// make a listing of millions of lines.
constexpr size_t kMaxCues = 10000;
constexpr size_t kMaxLoops = 10000;
constexpr size_t kMaxTracks = 1024;
// The iXML reader's limits: element nesting, and elements read.
constexpr int kMaxXmlDepth = 32;
// ParseXml's artificial root counts as one of these, and reaching the limit ends the reading.
constexpr size_t kMaxXmlElements = 100000;

// Reads little-endian fields from a buffer it never reads past; past its end it yields zeros
// and remembers that it ran short.
class ByteReader {
public:
    // Keeps a reference, so the buffer must outlive the reader. `at` may lie past the end; the
    // first read then comes up short.
    ByteReader(const std::vector<unsigned char>& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
    // Compared first because the unsigned subtraction would wrap to a huge number for a start past
    // the end.
    size_t Left() const { return at_ < bytes_.size() ? bytes_.size() - at_ : 0; }
    size_t At() const { return at_; }
    // Stays set once a read has run short, so a caller can read a whole header and test once at
    // its end.
    bool Short() const { return short_; }
    // A value cut off by the end keeps the bytes that were there: 01 02 as the last two bytes read
    // as 513, the missing high bytes being zero.
    uint32_t U32() {
        unsigned char b[4] = {};
        Take(b, 4);
        return hostsdk::LE32(b);
    }
    uint16_t U16() {
        unsigned char b[2] = {};
        Take(b, 2);
        return hostsdk::LE16(b);
    }
    // Yields exactly four printable characters, with '?' for any other byte and for those past the
    // end.
    std::string Id() {
        unsigned char b[4] = {};
        Take(b, 4);
        std::string id;
        for (unsigned char c : b)
            id += (c >= 32 && c < 127) ? char(c) : '?';
        return id;
    }
    // Skipping too far lands on the end, so loops that run on Left() stop.
    void Skip(size_t n) {
        if (n > Left()) {
            short_ = true;
            at_ = bytes_.size();
            return;
        }
        at_ += n;
    }

private:
    // Copies what is left and leaves the rest of `to` alone, which is why the callers zero their
    // arrays first.
    void Take(unsigned char* to, size_t n) {
        if (n > Left()) {
            short_ = true;
            n = Left();
        }
        // An empty chunk has no storage at all: memcpy must not see its null pointer.
        if (n != 0)
            memcpy(to, bytes_.data() + at_, n);
        // `n` was cut to what is left, so reading never moves the position past the end.
        at_ += n;
    }
    const std::vector<unsigned char>& bytes_;
    size_t at_;
    bool short_ = false;
};

// Text of a zero-terminated string in `room` bytes at `p`: to its first zero, trailing
// blanks and line ends dropped.
std::string ZeroText(const unsigned char* p, size_t room) {
    // Text may fill its room without a closing zero, so the bound is tested before the byte.
    size_t n = 0;
    while (n < room && p[n] != 0)
        ++n;
    std::string text(reinterpret_cast<const char*>(p), n);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

// With duplicate ids the first point wins. The pointer leads into facts->cues and dies when that
// vector grows.
CuePoint* CueNamed(WaveFacts* facts, uint32_t id) {
    for (CuePoint& c : facts->cues)
        if (c.id == id)
            return &c;
    return nullptr;
}

// -- a small XML reader for iXML: elements with their text, nested to kMaxXmlDepth

struct XmlElement {
    // The name as spelled in the document, and the raw text with entities undecoded; pieces of
    // text on either side of a child are joined.
    std::string name, text;
    // Indexes rather than pointers, because the vector of elements moves as it grows. The root, 0,
    // is no element's child, which lets Child return 0 for "none".
    std::vector<size_t> children; // indexes into the document's elements
};

// Works in a single pass, so what it has decoded is not decoded again: "&amp;lt;" gives "&lt;",
// not "<". Entities it does not know are copied as written.
std::string DecodeEntities(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const size_t semi = raw.find(';', i);
        const size_t next = raw.find('&', i + 1);
        // A '&' with no ';' within ten characters, or with another '&' before it, is taken as a
        // plain character. In "A & B &amp; C" the first is copied and the second decoded, giving
        // "A & B & C". The longest code point, "&#x10FFFF;", has its ';' nine characters on.
        if (semi == std::string::npos || semi - i > 10 || next < semi) {
            out += raw[i];
            continue;
        }
        const std::string name = raw.substr(i + 1, semi - i - 1);
        unsigned long code = 0;
        bool numeric = false;
        if (name.size() > 1 && name[0] == '#') {
            char* end = nullptr;
            code = name[1] == 'x' || name[1] == 'X' ? strtoul(name.c_str() + 2, &end, 16)
                                                    : strtoul(name.c_str() + 1, &end, 10);
            // The digits must run to the end of the name. Zero, surrogates and values past
            // 0x10FFFF have no character to encode, so such references stay as text; "&#x;" parses
            // as zero and is refused the same way.
            numeric = end != nullptr && *end == 0 && code > 0 && code <= 0x10FFFF &&
                      !(code >= 0xD800 && code <= 0xDFFF);
        }
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (numeric) {
            // as UTF-8
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                // Two bytes: 233 (U+00E9) becomes C3 A9.
                out += char(0xC0 | code >> 6);
                out += char(0x80 | (code & 63));
            } else if (code < 0x10000) {
                // Three bytes: U+20AC becomes E2 82 AC.
                out += char(0xE0 | code >> 12);
                out += char(0x80 | (code >> 6 & 63));
                out += char(0x80 | (code & 63));
            } else {
                // Four bytes: U+1F600 becomes F0 9F 98 80.
                out += char(0xF0 | code >> 18);
                out += char(0x80 | (code >> 12 & 63));
                out += char(0x80 | (code >> 6 & 63));
                out += char(0x80 | (code & 63));
            }
        } else {
            out += raw.substr(i, semi - i + 1);
        }
        // The loop's own step then moves past the ';'.
        i = semi;
    }
    return out;
}

// Blanks inside the text stay; text of blanks alone gives an empty string, as `a` meets `b`.
std::string Trimmed(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r' || text[a] == '\n'))
        ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' ||
                     text[b - 1] == '\n'))
        --b;
    return text.substr(a, b - a);
}

// Parses `text` into `elements` (element 0 is a root above the document's own). Malformed
// markup ends the reading where it is found; what was read before stays.
void ParseXml(const std::string& text, std::vector<XmlElement>* elements) {
    elements->assign(1, XmlElement());
    // The path of open elements from the root down, as indexes. The root is never popped, so
    // back() always exists.
    std::vector<size_t> open = {0};
    size_t i = 0;
    while (i < text.size()) {
        const size_t lt = text.find('<', i);
        const size_t stop = lt == std::string::npos ? text.size() : lt;
        // Text outside the document's elements, when only the root is open, is dropped.
        if (open.size() > 1)
            (*elements)[open.back()].text += text.substr(i, stop - i);
        if (lt == std::string::npos)
            break;
        // Comments and CDATA sections are tested before the general "<!" case below because both
        // may contain '>', where that case would end too early.
        if (text.compare(lt, 4, "<!--") == 0) {
            const size_t end = text.find("-->", lt + 4);
            if (end == std::string::npos)
                break;
            i = end + 3;
            continue;
        }
        if (text.compare(lt, 9, "<![CDATA[") == 0) {
            const size_t end = text.find("]]>", lt + 9);
            if (end == std::string::npos)
                break;
            // Kept apart from entity decoding below by escaping its ampersands.
            std::string raw = text.substr(lt + 9, end - lt - 9), escaped;
            // A literal "&lt;" in the section is stored as "&amp;lt;", which DecodeEntities turns
            // back into "&lt;".
            for (char c : raw)
                escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
            if (open.size() > 1)
                (*elements)[open.back()].text += escaped;
            i = end + 3;
            continue;
        }
        const size_t gt = text.find('>', lt);
        if (gt == std::string::npos)
            break;
        i = gt + 1;
        // Processing instructions and declarations are passed over up to their first '>'. The
        // character after '<' exists, since a '>' was found behind it.
        if (text[lt + 1] == '?' || text[lt + 1] == '!')
            continue;
        if (text[lt + 1] == '/') {
            // A closing tag closes the innermost open element of its name, and those inside it.
            std::string name = Trimmed(text.substr(lt + 2, gt - lt - 2));
            // Counts from the innermost element down to 1, sparing the root. With A, B and C open,
            // </A> closes all three; a close tag that matches none is ignored.
            for (size_t k = open.size(); k-- > 1;) {
                if ((*elements)[open[k]].name == name) {
                    open.resize(k);
                    break;
                }
            }
            continue;
        }
        // The slash just before '>' marks an element without content.
        const bool empty = gt > lt + 1 && text[gt - 1] == '/';
        size_t nameEnd = lt + 1;
        // The name ends at the first blank or slash, so attributes are read past and not kept.
        while (nameEnd < gt && text[nameEnd] != ' ' && text[nameEnd] != '\t' &&
               text[nameEnd] != '\r' && text[nameEnd] != '\n' && text[nameEnd] != '/')
            ++nameEnd;
        // `open` includes the root, so 32 nested elements are accepted and a 33rd ends the
        // reading.
        if (elements->size() >= kMaxXmlElements || open.size() > size_t(kMaxXmlDepth))
            break;
        XmlElement e;
        e.name = text.substr(lt + 1, nameEnd - lt - 1);
        const size_t index = elements->size();
        elements->push_back(e);
        (*elements)[open.back()].children.push_back(index);
        // An empty element is listed under its parent but not opened, so the text after it still
        // goes to the parent.
        if (!empty)
            open.push_back(index);
    }
}

// ASCII names compared without case: recorders differ in how they write them.
bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? char(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? char(b[i] - 32) : b[i];
        if (x != y)
            return false;
    }
    // Both must end together, or TRACK would match TRACK_LIST.
    return i == a.size() && b[i] == 0;
}

// The first child of `parent` named `name`, or 0.
size_t Child(const std::vector<XmlElement>& elements, size_t parent, const char* name) {
    for (size_t c : elements[parent].children)
        if (SameName(elements[c].name, name))
            return c;
    return 0;
}

// A missing child and an empty one both give an empty string. Decoding comes before trimming, so
// blanks written as character references at either end are trimmed too.
std::string ChildText(const std::vector<XmlElement>& elements, size_t parent, const char* name) {
    const size_t c = Child(elements, parent, name);
    return c == 0 ? std::string() : Trimmed(DecodeEntities(elements[c].text));
}

// Here an empty text that is present stays an empty JSON string; OrNull makes it null, as iXML
// fields do not keep missing and empty apart.
std::string Quoted(bool present, const std::string& text) {
    return present ? JsonString(text) : "null";
}

// An iXML index as a JSON number: null when absent or not a whole number.
std::string IndexOrNull(const std::string& text) {
    uint64_t v = 0;
    return ParseUnsigned(text, UINT32_MAX, &v) ? std::to_string(v) : "null";
}

std::string OrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

// -2300 gives "-23.00". The longest result, "-327.68", fits the buffer with room to spare.
std::string Hundredths(int16_t value) {
    char text[16];
    snprintf(text, sizeof text, "%.2f", value / 100.0);
    return text;
}

// In the order of the fields in the chunk, so that one index serves both this table and
// BextExtra's arrays.
const char* const kLoudnessNames[5] = {"loudnessValue", "loudnessRange", "maxTruePeakLevel",
                                       "maxMomentaryLoudness", "maxShortTermLoudness"};

} // namespace

void ParseCueChunk(const std::vector<unsigned char>& data, WaveFacts* facts) {
    ByteReader r(data);
    const uint32_t declared = r.U32();
    // Fewer than four bytes: the points and the flag are left as they were.
    if (r.Short()) {
        facts->warnings.push_back("the cue chunk is too short for its count of points");
        return;
    }
    facts->haveCues = true;
    facts->cues.clear();
    // An entry takes 24 bytes. A chunk of 52 bytes that declares 5 points has 48 left after the
    // count, so 2 are read and a warning names both numbers.
    const size_t room = r.Left() / 24;
    size_t n = declared < room ? declared : room;
    if (declared > room)
        facts->warnings.push_back("the cue chunk declares " + std::to_string(declared) +
                                  " points but holds " + std::to_string(room));
    if (n > kMaxCues) {
        facts->warnings.push_back("more than " + std::to_string(kMaxCues) +
                                  " cue points: the rest are not listed");
        n = kMaxCues;
    }
    for (size_t i = 0; i < n; ++i) {
        CuePoint c;
        c.id = r.U32();
        // With the id before and the position after, these 16 bytes make up the entry's 24; a
        // different skip would shift all later points.
        r.Skip(16); // play order position, chunk id, chunk start, block start
        c.position = r.U32();
        facts->cues.push_back(c);
    }
}

// Walks the sub-chunks of an adtl list and attaches each label, note or text to its cue point by
// id. A point with the same kind twice keeps the later one.
void ParseAdtlList(const std::vector<unsigned char>& data, WaveFacts* facts) {
    ByteReader r(data, 4); // after the list type
    // A sub-chunk header takes 8 bytes, an id and a size; fewer left over are ignored.
    while (r.Left() >= 8) {
        const std::string id = r.Id();
        const uint32_t size = r.U32();
        const size_t body = r.At();
        const size_t room = r.Left();
        // A size that claims more than the list holds is cut to what is there, so the text read so
        // far still shows.
        const size_t n = size < room ? size : room;
        // These three kinds start with the four-byte cue id; others, and bodies too small for the
        // id, are skipped.
        if (n >= 4 && (id == "labl" || id == "note" || id == "ltxt")) {
            // A second reader for the fields leaves `r` at the start of the body, from where the
            // skip below is counted.
            ByteReader f(data, body);
            const uint32_t cue = f.U32();
            CuePoint* c = CueNamed(facts, cue);
            if (c == nullptr) {
                // A label of a point the cue chunk does not list is still shown.
                CuePoint added;
                added.id = cue;
                // The pointer is taken after push_back, which may move the vector. At the limit
                // `c` stays null and the entry is dropped.
                if (facts->cues.size() < kMaxCues) {
                    facts->cues.push_back(added);
                    c = &facts->cues.back();
                }
            }
            if (c != nullptr && id == "labl") {
                c->label = ZeroText(data.data() + body + 4, n - 4);
            } else if (c != nullptr && id == "note") {
                c->note = ZeroText(data.data() + body + 4, n - 4);
            } else if (c != nullptr && n >= 20) {
                // Only "ltxt" gets this far. Its fixed part is the cue id, length and purpose of 4
                // bytes each and four 16-bit fields, 20 bytes in all, so shorter ones are left
                // out.
                c->haveText = true;
                c->length = f.U32();
                c->purpose = f.Id();
                c->text = ZeroText(data.data() + body + 20, n - 20); // after country to code page
            }
        }
        // The body reaches the end, so nothing can follow. Leaving here also keeps the padded size
        // below from wrapping to 0 for a size of 0xFFFFFFFF.
        if (size >= room)
            break;
        // Bodies are padded to an even length: a size of 5 moves on by 6.
        r.Skip(size + (size & 1));
    }
}

void ParseSamplerChunk(const std::vector<unsigned char>& data, WaveFacts* facts) {
    ByteReader r(data);
    // Filled apart from `facts`, so a chunk too short for its header adds a warning and nothing
    // else.
    Sampler s;
    s.manufacturer = r.U32();
    s.product = r.U32();
    s.samplePeriod = r.U32();
    s.midiUnityNote = r.U32();
    s.midiPitchFraction = r.U32();
    s.smpteFormat = r.U32();
    s.smpteOffset = r.U32();
    const uint32_t loops = r.U32();
    // Read though not kept: it moves on to the first loop and makes the test below cover all nine
    // fields, 36 bytes.
    r.U32(); // the sampler-specific data's size
    if (r.Short()) {
        facts->warnings.push_back("the smpl chunk is " + std::to_string(data.size()) +
                                  " bytes, shorter than its 36-byte header");
        return;
    }
    // A loop is six 32-bit fields, 24 bytes; a chunk of 60 bytes has room for one after the
    // header.
    const size_t room = r.Left() / 24;
    size_t n = loops < room ? loops : room;
    if (loops > room)
        facts->warnings.push_back("the smpl chunk declares " + std::to_string(loops) +
                                  " loops but holds " + std::to_string(room));
    if (n > kMaxLoops)
        n = kMaxLoops;
    for (size_t i = 0; i < n; ++i) {
        SamplerLoop l;
        l.cuePointId = r.U32();
        l.type = r.U32();
        l.start = r.U32();
        l.end = r.U32();
        l.fraction = r.U32();
        l.playCount = r.U32();
        s.loops.push_back(l);
    }
    facts->haveSampler = true;
    facts->sampler = s;
}

void ParsePeakChunk(const std::vector<unsigned char>& data, uint16_t channels, WaveFacts* facts) {
    ByteReader r(data);
    PeakChunk p;
    p.version = r.U32();
    p.timeStamp = r.U32();
    if (r.Short()) {
        facts->warnings.push_back("the PEAK chunk is too short for its header");
        return;
    }
    // Each channel has 8 bytes, a 32-bit float and a frame position. For 2 channels a chunk of 16
    // bytes holds only one after its header, so a warning is added and that one is kept.
    const size_t room = r.Left() / 8;
    if (room < channels)
        facts->warnings.push_back("the PEAK chunk holds " + std::to_string(room) + " peaks for " +
                                  std::to_string(channels) + " channels");
    // Entries beyond the file's channels are ignored.
    const size_t n = channels < room ? channels : room;
    for (size_t i = 0; i < n; ++i) {
        PeakEntry e;
        const uint32_t bits = r.U32();
        // Copies the bit pattern rather than converting the number: 0x3F800000 becomes 1.0. A
        // pointer cast instead would break the aliasing rules.
        memcpy(&e.value, &bits, 4);
        e.position = r.U32();
        p.channels.push_back(e);
    }
    facts->havePeak = true;
    facts->peak = p;
}

void ParseBextExtra(const std::vector<unsigned char>& data, WaveFacts* facts) {
    // The version is the two bytes at 346, so 348 is the least that can be read.
    if (data.size() < 348)
        return; // the scan says why
    BextExtra b;
    const uint16_t version = uint16_t(data[346] | data[347] << 8);
    // The five values take the ten bytes from 412, up to 422. Before version 2 those bytes are
    // reserved and are not taken as loudness.
    if (version >= 2 && data.size() >= 422) {
        b.haveLoudness = true;
        for (int i = 0; i < 5; ++i) {
            const size_t at = 412 + 2 * size_t(i);
            // Low byte first, then through 16 bits to get the sign: 04 F7 is 0xF704, which is
            // -2300, or -23.00.
            b.loudness[i] = int16_t(uint16_t(data[at] | data[at + 1] << 8));
            b.loudnessKnown[i] = b.loudness[i] != 0x7FFF;
        }
    }
    // Strictly longer than the fixed fields, so that data[602] exists.
    if (data.size() > 602) {
        std::string history = ZeroText(&data[602], data.size() - 602);
        // Lines end in CR LF in the file; one line end each in ours.
        std::string lines;
        for (size_t i = 0; i < history.size(); ++i) {
            // Drops the CR of a pair and lets the LF follow; a CR on its own becomes an LF.
            // "A\r\nB\rC" becomes three lines.
            if (history[i] == '\r' && i + 1 < history.size() && history[i + 1] == '\n')
                continue;
            lines += history[i] == '\r' ? '\n' : history[i];
        }
        b.codingHistory = lines;
    }
    // Set for chunks without loudness as well; haveLoudness tells those apart.
    facts->haveBextExtra = true;
    facts->bext = b;
}

void ParseIxml(const std::vector<unsigned char>& data, WaveFacts* facts) {
    std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    // Zero bytes may pad the chunk after the document, so the text ends at the first one.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    std::vector<XmlElement> elements;
    ParseXml(text, &elements);
    // Element 0 is the parser's root, so BWFXML must stand at the top level of the document.
    const size_t root = Child(elements, 0, "BWFXML");
    if (root == 0) {
        facts->warnings.push_back("the iXML chunk holds no BWFXML document");
        return;
    }
    IxmlSummary x;
    x.project = ChildText(elements, root, "PROJECT");
    x.scene = ChildText(elements, root, "SCENE");
    x.take = ChildText(elements, root, "TAKE");
    x.tape = ChildText(elements, root, "TAPE");
    x.note = ChildText(elements, root, "NOTE");
    x.circled = ChildText(elements, root, "CIRCLED");
    x.fileUid = ChildText(elements, root, "FILE_UID");
    // Child's 0 for "none" doubles as false; without SPEED both timecode fields stay empty.
    if (size_t speed = Child(elements, root, "SPEED")) {
        x.timecodeRate = ChildText(elements, speed, "TIMECODE_RATE");
        x.timecodeFlag = ChildText(elements, speed, "TIMECODE_FLAG");
    }
    if (size_t list = Child(elements, root, "TRACK_LIST")) {
        for (size_t t : elements[list].children) {
            if (!SameName(elements[t].name, "TRACK"))
                continue;
            if (x.tracks.size() == kMaxTracks)
                break;
            IxmlTrack track;
            track.channelIndex = ChildText(elements, t, "CHANNEL_INDEX");
            track.interleaveIndex = ChildText(elements, t, "INTERLEAVE_INDEX");
            track.name = ChildText(elements, t, "NAME");
            x.tracks.push_back(track);
        }
    }
    facts->haveIxml = true;
    facts->ixml = x;
}

const IxmlTrack* IxmlTrackFor(const IxmlSummary& ixml, uint32_t index) {
    // The track's place in the file is its interleave index (from 1); without one, its place
    // in the list.
    for (const IxmlTrack& t : ixml.tracks) {
        uint64_t at = 0;
        // `index` counts from 0 and the interleave index from 1, so channel 0 looks for "1".
        // Widening before the addition keeps the largest index from wrapping to 0.
        if (ParseUnsigned(t.interleaveIndex, 65536, &at) && at == uint64_t(index) + 1)
            return &t;
    }
    // A track that names an interleave index is placed by it alone, so its place in the list
    // counts only when it names none.
    if (index < ixml.tracks.size() && ixml.tracks[index].interleaveIndex.empty())
        return &ixml.tracks[index];
    return nullptr;
}

std::string IxmlTrackName(const IxmlSummary& ixml, uint32_t index) {
    const IxmlTrack* t = IxmlTrackFor(ixml, index);
    return t != nullptr ? t->name : std::string();
}

std::vector<std::string> ChannelNames(const WaveScan& scan, const WaveFacts& facts,
                                      uint32_t channels) {
    std::vector<std::string> speakers;
    // The mask describes the file's own channels, so its speaker names are used only when that
    // many channels are asked for.
    if (scan.extensible && scan.channelMask != 0 && scan.channels == channels) {
        const std::string layout = ChannelLayoutName(scan.channelMask);
        // Splits at each '+'. For text such as "L+R", `at` goes 0, 2, 4: the last piece ends at
        // the size, 3, and stepping past it ends the loop.
        for (size_t at = 0; at <= layout.size();) {
            size_t plus = layout.find('+', at);
            if (plus == std::string::npos)
                plus = layout.size();
            speakers.push_back(layout.substr(at, plus - at));
            at = plus + 1;
        }
    }
    std::vector<std::string> names(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        // A name from iXML wins and the speaker's name fills in where it is empty; with neither,
        // the name stays empty.
        if (facts.haveIxml)
            names[c] = IxmlTrackName(facts.ixml, c);
        if (names[c].empty() && c < speakers.size())
            names[c] = speakers[c];
    }
    return names;
}

bool ReadLastChunk(const std::string& path, const WaveScan& scan, const char* id, uint64_t limit,
                   std::vector<unsigned char>* data) {
    const WaveChunk* chunk = nullptr;
    // Runs on after a match, so the last chunk of that id is the one read.
    for (const WaveChunk& c : scan.chunks)
        if (c.id == id)
            chunk = &c;
    // A chunk over the limit or reaching past the file's end is refused whole, where ReadFacts
    // would cut it. The 8 bytes are the chunk's id and size.
    if (chunk == nullptr || chunk->size > limit ||
        uint64_t(chunk->offset) + 8 + chunk->size > uint64_t(scan.fileSize))
        return false;
    // The deleter closes the file on every way out and is not called for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenFileUtf8(path, "rb"), fclose);
    if (!file)
        return false;
    if (!SeekTo(file.get(), chunk->offset + 8))
        return false;
    // The limit was checked above, so it bounds this allocation too. When the read falls short,
    // `data` has already been resized.
    data->resize(static_cast<size_t>(chunk->size));
    return fread(data->data(), 1, data->size(), file.get()) == data->size();
}

WaveFacts ReadFacts(const std::string& path, const WaveScan& scan) {
    WaveFacts facts;
    // A chunk within the head the scan read is taken from it; the file is opened only for
    // one beyond it.
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
    // Gives a chunk's bytes, cut to the file's end and to kMaxFactChunk. When the file cannot be
    // opened or positioned the result is empty, which the parsers treat as a chunk that is too
    // short.
    auto body = [&](const WaveChunk& c) {
        const uint64_t end = uint64_t(c.offset) + 8;
        // Zero when the chunk's header already reaches the file's end; the unsigned subtraction
        // would wrap otherwise.
        const uint64_t room = uint64_t(scan.fileSize) > end ? uint64_t(scan.fileSize) - end : 0;
        uint64_t n = c.size < room ? c.size : room;
        n = n < kMaxFactChunk ? n : kMaxFactChunk;
        // A chunk at offset 36 with 16 bytes of data needs bytes 44 up to 60, so a head of 60
        // bytes or more serves it without opening the file.
        if (end + n <= scan.head.size())
            return std::vector<unsigned char>(scan.head.begin() + ptrdiff_t(end),
                                              scan.head.begin() + ptrdiff_t(end + n));
        // Once open, the file stays open for the chunks that follow.
        if (!file)
            file.reset(OpenFileUtf8(path, "rb"));
        std::vector<unsigned char> bytes(static_cast<size_t>(n));
        const bool at = file && SeekTo(file.get(), c.offset + 8);
        // Shrinks to what was really read, so a short read does not leave zeros that look like
        // data.
        bytes.resize(at ? fread(bytes.data(), 1, bytes.size(), file.get()) : 0);
        return bytes;
    };
    // The last copy of a chunk kind is the one that counts, as for the format; the cue chunk
    // comes before the lists that label its points, in whichever order the file has them.
    const WaveChunk *cue = nullptr, *smpl = nullptr, *peak = nullptr, *ixml = nullptr,
                    *bext = nullptr;
    std::vector<const WaveChunk*> lists;
    // For the single kinds each later match replaces the earlier one. LIST chunks are all kept, as
    // the id does not tell which of them hold labels.
    for (const WaveChunk& c : scan.chunks) {
        if (c.id == "cue ")
            cue = &c;
        else if (c.id == "smpl")
            smpl = &c;
        else if (c.id == "PEAK")
            peak = &c;
        else if (c.id == "iXML")
            ixml = &c;
        else if (c.id == "bext")
            bext = &c;
        else if (c.id == "LIST")
            lists.push_back(&c);
    }
    if (cue != nullptr)
        ParseCueChunk(body(*cue), &facts);
    for (const WaveChunk* l : lists) {
        std::vector<unsigned char> bytes = body(*l);
        // The first four bytes name the list's type; lists of other types are left alone.
        if (bytes.size() >= 4 && memcmp(bytes.data(), "adtl", 4) == 0)
            ParseAdtlList(bytes, &facts);
    }
    // Labels may have added points in a file without a cue chunk.
    if (!facts.cues.empty())
        facts.haveCues = true;
    if (smpl != nullptr)
        ParseSamplerChunk(body(*smpl), &facts);
    if (peak != nullptr)
        ParsePeakChunk(body(*peak), scan.channels, &facts);
    if (bext != nullptr)
        ParseBextExtra(body(*bext), &facts);
    if (ixml != nullptr)
        ParseIxml(body(*ixml), &facts);
    return facts;
}

std::string TimeReferenceTimecode(const WaveFacts& facts, const WaveScan& scan) {
    FrameRate rate;
    // Needs the sample count from bext and the frame rate from iXML. Without either, or with a
    // rate that does not parse, the result is empty: null in JSON and no line in print.
    if (!scan.haveBext || !facts.haveIxml || !ParseFrameRate(facts.ixml.timecodeRate, &rate))
        return std::string();
    return TimecodeText(scan.bext.timeReference, scan.sampleRate, rate,
                        facts.ixml.timecodeFlag == "DF");
}

// Returns members without the enclosing braces, for the caller to place in an object. Without a
// bext chunk the defaults give an empty history and null loudness.
std::string BextExtraJsonMembers(const WaveFacts& facts, const WaveScan& scan) {
    const BextExtra& b = facts.bext;
    std::string out = "\"codingHistory\": " + JsonString(b.codingHistory);
    for (int i = 0; i < 5; ++i)
        out += std::string(", \"") + kLoudnessNames[i] +
               "\": " + (b.haveLoudness && b.loudnessKnown[i] ? Hundredths(b.loudness[i]) : "null");
    out += ", \"timeReferenceTimecode\": " + OrNull(TimeReferenceTimecode(facts, scan));
    return out;
}

std::string FactsJsonMembers(const WaveFacts& facts) {
    std::string out = "\"cues\": [";
    // The index decides on the comma, so an empty list gives "[]".
    for (size_t i = 0; i < facts.cues.size(); ++i) {
        const CuePoint& c = facts.cues[i];
        out += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(c.id) +
               ", \"position\": " + std::to_string(c.position) +
               ", \"label\": " + JsonString(c.label) + ", \"note\": " + JsonString(c.note) +
               ", \"length\": " + (c.haveText ? std::to_string(c.length) : "null") +
               ", \"purpose\": " + Quoted(c.haveText, c.purpose) +
               ", \"text\": " + Quoted(c.haveText, c.text) + "}";
    }
    out += "], \"sampler\": ";
    if (facts.haveSampler) {
        const Sampler& s = facts.sampler;
        out += "{\"manufacturer\": " + std::to_string(s.manufacturer) +
               ", \"product\": " + std::to_string(s.product) +
               ", \"samplePeriod\": " + std::to_string(s.samplePeriod) +
               ", \"midiUnityNote\": " + std::to_string(s.midiUnityNote) +
               ", \"midiPitchFraction\": " + std::to_string(s.midiPitchFraction) +
               ", \"smpteFormat\": " + std::to_string(s.smpteFormat) +
               ", \"smpteOffset\": " + std::to_string(s.smpteOffset) + ", \"loops\": [";
        for (size_t i = 0; i < s.loops.size(); ++i) {
            const SamplerLoop& l = s.loops[i];
            out += std::string(i ? ", " : "") + "{\"cuePointId\": " + std::to_string(l.cuePointId) +
                   ", \"type\": " + std::to_string(l.type) +
                   ", \"start\": " + std::to_string(l.start) +
                   ", \"end\": " + std::to_string(l.end) +
                   ", \"fraction\": " + std::to_string(l.fraction) +
                   ", \"playCount\": " + std::to_string(l.playCount) + "}";
        }
        out += "]}";
    } else {
        out += "null";
    }
    out += ", \"peak\": ";
    if (facts.havePeak) {
        out += "{\"version\": " + std::to_string(facts.peak.version) +
               ", \"timeStamp\": " + std::to_string(facts.peak.timeStamp) + ", \"channels\": [";
        for (size_t i = 0; i < facts.peak.channels.size(); ++i) {
            const PeakEntry& e = facts.peak.channels[i];
            // JSON has no way to write NaN or infinity, so those stay null. Nine significant
            // digits are enough to get the same 32-bit float back.
            char value[32] = "null";
            if (std::isfinite(e.value))
                snprintf(value, sizeof value, "%.9g", double(e.value));
            out += std::string(i ? ", " : "") + "{\"index\": " + std::to_string(i) +
                   ", \"value\": " + value + ", \"position\": " + std::to_string(e.position) + "}";
        }
        out += "]}";
    } else {
        out += "null";
    }
    out += ", \"ixml\": ";
    if (facts.haveIxml) {
        const IxmlSummary& x = facts.ixml;
        // Three outcomes: true or false when the text says so in any case, and null for anything
        // else, an empty field included.
        std::string circled = "null";
        if (SameName(x.circled, "TRUE"))
            circled = "true";
        else if (SameName(x.circled, "FALSE"))
            circled = "false";
        out += "{\"project\": " + OrNull(x.project) + ", \"scene\": " + OrNull(x.scene) +
               ", \"take\": " + OrNull(x.take) + ", \"tape\": " + OrNull(x.tape) +
               ", \"note\": " + OrNull(x.note) + ", \"circled\": " + circled +
               ", \"timecodeRate\": " + OrNull(x.timecodeRate) +
               ", \"timecodeFlag\": " + OrNull(x.timecodeFlag) +
               ", \"fileUid\": " + OrNull(x.fileUid) + ", \"tracks\": [";
        for (size_t i = 0; i < x.tracks.size(); ++i) {
            const IxmlTrack& t = x.tracks[i];
            out += std::string(i ? ", " : "") +
                   "{\"channelIndex\": " + IndexOrNull(t.channelIndex) +
                   ", \"interleaveIndex\": " + IndexOrNull(t.interleaveIndex) +
                   ", \"name\": " + JsonString(t.name) + "}";
        }
        out += "]}";
    } else {
        out += "null";
    }
    return out;
}

namespace {

void PrintBextFacts(const WaveFacts& facts, const WaveScan& scan) {
    const BextExtra& b = facts.bext;
    // Worked out before printing because an empty result leaves the whole line out.
    const std::string timecode = TimeReferenceTimecode(facts, scan);
    if (!timecode.empty())
        Print("bext time ref TC:   %s at %s%s\n", timecode.c_str(), facts.ixml.timecodeRate.c_str(),
              facts.ixml.timecodeFlag == "DF" ? " drop-frame" : "");
    if (b.haveLoudness) {
        // Labels and units follow the order of b.loudness; changing one list means changing all.
        static const char* const labels[5] = {
            "loudness:           ", "loudness range:     ", "max true peak:      ",
            "max momentary:      ", "max short-term:     "};
        static const char* const units[5] = {" LUFS", " LU", " dBTP", " LUFS", " LUFS"};
        // The joined string is a temporary, but it lives until the Print call ends, so its c_str()
        // holds that long.
        for (int i = 0; i < 5; ++i)
            Print("%s%s\n", labels[i],
                  b.loudnessKnown[i] ? (Hundredths(b.loudness[i]) + units[i]).c_str()
                                     : "not measured");
    }
    if (!b.codingHistory.empty()) {
        Print("coding history:\n");
        size_t at = 0;
        // The parser trimmed line ends off the history's tail, so this split prints no blank last
        // line.
        while (at <= b.codingHistory.size()) {
            size_t end = b.codingHistory.find('\n', at);
            if (end == std::string::npos)
                end = b.codingHistory.size();
            Print("  %s\n", b.codingHistory.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
}

// The tracks in the file's order (by INTERLEAVE_INDEX; tracks without one last, as listed),
// "position N: NAME (input M)", the colons aligned.
void PrintIxmlTracks(const std::vector<IxmlTrack>& tracks) {
    // The pointers lead into `tracks`, which is not changed here. UINT64_MAX marks a track without
    // a usable index: it lies above the parse limit, so it cannot clash with a real one, and it
    // sorts last.
    std::vector<std::pair<uint64_t, const IxmlTrack*>> ordered;
    for (const IxmlTrack& t : tracks) {
        uint64_t at = 0;
        ordered.emplace_back(ParseUnsigned(t.interleaveIndex, UINT32_MAX, &at) ? at : UINT64_MAX,
                             &t);
    }
    // A stable sort, so that tracks with equal or no indexes keep their listed order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The widest position sets the column: with positions 1 to 12 it is 2, and "1" is padded to
    // match. The "?" takes one.
    size_t width = 1;
    for (const auto& [at, t] : ordered)
        width = std::max(width, at == UINT64_MAX ? size_t(1) : std::to_string(at).size());
    bool first = true;
    for (const auto& [at, t] : ordered) {
        const std::string position = at == UINT64_MAX ? "?" : std::to_string(at);
        // The heading stands on the first line only; later lines get 20 blanks in its place.
        Print("%-20sposition %*s: %s (input %s)\n", first ? "iXML tracks:" : "", int(width),
              position.c_str(), t->name.c_str(),
              t->channelIndex.empty() ? "?" : t->channelIndex.c_str());
        first = false;
    }
}

void PrintIxmlFacts(const IxmlSummary& x) {
    // Points to the strings rather than copying them; `x` outlives the table. Empty fields print
    // no line.
    const std::pair<const char*, const std::string*> fields[] = {
        {"iXML project:       ", &x.project}, {"iXML scene:         ", &x.scene},
        {"iXML take:          ", &x.take},    {"iXML tape:          ", &x.tape},
        {"iXML note:          ", &x.note},    {"iXML circled:       ", &x.circled},
        {"iXML file UID:      ", &x.fileUid}};
    for (const auto& [label, value] : fields)
        if (!value->empty())
            Print("%s%s\n", label, value->c_str());
    if (!x.timecodeRate.empty() || !x.timecodeFlag.empty())
        Print("iXML timecode:      %s %s\n", x.timecodeRate.c_str(), x.timecodeFlag.c_str());
    PrintIxmlTracks(x.tracks);
}

void PrintCueFacts(const std::vector<CuePoint>& cues, double rate) {
    for (const CuePoint& c : cues) {
        // The time needs a rate above zero to divide by: frame 72000 at 48000 is 1.5 seconds.
        // Without one a "?" stands in.
        Print("cue %-15u at %u (%s)", c.id, c.position,
              rate > 0 ? DurationText(c.position / rate).c_str() : "?");
        if (!c.label.empty())
            Print(" \"%s\"", c.label.c_str());
        // The purpose is a four-character id that may end in blanks, so "rgn " prints as "rgn".
        if (c.haveText)
            Print(", %u frames, %s%s%s", c.length, Trimmed(c.purpose).c_str(),
                  c.text.empty() ? "" : ": ", c.text.c_str());
        if (!c.note.empty())
            Print(", note: %s", c.note.c_str());
        Print("\n");
    }
}

void PrintSamplerFacts(const Sampler& s) {
    Print("sampler:            MIDI unity note %u, pitch fraction %u, sample period %u ns\n",
          s.midiUnityNote, s.midiPitchFraction, s.samplePeriod);
    // Indexed by the loop's type; from 3 on the number itself is printed instead. A play count of
    // 0 reads as endless.
    static const char* const types[3] = {"forward", "alternating", "backward"};
    for (const SamplerLoop& l : s.loops)
        Print("loop %-14u %s, %u to %u, %s%s\n", l.cuePointId,
              l.type < 3 ? types[l.type] : ("type " + std::to_string(l.type)).c_str(), l.start,
              l.end, l.playCount == 0 ? "endless" : "",
              l.playCount == 0 ? "" : (std::to_string(l.playCount) + " times").c_str());
}

// Channels numbered from 1, as everywhere a person reads them.
void PrintPeakFacts(const PeakChunk& peak) {
    for (size_t i = 0; i < peak.channels.size(); ++i) {
        const PeakEntry& e = peak.channels[i];
        // The logarithm exists only above zero. For 0, a negative value or NaN the comparison is
        // false and the level is minus infinity; 0.5 gives -6.02 dBFS.
        const double db = e.value > 0 ? 20 * log10(double(e.value)) : -INFINITY;
        char level[32];
        // Formatted by hand because printf's spelling of infinity varies between C libraries.
        if (std::isfinite(db))
            snprintf(level, sizeof level, "%.2f dBFS", db);
        else
            snprintf(level, sizeof level, "-inf dBFS");
        Print("PEAK channel %-6zu %.6g (%s) at frame %u\n", i + 1, double(e.value), level,
              e.position);
    }
}

} // namespace

void PrintFacts(const WaveFacts& facts, const WaveScan& scan) {
    if (facts.haveBextExtra)
        PrintBextFacts(facts, scan);
    if (facts.haveIxml)
        PrintIxmlFacts(facts.ixml);
    // Needs no flag, as an empty list prints nothing.
    PrintCueFacts(facts.cues, scan.sampleRate);
    if (facts.haveSampler)
        PrintSamplerFacts(facts.sampler);
    if (facts.havePeak)
        PrintPeakFacts(facts.peak);
}

} // namespace cli
