// How long a store waits for another program that holds a database it
// shares with this process, and whom it tells that it waits, so that two
// runs writing one database take turns instead of failing each other.
#pragma once

#include <string>

namespace oxrt {

// Called once a wait begins, with the database's path.
using BusyNotice = void (*)(const char* path);

// The longest wait, in seconds (30 until a host sets another), and the
// notice. Every wait of the process since then counts against it together:
// a run that waits twice waits no longer than the setting in all.
void SetBusyWait(double seconds, BusyNotice notice);
double BusyWaitSeconds();
// A store begins to wait for the database at path.
void NoticeBusy(const char* path);
// The seconds waited so far, all waits together, and a wait's own added.
double BusyWaited();
void AddBusyWaited(double seconds);
// The database of the wait that ran out ("" while none did).
void BusyGaveUp(const char* path);
std::string BusyGaveUpOn();

}  // namespace oxrt
