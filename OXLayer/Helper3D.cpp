// Helper3D and object cloning.
#include "Helper3D.h"

// Holds one process-wide object, reached through Instance and dropped by Shutdown, that keeps the
// globe display and a set of UIDs for its callers, and separately copies COM objects through their
// own IClone.
Helper3D* Helper3D::s_Instance = nullptr;

namespace {
std::wstring Key(const CComBSTR& bs) { return bs ? std::wstring(bs.m_str, bs.Length()) : std::wstring(); }
}  // namespace

Helper3D::Helper3D() : m_AppSingletonFailed(false) {}

Helper3D::~Helper3D() {
  m_UIDs.clear();
  m_ipGD = nullptr;
}

Helper3D& Helper3D::Instance() {
  if (s_Instance == nullptr) s_Instance = new Helper3D();
  return *s_Instance;
}

void Helper3D::Shutdown() {
  if (s_Instance == nullptr) return;
  delete s_Instance;
  s_Instance = nullptr;
}

IGlobeDisplayPtr Helper3D::GetGlobeDisplay() { return m_ipGD; }

void Helper3D::SetGlobeDisplay(IGlobeDisplayPtr ipGD) { m_ipGD = ipGD; }

// The value only has to be non-empty, because LookupUID tests for text and not for the presence of
// the key.
void Helper3D::AddUID(CComBSTR uid) { m_UIDs[Key(uid)] = L"X"; }

bool Helper3D::LookupUID(CComBSTR uid) { return !m_UIDs[Key(uid)].empty(); }

void Helper3D::MB(CComBSTR text) { MessageBoxW(nullptr, text ? text.m_str : L"", L"Helper3D Message", MB_OK); }

IClonePtr GetClonedPtrFnc(IUnknown* pIn) {
  if (pIn == nullptr) return IClonePtr();
  IClonePtr ipClone = OXQuery<IClone>(pIn);
  if (ipClone == nullptr) return IClonePtr();
  IClonePtr ipCopy;
  // The HRESULT is not passed on: a null ipCopy is what tells the caller of failure.
  ipClone->Clone(&ipCopy);
  return ipCopy;
}
