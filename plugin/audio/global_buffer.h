// A buffer of global memory, locked for its life: what codec drivers expect to be handed.
// Freed when it goes (or is made again); moved, never copied.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <utility>

namespace sondrel {

class GlobalBuffer {
public:
    GlobalBuffer() = default;
    ~GlobalBuffer() { Reset(); }
    GlobalBuffer(GlobalBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    GlobalBuffer& operator=(GlobalBuffer&& other) noexcept {
        if (this != &other) {
            Reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    GlobalBuffer(const GlobalBuffer&) = delete;
    GlobalBuffer& operator=(const GlobalBuffer&) = delete;

    // At least `size` bytes: kept when it has them, else replaced. False when no memory is
    // left (the buffer is then empty).
    bool Ensure(uint32_t size) {
        if (data_ != nullptr && size_ >= size)
            return true;
        Reset();
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
        if (handle == nullptr)
            return false;
        data_ = static_cast<uint8_t*>(GlobalLock(handle));
        if (data_ == nullptr) {
            GlobalFree(handle);
            return false;
        }
        size_ = size;
        return true;
    }
    void Reset() {
        if (data_ == nullptr)
            return;
        HGLOBAL handle = GlobalHandle(data_);
        GlobalUnlock(handle);
        GlobalFree(handle);
        data_ = nullptr;
        size_ = 0;
    }
    uint8_t* Data() const { return data_; }
    uint32_t Size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

} // namespace sondrel
