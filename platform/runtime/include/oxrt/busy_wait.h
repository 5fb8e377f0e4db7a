// How long a store waits for another program that holds a database it
// shares with this process, and whom it tells that it waits, so that two
// runs writing one database take turns instead of failing each other.
#pragma once

namespace oxrt {

// Called once a wait begins, with the database's path.
using BusyNotice = void (*)(const char* path);

// The longest wait, in seconds (30 until a host sets another), and the notice.
void SetBusyWait(double seconds, BusyNotice notice);
double BusyWaitSeconds();
// A store begins to wait for the database at path.
void NoticeBusy(const char* path);

}  // namespace oxrt
