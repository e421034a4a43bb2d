/*
 * Decodes a range of frames into one reused block of channel planes and hands each filled request
 * to the sink. Two lists point into that block: one grouped by record, for the importer to fill,
 * and a flat one for the sink. The sink has to use or copy the samples before it returns, as the
 * next request overwrites them. An interrupt is looked for between requests.
 */
#include "measure/pass.h"

#include <algorithm>

namespace cli {
namespace {

constexpr uint32_t kPassFrames = 65536;
// The planes of one request stay within the processor's cache (see decode's request).
constexpr uint64_t kPassBufferBytes = 1u << 20;

} // namespace

int OnePass(const char* command, Input& in, bool quiet, int64_t start, int64_t frames,
            const PlanesSink& take) {
    const uint32_t channels = in.channels;
    // Four bytes per sample: 2 channels would allow 131072 frames and are held to 65536, 8
    // channels get 32768, and 2048 channels would get 128 but are raised to 256.
    const uint32_t n0 = uint32_t(std::max<uint64_t>(
        256, std::min<uint64_t>(kPassFrames, kPassBufferBytes / (uint64_t(channels) * 4))));
    std::vector<float> planes(size_t(n0) * channels);
    std::vector<std::vector<float*>> pointers;
    std::vector<const float*> all;
    uint32_t first = 0;
    for (const auto& r : in.file.Records()) {
        std::vector<float*> each;
        for (uint32_t c = 0; c < r.presentedChannels; ++c) {
            each.push_back(&planes[size_t(first + c) * n0]);
            all.push_back(each.back());
        }
        pointers.push_back(each);
        first += r.presentedChannels;
    }
    Progress progress(frames, !quiet);
    CatchInterrupts();
    const int64_t end = start + frames;
    int64_t position = in.sequentialOnly ? 0 : start;
    while (position < end && InterruptSignal() == 0) {
        // A request ends at `start` at the latest, so none holds both dropped and wanted frames.
        // With start at 100000 and 65536 frames a request, a sequential stream drops 65536, then
        // 34464, and the sink's first frame is exactly 100000.
        uint32_t n =
            uint32_t(std::min<int64_t>(n0, position < start ? start - position : end - position));
        const auto& records = in.file.Records();
        for (size_t i = 0; i < records.size(); ++i) {
            int32_t result = in.file.Import(records[i], position, n, pointers[i].data());
            if (result != hostsdk::ResultNoError) {
                progress.Finish();
                Error(command, in.path + ": cannot decode: the importer failed at frame " +
                                   std::to_string(position) + ResultTag(result));
                return kExitDamaged;
            }
        }
        if (position >= start) {
            take(all, n);
            progress.Update(position + n - start);
        }
        position += n;
    }
    progress.Finish();
    if (int signal = InterruptSignal()) {
        Error(command, "interrupted");
        return kExitInterrupted + signal;
    }
    return kExitOk;
}

} // namespace cli
