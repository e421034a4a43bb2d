#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>

#include <stdlib.h>
#include <string.h>

#include <new>

namespace hostsdk {

Host& Host::Get() {
    static Host host;
    return host;
}

// The records point into this object itself, so it must stay where it was built.
Host::Host() {
    StandardParameters::HostCallbacksPointer::Put(standardParameters_, FromPointer(hostCallbacks_));
    HostCallbacks::UtilityCallbacksPointer::Put(hostCallbacks_, FromPointer(utilityCallbacks_));
    UtilityCallbacks::GetSuiteAccess::Put(
        utilityCallbacks_, FromPointer(reinterpret_cast<void*>(&Host::GetSuiteAccess)));
    SuiteAccess::AcquireSuite::Put(suiteAccess_,
                                   FromPointer(reinterpret_cast<void*>(&Host::AcquireSuite)));
    // The buffer and cache suites over the process's block cache; tests may replace them.
    RegisterDefaultSuites(*this);
}

// Answers null while suitesAvailable_ is off, so the plugin finds no way to the suites.
void* Host::GetSuiteAccess() {
    Host& host = Get();
    return host.suitesAvailable_ ? host.suiteAccess_ : nullptr;
}

int32_t Host::AcquireSuite(const char* name, int32_t version, uint32_t* slot) {
    Host& host = Get();
    std::lock_guard<std::mutex> guard(host.lock_);
    const char* asked = name != nullptr ? name : "";
    // A plain function called by the importer: nothing may unwind out of it, and the log
    // is only a witness, so a name that cannot be stored is left out of it.
    try {
        if (host.acquired_.size() < kAcquisitionLogCapacity) {
            host.acquired_.push_back(asked);
        } else {
            host.acquired_[host.acquiredNext_] = asked; // reuses the oldest entry's storage
            host.acquiredNext_ = (host.acquiredNext_ + 1) % kAcquisitionLogCapacity;
        }
    } catch (const std::bad_alloc&) {
    }
    for (const Suite& suite : host.suites_) {
        if (name != nullptr && suite.name == name && suite.version == version) {
            if (slot != nullptr)
                *slot = FromPointer(suite.table);
            return 0;
        }
    }
    if (slot != nullptr)
        *slot = 0;
    return -1;
}

// Unrolls the ring, oldest first: entries [e, b, c, d] with acquiredNext_ at 1 give b, c, d, e.
// Until the log is full acquiredNext_ is 0 and the second part is empty.
std::vector<std::string> Host::AcquiredSuites() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> inOrder(acquired_.begin() + long(acquiredNext_), acquired_.end());
    inOrder.insert(inOrder.end(), acquired_.begin(), acquired_.begin() + long(acquiredNext_));
    return inOrder;
}

void Host::ClearAcquiredSuites() {
    std::lock_guard<std::mutex> guard(lock_);
    acquired_.clear();
    // Left as it was, this position could lie past the end of the emptied log.
    acquiredNext_ = 0;
}

// Stores the table's address, so the table must outlive its registration. The same name and
// version replaces the earlier table.
void Host::RegisterSuite(const char* name, int32_t version, const void* table) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Suite& suite : suites_) {
        if (suite.name == name && suite.version == version) {
            suite.table = table;
            return;
        }
    }
    suites_.push_back(Suite{name, version, table});
}

// Lets go of the previous plugin first, even if the new one then fails. After a failure nothing is
// loaded.
bool Plugin::Load(const std::string& path, std::string* error) {
    Unload();
    std::u16string wide = Utf8ToUtf16(path);
    module_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    if (module_ == nullptr) {
        if (error != nullptr)
            *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    entry_ = reinterpret_cast<ImportEntry>(
        reinterpret_cast<void*>(GetProcAddress(module_, "xImportEntry")));
    if (entry_ == nullptr) {
        if (error != nullptr)
            *error = path + " has no xImportEntry";
        Unload();
        return false;
    }
    return true;
}

void Plugin::Unload() {
    if (module_ != nullptr)
        FreeLibrary(module_);
    module_ = nullptr;
    entry_ = nullptr;
}

// Needs a loaded plugin, since entry_ is called as it stands.
int32_t Plugin::Call(uint32_t selector, uint32_t param1, uint32_t param2) const {
    return entry_(selector, Host::Get().StandardParametersRecord(), param1, param2);
}

std::string DefaultPluginPath() {
    if (const char* overridden = getenv("SONDREL_PLUGIN"))
        return overridden;
    WCHAR buffer[4096];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    std::u16string exe(reinterpret_cast<const char16_t*>(buffer), n);
    // The slash is kept so the file name can follow directly; without one, the bare file name is
    // returned.
    size_t slash = exe.find_last_of(u"/\\");
    std::string dir =
        slash == std::u16string::npos ? std::string() : Utf16ToUtf8(exe.substr(0, slash + 1));
#if defined(_WIN32)
    return dir + "sondrel.dll";
#else
    return dir + "sondrel.so";
#endif
}

// Measures with a first call, then fills a string of that length. The explicit length keeps zero
// bytes inside the text and counts no terminator.
std::u16string Utf8ToUtf16(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return std::u16string();
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                            reinterpret_cast<LPWSTR>(&out[0]), n);
    return out;
}

std::u16string PathToUtf16(const std::string& path) {
#if defined(_WIN32)
    return Utf8ToUtf16(path);
#else
    // Valid UTF-8 as it is; every other byte as the lone surrogate U+DC00 + byte, which the
    // platform's path conversion turns back into that byte.
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(path.data());
    for (size_t i = 0; i < path.size();) {
        const unsigned char b = s[i];
        size_t extra = b < 0x80             ? 0
                       : (b & 0xE0) == 0xC0 ? 1
                       : (b & 0xF0) == 0xE0 ? 2
                       : (b & 0xF8) == 0xF0 ? 3
                                            : 9;
        if (extra != 9 && i + extra < path.size()) {
            int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data() + i,
                                        static_cast<int>(extra + 1), nullptr, 0);
            if (n > 0) {
                std::u16string piece(static_cast<size_t>(n), u'\0');
                MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data() + i,
                                    static_cast<int>(extra + 1),
                                    reinterpret_cast<LPWSTR>(&piece[0]), n);
                out += piece;
                i += extra + 1;
                continue;
            }
        }
        out += static_cast<char16_t>(0xDC00 + b);
        ++i;
    }
    return out;
#endif
}

// Measures and fills like Utf8ToUtf16, but n counts bytes: one UTF-16 unit can need three.
std::string Utf16ToUtf8(const std::u16string& text) {
    if (text.empty())
        return std::string();
    auto* wide = reinterpret_cast<LPCWSTR>(text.data());
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), &out[0], n, nullptr,
                            nullptr);
    return out;
}

} // namespace hostsdk
