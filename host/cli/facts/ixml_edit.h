// Edits of an iXML document that keep the rest of it as it was: an element's text replaced,
// the samples-since-midnight moved. Elements are found as the facts reader finds them
// (names without regard to case, the document ending at its first zero byte, an element
// left open ending where its parent or the document does), so that what is edited is what
// `info` shows.
#pragma once

#include <stdint.h>

#include <string>

namespace cli {

// Where an element lies in a document: its open tag's first byte, its text (between the open
// and the close tag), and the byte after its close tag (the text's end where it has none).
struct XmlSpan {
    size_t begin = 0, textBegin = 0, textEnd = 0, end = 0;
};

// The first element `name` inside the first element `parent` (the whole document when null),
// both matched without case. False when there is none.
bool FindXmlElement(const std::string& document, const char* parent, const char* name,
                    XmlSpan* span);

// The document as the facts reader reads it: up to its first zero byte.
std::string IxmlDocument(const std::string& bytes);

// Advances SPEED's TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI and _LO by `frames` of a file of
// `sampleRate`, scaled to TIMESTAMP_SAMPLE_RATE where that names another rate (to the
// nearest sample). A document without both halves as counts is left as it is (false).
bool MoveIxmlTimestamp(std::string* document, int64_t frames, uint32_t sampleRate);

// Sets SPEED's samples since midnight to `samples` of a file of `sampleRate` (scaled as
// above). A document without both halves as counts is left as it is (false).
bool SetIxmlTimestamp(std::string* document, uint64_t samples, uint32_t sampleRate);

// Sets the NAME of the track of TRACK_LIST whose INTERLEAVE_INDEX (else CHANNEL_INDEX) is
// `channel` (from 1). False, the document unchanged, when there is no such track.
bool SetIxmlTrackName(std::string* document, uint32_t channel, const std::string& name);

// Sets the text of the element `name` in `parent` (null: BWFXML) to `text` (escaped); an
// element that is missing is added at the end of its parent. False when the document has no
// BWFXML element (or `parent` is missing).
bool SetIxmlText(std::string* document, const char* parent, const char* name,
                 const std::string& text);

} // namespace cli
