/*
 * Escapes text for XML and takes paths apart or joins them by their bytes, without asking the file
 * system. The path functions share kSeparators, so the platform's separators are settled in one
 * place. FolderOf keeps the separator it cuts at, so its result followed by FileNameOf's gives the
 * path back.
 */
#include "io/text.h"

namespace cli {
namespace {

#if defined(_WIN32)
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

} // namespace

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and pass
        // for control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&apos;";
        else if (u < 0x20 && c != '\t' && c != '\n' && c != '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    // An empty folder gives the bare name; a separator in front would move it to the root.
    if (folder.empty() || std::string(kSeparators).find(folder.back()) != std::string::npos)
        return folder + name;
    // sizeof counts the closing null, so minus 2 is the last separator listed.
    return folder + kSeparators[sizeof kSeparators - 2] + name; // the system's own separator
}

} // namespace cli
