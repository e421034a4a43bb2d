// Decoding speed of the importer against its peers, measured side by side in one run on the
// same files. Not a test: run it by hand on a quiet machine (scripts/bench.sh).
//
// The files are written by libsndfile (stereo; PCM and float at 48 kHz, the compressed ones at
// 44.1 kHz) into a scratch folder and removed at the end. The importer is driven as a host
// drives it, through hostsdk::HostFile: OpenFile, GetFileInfo, 4096-frame ImportAudio requests
// into one float buffer per channel, DisposeFile. libsndfile reads the same file with
// sf_readf_float in 4096-frame reads and splits the interleaved floats into per-channel
// buffers, the layout a host asks for. Every pass counts from the open to the close.
//
//   first pass, cold   before each side's pass the file is evicted (a fresh read-only
//                      descriptor, fdatasync, POSIX_FADV_DONTNEED) and mincore must find
//                      none of it resident, or the pass is not counted; the importer under a
//                      cache key of its own, so that none of its blocks are in the host's
//                      block cache. Also: what is resident after the importer's pass, and
//                      the process's page faults in it.
//   device bound       O_DIRECT reads of 1 MiB from the cold file, 1 and 4 at a time.
//   first pass, warm   the importer under a new key with the file in the system's cache,
//                      beside read() of the file in 1 MiB pieces: what no decoder can beat.
//   cached             the importer with the file's blocks in the host's block cache
//                      (compressed files are read through the system's file cache instead, so
//                      for them this is the warm decode); libsndfile with the file warm.
//   ffmpeg             `ffmpeg -i FILE -f f32le -y /dev/null`, the whole process, warm; the
//                      importer in-process, warm. ffmpeg's time includes its start (tens of ms).
//   growth             the importer's time for a compressed file four times as long, over the
//                      time for the shorter one (linear decoding gives 4).
//
// Each measurement is the median of several runs; the ratios are peer time over importer
// time (above 1: the importer is faster), except growth.
//
//   decode_bench [PCM_SECONDS [COMPRESSED_MINUTES [RUNS]]]   (defaults 300, 10, 5)
#include "bench/page_cache.h"

#include <hostsdk/block_cache.h>
#include <hostsdk/host.h>
#include <hostsdk/host_file.h>

#include <sndfile.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRequest = 4096;

using bench::Fail;
using bench::Median;
using bench::Now;

// A stereo file of noise-like samples (so that no sample pattern favours either side),
// well inside full scale.
void Generate(const std::string& path, int format, int rate, int64_t frames) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        Fail("cannot write " + path + ": " + sf_strerror(nullptr));
    std::vector<int> block(2 * 65536);
    uint32_t state = 12345;
    for (int64_t done = 0; done < frames;) {
        int64_t n = std::min<int64_t>(frames - done, 65536);
        for (int64_t i = 0; i < 2 * n; ++i) {
            state = state * 1664525u + 1013904223u;
            block[size_t(i)] = int(state & 0xFFFFFF00u) >> 2;
        }
        sf_writef_int(f, block.data(), n);
        done += n;
    }
    sf_close(f);
}

// The file leaves the system's file cache (a fresh read-only descriptor, written back, then
// POSIX_FADV_DONTNEED), and mincore says whether it did: the fraction still resident.
double Evict(const std::string& path) {
    return bench::EvictAndCheck(path);
}

// A sparse sum of the delivered samples, so that neither side's work can be skipped and the
// two decodes can be compared.
double Checksum(const std::vector<std::vector<float>>& channels, uint32_t n) {
    double sum = 0;
    for (const auto& c : channels)
        for (uint32_t k = 0; k < n; k += 97)
            sum += c[k];
    return sum;
}

double ImporterPass(const hostsdk::Plugin& plugin, const std::string& path, uint32_t cacheKey,
                    double* checksum) {
    double start = Now();
    hostsdk::HostFile file(plugin);
    if (file.Open(path, hostsdk::HostFile::kReadOnly, cacheKey) != hostsdk::ResultNoError ||
        file.Describe() != hostsdk::ResultNoError || file.Records().empty())
        Fail("the importer cannot open " + path);
    const hostsdk::HostFile::Record& r = file.Records().front();
    std::vector<std::vector<float>> buffers(r.presentedChannels, std::vector<float>(kRequest));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    *checksum = 0;
    for (int64_t at = 0; at < r.frameCount; at += kRequest) {
        uint32_t n = uint32_t(std::min<int64_t>(r.frameCount - at, kRequest));
        if (file.Import(r, at, n, pointers.data()) != hostsdk::ResultNoError)
            Fail("ImportAudio failed at frame " + std::to_string(at) + " of " + path);
        *checksum += Checksum(buffers, n);
    }
    file.Dispose();
    return Now() - start;
}

double SndfilePass(const std::string& path, double* checksum) {
    double start = Now();
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        Fail("libsndfile cannot open " + path);
    std::vector<float> interleaved(size_t(kRequest) * info.channels);
    std::vector<std::vector<float>> buffers(info.channels, std::vector<float>(kRequest));
    *checksum = 0;
    for (;;) {
        sf_count_t n = sf_readf_float(f, interleaved.data(), kRequest);
        if (n <= 0)
            break;
        for (int c = 0; c < info.channels; ++c)
            for (sf_count_t k = 0; k < n; ++k)
                buffers[size_t(c)][size_t(k)] = interleaved[size_t(k * info.channels + c)];
        *checksum += Checksum(buffers, uint32_t(n));
    }
    sf_close(f);
    return Now() - start;
}

double PlainRead(const std::string& path) {
    static std::vector<char> buffer(1 << 20);
    double start = Now();
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        Fail("cannot open " + path);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
    return Now() - start;
}

double FfmpegPass(const std::string& path) {
    double start = Now();
    pid_t child = fork();
    if (child == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", path.c_str(), "-f", "f32le",
               "-y", "/dev/null", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("ffmpeg failed on " + path + " (is it installed? scripts/setup.sh)");
    return Now() - start;
}

struct Format {
    const char* name;
    int sndfileFormat;
    bool compressed;
};

uint32_t nextCacheKey = 1000;

struct Times {
    double cold = 0, peerCold = 0, warmFirst = 0, cached = 0, peerWarm = 0, plain = 0, ffmpeg = 0;
    double residentBefore = 0; // the most found resident before any cold pass
    int notCold = 0;           // cold passes not counted: the file was still resident
    double faultsPerGiB = 0;   // page faults of the process in the importer's first pass
    double residentAfter = 0;  // the most resident after the importer's cold pass
    bool same = true;
};

// A cold pass: counted only when the eviction left no page of the file resident.
template <class Pass>
void ColdPass(const std::string& path, Times& t, std::vector<double>& into, Pass pass) {
    const double resident = Evict(path);
    t.residentBefore = std::max(t.residentBefore, resident);
    if (resident > 0) {
        ++t.notCold;
        return;
    }
    into.push_back(pass());
}

Times Measure(const hostsdk::Plugin& plugin, const std::string& path, const Format& f, int runs,
              bool cold, bool peers) {
    std::vector<double> c, pc, wf, w, pw, pr, ff, faults;
    Times t;
    const double gib = double(bench::FileSizeOf(path)) / double(1 << 30);
    for (int run = 0; run < runs; ++run) {
        double sum = 0, peerSum = 0;
        const uint32_t key = ++nextCacheKey;
        if (cold) {
            ColdPass(path, t, c, [&] {
                const uint64_t before = bench::PageFaults();
                const double seconds = ImporterPass(plugin, path, key, &sum);
                faults.push_back(double(bench::PageFaults() - before) / gib);
                t.residentAfter = std::max(t.residentAfter, bench::ResidentFraction(path));
                return seconds;
            });
            if (peers)
                ColdPass(path, t, pc, [&] { return SndfilePass(path, &peerSum); });
        }
        if (!cold || c.empty() || c.size() < size_t(run + 1))
            ImporterPass(plugin, path, key, &sum); // the blocks into the host's cache
        // Cached: the importer's blocks are in the host's cache under `key`.
        w.push_back(ImporterPass(plugin, path, key, &sum));
        if (peers) {
            // Warm: the file in the system's cache (the importer's reads leave it as found).
            bench::LoadIntoCache(path);
            pw.push_back(SndfilePass(path, &peerSum));
            pr.push_back(PlainRead(path));
            // The importer's first pass over a file in the system's cache, beside read().
            wf.push_back(ImporterPass(plugin, path, ++nextCacheKey, &sum));
            if (f.compressed)
                ff.push_back(FfmpegPass(path));
            // Lossless formats decode to the same floats on both sides.
            if (!f.compressed || f.sndfileFormat == SF_FORMAT_ALAW)
                t.same = t.same && sum == peerSum;
        }
        hostsdk::BlockCache::Get().Clear();
    }
    t.cold = Median(c);
    t.peerCold = Median(pc);
    t.warmFirst = Median(wf);
    t.cached = Median(w);
    t.peerWarm = Median(pw);
    t.plain = Median(pr);
    t.ffmpeg = Median(ff);
    t.faultsPerGiB = Median(faults);
    return t;
}

// The device's bound: O_DIRECT reads of 1 MiB, `depth` at a time, from a cold file (MB/s).
double DeviceBound(const std::string& path, int depth, int runs) {
    std::vector<double> v;
    for (int run = 0; run < runs; ++run) {
        Evict(path);
        v.push_back(bench::DirectPass(path, depth));
    }
    return double(bench::FileSizeOf(path)) / 1e6 / Median(v);
}

} // namespace

int main(int argc, char** argv) {
    const int pcmSeconds = argc > 1 ? atoi(argv[1]) : 300;
    const int minutes = argc > 2 ? atoi(argv[2]) : 10;
    const int runs = argc > 3 ? atoi(argv[3]) : 5;
    if (pcmSeconds <= 0 || minutes <= 0 || runs <= 0)
        Fail("usage: decode_bench [PCM_SECONDS [COMPRESSED_MINUTES [RUNS]]]");
    hostsdk::Plugin plugin;
    std::string error;
    if (!plugin.Load(hostsdk::DefaultPluginPath(), &error))
        Fail(error);
    unsigned char startup[hostsdk::StartupRecord::kSize] = {};
    plugin.Call(hostsdk::kStartup, startup, nullptr);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sondrel-bench";
    std::filesystem::create_directories(dir);
    const Format formats[] = {
        {"16-bit", SF_FORMAT_PCM_16, false},      {"24-bit", SF_FORMAT_PCM_24, false},
        {"float", SF_FORMAT_FLOAT, false},        {"MS ADPCM", SF_FORMAT_MS_ADPCM, true},
        {"IMA ADPCM", SF_FORMAT_IMA_ADPCM, true}, {"A-law", SF_FORMAT_ALAW, true},
    };
    printf("stereo; PCM and float %d s at 48 kHz, compressed %d min at 44.1 kHz; %u-frame "
           "requests; median of %d runs\n\n",
           pcmSeconds, minutes, kRequest, runs);
    struct Growth {
        const char* name;
        double shortTime, longTime;
    };
    std::vector<Growth> growth;
    bool allSame = true;
    for (const Format& f : formats) {
        const int rate = f.compressed ? 44100 : 48000;
        const int64_t frames =
            f.compressed ? int64_t(minutes) * 60 * rate : int64_t(pcmSeconds) * rate;
        const std::string path = (dir / (std::string(f.name) + ".wav")).string();
        Generate(path, f.sndfileFormat, rate, frames);
        Times t = Measure(plugin, path, f, runs, true, true);
        allSame = allSame && t.same;
        auto ms = [](double s) { return s * 1e3; };
        const double mb = double(bench::FileSizeOf(path)) / 1e6;
        printf("%s, %.0f MB\n", f.name, mb);
        printf("  first pass, cold      importer %7.1f ms  libsndfile %7.1f ms  ratio %5.2fx"
               "   (resident before a cold pass: at most %.2f%%; %d passes not cold, not "
               "counted)\n",
               ms(t.cold), ms(t.peerCold), t.peerCold / t.cold, t.residentBefore * 100, t.notCold);
        printf("  system cache          after the importer's cold pass %.2f%% of the file is "
               "resident (%.1f MiB)\n",
               t.residentAfter * 100, t.residentAfter * mb * 1e6 / (1 << 20));
        if (!f.compressed) {
            const double d1 = DeviceBound(path, 1, runs), d4 = DeviceBound(path, 4, runs);
            printf("  device bound          O_DIRECT 1 MiB reads: depth 1 %6.0f MB/s, depth 4 "
                   "%6.0f MB/s; importer cold %6.0f MB/s = %4.2fx of depth 4\n",
                   d1, d4, mb / t.cold, mb / t.cold / d4);
        }
        printf("  first pass, warm      importer %7.1f ms  read() 1 MiB %5.1f ms  ratio %5.2fx "
               "(file in the system's cache)\n",
               ms(t.warmFirst), ms(t.plain), t.plain / t.warmFirst);
        printf("  cached                importer %7.1f ms  libsndfile %7.1f ms  ratio %5.2fx "
               "(blocks in the host's cache; libsndfile warm)\n",
               ms(t.cached), ms(t.peerWarm), t.peerWarm / t.cached);
        printf("  page faults           %.0f per GiB in the importer's first pass (%.2f per "
               "MiB)\n",
               t.faultsPerGiB, t.faultsPerGiB / 1024);
        if (f.compressed)
            printf("  vs ffmpeg (warm)      importer %7.1f ms  ffmpeg %7.1f ms  ratio %5.2fx\n",
                   ms(t.cached), ms(t.ffmpeg), t.ffmpeg / t.cached);
        fflush(stdout);
        if (f.compressed) {
            const std::string longPath = (dir / (std::string(f.name) + "-long.wav")).string();
            Generate(longPath, f.sndfileFormat, rate, 4 * frames);
            Times l = Measure(plugin, longPath, f, std::max(1, runs / 2), false, false);
            double ffLong = FfmpegPass(longPath);
            growth.push_back({f.name, t.cached, l.cached});
            printf("%-10s   %d min: importer %.1f ms, ffmpeg %.1f ms, ratio %.2fx\n", "",
                   4 * minutes, ms(l.cached), ms(ffLong), ffLong / l.cached);
            std::filesystem::remove(longPath);
        }
        std::filesystem::remove(path);
    }
    printf("\ngrowth (compressed, importer, warm): time for %d min over time for %d min "
           "(linear: 4)\n",
           4 * minutes, minutes);
    for (const Growth& g : growth)
        printf("%-10s %8.1f ms %8.1f ms %6.2f\n", g.name, g.shortTime * 1e3, g.longTime * 1e3,
               g.longTime / g.shortTime);
    printf("\nratio: peer time over importer time (above 1: the importer is faster); first pass\n"
           "warm: read()'s time over the importer's. Targets: cold >= 1.2x libsndfile and >= 0.9x\n"
           "of the device at depth 4, warm first pass >= 0.25x, cached >= 3x, faults < 1 per MiB,\n"
           "ffmpeg >= 1x, growth <= 4.5.\n");
    if (!allSame)
        printf("NOTE: the importer's and libsndfile's lossless decodes differ somewhere.\n");
    std::filesystem::remove(dir);
    plugin.Call(hostsdk::kShutdown, 0u, 0u);
    return allSame ? 0 : 2;
}
