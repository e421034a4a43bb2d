// One file measured for a delivery: opened through the importer, its header's facts read,
// and its audio decoded once, feeding the levels, the loudness meter and (for the report's
// pictures) the envelope together.
#pragma once

#include "commands.h"
#include "facts/wave_facts.h"
#include "measure/delivery.h"
#include "measure/levels.h"
#include "measure/loudness.h"
#include "measure/waveform_svg.h"

#include <memory>

namespace cli {

struct DeliveryMeasure {
    DeliveryFacts facts;
    std::vector<ChannelLevels> levels;
    std::vector<std::string> channelNames; // the iXML track name or the speaker, per channel
    LoudnessMeasure loudness;
    bool measuredLoudness = false;
    int64_t frames = 0;
    std::unique_ptr<Envelope> envelope; // with `thumbnailColumns`
    // For the report's row: what the file is, in words.
    std::string formatText; // "PCM 24-bit, 48000 Hz, 2 channels"
    std::string bextOriginator, timeReferenceText, scene, take;
};

// Opens, reads and measures `path` for `command`. `loudness` runs the loudness meter;
// `thumbnailColumns` above 0 gathers the envelope. Answers kExitOk, or the file's exit status
// after saying why (the file could not be read: it is judged against nothing).
int MeasureForDelivery(hostsdk::Plugin& plugin, const char* command, const std::string& path,
                       bool loudness, uint32_t thumbnailColumns, DeliveryMeasure* out);

} // namespace cli
