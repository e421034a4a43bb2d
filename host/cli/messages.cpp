// The one message format on stderr and the texts that messages and JSON share.
#include "commands.h"

#include <errno.h>
#include <math.h>
#include <string.h>

namespace cli {

// -- messages

void Error(const char* command, const std::string& text) {
    fprintf(stderr, "sondrel %s: %s\n", command, text.c_str());
}

void Warning(const char* command, const std::string& text) {
    fprintf(stderr, "sondrel %s: warning: %s\n", command, text.c_str());
}

std::string ResultTag(int32_t code) {
    const char* name = hostsdk::ResultName(code);
    return name != nullptr ? std::string(" [") + name + "]"
                           : " [result " + std::to_string(code) + "]";
}

std::string DescribeResult(int32_t code) {
    const char* name = hostsdk::ResultName(code);
    return (name != nullptr ? std::string(name) + " (" : std::string("(")) + std::to_string(code) +
           ")";
}

std::string SystemError(int error) {
    switch (error) {
    // The same words from every C library, so that both builds say the same.
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EISDIR:
        return "Is a directory";
    case ENOSPC:
        return "No space left on device";
    case EROFS:
        return "Read-only file system";
    case EEXIST:
        return "File exists";
    default:
        return strerror(error);
    }
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string DurationText(double seconds) {
    long long ms = llround(seconds * 1000);
    char text[48];
    snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    return text;
}
} // namespace cli
