// A replacement of the global operator new for one test program, whose failures a test arms
// as the small-block allocator's (quorvcore's TestFailAllocation). Linked only into programs
// that list operator_new.cpp among their sources.
//
// Where it reaches: on Linux every module of the process (the plug-in, our Win32 layer, the
// host libraries) allocates through the program's operator new, so every one of them sees
// the failure. A Windows DLL keeps the operator new of its own runtime, so there the hook
// reaches the test program alone.
#pragma once

namespace testing_support {

// The `nth` operator new (1: the next one) made on the calling thread from now fails as an
// exhausted heap does: the throwing forms throw std::bad_alloc, the nothrow forms answer
// null. 0 disarms. Other threads are not counted, so that which allocation fails does not
// depend on how the threads of the I/O layer happen to run.
void FailNthNewOnThisThread(long nth);
// Whether the armed failure is still to come on this thread.
bool NewFailurePendingOnThisThread();
// Blocks made by operator new and not yet deleted, on every thread.
long LiveNewBlocks();

} // namespace testing_support
