// Decoding speed of the importer against libsndfile, in one run on the same files.
//
// Two stereo files are generated (16-bit and 24-bit, a few minutes each, not kept). The
// importer is driven as a host drives it: xImportEntry, 4096-frame ImportAudio requests into
// one float buffer per channel. The peer reads the same file with sf_readf_float in
// 4096-frame reads and splits the interleaved floats into per-channel buffers, the layout a
// host asks for. Each side runs several times; the best time counts. The importer is timed
// twice: with the host's block cache cold (a new cache key: its unbuffered reads go to the
// disk) and with the file's blocks already cached; libsndfile reads through the system's
// warm file cache.
//
//   decode_bench [SECONDS]      (default 300 seconds of 48 kHz audio per file)
#include <hostsdk/host_file.h>

#include <sndfile.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRequest = 4096;
constexpr int kRuns = 5;
constexpr int kRate = 48000;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A stereo file of noise-like samples (so that no sample pattern favours either side).
bool Generate(const std::string& path, int format, int64_t frames) {
    SF_INFO info = {};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    std::vector<int> block(2 * 65536);
    uint32_t state = 12345;
    for (int64_t done = 0; done < frames;) {
        int64_t n = frames - done < 65536 ? frames - done : 65536;
        for (int64_t i = 0; i < 2 * n; ++i) {
            state = state * 1664525u + 1013904223u;
            block[size_t(i)] = int(state & 0xFFFFFF00u) >> 2; // well inside full scale
        }
        sf_writef_int(f, block.data(), n);
        done += n;
    }
    sf_close(f);
    return true;
}

double Checksum(const std::vector<std::vector<float>>& channels, uint32_t n) {
    double sum = 0;
    for (const auto& c : channels)
        for (uint32_t k = 0; k < n; k += 97)
            sum += c[k];
    return sum;
}

double ImporterRun(hostsdk::Plugin& plugin, const std::string& path, uint32_t cacheKey,
                   double* checksum) {
    hostsdk::HostFile file(plugin);
    if (file.Open(path, hostsdk::HostFile::kReadOnly, cacheKey) != 0 || file.Describe() != 0) {
        fprintf(stderr, "decode_bench: %s cannot be opened\n", path.c_str());
        exit(1);
    }
    const hostsdk::HostFile::Record& s = file.Records().front();
    std::vector<std::vector<float>> buffers(s.presentedChannels, std::vector<float>(kRequest));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    double start = Now();
    *checksum = 0;
    for (int64_t at = 0; at < s.frameCount; at += kRequest) {
        uint32_t n = s.frameCount - at < kRequest ? uint32_t(s.frameCount - at) : kRequest;
        if (file.Import(s, at, n, pointers.data()) != 0) {
            fprintf(stderr, "decode_bench: ImportAudio failed at %lld\n", (long long)at);
            exit(1);
        }
        *checksum += Checksum(buffers, n);
    }
    return Now() - start;
}

double SndfileRun(const std::string& path, double* checksum) {
    SF_INFO info = {};
    double start = Now();
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        exit(1);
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

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 300;
    const int64_t frames = int64_t(seconds) * kRate;
    hostsdk::Plugin plugin;
    std::string error;
    if (!plugin.Load(hostsdk::DefaultPluginPath(), &error)) {
        fprintf(stderr, "decode_bench: %s\n", error.c_str());
        return 1;
    }
    unsigned char startup[hostsdk::StartupRecord::kSize] = {};
    plugin.Call(hostsdk::kStartup, startup, nullptr);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sondrel-bench";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        int format;
    };
    uint32_t cacheKey = 100;
    printf("%d s of 48 kHz stereo per file, %u-frame requests, best of %d runs\n", seconds,
           kRequest, kRuns);
    printf("%-8s %13s %13s %13s %8s %8s\n", "file", "importer", "(cached)", "libsndfile", "ratio",
           "(cached)");
    for (Case c : {Case{"16-bit", SF_FORMAT_PCM_16}, Case{"24-bit", SF_FORMAT_PCM_24}}) {
        const std::string path = (dir / (std::string(c.name) + ".wav")).string();
        if (!Generate(path, c.format, frames)) {
            fprintf(stderr, "decode_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        double best = 1e30, warmBest = 1e30, peerBest = 1e30, sum = 0, peerSum = 0;
        const uint32_t warmKey = ++cacheKey;
        for (int run = 0; run < kRuns; ++run) {
            double t = ImporterRun(plugin, path, ++cacheKey, &sum);
            best = t < best ? t : best;
            t = ImporterRun(plugin, path, warmKey, &sum);
            warmBest = run > 0 && t < warmBest ? t : warmBest;
            t = SndfileRun(path, &peerSum);
            peerBest = t < peerBest ? t : peerBest;
        }
        if (sum != peerSum)
            fprintf(stderr, "decode_bench: %s: the two decodes differ (%f, %f)\n", c.name, sum,
                    peerSum);
        printf("%-8s %10.1f ms %10.1f ms %10.1f ms %7.2fx %7.2fx\n", c.name, best * 1e3,
               warmBest * 1e3, peerBest * 1e3, peerBest / best, peerBest / warmBest);
        std::filesystem::remove(path);
    }
    std::filesystem::remove(dir);
    plugin.Call(hostsdk::kShutdown, 0u, 0u);
    printf("ratio: libsndfile's time over the importer's (above 1: the importer is faster).\n"
           "importer: its blocks read from disk into the host's block cache (unbuffered, as\n"
           "the plug-in reads); (cached): the same file again, its blocks already cached.\n");
    return 0;
}
