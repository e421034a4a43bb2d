/*
 * Lets a test inject failures and delays and read live counts; the injected settings sit in the
 * process-wide Hooks() object, under its lock.
 */
#include "io.h"

#include <platform_testing.h>

#include <atomic>

namespace platform {
bool IsDirectHandle(HANDLE handle);
LONG LiveThreadCount();
} // namespace platform

using namespace platform;

WINBASEAPI unsigned long WINAPI PlatformTestReadCount(void) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    return Hooks().reads;
}

WINBASEAPI void WINAPI PlatformTestFailNextRead(DWORD error, BOOL atCompletion) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    // Set together with the flag under one lock, so a reader holding it never pairs a new error
    // with an old flag.
    Hooks().failNextReadError = error;
    Hooks().failAtCompletion = atCompletion != FALSE;
}

WINBASEAPI void WINAPI PlatformTestFailNextPost(DWORD error) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    // The next PostQueuedCompletionStatus on a valid port resets this to 0, so one setting fails
    // one post.
    Hooks().failNextPostError = error;
}

WINBASEAPI void WINAPI PlatformTestSetCompletionDelay(DWORD milliseconds) {
    std::lock_guard<std::mutex> guard(Hooks().lock);
    Hooks().completionDelayMs = milliseconds;
}

WINBASEAPI LONG WINAPI PlatformTestLiveThreads(void) {
    // A suspended thread counts; one whose routine has returned does not, even before it is
    // joined.
    return LiveThreadCount();
}

WINBASEAPI unsigned WINAPI PlatformTestOpenHandles(void) {
    return LiveHandleCount();
}

WINBASEAPI BOOL WINAPI PlatformTestIsDirect(HANDLE file) {
    return IsDirectHandle(file) ? TRUE : FALSE;
}
