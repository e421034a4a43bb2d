// Test hooks of the POSIX Win32 layer. Linux builds only: Windows has no such calls, so
// code that must stay Windows code never includes this header; only tests do.
#pragma once

#if defined(_WIN32)
#error "platform_testing.h exists only in the POSIX build of the Win32 layer"
#endif

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

// ReadFile calls that reached a file (synchronous and overlapped), since the process began.
WINBASEAPI unsigned long WINAPI PlatformTestReadCount(void);
// The next ReadFile that reaches a file fails with `error`. With `atCompletion` and an
// overlapped handle the read is started and its completion packet reports the failure;
// otherwise ReadFile itself fails.
WINBASEAPI void WINAPI PlatformTestFailNextRead(DWORD error, BOOL atCompletion);
// The next PostQueuedCompletionStatus fails with `error` (as one that finds no memory for
// its packet) and posts nothing.
WINBASEAPI void WINAPI PlatformTestFailNextPost(DWORD error);
// Completion packets of overlapped transfers become visible to GetQueuedCompletionStatus
// only this many milliseconds after the transfer (0: at once). Posted packets are not held.
WINBASEAPI void WINAPI PlatformTestSetCompletionDelay(DWORD milliseconds);
// Threads made by CreateThread that have not ended yet.
WINBASEAPI LONG WINAPI PlatformTestLiveThreads(void);
// Handles open in the process (files, ports, threads, movable global memory).
WINBASEAPI unsigned WINAPI PlatformTestOpenHandles(void);
// TRUE when an unbuffered handle bypasses the page cache (O_DIRECT took effect).
WINBASEAPI BOOL WINAPI PlatformTestIsDirect(HANDLE file);

// Called at the end of every successful acmStreamConvert with the stream, the header as the
// driver left it and the caller's flags: a test's stand-in for a codec whose state runs
// across conversions (it may change the used counts and the output bytes). Null, the
// default: none. Set it only while no conversion runs.
typedef void (*PlatformTestConvertFilter)(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
ACMAPI void WINAPI PlatformTestSetConvertFilter(PlatformTestConvertFilter filter);
// The format tags of the codec manager's drivers (libmsacm32), in the order it tries them:
// writes up to `capacity` of them to `tags` and answers how many drivers there are.
ACMAPI unsigned WINAPI PlatformTestAcmDriverTags(WORD* tags, unsigned capacity);
// Conversion streams open in the codec manager (msacm32): opened and not yet closed.
WINBASEAPI unsigned WINAPI PlatformTestOpenAcmStreams(void);
// acmFormatSuggest calls, since the process began: tells a caller's own refusal of a format
// from the codec manager's.
ACMAPI unsigned long WINAPI PlatformTestAcmFormatSuggestCalls(void);
