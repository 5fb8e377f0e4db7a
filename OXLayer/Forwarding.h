// The forwarding rule shared by LayerHelper, RasterHelper and TableHelper.
#pragma once

#include "OXLayerPtrs.h"
#include "ForwarderTables.h"

// Without an inner object: S_OK and nothing else. Otherwise the inner
// object's Target, asked afresh, runs the call and its HRESULT comes back
// unchanged; a missing Target raises E_POINTER, a failed query its HRESULT.
template <class Target, class Call>
HRESULT OXForward(const IUnknownPtr& ipInner, Call call) {
  if (ipInner == nullptr) return S_OK;
  auto ipTarget = OXRequire<Target>(ipInner);
  return call(ipTarget.GetInterfacePtr());
}

// One forwarding method of a table, handed to the object in Inner.
#define OX_FORWARD_TO(Inner, Target, Name, Params, Args)                                  \
  STDMETHOD(Name) Params override {                                                       \
    return OXForward<Target>(Inner, [&](Target* pTarget) { return pTarget->Name Args; }); \
  }
