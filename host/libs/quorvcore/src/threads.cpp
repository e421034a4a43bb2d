/*
 * Wraps a heap-allocated std::recursive_mutex owned through impl_.
 */
#include <quorvcore/quorvcore.h>

#include <mutex>

namespace quorvcore::threads {

RecursiveMutex::RecursiveMutex() : impl_(new std::recursive_mutex) {}

RecursiveMutex::~RecursiveMutex() {
    delete static_cast<std::recursive_mutex*>(impl_);
}

void RecursiveMutex::Lock(const char*) {
    static_cast<std::recursive_mutex*>(impl_)->lock();
}

// Each Lock needs one Unlock from the same thread before another thread can enter.
void RecursiveMutex::Unlock() {
    static_cast<std::recursive_mutex*>(impl_)->unlock();
}

} // namespace quorvcore::threads
