// Linked into a module that has a DllMain: tells the loader about it (see platform_module.h).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

namespace {
struct DllEntryRegistration {
    DllEntryRegistration() { PlatformRegisterDllEntry(this, DllMain); }
} registration;
} // namespace
