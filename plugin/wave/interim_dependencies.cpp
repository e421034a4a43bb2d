// INTERIM, to be deleted when the file object lands: a weak stand-in so that the plug-in
// links meanwhile. The real definition, when linked, replaces it.
#include "fileio/cached_file.h"

namespace sondrel {
__attribute__((weak)) ResultCode ReadRawFrames(CachedFile*, StreamDescriptor*, int64_t, int32_t,
                                               void*, uint32_t*) {
    return ResultIoError;
}
} // namespace sondrel
