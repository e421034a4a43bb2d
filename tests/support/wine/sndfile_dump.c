/* A native program for the Windows build's tests: libsndfile's reading of a file, for the
 * tests that run under Wine and cannot link the native libsndfile (tests/support/wine/
 * sndfile.h). Built with the host's compiler against the host's libsndfile.
 *
 *   sndfile-dump KIND IN OUT [START COUNT]    KIND: info, short, int, float or double
 *
 * OUT receives, little-endian: frames (int64), samplerate, channels, format, sections,
 * seekable (int32 each), and then, unless KIND is info, every frame as libsndfile's
 * sf_readf_KIND gives it (with START and COUNT, at most COUNT frames from frame START, as
 * sf_seek and sf_readf_KIND give them: files of gigabytes are read in ranges). Exit status
 * 0, or 1 with libsndfile's message in OUT's place (the message alone, as text) when the
 * file cannot be opened, 2 on a usage error. */
#include <sndfile.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int put(FILE* out, const void* data, size_t size) {
    return fwrite(data, 1, size, out) == size;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6)
        return 2;
    const long long start = argc == 6 ? atoll(argv[4]) : 0;
    long long left = argc == 6 ? atoll(argv[5]) : -1;
    const char* kind = argv[1];
    size_t width = strcmp(kind, "info") == 0     ? 0
                   : strcmp(kind, "short") == 0  ? sizeof(short)
                   : strcmp(kind, "int") == 0    ? sizeof(int)
                   : strcmp(kind, "float") == 0  ? sizeof(float)
                   : strcmp(kind, "double") == 0 ? sizeof(double)
                                                 : 1;
    if (width == 1)
        return 2;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(argv[2], SFM_READ, &info);
    FILE* out = fopen(argv[3], "wb");
    if (out == NULL)
        return 2;
    if (file == NULL) {
        fputs(sf_strerror(NULL), out);
        fclose(out);
        return 1;
    }
    int64_t frames = info.frames;
    int32_t fields[5] = {info.samplerate, info.channels, info.format, info.sections, info.seekable};
    int ok = put(out, &frames, sizeof frames) && put(out, fields, sizeof fields);
    if (width != 0 && info.channels > 0 && start > 0 && sf_seek(file, start, SEEK_SET) < 0)
        ok = 0;
    if (width != 0 && info.channels > 0) {
        enum { kChunkFrames = 4096 };
        void* buffer = malloc(kChunkFrames * (size_t)info.channels * width);
        for (sf_count_t got = 1; ok && buffer != NULL && got > 0 && left != 0;) {
            sf_count_t want = left >= 0 && left < kChunkFrames ? (sf_count_t)left : kChunkFrames;
            switch (kind[0]) {
            case 's':
                got = sf_readf_short(file, buffer, want);
                break;
            case 'i':
                got = sf_readf_int(file, buffer, want);
                break;
            case 'f':
                got = sf_readf_float(file, buffer, want);
                break;
            default:
                got = sf_readf_double(file, buffer, want);
                break;
            }
            if (got > 0)
                ok = put(out, buffer, (size_t)got * (size_t)info.channels * width);
            if (got > 0 && left > 0)
                left -= got;
        }
        ok = ok && buffer != NULL;
        free(buffer);
    }
    sf_close(file);
    return fclose(out) == 0 && ok ? 0 : 2;
}
