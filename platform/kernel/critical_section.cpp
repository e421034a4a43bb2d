/*
 * Implements critical sections on a heap-allocated std::recursive_mutex, owned from initialization
 * to deletion, while each entry and leave also updates a nesting count.
 */
#include <windows.h>

#include <mutex>

// A critical section is recursive: the owning thread may enter it again.
WINBASEAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    *cs = CRITICAL_SECTION{};
    cs->impl = new std::recursive_mutex;
}

WINBASEAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}

WINBASEAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
    ++cs->RecursionCount;
}

WINBASEAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (!static_cast<std::recursive_mutex*>(cs->impl)->try_lock())
        return FALSE;
    ++cs->RecursionCount;
    return TRUE;
}

WINBASEAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    // The count is guarded by the mutex, so it must drop before unlock lets another thread in.
    --cs->RecursionCount;
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}
