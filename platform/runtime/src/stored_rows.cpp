/*
 * Keeps process-wide counts of stored, committed and updated rows and the name of the step storing
 * has reached. The counters are independent relaxed atomics, so a reader may see one move before
 * another. The step and its listener share one mutex: a StoreStepScope sets its step, tells the
 * listener, and puts the earlier step back when it ends, so overlapping scopes have to end in
 * reverse order.
 */
#include "oxrt/stored_rows.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace oxrt {

namespace {
std::atomic<long long> g_rows{0};
std::atomic<long long> g_committed{0};
std::atomic<long long> g_updated{0};

std::mutex g_stepMutex;
std::string g_step;
StoreStepListener g_listener = nullptr;
void* g_context = nullptr;

std::string SwapStep(std::string step) {
  std::lock_guard<std::mutex> lock(g_stepMutex);
  std::swap(g_step, step);
  return step;
}
}  // namespace

void RowStored() { g_rows.fetch_add(1, std::memory_order_relaxed); }

long long RowsStored() { return g_rows.load(std::memory_order_relaxed); }

void RowsCommitted(long long rows) { g_committed.fetch_add(rows, std::memory_order_relaxed); }

long long RowsCommitted() { return g_committed.load(std::memory_order_relaxed); }

void RowUpdated() { g_updated.fetch_add(1, std::memory_order_relaxed); }

long long RowsUpdated() { return g_updated.load(std::memory_order_relaxed); }

std::string StoreStep() {
  std::lock_guard<std::mutex> lock(g_stepMutex);
  return g_step;
}

void ListenToStoreSteps(StoreStepListener listener, void* context) {
  std::lock_guard<std::mutex> lock(g_stepMutex);
  g_listener = listener;
  g_context = context;
}

StoreStepScope::StoreStepScope(std::string step) {
  StoreStepListener listener = nullptr;
  void* context = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_stepMutex);
    m_before = std::exchange(g_step, step);
    listener = g_listener;
    context = g_context;
  }
  // Called after the lock is released, so the listener can call StoreStep or open a scope itself
  // without deadlocking on the non-recursive mutex.
  if (listener) listener(step, context);
}

// The return to the earlier step is not announced to the listener.
StoreStepScope::~StoreStepScope() { SwapStep(std::move(m_before)); }

}  // namespace oxrt
