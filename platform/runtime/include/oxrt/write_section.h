// Writes that a process quitting on purpose (a second Ctrl-C) must not cut in
// two: a shapefile's headers are written file after file, and only all of
// them together count the same records.
#pragma once

#include <chrono>

namespace oxrt {

// Held while such a write is under way; one started while the process is
// quitting waits for the end. Sections nest on a thread.
class WriteSection {
 public:
  WriteSection();
  ~WriteSection();
  WriteSection(const WriteSection&) = delete;
  WriteSection& operator=(const WriteSection&) = delete;
};

// For a program about to quit at once: waits, at most `limit`, for the write
// sections under way to end, and keeps any new one from starting. False when
// one was still under way at the limit (new ones are then not kept out).
bool EndWriteSections(std::chrono::milliseconds limit);

}  // namespace oxrt
