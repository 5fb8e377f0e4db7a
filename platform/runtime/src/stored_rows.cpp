#include "oxrt/stored_rows.h"

#include <atomic>

namespace oxrt {

namespace {
std::atomic<long long> g_rows{0};
std::atomic<long long> g_updated{0};
}  // namespace

void RowStored() { g_rows.fetch_add(1, std::memory_order_relaxed); }

long long RowsStored() { return g_rows.load(std::memory_order_relaxed); }

void RowUpdated() { g_updated.fetch_add(1, std::memory_order_relaxed); }

long long RowsUpdated() { return g_updated.load(std::memory_order_relaxed); }

}  // namespace oxrt
