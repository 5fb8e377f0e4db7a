// Rows the process's stores have taken in, counted where every insert
// passes, so that a host can show how a run goes on while the tool itself
// reports nothing.
#pragma once

#include <string>

namespace oxrt {

// One row was handed to a store.
void RowStored();
// Rows handed to the stores since the process began (written, perhaps not yet committed).
long long RowsStored();
// Rows handed to a store are now committed: they outlast the process.
void RowsCommitted(long long rows);
// Rows committed since the process began.
long long RowsCommitted();
// One stored row was changed through an update cursor.
void RowUpdated();
// Rows changed since the process began.
long long RowsUpdated();

// The step a store is in while it takes a while without rows going in
// ("committing rows"); "" when none. Any thread may ask.
std::string StoreStep();

// Called on the store's thread as a step begins (a host that shows it at
// once); null for none.
using StoreStepListener = void (*)(const std::string& step, void* context);
void ListenToStoreSteps(StoreStepListener listener, void* context);

// Names the store's step while it lives, the one before again after.
class StoreStepScope {
 public:
  explicit StoreStepScope(std::string step);
  ~StoreStepScope();
  StoreStepScope(const StoreStepScope&) = delete;
  StoreStepScope& operator=(const StoreStepScope&) = delete;

 private:
  std::string m_before;
};

}  // namespace oxrt
