#include "facts/ixml_edit.h"

#include "io/text.h"

namespace cli {
namespace {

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
    const char next = document[i];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' ||
           next == '\n';
}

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
    const size_t gt = document.find('>', open);
    if (gt == std::string::npos || gt >= to)
        return false;
    span->begin = open;
    span->textBegin = gt + 1;
    if (document[gt - 1] == '/') { // <NAME/>: an empty element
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
    span->end = closeGt == std::string::npos || closeGt >= to ? to : closeGt + 1;
    return true;
}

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
    for (size_t i = a; i < b; ++i)
        if (text[i] < '0' || text[i] > '9' || (n = n * 10 + uint64_t(text[i] - '0')) > 0xFFFFFFFFu)
            return false;
    *value = uint32_t(n);
    return true;
}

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

bool MoveIxmlTimestamp(std::string* document, int64_t frames, uint32_t sampleRate) {
    XmlSpan hiSpan, loSpan, rateSpan;
    uint32_t hi = 0, lo = 0, rate = 0;
    if (frames < 0 || !SpeedCount(*document, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", &hiSpan, &hi) ||
        !SpeedCount(*document, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", &loSpan, &lo))
        return false;
    uint64_t shift = uint64_t(frames);
    if (SpeedCount(*document, "TIMESTAMP_SAMPLE_RATE", &rateSpan, &rate) && rate != 0 &&
        sampleRate != 0 && rate != sampleRate && shift <= 0xFFFFFFFFu)
        shift = (shift * rate + sampleRate / 2) / sampleRate;
    const uint64_t stamp = (uint64_t(hi) << 32 | lo) + shift;
    // The later element first, so that the earlier one's span stays where it was found.
    const bool hiFirst = hiSpan.begin < loSpan.begin;
    const XmlSpan& later = hiFirst ? loSpan : hiSpan;
    const XmlSpan& earlier = hiFirst ? hiSpan : loSpan;
    const uint32_t laterValue = hiFirst ? uint32_t(stamp) : uint32_t(stamp >> 32);
    const uint32_t earlierValue = hiFirst ? uint32_t(stamp >> 32) : uint32_t(stamp);
    document->replace(later.textBegin, later.textEnd - later.textBegin, std::to_string(laterValue));
    document->replace(earlier.textBegin, earlier.textEnd - earlier.textBegin,
                      std::to_string(earlierValue));
    return true;
}

bool SetIxmlText(std::string* document, const char* parent, const char* name,
                 const std::string& text) {
    XmlSpan span;
    if (FindXmlElement(*document, parent, name, &span)) {
        if (span.textBegin == span.end) // <NAME/>
            document->replace(span.begin, span.end - span.begin,
                              "<" + std::string(name) + ">" + XmlEscaped(text) + "</" + name + ">");
        else
            document->replace(span.textBegin, span.textEnd - span.textBegin, XmlEscaped(text));
        return true;
    }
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
