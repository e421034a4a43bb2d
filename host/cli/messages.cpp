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

// Scopes can nest: each keeps the capture it replaced and its destructor puts that one back. They
// must therefore end in reverse order, on the thread that made them, since gCapture is per thread.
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
        // The first vsnprintf uses up args, so the second attempt for long text needs its own
        // copy, taken beforehand.
        va_list again;
        va_copy(again, args);
        char small[512];
        int n = vsnprintf(small, sizeof small, format, args);
        // vsnprintf answers the length without the terminator: 511 characters fit in small, 512
        // need the larger buffer. A negative answer adds nothing.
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

// Goes straight to stdout even while the thread has a capture, unlike Print.
void WriteStdout(const std::string& bytes) {
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        NoteStdoutError(errno);
}

void NoteStdoutError(int error) {
    int none = 0;
    // The exchange succeeds only from 0, so a later failure cannot replace the first. As 0 stands
    // for no failure, an unset errno is stored as EIO.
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
    // Rounding to whole milliseconds comes first so that it carries into the larger fields:
    // 59.9996 gives 60000 ms and "0:01:00.000", never 60 in the seconds field. 3661.5 gives
    // "1:01:01.500".
    long long ms = llround(seconds * 1000);
    char text[48];
    snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
             ms / 1000 % 60, ms % 1000);
    return text;
}
} // namespace cli
