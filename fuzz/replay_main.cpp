// The engine-free driver of a fuzz target (linked with the target's LLVMFuzzerTestOneInput).
//   NAME_replay FILE|DIR...               replays each file (each file of a directory) once
//   NAME_replay --mutate N SEED FILE|DIR...
//                                         runs N inputs mutated from the seed files, with a
//                                         fixed pseudo-random sequence (the same run each time)
// A finding aborts, as under the engine; the exit status is 0 when every input passed.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void Mutate(Bytes& b, std::mt19937& rng) {
    static const uint32_t interesting[] = {
        0,     1,     2,     3,      4,       7,          8,          0x7F,       0xFF,
        0x100, 0x3FF, 0x400, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        size_t at = rng() % b.size();
        switch (rng() % 6) {
        case 0: // flip a byte
            b[at] ^= uint8_t(1 + rng() % 255);
            break;
        case 1: // an interesting 16- or 32-bit value, where sizes and counts live
        case 2: {
            uint32_t v = interesting[rng() % (sizeof interesting / sizeof *interesting)];
            int width = (rng() & 1) ? 4 : 2;
            for (int i = 0; i < width && at + i < b.size(); ++i)
                b[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3: // truncate
            b.resize(at);
            break;
        case 4: { // duplicate a run (a second fmt or data chunk, nested lists)
            size_t n = 1 + rng() % 64;
            if (at + n > b.size())
                n = b.size() - at;
            Bytes run(b.begin() + long(at), b.begin() + long(at + n));
            size_t to = rng() % (b.size() + 1);
            b.insert(b.begin() + long(to), run.begin(), run.end());
            break;
        }
        default: // insert a chunk id
            static const char* ids[] = {"RIFF", "LIST", "fmt ", "data", "movi", "CvMr"};
            const char* id = ids[rng() % 6];
            b.insert(b.begin() + long(at), id, id + 4);
            break;
        }
    }
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        exit(1);
    }
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files named, a directory standing for every file in it (in name order).
std::vector<std::filesystem::path> Inputs(int count, char** names) {
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < count; ++i) {
        std::filesystem::path name(names[i]);
        if (!std::filesystem::is_directory(name)) {
            out.push_back(name);
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(name))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        out.insert(out.end(), files.begin(), files.end());
    }
    return out;
}

} // namespace

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    if (argc >= 4 && strcmp(argv[1], "--mutate") == 0) {
        long runs = atol(argv[2]);
        std::mt19937 rng(static_cast<uint32_t>(atol(argv[3])));
        std::vector<Bytes> seeds;
        for (const auto& path : Inputs(argc - 4, argv + 4))
            seeds.push_back(ReadFile(path));
        if (seeds.empty()) {
            fprintf(stderr, "replay: --mutate wants seed files or directories\n");
            return 2;
        }
        // A crash or a hang leaves the input that caused it in $SONDREL_REPLAY_LAST, to
        // become a regression file.
        const char* last = getenv("SONDREL_REPLAY_LAST");
        for (long i = 0; i < runs; ++i) {
            Bytes input = seeds[size_t(i) % seeds.size()];
            if (i >= long(seeds.size()))
                Mutate(input, rng);
            if (last != nullptr)
                std::ofstream(last, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(input.data()), long(input.size()));
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        printf("%s: %ld inputs mutated from %zu seeds, no finding\n", argv[0], runs, seeds.size());
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE|DIR...  or  %s --mutate N SEED FILE|DIR...\n", argv[0],
                argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs = Inputs(argc - 1, argv + 1);
    for (const auto& path : inputs) {
        Bytes b = ReadFile(path);
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    printf("%s: %zu inputs replayed, no finding\n", argv[0], inputs.size());
    return 0;
}
