#include "handles.h"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <vector>

namespace platform {
namespace {

// value = base + ((generation << kIndexBits) | index) * 4. The generation changes each time
// a slot is reused, so an old value of a reused slot is refused rather than reaching the new
// object. Multiples of 4, as Windows handle values are.
constexpr unsigned kIndexBits = 16;
constexpr unsigned kGenerationBits = 6;
constexpr uintptr_t kRangeBytes = uintptr_t(4) << (kIndexBits + kGenerationBits); // 16 MiB

struct Slot {
    std::shared_ptr<KernelObject> object;
    unsigned generation = 1;
};

struct Table {
    std::mutex lock;
    uintptr_t base = 0;
    std::vector<Slot> slots;
    std::vector<unsigned> freeSlots;
    unsigned live = 0;
};

Table& TheTable() {
    // Never destroyed: handles may be closed by static destructors during exit.
    static Table* table = [] {
        auto* t = new Table;
        void* range = mmap(nullptr, kRangeBytes, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // Without the reservation, fall back to a range that the i386 kernel never maps
        // (below mmap_min_addr); values stay unique, only the collision guarantee is weaker.
        t->base = range == MAP_FAILED ? uintptr_t(0x1000) : reinterpret_cast<uintptr_t>(range);
        return t;
    }();
    return *table;
}

bool Decode(Table& t, HANDLE handle, unsigned& index, unsigned& generation) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value < t.base || value >= t.base + kRangeBytes || (value - t.base) % 4 != 0)
        return false;
    uintptr_t n = (value - t.base) / 4;
    index = static_cast<unsigned>(n & ((1u << kIndexBits) - 1));
    generation = static_cast<unsigned>(n >> kIndexBits);
    return index < t.slots.size() && t.slots[index].object &&
           t.slots[index].generation == generation;
}

} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    unsigned index;
    if (!t.freeSlots.empty()) {
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else if (t.slots.size() < (1u << kIndexBits) - 1) {
        // Index 0 of generation 0 would be the base itself; slot 0 is simply never used.
        // A table that cannot grow answers as a full one does: a failure, not an exception.
        try {
            if (t.slots.size() + 2 > t.slots.capacity())
                t.slots.reserve(t.slots.capacity() < 16 ? 16 : t.slots.capacity() * 2);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (t.slots.empty())
            t.slots.emplace_back();
        index = static_cast<unsigned>(t.slots.size());
        t.slots.emplace_back();
    } else {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Slot& slot = t.slots[index];
    slot.object = std::move(object);
    ++t.live;
    uintptr_t n = (uintptr_t(slot.generation) << kIndexBits) | index;
    return reinterpret_cast<HANDLE>(t.base + n * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    unsigned index, generation;
    if (!Decode(t, handle, index, generation) || t.slots[index].object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return t.slots[index].object;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle, ObjectKind kind, bool anyKindBut) {
    Table& t = TheTable();
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        unsigned index, generation;
        bool kindOk = false;
        if (Decode(t, handle, index, generation)) {
            ObjectKind actual = t.slots[index].object->Kind();
            kindOk = anyKindBut ? actual != kind : actual == kind;
        }
        if (!kindOk) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        Slot& slot = t.slots[index];
        object = std::move(slot.object);
        slot.object.reset();
        slot.generation = (slot.generation + 1) & ((1u << kGenerationBits) - 1);
        if (slot.generation == 0)
            slot.generation = 1;
        // Slots are reused in the order they were freed, so a value comes back as late as
        // possible. A close never fails for want of memory: a slot that cannot be listed as
        // free is simply never used again.
        try {
            t.freeSlots.insert(t.freeSlots.begin(), index);
        } catch (const std::bad_alloc&) {
        }
        --t.live;
    }
    object->OnClose();
    return object;
}

bool IsHandleValue(const void* value) {
    Table& t = TheTable();
    auto v = reinterpret_cast<uintptr_t>(value);
    return v >= t.base && v < t.base + kRangeBytes;
}

unsigned LiveHandleCount() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.live;
}

} // namespace platform
