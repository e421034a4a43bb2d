/*
 * Maps 32-bit numbers to shared streams and hands the numbers out as handles. One mutex guards the
 * map and the counter, and it is held just for the table access; work on a found stream goes on
 * outside it. Removal gives up the table's share, so a stream is destroyed once its last holder
 * lets go.
 */
#include "stream_table.h"

#include <platform_testing.h>

#include <new>
#include <unordered_map>

namespace acm {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<Stream>> streams;
    uint32_t next = 1;
};

// Built on first use, so it does not depend on the order in which static objects are constructed.
Table& TheTable() {
    static Table table;
    return table;
}

uint32_t ToNumber(HACMSTREAM handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

} // namespace

HACMSTREAM AddStream(std::shared_ptr<Stream> stream) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.streams.size() >= 0xFFFFFFF0u)
        return nullptr;
    uint32_t number = table.next;
    // After 0xFFFFFFFF the counter wraps to 0, which would read as a null handle, so 0 is skipped
    // along with numbers still open. The size check above leaves free numbers, so the loop ends.
    while (number == 0 || table.streams.count(number) != 0)
        ++number;
    table.next = number + 1;
    try {
        table.streams.emplace(number, std::move(stream));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return reinterpret_cast<HACMSTREAM>(static_cast<uintptr_t>(number));
}

std::shared_ptr<Stream> FindStream(HACMSTREAM handle) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.streams.find(ToNumber(handle));
    if (found == table.streams.end())
        return nullptr;
    return found->second;
}

bool RemoveStream(HACMSTREAM handle) {
    // Declared before the guard and so destroyed after it: a codec's DeleteState never runs with
    // the table locked.
    std::shared_ptr<Stream> removed; // released after the table's lock
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.streams.find(ToNumber(handle));
    if (found == table.streams.end())
        return false;
    removed = std::move(found->second);
    table.streams.erase(found);
    return true;
}

size_t StreamCount() {
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.streams.size();
}

} // namespace acm

// A test hook (platform_testing.h).
WINBASEAPI unsigned WINAPI PlatformTestOpenAcmStreams(void) {
    return static_cast<unsigned>(acm::StreamCount());
}
