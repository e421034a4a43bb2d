// Records shared by every call: the standard parameters and the way from them to the host's
// suites, the Startup record, and the FileAccessRecord that describes one file.
#pragma once

#include "../packed.h"

namespace hostsdk {

// Passed as the second argument of every xImportEntry call. Only OpenFile reads it.
struct StandardParameters {
    static constexpr size_t kSize = 12;
    using HostCallbacksPointer = Field<StandardParameters, 8, uint32_t>; // -> HostCallbacks
};

struct HostCallbacks {
    static constexpr size_t kSize = 20;
    using UtilityCallbacksPointer = Field<HostCallbacks, 16, uint32_t>; // -> UtilityCallbacks
};

// GetSuiteAccess: a plain function without arguments; returns the SuiteAccess record, or
// null when no suites are available.
using GetSuiteAccessFunction = void* (*)();

struct UtilityCallbacks {
    static constexpr size_t kSize = 32;
    using GetSuiteAccess = Field<UtilityCallbacks, 28, uint32_t>; // GetSuiteAccessFunction
};

// AcquireSuite(name, version, slot): writes the address of the named suite (a table of
// plain functions) into *slot. Its result is not examined.
using AcquireSuiteFunction = int32_t (*)(const char* name, int32_t version, uint32_t* slot);

struct SuiteAccess {
    static constexpr size_t kSize = 4;
    using AcquireSuite = Field<SuiteAccess, 0, uint32_t>; // AcquireSuiteFunction
};

// param1 of Startup. The plug-in writes 1 into both fields and touches nothing else.
struct StartupRecord {
    static constexpr size_t kSize = 76;
    using Field68 = Field<StartupRecord, 68, uint32_t>; // out: 1
    using Field72 = Field<StartupRecord, 72, uint32_t>; // out: 1
};

// Describes one file: param2 of OpenFile, param1 of GetFileInfo and TrimFile.
struct FileAccessRecord {
    static constexpr size_t kSize = 36;
    using Path = Field<FileAccessRecord, 8, uint32_t>; // in: zero-terminated UTF-16 path
    using FileHandle =
        Field<FileAccessRecord, 12, uint32_t>; // in (GetFileInfo): the file handle value
    using AccessMode =
        Field<FileAccessRecord, 28, int32_t>; // in (OpenFile): 1 read+write, else read
    using CacheKey =
        Field<FileAccessRecord, 32, uint32_t>; // in (OpenFile): names the file in the cache
};

// The host's per-file slot: the file handle value, or this once the file is closed.
constexpr uint32_t kClosedFileHandle = 0xFFFFFFFFu;

} // namespace hostsdk
