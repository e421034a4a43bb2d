// One pass over a range of a file's frames, as the measuring commands read it: in order, in
// requests of a size that keeps the buffers small, every record of the file gathered into one
// list of channel planes.
#pragma once

#include "commands.h"

#include <functional>
#include <vector>

namespace cli {

using PlanesSink = std::function<void(const std::vector<const float*>&, uint32_t)>;

// Reads frames [start, start + frames) of `in` once, in order, handing each request's channel
// buffers to `take`. A stream that can only be read in order is read from its start, the
// frames before the range dropped. Answers kExitOk, or the status after saying why.
int OnePass(const char* command, Input& in, bool quiet, int64_t start, int64_t frames,
            const PlanesSink& take);

} // namespace cli
