// `sondrel decode --split`: a recorder's poly file as one mono file per channel, as editors
// take them, each named by its iXML track name (else the channel's speaker or number) and
// keeping the take's bext and iXML.
#pragma once

#include "commands.h"
#include "facts/wave_facts.h"

#include <string>
#include <vector>

namespace cli {

// The most files one split writes: each is an open file until the end.
constexpr uint32_t kMaxSplitChannels = 256;

// Decodes frames [start, start + frames) of `in` into one mono float WAVE file per channel in
// the folder `p.Value("-o")`. Answers the exit status, having said why on failure.
int DecodeSplit(const Command& command, const Parsed& p, Input& in, int64_t start, int64_t frames);

// A track name made safe as one file name component on every system: no separators, no
// characters that Windows refuses, no leading dot, no trailing dot or space, at most 120
// bytes (whole UTF-8 characters); "" when nothing is left.
std::string SafeFileName(const std::string& name);
// The names of the channels' files, without folder or extension: STEM_NAME, NAME the iXML
// track name, else the speaker (FL, FR, ...), else the channel's number from 1; names made
// unique (ignoring case) by a suffix.
std::vector<std::string> SplitNames(const std::string& stem, const WaveScan& scan,
                                    const WaveFacts& facts, uint32_t channels);
// The iXML document for the mono file of `channel`: its track list holds that track alone,
// at interleave index 1; the rest of the document as it was.
std::string IxmlForChannel(const std::string& ixml, const WaveFacts& facts, uint32_t channel);

} // namespace cli
