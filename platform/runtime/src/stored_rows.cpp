#include "oxrt/stored_rows.h"

#include <atomic>

namespace oxrt {

namespace {
std::atomic<long long> g_rows{0};
}  // namespace

void RowStored() { g_rows.fetch_add(1, std::memory_order_relaxed); }

long long RowsStored() { return g_rows.load(std::memory_order_relaxed); }

}  // namespace oxrt
