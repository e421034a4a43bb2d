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
    // The name's bytes as the file functions take them: lone surrogates U+DC80..U+DCFF stand
    // for bytes that are not UTF-8, the rest is UTF-8.
    std::string narrow;
    const auto* wide = reinterpret_cast<LPCWSTR>(path.data());
    for (size_t i = 0, run = 0; i <= path.size(); ++i) {
        const bool escape = i < path.size() && path[i] >= 0xDC80 && path[i] <= 0xDCFF &&
                            (i == 0 || path[i - 1] < 0xD800 || path[i - 1] > 0xDBFF);
        if (i < path.size() && !escape)
            continue;
        if (i > run) {
            int n = WideCharToMultiByte(CP_UTF8, 0, wide + run, static_cast<int>(i - run), nullptr,
                                        0, nullptr, nullptr);
            if (n <= 0)
                return -1;
            std::string piece(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide + run, static_cast<int>(i - run), &piece[0], n,
                                nullptr, nullptr);
            narrow += piece;
        }
        if (escape)
            narrow += static_cast<char>(path[i] - 0xDC00);
        run = i + 1;
    }
    struct stat st;
    if (stat(narrow.c_str(), &st) != 0)
        return -1;
    uint32_t block = st.st_blksize > 0 ? static_cast<uint32_t>(st.st_blksize) : 4096;
    // A power of two between 512 and 64 KiB, as unbuffered transfers want.
    uint32_t preferred = 512;
    while (preferred < block && preferred < 65536)
        preferred <<= 1;
    *size = preferred;
    return 0;
}

} // namespace Vesk::DiskUtils

#endif
