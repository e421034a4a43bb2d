// libsndfile's reading interface for the tests of the Windows build. Under Wine the tests
// cannot link the native libsndfile, so these calls hand the file to a native program that
// reads it with libsndfile (sndfile_dump.c) and serve its answer: tests that use libsndfile
// as their oracle compile and compare against the same library on both platforms.
//
// Only reading is offered, the subset the tests use; the names and values are libsndfile's.
#pragma once

#include <stdint.h>
#include <stdio.h> // SEEK_SET, SEEK_CUR, SEEK_END

typedef int64_t sf_count_t;

enum {
    SF_FORMAT_WAV = 0x010000,
    SF_FORMAT_RAW = 0x040000,
    SF_FORMAT_W64 = 0x0B0000,
    SF_FORMAT_WAVEX = 0x130000,
    SF_FORMAT_RF64 = 0x220000,

    SF_FORMAT_PCM_S8 = 0x0001,
    SF_FORMAT_PCM_16 = 0x0002,
    SF_FORMAT_PCM_24 = 0x0003,
    SF_FORMAT_PCM_32 = 0x0004,
    SF_FORMAT_PCM_U8 = 0x0005,
    SF_FORMAT_FLOAT = 0x0006,
    SF_FORMAT_DOUBLE = 0x0007,
    SF_FORMAT_ULAW = 0x0010,
    SF_FORMAT_ALAW = 0x0011,
    SF_FORMAT_IMA_ADPCM = 0x0012,
    SF_FORMAT_MS_ADPCM = 0x0013,
    SF_FORMAT_GSM610 = 0x0020,

    SF_FORMAT_SUBMASK = 0x0000FFFF,
    SF_FORMAT_TYPEMASK = 0x0FFF0000,
    SF_FORMAT_ENDMASK = 0x30000000,
};

enum { SF_FALSE = 0, SF_TRUE = 1 };
enum { SFM_READ = 0x10, SFM_WRITE = 0x20, SFM_RDWR = 0x30 };
enum { SF_ERR_NO_ERROR = 0, SF_ERR_UNRECOGNISED_FORMAT = 1, SF_ERR_SYSTEM = 2 };

struct SF_INFO {
    sf_count_t frames;
    int samplerate;
    int channels;
    int format;
    int sections;
    int seekable;
};

struct SNDFILE_tag;
typedef struct SNDFILE_tag SNDFILE;

// Reading only: any other mode fails (null, with sf_strerror(nullptr) saying why).
SNDFILE* sf_open(const char* path, int mode, SF_INFO* info);
int sf_close(SNDFILE* file);
int sf_error(SNDFILE* file);
const char* sf_strerror(SNDFILE* file);

sf_count_t sf_seek(SNDFILE* file, sf_count_t frames, int whence);

sf_count_t sf_readf_short(SNDFILE* file, short* frames, sf_count_t count);
sf_count_t sf_readf_int(SNDFILE* file, int* frames, sf_count_t count);
sf_count_t sf_readf_float(SNDFILE* file, float* frames, sf_count_t count);
sf_count_t sf_readf_double(SNDFILE* file, double* frames, sf_count_t count);
// Item counts (samples, not frames), whole frames only, as libsndfile does on reads.
sf_count_t sf_read_short(SNDFILE* file, short* items, sf_count_t count);
sf_count_t sf_read_int(SNDFILE* file, int* items, sf_count_t count);
sf_count_t sf_read_float(SNDFILE* file, float* items, sf_count_t count);
sf_count_t sf_read_double(SNDFILE* file, double* items, sf_count_t count);
