// Single-threaded apartments: a thread that called CoInitialize(Ex) with
// COINIT_APARTMENTTHREADED owns one. Calls that other threads make into it
// through an object context (CoGetObjectContext, IContextCallback) wait until
// the owner serves them, as a host's message loop does between its own work.
#pragma once

namespace oxrt {

// Runs the calls other threads are waiting to make into the calling thread's
// apartment, one at a time, and returns how many ran (0 outside an apartment).
int ServeIncomingCalls();

}  // namespace oxrt
