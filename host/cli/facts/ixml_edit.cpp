/*
 * Finds elements of an iXML document by scanning the string for tags and edits it in place, so
 * bytes outside the edited spot stay as they were. Each lookup narrows from the BWFXML root to a
 * parent and then to a name, and yields byte offsets in an XmlSpan. Those offsets hold only until
 * the string is next changed, so an edit looks its spans up itself and uses them before anything
 * else moves. The setters return false before touching the document when something they need is
 * not there.
 */
#include "facts/ixml_edit.h"

#include "io/text.h"

namespace cli {
namespace {

// Folds ASCII letters only, without the locale, so the bytes of UTF-8 text pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// Whether `document` holds, at `at`, "<" (or "</" when `closing`) and `name` followed by the
// end of a name, compared without case.
bool TagAt(const std::string& document, size_t at, const char* name, bool closing) {
    size_t i = at;
    if (i >= document.size() || document[i++] != '<')
        return false;
    if (closing && (i >= document.size() || document[i++] != '/'))
        return false;
    for (const char* n = name; *n != 0; ++n, ++i)
        if (i >= document.size() || Lower(document[i]) != Lower(*n))
            return false;
    if (i >= document.size())
        return false;
    // The name has to end here, or a search for TRACK would stop at TRACK_LIST.
    const char next = document[i];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' ||
           next == '\n';
}

// Only the tag's '<' has to lie before `to`; FindWithin checks where the tag ends.
size_t FindTag(const std::string& document, size_t from, size_t to, const char* name,
               bool closing) {
    for (size_t at = document.find('<', from); at != std::string::npos && at < to;
         at = document.find('<', at + 1))
        if (TagAt(document, at, name, closing))
            return at;
    return std::string::npos;
}

// The element `name` between `from` and `to`.
bool FindWithin(const std::string& document, size_t from, size_t to, const char* name,
                XmlSpan* span) {
    const size_t open = FindTag(document, from, to, name, false);
    if (open == std::string::npos)
        return false;
    // An open tag whose '>' is missing or lies at or past `to` counts as no element, so the text
    // never starts outside the searched range.
    const size_t gt = document.find('>', open);
    if (gt == std::string::npos || gt >= to)
        return false;
    span->begin = open;
    span->textBegin = gt + 1;
    if (document[gt - 1] == '/') { // <NAME/>: an empty element
        // For "<NAME/>" at 0, begin is 0 and the other three are 7. The setters know the form by
        // textBegin == end, while "<NAME></NAME>" has 6 and 13. An unclosed tag ending right at
        // `to` looks the same, and being rewritten whole gives it a close tag.
        span->textBegin = span->textEnd = span->end = gt + 1;
        return true;
    }
    const size_t close = FindTag(document, gt + 1, to, name, true);
    if (close == std::string::npos) {
        span->textEnd = span->end = to;
        return true;
    }
    span->textEnd = close;
    const size_t closeGt = document.find('>', close);
    // Clamped to `to`, so that a child's span never reaches beyond its parent's.
    span->end = closeGt == std::string::npos || closeGt >= to ? to : closeGt + 1;
    return true;
}

// Accepts decimal digits with blanks around them; a sign, an inner blank or empty text fails, and
// `value` is then left untouched.
bool ParseCount(const std::string& text, uint32_t* value) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r' || text[a] == '\n'))
        ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' ||
                     text[b - 1] == '\n'))
        --b;
    if (a == b)
        return false;
    uint64_t n = 0;
    // Testing after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap: 4294967295 passes, 4294967296 fails.
    for (size_t i = a; i < b; ++i)
        if (text[i] < '0' || text[i] > '9' || (n = n * 10 + uint64_t(text[i] - '0')) > 0xFFFFFFFFu)
            return false;
    *value = uint32_t(n);
    return true;
}

// Fails both for a missing element and for text that is no count; in the second case `span` has
// been filled all the same.
bool SpeedCount(const std::string& document, const char* name, XmlSpan* span, uint32_t* value) {
    return FindXmlElement(document, "SPEED", name, span) &&
           ParseCount(document.substr(span->textBegin, span->textEnd - span->textBegin), value);
}

} // namespace

bool FindXmlElement(const std::string& document, const char* parent, const char* name,
                    XmlSpan* span) {
    XmlSpan root;
    if (!FindWithin(document, 0, document.size(), "BWFXML", &root))
        return false;
    // Without a parent the search covers all of BWFXML at any depth, not just its direct children.
    if (parent == nullptr)
        return FindWithin(document, root.textBegin, root.textEnd, name, span);
    XmlSpan outer;
    return FindWithin(document, root.textBegin, root.textEnd, parent, &outer) &&
           FindWithin(document, outer.textBegin, outer.textEnd, name, span);
}

std::string IxmlDocument(const std::string& bytes) {
    const size_t zero = bytes.find('\0');
    return zero == std::string::npos ? bytes : bytes.substr(0, zero);
}

namespace {

// Where the two halves stand and the count they form; the spans go stale with the first change to
// the document.
struct Stamp {
    XmlSpan hi, lo;
    uint64_t value = 0;
    uint32_t rate = 0; // TIMESTAMP_SAMPLE_RATE, 0 without one
};

bool ReadStamp(const std::string& document, Stamp* stamp) {
    uint32_t hi = 0, lo = 0;
    if (!SpeedCount(document, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", &stamp->hi, &hi) ||
        !SpeedCount(document, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", &stamp->lo, &lo))
        return false;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. HI 1 and LO 5
    // make 4294967301.
    stamp->value = uint64_t(hi) << 32 | lo;
    XmlSpan rateSpan;
    // A missing or unreadable rate is no failure: 0 makes both callers take their samples
    // unscaled.
    if (!SpeedCount(document, "TIMESTAMP_SAMPLE_RATE", &rateSpan, &stamp->rate))
        stamp->rate = 0;
    return true;
}

// `samples` of a file of `sampleRate` at the timestamp's rate, to the nearest sample.
uint64_t AtStampRate(uint64_t samples, uint32_t stampRate, uint32_t sampleRate) {
    if (stampRate == 0 || sampleRate == 0 || stampRate == sampleRate || samples > 0xFFFFFFFFu)
        return samples;
    // Adding half the divisor rounds to nearest: 100 samples at 48000 become (4410000 + 24000) /
    // 48000 = 92 at 44100. With `samples` within 32 bits the sum fits in 64.
    return (samples * stampRate + sampleRate / 2) / sampleRate;
}

// ReadStamp must have succeeded on this same document: it has parsed digits in both elements, so
// neither is an empty <X/> and replacing the text alone is enough.
void WriteStamp(std::string* document, const Stamp& stamp, uint64_t value) {
    // The later element first, so that the earlier one's span stays where it was found.
    const bool hiFirst = stamp.hi.begin < stamp.lo.begin;
    const XmlSpan& later = hiFirst ? stamp.lo : stamp.hi;
    const XmlSpan& earlier = hiFirst ? stamp.hi : stamp.lo;
    // HI gets the upper 32 bits and LO the lower, whichever element stands first: 4294967301 is
    // written as 1 and 5.
    const uint32_t laterValue = hiFirst ? uint32_t(value) : uint32_t(value >> 32);
    const uint32_t earlierValue = hiFirst ? uint32_t(value >> 32) : uint32_t(value);
    document->replace(later.textBegin, later.textEnd - later.textBegin, std::to_string(laterValue));
    document->replace(earlier.textBegin, earlier.textEnd - earlier.textBegin,
                      std::to_string(earlierValue));
}

} // namespace

bool MoveIxmlTimestamp(std::string* document, int64_t frames, uint32_t sampleRate) {
    Stamp stamp;
    // A negative count is refused before the cast below, which would turn -1 into a huge advance.
    if (frames < 0 || !ReadStamp(*document, &stamp))
        return false;
    WriteStamp(document, stamp,
               stamp.value + AtStampRate(uint64_t(frames), stamp.rate, sampleRate));
    return true;
}

bool SetIxmlTimestamp(std::string* document, uint64_t samples, uint32_t sampleRate) {
    Stamp stamp;
    if (!ReadStamp(*document, &stamp))
        return false;
    uint64_t value = samples;
    // `samples` may need all 64 bits here, so the product is taken in floating point; adding 0.5
    // before the truncating cast rounds to nearest. 96000 samples at 96000 become 48000 at a stamp
    // rate of 48000.
    if (stamp.rate != 0 && sampleRate != 0 && stamp.rate != sampleRate)
        value = uint64_t((long double)samples * stamp.rate / sampleRate + 0.5L);
    WriteStamp(document, stamp, value);
    return true;
}

bool SetIxmlTrackName(std::string* document, uint32_t channel, const std::string& name) {
    XmlSpan list, track;
    if (!FindXmlElement(*document, nullptr, "TRACK_LIST", &list))
        return false;
    // Each round resumes at the end of the last track, and the test that the end moved on
    // guarantees progress. The list's offsets stay valid because the first edit returns.
    for (size_t at = list.textBegin;
         FindWithin(*document, at, list.textEnd, "TRACK", &track) && track.end > at;
         at = track.end) {
        // A copy of this track alone, so the lookups below cannot run into the next one. Spans
        // found in it count from the track's start and need track.begin added before they are used
        // on the document.
        const std::string inner = document->substr(track.begin, track.end - track.begin);
        XmlSpan index;
        uint32_t value = 0;
        // CHANNEL_INDEX is consulted only when INTERLEAVE_INDEX is absent; one that is present but
        // unreadable rules the track out.
        const bool byInterleave = FindWithin(inner, 0, inner.size(), "INTERLEAVE_INDEX", &index);
        if (!byInterleave && !FindWithin(inner, 0, inner.size(), "CHANNEL_INDEX", &index))
            continue;
        if (!ParseCount(inner.substr(index.textBegin, index.textEnd - index.textBegin), &value) ||
            value != channel)
            continue;
        XmlSpan nameSpan;
        const std::string text = XmlEscaped(name);
        // The track has an index element inside it, so it is not <TRACK/> and textEnd lies before
        // its close tag, if it has one.
        if (!FindWithin(inner, 0, inner.size(), "NAME", &nameSpan))
            document->insert(track.textEnd, "<NAME>" + text + "</NAME>");
        else if (nameSpan.textBegin == nameSpan.end) // <NAME/>
            document->replace(track.begin + nameSpan.begin, nameSpan.end - nameSpan.begin,
                              "<NAME>" + text + "</NAME>");
        else
            document->replace(track.begin + nameSpan.textBegin,
                              nameSpan.textEnd - nameSpan.textBegin, text);
        return true;
    }
    return false;
}

bool SetIxmlText(std::string* document, const char* parent, const char* name,
                 const std::string& text) {
    XmlSpan span;
    if (FindXmlElement(*document, parent, name, &span)) {
        // There is no text span to fill between two tags, so the whole tag gives way to an open
        // and a close tag, spelled as `name` is passed in.
        if (span.textBegin == span.end) // <NAME/>
            document->replace(span.begin, span.end - span.begin,
                              "<" + std::string(name) + ">" + XmlEscaped(text) + "</" + name + ">");
        else
            document->replace(span.textBegin, span.textEnd - span.textBegin, XmlEscaped(text));
        return true;
    }
    // The failed lookup does not tell which level was missing, so root and parent are looked up
    // again: only a missing `name` may be added.
    XmlSpan root, outer;
    if (!FindWithin(*document, 0, document->size(), "BWFXML", &root))
        return false;
    if (parent != nullptr && !FindWithin(*document, root.textBegin, root.textEnd, parent, &outer))
        return false;
    const size_t at = parent != nullptr ? outer.textEnd : root.textEnd;
    document->insert(at, "<" + std::string(name) + ">" + XmlEscaped(text) + "</" + name + ">");
    return true;
}

} // namespace cli
