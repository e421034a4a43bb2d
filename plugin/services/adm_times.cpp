// The times of an ADM document (axml) fitted to a trimmed copy: the programme's start and
// end, the objects' durations and the block formats' rtime and duration moved to the copy's
// first frame and cut to its frames, blocks wholly outside it removed. Only documents whose
// objects all start at the take's start are rewritten: a block's rtime counts from its
// object's start, which a channel format does not name itself. Anything else, or a time that
// does not parse, leaves the document as it was (false).
#include "services/services.h"

#include <string.h>

#include <algorithm>
#include <string>

namespace sondrel {
namespace {

// A time in samples of the file, and how it was written: "hh:mm:ss.fffff" (`digits` decimals)
// or "hh:mm:ss.nnnnnSrate" (samples at `rate`).
struct AdmTime {
    int64_t samples = 0;
    uint32_t digits = 5;
    uint64_t rate = 0; // 0: decimal
};

bool ParseNumber(const std::string& text, size_t* at, size_t maxDigits, uint64_t* value) {
    uint64_t n = 0;
    size_t start = *at;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < maxDigits)
        n = n * 10 + uint64_t(text[(*at)++] - '0');
    *value = n;
    return *at > start;
}

bool ParseTime(const std::string& text, uint32_t sampleRate, AdmTime* time) {
    size_t at = 0;
    uint64_t h, m, s, fraction;
    if (!ParseNumber(text, &at, 3, &h) || at >= text.size() || text[at++] != ':' ||
        !ParseNumber(text, &at, 2, &m) || at >= text.size() || text[at++] != ':' ||
        !ParseNumber(text, &at, 2, &s) || at >= text.size() || text[at++] != '.')
        return false;
    const size_t fractionAt = at;
    if (!ParseNumber(text, &at, 9, &fraction)) // 9 digits: products stay within 64 bits
        return false;
    const int64_t whole = int64_t((h * 60 + m) * 60 + s) * sampleRate;
    if (at < text.size() && text[at] == 'S') {
        ++at;
        if (!ParseNumber(text, &at, 9, &time->rate) || time->rate == 0 || at != text.size())
            return false;
        time->samples = whole + int64_t((fraction * sampleRate + time->rate / 2) / time->rate);
        return true;
    }
    if (at != text.size())
        return false;
    time->digits = uint32_t(at - fractionAt);
    uint64_t scale = 1;
    for (uint32_t i = 0; i < time->digits; ++i)
        scale *= 10;
    time->rate = 0;
    time->samples = whole + int64_t((fraction * sampleRate + scale / 2) / scale);
    return true;
}

std::string FormatTime(int64_t samples, uint32_t sampleRate, const AdmTime& style) {
    const uint64_t seconds = uint64_t(samples) / sampleRate, rest = uint64_t(samples) % sampleRate;
    char text[64];
    int n = snprintf(text, sizeof text, "%02u:%02u:%02u.", unsigned(seconds / 3600),
                     unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    if (style.rate != 0) {
        snprintf(text + n, sizeof text - n, "%05lluS%llu",
                 (unsigned long long)((rest * style.rate + sampleRate / 2) / sampleRate),
                 (unsigned long long)style.rate);
    } else {
        uint64_t scale = 1;
        for (uint32_t i = 0; i < style.digits; ++i)
            scale *= 10;
        snprintf(text + n, sizeof text - n, "%0*llu", int(style.digits),
                 (unsigned long long)((rest * scale + sampleRate / 2) / sampleRate));
    }
    return text;
}

// An attribute's value within the tag [begin, end): its span, false without one.
bool FindAttribute(const std::string& doc, size_t begin, size_t end, const char* name,
                   size_t* valueBegin, size_t* valueEnd) {
    const std::string key = std::string(name) + "=\"";
    for (size_t at = doc.find(key, begin); at != std::string::npos && at < end;
         at = doc.find(key, at + 1)) {
        const char before = doc[at - 1];
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r')
            continue;
        *valueBegin = at + key.size();
        *valueEnd = doc.find('"', *valueBegin);
        return *valueEnd != std::string::npos && *valueEnd < end;
    }
    return false;
}

struct Tag {
    size_t begin, end; // the open tag's '<' and the byte after its '>'
};

// The open tags of `element` in the document, in order.
HostVector<Tag> Tags(const std::string& doc, const char* element) {
    HostVector<Tag> tags;
    const std::string open = std::string("<") + element;
    for (size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1)) {
        const char next = at + open.size() < doc.size() ? doc[at + open.size()] : 0;
        if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '>' &&
            next != '/')
            continue;
        const size_t gt = doc.find('>', at);
        if (gt == std::string::npos)
            break;
        tags.push_back({at, gt + 1});
    }
    return tags;
}

// One attribute rewrite: its value's span and the new text.
struct Edit {
    size_t begin, end;
    std::string text; // empty for a whole block format dropped
};

struct Range {
    int64_t first, end; // samples of the take
    uint32_t rate;
};

bool TimeOf(const std::string& doc, const Tag& tag, const char* name, uint32_t rate, bool* has,
            AdmTime* time, size_t* b, size_t* e) {
    *has = FindAttribute(doc, tag.begin, tag.end, name, b, e);
    return !*has || ParseTime(doc.substr(*b, *e - *b), rate, time);
}

// The programme's start and end, cut to the range.
bool FitProgrammes(const std::string& doc, const Range& r, HostVector<Edit>* edits) {
    for (const Tag& tag : Tags(doc, "audioProgramme")) {
        for (const char* name : {"start", "end"}) {
            bool has;
            AdmTime t;
            size_t b, e;
            if (!TimeOf(doc, tag, name, r.rate, &has, &t, &b, &e))
                return false;
            if (has) {
                const int64_t at = std::min(std::max(t.samples, r.first), r.end) - r.first;
                edits->push_back({b, e, FormatTime(at, r.rate, t)});
            }
        }
    }
    return true;
}

// The objects (all starting at the take's start) keep their start, their durations cut.
bool FitObjects(const std::string& doc, const Range& r, HostVector<Edit>* edits) {
    for (const Tag& tag : Tags(doc, "audioObject")) {
        bool has;
        AdmTime start, duration;
        size_t b, e;
        if (!TimeOf(doc, tag, "start", r.rate, &has, &start, &b, &e) || start.samples != 0)
            return false;
        if (!TimeOf(doc, tag, "duration", r.rate, &has, &duration, &b, &e))
            return false;
        if (!has)
            continue;
        const int64_t length = std::min(duration.samples, r.end) - r.first;
        if (length <= 0)
            return false; // an object the copy does not hold: no valid document without it
        edits->push_back({b, e, FormatTime(length, r.rate, duration)});
    }
    return true;
}

// The timed block formats moved and cut; those outside the range removed.
bool FitBlocks(const std::string& doc, const Range& r, HostVector<Edit>* edits) {
    for (const Tag& tag : Tags(doc, "audioBlockFormat")) {
        bool hasStart, hasLength;
        AdmTime start, length;
        size_t sb, se, lb, le;
        if (!TimeOf(doc, tag, "rtime", r.rate, &hasStart, &start, &sb, &se) ||
            !TimeOf(doc, tag, "duration", r.rate, &hasLength, &length, &lb, &le))
            return false;
        if (!hasStart && !hasLength)
            continue; // a static block holds for the whole object
        if (!hasStart || !hasLength)
            return false;
        const int64_t from = std::max(start.samples, r.first);
        const int64_t to = std::min(start.samples + length.samples, r.end);
        if (to <= from) {
            const bool selfClosing = doc[tag.end - 2] == '/';
            const size_t close = doc.find("</audioBlockFormat>", tag.end);
            if (!selfClosing && close == std::string::npos)
                return false;
            edits->push_back(
                {tag.begin, selfClosing ? tag.end : close + strlen("</audioBlockFormat>"), ""});
            continue;
        }
        edits->push_back({sb, se, FormatTime(from - r.first, r.rate, start)});
        edits->push_back({lb, le, FormatTime(to - from, r.rate, length)});
    }
    return true;
}

} // namespace

bool FitAdmTimes(HostVector<uint8_t>& axml, uint64_t first, uint64_t frames, uint32_t sampleRate) {
    if (sampleRate == 0 || frames == 0)
        return false;
    const std::string doc(axml.begin(), axml.end());
    const Range range = {int64_t(first), int64_t(first + frames), sampleRate};
    HostVector<Edit> edits;
    if (!FitProgrammes(doc, range, &edits) || !FitObjects(doc, range, &edits) ||
        !FitBlocks(doc, range, &edits))
        return false;
    // The spans do not overlap (a removed block has no other edit): from the last to the
    // first, so that every earlier span stays where it was found.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    std::string out = doc;
    for (const Edit& edit : edits)
        out.replace(edit.begin, edit.end - edit.begin, edit.text);
    axml.assign(out.begin(), out.end());
    return true;
}

} // namespace sondrel
