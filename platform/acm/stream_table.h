// Open conversion streams and the handles that name them.
//
// A HACMSTREAM is a number, not an address: it is looked up in this table and never
// dereferenced, so a closed, stale or made-up handle is answered MMSYSERR_INVALHANDLE. Handle
// numbers are not reused until 2^32 streams have been opened. Any thread may call any
// function here; a stream's own state is guarded by its `lock`.
#pragma once

#include "driver.h"

#include <memory>
#include <mutex>
#include <vector>

namespace acm {

// What a header looked like when it was prepared: a later call that finds it moved or
// grown is refused, since the lengths are what bound every read and write.
struct PreparedHeader {
    const ACMSTREAMHEADER* header;
    const BYTE* src;
    DWORD srcLength;
    const BYTE* dst;
    DWORD dstLength;
};

struct Stream {
    const Driver* driver = nullptr;
    Config config;
    std::mutex lock; // guards `prepared`, `scratch` and `state`
    std::vector<PreparedHeader> prepared;
    std::vector<int16_t> scratch; // one decoded block
    CodecState* state = nullptr;  // a stateful codec's decoder, released with the stream

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (state != nullptr)
            driver->DeleteState(state);
    }
};

// Adds a stream and returns its handle, or null when the table cannot grow.
HACMSTREAM AddStream(std::shared_ptr<Stream> stream);
// The stream of a handle, or null. The stream stays alive while the caller holds it, even
// if another thread closes the handle meanwhile.
std::shared_ptr<Stream> FindStream(HACMSTREAM handle);
// Takes a stream out of the table; false when the handle names none.
bool RemoveStream(HACMSTREAM handle);
// How many streams the table holds.
size_t StreamCount();

} // namespace acm
