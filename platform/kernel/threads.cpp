// Threads over pthreads, with Win32's handle semantics: a thread can start suspended, its
// handle is signalled when it has ended, and closing the handle does not stop it. A wait
// that sees a thread end also joins it, so once a wait returns the thread is gone from the
// process, not merely finished with its routine.
#include "handles.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace platform {
namespace {

// One lock and condition for every thread's end, so that one wait can watch many threads.
std::mutex& EndLock() {
    // Allocated once and never destroyed, so a thread still running during static destruction can
    // use it.
    static auto* lock = new std::mutex;
    return *lock;
}
std::condition_variable& Ended() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

// Counts threads from just before pthread_create until their routine has returned, so a thread
// still suspended counts too.
LONG liveThreads = 0; // guarded by EndLock

DWORD NextThreadId() {
    static std::mutex lock;
    static DWORD next = 0;
    std::lock_guard<std::mutex> guard(lock);
    next += 4; // multiples of 4, never 0, as on Windows
    return next;
}

// Set by Trampoline for threads made here; 0 on any other thread until GetCurrentThreadId gives it
// an id.
thread_local DWORD currentThreadId = 0;

// Windows priorities as nice values: lowering always works; raising may be refused, and
// then the thread keeps running as it was.
int NiceFor(int priority) {
    // The formula would give 75 for -15, so idle is pinned to 19, the weakest nice value.
    // Otherwise each step is worth 5: -2 becomes 10 and 2 becomes -10. 15 becomes -75, which
    // setpriority clamps to its strongest value.
    if (priority <= -15)
        return 19;
    return -priority * 5;
}

// State shared between a thread and the callers that hold its handle. The running thread keeps its
// own reference through Trampoline, so the object outlives a handle closed early. A thread that
// nobody joined is detached by the destructor, which lets pthreads reclaim its resources.
struct ThreadObject : KernelObject {
    static constexpr ObjectKind kKind = ObjectKind::Thread;
    ObjectKind Kind() const override { return kKind; }
    ~ThreadObject() override {
        std::lock_guard<std::mutex> guard(lock);
        if (started && !joined)
            pthread_detach(thread);
    }

    LPTHREAD_START_ROUTINE routine = nullptr;
    LPVOID parameter = nullptr;
    DWORD id = 0;
    std::mutex lock; // thread, started, suspendCount, priority, tid
    pthread_t thread{};
    bool started = false;
    std::condition_variable resumed;
    // The routine starts once this is 0; CreateThread sets it to 1 for CREATE_SUSPENDED.
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    // Stays 0 until the new thread has recorded its kernel id, and ApplyPriority does nothing
    // before then.
    pid_t tid = 0;

    bool ended = false; // guarded by EndLock
    DWORD exitCode = 0;

    // Held across the whole pthread_join, while lock is not, so the thread's other state stays
    // reachable during a join.
    std::mutex joinLock;
    bool joined = false; // guarded by joinLock and lock
};

// On Linux, setpriority with a kernel thread id changes that thread alone. Its result is ignored,
// since a refused raise is not an error here.
void ApplyPriority(pid_t tid, int priority) {
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority));
}

// Runs on the new thread. It takes over the heap-allocated reference from CreateThread, waits out
// a suspended start, runs the routine, then publishes the exit code and the end together under
// EndLock.
void* Trampoline(void* argument) {
    auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(argument);
    std::shared_ptr<ThreadObject> self = std::move(*holder);
    delete holder;
    currentThreadId = self->id;
    {
        std::unique_lock<std::mutex> guard(self->lock);
        // Recorded before the wait and under lock, so a priority set earlier is applied just
        // below, and one set after the resume finds a valid tid.
        self->tid = static_cast<pid_t>(syscall(SYS_gettid));
        self->resumed.wait(guard, [&] { return self->suspendCount == 0; });
        if (self->priority != THREAD_PRIORITY_NORMAL)
            ApplyPriority(self->tid, self->priority);
    }
    DWORD code = self->routine(self->parameter);
    {
        std::lock_guard<std::mutex> guard(EndLock());
        self->exitCode = code;
        self->ended = true;
        --liveThreads;
        // All waiters wake because they share one condition, and each must check its own set of
        // threads.
        Ended().notify_all();
    }
    return nullptr;
}

// Joins the pthread at most once, however many waiters saw it end. A second waiter blocks on
// joinLock until the first join is done, then finds joined set, so neither returns while the
// thread still exists.
void Join(ThreadObject& t) {
    std::lock_guard<std::mutex> joining(t.joinLock);
    pthread_t thread;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (t.joined || !t.started)
            return;
        thread = t.thread;
    }
    // A thread cannot join itself; it stays unjoined here, for another waiter or the destructor.
    if (pthread_equal(thread, pthread_self()))
        return;
    pthread_join(thread, nullptr);
    std::lock_guard<std::mutex> guard(t.lock);
    t.joined = true;
}

} // namespace

LONG LiveThreadCount() {
    std::lock_guard<std::mutex> guard(EndLock());
    return liveThreads;
}

} // namespace platform

using namespace platform;

WINBASEAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr || (dwCreationFlags & ~CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Everything the thread needs is made before its handle is listed: a want of memory is an
    // error of the call (as on Windows), with nothing left behind.
    std::shared_ptr<ThreadObject> t;
    std::unique_ptr<std::shared_ptr<ThreadObject>> holder;
    try {
        t = std::make_shared<ThreadObject>();
        holder.reset(new std::shared_ptr<ThreadObject>(t));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->routine = lpStartAddress;
    t->parameter = lpParameter;
    t->id = NextThreadId();
    t->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE handle = InsertHandle(t);
    if (handle == nullptr)
        return nullptr;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (dwStackSize != 0)
        pthread_attr_setstacksize(&attributes, dwStackSize < static_cast<SIZE_T>(PTHREAD_STACK_MIN)
                                                   ? static_cast<SIZE_T>(PTHREAD_STACK_MIN)
                                                   : dwStackSize);
    {
        std::lock_guard<std::mutex> guard(EndLock());
        ++liveThreads;
    }
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, Trampoline, holder.get());
    pthread_attr_destroy(&attributes);
    if (error == 0)
        holder.release(); // the thread's now
    if (error != 0) {
        {
            std::lock_guard<std::mutex> guard(EndLock());
            --liveThreads;
        }
        RemoveHandle(handle, ObjectKind::Thread, false);
        SetLastError(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_GEN_FAILURE);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->thread = thread;
        t->started = true;
    }
    if (lpThreadId != nullptr)
        *lpThreadId = t->id;
    return handle;
}

// Returns the count from before the call: 1 for a thread created suspended, 0 if it was already
// running. Resuming a running thread changes nothing.
WINBASEAPI DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto t = Lookup<ThreadObject>(hThread);
    if (!t)
        return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> guard(t->lock);
    DWORD previous = t->suspendCount;
    if (t->suspendCount > 0 && --t->suspendCount == 0)
        t->resumed.notify_all();
    return previous;
}

WINBASEAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    auto t = Lookup<ThreadObject>(hThread);
    if (!t)
        return FALSE;
    bool valid = (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST) ||
                 nPriority == -15 || nPriority == 15;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(t->lock);
    // Stored even when the thread is suspended or the system refuses it; Trampoline applies it at
    // the start, and GetThreadPriority reports the requested value.
    t->priority = nPriority;
    if (t->suspendCount == 0)
        ApplyPriority(t->tid, nPriority);
    return TRUE;
}

WINBASEAPI int WINAPI GetThreadPriority(HANDLE hThread) {
    auto t = Lookup<ThreadObject>(hThread);
    if (!t)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> guard(t->lock);
    return t->priority;
}

WINBASEAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Threads are the only objects of this subset that can be waited on. Their list lives on
    // the stack: a wait (a thread's end awaited before its resources go) never fails for
    // want of memory.
    std::shared_ptr<ThreadObject> threads[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        auto t = Lookup<ThreadObject>(lpHandles[i]);
        if (!t)
            return WAIT_FAILED;
        for (DWORD seen = 0; seen < i; ++seen)
            if (threads[seen] == t && bWaitAll) {
                SetLastError(ERROR_INVALID_PARAMETER); // Windows refuses duplicates here
                return WAIT_FAILED;
            }
        threads[i] = std::move(t);
    }
    auto satisfied = [&](DWORD& index) {
        bool all = true;
        for (DWORD i = 0; i < nCount; ++i) {
            if (threads[i]->ended) {
                if (!bWaitAll) {
                    index = i;
                    return true;
                }
            } else {
                all = false;
            }
        }
        index = 0;
        return bWaitAll && all;
    };
    DWORD index = 0;
    {
        std::unique_lock<std::mutex> guard(EndLock());
        if (dwMilliseconds == INFINITE) {
            Ended().wait(guard, [&] { return satisfied(index); });
        } else if (!Ended().wait_for(guard, std::chrono::milliseconds(dwMilliseconds),
                                     [&] { return satisfied(index); })) {
            return WAIT_TIMEOUT;
        }
    }
    if (bWaitAll) {
        for (DWORD i = 0; i < nCount; ++i)
            Join(*threads[i]);
    } else {
        Join(*threads[index]);
    }
    return WAIT_OBJECT_0 + index;
}

WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, TRUE, dwMilliseconds);
}

WINBASEAPI void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    // pause returns after each handled signal, so an endless sleep has to loop.
    if (dwMilliseconds == INFINITE) {
        for (;;)
            pause();
    }
    // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep stores
    // the time left, and the loop sleeps only for that.
    timespec remaining{static_cast<time_t>(dwMilliseconds / 1000),
                       static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

WINBASEAPI DWORD WINAPI GetCurrentThreadId(void) {
    if (currentThreadId == 0)
        currentThreadId = NextThreadId();
    return currentThreadId;
}
