// The component category manager (ICatRegister, ICatInformation) over
// HKCR\Component Categories\{catid} and HKCR\CLSID\{clsid}\Implemented
// Categories\{catid} (and Required Categories). Built into the runtime and
// created without the registry.
//
// EnumClassesOfCategories and IsClassOfCategories: a class matches when it
// implements at least one of the listed categories (a count of -1 skips the
// test) and every category it requires is among the listed ones (-1 skips).
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "rt_internal.h"

namespace {

std::wstring GuidText(REFGUID g) {
  // A GUID in braces takes 38 characters plus the terminator.
  wchar_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

// Names of the subkeys of HKCR\path that are GUIDs; false when the key is missing.
bool SubkeyGuids(const std::wstring& path, std::vector<GUID>& out) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call replaces cch with the length of the name it found, so the full capacity must be set
    // again on every turn.
    DWORD cch = 256;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    GUID g;
    // Subkeys whose names do not parse as GUIDs are passed over without an error.
    if (SUCCEEDED(CLSIDFromString(name, &g))) out.push_back(g);
  }
  RegCloseKey(key);
  return true;
}

bool Contains(const std::vector<GUID>& v, REFGUID g) {
  for (const GUID& x : v)
    if (x == g) return true;
  return false;
}

// A snapshot enumerator over a vector of items.
template <class Itf, class T>
class Enumerator : public Itf {
 public:
  explicit Enumerator(std::vector<T> items, size_t pos = 0) : m_items(std::move(items)), m_pos(pos) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(Itf)) {
      *ppv = static_cast<Itf*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG r = --m_refs;
    if (r == 0) delete this;
    return r;
  }
  STDMETHOD(Next)(ULONG celt, T* rgelt, ULONG* pceltFetched) override {
    // The caller may leave out the count only when asking for at most one item, because then the
    // return code alone tells whether it came.
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_INVALIDARG;
    ULONG n = 0;
    while (n < celt && m_pos < m_items.size()) rgelt[n++] = m_items[m_pos++];
    if (pceltFetched) *pceltFetched = n;
    // S_FALSE marks a short batch, not a failure: with three items and the position at 2, Next(2)
    // delivers one item, sets the count to 1 and returns S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG celt) override {
    // Comparing with what is left avoids adding celt to the position, which could overflow; m_pos
    // stays at or below the number of items.
    size_t left = m_items.size() - m_pos;
    if (celt > left) {
      m_pos = m_items.size();
      return S_FALSE;
    }
    m_pos += celt;
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  // The clone gets its own copy of the items and the current position, after which the two advance
  // separately.
  STDMETHOD(Clone)(Itf** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = new (std::nothrow) Enumerator(m_items, m_pos);
    if (!*ppenum) return E_OUTOFMEMORY;
    (*ppenum)->AddRef();
    return S_OK;
  }

 private:
  virtual ~Enumerator() = default;
  // Starts at zero, unlike an object born with one reference, so whoever creates an enumerator
  // must call AddRef before giving it out, as HandOut and Clone do.
  std::atomic<ULONG> m_refs{0};
  std::vector<T> m_items;
  size_t m_pos;
};

template <class Itf, class T>
HRESULT HandOut(std::vector<T> items, Itf** pp) {
  // The items move into the enumerator, so later registry changes do not show in it. The reference
  // added below belongs to the caller.
  if (!pp) return E_POINTER;
  auto* e = new (std::nothrow) Enumerator<Itf, T>(std::move(items));
  if (!e) return E_OUTOFMEMORY;
  e->AddRef();
  *pp = e;
  return S_OK;
}

// Error 2, ERROR_FILE_NOT_FOUND, becomes 0x80070002.
HRESULT FromWin32(LONG r) { return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(r)); }

class CategoryManager : public ICatRegister, public ICatInformation {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Both bases contain an IUnknown. Answering IUnknown through the same base each time keeps the
    // pointer equal for one object, which COM callers rely on to compare identities.
    if (riid == IID_IUnknown || riid == IID_ICatRegister)
      *ppv = static_cast<ICatRegister*>(this);
    else if (riid == IID_ICatInformation)
      *ppv = static_cast<ICatInformation*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG r = --m_refs;
    if (r == 0) delete this;
    return r;
  }

  // ICatRegister
  STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override {
    if (cCategories && !rgCategoryInfo) return E_POINTER;
    // The whole list is one registry transaction: if the third category fails, the first two are
    // rolled back as well.
    return Transaction([&]() -> LONG {
      for (ULONG i = 0; i < cCategories; ++i) {
        HKEY key;
        LONG r =
            RegCreateKeyExW(HKEY_CLASSES_ROOT, (L"Component Categories\\" + GuidText(rgCategoryInfo[i].catid)).c_str(),
                            0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (r != ERROR_SUCCESS) return r;
        wchar_t lcid[16];
        // The value name is the locale in lower-case hex without a prefix, so 0x0409 is stored as
        // "409". Description builds its search name in the same way, and the two formats must stay
        // alike.
        std::swprintf(lcid, 16, L"%x", unsigned(rgCategoryInfo[i].lcid));
        const OLECHAR* desc = rgCategoryInfo[i].szDescription;
        // The description is a fixed array of 128 characters; the bound stops the scan at its end
        // even if no terminator is present.
        size_t len = wcsnlen(desc, 128);
        std::wstring text(desc, len);
        r = RegSetValueExW(key, lcid, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * sizeof(wchar_t)));
        // Closed before the result is tested, so the key is released on the error path too.
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) return r;
      }
      return ERROR_SUCCESS;
    });
  }
  STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) override {
    if (cCategories && !rgcatid) return E_POINTER;
    return Transaction([&]() -> LONG {
      for (ULONG i = 0; i < cCategories; ++i) {
        LONG r =
            oxrt::rt::RegistryDeleteTree(HKEY_CLASSES_ROOT, (L"Component Categories\\" + GuidText(rgcatid[i])).c_str());
        // A category that is already gone counts as removed, so unregistering twice succeeds.
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
      }
      return ERROR_SUCCESS;
    });
  }
  STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return AddClassCategories(rclsid, L"Implemented Categories", cCategories, rgcatid);
  }
  STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return RemoveClassCategories(rclsid, L"Implemented Categories", cCategories, rgcatid);
  }
  STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return AddClassCategories(rclsid, L"Required Categories", cCategories, rgcatid);
  }
  STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return RemoveClassCategories(rclsid, L"Required Categories", cCategories, rgcatid);
  }

  // ICatInformation
  STDMETHOD(EnumCategories)(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) override {
    if (!ppenumCategoryInfo) return E_POINTER;
    *ppenumCategoryInfo = nullptr;
    std::vector<GUID> cats;
    // The result is not needed: if the key is missing, the list stays empty and the caller gets an
    // enumerator without items.
    SubkeyGuids(L"Component Categories", cats);
    std::vector<CATEGORYINFO> infos;
    for (const GUID& c : cats) {
      CATEGORYINFO info{};
      info.catid = c;
      info.lcid = lcid;
      std::wstring desc;
      // A category without a description is still listed, with an empty text.
      if (Description(c, lcid, desc) == S_OK) {
        // At most 127 characters are copied; the structure was zeroed, so the last one remains as
        // terminator.
        size_t n = desc.size() < 127 ? desc.size() : 127;
        std::memcpy(info.szDescription, desc.c_str(), n * sizeof(OLECHAR));
      }
      infos.push_back(info);
    }
    return HandOut(std::move(infos), ppenumCategoryInfo);
  }
  STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) override {
    if (!pszDesc) return E_POINTER;
    *pszDesc = nullptr;
    std::wstring desc;
    HRESULT hr = Description(rcatid, lcid, desc);
    if (hr != S_OK) return hr;
    // Allocated with the COM task allocator because the caller takes the text over and frees it
    // with CoTaskMemFree.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((desc.size() + 1) * sizeof(wchar_t)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, desc.c_str(), (desc.size() + 1) * sizeof(wchar_t));
    *pszDesc = out;
    return S_OK;
  }
  STDMETHOD(EnumClassesOfCategories)
  (ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[],
   IEnumGUID** ppenumClsid) override {
    if (!ppenumClsid) return E_POINTER;
    *ppenumClsid = nullptr;
    // A null array is accepted with a count of 0 or of -1, since neither reads from it.
    if ((cImplemented != ULONG(-1) && cImplemented && !rgcatidImpl) ||
        (cRequired != ULONG(-1) && cRequired && !rgcatidReq))
      return E_POINTER;
    std::vector<GUID> classes, matching;
    SubkeyGuids(L"CLSID", classes);
    // Each registered class is tested by opening its own category keys, so the cost grows with the
    // number of classes under CLSID.
    for (const GUID& c : classes)
      if (Matches(c, cImplemented, rgcatidImpl, cRequired, rgcatidReq)) matching.push_back(c);
    return HandOut(std::move(matching), ppenumClsid);
  }
  STDMETHOD(IsClassOfCategories)
  (REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[]) override {
    if ((cImplemented != ULONG(-1) && cImplemented && !rgcatidImpl) ||
        (cRequired != ULONG(-1) && cRequired && !rgcatidReq))
      return E_POINTER;
    // Both answers are success codes, so a caller must compare with S_OK; SUCCEEDED would also
    // accept a class that does not match.
    return Matches(rclsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq) ? S_OK : S_FALSE;
  }
  STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    return ClassCategories(rclsid, L"Implemented Categories", ppenumCatid);
  }
  STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    return ClassCategories(rclsid, L"Required Categories", ppenumCatid);
  }

 private:
  virtual ~CategoryManager() = default;

  template <class F>
  static HRESULT Transaction(F&& f) {
    // Runs f between begin and commit. Any code other than ERROR_SUCCESS from f undoes its changes
    // and is returned as an HRESULT; otherwise the commit's own result decides. The callbacks
    // therefore return Win32 codes, not HRESULTs.
    LONG r = oxrt::rt::RegistryBegin();
    if (r != ERROR_SUCCESS) return FromWin32(r);
    r = f();
    if (r != ERROR_SUCCESS) {
      oxrt::rt::RegistryRollback();
      return FromWin32(r);
    }
    return FromWin32(oxrt::rt::RegistryCommit());
  }

  static HRESULT AddClassCategories(REFCLSID clsid, const wchar_t* kind, ULONG n, CATID ids[]) {
    if (n && !ids) return E_POINTER;
    return Transaction([&]() -> LONG {
      for (ULONG i = 0; i < n; ++i) {
        HKEY key;
        std::wstring path = L"CLSID\\" + GuidText(clsid) + L"\\" + kind + L"\\" + GuidText(ids[i]);
        // The key's existence is the whole record; no value is stored. Missing parent keys are
        // created along the way, and a category that is already listed is simply opened again, so
        // duplicates do no harm.
        LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (r != ERROR_SUCCESS) return r;
        RegCloseKey(key);
      }
      return ERROR_SUCCESS;
    });
  }

  // Removes the listed categories, and the category key itself once it is empty.
  static HRESULT RemoveClassCategories(REFCLSID clsid, const wchar_t* kind, ULONG n, CATID ids[]) {
    if (n && !ids) return E_POINTER;
    return Transaction([&]() -> LONG {
      std::wstring base = L"CLSID\\" + GuidText(clsid) + L"\\" + kind;
      for (ULONG i = 0; i < n; ++i) {
        LONG r = oxrt::rt::RegistryDeleteTree(HKEY_CLASSES_ROOT, (base + L"\\" + GuidText(ids[i])).c_str());
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
      }
      HKEY key;
      // If the key cannot be opened there is nothing to tidy up, and the removal still succeeds.
      if (RegOpenKeyExW(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t name[256];
        DWORD cch = 256;
        // Only a definite end of the list at index 0 counts as empty; any other error leaves the
        // key in place.
        bool empty = RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(key);
        // The handle is closed before the deletion. The result is not checked, so a leftover empty
        // key does not undo the removals.
        if (empty) RegDeleteKeyW(HKEY_CLASSES_ROOT, base.c_str());
      }
      return ERROR_SUCCESS;
    });
  }

  static HRESULT ClassCategories(REFCLSID clsid, const wchar_t* kind, IEnumGUID** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    HKEY key;
    // Checking the class key first separates an unknown class, which is an error, from a known
    // class without categories, which gets an empty enumerator.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(clsid)).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return REGDB_E_CLASSNOTREG;
    RegCloseKey(key);
    std::vector<GUID> cats;
    SubkeyGuids(L"CLSID\\" + GuidText(clsid) + L"\\" + kind, cats);
    return HandOut(std::move(cats), pp);
  }

  static bool Matches(REFCLSID clsid, ULONG cImpl, const CATID impl[], ULONG cReq, const CATID req[]) {
    std::wstring base = L"CLSID\\" + GuidText(clsid);
    if (cImpl != ULONG(-1)) {
      std::vector<GUID> has;
      SubkeyGuids(base + L"\\Implemented Categories", has);
      // Stays false when the count is 0, so an empty list matches no class; only -1 turns this
      // test off.
      bool any = false;
      for (ULONG i = 0; i < cImpl && !any; ++i) any = Contains(has, impl[i]);
      if (!any) return false;
    }
    if (cReq != ULONG(-1)) {
      std::vector<GUID> needs;
      SubkeyGuids(base + L"\\Required Categories", needs);
      // The test runs the other way round from the one above: everything the class needs must be
      // offered. A class requiring A and B fails if only A is offered, while a class requiring
      // nothing passes even with a count of 0.
      std::vector<GUID> offered(req, req + cReq);
      for (const GUID& n : needs)
        if (!Contains(offered, n)) return false;
    }
    return true;
  }

  // The description for lcid (its value name is the LCID in hex), else the first one stored.
  static HRESULT Description(REFCATID catid, LCID lcid, std::wstring& out) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"Component Categories\\" + GuidText(catid)).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return CAT_E_CATIDNOEXIST;
    wchar_t want[16];
    std::swprintf(want, 16, L"%x", unsigned(lcid));
    HRESULT hr = CAT_E_NODESCRIPTION;
    std::wstring fallback;
    bool haveFallback = false;
    for (DWORD i = 0;; ++i) {
      wchar_t name[64];
      DWORD cchName = 64, type = 0, cb = 0;
      // The first call passes no data buffer and only learns the value's type and size; the second
      // one reads the text.
      if (RegEnumValueW(key, i, name, &cchName, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS) break;
      // Passes over the key's unnamed default value and anything that is not a plain string.
      if (type != REG_SZ || cchName == 0) continue;
      // One character more than stored, filled with zeros, because registry text need not end in a
      // terminator. For "abc" stored with its terminator the buffer has 5 characters, and the
      // resize below cuts it back to 3.
      std::wstring text(cb / sizeof(wchar_t) + 1, L'\0');
      DWORD cbText = DWORD(text.size() * sizeof(wchar_t));
      // The first call has overwritten this with the name's length, so the capacity is restored.
      cchName = 64;
      if (RegEnumValueW(key, i, name, &cchName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &cbText) !=
          ERROR_SUCCESS)
        continue;
      text.resize(wcsnlen(text.c_str(), text.size()));
      if (_wcsicmp(name, want) == 0) {
        out = text;
        hr = S_OK;
        break;
      }
      // Remembers only the first readable string in enumeration order; the loop goes on, as an
      // exact locale match may still follow.
      if (!haveFallback) {
        fallback = text;
        haveFallback = true;
      }
    }
    RegCloseKey(key);
    // CAT_E_NODESCRIPTION is thus returned only if the key exists but holds no usable string.
    if (hr != S_OK && haveFallback) {
      out = fallback;
      hr = S_OK;
    }
    return hr;
  }

  std::atomic<ULONG> m_refs{0};
};

// The class object: static, never counted.
class CategoryManagerFactory : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed numbers, as the object lives in static storage and must not be deleted; Release does not
  // report zero.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    auto* m = new (std::nothrow) CategoryManager();
    if (!m) return E_OUTOFMEMORY;
    // Holds the object during the query. If the interface is refused, the Release below drops the
    // last reference and deletes it; otherwise the caller's reference remains.
    m->AddRef();
    HRESULT hr = static_cast<ICatRegister*>(m)->QueryInterface(riid, ppv);
    static_cast<ICatRegister*>(m)->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

}  // namespace

namespace oxrt::rt {
HRESULT CreateCategoryManagerFactory(REFIID riid, void** ppv) {
  // Built on the first call and shared by all later ones; the language makes this first
  // construction happen once even with several threads.
  static CategoryManagerFactory factory;
  return factory.QueryInterface(riid, ppv);
}
}  // namespace oxrt::rt
