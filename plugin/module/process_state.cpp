#include "module/process_state.h"

#include <windows.h>

namespace sondrel {

// Order matters: constructed top to bottom, destroyed bottom to top.
ModulePtr ModuleReference;
RequestList freeRequests;
RequestList pendingRequests;
quorvcore::threads::RecursiveMutex ioMutex;

void ReleaseModuleReference() {
    ModuleReference = ModulePtr();
}

} // namespace sondrel

// Runs under the loader lock: after the static objects above exist (attach) and before they
// are destroyed (detach). The result of Create is not examined: without a module object the
// plug-in still loads, and only its format description goes without resources.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        Vesk::Module::Create(instance, sondrel::ModuleReference);
    return TRUE;
}
