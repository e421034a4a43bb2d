// The one message format on stderr and the texts that messages and JSON share.
#include "commands.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace cli {

// -- messages

namespace {

// The capture of the thread that runs one of several files, or null.
thread_local Capture* gCapture = nullptr;
// The first failure to write standard output, as errno; 0 while every write went through.
std::atomic<int> gStdoutError{0};

} // namespace

void ToStderr(const std::string& line) {
    if (gCapture != nullptr)
        gCapture->err += line;
    else
        fputs(line.c_str(), stderr);
}

CaptureScope::CaptureScope(Capture* capture) : previous_(gCapture) {
    gCapture = capture;
}

CaptureScope::~CaptureScope() {
    gCapture = previous_;
}

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (gCapture != nullptr) {
        va_list again;
        va_copy(again, args);
        char small[512];
        int n = vsnprintf(small, sizeof small, format, args);
        if (n >= 0 && size_t(n) < sizeof small) {
            gCapture->out.append(small, size_t(n));
        } else if (n >= 0) {
            std::string big(size_t(n) + 1, '\0');
            vsnprintf(&big[0], big.size(), format, again);
            gCapture->out.append(big.data(), size_t(n));
        }
        va_end(again);
    } else if (vprintf(format, args) < 0) {
        NoteStdoutError(errno);
    }
    va_end(args);
}

void WriteStdout(const std::string& bytes) {
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        NoteStdoutError(errno);
}

void NoteStdoutError(int error) {
#if defined(_WIN32)
    // The C library leaves errno at 0 for the system's error of the failed write.
    if (error == 0) {
        const DWORD system = GetLastError();
        if (system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE ||
            system == ERROR_PIPE_NOT_CONNECTED)
            error = EPIPE;
        else if (system == ERROR_DISK_FULL || system == 39) // 39: ERROR_HANDLE_DISK_FULL
            error = ENOSPC;
    }
#endif
    int none = 0;
    gStdoutError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

int StdoutError() {
    return gStdoutError.load();
}

void Error(const char* command, const std::string& text) {
    ToStderr(std::string("sondrel ") + command + ": " + text + "\n");
}

void Warning(const char* command, const std::string& text) {
    ToStderr(std::string("sondrel ") + command + ": warning: " + text + "\n");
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

std::string OutputName(const std::string& path) {
    return path == "-" ? "standard output" : path;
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

// The length of the valid UTF-8 sequence at `s` (of `n` bytes left), or 0.
size_t Utf8SequenceAt(const unsigned char* s, size_t n) {
    const unsigned char b = s[0];
    size_t extra;
    uint32_t c, minimum;
    if ((b & 0xE0) == 0xC0)
        extra = 1, c = b & 0x1F, minimum = 0x80;
    else if ((b & 0xF0) == 0xE0)
        extra = 2, c = b & 0x0F, minimum = 0x800;
    else if ((b & 0xF8) == 0xF0)
        extra = 3, c = b & 0x07, minimum = 0x10000;
    else
        return 0;
    if (extra >= n)
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        if ((s[k] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[k] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return extra + 1;
}

// JSON holds Unicode: valid UTF-8 goes as it is; a byte that is not part of it (a file name
// in another encoding) goes as the escape of the lone surrogate U+DC00 + byte, the mapping
// that file names take to the importer, so that a reader can get the bytes back.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            const size_t n = Utf8SequenceAt(s + i, text.size() - i);
            if (n == 0) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", 0xDC00 + c);
                out += escaped;
            } else {
                out.append(text, i, n);
                i += n - 1;
            }
        } else if (c == '"' || c == '\\') {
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
