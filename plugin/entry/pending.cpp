// Handlers whose selectors are not served yet: they answer as a selector without a case.
// Each one leaves this file when its feature is built.
#include "entry/handlers.h"

namespace sondrel {

ResultCode ImportAudio(uint32_t, void*) {
    return ResultUnsupportedSelector;
}
ResultCode ImportAudioSequential(uint32_t, void*) {
    return ResultUnsupportedSelector;
}
ResultCode ResetSequentialRead(void*) {
    return ResultUnsupportedSelector;
}

} // namespace sondrel
