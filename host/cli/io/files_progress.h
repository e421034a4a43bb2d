// The progress of a run over many files on a terminal's stderr: "  37/189 files  412.3 MB/s
// 0:12 left", redrawn at most ten times a second by the thread that writes the output, and
// erased before anything else is written there.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace cli {

class FilesProgress {
public:
    // `sizes`: the bytes of each file of the run; none draws nothing.
    explicit FilesProgress(std::vector<int64_t> sizes);
    ~FilesProgress() { Clear(); }
    FilesProgress(const FilesProgress&) = delete;
    FilesProgress& operator=(const FilesProgress&) = delete;

    // File `index` is done. Any thread.
    void Done(size_t index);
    // Redraws the line (at most every 100 ms). The writing thread only, as Clear.
    void Draw();
    void Clear();
    static bool Terminal();

private:
    std::vector<int64_t> sizes_;
    int64_t total_ = 0;
    std::atomic<size_t> files_{0};
    std::atomic<int64_t> bytes_{0};
    std::chrono::steady_clock::time_point start_, last_{};
    size_t shownWidth_ = 0;
};

} // namespace cli
