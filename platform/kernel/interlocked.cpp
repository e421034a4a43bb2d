/*
 * Implements the Win32 atomic operations on a LONG with the compiler's __atomic builtins, keeping
 * no state of its own.
 */
#include <windows.h>

// Full barriers, as the Windows interlocked functions are.
WINBASEAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

WINBASEAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

WINBASEAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

WINBASEAPI LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    // Gives back the value from before the addition, unlike InterlockedIncrement: adding 2 to 5
    // stores 7 and returns 5.
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

WINBASEAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                  LONG Comperand) {
    // On a mismatch this writes the value found into Comperand. `false` rules out spurious
    // failures, which would look like success to the caller.
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand; // the initial value, whether or not the exchange took place
}
