// Linked into a module that has a DllMain, as the last object of its link (see
// platform_module.h): the loader's attach and detach, whoever loads the module.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
extern "C" int __cxa_atexit(void (*func)(void*), void* arg, void* dso);
extern "C" void* __dso_handle; // this module's: its handlers run at its dlclose or at exit

namespace {

void DetachModule(void* anyAddressInModule) {
    PlatformDetachDllEntry(anyAddressInModule);
}

// Static constructors run in link order, and this object is linked last: every other static
// object of the module exists by now. Their destructors were registered as they were built,
// so the detach registered here runs before any of them, at dlclose as at exit.
struct DllEntryRegistration {
    DllEntryRegistration() {
        if (PlatformAttachDllEntry(this, DllMain))
            __cxa_atexit(DetachModule, this, &__dso_handle);
    }
} registration;

} // namespace
