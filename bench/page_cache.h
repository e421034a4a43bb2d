// What the benchmarks need of the system's file cache: evicting a file and checking that it
// is gone (a cold pass that is not cold is not reported as one), the resident fraction, and
// dropping the pages a read brought in. Plus the clock and the median.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

constexpr int64_t kPage = 4096;
// mincore looks at a mapping; a 32-bit process maps a large file a piece at a time.
constexpr int64_t kMapPiece = 64 << 20;

inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] inline void Fail(const std::string& what) {
    fprintf(stderr, "bench: %s\n", what.c_str());
    exit(1);
}

inline int64_t FileSize(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : 0;
}

inline int64_t FileSizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// One byte per page of the file: bit 0 set where the page is in the system's file cache.
inline std::vector<uint8_t> Residency(int fd, int64_t size) {
    std::vector<uint8_t> pages(size_t((size + kPage - 1) / kPage));
    for (int64_t at = 0; at < size; at += kMapPiece) {
        const size_t length = size_t(std::min(kMapPiece, size - at));
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(at));
        if (map == MAP_FAILED)
            Fail("cannot map the file to look at its pages");
        if (mincore(map, length, pages.data() + at / kPage) != 0)
            Fail("mincore failed");
        munmap(map, length);
    }
    return pages;
}

inline double ResidentFraction(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        Fail("cannot open " + path);
    const std::vector<uint8_t> pages = Residency(fd, FileSize(fd));
    close(fd);
    size_t resident = 0;
    for (uint8_t p : pages)
        resident += p & 1;
    return pages.empty() ? 0 : double(resident) / double(pages.size());
}

// Drops the pages of [offset, offset + length) that `before` does not show resident.
inline void DropPagesNotIn(int fd, const std::vector<uint8_t>& before, int64_t offset,
                           int64_t length) {
    int64_t page = offset / kPage;
    const int64_t end =
        std::min<int64_t>((offset + length + kPage - 1) / kPage, int64_t(before.size()));
    while (page < end) {
        while (page < end && (before[size_t(page)] & 1))
            ++page;
        const int64_t first = page;
        while (page < end && !(before[size_t(page)] & 1))
            ++page;
        if (page > first)
            posix_fadvise(fd, off_t(first * kPage), off_t((page - first) * kPage),
                          POSIX_FADV_DONTNEED);
    }
}

// Drops, behind a reading, the pages that it brought in. The system caches a file read in
// order in folios of up to several MiB, and a folio goes only when the whole of it is
// dropped: so the drop trails the reads by whole chunks of kDropChunk, and the rest goes at
// the end (with what the system's own read-ahead brought in past the last read).
class DropBehind {
public:
    static constexpr int64_t kDropChunk = 8 << 20;
    DropBehind(int fd, const std::vector<uint8_t>& before) : fd_(fd), before_(before) {}
    void After(int64_t offset) {
        std::lock_guard<std::mutex> guard(lock_);
        low_ = std::min(low_, offset);
        const int64_t end = (offset / kDropChunk - 1) * kDropChunk;
        if (end > low_) {
            DropPagesNotIn(fd_, before_, low_, end - low_);
            low_ = end;
        }
    }
    void Finish(int64_t size) {
        std::lock_guard<std::mutex> guard(lock_);
        if (low_ < size)
            DropPagesNotIn(fd_, before_, low_, size - low_);
        low_ = size;
    }

private:
    int fd_;
    const std::vector<uint8_t>& before_;
    std::mutex lock_;
    int64_t low_ = INT64_MAX;
};

// Evicts the file from the system's file cache through a fresh read-only descriptor, then
// looks: the fraction of its pages still resident (0 for a pass that is cold).
inline double EvictAndCheck(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        Fail("cannot open " + path);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    return ResidentFraction(path);
}

inline void LoadIntoCache(const std::string& path) {
    static std::vector<char> buffer(1 << 20);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        Fail("cannot open " + path);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

// Seconds for one pass over the file in 1 MiB O_DIRECT reads, `depth` at a time (the
// device's bound when the file is cold).
inline double DirectPass(const std::string& path, int depth) {
    const double start = Now();
    int fd = open(path.c_str(), O_RDONLY | O_DIRECT);
    if (fd < 0)
        Fail("cannot open " + path + " with O_DIRECT");
    const int64_t blocks = (FileSize(fd) + (1 << 20) - 1) >> 20;
    std::atomic<int64_t> next{0};
    auto reader = [&] {
        void* buffer = nullptr;
        if (posix_memalign(&buffer, 4096, 1 << 20) != 0)
            Fail("no memory");
        for (int64_t b; (b = next++) < blocks;)
            if (pread(fd, buffer, 1 << 20, off_t(b << 20)) < 0)
                Fail("read failed");
        free(buffer);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < depth; ++i)
        threads.emplace_back(reader);
    for (auto& t : threads)
        t.join();
    close(fd);
    return Now() - start;
}

// Minor and major page faults of this process so far.
inline uint64_t PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt) + uint64_t(usage.ru_majflt);
}

} // namespace bench
