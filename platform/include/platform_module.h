// What the Windows loader and resource compiler do for a DLL, done by hand on POSIX.
//
// On Windows the C runtime's DLL start-up constructs a module's static objects and then calls
// its DllMain with DLL_PROCESS_ATTACH; at unload it calls DllMain with DLL_PROCESS_DETACH and
// then destroys the static objects. The resource compiler links a resource section into the
// image, which FindResourceW searches. Here each module that needs either registers itself
// with kernel32 from a static constructor (platform/kernel/dll_glue.cpp and the source that
// scripts/rc2cpp.py generates from the module's .rc script). dll_glue.cpp is linked last, so
// its constructor runs after every other one of the module and attaches it, whichever loader
// (LoadLibraryW or a host's own dlopen) loaded it; it also registers the detach to run at the
// module's dlclose or at exit, before the module's static objects are destroyed.
#pragma once

// One resource as the resource compiler would lay it out. A name or type is either an integer
// id (name == nullptr) or an upper-case text (as Windows stores text resource names).
struct PLATFORM_RESOURCE {
    const char16_t* typeName;
    unsigned short typeId;
    const char16_t* name;
    unsigned short nameId;
    unsigned short language;
    const unsigned char* data;
    unsigned long size;
};

// `anyAddressInModule` is any address inside the registering module; kernel32 finds the
// module's base (its HMODULE, as on Windows) from it.
// Attach: calls `entry` with DLL_PROCESS_ATTACH, once per load of the module. FALSE when it
// refused (it has then seen DLL_PROCESS_DETACH too, and LoadLibraryW fails) or was attached
// already. Detach: DLL_PROCESS_DETACH if attached, then the module's registrations are
// forgotten; called only as the module goes.
WINBASEAPI BOOL PlatformAttachDllEntry(const void* anyAddressInModule, PDLL_ENTRY entry);
WINBASEAPI void PlatformDetachDllEntry(const void* anyAddressInModule);
WINBASEAPI void PlatformRegisterResources(const void* anyAddressInModule,
                                          const PLATFORM_RESOURCE* resources, unsigned count);
