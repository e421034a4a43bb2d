// What tests read of a seek table beyond its interface: whether it is made, its capacity, its
// recorded count and its entries. The importer itself never asks.
#pragma once

#include "audio/seek_table.h"

namespace sondrel {

struct SeekTableAccess {
    static bool IsMade(const SeekTable& table) { return table.entries_ != nullptr; }
    // Entries that may be recorded before the table grows again.
    static int32_t Capacity(const SeekTable& table) { return table.capacity_; }
    // Recorded entries, all before the first unrecorded one.
    static int32_t Recorded(const SeekTable& table) { return table.recorded_; }
    // Entry `i` (0 <= i < Capacity()).
    static const SeekEntry& Entry(const SeekTable& table, int32_t i) { return table.entries_[i]; }
};

} // namespace sondrel
