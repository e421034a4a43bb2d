// The progress bar on stderr.
#include "commands.h"

#include <stdio.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

// -- progress

bool Progress::Terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// Requiring a total above 0 also keeps Update from dividing by zero.
Progress::Progress(int64_t total, bool enabled)
    : total_(total), enabled_(enabled && total > 0 && Terminal()) {}

void Progress::Update(int64_t done) {
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    // The first call and one that reaches the total draw however soon they come; others wait until
    // 100 ms have passed.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_)
        return;
    last_ = now;
    shown_ = true;
    int percent = int(done * 100 / total_);
    // With 50 of 200 done this is 10 marks, 30 spaces and 25%.
    int filled = int(done * 40 / total_);
    fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
            40 - filled, "", percent);
    fflush(stderr);
}

void Progress::Finish() {
    // 47 columns cover the whole bar: two brackets, 40 cells, a space, three digits and the
    // percent sign.
    if (enabled_ && shown_)
        fprintf(stderr, "\r%*s\r", 47, "");
    shown_ = false;
    enabled_ = false;
}

} // namespace cli
