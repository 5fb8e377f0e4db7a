/*
 * Keeps the settings under which symbols are chosen, offers them as COM properties and stores them
 * in a stream. The product number and the name of a rule set together decide a derived array of
 * symbol levels, which is built anew when either is set to something else and again when it is
 * asked for. The rule set itself belongs to the process-wide rules store and is looked up at each
 * use, with slot 0 as the fallback. Reset and Load both end in a setter, so the array follows the
 * values they put in place.
 */
#include "GSRenderingProfile.h"

#include <memory>
#include <utility>
#include <vector>

#include "GSRules.h"

namespace {

constexpr double kVersion = 1.1;
// Has to stay even: Load pairs bytes within one chunk, so an odd size would cut a 16-bit unit in
// two.
constexpr ULONG kNameChunk = 4096;

template <class T>
HRESULT Out(T value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// A stream may report success and still take fewer bytes than it was given. That counts as an
// error here, so Save stops at the first partial field: 4 bytes offered and 2 taken gives
// STG_E_MEDIUMFULL.
HRESULT Write(IStream* stream, const void* data, ULONG size) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_MEDIUMFULL;
}

// A read that comes up short is S_FALSE.
HRESULT Read(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : S_FALSE;
}

}  // namespace

CGSSymbologyRuleSet* CoGSRenderingProfile::RuleSet() const {
  std::lock_guard lock(CGSRules::Guard());
  CGSRules* store = CGSRules::Instance();
  if (m_bRuleSetNamed)
    if (CGSSymbologyRuleSet* named = store->GetRuleSet(m_szRuleSetName.c_str())) return named;
  // The literal 0 selects the overload by index, not the one by name. The slot exists even when no
  // rules are loaded in it, so a caller that needs rules has to check IsLoaded.
  return store->GetRuleSet(0);
}

// Walks the "pid" rows of code.txt and takes the description of the first one whose file matches
// the rule set, without regard to case, and whose value reads as the product number. A null or
// empty rule set name, a table that is not loaded and a search without a match all end in
// "Invalid".
std::wstring CoGSRenderingProfile::ProductName(const wchar_t* ruleSet, LONG product) {
  std::wstring name;
  if (ruleSet != nullptr && *ruleSet != L'\0') {
    std::lock_guard lock(CGSRules::Guard());
    CGSRulesCursor* found = nullptr;
    if (SUCCEEDED(CGSRules::Instance()->Query(found, L"code.txt", L"attribute", L"pid"))) {
      // Owns the cursor from here on, so it is freed however the loop ends. It is tested for null
      // because a successful Query does not promise a cursor.
      std::unique_ptr<CGSRulesCursor> cursor(found);
      for (const wchar_t* file; cursor && name.empty() && (file = cursor->GetValue(L"file")) != nullptr;
           cursor->Next()) {
        const wchar_t* value = cursor->GetValue(L"value");
        const wchar_t* description = cursor->GetValue(L"description");
        if (::wcscasecmp(file, ruleSet) == 0 && value && std::wcstol(value, nullptr, 10) == product && description)
          name = description;
      }
    }
  }
  return name.empty() ? L"Invalid" : name;
}

void CoGSRenderingProfile::CreateSymbolLevelArray() {
  if (CGSSymbologyRuleSet* set = RuleSet()) {
    m_cvarSymbolLevelArray.Clear();
    set->CreateSymbolLevelArray(m_cvarSymbolLevelArray, int(m_nProductID));
  }
}

STDMETHODIMP CoGSRenderingProfile::get_ProductID(LONG* ProductID) { return Out(m_nProductID, ProductID); }

STDMETHODIMP CoGSRenderingProfile::put_ProductID(LONG ProductID) {
  // Setting the same number again skips the rebuild. Reset relies on the other side of this test.
  if (ProductID != m_nProductID) {
    m_nProductID = ProductID;
    CreateSymbolLevelArray();
  }
  return S_OK;
}

STDMETHODIMP CoGSRenderingProfile::get_ProductName(BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  CComBSTR current;
  // The result is not checked: when no name comes back, current stays null and ProductName answers
  // "Invalid".
  get_CurrentSymbologyRule(&current);
  *Name = SysAllocString(ProductName(current, m_nProductID).c_str());
  return *Name ? S_OK : E_OUTOFMEMORY;
}

// Takes a name the store holds and returns S_OK. Otherwise it returns S_FALSE, which is not a
// failure: the name is dropped in favour of slot 0 if any rule set is loaded, or kept for later if
// none is. A null or empty name selects slot 0 in the same way.
STDMETHODIMP CoGSRenderingProfile::put_CurrentSymbologyRule(BSTR Name) {
  // Held over the whole method, so the store cannot be released between judging the name and
  // building the array. The mutex is recursive, so the nested locks in Instance and RuleSet do not
  // block.
  std::lock_guard lock(CGSRules::Guard());
  CGSRules* store = CGSRules::Instance();
  const bool given = Name != nullptr && *Name != L'\0';
  HRESULT hr = S_OK;
  if (given && store->GetRuleSet(Name) != nullptr) {
    m_szRuleSetName = Name;
    m_bRuleSetNamed = true;
  } else {
    // A store with nothing loaded yet cannot judge the name: it is kept and
    // looked up again whenever the rule set is used.
    bool anyLoaded = false;
    for (int i = 0; i < CGSRules::kRuleSets; ++i) anyLoaded = anyLoaded || store->GetRuleSet(i)->IsLoaded();
    m_bRuleSetNamed = given && !anyLoaded;
    m_szRuleSetName = m_bRuleSetNamed ? std::wstring(Name) : std::wstring();
    hr = S_FALSE;
  }
  CreateSymbolLevelArray();
  return hr;
}

STDMETHODIMP CoGSRenderingProfile::get_ShallowDisplayMode(VARIANT_BOOL* Mode) {
  return Out(m_bvarShallowDisplayMode, Mode);
}
STDMETHODIMP CoGSRenderingProfile::put_ShallowDisplayMode(VARIANT_BOOL Mode) {
  m_bvarShallowDisplayMode = Mode;
  return S_OK;
}
STDMETHODIMP CoGSRenderingProfile::get_DisplaySelectionMode(enumDisplaySelectionMode* Mode) {
  return Out(m_enumDisplaySelectionMode, Mode);
}
STDMETHODIMP CoGSRenderingProfile::put_DisplaySelectionMode(enumDisplaySelectionMode Mode) {
  m_enumDisplaySelectionMode = Mode;
  return S_OK;
}
STDMETHODIMP CoGSRenderingProfile::get_ShipsSafetyDepthContour(LONG* Depth) {
  return Out(m_nShipsSafetyDepthContour, Depth);
}
STDMETHODIMP CoGSRenderingProfile::put_ShipsSafetyDepthContour(LONG Depth) {
  m_nShipsSafetyDepthContour = Depth;
  return S_OK;
}
STDMETHODIMP CoGSRenderingProfile::get_MarinerDepthContour(LONG* Depth) { return Out(m_nMarinerDepthContour, Depth); }
STDMETHODIMP CoGSRenderingProfile::put_MarinerDepthContour(LONG Depth) {
  m_nMarinerDepthContour = Depth;
  return S_OK;
}
STDMETHODIMP CoGSRenderingProfile::get_MarinerSpecifiedShallowContour(LONG* Depth) {
  return Out(m_nMarinerSpecifiedShallowContour, Depth);
}
STDMETHODIMP CoGSRenderingProfile::put_MarinerSpecifiedShallowContour(LONG Depth) {
  m_nMarinerSpecifiedShallowContour = Depth;
  return S_OK;
}

STDMETHODIMP CoGSRenderingProfile::Reset() {
  m_bRuleSetNamed = false;
  m_szRuleSetName.clear();
  // Set to a number other than 5 so that put_ProductID(5) below sees a change and rebuilds the
  // level array. With 5 already in place it would return early and leave an array made for the
  // former rule set.
  m_nProductID = -1;
  m_nMarinerSpecifiedShallowContour = 2;
  m_nMarinerDepthContour = 30;
  m_nShipsSafetyDepthContour = 50;
  m_bvarShallowDisplayMode = VARIANT_FALSE;
  m_enumDisplaySelectionMode = enum4zone;
  return put_ProductID(5);
}

STDMETHODIMP CoGSRenderingProfile::get_LevelArray(VARIANT* Levels) {
  if (Levels == nullptr) return E_POINTER;
  // Built from the rule set as the store holds it now: the store may have
  // been loaded, or made again, since the product or the rule set was set.
  CreateSymbolLevelArray();
  // Initialized rather than cleared: this is an output parameter, and whatever it held before the
  // call may not be a valid VARIANT.
  VariantInit(Levels);
  return VariantCopy(Levels, &m_cvarSymbolLevelArray);
}

// Reports the name kept even while the store cannot supply that rule set, so Save does not replace
// it with the name of the fallback slot.
STDMETHODIMP CoGSRenderingProfile::get_CurrentSymbologyRule(BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  CGSSymbologyRuleSet* set = RuleSet();
  const wchar_t* name = nullptr;
  if (set != nullptr && (!m_bRuleSetNamed || set->IsLoaded())) name = set->GetName();
  // RuleSet may have fallen back to slot 0. A set that is not loaded, or whose name differs from
  // the one kept, shows this, and the kept name wins.
  if (m_bRuleSetNamed && (set == nullptr || !set->IsLoaded() || ::wcscasecmp(set->GetName(), m_szRuleSetName.c_str())))
    name = m_szRuleSetName.c_str();
  if (name == nullptr) return S_FALSE;
  *Name = SysAllocString(name);
  return *Name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CoGSRenderingProfile::GetClassID(CLSID* pClassID) { return Out(CLSID_GSRenderingProfile, pClassID); }

STDMETHODIMP CoGSRenderingProfile::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  pcbSize->QuadPart = 500;
  return S_OK;
}

// Writes a fixed part of 34 bytes, made of version 8, product 4, three contours 4 each, shallow
// mode 2, selection mode 4 and name size 4, and then the name. Load reads the fields in this order
// and with these sizes, so a change here needs the same change there.
STDMETHODIMP CoGSRenderingProfile::Save(IStream* pStm, BOOL) {
  if (pStm == nullptr) return E_INVALIDARG;
  const double version = kVersion;
  HRESULT hr;
  if (FAILED(hr = Write(pStm, &version, 8)) || FAILED(hr = Write(pStm, &m_nProductID, 4)) ||
      FAILED(hr = Write(pStm, &m_nMarinerSpecifiedShallowContour, 4)) ||
      FAILED(hr = Write(pStm, &m_nMarinerDepthContour, 4)) ||
      FAILED(hr = Write(pStm, &m_nShipsSafetyDepthContour, 4)) ||
      FAILED(hr = Write(pStm, &m_bvarShallowDisplayMode, 2)))
    return hr;
  const int32_t mode = m_enumDisplaySelectionMode;
  if (FAILED(hr = Write(pStm, &mode, 4))) return hr;
  CComBSTR name;
  hr = get_CurrentSymbologyRule(&name);
  if (FAILED(hr)) return hr;
  std::vector<uint16_t> units;
  if (hr == S_OK && name.m_str != nullptr) {
    // The stream holds 16-bit units whatever the width of wchar_t. The terminating zero is stored
    // and counted: a name of three characters takes 4 units, 8 bytes.
    for (UINT i = 0; i < name.Length(); ++i) units.push_back(uint16_t(name.m_str[i] & 0xFFFF));
    units.push_back(0);
  }
  const uint32_t bytes = uint32_t(units.size() * 2);
  if (FAILED(hr = Write(pStm, &bytes, 4))) return hr;
  if (bytes && FAILED(hr = Write(pStm, units.data(), bytes))) return hr;
  return S_OK;
}

STDMETHODIMP CoGSRenderingProfile::Load(IStream* pStm) {
  if (pStm == nullptr) return E_INVALIDARG;
  // Read whole before anything is taken: a cut or damaged record fails and
  // leaves the profile as it was.
  double version = 0;
  int32_t product = 0, shallow = 0, depth = 0, safety = 0, mode = 0;
  VARIANT_BOOL shallowMode = VARIANT_FALSE;
  HRESULT hr = S_OK;
  // Lists the fields in the order Save writes them; a short read of any of them ends the load
  // before a member is touched.
  for (const auto& [data, size] : {std::pair<void*, ULONG>{&version, 8},
                                   {&product, 4},
                                   {&shallow, 4},
                                   {&depth, 4},
                                   {&safety, 4},
                                   {&shallowMode, 2},
                                   {&mode, 4}}) {
    hr = Read(pStm, data, size);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return E_FAIL;
  }
  uint32_t bytes = 0;
  hr = Read(pStm, &bytes, 4);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return E_FAIL;
  std::wstring name;
  // The count is read as it comes, a chunk at a time, so a count larger
  // than the stream never makes a buffer of that size.
  std::vector<unsigned char> chunk;
  std::vector<uint16_t> units;
  for (uint32_t left = bytes; left > 0;) {
    // A count of 5000 is read as 4096 and then 904 bytes.
    const ULONG take = ULONG(std::min<uint32_t>(left, kNameChunk));
    chunk.resize(take);
    hr = Read(pStm, chunk.data(), take);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return E_FAIL;
    // Chunks are of an even size, so no unit is split between two; an odd
    // last byte is dropped.
    for (ULONG i = 1; i < take; i += 2) units.push_back(uint16_t(chunk[i - 1] | (chunk[i] << 8)));
    left -= take;
  }
  // Leaves out the last unit, which is the terminating zero: 8 bytes give 4 units and a name of 3
  // characters.
  for (size_t i = 0; i + 1 < units.size(); ++i) name.push_back(wchar_t(units[i]));
  // Set directly rather than through put_ProductID, because the call at the end rebuilds the array
  // for the new product and the new rule set together.
  m_nProductID = product;
  m_nMarinerSpecifiedShallowContour = shallow;
  m_nMarinerDepthContour = depth;
  m_nShipsSafetyDepthContour = safety;
  m_bvarShallowDisplayMode = shallowMode;
  m_enumDisplaySelectionMode = enumDisplaySelectionMode(mode);
  CComBSTR stored(name.c_str());
  // The result can be S_FALSE although every field was taken, for instance when the record has no
  // name or the store does not hold it.
  return put_CurrentSymbologyRule(name.empty() ? nullptr : stored.m_str);
}
