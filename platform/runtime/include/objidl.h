#pragma once
#include <windows.h>
#include <winerror.h>

// Object contexts: a callback made into the apartment a context was taken in.
// A single-threaded apartment takes such calls from other threads one at a
// time, only while its own thread serves them (oxrt/apartment.h).
typedef struct tagComCallData {
  DWORD dwDispid;
  DWORD dwReserved;
  void* pUserDefined;
} ComCallData;
typedef HRESULT(__stdcall* PFNCONTEXTCALL)(ComCallData* pParam);

OX_DEFINE_IID(IContextCallback, "000001DA-0000-0000-C000-000000000046");
struct IContextCallback : public IUnknown {
  STDMETHOD(ContextCallback)
  (PFNCONTEXTCALL pfnCallback, ComCallData* pParam, REFIID riid, int iMethod, IUnknown* pUnk) PURE;
};
OX_DEFINE_IID(ICallbackWithNoReentrancyToApplicationSTA, "0A299774-3E4E-FC42-1D9D-72CEE105CA57");

HRESULT CoGetObjectContext(REFIID riid, LPVOID* ppv);
