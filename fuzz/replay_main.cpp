// The engine-free driver of the WAVE fuzz target.
//   wave_fuzz_replay FILE...            replays each file as one input
//   wave_fuzz_replay --mutate N SEED    runs N inputs mutated from built-in seed files, with a
//                                       fixed pseudo-random sequence (the same run each time)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) {
    b.insert(b.end(), id, id + 4);
}

Bytes Chunk(const char* id, const Bytes& data) {
    Bytes out;
    PutId(out, id);
    Put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

Bytes Wave(std::initializer_list<Bytes> chunks) {
    Bytes body;
    PutId(body, "WAVE");
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out;
    PutId(out, "RIFF");
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Format(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, uint16_t align, uint32_t avg,
             const Bytes* extension = nullptr) {
    Bytes f;
    Put16(f, tag);
    Put16(f, ch);
    Put32(f, rate);
    Put32(f, avg);
    Put16(f, align);
    Put16(f, bits);
    if (extension != nullptr) {
        Put16(f, uint32_t(extension->size()));
        f.insert(f.end(), extension->begin(), extension->end());
    }
    return f;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 37 + (i >> 7));
    return b;
}

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    seeds.push_back(
        Wave({Chunk("fmt ", Format(1, 2, 44100, 16, 4, 176400)), Chunk("data", Pattern(4000))}));
    seeds.push_back(Wave({Chunk("fmt ", Format(1, 1, 8000, 8, 1, 8000)), Chunk("LIST", Pattern(33)),
                          Chunk("data", Pattern(999))}));
    seeds.push_back(
        Wave({Chunk("fmt ", Format(1, 3, 48000, 24, 9, 432000)), Chunk("data", Pattern(9 * 500))}));
    seeds.push_back(
        Wave({Chunk("fmt ", Format(3, 2, 44100, 32, 8, 352800)), Chunk("data", Pattern(8 * 300))}));
    Bytes ext;
    Put16(ext, 16);
    Put32(ext, 63);
    Put32(ext, 1);
    Put16(ext, 0);
    Put16(ext, 0x10);
    const uint8_t tail[] = {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    ext.insert(ext.end(), tail, tail + 8);
    seeds.push_back(Wave({Chunk("fmt ", Format(0xFFFE, 6, 48000, 16, 12, 576000, &ext)),
                          Chunk("data", Pattern(12 * 200))}));
    // IMA ADPCM stereo, 1017 samples in blocks of 1024 bytes.
    Bytes ima;
    Put16(ima, 1017);
    seeds.push_back(Wave({Chunk("fmt ", Format(0x11, 2, 22050, 4, 1024, 22311, &ima)),
                          Chunk("fact", Bytes{0x00, 0x10, 0, 0}), Chunk("data", Pattern(3000))}));
    // MS ADPCM mono with the seven standard coefficient pairs, 500 samples per 256 bytes.
    Bytes ms;
    Put16(ms, 500);
    Put16(ms, 7);
    const int16_t coef[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    for (int16_t c : coef)
        Put16(ms, uint16_t(c));
    seeds.push_back(Wave({Chunk("fmt ", Format(2, 1, 22050, 4, 256, 11289, &ms)),
                          Chunk("data", Pattern(256 * 5 + 100))}));
    Bytes none;
    seeds.push_back(Wave(
        {Chunk("fmt ", Format(6, 2, 8000, 8, 2, 16000, &none)), Chunk("data", Pattern(1001))}));
    return seeds;
}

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

int Replay(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "wave_fuzz_replay: cannot read %s\n", path);
        return 1;
    }
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(b.data(), b.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--mutate") == 0) {
        long runs = atol(argv[2]);
        std::mt19937 rng(static_cast<uint32_t>(atol(argv[3])));
        std::vector<Bytes> seeds = Seeds();
        for (long i = 0; i < runs; ++i) {
            Bytes input = seeds[size_t(i) % seeds.size()];
            if (i >= long(seeds.size()))
                Mutate(input, rng);
            uint8_t shape[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            input.insert(input.begin(), shape, shape + 4);
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
        printf("wave_fuzz_replay: %ld inputs, no crash\n", runs);
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i)
        status |= Replay(argv[i]);
    return status;
}
