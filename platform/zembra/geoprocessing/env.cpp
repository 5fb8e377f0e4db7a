// The geoprocessing environment.
#include "env.h"

#include "domains.h"
#include "types.h"
#include "values.h"

#include <mutex>

using veskgp::FromBSTR;

namespace veskgp {
// Keeps the named settings that tool runs work under, and one manager that the whole process
// shares. The shared manager is made on first request and can be swapped, with both paths under
// one lock. A new manager fills itself from a table of settings in FinalConstruct, and each
// setting gets its data type first and then a value made by that type. Lookups, replacement and
// removal go through Find, which searches the list by name. Copy gives a separate manager whose
// settings are clones, so a run can change them without touching the source.
const wchar_t* const kEnvWorkspace = L"workspace";
const wchar_t* const kEnvScratchWorkspace = L"scratchWorkspace";
const wchar_t* const kEnvOverwriteOutput = L"overwriteOutput";
}  // namespace veskgp

namespace {
// Guards g_current itself, not the manager it points to. Calls on the manager run outside this
// lock.
std::mutex g_currentLock;
// A raw pointer that owns one reference, counted by hand. A smart pointer would release the
// manager while static objects are being destroyed, when things it depends on may already be gone.
IGPEnvironmentManager* g_current = nullptr;  // kept to the end of the process
}  // namespace

namespace veskgp {

HRESULT CurrentEnvironment(IGPEnvironmentManager** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  // Held across the test and the creation, so two threads that ask at the same time get the same
  // manager and not one each.
  std::lock_guard<std::mutex> g(g_currentLock);
  if (!g_current) {
    CComObject<CoGPEnvironmentManager>* env = nullptr;
    HRESULT hr = CComObject<CoGPEnvironmentManager>::CreateInstance(&env);
    if (FAILED(hr)) return hr;
    // CreateInstance returns the object with a count of zero. This reference belongs to g_current,
    // and the one added below belongs to the caller.
    env->AddRef();
    g_current = env;
  }
  *pp = g_current;
  // Taken while the lock is held. Otherwise SetCurrentEnvironment on another thread could release
  // the last reference between the read and the AddRef.
  g_current->AddRef();
  return S_OK;
}

void SetCurrentEnvironment(IGPEnvironmentManager* p) {
  // Null is ignored and the current manager stays, so there is no way to unset it through here.
  if (p == nullptr) return;
  std::lock_guard<std::mutex> g(g_currentLock);
  // The new reference comes before the old one is released. If p is already the current manager,
  // releasing first could destroy it.
  p->AddRef();
  if (g_current) g_current->Release();
  g_current = p;
}

}  // namespace veskgp

HRESULT CoGPEnvironment::Clone(IClone** Clone_) { return veskgp::CloneByAssign<CoGPEnvironment>(this, Clone_); }

HRESULT CoGPEnvironment::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IGPEnvironment> e(src);
  // S_FALSE counts as success for SUCCEEDED, so a caller that must know whether anything was
  // copied has to compare with S_OK.
  if (!e) return S_FALSE;
  CComBSTR name, display, category;
  CComPtr<IGPDataType> dt, dtCopy;
  CComPtr<IGPValue> v, vCopy;
  CComPtr<IGPDomain> d, dCopy;
  e->get_Name(&name);
  e->get_DisplayName(&display);
  e->get_Category(&category);
  e->get_DataType(&dt);
  e->get_Value(&v);
  e->get_Domain(&d);
  // The type, value and domain are cloned so that the two settings share no mutable object. All
  // three clones are made before the first member changes, so a failure leaves this setting as it
  // was.
  HRESULT hr = veskgp::CloneAs(dt, &dtCopy);
  if (SUCCEEDED(hr)) hr = veskgp::CloneAs(v, &vCopy);
  if (SUCCEEDED(hr)) hr = veskgp::CloneAs(d, &dCopy);
  if (FAILED(hr)) return hr;
  m_name = FromBSTR(name);
  m_displayName = FromBSTR(display);
  m_category = FromBSTR(category);
  m_dataType = dtCopy;
  m_value = vCopy;
  m_domain = dCopy;
  return S_OK;
}

// Compares the name and the text of the value only. Two settings that differ in display name,
// category, data type or domain still count as equal.
HRESULT CoGPEnvironment::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  // A null other, or an object that is not a setting, gives a null pointer here and the answer is
  // S_OK with false.
  CComQIPtr<IGPEnvironment> e(other);
  if (!e) return S_OK;
  CComBSTR name;
  CComPtr<IGPValue> v;
  e->get_Name(&name);
  e->get_Value(&v);
  *equal = (FromBSTR(name) == m_name && veskgp::TextOf(v) == veskgp::TextOf(m_value)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CoGPEnvironment::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return veskgp::IdenticalTo(static_cast<IGPEnvironment*>(this), other, identical);
}

// ---------------------------------------------------------------------------

HRESULT CoGPEnvironmentManager::AddSetting(const wchar_t* name, const wchar_t* display, const wchar_t* category,
                                           REFCLSID typeClass, const wchar_t* defaultText, IGPDomain* domain,
                                           IGPValue* value) {
  CComObject<CoGPEnvironment>* env = nullptr;
  HRESULT hr = CComObject<CoGPEnvironment>::CreateInstance(&env);
  if (FAILED(hr)) return hr;
  // Takes the first reference to the new object, so the early returns below destroy it and do not
  // leak it.
  CComPtr<IGPEnvironment> hold(env);
  CComPtr<IGPDataType> type;
  hr = veskgp::NewDataType(typeClass, &type);
  if (FAILED(hr)) return hr;
  env->put_Name(CComBSTR(name));
  env->put_DisplayName(CComBSTR(display));
  env->put_Category(CComBSTR(category));
  env->putref_DataType(type);
  env->putref_Domain(domain);
  // A value passed in wins over the default text. Without one, the data type makes the value from
  // that text, or from an empty text when there is none.
  CComPtr<IGPValue> v = value;
  // A setting whose kind of value cannot be made here starts without one.
  if (!v && FAILED(type->CreateValue(CComBSTR(defaultText ? defaultText : L""), &v))) v.Release();
  env->putref_Value(v);
  // Appends without looking for the same name, so callers have to make sure that the name is not
  // held yet.
  m_envs.push_back(hold);
  return S_OK;
}

HRESULT CoGPEnvironmentManager::FinalConstruct() {
  CComObject<CoGPCodedValueDomain>* d = nullptr;
  HRESULT hr = CComObject<CoGPCodedValueDomain>::CreateInstance(&d);
  if (FAILED(hr)) return hr;
  CComPtr<IGPCodedValueDomain> flags(d);
  // The first code is spelled exactly like the default text of the two flag settings in the table
  // below. Change them together, or the default would no longer be one of the codes.
  flags->Populate(CComBSTR(L"Same As Input,Enabled,Disabled"), nullptr, nullptr);
  CComQIPtr<IGPDomain> flagDomain(flags);
  CComPtr<IGPDomain> zDomain;
  // The Z flag gets its own clone, so a later change to the domain of one flag does not affect the
  // other.
  veskgp::CloneAs(flagDomain, &zDomain);

  CComPtr<IGPValue> statistics;
  // The result is not checked because a null value is allowed: AddSetting then tries to make a
  // value from the data type instead.
  veskgp::NewValue(CLSID_GPRasterGDBEnvStatistics, &statistics);

  const wchar_t* general = L"General Settings";
  const wchar_t* output = L"Output Coordinates";
  const wchar_t* gdb = L"Geodatabase";
  const wchar_t* raster = L"Raster Storage";
  // The rows hold raw pointers without references. The smart pointers above own the domains and
  // the value and live until the function returns, which covers the loop.
  struct {
    const wchar_t* name;
    const wchar_t* display;
    const wchar_t* category;
    const CLSID* type;
    const wchar_t* def;
    IGPDomain* domain;
    IGPValue* value;
  } const settings[] = {
      {veskgp::kEnvWorkspace, L"Current Workspace", general, &CLSID_DEWorkspaceType, nullptr, nullptr, nullptr},
      {veskgp::kEnvScratchWorkspace, L"Scratch Workspace", general, &CLSID_DEWorkspaceType, nullptr, nullptr, nullptr},
      {veskgp::kEnvOverwriteOutput, L"Overwrite Outputs", general, &CLSID_GPBooleanType, L"false", nullptr, nullptr},
      {L"outputMFlag", L"Output has M values", output, &CLSID_GPStringType, L"Same As Input", flagDomain, nullptr},
      {L"outputZFlag", L"Output has Z values", output, &CLSID_GPStringType, L"Same As Input", zDomain, nullptr},
      {L"spatialGrid1", L"Output Spatial Grid 1", gdb, &CLSID_GPDoubleType, nullptr, nullptr, nullptr},
      {L"spatialGrid2", L"Output Spatial Grid 2", gdb, &CLSID_GPDoubleType, nullptr, nullptr, nullptr},
      {L"spatialGrid3", L"Output Spatial Grid 3", gdb, &CLSID_GPDoubleType, nullptr, nullptr, nullptr},
      {L"configKeyword", L"Output CONFIG Keyword", gdb, &CLSID_GPStringType, nullptr, nullptr, nullptr},
      {L"rasterStatistics", L"Raster Statistics", raster, &CLSID_GPStringType, nullptr, nullptr, statistics},
  };
  for (const auto& s : settings) {
    hr = AddSetting(s.name, s.display, s.category, *s.type, s.def, s.domain, s.value);
    // A failure here fails the creation of the whole manager, so one with only part of the
    // settings is never handed out.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Gives the position of the first match, or -1. The position is valid only until the list changes,
// since an erase moves the later entries down.
long CoGPEnvironmentManager::Find(const std::wstring& name) const {
  for (size_t i = 0; i < m_envs.size(); ++i) {
    CComBSTR n;
    m_envs[i]->get_Name(&n);
    if (veskgp::IEquals(FromBSTR(n), name)) return long(i);
  }
  return -1;
}

HRESULT CoGPEnvironmentManager::GetEnvironments(IArray** ppEnvironments) {
  if (ppEnvironments == nullptr) return E_POINTER;
  *ppEnvironments = nullptr;
  CComPtr<IArray> list;
  HRESULT hr = veskgp::Create(CLSID_Array, &list);
  if (FAILED(hr)) return hr;
  for (const auto& e : m_envs) list->Add(e);
  *ppEnvironments = list.Detach();
  return S_OK;
}

HRESULT CoGPEnvironmentManager::FindEnvironment(BSTR Name, IGPEnvironment** ppEnvironment) {
  if (ppEnvironment == nullptr) return E_POINTER;
  *ppEnvironment = nullptr;
  long i = Find(FromBSTR(Name));
  // An unknown name is not an error: the caller gets S_FALSE and a null pointer.
  if (i < 0) return S_FALSE;
  return veskgp::CopyOut(m_envs[size_t(i)].p, ppEnvironment);
}

// A setting of a name already held replaces the one held.
HRESULT CoGPEnvironmentManager::AddEnvironment(IGPEnvironment* pEnvironment) {
  if (pEnvironment == nullptr) return E_POINTER;
  CComBSTR name;
  HRESULT hr = pEnvironment->get_Name(&name);
  if (FAILED(hr)) return hr;
  if (FromBSTR(name).empty()) return E_INVALIDARG;
  // Stores the caller's object itself, so later changes to it take effect here. A replacement
  // keeps the old position in the list.
  long i = Find(FromBSTR(name));
  if (i >= 0)
    m_envs[size_t(i)] = pEnvironment;
  else
    m_envs.emplace_back(pEnvironment);
  return S_OK;
}

HRESULT CoGPEnvironmentManager::RemoveEnvironment(BSTR Name) {
  long i = Find(FromBSTR(Name));
  if (i < 0) return S_FALSE;
  m_envs.erase(m_envs.begin() + i);
  return S_OK;
}

HRESULT CoGPEnvironmentManager::Copy(IGPEnvironmentManager** ppCopy) {
  if (ppCopy == nullptr) return E_POINTER;
  *ppCopy = nullptr;
  CComObject<CoGPEnvironmentManager>* copy = nullptr;
  HRESULT hr = CComObject<CoGPEnvironmentManager>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  CComPtr<IGPEnvironmentManager> hold(copy);
  // The new manager has already filled itself with the defaults. Without the clear, the copy would
  // hold those names twice, and settings removed from the source would come back.
  copy->m_envs.clear();
  for (const auto& e : m_envs) {
    CComPtr<IGPEnvironment> c;
    hr = veskgp::CloneAs(e, &c);
    if (FAILED(hr)) return hr;
    copy->m_envs.push_back(c);
  }
  copy->m_addOutputsToMap = m_addOutputsToMap;
  *ppCopy = hold.Detach();
  return S_OK;
}

HRESULT CoGPEnvironmentManager::get_OverwriteOutput(VARIANT_BOOL* Overwrite) {
  // The answer is false when the setting has been removed or its value is not a boolean.
  if (Overwrite == nullptr) return E_POINTER;
  *Overwrite = VARIANT_FALSE;
  long i = Find(veskgp::kEnvOverwriteOutput);
  if (i < 0) return S_OK;
  CComPtr<IGPValue> v;
  m_envs[size_t(i)]->get_Value(&v);
  CComQIPtr<IGPBoolean> b(v);
  if (b) b->get_Value(Overwrite);
  return S_OK;
}

HRESULT CoGPEnvironmentManager::put_OverwriteOutput(VARIANT_BOOL Overwrite) {
  long i = Find(veskgp::kEnvOverwriteOutput);
  // The setting may have been removed, so it is added again first. AddSetting appends, which makes
  // the last position the right one.
  if (i < 0) {
    HRESULT hr = AddSetting(veskgp::kEnvOverwriteOutput, L"Overwrite Outputs", L"General Settings", CLSID_GPBooleanType,
                            L"false");
    if (FAILED(hr)) return hr;
    i = long(m_envs.size() - 1);
  }
  // Puts a new value object into the setting instead of changing the held one, so anyone who still
  // holds the old value does not see it change.
  CComPtr<IGPValue> v;
  HRESULT hr = veskgp::NewValue(CLSID_GPBoolean, &v);
  if (FAILED(hr)) return hr;
  CComQIPtr<IGPBoolean>(v)->put_Value(Overwrite ? VARIANT_TRUE : VARIANT_FALSE);
  return m_envs[size_t(i)]->putref_Value(v);
}

HRESULT CoGPEnvironmentManager::get_AddOutputsToMap(VARIANT_BOOL* Add) {
  if (Add == nullptr) return E_POINTER;
  *Add = m_addOutputsToMap ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CoGPEnvironmentManager::put_AddOutputsToMap(VARIANT_BOOL Add) {
  m_addOutputsToMap = Add != VARIANT_FALSE;
  return S_OK;
}
