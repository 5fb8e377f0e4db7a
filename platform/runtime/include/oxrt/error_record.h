// The error information last set on a thread, kept after GetErrorInfo has
// handed it over: a host can still say a failure's cause in words when the
// code that took it passes the failure on as a code alone.
#pragma once

#include "oxrt/ole.h"

namespace oxrt {

// How many times error information was set on this thread (SetErrorInfo
// with an object): a host compares two counts to tell whether a failure set
// any in between.
unsigned long long ErrorsSet();
// The error information last set on this thread, a reference the caller
// releases; null when none was set.
IErrorInfo* LastErrorSet();

}  // namespace oxrt
