// What the Windows loader and resource compiler do for a DLL, done by hand on POSIX.
//
// On Windows the C runtime's DLL start-up constructs a module's static objects and then calls
// its DllMain with DLL_PROCESS_ATTACH; at unload it calls DllMain with DLL_PROCESS_DETACH and
// then destroys the static objects. The resource compiler links a resource section into the
// image, which FindResourceW searches. Here each module that needs either registers itself
// with kernel32 from a static constructor (platform/kernel/dll_glue.cpp and the source that
// scripts/rc2cpp.py generates from the module's .rc script); LoadLibraryW then calls the
// entry point once dlopen has constructed every static object, and FreeLibrary (or process
// exit) calls it before they are destroyed.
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
WINBASEAPI void PlatformRegisterDllEntry(const void* anyAddressInModule, PDLL_ENTRY entry);
WINBASEAPI void PlatformRegisterResources(const void* anyAddressInModule,
                                          const PLATFORM_RESOURCE* resources, unsigned count);
