/*
 * Empties the process-wide module reference and reports completion; the request lists and mutex
 * stay until unload.
 */
#include "entry/handlers.h"
#include "module/process_state.h"

namespace sondrel {

ResultCode Shutdown() {
    ReleaseModuleReference();
    return ResultDone;
}

} // namespace sondrel
