/*
 * Adds the code for a disconnected object to windows.h.
 */
#pragma once
#include <windows.h>

#define RPC_E_DISCONNECTED _HRESULT_TYPEDEF_(0x80010108L)
