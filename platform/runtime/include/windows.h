// The runtime's Win32 and COM API in one include, as the libraries expect.
#pragma once
#include "oxrt/base.h"
#include "oxrt/com.h"
#include "oxrt/ole.h"
#include "oxrt/win32.h"
#include "oxrt/user.h"
