/*
 * Tests and joins paths with system calls and byte comparisons, keeping no state between calls.
 * NamedLikeWave judges the name alone, through LowerAscii, while LooksLikeWave opens the file and
 * reads its head, so the two can disagree about one path.
 */
#include "io/paths.h"

#include "commands.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace cli {

bool IsFolder(const std::string& path) {
#if defined(_WIN32)
    std::u16string wide = hostsdk::Utf8ToUtf16(path);
    DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
    // A slash is used only when the folder has one and no backslash: "C:/a" joins with '/', while
    // "C:\a/b" and a plain "takes" join with '\'.
    const char separator =
        folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos ? '/'
                                                                                        : '\\';
    const bool ends = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
#else
    const char separator = '/';
    const bool ends = !folder.empty() && folder.back() == '/';
#endif
    return ends ? folder + name : folder + separator + name;
}

std::string LowerAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return out;
}

bool NamedLikeWave(const std::string& name) {
    const std::string lower = LowerAscii(name);
    auto endsWith = [&](const char* suffix) {
        const std::string s = suffix;
        // The size test is strict, so a name that is nothing but ".wav" does not count.
        return lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".wav") || endsWith(".bwf");
}

bool LooksLikeWave(const std::string& path) {
    FILE* f = OpenFileUtf8(path, "rb");
    if (f == nullptr)
        return false;
    unsigned char head[12];
    const bool whole = fread(head, 1, sizeof head, f) == sizeof head;
    fclose(f);
    // A file shorter than 12 bytes fails on `whole` before the partly filled buffer is compared.
    // Bytes 4 to 7 hold the size and are not looked at.
    return whole &&
           (memcmp(head, "RIFF", 4) == 0 || memcmp(head, "RF64", 4) == 0 ||
            memcmp(head, "BW64", 4) == 0) &&
           memcmp(head + 8, "WAVE", 4) == 0;
}

} // namespace cli
