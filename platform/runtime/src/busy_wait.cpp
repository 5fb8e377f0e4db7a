#include "oxrt/busy_wait.h"

#include <atomic>

namespace oxrt {

namespace {
std::atomic<double> g_seconds{30.0};
std::atomic<BusyNotice> g_notice{nullptr};
}  // namespace

void SetBusyWait(double seconds, BusyNotice notice) {
  g_seconds.store(seconds < 0 ? 0 : seconds);
  g_notice.store(notice);
}

double BusyWaitSeconds() { return g_seconds.load(); }

void NoticeBusy(const char* path) {
  if (const BusyNotice notice = g_notice.load()) notice(path);
}

}  // namespace oxrt
