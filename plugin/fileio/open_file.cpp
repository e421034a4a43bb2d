// OpenFile (selector 39): makes the file object that the host then holds as the open file.
#include "entry/handlers.h"
#include "fileio/cached_file.h"

#include <hostsdk/records/suites.h>

#include <memory>

namespace sondrel {
namespace {

struct AcquiredSuites {
    uint32_t creator = 0, buffer = 0, bufferInfo = 0, cache = 0;

    HostSuites Typed() const {
        return {Ref<hostsdk::CacheSuite>::FromValue(cache),
                Ref<BufferCreatorSuite>::FromValue(creator), Ref<BufferSuite>::FromValue(buffer),
                Ref<BufferInfoSuite>::FromValue(bufferInfo)};
    }
};

// Follows StandardParameters to the host's SuiteAccess record; false when the host has none.
bool AcquireSuites(Ref<StandardParameters> standardParameters, AcquiredSuites& out) {
    const auto hostCallbacks = Ref<HostCallbacks>::FromValue(
        StandardParameters::HostCallbacksPointer::Get(standardParameters));
    const auto utility = Ref<UtilityCallbacks>::FromValue(
        HostCallbacks::UtilityCallbacksPointer::Get(hostCallbacks));
    auto getSuiteAccess = reinterpret_cast<GetSuiteAccessFunction>(
        AsPointer<void>(UtilityCallbacks::GetSuiteAccess::Get(utility)));
    const Ref<SuiteAccess> access(getSuiteAccess != nullptr ? getSuiteAccess() : nullptr);
    if (access.IsNull())
        return false;
    auto acquire = reinterpret_cast<AcquireSuiteFunction>(
        AsPointer<void>(SuiteAccess::AcquireSuite::Get(access)));
    if (acquire == nullptr)
        return false;
    // The order is the host's expectation; results are not examined, the slots are.
    acquire(BufferCreatorSuite::kName, BufferCreatorSuite::kVersion, &out.creator);
    acquire(BufferSuite::kName, BufferSuite::kVersion, &out.buffer);
    acquire(BufferInfoSuite::kName, BufferInfoSuite::kVersion, &out.bufferInfo);
    acquire(CacheSuite::kName, CacheSuite::kVersion, &out.cache);
    return true;
}

} // namespace

ResultCode OpenFile(Ref<StandardParameters> standardParameters, uint32_t* fileHandleSlot,
                    Ref<FileAccessRecord> fileAccessRecord) {
    if (standardParameters.IsNull() || fileHandleSlot == nullptr || fileAccessRecord.IsNull())
        return ResultCannotOpen;
    // Every block read needs all four suites: without them nothing is opened.
    AcquiredSuites suites;
    if (!AcquireSuites(standardParameters, suites) || suites.creator == 0 || suites.buffer == 0 ||
        suites.bufferInfo == 0 || suites.cache == 0)
        return ResultCannotOpen;
    auto* pathText = AsPointer<const char16_t>(FileAccessRecord::Path::Get(fileAccessRecord));
    if (pathText == nullptr)
        return ResultCannotOpen;

    // Held here until the host's slot has it: anything that throws on the way (the path's
    // copy, the request pool) frees it, and the export answers 4.
    auto file = std::make_unique<CachedFile>();
    {
        HostString path(pathText);
        file->Initialize(path, FileAccessRecord::CacheKey::Get(fileAccessRecord), suites.Typed(),
                         kBlockSize);
    }
    const bool readWrite = FileAccessRecord::AccessMode::Get(fileAccessRecord) == 1;
    DWORD access = readWrite ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    DWORD share = readWrite ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
    if (file->Open(access, share) != ResultNoError) {
        // Never counted among the open files: its handles are closed by Close, which
        // uncounts only what Open counted.
        file->Close();
        return ResultCannotOpen;
    }
    *fileHandleSlot = FromPointer(file.release());
    return ResultNoError;
}

} // namespace sondrel
