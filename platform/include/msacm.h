// The Audio Compression Manager (msacm32), for POSIX builds (on Windows: the system's).
// Implemented by libmsacm32 (platform/acm). Include <mmsystem.h> and <mmreg.h> first.
#pragma once

#include <mmreg.h>

#if defined(__GNUC__)
// C linkage keeps the exported names unmangled, and default visibility keeps them exported even
// when a module is built with hidden symbols.
#define ACMAPI extern "C" __attribute__((visibility("default")))
#endif

// Distinct dummy structs make each handle its own pointer type, so passing a driver handle where a
// stream handle is expected does not compile.
struct HACMDRIVERID__ {
    int unused;
};
struct HACMDRIVER__ {
    int unused;
};
struct HACMSTREAM__ {
    int unused;
};
typedef HACMDRIVERID__* HACMDRIVERID;
typedef HACMDRIVER__* HACMDRIVER;
typedef HACMSTREAM__* HACMSTREAM;
typedef HACMSTREAM* LPHACMSTREAM;

// Starts at 512, clear of the MMSYSERR and WAVERR ranges, so one MMRESULT can carry a code from
// any of them.
#define ACMERR_BASE 512
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define ACMERR_CANCELED (ACMERR_BASE + 3)

// Each flag marks a destination field the caller has already filled in and wants kept; the fields
// left unmarked are chosen by the suggestion.
#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000L
#define ACM_FORMATSUGGESTF_NCHANNELS 0x00020000L
#define ACM_FORMATSUGGESTF_NSAMPLESPERSEC 0x00040000L
#define ACM_FORMATSUGGESTF_WBITSPERSAMPLE 0x00080000L
#define ACM_FORMATSUGGESTF_TYPEMASK 0x00FF0000L

#define ACM_STREAMOPENF_QUERY 0x00000001
#define ACM_STREAMOPENF_ASYNC 0x00000002
#define ACM_STREAMOPENF_NONREALTIME 0x00000004

// SOURCE is zero and cannot be tested as a bit: mask with QUERYMASK first, then compare.
#define ACM_STREAMSIZEF_SOURCE 0x00000000L
#define ACM_STREAMSIZEF_DESTINATION 0x00000001L
#define ACM_STREAMSIZEF_QUERYMASK 0x0000000FL

#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004
#define ACM_STREAMCONVERTF_START 0x00000010
#define ACM_STREAMCONVERTF_END 0x00000020

#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000L
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000L
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000L

// The caller sets cbStruct, the buffers and their lengths before preparing. Between prepare and
// unprepare the buffers must stay where they are and the lengths may shrink but not grow.
typedef struct tACMSTREAMHEADER {
    DWORD cbStruct;
    DWORD fdwStatus;
    DWORD_PTR dwUser;
    LPBYTE pbSrc;
    DWORD cbSrcLength;
    // Set to zero when a conversion starts and filled in only if it succeeds, as is
    // cbDstLengthUsed.
    DWORD cbSrcLengthUsed;
    DWORD_PTR dwSrcUser;
    LPBYTE pbDst;
    DWORD cbDstLength;
    DWORD cbDstLengthUsed;
    DWORD_PTR dwDstUser;
    DWORD dwReservedDriver[10];
} ACMSTREAMHEADER, *PACMSTREAMHEADER, *LPACMSTREAMHEADER;
// Eleven 4-byte fields and ten reserved DWORDs: 44 + 40. The sum holds only with 4-byte pointers,
// so a 64-bit build stops here.
static_assert(sizeof(ACMSTREAMHEADER) == 84, "ACMSTREAMHEADER is 84 bytes on 32-bit Windows");

typedef struct _WAVEFILTER* LPWAVEFILTER;

ACMAPI MMRESULT WINAPI acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                        LPWAVEFORMATEX pwfxDst, DWORD cbwfxDst, DWORD fdwSuggest);
// With ACM_STREAMOPENF_QUERY the formats are only checked and no stream is made, so phas may be
// null.
ACMAPI MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                                     LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr,
                                     DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
ACMAPI MMRESULT WINAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes,
                                     DWORD fdwSize);
ACMAPI MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                              DWORD fdwPrepare);
// Needs a header prepared on this same stream; otherwise the answer is ACMERR_UNPREPARED.
ACMAPI MMRESULT WINAPI acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert);
ACMAPI MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                                DWORD fdwUnprepare);
ACMAPI MMRESULT WINAPI acmStreamClose(HACMSTREAM has, DWORD fdwClose);
