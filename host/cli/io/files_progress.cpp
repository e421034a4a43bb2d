/*
 * Counts finished files and their bytes in two atomics that Done raises from any thread, while one
 * thread turns them into a status line on stderr. Draw rewrites the line in place after a carriage
 * return and Clear blanks it; both rely on the widest line shown so far, which is 0 when nothing
 * is on screen.
 */
#include "io/files_progress.h"

#include "commands.h"

#include <stdio.h>

#include <string>

namespace cli {
namespace {

// "0:12", "1:02:03": whole seconds.
std::string WholeSeconds(double seconds) {
    // Rounds to the nearest second: 3723.4 becomes 3723, shown as 1:02:03. Negative, NaN and huge
    // estimates fail the test and show 0:00.
    const long long s = seconds > 0 && seconds < 1e9 ? (long long)(seconds + 0.5) : 0;
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace

FilesProgress::FilesProgress(std::vector<int64_t> sizes)
    : sizes_(std::move(sizes)), start_(std::chrono::steady_clock::now()) {
    for (int64_t s : sizes_)
        total_ += s;
}

bool FilesProgress::Terminal() {
    return Progress::Terminal();
}

void FilesProgress::Done(size_t index) {
    if (sizes_.empty())
        return;
    ++files_;
    if (index < sizes_.size())
        bytes_ += sizes_[index];
}

void FilesProgress::Draw() {
    if (sizes_.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    // A width of 0 means no line is on screen, so the first draw, also after Clear, skips the
    // wait.
    if (shownWidth_ != 0 && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const int64_t bytes = bytes_;
    const size_t files = files_;
    char rate[32] = "";
    char left[48] = "";
    // With no bytes done the rate would be 0, and the time left is divided by it.
    if (seconds > 0.2 && bytes > 0) {
        const double perSecond = double(bytes) / seconds;
        snprintf(rate, sizeof rate, "  %.1f MB/s", perSecond / 1e6);
        snprintf(left, sizeof left, "  %s left",
                 WholeSeconds(double(total_ - bytes) / perSecond).c_str());
    }
    char line[128];
    const int n =
        snprintf(line, sizeof line, "  %zu/%zu files%s%s", files, sizes_.size(), rate, left);
    const size_t width = n > 0 ? size_t(n) : 0;
    // Padded over what the last line left.
    fprintf(stderr, "\r%s%*s", line, int(shownWidth_ > width ? shownWidth_ - width : 0), "");
    fflush(stderr);
    // Keeps the maximum until Clear: a line of 35 after one of 40 gets 5 spaces, and 40 stays.
    shownWidth_ = width > shownWidth_ ? width : shownWidth_;
}

void FilesProgress::Clear() {
    if (shownWidth_ == 0)
        return;
    fprintf(stderr, "\r%*s\r", int(shownWidth_), "");
    fflush(stderr);
    shownWidth_ = 0;
}

} // namespace cli
