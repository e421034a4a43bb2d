// Handlers whose selectors are not served yet: they answer as a selector without a case.
// Each one leaves this file when its feature is built.
#include "entry/handlers.h"

namespace sondrel {

ResultCode OpenFile(void*, uint32_t*, void*) {
    return ResultUnsupportedSelector;
}
ResultCode CloseFile(uint32_t*, WaveFileRecord*) {
    return ResultUnsupportedSelector;
}
ResultCode DisposeFile(uint32_t*, WaveFileRecord*) {
    return ResultUnsupportedSelector;
}
ResultCode GetFileInfo(void*, void*) {
    return ResultUnsupportedSelector;
}
ResultCode GetFileWarning(void*) {
    return ResultUnsupportedSelector;
}
ResultCode GetMetadata(uint32_t, void*) {
    return ResultUnsupportedSelector;
}
ResultCode SetMetadata(uint32_t, void*) {
    return ResultUnsupportedSelector;
}
ResultCode GetTimecode(uint32_t, void*) {
    return ResultUnsupportedSelector;
}
ResultCode SetTimecode(uint32_t, void*) {
    return ResultUnsupportedSelector;
}
ResultCode QueryTrim(void*, void*) {
    return ResultUnsupportedSelector;
}
ResultCode TrimFile(void*, void*) {
    return ResultUnsupportedSelector;
}

} // namespace sondrel
