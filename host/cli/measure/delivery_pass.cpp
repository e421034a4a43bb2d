/*
 * Collects what judging one file takes: the header's facts first, then levels and, on request,
 * loudness and a thumbnail envelope from a single pass over the audio. MeasureForDelivery drives
 * the work and fills the caller's DeliveryMeasure. ReadHeaderFacts has to come before
 * ReadMeasures, which adds to the same facts and names the loudness channels from the channelNames
 * set there. A failed open or pass returns its status before ReadMeasures runs.
 */
#include "measure/delivery_pass.h"

#include "io/text.h"
#include "measure/pass.h"

#include <math.h>

#include <algorithm>

namespace cli {
namespace {

std::string SampleTypeName(const WaveScan& s) {
    // An extensible format keeps its real coding in the sub-format, so that tag decides. Tag 1 at
    // 24 bits gives "pcm24", tag 3 at 32 bits "float32".
    const uint16_t tag = s.extensible ? s.subFormatTag : s.formatTag;
    switch (tag) {
    case 1:
        return "pcm" + std::to_string(s.bitsPerSample);
    case 3:
        return "float" + std::to_string(s.bitsPerSample);
    case 2:
        return "ms-adpcm";
    case 6:
        return "a-law";
    case 7:
        return "mu-law";
    case 0x11:
        return "ima-adpcm";
    default:
        return "compressed";
    }
}

void ReadHeaderFacts(const Input& in, const WaveFacts& wave, DeliveryMeasure* m) {
    const WaveScan& s = in.scan;
    DeliveryFacts& f = m->facts;
    f.fileName = FileNameOf(in.path);
    f.container = s.container;
    f.sampleRate = in.rate;
    f.sampleType = SampleTypeName(s);
    f.bitsPerSample = s.bitsPerSample;
    // Without a format in the scan, the opened input's channel count stands in.
    f.channels = s.haveFormat ? s.channels : in.channels;
    f.channelMask = s.extensible ? s.channelMask : 0;
    f.duration = in.rate > 0 ? double(in.frames) / in.rate : 0;
    f.haveBext = s.haveBext;
    const BextFields& b = s.bext;
    f.bextFields = {{"description", b.description},
                    {"originator", b.originator},
                    {"originatorReference", b.originatorReference},
                    {"originationDate", b.originationDate},
                    {"originationTime", b.originationTime},
                    // 0 is what writers leave when they have no time for the take.
                    {"timeReference", b.timeReference != 0 ? std::to_string(b.timeReference) : ""},
                    {"umid", b.umid},
                    {"codingHistory", wave.haveBextExtra ? wave.bext.codingHistory : ""}};
    if (wave.haveBextExtra && wave.bext.haveLoudness)
        for (int i = 0; i < 5; ++i) {
            f.bextLoudnessKnown[i] = wave.bext.loudnessKnown[i];
            // The chunk stores hundredths: -2300 becomes -23.0.
            f.bextLoudness[i] = wave.bext.loudness[i] / 100.0;
        }
    f.haveIxml = wave.haveIxml;
    const IxmlSummary& x = wave.ixml;
    f.ixmlFields = {{"project", x.project},
                    {"scene", x.scene},
                    {"take", x.take},
                    {"tape", x.tape},
                    {"note", x.note},
                    {"circled", x.circled},
                    {"fileUid", x.fileUid},
                    {"timecodeRate", x.timecodeRate},
                    {"timecodeFlag", x.timecodeFlag}};
    for (uint32_t c = 0; c < f.channels; ++c)
        f.trackNames.push_back(IxmlTrackName(x, c));
    // Any bext chunk counts as having a time reference, even one of 0, whose text in bextFields
    // above is left empty.
    f.haveTimeReference = s.haveBext;
    f.timeReference = b.timeReference;
    f.timecodeRate = x.timecodeRate;
    // The scan, the facts reader and the file's records may report the same text; the first is
    // kept, in that order, and empty texts are dropped.
    auto warn = [&](const std::string& w) {
        if (!w.empty() && std::find(f.warnings.begin(), f.warnings.end(), w) == f.warnings.end())
            f.warnings.push_back(w);
    };
    for (const std::string& w : s.warnings)
        warn(w);
    for (const std::string& w : wave.warnings)
        warn(w);
    for (const auto& r : in.file.Records())
        warn(in.file.Warning(r));
    m->channelNames = ChannelNames(s, wave, in.channels);
    m->bextOriginator = b.originator;
    m->timeReferenceText = TimeReferenceTimecode(wave, s);
    m->scene = x.scene;
    m->take = x.take;
    // Reads like "pcm24, 48000 Hz, 1 channel, RIFF"; the layout is added only when the mask is not
    // 0.
    m->formatText = f.sampleType + ", " + std::to_string(WholeHertz(in.rate)) + " Hz, " +
                    std::to_string(f.channels) + (f.channels == 1 ? " channel" : " channels") +
                    (f.channelMask != 0 ? " (" + ChannelLayoutName(f.channelMask) + ")" : "") +
                    ", " + (f.container.empty() ? "?" : f.container);
}

void ReadMeasures(DeliveryMeasure* m) {
    DeliveryFacts& f = m->facts;
    double peak = 0;
    // At least 1, so that a file without frames does not divide by zero below.
    const double count = double(m->frames > 0 ? m->frames : 1);
    for (const ChannelLevels& l : m->levels) {
        peak = std::max(peak, l.peak);
        f.clippedSamples += l.clipped;
        // The sign is dropped for each channel before comparing, so opposite offsets cannot
        // cancel. Sums of 480 and -960 over 48000 frames are 0.01 and 0.02, and 0.02 is kept.
        f.dcOffset = std::max(f.dcOffset, fabs(l.sum / count));
    }
    f.samplePeak = Decibels(peak);
    // A peak above 0 whose level is not finite is kept as infinity, so that it is not taken for
    // silence.
    if (!std::isfinite(f.samplePeak))
        f.samplePeak = peak > 0 ? INFINITY : NAN; // silence has no peak level
    if (m->measuredLoudness) {
        f.integrated = m->loudness.integrated;
        f.loudnessRange = m->loudness.range;
        f.truePeak = m->loudness.maxTruePeak;
        f.maxMomentary = m->loudness.maxMomentary;
        f.maxShortTerm = m->loudness.maxShortTerm;
        // Loudness channels count from 1, so channel 2 takes channelNames[1]; a number outside the
        // list leaves the name as it was.
        for (ChannelLoudness& c : m->loudness.channels)
            if (c.channel >= 1 && c.channel <= m->channelNames.size())
                c.name = m->channelNames[c.channel - 1];
    }
}

} // namespace

// `m` should be new for each file: warnings, track names and the clipped count are added to what
// it already holds.
int MeasureForDelivery(hostsdk::Plugin& plugin, const char* command, const std::string& path,
                       bool loudness, uint32_t thumbnailColumns, DeliveryMeasure* m) {
    Input in(plugin);
    int status = OpenInput(command, path, hostsdk::HostFile::kReadOnly, true, &in);
    if (status != kExitOk)
        return status;
    // A result below 0 means the file goes on; `status` is set again by OnePass before it is next
    // read.
    if ((status = RefuseNoFramesFromAudio(command, in)) >= 0)
        return status;
    const WaveFacts wave = ReadFacts(in.path, in.scan);
    ReadHeaderFacts(in, wave, m);
    m->frames = in.frames;
    // The first record's sample type sets the scale for both the levels and the envelope, so there
    // must be at least one record here.
    const float fullScale = FullScale(in.file.Records().front().sampleType);
    m->levels.assign(in.channels, ChannelLevels());
    std::unique_ptr<LoudnessMeter> meter;
    // The meter is made only for a positive rate; otherwise measuredLoudness is not set here and
    // ReadMeasures leaves the loudness facts alone.
    if (loudness && in.rate > 0)
        meter.reset(new LoudnessMeter(
            in.channels, in.rate,
            LoudnessWeights(in.channels, in.scan.extensible ? in.scan.channelMask : 0)));
    if (thumbnailColumns > 0)
        m->envelope.reset(new Envelope(in.channels, thumbnailColumns, in.frames, fullScale, true));
    // Counts the frames of earlier blocks, so that each Take is told where its block starts; it
    // moves on only after every channel has used it.
    int64_t position = 0;
    status = OnePass(command, in, true, 0, in.frames,
                     [&](const std::vector<const float*>& planes, uint32_t n) {
                         for (size_t c = 0; c < planes.size(); ++c)
                             m->levels[c].Take(planes[c], n, position, fullScale);
                         if (meter)
                             meter->Add(planes, n);
                         if (m->envelope)
                             m->envelope->Take(planes, n);
                         position += n;
                     });
    if (meter) {
        // Finished on every path: its workers must be joined before the meter goes.
        m->loudness = meter->Finish();
        // Loudness from a pass that stopped early covers part of the file, so it is not marked as
        // measured.
        m->measuredLoudness = status == kExitOk;
    }
    if (status != kExitOk)
        return status;
    if (m->envelope)
        m->envelope->Finish();
    ReadMeasures(m);
    return kExitOk;
}

} // namespace cli
