/*
 * Chooses a transfer size for a path: a fixed 4096 on Windows, where the path is only checked for
 * being empty, and elsewhere the block size that stat reports, rounded up to a power of two within
 * limits.
 */
#include <VeskFoundation/VeskFoundation.h>

#if defined(_WIN32)

namespace Vesk::DiskUtils {

int GetEfficientDiskBufferSizeFromPath(const quorvcore::UTF16String& path, uint32_t* size) {
    if (path.empty() || size == nullptr)
        return -1;
    // Unbuffered reads need sector alignment; 4096 covers every sector size in use.
    *size = 4096;
    return 0;
}

} // namespace Vesk::DiskUtils

#else

#include <string>
#include <sys/stat.h>

namespace Vesk::DiskUtils {

int GetEfficientDiskBufferSizeFromPath(const quorvcore::UTF16String& path, uint32_t* size) {
    if (path.empty() || size == nullptr)
        return -1;
    std::string narrow;
    // The explicit length leaves the terminator out of `n`; the std::string supplies it for stat.
    int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(path.data()),
                                static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return -1;
    narrow.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(path.data()),
                        static_cast<int>(path.size()), &narrow[0], n, nullptr, nullptr);
    struct stat st;
    if (stat(narrow.c_str(), &st) != 0)
        return -1;
    uint32_t block = st.st_blksize > 0 ? static_cast<uint32_t>(st.st_blksize) : 4096;
    // A power of two between 512 and 64 KiB, as unbuffered transfers want.
    uint32_t preferred = 512;
    // Doubling rounds up until the cap: 5000 gives 8192, 100 stays at 512, and 1 MiB stops at
    // 65536.
    while (preferred < block && preferred < 65536)
        preferred <<= 1;
    *size = preferred;
    return 0;
}

} // namespace Vesk::DiskUtils

#endif
