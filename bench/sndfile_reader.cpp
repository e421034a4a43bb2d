// A plain libsndfile reader, the peer of `sondrel decode --raw`: sf_readf_float in 4096-frame
// requests, split into one buffer per channel (the layout a host asks for), interleaved again
// and written as raw 32-bit floats.
//   sndfile_reader INPUT OUTPUT
#include <sndfile.h>

#include <stdio.h>

#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: sndfile_reader INPUT OUTPUT\n");
        return 2;
    }
    SF_INFO info = {};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    FILE* out = fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        fprintf(stderr, "sndfile_reader: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    constexpr sf_count_t kRequest = 4096;
    const size_t channels = size_t(info.channels);
    std::vector<float> interleaved(size_t(kRequest) * channels);
    std::vector<std::vector<float>> split(channels, std::vector<float>(size_t(kRequest)));
    for (sf_count_t n; (n = sf_readf_float(in, interleaved.data(), kRequest)) > 0;) {
        for (size_t c = 0; c < channels; ++c)
            for (sf_count_t k = 0; k < n; ++k)
                split[c][size_t(k)] = interleaved[size_t(k) * channels + c];
        for (sf_count_t k = 0; k < n; ++k)
            for (size_t c = 0; c < channels; ++c)
                interleaved[size_t(k) * channels + c] = split[c][size_t(k)];
        fwrite(interleaved.data(), sizeof(float) * channels, size_t(n), out);
    }
    sf_close(in);
    return fclose(out) == 0 ? 0 : 1;
}
