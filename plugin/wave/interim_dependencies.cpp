// INTERIM, to be deleted when the file object lands: a weak stand-in so that the plug-in
// links meanwhile. The real definition, when linked, replaces it.
#include "fileio/cached_file.h"

// PE has no weak definitions that the linker resolves like ELF's: on Windows the stand-in is
// plain, and goes with this file.
#if defined(_WIN32)
#define SONDREL_INTERIM
#else
#define SONDREL_INTERIM __attribute__((weak))
#endif

namespace sondrel {
SONDREL_INTERIM ResultCode ReadRawFrames(CachedFile*, StreamDescriptor*, int64_t, int32_t, void*,
                                         uint32_t*) {
    return ResultIoError;
}
} // namespace sondrel
