#pragma once
#include <windows.h>
#include "oxrt/olepic.h"
