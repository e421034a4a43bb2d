/*
 * Wraps a library handle so that its resources can be found by number and type, and counts the
 * wrappers alive and ever created. Create is the way in, as the constructor is private. The handle
 * is borrowed: destroying a Module does not unload the library.
 */
#include <VeskFoundation/VeskFoundation.h>

#include <atomic>

namespace Vesk {

static std::atomic<long> liveModules{0};
static std::atomic<long> createdModules{0};

Module::Module(HINSTANCE instance) : instance_(instance) {
    ++liveModules;
    ++createdModules;
}

Module::~Module() {
    --liveModules;
}

long Module::LiveCount() {
    return liveModules.load();
}
long Module::CreatedCount() {
    return createdModules.load();
}

int Module::Create(HINSTANCE instance, ObjectPtr<Module, AtomicValue>& out) {
    if (instance == nullptr)
        return -1;
    // Adopt leaves the new object with a count of 1, held by `out`, and releases whatever `out`
    // held before.
    out.Adopt(new Module(instance));
    return 0;
}

void* Module::LoadResourceData(int id, const quorvcore::UTF16String& type, uint32_t* length) {
    quorvcore::UTF16String typeName(type); // zero-terminated copy for the Win32 call
    HRSRC info = FindResourceW(static_cast<HMODULE>(instance_), MAKEINTRESOURCEW(id),
                               reinterpret_cast<LPCWSTR>(typeName.c_str()));
    if (info == nullptr)
        return nullptr;
    HGLOBAL loaded = LoadResource(static_cast<HMODULE>(instance_), info);
    void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    // The size is written only once the data is in hand, so a failed lookup leaves `*length` as it
    // was.
    if (data != nullptr && length != nullptr)
        *length = SizeofResource(static_cast<HMODULE>(instance_), info);
    return data;
}

// Resource data lives in the image for as long as the module is loaded: nothing to free.
void Module::ReleaseResourceData(void*) {}

} // namespace Vesk
