// The host's buffer and block-cache suites, as the importer's file object uses them.
//
// A suite is a host table of plain functions, acquired by name and version through
// AcquireSuite (records/entry.h). A slot is a function's position in the table, counted
// from 0; each slot is a 32-bit function pointer. Slots not listed here are the host's own
// business and are null in our tables. Every function returns a signed 32-bit result;
// negative means failure.
//
// Buffers are named by 32-bit handles, never by addresses. Each handle that a function
// hands out is one reference, which its receiver gives back with DisposeBuffer. 0 is never
// a buffer handle.
#pragma once

#include "../packed.h"

namespace hostsdk {

// "Corvane Vandel Cache Suite" version 6: the block cache. Blocks are kept under
// (cache key, block index); every file opened with the same cache key sees the same blocks.
struct CacheSuite {
    static constexpr const char* kName = "Corvane Vandel Cache Suite";
    static constexpr int32_t kVersion = 6;
    static constexpr size_t kSize = 16;
    // AddBlock(cacheKey, buffer, blockIndex): the cache keeps the buffer under the pair with
    // a reference of its own. The importer does not examine the result.
    using AddBlock = Field<CacheSuite, 8, uint32_t>;
    // FindBlock(cacheKey, blockIndex, &buffer): >= 0 when cached, with a reference for the
    // caller written to buffer; negative when not cached (buffer untouched).
    using FindBlock = Field<CacheSuite, 12, uint32_t>;
};
using AddBlockFunction = int32_t (*)(uint32_t cacheKey, uint32_t buffer, int32_t blockIndex);
using FindBlockFunction = int32_t (*)(uint32_t cacheKey, int32_t blockIndex, uint32_t* buffer);

// "Corvane Vandel Creator 2 Suite" version 3: makes buffers.
struct BufferCreatorSuite {
    static constexpr const char* kName = "Corvane Vandel Creator 2 Suite";
    static constexpr int32_t kVersion = 3;
    static constexpr size_t kSize = 8;
    // CreateBuffer(&buffer, kind, size, alignment): >= 0 with a new buffer of `size` bytes
    // whose data starts at a multiple of `alignment` (a power of two). The importer asks
    // for kind 2 (kBufferKindBlock).
    using CreateBuffer = Field<BufferCreatorSuite, 4, uint32_t>;
};
using CreateBufferFunction = int32_t (*)(uint32_t* buffer, int32_t kind, uint32_t size,
                                         uint32_t alignment);
constexpr int32_t kBufferKindBlock = 2;

// "Corvane Vandel Suite" version 1: references and data of buffers.
struct BufferSuite {
    static constexpr const char* kName = "Corvane Vandel Suite";
    static constexpr int32_t kVersion = 1;
    static constexpr size_t kSize = 8;
    // DisposeBuffer(buffer): gives back one reference; the last one frees the buffer.
    using DisposeBuffer = Field<BufferSuite, 0, uint32_t>;
    // GetBufferData(buffer, access, &data): >= 0 with the address of the buffer's bytes.
    // access: kBufferAccessRead while the bytes are read, kBufferAccessWrite while the
    // buffer is being filled (refused once the buffer is in the cache, where others read it).
    using GetBufferData = Field<BufferSuite, 4, uint32_t>;
};
using DisposeBufferFunction = int32_t (*)(uint32_t buffer);
using GetBufferDataFunction = int32_t (*)(uint32_t buffer, int32_t access, void** data);
constexpr int32_t kBufferAccessRead = 0;
constexpr int32_t kBufferAccessWrite = 2;

// "Corvane Vandel 2 Suite" version 3: buffer information.
struct BufferInfoSuite {
    static constexpr const char* kName = "Corvane Vandel 2 Suite";
    static constexpr int32_t kVersion = 3;
    static constexpr size_t kSize = 4;
    // GetBufferSize(buffer, &size): >= 0 with the buffer's size in bytes.
    using GetBufferSize = Field<BufferInfoSuite, 0, uint32_t>;
};
using GetBufferSizeFunction = int32_t (*)(uint32_t buffer, uint32_t* size);

// Failures of our suite functions (the importer only tests the sign).
enum SuiteResult : int32_t {
    SuiteOk = 0,
    SuiteBadArgument = -1, // an unknown buffer handle, a bad size, kind, alignment or access
    SuiteOutOfMemory = -2, // the buffer cannot be allocated
    SuiteNotCached = -3,   // FindBlock: no such block
};

} // namespace hostsdk
