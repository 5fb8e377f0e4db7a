#include "oxrt/write_section.h"

#include <shared_mutex>

namespace oxrt {

namespace {

std::shared_timed_mutex& Sections() {
  static std::shared_timed_mutex m;
  return m;
}

// Only a thread's outermost section holds the lock: a shared lock taken again
// by its holder may wait forever behind a waiting quitter.
thread_local int t_depth = 0;

}  // namespace

WriteSection::WriteSection() {
  if (t_depth++ == 0) Sections().lock_shared();
}

WriteSection::~WriteSection() {
  if (--t_depth == 0) Sections().unlock_shared();
}

bool EndWriteSections(std::chrono::milliseconds limit) {
  // Never let go: the process ends with the sections kept out.
  return Sections().try_lock_for(limit);
}

}  // namespace oxrt
