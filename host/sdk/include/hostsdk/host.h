// The host side of the plug-in interface: loading an importer, the records that lead it to
// the host's suites, and calling its entry point. Used by the command-line host and tests.
//
// Threading: a Host may be called from any thread once set up; RegisterSuite and
// SetSuitesAvailable are set-up calls, made before files are opened.
#pragma once

#include "records/entry.h"
#include "records/result_codes.h"
#include "records/selectors.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace hostsdk {

class Host {
public:
    // The process's host. GetSuiteAccess and AcquireSuite are plain functions, so the records
    // they serve are process-wide, as in a real host.
    static Host& Get();

    // The StandardParameters record to pass with every call.
    void* StandardParametersRecord() { return standardParameters_; }

    // When false, GetSuiteAccess answers null (no suites at all).
    void SetSuitesAvailable(bool available) { suitesAvailable_ = available; }

    // Makes AcquireSuite hand out `table` for (name, version). Later registrations of the
    // same pair replace earlier ones. The four buffer and cache suites (block_cache.h) are
    // registered from the start; RegisterDefaultSuites puts them back after a test's own.
    void RegisterSuite(const char* name, int32_t version, const void* table);
    // The names AcquireSuite was asked for since ClearAcquiredSuites, oldest first: the last
    // kAcquisitionLogCapacity of them. The importer acquires suites with every file it opens
    // and never releases them, so a log of every call would grow as long as the host runs.
    static constexpr size_t kAcquisitionLogCapacity = 64;
    std::vector<std::string> AcquiredSuites() const;
    void ClearAcquiredSuites();

private:
    Host();
    static void* GetSuiteAccess();
    static int32_t AcquireSuite(const char* name, int32_t version, uint32_t* slot);

    struct Suite {
        std::string name;
        int32_t version;
        const void* table;
    };
    alignas(4) unsigned char standardParameters_[StandardParameters::kSize] = {};
    alignas(4) unsigned char hostCallbacks_[HostCallbacks::kSize] = {};
    alignas(4) unsigned char utilityCallbacks_[UtilityCallbacks::kSize] = {};
    alignas(4) unsigned char suiteAccess_[SuiteAccess::kSize] = {};
    bool suitesAvailable_ = true;
    // Files are opened from many threads at once: the suite list and the record of
    // acquisitions are guarded.
    mutable std::mutex lock_;
    std::vector<Suite> suites_;
    // A ring of at most kAcquisitionLogCapacity names; once full, the oldest is at
    // acquiredNext_ and is the next to be replaced.
    std::vector<std::string> acquired_;
    size_t acquiredNext_ = 0;
};

// A loaded importer: LoadLibraryW, GetProcAddress("xImportEntry"), FreeLibrary.
class Plugin {
public:
    Plugin() = default;
    ~Plugin() { Unload(); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Loads the library at `path` (UTF-8). Returns false with `error` set on failure.
    bool Load(const std::string& path, std::string* error = nullptr);
    void Unload();
    bool Loaded() const { return module_ != nullptr; }
    HMODULE Module() const { return module_; }

    int32_t Call(uint32_t selector, uint32_t param1, uint32_t param2) const;
    int32_t Call(uint32_t selector, const void* param1, const void* param2) const {
        return Call(selector, FromPointer(param1), FromPointer(param2));
    }

private:
    HMODULE module_ = nullptr;
    ImportEntry entry_ = nullptr;
};

// Where the plug-in library lies beside the running executable ("sondrel.so" or
// "sondrel.dll"), or the value of SONDREL_PLUGIN when it is set.
std::string DefaultPluginPath();

// UTF-8 <-> the host's UTF-16, for paths handed to the plug-in.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
// A file name for the plug-in. On POSIX a name's bytes that are not valid UTF-8 pass as lone
// surrogates U+DC80..U+DCFF, which the platform's file functions turn back into the bytes;
// on Windows, Utf8ToUtf16.
std::u16string PathToUtf16(const std::string& path);

} // namespace hostsdk
