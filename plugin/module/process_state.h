// What the plug-in holds for the whole process, from library load to unload: the counted
// reference to its module object, and the read-request lists with the mutex that guards
// them (used by the file object's worker, fileio/).
//
// Construction order is fixed by their definitions in process_state.cpp: the module
// reference, the free list, the pending list, the mutex. The runtime destroys them in the
// reverse order, after DllMain has seen DLL_PROCESS_DETACH.
#pragma once

#include "hostlibs/host_libraries.h"

namespace sondrel {

struct ReadRequest;
using RequestList = HostList<ReadRequest*>;
using ModulePtr = Vesk::ObjectPtr<Vesk::Module, Vesk::AtomicValue>;

// Empty before load and after Shutdown. Written only by DllMain, ReleaseModuleReference and
// its destructor, with no lock: the host must not call Shutdown while other requests run.
extern ModulePtr ModuleReference;
// Guarded by ioMutex.
extern RequestList freeRequests;
extern RequestList pendingRequests;
extern quorvcore::threads::RecursiveMutex ioMutex;

// Shutdown's step: makes ModuleReference empty; the module object goes if no one else
// holds it.
void ReleaseModuleReference();

} // namespace sondrel
