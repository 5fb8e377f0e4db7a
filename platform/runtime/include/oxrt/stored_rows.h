// Rows the process's stores have taken in, counted where every insert
// passes, so that a host can show how a run goes on while the tool itself
// reports nothing.
#pragma once

namespace oxrt {

// One row was handed to a store.
void RowStored();
// Rows handed to the stores since the process began.
long long RowsStored();
// One stored row was changed through an update cursor.
void RowUpdated();
// Rows changed since the process began.
long long RowsUpdated();

}  // namespace oxrt
