// How to read a file in 1 MiB blocks without adding to the system's file cache, measured:
// O_DIRECT against reads through the cache that drop behind them the pages they brought in
// (residency taken with mincore when the file is opened, POSIX_FADV_DONTNEED behind the
// reads for the pages that were not resident then; bench::DropBehind), at 1 to 8 reads in flight,
// on a cold file and on one already in the cache. Prints the throughput and how much of the file is
// resident afterwards. Also the device's bound: O_DIRECT at depths 1 and 4.
//
//   read_modes FILE [RUNS]      (FILE: 1 GiB or more, say; RUNS default 3, median shown)
#include "bench/page_cache.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kBlock = 1 << 20;

enum class Mode { Direct, DropBehind, DropBehindRandom };

const char* Name(Mode m) {
    switch (m) {
    case Mode::Direct:
        return "O_DIRECT";
    case Mode::DropBehind:
        return "drop-behind";
    case Mode::DropBehindRandom:
        return "drop-behind, FADV_RANDOM";
    }
    return "";
}

// Seconds for one pass over `path` with `depth` reads in flight.
double Pass(const std::string& path, Mode mode, int depth) {
    if (mode == Mode::Direct)
        return bench::DirectPass(path, depth);
    const double start = bench::Now();
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        bench::Fail("cannot open " + path);
    const int64_t size = bench::FileSize(fd);
    const std::vector<uint8_t> before = bench::Residency(fd, size);
    if (mode == Mode::DropBehindRandom)
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    const int64_t blocks = (size + kBlock - 1) / kBlock;
    std::atomic<int64_t> next{0};
    bench::DropBehind drop(fd, before);
    auto reader = [&] {
        void* buffer = nullptr;
        if (posix_memalign(&buffer, 4096, kBlock) != 0)
            bench::Fail("no memory");
        for (int64_t b; (b = next++) < blocks;) {
            if (pread(fd, buffer, kBlock, b * kBlock) < 0)
                bench::Fail("read failed");
            drop.After(b * kBlock);
        }
        free(buffer);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < depth; ++i)
        threads.emplace_back(reader);
    for (auto& t : threads)
        t.join();
    drop.Finish(size);
    close(fd);
    return bench::Now() - start;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        bench::Fail("usage: read_modes FILE [RUNS]");
    const std::string path = argv[1];
    const int runs = argc > 2 ? atoi(argv[2]) : 3;
    const double mb = double(bench::FileSizeOf(path)) / 1e6;
    printf("%s, %.0f MB; median of %d runs, the modes interleaved in each run\n\n", path.c_str(),
           mb, runs);
    printf("%-26s %5s | %10s %9s | %10s %9s\n", "mode", "depth", "cold MB/s", "resident",
           "cached MB/s", "resident");
    const Mode modes[] = {Mode::Direct, Mode::DropBehind, Mode::DropBehindRandom};
    for (int depth : {1, 2, 4, 8}) {
        std::vector<double> cold[3], warm[3];
        double coldResident[3] = {}, warmResident[3] = {};
        for (int run = 0; run < runs; ++run) {
            for (int m = 0; m < 3; ++m) {
                const double found = bench::EvictAndCheck(path);
                if (found > 0)
                    printf("(not cold: %.1f%% resident before the pass; not counted)\n",
                           found * 100);
                else
                    cold[m].push_back(Pass(path, modes[m], depth));
                coldResident[m] = bench::ResidentFraction(path);
                bench::LoadIntoCache(path);
                warm[m].push_back(Pass(path, modes[m], depth));
                warmResident[m] = bench::ResidentFraction(path);
            }
        }
        for (int m = 0; m < 3; ++m)
            printf("%-26s %5d | %10.0f %8.2f%% | %10.0f %8.2f%%\n", Name(modes[m]), depth,
                   mb / bench::Median(cold[m]), coldResident[m] * 100, mb / bench::Median(warm[m]),
                   warmResident[m] * 100);
        fflush(stdout);
    }
    return 0;
}
