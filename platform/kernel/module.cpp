// Modules over dlopen, with the Windows loader's order of events: a module's DllMain sees
// DLL_PROCESS_ATTACH once its static objects exist, and DLL_PROCESS_DETACH before they are
// destroyed, whoever loads it (LoadLibraryW or a bare dlopen; see dll_glue.cpp). An HMODULE
// is the module's base address, as on Windows.
#include <windows.h>

#include "unicode.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ModuleInfo {
    std::string path;
    void* dlHandle = nullptr;
    int loadCount = 0;
    PDLL_ENTRY entry = nullptr;
    bool attached = false;
    bool refused = false; // its DllMain answered FALSE to the attach
    std::vector<PLATFORM_RESOURCE> resources;
};

// The loader lock: held while modules are looked up, attached and detached, as on Windows.
std::recursive_mutex& LoaderLock() {
    static auto* lock = new std::recursive_mutex; // never destroyed: used during exit
    return *lock;
}

std::map<void*, ModuleInfo>& Modules() {
    static auto* modules = new std::map<void*, ModuleInfo>;
    return *modules;
}

void* BaseOf(const void* address) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

void* BaseOfHandle(void* dlHandle) {
    link_map* map = nullptr;
    if (dlinfo(dlHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return nullptr;
    return BaseOf(map->l_ld);
}

ModuleInfo* Find(HMODULE module) {
    auto& modules = Modules();
    auto it = modules.find(module);
    return it == modules.end() ? nullptr : &it->second;
}

void Detach(void* base, ModuleInfo& info) {
    if (info.attached && info.entry != nullptr) {
        info.attached = false;
        info.entry(static_cast<HINSTANCE>(base), DLL_PROCESS_DETACH, nullptr);
    }
}

std::string ExecutableDirectory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

bool SameName(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a >= u'a' && *a <= u'z' ? static_cast<char16_t>(*a - 32) : *a;
        char16_t y = *b >= u'a' && *b <= u'z' ? static_cast<char16_t>(*b - 32) : *b;
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}

bool Matches(const char16_t* text, unsigned short id, LPCWSTR wanted) {
    if (IS_INTRESOURCE(wanted))
        return text == nullptr &&
               id == static_cast<unsigned short>(reinterpret_cast<ULONG_PTR>(wanted));
    return text != nullptr && SameName(text, wanted);
}

} // namespace

WINBASEAPI BOOL PlatformAttachDllEntry(const void* anyAddressInModule, PDLL_ENTRY entry) {
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    void* base = BaseOf(anyAddressInModule);
    if (base == nullptr || entry == nullptr)
        return FALSE;
    ModuleInfo& info = Modules()[base];
    if (info.attached)
        return FALSE;
    info.entry = entry;
    info.attached = true;
    info.refused = false;
    if (!entry(static_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr)) {
        // A DllMain that refuses the attach is detached, as Windows does; LoadLibraryW then
        // unloads it. A bare dlopen cannot be refused: the module stays, detached.
        Detach(base, info);
        info.refused = true;
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI void PlatformDetachDllEntry(const void* anyAddressInModule) {
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    void* base = BaseOf(anyAddressInModule);
    ModuleInfo* info = Find(base);
    if (info == nullptr)
        return;
    Detach(base, *info);
    // The module is going: its registrations (resources in its image) go with it.
    Modules().erase(base);
}

WINBASEAPI void PlatformRegisterResources(const void* anyAddressInModule,
                                          const PLATFORM_RESOURCE* resources, unsigned count) {
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    if (void* base = BaseOf(anyAddressInModule))
        Modules()[base].resources.assign(resources, resources + count);
}

WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    std::string path;
    if (!platform::PathToUtf8(lpLibFileName, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Like Windows, a bare file name is looked for beside the executable first.
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    void* handle = nullptr;
    if (path.find('/') == std::string::npos) {
        std::string besideExe = ExecutableDirectory() + path;
        handle = dlopen(besideExe.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr)
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* base = BaseOfHandle(handle);
    if (base == nullptr) {
        dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // dlopen has run the module's static constructors, and with them its attach.
    ModuleInfo& info = Modules()[base];
    if (info.refused) {
        Modules().erase(base);
        dlclose(handle);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if (info.loadCount > 0)
        dlclose(handle); // one dlopen reference per module is enough; we count loads here
    else
        info.dlHandle = handle, info.path = path;
    ++info.loadCount;
    return static_cast<HMODULE>(base);
}

WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    ModuleInfo* info = Find(hLibModule);
    if (info == nullptr || info->loadCount <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--info->loadCount > 0)
        return TRUE;
    void* handle = info->dlHandle;
    info->dlHandle = nullptr;
    // If this was the last reference, the module's detach runs inside dlclose, before its
    // static objects go, and forgets the module (`info` is gone then). If something else
    // still holds the library, it stays attached and a later load finds it again.
    dlclose(handle);
    return TRUE;
}

WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    ModuleInfo* info = Find(hModule);
    if (info == nullptr || info->dlHandle == nullptr || lpProcName == nullptr ||
        IS_INTRESOURCE(lpProcName)) {
        SetLastError(info == nullptr ? ERROR_MOD_NOT_FOUND : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(info->dlHandle, lpProcName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName == nullptr) {
        void* self = dlopen(nullptr, RTLD_NOW);
        void* base = BaseOfHandle(self);
        return static_cast<HMODULE>(base);
    }
    std::string name;
    if (!platform::PathToUtf8(lpModuleName, name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    for (auto& [base, info] : Modules()) {
        if (info.dlHandle == nullptr)
            continue;
        const std::string& p = info.path;
        if (p == name ||
            (p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0 &&
             p[p.size() - name.size() - 1] == '/'))
            return static_cast<HMODULE>(base);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(LoaderLock());
        if (hModule == nullptr) {
            char buffer[4096];
            ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
            if (n > 0)
                path.assign(buffer, static_cast<size_t>(n));
        } else if (ModuleInfo* info = Find(hModule)) {
            path = info->path;
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::u16string wide;
    platform::Utf8ToUtf16(path.data(), path.size(), wide);
    if (nSize == 0)
        return 0;
    // Windows truncates, terminates and reports ERROR_INSUFFICIENT_BUFFER.
    DWORD n = wide.size() < nSize ? static_cast<DWORD>(wide.size()) : nSize - 1;
    memcpy(lpFilename, wide.data(), n * sizeof(WCHAR));
    lpFilename[n] = 0;
    if (n < wide.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    return n;
}

WINBASEAPI HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                        WORD wLanguage) {
    if (hModule == nullptr)
        hModule = GetModuleHandleW(nullptr);
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    ModuleInfo* info = Find(hModule);
    if (info == nullptr || info->resources.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false;
    const PLATFORM_RESOURCE* anyLanguage = nullptr;
    for (const PLATFORM_RESOURCE& r : info->resources) {
        if (!Matches(r.typeName, r.typeId, lpType))
            continue;
        typeSeen = true;
        if (!Matches(r.name, r.nameId, lpName))
            continue;
        if (r.language == wLanguage)
            return const_cast<PLATFORM_RESOURCE*>(&r);
        if (anyLanguage == nullptr)
            anyLanguage = &r;
    }
    if (anyLanguage != nullptr)
        return const_cast<PLATFORM_RESOURCE*>(anyLanguage);
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

WINBASEAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return FindResourceExW(hModule, lpType, lpName, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<unsigned char*>(static_cast<PLATFORM_RESOURCE*>(hResInfo)->data);
}

WINBASEAPI DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    if (hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<PLATFORM_RESOURCE*>(hResInfo)->size;
}

WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}
