#include "audio/seek_table.h"

#include <string.h>

namespace sondrel {

bool SeekTable::Make() {
    entries_.reset(static_cast<SeekEntry*>(calloc(kSeekTableGrowth, sizeof(SeekEntry))));
    positions_.reset();
    capacity_ = entries_ != nullptr ? kSeekTableGrowth : 0;
    allocated_ = capacity_;
    recorded_ = 0;
    hint_ = 0;
    return entries_ != nullptr;
}

bool SeekTable::EnsurePositions() {
    if (positions_ != nullptr)
        return true;
    positions_.reset(static_cast<Position*>(malloc((size_t(Allocated()) + 1) * sizeof(Position))));
    if (positions_ == nullptr)
        return false;
    // 64-bit sums: a table whose sums pass 32 bits is out of reach, not wrapped around.
    positions_[0] = Position{0, 0};
    int32_t recorded = 0;
    while (recorded < capacity_ && entries_[recorded].consumed != 0) {
        const SeekEntry& entry = entries_[recorded];
        positions_[recorded + 1] = Position{positions_[recorded].compressed + entry.consumed,
                                            positions_[recorded].decoded + entry.produced};
        ++recorded;
    }
    recorded_ = recorded;
    return true;
}

// Adds kSeekTableGrowth unrecorded entries, keeping the recorded ones; the entries unchanged
// on failure.
bool SeekTable::Grow() {
    if (capacity_ > INT32_MAX / 2 - kSeekTableGrowth)
        return false;
    const int32_t grown = capacity_ + kSeekTableGrowth;
    const int32_t allocated = Allocated();
    if (grown <= allocated) { // reserved at an earlier growth, and zero
        capacity_ = grown;
        return true;
    }
    const size_t entries = size_t(allocated) * 2 > size_t(grown) ? size_t(allocated) * 2 : grown;
    // The positions are the entries' sums: freed here and made again below, so that only
    // the entries are ever held twice while they move.
    positions_.reset();
    void* moved = realloc(entries_.get(), entries * sizeof(SeekEntry));
    if (moved == nullptr) {
        EnsurePositions(); // the entries stay as they were, and their positions where they fit
        return false;
    }
    (void)entries_.release(); // realloc has freed or kept it: `moved` is the storage now
    entries_.reset(static_cast<SeekEntry*>(moved));
    memset(entries_.get() + allocated, 0, (entries - size_t(allocated)) * sizeof(SeekEntry));
    capacity_ = grown;
    allocated_ = static_cast<int32_t>(entries);
    return EnsurePositions(); // lookups answer -1 until the positions fit
}

int32_t SeekTable::BlockAt(int32_t block, uint32_t stepBytes, uint32_t decodedBytes,
                           BlockLocation* location) {
    if (entries_ == nullptr || !EnsurePositions())
        return -1;
    if (block < 0 || block > recorded_)
        return -1;
    const Position at = positions_[block];
    if (at.compressed > 0x7FFFFFFFFFFFFFFFull)
        return kBlockOutOfReach;
    const bool recorded = block < recorded_;
    if (!recorded && block == capacity_ && !Grow())
        return -1;
    location->block = block;
    location->compressedOffset = at.compressed;
    location->bytesToRead = recorded ? entries_[block].consumed : stepBytes;
    location->decodedBufferSize = decodedBytes;
    location->decodedStart = at.decoded;
    location->recorded = recorded;
    return block;
}

int32_t SeekTable::Locate(uint64_t decodedOffset, uint32_t stepBytes, uint32_t decodedBytes,
                          BlockLocation* location) {
    if (entries_ == nullptr || !EnsurePositions())
        return -1;
    const Position* positions = positions_.get();
    const int32_t recorded = recorded_;
    // Block i holds [positions[i].decoded, positions[i + 1].decoded); past the recorded
    // blocks is the first unrecorded one.
    auto holds = [&](int32_t i) {
        return i >= 0 && i <= recorded && positions[i].decoded <= decodedOffset &&
               (i == recorded || decodedOffset < positions[i + 1].decoded);
    };
    int32_t block = hint_;
    if (!holds(block)) {
        if (holds(block + 1)) {
            ++block;
        } else {
            // The last block that begins at or before the offset.
            int32_t low = 0, high = recorded;
            while (low < high) {
                const int32_t middle = low + (high - low + 1) / 2;
                if (positions[middle].decoded <= decodedOffset)
                    low = middle;
                else
                    high = middle - 1;
            }
            block = low;
        }
    }
    hint_ = block;
    return BlockAt(block, stepBytes, decodedBytes, location);
}

void SeekTable::Record(int32_t block, uint32_t consumed, uint32_t produced) {
    if (entries_ == nullptr || !EnsurePositions() || consumed == 0)
        return;
    if (block < 0 || block > recorded_ || block >= capacity_)
        return;
    SeekEntry& entry = entries_[block];
    if (block < recorded_) {
        if (entry.consumed == consumed && entry.produced == produced)
            return;
        // The blocks after it were located from this one's old counts.
        memset(entries_.get() + block + 1, 0, size_t(recorded_ - block - 1) * sizeof(SeekEntry));
    }
    entry = SeekEntry{consumed, produced};
    const Position at = positions_[block];
    positions_[block + 1] = Position{at.compressed + consumed, at.decoded + produced};
    recorded_ = block + 1;
}

void SeekTable::ForgetPositions() {
    positions_.reset();
    recorded_ = 0;
    hint_ = 0;
}

} // namespace sondrel
