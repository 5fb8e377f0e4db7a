/*
 * Keeps process-wide state about waiting for busy files: the limit, a callback, the total time
 * waited and the last path given up on. SetBusyWait sets the first two and resets the others; the
 * waiting itself is left to callers.
 */
#include "oxrt/busy_wait.h"

#include <atomic>
#include <mutex>

namespace oxrt {

namespace {
std::atomic<double> g_seconds{30.0};
std::atomic<BusyNotice> g_notice{nullptr};
std::atomic<double> g_waited{0.0};
std::mutex g_mutex;
std::string g_gaveUpOn;
}  // namespace

void SetBusyWait(double seconds, BusyNotice notice) {
  g_seconds.store(seconds < 0 ? 0 : seconds);
  g_notice.store(notice);
  g_waited.store(0.0);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_gaveUpOn.clear();
}

double BusyWaitSeconds() { return g_seconds.load(); }

void NoticeBusy(const char* path) {
  if (const BusyNotice notice = g_notice.load()) notice(path);
}

double BusyWaited() { return g_waited.load(); }

void AddBusyWaited(double seconds) {
  double was = g_waited.load();
  // A failed exchange reloads was, so no concurrent addition is lost.
  while (!g_waited.compare_exchange_weak(was, was + seconds)) {
  }
}

void BusyGaveUp(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_gaveUpOn = path ? path : "";
}

std::string BusyGaveUpOn() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_gaveUpOn;
}

}  // namespace oxrt
