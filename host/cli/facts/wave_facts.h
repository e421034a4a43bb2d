// The facts a broadcast take carries beside its audio, as the command-line host reads them
// from the file's chunks by itself: cue points with their labels and notes (the adtl list),
// sampler loops (smpl), the peak chunk (PEAK), the whole bext chunk, and the iXML summary
// that field recorders write. Every parser works on bytes read from an untrusted file: it
// reads only within the bytes it is given, and a field the bytes do not hold is absent.
#pragma once

#include "facts/wave_scan.h"

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace cli {

struct CuePoint {
    uint32_t id = 0;
    uint32_t position = 0; // the sample offset in the data chunk
    std::string label, note;
    bool haveText = false; // an ltxt entry: a region with its length, purpose and text
    uint32_t length = 0;
    std::string purpose, text;
};

struct SamplerLoop {
    uint32_t cuePointId = 0, type = 0, start = 0, end = 0, fraction = 0, playCount = 0;
};

struct Sampler {
    uint32_t manufacturer = 0, product = 0, samplePeriod = 0, midiUnityNote = 0,
             midiPitchFraction = 0, smpteFormat = 0, smpteOffset = 0;
    std::vector<SamplerLoop> loops;
};

struct PeakEntry {
    float value = 0;
    uint32_t position = 0;
};

struct PeakChunk {
    uint32_t version = 0, timeStamp = 0;
    std::vector<PeakEntry> channels;
};

// The bext fields past the time reference's version (the UMID is in BextFields).
struct BextExtra {
    bool haveLoudness = false;  // version 2 and the bytes hold them
    int16_t loudness[5] = {};   // in hundredths: value, range, true peak, momentary, short-term
    bool loudnessKnown[5] = {}; // 0x7FFF says "not measured"
    std::string codingHistory;  // its lines joined by "\n", trailing blanks dropped
};

struct IxmlTrack {
    std::string channelIndex, interleaveIndex, name;
};

struct IxmlSummary {
    std::string project, scene, take, tape, note, circled, timecodeRate, timecodeFlag, fileUid;
    std::vector<IxmlTrack> tracks;
};

struct WaveFacts {
    bool haveCues = false;
    std::vector<CuePoint> cues;
    bool haveSampler = false;
    Sampler sampler;
    bool havePeak = false;
    PeakChunk peak;
    bool haveBextExtra = false;
    BextExtra bext;
    bool haveIxml = false;
    IxmlSummary ixml;
    std::vector<std::string> warnings;
};

// Reads the facts of the chunks that `scan` listed in `path`.
WaveFacts ReadFacts(const std::string& path, const WaveScan& scan);

// The data of the last `id` chunk that `scan` listed, whole; false when there is none, or when
// it is larger than `limit` or the file ends inside it (a cut chunk is not copied).
bool ReadLastChunk(const std::string& path, const WaveScan& scan, const char* id, uint64_t limit,
                   std::vector<unsigned char>* data);

// The parsers, one per chunk kind, each given the chunk's data (as much as the file holds).
void ParseCueChunk(const std::vector<unsigned char>& data, WaveFacts* facts);
void ParseAdtlList(const std::vector<unsigned char>& data, WaveFacts* facts); // after "LIST"
void ParseSamplerChunk(const std::vector<unsigned char>& data, WaveFacts* facts);
void ParsePeakChunk(const std::vector<unsigned char>& data, uint16_t channels, WaveFacts* facts);
void ParseBextExtra(const std::vector<unsigned char>& data, WaveFacts* facts);
void ParseIxml(const std::vector<unsigned char>& data, WaveFacts* facts);

// The iXML track of file channel `index` (0-based), or null.
const IxmlTrack* IxmlTrackFor(const IxmlSummary& ixml, uint32_t index);
// The name of the file channel `index` (0-based) as the iXML track list gives it, or "".
std::string IxmlTrackName(const IxmlSummary& ixml, uint32_t index);

// What each of `channels` channels is called: its iXML track name, else its speaker (FL, FR,
// ...) where the speaker mask names one per channel, else "".
std::vector<std::string> ChannelNames(const WaveScan& scan, const WaveFacts& facts,
                                      uint32_t channels);

// The facts as the members of info's JSON object, every key always present:
// "cues", "sampler", "peak", "ixml" (without braces, no leading or trailing comma).
std::string FactsJsonMembers(const WaveFacts& facts);
// The extra members of the bext object: "codingHistory", the five loudness values and
// "timeReferenceTimecode" (null without an iXML timecode rate).
std::string BextExtraJsonMembers(const WaveFacts& facts, const WaveScan& scan);
// The time reference as timecode at the iXML rate, or "" when there is none to use.
std::string TimeReferenceTimecode(const WaveFacts& facts, const WaveScan& scan);
// The facts as info's text lines (through Print, into the output of the file being shown).
void PrintFacts(const WaveFacts& facts, const WaveScan& scan);

} // namespace cli
