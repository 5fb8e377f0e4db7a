// Raster analysis settings.
#include "raster_env.h"

#include <mutex>

namespace {

// Shared by every raster object of the process.
struct RasterDefaults {
  // Held by each method below that reads or writes the other fields.
  std::mutex lock;
  bool useExtChecking = true;
  // What a new analysis environment starts with (SetAsNewDefaultEnvironment).
  IWorkspace* workspace = nullptr;
  // Both pointers are raw but counted: Hold owns one reference for each. They are null until
  // SetAsNewDefaultEnvironment stores something.
  ISpatialReference* sr = nullptr;
};

RasterDefaults& Defaults() {
  static RasterDefaults* d = new RasterDefaults;  // objects held stay valid until the process ends
  return *d;
}

template <class T>
void Hold(T*& slot, T* p) {
  // The new object gains its reference before the old one loses its own, so storing the object
  // already held cannot destroy it. A null p clears the slot.
  if (p) p->AddRef();
  if (slot) slot->Release();
  slot = p;
}

}  // namespace

HRESULT CoRasterDefaultsEnv::get_UseExtChecking(VARIANT_BOOL* Use) {
  if (Use == nullptr) return E_POINTER;
  RasterDefaults& d = Defaults();
  std::lock_guard<std::mutex> g(d.lock);
  *Use = d.useExtChecking ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CoRasterDefaultsEnv::put_UseExtChecking(VARIANT_BOOL Use) {
  RasterDefaults& d = Defaults();
  std::lock_guard<std::mutex> g(d.lock);
  // Any nonzero input counts as true and reads back as VARIANT_TRUE.
  d.useExtChecking = Use != VARIANT_FALSE;
  return S_OK;
}

HRESULT CoRasterLocalOp::FinalConstruct() { return Reset(); }

HRESULT CoRasterLocalOp::get_OutWorkspace(IWorkspace** Workspace) { return veskgp::CopyOut(m_workspace.p, Workspace); }

HRESULT CoRasterLocalOp::putref_OutWorkspace(IWorkspace* Workspace) {
  m_workspace = Workspace;
  return S_OK;
}

HRESULT CoRasterLocalOp::get_OutSpatialReference(ISpatialReference** SpatialReference) {
  return veskgp::CopyOut(m_sr.p, SpatialReference);
}

HRESULT CoRasterLocalOp::putref_OutSpatialReference(ISpatialReference* SpatialReference) {
  m_sr = SpatialReference;
  return S_OK;
}

HRESULT CoRasterLocalOp::Reset() {
  RasterDefaults& d = Defaults();
  std::lock_guard<std::mutex> g(d.lock);
  // The reference is taken under the lock; otherwise another thread could replace and release the
  // default between the read and the AddRef.
  m_workspace = d.workspace;
  m_sr = d.sr;
  return S_OK;
}

HRESULT CoRasterLocalOp::SetAsNewDefaultEnvironment() {
  RasterDefaults& d = Defaults();
  std::lock_guard<std::mutex> g(d.lock);
  // Both are replaced under one lock, so Reset cannot see a workspace from one environment with a
  // spatial reference from another.
  Hold(d.workspace, m_workspace.p);
  Hold(d.sr, m_sr.p);
  return S_OK;
}
