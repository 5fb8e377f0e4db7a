// Spatial references, their components, the factory and the projections
// between systems, on PROJ.
#include "CSpatialReference.h"

#include "CGeometry.h"
#include "builtin_systems.h"
#include <zembra/system.h>
#include "coclasses.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace {

// Implements coordinate systems, their parts, the factory that makes them and the conversion of
// points between them. A code or text becomes a PROJ object, whose WKT is kept as the system's
// definition; units, datum and parameters are read back from that object on demand. Point
// conversion looks up an operation by the pair of definitions. PROJ systems and operations sit in
// a per-thread cache and references borrow them, so a changed definition must drop what was
// derived from it. Datum transformations are described by a catalogue read from PROJ's database
// and build their operations on first use.
constexpr double kPi = 3.14159265358979323846;

// For PROJ objects the caller owns, such as those from the create and get functions. A pointer
// from CachedCrs or CachedOp must not be put into a PjPtr, because ProjCache destroys it when the
// thread ends.
struct PjDeleter {
  void operator()(PJ* p) const {
    if (p) proj_destroy(p);
  }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// An empty definition marks a system that the database could not supply, so that NamedGeographic
// does not ask for it again.
struct NamedSystem {
  std::string definition;
  std::wstring name;
};

// Per-thread caches: one PJ per definition and one per pair of systems.
// Creating them costs far more than using them, and a process works with few.
struct ProjCache {
  // Owned here and keyed by the exact definition text, so two spellings of one system make two
  // entries. Texts that PROJ refuses are not stored.
  std::map<std::string, PJ*> crs;
  // Keyed by (from, to), so the two directions are separate entries. A pair without an operation
  // is stored as null.
  std::map<std::pair<std::string, std::string>, PJ*> ops;
  // The key is the code together with the kind asked for: a code that one authority uses for a
  // projected system may be used for a geographic one by another, so the same number can lead to
  // different results.
  std::map<std::pair<LONG, int>, std::pair<std::string, std::wstring>> codes;  // definition, authority
  std::map<std::string, std::string> wkts;                                     // definition -> WKT of its cached PJ
  std::map<std::pair<std::string, std::string>, NamedSystem> named;            // by (authority, code)
  // The thread's context is made first, so it outlives the objects made in it.
  ProjCache() { vg::Proj(); }
  // The operations need a null test because CachedOp remembers failures; the systems do not, since
  // CachedCrs stores successes only.
  ~ProjCache() {
    for (auto& [k, v] : crs) proj_destroy(v);
    for (auto& [k, v] : ops)
      if (v) proj_destroy(v);
  }
};
// One cache for a thread, made at its first use. The objects inside were made in that thread's
// PROJ context, and pointers to them stay valid until the thread ends.
ProjCache& Cache() {
  thread_local ProjCache cache;
  return cache;
}

// Returns a borrowed pointer, or null when PROJ cannot read the text. Failures are not cached, so
// a bad text is parsed again at the next call.
PJ* CachedCrs(const std::string& def) {
  auto& c = Cache().crs;
  auto it = c.find(def);
  if (it != c.end()) return it->second;
  PJ* p = proj_create(vg::Proj(), def.c_str());
  if (p) c.emplace(def, p);
  return p;
}

// The text PROJ returns belongs to the object and may be replaced by a later export from it, hence
// the copy. An empty result means that the system cannot be written as WKT 2; SetDefinition
// refuses it.
std::string WktOf(PJ* p) {
  const char* w = proj_as_wkt(vg::Proj(), p, PJ_WKT2_2019, nullptr);
  return w ? std::string(w) : std::string();
}

// Geocentric, vertical, compound and geographic 3D systems come out as kUnknown, which the callers
// here treat as a reason to refuse the system.
CSpatialReference::Kind KindOf(PJ* p) {
  switch (proj_get_type(p)) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS: return CSpatialReference::kGeographic;
    case PJ_TYPE_PROJECTED_CRS: return CSpatialReference::kProjected;
    default: return CSpatialReference::kUnknown;
  }
}

// The operation between two systems, normalised to x east / longitude first.
PJ* CachedOp(const std::string& from, const std::string& to) {
  // Looks for the pair first and builds the operation once. The pointer returned is borrowed, and
  // null means that one of the systems cannot be read or that PROJ finds no operation between
  // them.
  auto& ops = Cache().ops;
  auto key = std::make_pair(from, to);
  auto it = ops.find(key);
  if (it != ops.end()) return it->second;
  PJ* op = nullptr;
  PJ* a = CachedCrs(from);
  PJ* b = CachedCrs(to);
  if (a && b) {
    PjPtr raw(proj_create_crs_to_crs_from_pj(vg::Proj(), a, b, nullptr, nullptr));
    // EPSG defines systems such as 4326 with latitude first, while WKSPoint keeps longitude in X.
    // Normalising makes a new object with x first on both sides; the raw one is released by its
    // PjPtr.
    if (raw) op = proj_normalize_for_visualization(vg::Proj(), raw.get());
  }
  // Stored even when it is null, so a pair that cannot be converted fails at once the next time
  // instead of repeating the costly search.
  ops.emplace(key, op);
  return op;
}

BSTR Bstr(const std::wstring& s) { return SysAllocString(s.c_str()); }

// A text out-parameter: null is refused, anything else gets a copy of s.
HRESULT ReturnText(BSTR* out, const std::wstring& s) {
  if (!out) return E_POINTER;
  *out = Bstr(s);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Components: datum, spheroid, prime meridian, units.

class ATL_NO_VTABLE CSRComponent : public CComObjectRootEx<CComSingleThreadModel>,
                                   public IDatum,
                                   public ISpheroid,
                                   public IPrimeMeridian,
                                   public ILinearUnit,
                                   public IAngularUnit {
 public:
  // One class carries the data of the five kinds of component. Which fields mean something depends
  // on the derived class, whose COM map also decides which interface a client can reach.
  std::wstring m_name;
  // Stays 0 when the part has no numeric identifier.
  LONG m_code = 0;
  // The semi-axes are in metres and m_f is the flattening itself, not its inverse: about
  // 0.00335281 for WGS 84.
  double m_a = 0, m_b = 0, m_f = 0;  // spheroid
  // Degrees for a prime meridian, metres per unit for a linear unit and radians per unit for an
  // angular one. The three getters below read this same field.
  double m_value = 0;                // prime meridian longitude, or unit factor
  CComPtr<ISpheroid> m_spheroid;     // of a datum

  // The interfaces declare the same signature, so this one override serves the five of them; the
  // same holds for the other common getters.
  STDMETHOD(get_Name)(BSTR* Name) override { return ReturnText(Name, m_name); }
  STDMETHOD(get_Alias)(BSTR* Alias) override { return ReturnText(Alias, L""); }
  STDMETHOD(get_Abbreviation)(BSTR* Abbreviation) override { return ReturnText(Abbreviation, L""); }
  STDMETHOD(get_Remarks)(BSTR* Remarks) override { return ReturnText(Remarks, L""); }
  STDMETHOD(get_FactoryCode)(LONG* Code) override {
    if (!Code) return E_POINTER;
    *Code = m_code;
    return S_OK;
  }
  STDMETHOD(get_Spheroid)(ISpheroid** Spheroid) override {
    if (!Spheroid) return E_POINTER;
    *Spheroid = m_spheroid;
    // Assigning to the raw out-parameter adds no reference, so the caller's reference is added
    // here. For a component that is not a datum the pointer is null and the result E_FAIL.
    if (m_spheroid) m_spheroid.p->AddRef();
    return m_spheroid ? S_OK : E_FAIL;
  }
  STDMETHOD(get_SemiMajorAxis)(double* v) override { return Put(v, m_a); }
  STDMETHOD(get_SemiMinorAxis)(double* v) override { return Put(v, m_b); }
  STDMETHOD(get_Flattening)(double* v) override { return Put(v, m_f); }
  STDMETHOD(get_Longitude)(double* v) override { return Put(v, m_value); }
  STDMETHOD(get_MetersPerUnit)(double* v) override { return Put(v, m_value); }
  STDMETHOD(get_RadiansPerUnit)(double* v) override { return Put(v, m_value); }

 private:
  static HRESULT Put(double* p, double v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
};

// CSRComponent reaches ISpatialReferenceInfo through several bases, so a plain entry for it would
// be ambiguous. COM_INTERFACE_ENTRY2 names the branch to go through, which is the one interface
// this class exposes.
#define COMPONENT_CLASS(Name, Iface)                   \
  class ATL_NO_VTABLE Name : public CSRComponent {     \
   public:                                             \
    BEGIN_COM_MAP(Name)                                \
    COM_INTERFACE_ENTRY(Iface)                         \
    COM_INTERFACE_ENTRY2(ISpatialReferenceInfo, Iface) \
    END_COM_MAP()                                      \
  };
COMPONENT_CLASS(CDatum, IDatum)
COMPONENT_CLASS(CSpheroid, ISpheroid)
COMPONENT_CLASS(CPrimeMeridian, IPrimeMeridian)
#undef COMPONENT_CLASS

class ATL_NO_VTABLE CLinearUnit : public CSRComponent {
 public:
  // The units are written out instead of using the macro above because they also answer for IUnit,
  // and that entry needs its branch named as well.
  BEGIN_COM_MAP(CLinearUnit)
  COM_INTERFACE_ENTRY(ILinearUnit)
  COM_INTERFACE_ENTRY2(IUnit, ILinearUnit)
  COM_INTERFACE_ENTRY2(ISpatialReferenceInfo, ILinearUnit)
  END_COM_MAP()
};

class ATL_NO_VTABLE CAngularUnit : public CSRComponent {
 public:
  BEGIN_COM_MAP(CAngularUnit)
  COM_INTERFACE_ENTRY(IAngularUnit)
  COM_INTERFACE_ENTRY2(IUnit, IAngularUnit)
  COM_INTERFACE_ENTRY2(ISpatialReferenceInfo, IAngularUnit)
  END_COM_MAP()
};

// CreateInstance leaves the reference count at 0; the AddRef makes it 1, and that reference
// belongs to the caller. It must be attached to a smart pointer or handed out, and adding another
// for the same owner would leak the object.
template <class T>
HRESULT NewComponent(T** out) {
  CComObject<T>* p = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  p->AddRef();
  *out = p;
  return S_OK;
}

// Reads the first identifier. No identifier gives 0, and so does a code that does not start with
// digits: "4326" gives 4326, while "CRS84" gives 0.
LONG CodeOf(PJ* p) {
  const char* c = proj_get_id_code(p, 0);
  return c ? static_cast<LONG>(std::atol(c)) : 0;
}

// Hands the reference made by NewComponent straight to the caller. A null ellipsoid is refused
// with E_FAIL, and *out is written on success only.
HRESULT MakeSpheroid(PJ* ellipsoid, ISpheroid** out) {
  double a = 0, b = 0, invf = 0;
  int computed = 0;
  if (!ellipsoid || !proj_ellipsoid_get_parameters(vg::Proj(), ellipsoid, &a, &b, &computed, &invf)) return E_FAIL;
  CSpheroid* s = nullptr;
  HRESULT hr = NewComponent(&s);
  if (FAILED(hr)) return hr;
  s->m_name = vg::Widen(proj_get_name(ellipsoid));
  s->m_code = CodeOf(ellipsoid);
  s->m_a = a;
  s->m_b = b;
  // PROJ reports an inverse flattening of 0 for a sphere, which must not be divided by; the axes
  // then give the value, (a - b) / a = 0. For WGS 84 the result is 1 / 298.257223563, about
  // 0.00335281.
  s->m_f = invf != 0 ? 1.0 / invf : (a - b) / a;
  *out = static_cast<ISpheroid*>(s);
  return S_OK;
}

HRESULT MakeDatum(PJ* crs, IDatum** out) {
  // The forced form also answers for a system that is defined on a datum ensemble and so has no
  // single datum.
  PjPtr datum(proj_crs_get_datum_forced(vg::Proj(), crs));
  PjPtr ell(proj_get_ellipsoid(vg::Proj(), crs));
  if (!datum || !ell) return E_FAIL;
  CDatum* d = nullptr;
  HRESULT hr = NewComponent(&d);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  // Attach takes over the creation reference, so the early return below releases the half-filled
  // datum. On success the caller's AddRef brings the count to 2 and the end of hold brings it back
  // to 1.
  hold.Attach(static_cast<IDatum*>(d));
  d->m_name = vg::Widen(proj_get_name(datum.get()));
  d->m_code = CodeOf(datum.get());
  hr = MakeSpheroid(ell.get(), &d->m_spheroid);
  if (FAILED(hr)) return hr;
  *out = static_cast<IDatum*>(d);
  (*out)->AddRef();
  return S_OK;
}

// The datum of a system made without PROJ, from the parts written at build time.
HRESULT MakeBuiltInDatum(const vg::BuiltInSystem& system, IDatum** out) {
  // Calls no PROJ function, which is what lets get_Datum answer for WGS 84 without loading the
  // library. The ownership steps are those of MakeDatum.
  CDatum* d = nullptr;
  HRESULT hr = NewComponent(&d);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  hold.Attach(static_cast<IDatum*>(d));
  d->m_name = vg::Widen(system.datumName);
  d->m_code = static_cast<LONG>(system.datumCode);
  CSpheroid* s = nullptr;
  hr = NewComponent(&s);
  if (FAILED(hr)) return hr;
  s->m_name = vg::Widen(system.spheroidName);
  s->m_code = static_cast<LONG>(system.spheroidCode);
  s->m_a = system.semiMajorAxis;
  s->m_b = system.semiMinorAxis;
  s->m_f = system.flattening;
  // The spheroid's creation reference moves into the datum here, so it needs no release of its
  // own.
  d->m_spheroid.Attach(static_cast<ISpheroid*>(s));
  *out = static_cast<IDatum*>(d);
  (*out)->AddRef();
  return S_OK;
}

// Axis unit of a system's coordinate system.
bool AxisUnit(PJ* crs, std::wstring* name, double* factor) {
  // The unit of the first axis stands for the whole system. The factor converts to SI: 1 for
  // metres, 0.3048 for international feet, about 0.0174533 for degrees. On false the outputs are
  // left untouched and the callers put in their own default.
  PjPtr cs(proj_crs_get_coordinate_system(vg::Proj(), crs));
  if (!cs) return false;
  const char* unitName = nullptr;
  double conv = 0;
  if (!proj_cs_get_axis_info(vg::Proj(), cs.get(), 0, nullptr, nullptr, nullptr, &conv, &unitName, nullptr, nullptr))
    return false;
  *name = vg::Widen(unitName);
  *factor = conv;
  return true;
}

}  // namespace

// Like NewComponent: the new object comes back with one reference, owned by the caller.
template <class T>
static HRESULT NewSr(CSpatialReference** pp) {
  CComObject<T>* p = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  p->AddRef();
  *pp = p;
  return S_OK;
}

// Makes the class that fits the kind and gives it that kind's default domain, so an object has
// usable units before it has a definition. The caller owns one reference.
HRESULT CSpatialReference::Create(Kind kind, CSpatialReference** pp) {
  *pp = nullptr;
  HRESULT hr = kind == kGeographic  ? NewSr<CGeographicCS>(pp)
               : kind == kProjected ? NewSr<CProjectedCS>(pp)
                                    : NewSr<CUnknownCS>(pp);
  if (SUCCEEDED(hr)) (*pp)->DefaultDomain();
  return hr;
}

HRESULT CSpatialReference::CreateByClass(REFCLSID clsid, IUnknown** pp) {
  *pp = nullptr;
  Kind kind;
  if (InlineIsEqualGUID(clsid, CLSID_GeographicCoordinateSystem))
    kind = kGeographic;
  else if (InlineIsEqualGUID(clsid, CLSID_ProjectedCoordinateSystem))
    kind = kProjected;
  else if (InlineIsEqualGUID(clsid, CLSID_UnknownCoordinateSystem))
    kind = kUnknown;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  CSpatialReference* sr = nullptr;
  HRESULT hr = Create(kind, &sr);
  // The creation reference passes to the caller unchanged: Unk() is used throughout as a plain
  // pointer to the object's IUnknown, to which no reference is added.
  if (FAILED(hr)) return hr;
  *pp = sr->Unk();
  return S_OK;
}

// Writing the WKT is slow, so a caller that already has the text, as CreateFromCode does from its
// cache, uses the other overload.
HRESULT CSpatialReference::SetDefinition(PJ* pj, LONG code, const std::wstring& authority) {
  return SetDefinition(pj, WktOf(pj), code, authority);
}

// Takes nothing but the name from pj and keeps the cache's own object for the text, so the caller
// may destroy pj afterwards. An empty or unreadable text fails before the object has changed.
HRESULT CSpatialReference::SetDefinition(PJ* pj, const std::string& def, LONG code, const std::wstring& authority) {
  if (def.empty()) return E_FAIL;
  PJ* cached = CachedCrs(def);
  if (!cached) return E_FAIL;
  // Must come before m_pj is set, because this call clears it.
  SetDatabaseDefinition(def, vg::Widen(proj_get_name(pj)), code, authority);
  m_pj = cached;
  return S_OK;
}

// Installs a definition without touching PROJ; Pj() builds the object when something needs it. The
// datum and the geographic system made from the old definition are dropped, and the domain returns
// to the default of the kind, so a caller that wants another domain sets it after this.
void CSpatialReference::SetDatabaseDefinition(const std::string& wkt, const std::wstring& name, LONG code,
                                              const std::wstring& authority) {
  m_def = wkt;
  m_pj = nullptr;
  m_name = name;
  m_code = code;
  m_authority = authority;
  m_gcs.Release();
  m_datum.Release();
  DefaultDomain();
}

// Builds the PROJ object on first need, which is why m_pj may change in a const method. An unknown
// system and an empty definition give null, so callers test the result. The pointer belongs to the
// cache.
PJ* CSpatialReference::Pj() const {
  if (!m_pj && m_kind != kUnknown && !m_def.empty()) m_pj = CachedCrs(m_def);
  return m_pj;
}

// The kind kUnknown in want means that either kind will do. The result comes from the codes cache
// or from the database, and the new object keeps the code that was asked for. For example, the
// first request for 3857 finds it under EPSG and stores its WKT; the second skips the database.
HRESULT CSpatialReference::CreateFromCode(LONG code, Kind want, ISpatialReference** out) {
  *out = nullptr;
  if (code <= 0) return E_INVALIDARG;
  if (code == 4326 && want != kProjected) {
    // WGS 84, which nearly every run makes first: its definition and parts as
    // the database gives them, written at build time, so that neither a
    // lookup nor PROJ itself is needed until a use asks for them.
    CSpatialReference* sr = nullptr;
    HRESULT hr = Create(kGeographic, &sr);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> hold;
    hold.Attach(sr->Unk());
    // Set directly and not through SetDefinition, which would make the PROJ object at once. Pj()
    // makes it later from this text if it is needed.
    sr->m_def = vg::c_wgs84.definition;
    sr->m_name = vg::Widen(vg::c_wgs84.name);
    sr->m_code = code;
    sr->m_authority = L"EPSG";
    // The query adds the caller's reference, and hold then gives up the creation reference.
    return sr->Unk()->QueryInterface(__uuidof(ISpatialReference), reinterpret_cast<void**>(out));
  }
  auto& codes = Cache().codes;
  auto key = std::make_pair(code, static_cast<int>(want));
  auto it = codes.find(key);
  std::string def;
  std::wstring authority;
  if (it != codes.end()) {
    def = it->second.first;
    authority = it->second.second;
  } else {
    // EPSG first; the other authorities the database lists only when EPSG
    // has no such system (listing them costs more than the lookup).
    const std::string text = std::to_string(code);
    // Fills def and authority only when the authority has the code and the system is of a usable
    // kind. A geographic 3D system such as EPSG:4979 counts as kUnknown and is passed over, as is
    // a projected one when a geographic one was asked for.
    auto lookUp = [&](const std::string& auth) {
      PjPtr p(proj_create_from_database(vg::Proj(), auth.c_str(), text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
      if (!p) return false;
      Kind k = KindOf(p.get());
      if (k == kUnknown || (want != kUnknown && k != want)) return false;
      def = WktOf(p.get());
      authority = vg::Widen(auth.c_str());
      return true;
    };
    if (!lookUp("EPSG")) {
      std::vector<std::string> authorities;
      // The names are copied first, so that the list is freed in one place, before look-ups that
      // may end early.
      if (PROJ_STRING_LIST list = proj_get_authorities_from_database(vg::Proj())) {
        for (PROJ_STRING_LIST p = list; *p; ++p)
          if (std::string(*p) != "EPSG") authorities.emplace_back(*p);
        proj_string_list_destroy(list);
      }
      for (const std::string& auth : authorities)
        if (lookUp(auth)) break;
    }
    // An empty definition means that no authority had a fitting system. This outcome is not
    // cached, so asking again searches again.
    if (def.empty()) return E_INVALIDARG;
    codes.emplace(key, std::make_pair(def, authority));
  }
  PJ* pj = CachedCrs(def);
  if (!pj) return E_FAIL;
  // Writing the WKT costs most of a creation; a system made again reuses it.
  auto& wkts = Cache().wkts;
  auto wkt = wkts.find(def);
  // The text is written from the cached object and may differ from def, the key. SetDefinition
  // then takes the object cached under the written text.
  if (wkt == wkts.end()) wkt = wkts.emplace(def, WktOf(pj)).first;
  CSpatialReference* sr = nullptr;
  HRESULT hr = Create(KindOf(pj), &sr);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  hold.Attach(sr->Unk());
  hr = sr->SetDefinition(pj, wkt->second, code, authority);
  if (FAILED(hr)) return hr;
  return sr->Unk()->QueryInterface(__uuidof(ISpatialReference), reinterpret_cast<void**>(out));
}

// Accepts a text that PROJ reads as a geographic 2D or projected system; other kinds are refused
// with E_INVALIDARG.
HRESULT CSpatialReference::CreateFromDefinition(const std::string& definition, ISpatialReference** out) {
  *out = nullptr;
  PjPtr p(proj_create(vg::Proj(), definition.c_str()));
  if (!p) return E_INVALIDARG;
  Kind k = KindOf(p.get());
  if (k == kUnknown) return E_INVALIDARG;
  if (CodeOf(p.get()) == 0) {
    // A description without an identifier becomes the database's system
    // when the database recognises it exactly (EPSG first); anything less
    // keeps the description, so a custom datum is never taken for another.
    int* confidence = nullptr;
    // No authority is given, so candidates come from the whole database. The confidence array runs
    // parallel to the object list and is freed separately from it.
    PJ_OBJ_LIST* found = proj_identify(vg::Proj(), p.get(), nullptr, nullptr, &confidence);
    PjPtr best;
    if (found && confidence) {
      const int n = proj_list_get_count(found);
      // The first pass takes EPSG candidates only, the second one of another authority. The tests
      // of best end both loops at the first hit.
      for (int pass = 0; pass < 2 && !best; ++pass) {
        for (int i = 0; i < n && !best; ++i) {
          // 100 is PROJ's value for an exact match; a candidate at 90 or 70 is passed over and the
          // description is kept as it was given.
          if (confidence[i] != 100) continue;
          PjPtr c(proj_list_get(vg::Proj(), found, i));
          const char* auth = c ? proj_get_id_auth_name(c.get(), 0) : nullptr;
          const bool epsg = auth && std::string(auth) == "EPSG";
          // best owns its own object, so it stays valid after the list is destroyed. The kind must
          // match too, since k was fixed before the search and decides the class created below.
          if (c && KindOf(c.get()) == k && (pass == 1 || epsg)) best = std::move(c);
        }
      }
    }
    if (confidence) proj_int_list_destroy(confidence);
    if (found) proj_list_destroy(found);
    if (best) p = std::move(best);
  }
  CSpatialReference* sr = nullptr;
  HRESULT hr = Create(k, &sr);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  hold.Attach(sr->Unk());
  const char* auth = proj_get_id_auth_name(p.get(), 0);
  // Code and name come from p, which by now may be the database's system instead of the one
  // described by the caller.
  hr = sr->SetDefinition(p.get(), CodeOf(p.get()), vg::Widen(auth));
  if (FAILED(hr)) return hr;
  return sr->Unk()->QueryInterface(__uuidof(ISpatialReference), reinterpret_cast<void**>(out));
}

// ---------------------------------------------------------------------------
// Domain and precision

double CSpatialReference::GridSpan() const { return m_highPrecision ? 9007199254740990.0 : 2147483645.0; }

// A grid has GridSpan() steps, just under 2^53 in high precision so that step numbers stay exact
// in a double. Geographic systems start at -400: in low precision 2147483645 / 800 gives about
// 2684354.556 steps per degree and a domain of -400 to 400. Other kinds cover about 900719925474
// units in both precisions, with steps of 0.0001 in high precision and about 419.43 in low.
void CSpatialReference::DefaultDomain() {
  if (m_kind == kGeographic) {
    m_falseX = -400;
    m_falseY = -400;
    m_xyUnits = m_highPrecision ? 1e9 : GridSpan() / 800.0;
  } else {
    m_falseX = -450359962737.0496;
    m_falseY = -450359962737.0496;
    m_xyUnits = m_highPrecision ? 10000 : GridSpan() / 900719925474.0992;
  }
}

STDMETHODIMP CSpatialReference::SetDomain(double XMin, double XMax, double YMin, double YMax) {
  // Written as !(max > min) so that NaN fails as well as an empty or reversed range. The finite
  // test catches infinite bounds and a difference that overflows.
  if (!(XMax > XMin) || !(YMax > YMin) || !std::isfinite(XMax - XMin) || !std::isfinite(YMax - YMin))
    return E_INVALIDARG;
  m_falseX = XMin;
  m_falseY = YMin;
  // The axes share one scale, so the longer side decides it and GetDomain reports a square.
  // Setting -180..180 and -90..90 gives GridSpan() / 360 units, and YMax then reads back as about
  // -90 + 360 = 270.
  m_xyUnits = GridSpan() / std::max(XMax - XMin, YMax - YMin);
  return S_OK;
}

// The upper bounds are not stored but computed from origin, units and grid size, so they follow a
// change of units or precision.
STDMETHODIMP CSpatialReference::GetDomain(double* XMin, double* XMax, double* YMin, double* YMax) {
  if (!XMin || !XMax || !YMin || !YMax) return E_POINTER;
  *XMin = m_falseX;
  *YMin = m_falseY;
  *XMax = m_falseX + GridSpan() / m_xyUnits;
  *YMax = m_falseY + GridSpan() / m_xyUnits;
  return S_OK;
}

// Positive, finite units are an invariant of the object: GetDomain, put_IsHighPrecision and
// get_XYResolution divide by them. Load makes the same test.
STDMETHODIMP CSpatialReference::SetFalseOriginAndUnits(double falseX, double falseY, double xyUnits) {
  if (!std::isfinite(falseX) || !std::isfinite(falseY) || !(xyUnits > 0) || !std::isfinite(xyUnits))
    return E_INVALIDARG;
  m_falseX = falseX;
  m_falseY = falseY;
  m_xyUnits = xyUnits;
  return S_OK;
}

STDMETHODIMP CSpatialReference::GetFalseOriginAndUnits(double* falseX, double* falseY, double* xyUnits) {
  if (!falseX || !falseY || !xyUnits) return E_POINTER;
  *falseX = m_falseX;
  *falseY = m_falseY;
  *xyUnits = m_xyUnits;
  return S_OK;
}

// Create gives each reference a domain and no method takes it away, so the answer does not depend
// on the object's state.
STDMETHODIMP CSpatialReference::HasXYPrecision(VARIANT_BOOL* XYIsSet) {
  if (!XYIsSet) return E_POINTER;
  *XYIsSet = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CSpatialReference::Changed() { return S_OK; }

STDMETHODIMP CSpatialReference::get_IsHighPrecision(VARIANT_BOOL* IsHighPrecision) {
  if (!IsHighPrecision) return E_POINTER;
  *IsHighPrecision = m_highPrecision ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Switching keeps the origin and the extent of the domain.
STDMETHODIMP CSpatialReference::put_IsHighPrecision(VARIANT_BOOL IsHighPrecision) {
  bool high = IsHighPrecision != VARIANT_FALSE;
  if (high == m_highPrecision) return S_OK;
  // The extent must be taken before the flag changes, because GridSpan() depends on the flag. A
  // high-precision domain of 1e9 units per degree spans about 9007199.25 degrees; after the switch
  // to low precision that extent gives about 238.4 units per degree.
  double extent = GridSpan() / m_xyUnits;
  m_highPrecision = high;
  m_xyUnits = GridSpan() / extent;
  return S_OK;
}

// In standard units a step is 1 / units wide, for example 0.0001 at 10000 units. Otherwise the
// answer is in grid steps, where a step is 1 by definition.
STDMETHODIMP CSpatialReference::get_XYResolution(VARIANT_BOOL bStandardUnits, double* XYResolution) {
  if (!XYResolution) return E_POINTER;
  *XYResolution = bStandardUnits != VARIANT_FALSE ? 1.0 / m_xyUnits : 1.0;
  return S_OK;
}

STDMETHODIMP CSpatialReference::put_XYResolution(VARIANT_BOOL bStandardUnits, double XYResolution) {
  if (!(XYResolution > 0) || !std::isfinite(XYResolution)) return E_INVALIDARG;
  // Changes the units and keeps the origin, so a finer resolution shrinks the domain: the number
  // of steps is fixed. In grid steps there is nothing to set, and a valid value is accepted
  // without effect.
  if (bStandardUnits != VARIANT_FALSE) m_xyUnits = 1.0 / XYResolution;
  return S_OK;
}

// Sets the domain to the area where the system is meant to be used. A geographic system gets the
// whole globe; a projected one gets the bounds of its area of use after projection.
STDMETHODIMP CSpatialReference::ConstructFromHorizon() {
  if (m_kind == kUnknown || !Pj()) return E_FAIL;
  double w = -180, s = -90, e = 180, n = 90;
  if (m_kind == kGeographic) return SetDomain(-180, 180, -90, 90);
  if (!proj_get_area_of_use(vg::Proj(), Pj(), &w, &s, &e, &n, nullptr)) return E_FAIL;
  // An area that crosses the 180 degree meridian has its east below its west: 170 to -170 becomes
  // 170 to 190, so the steps below run the short way round.
  if (e < w) e += 360;
  std::vector<WKSPoint> pts;
  // Edges of a latitude and longitude box are in general curved after projection, so the corners
  // alone can miss the extremes. The 11 by 11 grid gives 121 samples over the edges and the
  // inside.
  for (int i = 0; i <= 10; ++i)
    for (int j = 0; j <= 10; ++j) pts.push_back({w + (e - w) * i / 10, s + (n - s) * j / 10});
  // One sample that cannot be projected makes the whole call fail, and the present domain is kept.
  HRESULT hr = Forward(static_cast<LONG>(pts.size()), pts.data());
  if (FAILED(hr)) return hr;
  double xmin = pts[0].X, xmax = pts[0].X, ymin = pts[0].Y, ymax = pts[0].Y;
  for (const WKSPoint& p : pts) {
    xmin = std::min(xmin, p.X);
    xmax = std::max(xmax, p.X);
    ymin = std::min(ymin, p.Y);
    ymax = std::max(ymax, p.Y);
  }
  return SetDomain(xmin, xmax, ymin, ymax);
}

// Restores the default origin along with the default units, for the precision now in force.
STDMETHODIMP CSpatialReference::SetDefaultXYResolution() {
  DefaultDomain();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Identity and parts

STDMETHODIMP CSpatialReference::get_Name(BSTR* Name) { return ReturnText(Name, m_name); }

STDMETHODIMP CSpatialReference::get_Alias(BSTR* Alias) { return ReturnText(Alias, L""); }

STDMETHODIMP CSpatialReference::get_Abbreviation(BSTR* Abbreviation) { return ReturnText(Abbreviation, L""); }

// Gives the identifier, such as EPSG:4326, or an empty text for a system without an authority.
STDMETHODIMP CSpatialReference::get_Remarks(BSTR* Remarks) {
  return ReturnText(Remarks, m_authority.empty() ? L"" : m_authority + L":" + std::to_wstring(m_code));
}

STDMETHODIMP CSpatialReference::get_FactoryCode(LONG* Code) {
  if (!Code) return E_POINTER;
  *Code = m_code;
  return S_OK;
}

STDMETHODIMP CSpatialReference::get_WKT(BSTR* WKT) { return ReturnText(WKT, vg::Widen(m_def.c_str())); }

STDMETHODIMP CSpatialReference::get_Datum(IDatum** Datum) {
  if (!Datum) return E_POINTER;
  *Datum = nullptr;
  // Built at the first request and then shared by later callers, until Assign, Load or a new
  // definition releases it.
  if (!m_datum) {
    // WGS 84's datum needs no PROJ object when none was made yet.
    const bool builtIn = !m_pj && m_kind == kGeographic && m_def == vg::c_wgs84.definition;
    // Pj() would load PROJ, so it is not asked when the built-in parts will do. For other systems
    // it must succeed before MakeDatum may use it.
    if (!builtIn && !Pj()) return E_FAIL;
    HRESULT hr = builtIn ? MakeBuiltInDatum(vg::c_wgs84, &m_datum) : MakeDatum(Pj(), &m_datum);
    if (FAILED(hr)) return hr;
  }
  *Datum = m_datum;
  m_datum.p->AddRef();
  return S_OK;
}

// Makes a new object at each call; the creation reference goes to the caller.
STDMETHODIMP CSpatialReference::get_PrimeMeridian(IPrimeMeridian** PrimeMeridian) {
  if (!PrimeMeridian) return E_POINTER;
  *PrimeMeridian = nullptr;
  if (!Pj()) return E_FAIL;
  PjPtr pm(proj_get_prime_meridian(vg::Proj(), Pj()));
  double lon = 0, conv = 0;
  if (!pm || !proj_prime_meridian_get_parameters(vg::Proj(), pm.get(), &lon, &conv, nullptr)) return E_FAIL;
  CPrimeMeridian* p = nullptr;
  HRESULT hr = NewComponent(&p);
  if (FAILED(hr)) return hr;
  p->m_name = vg::Widen(proj_get_name(pm.get()));
  p->m_code = CodeOf(pm.get());
  // The longitude comes in the meridian's own unit with a factor to radians. Paris is 2.5969213
  // grads: times pi / 200 gives radians, and times 180 / pi gives 2.33722917 degrees.
  p->m_value = lon * conv * 180.0 / kPi;
  *PrimeMeridian = static_cast<IPrimeMeridian*>(p);
  return S_OK;
}

STDMETHODIMP CSpatialReference::get_CoordinateUnit(IAngularUnit** Unit) {
  if (!Unit) return E_POINTER;
  *Unit = nullptr;
  if (!Pj() || m_kind != kGeographic) return E_FAIL;
  CAngularUnit* u = nullptr;
  HRESULT hr = NewComponent(&u);
  if (FAILED(hr)) return hr;
  // When the axis cannot be read, the unit is given as degrees. No step after the creation of the
  // unit fails, so no smart pointer has to hold it.
  if (!AxisUnit(Pj(), &u->m_name, &u->m_value)) {
    u->m_name = L"degree";
    u->m_value = kPi / 180;
  }
  *Unit = static_cast<IAngularUnit*>(u);
  return S_OK;
}

// Gives the geographic system a projected one is based on. It is made once and kept, because
// ProjectPoints asks for it at each call.
STDMETHODIMP CSpatialReference::get_GeographicCoordinateSystem(IGeographicCoordinateSystem** GCS) {
  if (!GCS) return E_POINTER;
  *GCS = nullptr;
  if (m_kind != kProjected || !Pj()) return E_FAIL;
  if (!m_gcs) {
    PjPtr g(proj_crs_get_geodetic_crs(vg::Proj(), Pj()));
    if (!g) return E_FAIL;
    CSpatialReference* sr = nullptr;
    HRESULT hr = Create(kGeographic, &sr);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> hold;
    hold.Attach(sr->Unk());
    const char* auth = proj_get_id_auth_name(g.get(), 0);
    hr = sr->SetDefinition(g.get(), CodeOf(g.get()), vg::Widen(auth));
    if (FAILED(hr)) return hr;
    // The assignment adds the object's own reference, while hold releases the one from creation.
    m_gcs = static_cast<IGeographicCoordinateSystem*>(sr);
  }
  *GCS = m_gcs;
  m_gcs.p->AddRef();
  return S_OK;
}

STDMETHODIMP CSpatialReference::get_CoordinateUnit(ILinearUnit** Unit) {
  if (!Unit) return E_POINTER;
  *Unit = nullptr;
  if (!Pj() || m_kind != kProjected) return E_FAIL;
  CLinearUnit* u = nullptr;
  HRESULT hr = NewComponent(&u);
  if (FAILED(hr)) return hr;
  // The fallback is the metre, with a factor of 1.
  if (!AxisUnit(Pj(), &u->m_name, &u->m_value)) {
    u->m_name = L"metre";
    u->m_value = 1;
  }
  *Unit = static_cast<ILinearUnit*>(u);
  return S_OK;
}

STDMETHODIMP CSpatialReference::get_ProjectionName(BSTR* Name) {
  if (!Name) return E_POINTER;
  *Name = nullptr;
  if (!Pj() || m_kind != kProjected) return E_FAIL;
  // The method name is that of the projection's kind, such as "Transverse Mercator", and not the
  // name of the zone. It is copied while op still owns it.
  PjPtr op(proj_crs_get_coordoperation(vg::Proj(), Pj()));
  const char* method = nullptr;
  if (!op || !proj_coordoperation_get_method_info(vg::Proj(), op.get(), &method, nullptr, nullptr)) return E_FAIL;
  *Name = Bstr(vg::Widen(method));
  return S_OK;
}

namespace {
// A parameter has different names under different projection methods. Parameter and SetParameter
// try the names in this order and stop at the null, so the null must stay last.
const char* const kFalseEasting[] = {"False easting", "Easting at false origin", "Easting at projection centre",
                                     nullptr};
const char* const kFalseNorthing[] = {"False northing", "Northing at false origin", "Northing at projection centre",
                                      nullptr};
const char* const kCentralMeridian[] = {"Longitude of natural origin", "Longitude of false origin",
                                        "Longitude of origin", "Longitude of projection centre", nullptr};
// Lambert Conic Conformal with two standard parallels, for example, has a latitude of false
// origin, while Transverse Mercator has a latitude of natural origin.
const char* const kLatitudeOfOrigin[] = {"Latitude of natural origin", "Latitude of false origin",
                                         "Latitude of projection centre", nullptr};
const char* const kScaleFactor[] = {"Scale factor at natural origin", "Scale factor on initial line", nullptr};
}  // namespace

// A parameter of the projection, angles in degrees, lengths in the system's unit.
HRESULT CSpatialReference::Parameter(const char* const* names, double* value, bool angular) const {
  // Tries the names until the projection has one of them. When it has none, the result is 0 with
  // S_FALSE, which still counts as success, so a caller that must tell the cases apart has to
  // compare with S_OK.
  if (!value) return E_POINTER;
  if (!Pj() || m_kind != kProjected) return E_FAIL;
  PjPtr op(proj_crs_get_coordoperation(vg::Proj(), Pj()));
  if (!op) return E_FAIL;
  for (; *names; ++names) {
    int i = proj_coordoperation_get_param_index(vg::Proj(), op.get(), *names);
    if (i < 0) continue;
    double v = 0, conv = 1;
    // v is in the parameter's own unit and conv leads to SI. Angles therefore go through radians
    // to degrees; lengths are returned as stored, without conv.
    if (!proj_coordoperation_get_param(vg::Proj(), op.get(), i, nullptr, nullptr, nullptr, &v, nullptr, &conv, nullptr,
                                       nullptr, nullptr, nullptr))
      return E_FAIL;
    *value = angular ? v * conv * 180.0 / kPi : v;
    return S_OK;
  }
  *value = 0;  // the projection has no such parameter
  return S_FALSE;
}

// Changes one parameter through the system's JSON form; the result is a
// system of no authority.
HRESULT CSpatialReference::SetParameter(const char* const* names, double value, bool angular) {
  // Exports the system as JSON, replaces one number in the text and has PROJ read the result.
  // Nothing in the object changes until the new text has been parsed.
  if (!Pj() || m_kind != kProjected) return E_FAIL;
  if (!std::isfinite(value)) return E_INVALIDARG;
  const char* json = proj_as_projjson(vg::Proj(), Pj(), nullptr);
  if (!json) return E_FAIL;
  std::string text(json);
  for (; *names; ++names) {
    // Matches the spelling PROJ uses when it writes JSON, with one space after the colon.
    std::string key = std::string("\"name\": \"") + *names + "\"";
    size_t at = text.find(key);
    if (at == std::string::npos) continue;
    size_t v = text.find("\"value\":", at);
    // The first closing brace after the name bounds the search. A value found beyond it would
    // belong to a later object, so the call fails instead of changing another parameter.
    size_t end = text.find('}', at);
    if (v == std::string::npos || (end != std::string::npos && v > end)) return E_FAIL;
    // Steps over the 8 characters of "value": with its quotes and colon, and then over spaces. The
    // number runs up to the next comma, line end or brace.
    v += 8;
    while (v < text.size() && text[v] == ' ') ++v;
    size_t stop = text.find_first_of(",\n}", v);
    double stored = value;  // angles are kept in degrees
    (void)angular;
    char buf[64];
    // 17 significant digits are enough for a double to read back unchanged.
    std::snprintf(buf, sizeof buf, "%.17g", stored);
    text.replace(v, stop - v, buf);
    PjPtr changed(proj_create(vg::Proj(), text.c_str()));
    if (!changed) return E_FAIL;
    // Code 0 and an empty authority, since the changed system is no longer the one its identifier
    // named. SetDefinition also drops the cached datum and geographic system.
    return SetDefinition(changed.get(), 0, L"");
  }
  return E_INVALIDARG;  // the projection has no such parameter
}

STDMETHODIMP CSpatialReference::get_FalseEasting(double* v) { return Parameter(kFalseEasting, v, false); }
STDMETHODIMP CSpatialReference::get_FalseNorthing(double* v) { return Parameter(kFalseNorthing, v, false); }
STDMETHODIMP CSpatialReference::get_ScaleFactor(double* v) { return Parameter(kScaleFactor, v, false); }
STDMETHODIMP CSpatialReference::get_LatitudeOfOrigin(double* v) { return Parameter(kLatitudeOfOrigin, v, true); }

STDMETHODIMP CSpatialReference::get_CentralMeridian(VARIANT_BOOL inDegrees, double* CentralMeridian) {
  HRESULT hr = Parameter(kCentralMeridian, CentralMeridian, true);
  // Parameter answers in degrees. A missing parameter comes back as 0 with S_FALSE and passes
  // through here unharmed.
  if (SUCCEEDED(hr) && inDegrees == VARIANT_FALSE) *CentralMeridian *= kPi / 180.0;
  return hr;
}

STDMETHODIMP CSpatialReference::put_CentralMeridian(VARIANT_BOOL inDegrees, double CentralMeridian) {
  // SetParameter is given degrees: pi / 20, about 0.15708 radians, becomes 9.
  return SetParameter(kCentralMeridian, inDegrees == VARIANT_FALSE ? CentralMeridian * 180.0 / kPi : CentralMeridian,
                      true);
}
STDMETHODIMP CSpatialReference::put_LatitudeOfOrigin(double v) { return SetParameter(kLatitudeOfOrigin, v, true); }
STDMETHODIMP CSpatialReference::put_FalseEasting(double v) { return SetParameter(kFalseEasting, v, false); }
STDMETHODIMP CSpatialReference::put_FalseNorthing(double v) { return SetParameter(kFalseNorthing, v, false); }

// Converts in place between this system and the geographic system it is based on, so no change of
// datum takes part. Geographic points have longitude in X.
HRESULT CSpatialReference::ProjectPoints(bool forward, LONG count, WKSPoint* pts) {
  if (count < 0) return E_INVALIDARG;
  if (count > 0 && !pts) return E_POINTER;
  if (m_kind != kProjected) return E_FAIL;
  CComPtr<IGeographicCoordinateSystem> gcs;
  HRESULT hr = get_GeographicCoordinateSystem(&gcs);
  if (FAILED(hr)) return hr;
  // ISpatialReference is a base of more than one of the interfaces this class implements, so the
  // cast names the one to go through.
  ISpatialReference* me = static_cast<IProjectedCoordinateSystem2*>(this);
  return forward ? vg::TransformPoints(gcs, me, pts, static_cast<size_t>(count))
                 : vg::TransformPoints(me, gcs, pts, static_cast<size_t>(count));
}

STDMETHODIMP CSpatialReference::Forward(LONG Count, WKSPoint* Points) { return ProjectPoints(true, Count, Points); }
STDMETHODIMP CSpatialReference::Inverse(LONG Count, WKSPoint* Points) { return ProjectPoints(false, Count, Points); }

// ---------------------------------------------------------------------------
// IClone

STDMETHODIMP CSpatialReference::Clone(IClone** Clone) {
  if (!Clone) return E_POINTER;
  *Clone = nullptr;
  CSpatialReference* sr = nullptr;
  HRESULT hr = Create(m_kind, &sr);
  if (FAILED(hr)) return hr;
  sr->m_def = m_def;
  // The PROJ object belongs to the cache, so both references may point to it. The datum and the
  // geographic system are not copied; the clone makes its own when asked.
  sr->m_pj = m_pj;
  sr->m_name = m_name;
  sr->m_authority = m_authority;
  sr->m_code = m_code;
  sr->m_falseX = m_falseX;
  sr->m_falseY = m_falseY;
  sr->m_xyUnits = m_xyUnits;
  sr->m_highPrecision = m_highPrecision;
  *Clone = static_cast<IClone*>(sr);
  return S_OK;
}

// Copies definition, identity and domain from another of the server's own references of the same
// kind. For a foreign object or another kind it returns S_FALSE and changes nothing.
STDMETHODIMP CSpatialReference::Assign(IClone* src) {
  if (!src) return E_INVALIDARG;
  CSpatialReference* o = vg::OwnSpatialReference(src);
  if (!o || o->m_kind != m_kind) return S_FALSE;
  if (o == this) return S_OK;
  m_def = o->m_def;
  m_pj = o->m_pj;
  m_name = o->m_name;
  m_authority = o->m_authority;
  m_code = o->m_code;
  m_falseX = o->m_falseX;
  m_falseY = o->m_falseY;
  m_xyUnits = o->m_xyUnits;
  m_highPrecision = o->m_highPrecision;
  // These were built from the previous definition.
  m_gcs.Release();
  m_datum.Release();
  return S_OK;
}

// Two references are equal when they mean the same system and have exactly the same domain and
// precision. The stored name and code are not compared, and a foreign object is reported as not
// equal.
STDMETHODIMP CSpatialReference::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  if (!other) return E_INVALIDARG;
  CSpatialReference* o = vg::OwnSpatialReference(other);
  bool same = o == this;
  if (!same && o && o->m_kind == m_kind)
    same =
        vg::SameSystem(static_cast<IGeographicCoordinateSystem*>(o), static_cast<IGeographicCoordinateSystem*>(this)) &&
        o->m_falseX == m_falseX && o->m_falseY == m_falseY && o->m_xyUnits == m_xyUnits &&
        o->m_highPrecision == m_highPrecision;
  *equal = same ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CSpatialReference::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (!identical) return E_POINTER;
  if (!other) return E_INVALIDARG;
  // COM promises one fixed IUnknown pointer per object, whichever interface it is asked through.
  // Comparing other interface pointers could call one object two.
  CComPtr<IUnknown> a, b;
  Unk()->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&a));
  other->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&b));
  *identical = a == b ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IPersistStream
//
// Format (little-endian): "OXSR" magic (uint32), version (uint16, 1), kind
// (int32), name, authority (texts), factory code (int32), definition (WKT,
// text), false X, false Y, XY units (doubles), high precision (uint8). Load
// reads and checks everything before it changes the object.

namespace {
constexpr uint32_t kSrMagic = 0x5253584F;  // "OXSR"
constexpr uint16_t kSrVersion = 1;
}  // namespace

STDMETHODIMP CSpatialReference::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = ClassId();
  return S_OK;
}

// For IPersistStream, S_OK means that there are changes to save. No record of changes is kept, so
// a container is told to save the object at each request.
STDMETHODIMP CSpatialReference::IsDirty() { return S_OK; }

STDMETHODIMP CSpatialReference::Save(IStream* pStm, BOOL) {
  if (!pStm) return E_POINTER;
  HRESULT hr;
  // The order here is the format and must agree with Load. The chain stops at the first failed
  // write and returns its code. The flag for clearing the dirty state is ignored because there is
  // none.
  if (FAILED(hr = vg::Write(pStm, kSrMagic)) || FAILED(hr = vg::Write(pStm, kSrVersion)) ||
      FAILED(hr = vg::Write(pStm, static_cast<int32_t>(m_kind))) || FAILED(hr = vg::WriteText(pStm, m_name)) ||
      FAILED(hr = vg::WriteText(pStm, m_authority)) || FAILED(hr = vg::Write(pStm, static_cast<int32_t>(m_code))) ||
      FAILED(hr = vg::WriteText(pStm, vg::Widen(m_def.c_str()))) || FAILED(hr = vg::Write(pStm, m_falseX)) ||
      FAILED(hr = vg::Write(pStm, m_falseY)) || FAILED(hr = vg::Write(pStm, m_xyUnits)) ||
      FAILED(hr = vg::Write(pStm, static_cast<uint8_t>(m_highPrecision ? 1 : 0))))
    return hr;
  return S_OK;
}

STDMETHODIMP CSpatialReference::Load(IStream* pStm) {
  if (!pStm) return E_POINTER;
  uint32_t magic = 0;
  uint16_t version = 0;
  int32_t kind = -1, code = 0;
  std::wstring name, authority, def;
  double fx = 0, fy = 0, units = 0;
  uint8_t high = 0;
  HRESULT hr;
  if (FAILED(hr = vg::Read(pStm, magic)) || FAILED(hr = vg::Read(pStm, version)) || FAILED(hr = vg::Read(pStm, kind)))
    return hr;
  // The kind in the stream must be that of this object, as an object cannot change its class.
  if (magic != kSrMagic || version != kSrVersion || kind != m_kind) return E_FAIL;
  const wchar_t* record = L"spatial reference";
  if (FAILED(hr = vg::ReadText(pStm, name, record, L"the length of its name")) ||
      FAILED(hr = vg::ReadText(pStm, authority, record, L"the length of its authority")) ||
      FAILED(hr = vg::Read(pStm, code)) ||
      FAILED(hr = vg::ReadText(pStm, def, record, L"the length of its definition")) ||
      FAILED(hr = vg::Read(pStm, fx)) || FAILED(hr = vg::Read(pStm, fy)) || FAILED(hr = vg::Read(pStm, units)) ||
      FAILED(hr = vg::Read(pStm, high)))
    return hr;
  // The rules of SetFalseOriginAndUnits, applied to data from outside. The precision byte may be 0
  // or 1 and nothing else.
  if (!std::isfinite(fx) || !std::isfinite(fy) || !(units > 0) || !std::isfinite(units) || high > 1) return E_FAIL;
  PJ* pj = nullptr;
  std::string d = vg::Narrow(def);
  if (m_kind != kUnknown) {
    // A known kind needs a definition that PROJ can read and that has this very kind. An unknown
    // system must have none.
    pj = CachedCrs(d);
    if (!pj || KindOf(pj) != m_kind) return E_FAIL;
  } else if (!d.empty()) {
    return E_FAIL;
  }
  // Nothing can be refused from here on, so the object is either replaced as a whole or left as it
  // was.
  m_def = d;
  m_pj = pj;
  m_name = name;
  m_authority = authority;
  m_code = code;
  m_falseX = fx;
  m_falseY = fy;
  m_xyUnits = units;
  m_highPrecision = high != 0;
  m_gcs.Release();
  m_datum.Release();
  return S_OK;
}

STDMETHODIMP CSpatialReference::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (!pcbSize) return E_POINTER;
  // An upper estimate and not the exact size. The fixed fields take 4 + 2 + 4 + 4 + 3 * 8 + 1 = 39
  // bytes, and a text character is counted as two bytes.
  pcbSize->QuadPart = 64 + 2 * (m_name.size() + m_authority.size() + m_def.size()) + 12;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Between systems

namespace vg {

// Goes from cheap tests to costly ones: the same pointer, the kind, the definition text, and
// PROJ's comparison last. Two null pointers count as the same system.
bool SameSystem(ISpatialReference* a, ISpatialReference* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  CSpatialReference* x = OwnSpatialReference(a);
  CSpatialReference* y = OwnSpatialReference(b);
  if (x && y) {
    if (x == y) return true;
    if (x->SrKind() != y->SrKind()) return false;
    // Unknown systems have no definition that could tell them apart.
    if (x->SrKind() == CSpatialReference::kUnknown) return true;
    // Equal text settles the question without making PROJ objects, and so without loading PROJ.
    if (x->Definition() == y->Definition()) return true;
    // The comparison ignores the axis order of geographic systems, so EPSG:4326 and OGC:CRS84
    // count as the same. Points are kept with longitude first in either case.
    return x->Pj() && y->Pj() &&
           proj_is_equivalent_to(x->Pj(), y->Pj(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
  }
  // With a foreign object the factory codes decide. They must be positive, since 0 stands for no
  // code and two systems without one need not agree.
  LONG ca = 0, cb = 0;
  return SUCCEEDED(a->get_FactoryCode(&ca)) && SUCCEEDED(b->get_FactoryCode(&cb)) && ca > 0 && ca == cb;
}

// Converts the points in place. On failure the array may already hold converted values, so a
// caller that needs the originals keeps a copy. Equal systems and empty input succeed without
// PROJ.
HRESULT TransformPoints(ISpatialReference* from, ISpatialReference* to, WKSPoint* pts, size_t n) {
  if (SameSystem(from, to) || n == 0) return S_OK;
  CSpatialReference* a = OwnSpatialReference(from);
  CSpatialReference* b = OwnSpatialReference(to);
  PJ* op = nullptr;
  if (!a || !b) {  // a foreign system: through its text
    CComBSTR wa, wb;
    std::string da, db;
    if (a) {
      da = a->Definition();
    } else if (SUCCEEDED(from->get_WKT(&wa)) && wa) {
      da = Narrow(std::wstring(wa.m_str));
    }
    if (b) {
      db = b->Definition();
    } else if (SUCCEEDED(to->get_WKT(&wb)) && wb) {
      db = Narrow(std::wstring(wb.m_str));
    }
    // An unknown system of our own has an empty definition and ends here, as does a foreign one
    // that gives no text.
    if (da.empty() || db.empty()) return E_FAIL;
    op = CachedOp(da, db);
    if (!op) return E_FAIL;
    proj_trans_generic(op, PJ_FWD, &pts[0].X, sizeof(WKSPoint), n, &pts[0].Y, sizeof(WKSPoint), n, nullptr, 0, 0,
                       nullptr, 0, 0);
  } else {
    if (a->SrKind() == CSpatialReference::kUnknown || b->SrKind() == CSpatialReference::kUnknown) return E_FAIL;
    op = CachedOp(a->Definition(), b->Definition());
    if (!op) return E_FAIL;
    // X and Y are read and written where they lie, with a step of sizeof(WKSPoint) from one point
    // to the next. No heights or times are passed.
    proj_trans_generic(op, PJ_FWD, &pts[0].X, sizeof(WKSPoint), n, &pts[0].Y, sizeof(WKSPoint), n, nullptr, 0, 0,
                       nullptr, 0, 0);
  }
  for (size_t i = 0; i < n; ++i) {
    // PROJ marks a point it cannot convert with HUGE_VAL, which is not finite.
    if (std::isfinite(pts[i].X) && std::isfinite(pts[i].Y) && std::fabs(pts[i].X) < HUGE_VAL / 2) continue;
    const int err = proj_errno(op);
    const char* text = err ? proj_context_errno_string(Proj(), err) : nullptr;
    NoteLibraryError(text && *text ? text : "a point cannot be converted into the target system");
    // The operation stays in the cache, so its error is cleared lest the next caller finds it. The
    // message was taken before this.
    proj_errno_reset(op);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace vg

// ---------------------------------------------------------------------------
// Datum transformations

namespace {

class ATL_NO_VTABLE CGeoTransformation : public CComObjectRootEx<CComSingleThreadModel>, public IGeoTransformation {
 public:
  BEGIN_COM_MAP(CGeoTransformation)
  COM_INTERFACE_ENTRY(IGeoTransformation)
  COM_INTERFACE_ENTRY(ITransformation)
  END_COM_MAP()
  ~CGeoTransformation() {
    if (m_op) proj_destroy(m_op);
  }

  PJ* m_op = nullptr;  // normalised: longitude first, degrees
  // Where m_op is built from on first use, when it was not built with the
  // object: PROJ takes about a millisecond and a search for grids per
  // operation, and a catalogue of thousands is made where few are used.
  std::string m_opAuthority, m_opCode;
  // Remembers an attempt that failed, so that Op() does not repeat it.
  bool m_opTried = false;
  std::wstring m_name;
  bool m_gridsChecked = false;
  // Means something only after m_gridsChecked is set; empty then says that no grid is missing.
  std::string m_missingGrids;
  LONG m_code = 0;
  CComPtr<ISpatialReference> m_from, m_to;

  STDMETHOD(TransformPoints)(veskTransformDirection direction, LONG Count, WKSPoint* Points) override {
    if (Count < 0) return E_INVALIDARG;
    if (Count == 0) return S_OK;
    if (!Points) return E_POINTER;
    // Op() must come before MissingGrids(), which reads m_op without building it.
    if (!Op())
      return AtlReportError(CLSID_SpatialReferenceEnvironment,
                            (vg::Narrow(m_name) + ": the projection library cannot build this operation.").c_str(),
                            IID_IGeoTransformation, E_FAIL);
    // Checked before the run so that the caller learns which grid is missing, with a
    // file-not-found result, and not just that a point failed.
    if (const std::string missing = MissingGrids(); !missing.empty())
      return AtlReportError(
          CLSID_SpatialReferenceEnvironment,
          (vg::Narrow(m_name) + ": grid " + missing + " needed but not found on the system (" +
           proj_context_errno_string(vg::Proj(), PROJ_ERR_INVALID_OP_FILE_NOT_FOUND_OR_INVALID) + ").")
              .c_str(),
          IID_IGeoTransformation, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The work is done on a copy, and the caller's points are overwritten only after the whole set
    // has passed the test below.
    std::vector<WKSPoint> out(Points, Points + Count);
    // Clears an error left by earlier use, so that a code read afterwards comes from this run.
    proj_errno_reset(m_op);
    // The reverse direction runs the same operation backwards; no second one is built.
    proj_trans_generic(m_op, direction == veskTransformReverse ? PJ_INV : PJ_FWD, &out[0].X, sizeof(WKSPoint),
                       static_cast<size_t>(Count), &out[0].Y, sizeof(WKSPoint), static_cast<size_t>(Count), nullptr, 0,
                       0, nullptr, 0, 0);
    for (const WKSPoint& p : out) {
      if (std::isfinite(p.X) && std::isfinite(p.Y) && std::fabs(p.X) < HUGE_VAL / 2) continue;
      const int err = proj_errno(m_op);
      const char* text = err ? proj_context_errno_string(vg::Proj(), err) : nullptr;
      proj_errno_reset(m_op);
      return AtlReportError(CLSID_SpatialReferenceEnvironment, text && *text ? text : "a point cannot be transformed",
                            IID_IGeoTransformation, E_FAIL);
    }
    std::copy(out.begin(), out.end(), Points);
    return S_OK;
  }

  // Gives the operation, building it once from authority and code. Objects from
  // MakeGeoTransformation carry a finished operation and no code, so they return at the first
  // line.
  PJ* Op() {
    if (m_op || m_opTried || m_opCode.empty()) return m_op;
    m_opTried = true;
    PJ* op = proj_create_from_database(vg::Proj(), m_opAuthority.c_str(), m_opCode.c_str(),
                                       PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr);
    if (!op) return nullptr;
    // Normalising returns a new object, so the raw one is destroyed in either case. If it fails,
    // m_op stays null and m_opTried prevents another attempt.
    m_op = proj_normalize_for_visualization(vg::Proj(), op);
    proj_destroy(op);
    return m_op;
  }

  // The grids of an operation that cannot run for want of them, named as
  // PROJ's pipeline names them; checked once, since grids do not come and go
  // while a program runs.
  std::string MissingGrids() {
    if (m_gridsChecked) return m_missingGrids;
    m_gridsChecked = true;
    std::string catalogued;
    const int count = proj_coordoperation_get_grid_used_count(vg::Proj(), m_op);
    for (int i = 0; i < count; ++i) {
      const char *name = nullptr, *fullName = nullptr, *package = nullptr, *url = nullptr;
      int directDownload = 0, openLicense = 0, available = 0;
      // Skips the grids that are present and those PROJ cannot describe; what remains is missing.
      if (!proj_coordoperation_get_grid_used(vg::Proj(), m_op, i, &name, &fullName, &package, &url, &directDownload,
                                             &openLicense, &available) ||
          available)
        continue;
      catalogued += (catalogued.empty() ? "" : ", ") + std::string(name ? name : "?");
    }
    if (catalogued.empty()) return m_missingGrids;
    const char* pipeline = proj_as_proj_string(vg::Proj(), m_op, PJ_PROJ_5, nullptr);
    for (std::string text = pipeline ? pipeline : ""; !text.empty();) {
      // Walks through the grid arguments of the pipeline. In "+proj=hgridshift +grids=@conus
      // +step" the text after the 7 characters of "+grids=" runs to the next space, and without
      // the leading @, which marks a grid as optional, it gives "conus".
      const size_t at = text.find("+grids=");
      if (at == std::string::npos) break;
      const size_t end = text.find(' ', at);
      std::string grids = text.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
      while (!grids.empty() && grids[0] == '@') grids.erase(0, 1);
      m_missingGrids += (m_missingGrids.empty() ? "" : ", ") + grids;
      text = end == std::string::npos ? std::string() : text.substr(end);
    }
    // Falls back to the names in the database when the pipeline cannot be written or mentions no
    // grid.
    if (m_missingGrids.empty()) m_missingGrids = catalogued;
    return m_missingGrids;
  }
  STDMETHOD(get_Name)(BSTR* Name) override { return ReturnText(Name, m_name); }
  STDMETHOD(get_FactoryCode)(LONG* Code) override {
    if (!Code) return E_POINTER;
    *Code = m_code;
    return S_OK;
  }
  STDMETHOD(GetSpatialReferences)(ISpatialReference** from, ISpatialReference** to) override {
    if (!from || !to) return E_POINTER;
    *from = m_from;
    *to = m_to;
    // The caller owns a reference to each system it receives; a system that was not set is
    // returned as null.
    if (m_from) m_from.p->AddRef();
    if (m_to) m_to.p->AddRef();
    return S_OK;
  }
  STDMETHOD(PutSpatialReferences)(ISpatialReference* from, ISpatialReference* to) override {
    // Affects what the object reports and what an operation set matches by name. The operation
    // stays as it was built.
    m_from = from;
    m_to = to;
    return S_OK;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The factory

STDMETHODIMP CSpatialReferenceEnvironment::CreateSpatialReference(LONG srID, ISpatialReference** SpatialReference) {
  if (!SpatialReference) return E_POINTER;
  // kUnknown lets the code stand for a geographic or a projected system.
  return CSpatialReference::CreateFromCode(srID, CSpatialReference::kUnknown, SpatialReference);
}

STDMETHODIMP CSpatialReferenceEnvironment::CreateGeographicCoordinateSystem(LONG gcsType,
                                                                            IGeographicCoordinateSystem** gcs) {
  if (!gcs) return E_POINTER;
  *gcs = nullptr;
  CComPtr<ISpatialReference> sr;
  // Passing the kind makes the code of a projected system fail here, instead of giving an object
  // without the interface asked for.
  HRESULT hr = CSpatialReference::CreateFromCode(gcsType, CSpatialReference::kGeographic, &sr);
  if (FAILED(hr)) return hr;
  return sr->QueryInterface(__uuidof(IGeographicCoordinateSystem), reinterpret_cast<void**>(gcs));
}

STDMETHODIMP CSpatialReferenceEnvironment::CreateProjectedCoordinateSystem(LONG pcsType,
                                                                           IProjectedCoordinateSystem** pcs) {
  if (!pcs) return E_POINTER;
  *pcs = nullptr;
  CComPtr<ISpatialReference> sr;
  HRESULT hr = CSpatialReference::CreateFromCode(pcsType, CSpatialReference::kProjected, &sr);
  if (FAILED(hr)) return hr;
  return sr->QueryInterface(__uuidof(IProjectedCoordinateSystem), reinterpret_cast<void**>(pcs));
}

namespace {
// An object of a category by code: EPSG first, then the other authorities.
PjPtr FromDatabase(LONG code, PJ_CATEGORY category) {
  // Returns null when no authority has the code. The loop stops at the first one that does, and
  // the list is freed after it.
  if (code <= 0) return nullptr;
  const std::string text = std::to_string(code);
  PjPtr p(proj_create_from_database(vg::Proj(), "EPSG", text.c_str(), category, 0, nullptr));
  if (p) return p;
  if (PROJ_STRING_LIST list = proj_get_authorities_from_database(vg::Proj())) {
    for (PROJ_STRING_LIST a = list; *a && !p; ++a)
      if (std::string(*a) != "EPSG")
        p.reset(proj_create_from_database(vg::Proj(), *a, text.c_str(), category, 0, nullptr));
    proj_string_list_destroy(list);
  }
  return p;
}
}  // namespace

STDMETHODIMP CSpatialReferenceEnvironment::CreateDatum(LONG datumType, IDatum** Datum) {
  if (!Datum) return E_POINTER;
  *Datum = nullptr;
  PjPtr d = FromDatabase(datumType, PJ_CATEGORY_DATUM);
  if (!d) return E_INVALIDARG;
  // PROJ reads the ellipsoid from the datum itself, so no coordinate system is needed.
  PjPtr ell(proj_get_ellipsoid(vg::Proj(), d.get()));
  if (!ell) return E_INVALIDARG;
  CDatum* out = nullptr;
  HRESULT hr = NewComponent(&out);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  hold.Attach(static_cast<IDatum*>(out));
  out->m_name = vg::Widen(proj_get_name(d.get()));
  out->m_code = datumType;
  hr = MakeSpheroid(ell.get(), &out->m_spheroid);
  if (FAILED(hr)) return hr;
  *Datum = static_cast<IDatum*>(out);
  (*Datum)->AddRef();
  return S_OK;
}

STDMETHODIMP CSpatialReferenceEnvironment::CreateSpheroid(LONG spheroidType, ISpheroid** Spheroid) {
  if (!Spheroid) return E_POINTER;
  *Spheroid = nullptr;
  PjPtr e = FromDatabase(spheroidType, PJ_CATEGORY_ELLIPSOID);
  if (!e) return E_INVALIDARG;
  return MakeSpheroid(e.get(), Spheroid);
}

// Searches EPSG alone and chooses the class by the category of the unit. Code 9002, the foot, is
// linear with 0.3048 metres; 9102, the degree, is angular with about 0.0174533 radians. Other
// categories, such as scale, are refused.
STDMETHODIMP CSpatialReferenceEnvironment::CreateUnit(LONG unitType, IUnit** Unit) {
  if (!Unit) return E_POINTER;
  *Unit = nullptr;
  if (unitType <= 0) return E_INVALIDARG;
  const std::string text = std::to_string(unitType);
  const char* name = nullptr;
  const char* category = nullptr;
  double factor = 0;
  if (!proj_uom_get_info_from_database(vg::Proj(), "EPSG", text.c_str(), &name, &factor, &category))
    return E_INVALIDARG;
  std::string cat = category ? category : "";
  HRESULT hr;
  if (cat == "linear") {
    CLinearUnit* u = nullptr;
    if (FAILED(hr = NewComponent(&u))) return hr;
    u->m_name = vg::Widen(name);
    u->m_code = unitType;
    u->m_value = factor;
    *Unit = static_cast<ILinearUnit*>(u);
    return S_OK;
  }
  if (cat == "angular") {
    CAngularUnit* u = nullptr;
    if (FAILED(hr = NewComponent(&u))) return hr;
    u->m_name = vg::Widen(name);
    u->m_code = unitType;
    u->m_value = factor;
    *Unit = static_cast<IAngularUnit*>(u);
    return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP CSpatialReferenceEnvironment::CreateSpatialReferenceFromWKT(BSTR WKT,
                                                                         ISpatialReference** SpatialReference) {
  if (!SpatialReference) return E_POINTER;
  *SpatialReference = nullptr;
  if (!WKT || !*WKT) return E_INVALIDARG;
  // The text goes to proj_create, which besides WKT also reads PROJ strings, PROJ's JSON form and
  // identifiers such as EPSG:3857.
  return CSpatialReference::CreateFromDefinition(vg::Narrow(std::wstring(WKT)), SpatialReference);
}

namespace {
// A transformation object for a database operation between two geographic
// systems; S_FALSE and null for any other operation.
HRESULT MakeGeoTransformation(PJ* op, LONG code, IGeoTransformation** out) {
  *out = nullptr;
  // op stays the caller's; the new object owns a normalised copy. Conversions belonging to a
  // projected system have no source or target of their own and give S_FALSE.
  PjPtr src(proj_get_source_crs(vg::Proj(), op)), dst(proj_get_target_crs(vg::Proj(), op));
  if (!src || !dst || KindOf(src.get()) != CSpatialReference::kGeographic ||
      KindOf(dst.get()) != CSpatialReference::kGeographic)
    return S_FALSE;
  CComObject<CGeoTransformation>* t = nullptr;
  HRESULT hr = CComObject<CGeoTransformation>::CreateInstance(&t);
  if (FAILED(hr)) return hr;
  // CreateInstance leaves the count at 0, so this holds the first reference, and Detach later
  // passes it to the caller.
  CComPtr<IGeoTransformation> hold(t);
  t->m_op = proj_normalize_for_visualization(vg::Proj(), op);
  if (!t->m_op) return E_FAIL;
  t->m_name = vg::Widen(proj_get_name(op));
  t->m_code = code;
  // Turns one end of the operation into a spatial reference with the identifier the database gives
  // it.
  auto wrap = [](PJ* crs, ISpatialReference** sro) {
    const char* auth = proj_get_id_auth_name(crs, 0);
    CSpatialReference* sr = nullptr;
    HRESULT h = CSpatialReference::Create(CSpatialReference::kGeographic, &sr);
    if (FAILED(h)) return h;
    CComPtr<IUnknown> keep;
    keep.Attach(sr->Unk());
    h = sr->SetDefinition(crs, CodeOf(crs), vg::Widen(auth));
    if (FAILED(h)) return h;
    return sr->Unk()->QueryInterface(__uuidof(ISpatialReference), reinterpret_cast<void**>(sro));
  };
  if (FAILED(hr = wrap(src.get(), &t->m_from)) || FAILED(hr = wrap(dst.get(), &t->m_to))) return hr;
  *out = hold.Detach();
  return S_OK;
}

// A transformation between two geographic 2D systems as the projection
// database lists it.
struct CataloguedOperation {
  // ReadCatalogue fills this struct by position, so the order of the fields must agree with the
  // columns of its query.
  std::string authority, code, name, fromAuthority, fromCode, toAuthority, toCode;
  bool deprecated = false, concatenated = false;
};

// The database's transformations between geographic 2D systems, read in two
// queries instead of building thousands of operations through PROJ. Not
// read (every look-up then goes through PROJ) when the database cannot be
// opened this way.
struct OperationCatalogue {
  // While this is false only authorities is filled, and the other members must not be taken as
  // complete.
  bool read = false;
  std::vector<std::string> authorities;                                    // EPSG first, then the database's order
  std::vector<CataloguedOperation> geographic;                             // in the order PROJ lists their codes
  std::map<std::pair<std::string, std::string>, size_t> geographicByCode;  // (authority, code) -> index
  std::set<std::pair<std::string, std::string>> operations;                // every operation, conversions too
};

OperationCatalogue ReadCatalogue() {
  OperationCatalogue c;
  // EPSG is listed even when PROJ gives no list, so it keeps the first rank.
  c.authorities.emplace_back("EPSG");
  if (PROJ_STRING_LIST list = proj_get_authorities_from_database(vg::Proj())) {
    for (PROJ_STRING_LIST a = list; *a; ++a)
      if (std::string(*a) != "EPSG") c.authorities.emplace_back(*a);
    proj_string_list_destroy(list);
  }
  const char* path = proj_context_get_database_path(vg::Proj());
  sqlite3* db = nullptr;
  if (!path || sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails, and it must still be closed.
    if (db) sqlite3_close(db);
    return c;
  }
  auto text = [](sqlite3_stmt* st, int i) {
    // The text belongs to SQLite and lasts until the next step, so it is copied. A null column
    // becomes an empty string.
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  // Runs one query and passes its rows to the callback. It returns true only if the end was
  // reached, so a read error halfway is not taken for a complete result.
  auto run = [&](const char* sql, auto&& row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    // The statement has to be finalised before the database is closed.
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
  };
  // Both ends are joined to their systems and must be geographic 2D, the same condition that
  // MakeGeoTransformation tests through KindOf.
  bool ok =
      run("SELECT o.auth_name, o.code, o.name, o.source_crs_auth_name, o.source_crs_code, o.target_crs_auth_name, "
          "o.target_crs_code, o.deprecated, o.table_name = 'concatenated_operation' "
          "FROM coordinate_operation_view o "
          "JOIN geodetic_crs s ON s.auth_name = o.source_crs_auth_name AND s.code = o.source_crs_code "
          "JOIN geodetic_crs t ON t.auth_name = o.target_crs_auth_name AND t.code = o.target_crs_code "
          "WHERE s.type = 'geographic 2D' AND t.type = 'geographic 2D'",
          [&](sqlite3_stmt* st) {
            c.geographic.push_back({text(st, 0), text(st, 1), text(st, 2), text(st, 3), text(st, 4), text(st, 5),
                                    text(st, 6), sqlite3_column_int(st, 7) != 0, sqlite3_column_int(st, 8) != 0});
          });
  // Not run when the first query failed. It also lists the operations left out above, so that
  // CataloguedByCode can tell a code that names something else from one that is unused.
  ok = ok && run("SELECT auth_name, code FROM coordinate_operation_with_conversion_view",
                 [&](sqlite3_stmt* st) { c.operations.emplace(text(st, 0), text(st, 1)); });
  sqlite3_close(db);
  // Gives up what was read so far: a partial catalogue would hide transformations, while read =
  // false sends callers to PROJ.
  if (!ok) return OperationCatalogue{false, c.authorities, {}, {}, {}};
  // PROJ lists an authority's transformations, then its concatenated
  // operations, each by code as text.
  auto rank = [&](const CataloguedOperation& o) {
    // The position in the list of authorities is the rank; an authority that is not listed comes
    // last.
    return std::find(c.authorities.begin(), c.authorities.end(), o.authority) - c.authorities.begin();
  };
  std::stable_sort(c.geographic.begin(), c.geographic.end(), [&](const auto& a, const auto& b) {
    // Codes are compared as text, so "1000" comes before "200".
    return std::make_tuple(rank(a), a.concatenated, a.code) < std::make_tuple(rank(b), b.concatenated, b.code);
  });
  // Done after sorting, since the map stores positions in the sorted vector.
  for (size_t i = 0; i < c.geographic.size(); ++i)
    c.geographicByCode.emplace(std::make_pair(c.geographic[i].authority, c.geographic[i].code), i);
  c.read = true;
  return c;
}

const OperationCatalogue& Catalogue() {
  // One copy for the process, filled by the first caller and not changed afterwards. It holds
  // texts and no PROJ objects, so unlike Cache() it can be shared between threads.
  static const OperationCatalogue catalogue = ReadCatalogue();
  return catalogue;
}

// A geographic system of the database by authority and code, its definition
// written once per thread: most transformations share a few systems.
HRESULT NamedGeographic(const std::string& authority, const std::string& code, ISpatialReference** out) {
  auto& named = Cache().named;
  auto it = named.find({authority, code});
  if (it == named.end()) {
    PjPtr crs(proj_create_from_database(vg::Proj(), authority.c_str(), code.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
    NamedSystem system;
    if (crs) system = {WktOf(crs.get()), vg::Widen(proj_get_name(crs.get()))};
    // Stored even when the system was not found: the empty definition then makes later calls fail
    // without another look-up.
    it = named.emplace(std::make_pair(authority, code), std::move(system)).first;
  }
  if (it->second.definition.empty()) return E_FAIL;
  CSpatialReference* sr = nullptr;
  HRESULT hr = CSpatialReference::Create(CSpatialReference::kGeographic, &sr);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> keep;
  keep.Attach(sr->Unk());
  // Sets the texts alone, so that thousands of catalogued transformations can be made without
  // building a PROJ object for each end.
  sr->SetDatabaseDefinition(it->second.definition, it->second.name, static_cast<LONG>(std::atol(code.c_str())),
                            vg::Widen(authority.c_str()));
  return sr->Unk()->QueryInterface(__uuidof(ISpatialReference), reinterpret_cast<void**>(out));
}

// The object for a catalogued transformation, its operation built on first
// use.
HRESULT MakeCataloguedTransformation(const CataloguedOperation& o, LONG code, IGeoTransformation** out) {
  *out = nullptr;
  CComObject<CGeoTransformation>* t = nullptr;
  HRESULT hr = CComObject<CGeoTransformation>::CreateInstance(&t);
  if (FAILED(hr)) return hr;
  CComPtr<IGeoTransformation> hold(t);
  t->m_name = vg::Widen(o.name.c_str());
  t->m_code = code;
  // Authority and code are what Op() needs to build the operation later.
  t->m_opAuthority = o.authority;
  t->m_opCode = o.code;
  // A concatenated operation named in this null-ended list is refused. Predefined() then leaves it
  // out, since it keeps S_OK results only.
  if (o.concatenated) {
    const std::string id = o.authority + ":" + o.code;
    for (const char* const* d = vg::c_disjointOperations; *d; ++d)
      if (id == *d) return E_FAIL;
  }
  if (FAILED(hr = NamedGeographic(o.fromAuthority, o.fromCode, &t->m_from)) ||
      FAILED(hr = NamedGeographic(o.toAuthority, o.toCode, &t->m_to)))
    return hr;
  *out = hold.Detach();
  return S_OK;
}

// The catalogued transformation a factory code names, resolved as PROJ
// resolves it (EPSG first, then the first authority that has the code);
// null when the code names no operation or one that is not catalogued.
const CataloguedOperation* CataloguedByCode(LONG code) {
  const OperationCatalogue& c = Catalogue();
  if (!c.read || code <= 0) return nullptr;
  const std::string text = std::to_string(code);
  for (const std::string& authority : c.authorities) {
    if (c.operations.count({authority, text}) == 0) continue;
    auto it = c.geographicByCode.find({authority, text});
    // The first authority that has the code decides, even if its operation is not between
    // geographic systems. The answer is then null, although a later authority may have a fitting
    // one under the same number.
    return it == c.geographicByCode.end() ? nullptr : &c.geographic[it->second];
  }
  return nullptr;
}
}  // namespace

STDMETHODIMP CSpatialReferenceEnvironment::CreateGeoTransformation(LONG gtType,
                                                                   IGeoTransformation** GeoTransformation) {
  if (!GeoTransformation) return E_POINTER;
  *GeoTransformation = nullptr;
  // The catalogue is asked first. A code it does not resolve goes to PROJ, which either builds the
  // operation or leads to one of the two error texts below.
  if (const CataloguedOperation* o = CataloguedByCode(gtType))
    return MakeCataloguedTransformation(*o, gtType, GeoTransformation);
  PjPtr op = FromDatabase(gtType, PJ_CATEGORY_COORDINATE_OPERATION);
  if (!op)
    return AtlReportError(CLSID_SpatialReferenceEnvironment,
                          ("No transformation has the code " + std::to_string(gtType) + ".").c_str(),
                          IID_ISpatialReferenceFactory2, E_INVALIDARG);
  HRESULT hr = MakeGeoTransformation(op.get(), gtType, GeoTransformation);
  // S_FALSE is a success code and would leave the caller with a null object, so it is turned into
  // an error.
  if (hr == S_FALSE)
    return AtlReportError(CLSID_SpatialReferenceEnvironment,
                          ("The operation " + std::to_string(gtType) +
                           " is not a transformation between two geographic coordinate systems.")
                              .c_str(),
                          IID_ISpatialReferenceFactory2, E_INVALIDARG);
  return hr;
}

STDMETHODIMP CSpatialReferenceEnvironment::CreateUnknownCoordinateSystem(ISpatialReference** SpatialReference) {
  if (!SpatialReference) return E_POINTER;
  *SpatialReference = nullptr;
  CSpatialReference* sr = nullptr;
  HRESULT hr = CSpatialReference::Create(CSpatialReference::kUnknown, &sr);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> hold;
  hold.Attach(sr->Unk());
  return sr->Unk()->QueryInterface(__uuidof(ISpatialReference), reinterpret_cast<void**>(SpatialReference));
}

STDMETHODIMP CSpatialReferenceEnvironment::ConstructLowPrecisionSpatialReference(VARIANT_BOOL bKeepOrigin,
                                                                                 ISpatialReference* highPrecisionSR,
                                                                                 IEnvelope* xyEnvelope,
                                                                                 ISpatialReference** lowPrecisionSR) {
  if (!highPrecisionSR || !lowPrecisionSR) return E_POINTER;
  *lowPrecisionSR = nullptr;
  // The work is done on a clone, so the reference passed in stays as it is. One that cannot be
  // cloned is refused.
  CComQIPtr<IClone> c(highPrecisionSR);
  if (!c) return E_INVALIDARG;
  CComPtr<IClone> copy;
  HRESULT hr = c->Clone(&copy);
  if (FAILED(hr)) return hr;
  CComQIPtr<IControlPrecision2> prec(copy);
  CComQIPtr<ISpatialReference> sr(copy);
  if (!prec || !sr) return E_INVALIDARG;
  // Keeps origin and extent and makes the steps coarser. Without an envelope, or with an empty
  // one, this is the result.
  if (FAILED(hr = prec->put_IsHighPrecision(VARIANT_FALSE))) return hr;
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (xyEnvelope && SUCCEEDED(xyEnvelope->get_IsEmpty(&empty)) && empty != VARIANT_TRUE) {
    WKSEnvelope e;
    if (FAILED(hr = xyEnvelope->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax))) return hr;
    // Keeps the present origin as the lower corner and takes just the upper corner from the
    // envelope. With an origin of -400 and an envelope of 0 to 10 on both axes the domain is -400
    // to 10, so 2147483645 / 410 gives about 5237765 units. An upper corner not above the origin
    // makes SetDomain fail.
    if (bKeepOrigin == VARIANT_TRUE) {
      double fx, fy, u;
      sr->GetFalseOriginAndUnits(&fx, &fy, &u);
      e.XMin = fx;
      e.YMin = fy;
    }
    if (FAILED(hr = sr->SetDomain(e.XMin, e.XMax, e.YMin, e.YMax))) return hr;
  }
  *lowPrecisionSR = sr.Detach();
  return S_OK;
}

STDMETHODIMP CSpatialReferenceEnvironment::ConstructHighPrecisionSpatialReference(ISpatialReference* lowPrecisionSR,
                                                                                  LONG xyDoubler, LONG, LONG,
                                                                                  ISpatialReference** highPrecisionSR) {
  if (!lowPrecisionSR || !highPrecisionSR) return E_POINTER;
  *highPrecisionSR = nullptr;
  CComQIPtr<IClone> c(lowPrecisionSR);
  if (!c) return E_INVALIDARG;
  CComPtr<IClone> copy;
  HRESULT hr = c->Clone(&copy);
  if (FAILED(hr)) return hr;
  CComQIPtr<IControlPrecision2> prec(copy);
  CComQIPtr<ISpatialReference> sr(copy);
  if (!prec || !sr) return E_INVALIDARG;
  if (FAILED(hr = prec->put_IsHighPrecision(VARIANT_TRUE))) return hr;
  // The number of steps is fixed, so a finer step means a smaller extent: a factor of 2 halves a
  // domain of 800 degrees to 400. Zero or a negative value keeps the extent.
  if (xyDoubler > 0) {  // finer by that factor, same origin
    double fx, fy, u;
    sr->GetFalseOriginAndUnits(&fx, &fy, &u);
    sr->SetFalseOriginAndUnits(fx, fy, u * xyDoubler);
  }
  *highPrecisionSR = sr.Detach();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Predefined transformations and the operation sets of maps

namespace {

// A set of objects, kept in the order they were added.
class ATL_NO_VTABLE CObjectSet : public CComObjectRootEx<CComSingleThreadModel>, public ISet {
 public:
  BEGIN_COM_MAP(CObjectSet)
  COM_INTERFACE_ENTRY(ISet)
  END_COM_MAP()

  std::vector<CComPtr<IUnknown>> m_items;
  // The position of the item Next returns. Removing items must keep it in step with the vector.
  size_t m_next = 0;

  // The IUnknown pointer is the one COM guarantees to be the same for an object, so items can be
  // compared as pointers whichever interface the caller passed. Null gives null.
  static CComPtr<IUnknown> Identity(IUnknown* unk) {
    CComPtr<IUnknown> id;
    if (unk) unk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
    return id;
  }
  STDMETHOD(Add)(IUnknown* unk) override {
    if (!unk) return E_POINTER;
    // An object already in the set is not added again, and S_FALSE says so.
    CComPtr<IUnknown> id = Identity(unk);
    for (const auto& i : m_items)
      if (i == id) return S_FALSE;
    m_items.push_back(id);
    return S_OK;
  }
  STDMETHOD(Remove)(IUnknown* unk) override {
    CComPtr<IUnknown> id = Identity(unk);
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i] != id) continue;
      m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
      // Items behind the removed one move down by one. After reading two of three items m_next is
      // 2; removing the first makes it 1, where the third item now stands, so Next does not skip
      // it.
      if (m_next > i) --m_next;
      return S_OK;
    }
    return S_FALSE;
  }
  STDMETHOD(RemoveAll)() override {
    m_items.clear();
    m_next = 0;
    return S_OK;
  }
  STDMETHOD(Find)(IUnknown* unk, VARIANT_BOOL* found) override {
    if (!found) return E_POINTER;
    CComPtr<IUnknown> id = Identity(unk);
    *found = VARIANT_FALSE;
    for (const auto& i : m_items)
      if (i == id) *found = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHOD(Next)(IUnknown** unk) override {
    if (!unk) return E_POINTER;
    *unk = nullptr;
    // The end is reported by S_FALSE with a null pointer, and stays so until Reset, RemoveAll or a
    // further Add.
    if (m_next >= m_items.size()) return S_FALSE;
    *unk = m_items[m_next++];
    (*unk)->AddRef();
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_next = 0;
    return S_OK;
  }
  STDMETHOD(get_Count)(LONG* Count) override {
    if (!Count) return E_POINTER;
    *Count = static_cast<LONG>(m_items.size());
    return S_OK;
  }
};

// Every transformation between two geographic systems that the projection
// database holds (EPSG first, then the other authorities in the database's
// order), made once per thread: their objects belong to the thread's context.
const std::vector<CComPtr<IGeoTransformation>>& Predefined() {
  thread_local std::vector<CComPtr<IGeoTransformation>> list;
  thread_local bool built = false;
  if (built) return list;
  // Set before the work starts, so the list is built at most once in a thread, even if it comes
  // out empty.
  built = true;
  if (const OperationCatalogue& c = Catalogue(); c.read) {
    for (const CataloguedOperation& o : c.geographic) {
      CComPtr<IGeoTransformation> t;
      // Leaves out deprecated operations and those that could not be made. No operation is built
      // here, which keeps a list of thousands affordable.
      if (!o.deprecated && MakeCataloguedTransformation(o, static_cast<LONG>(std::atol(o.code.c_str())), &t) == S_OK)
        list.push_back(t);
    }
    return list;
  }
  std::vector<std::string> authorities{"EPSG"};
  if (PROJ_STRING_LIST all = proj_get_authorities_from_database(vg::Proj())) {
    for (PROJ_STRING_LIST a = all; *a; ++a)
      if (std::string(*a) != "EPSG") authorities.emplace_back(*a);
    proj_string_list_destroy(all);
  }
  for (const std::string& auth : authorities) {
    // The slow path, used when the catalogue was not read. Its order is the one ReadCatalogue
    // sorts into: by authority, transformations first and then concatenated operations.
    for (PJ_TYPE type : {PJ_TYPE_TRANSFORMATION, PJ_TYPE_CONCATENATED_OPERATION}) {
      PROJ_STRING_LIST codes = proj_get_codes_from_database(vg::Proj(), auth.c_str(), type, 0);
      if (!codes) continue;
      for (PROJ_STRING_LIST c = codes; *c; ++c) {
        PjPtr op(proj_create_from_database(vg::Proj(), auth.c_str(), *c, PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr));
        if (!op) continue;
        CComPtr<IGeoTransformation> t;
        // S_FALSE, for an operation not between two geographic systems, is a success code as well,
        // so the test compares with S_OK.
        if (MakeGeoTransformation(op.get(), CodeOf(op.get()), &t) == S_OK) list.push_back(t);
      }
      proj_string_list_destroy(codes);
    }
  }
  return list;
}

// A null reference or one that gives no name yields an empty text.
std::wstring NameOf(ISpatialReference* sr) {
  CComBSTR name;
  if (sr) sr->get_Name(&name);
  return name ? std::wstring(name, name.Length()) : std::wstring();
}

}  // namespace

STDMETHODIMP CSpatialReferenceEnvironment::CreatePredefinedGeographicTransformations(ISet** Transformations) {
  if (!Transformations) return E_POINTER;
  *Transformations = nullptr;
  CComObject<CObjectSet>* set = nullptr;
  HRESULT hr = CComObject<CObjectSet>::CreateInstance(&set);
  if (FAILED(hr)) return hr;
  CComPtr<ISet> hold(set);
  // Written straight into the vector: the list holds distinct objects, and the search for
  // duplicates in Add would compare each with all before it. Sets made on one thread share these
  // objects and do not copy them.
  for (const auto& t : Predefined()) set->m_items.emplace_back(CObjectSet::Identity(t));
  *Transformations = hold.Detach();
  return S_OK;
}

// The (direction, transformation) pairs of a map.
STDMETHODIMP CGeoTransformationOperationSet::Set(veskTransformDirection direction,
                                                 IGeoTransformation* GeoTransformation) {
  if (!GeoTransformation) return E_POINTER;
  if (direction != veskTransformForward && direction != veskTransformReverse) return E_INVALIDARG;
  // A transformation is in the set at most once; setting it again changes its direction and keeps
  // its place.
  for (Pair& p : m_pairs)
    if (p.transformation.IsEqualObject(GeoTransformation)) {
      p.direction = direction;
      return S_OK;
    }
  m_pairs.push_back(Pair{direction, GeoTransformation});
  return S_OK;
}

STDMETHODIMP CGeoTransformationOperationSet::Remove(veskTransformDirection direction,
                                                    IGeoTransformation* GeoTransformation) {
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    // The direction must agree too, so a transformation stored as forward is not removed by a call
    // that names reverse.
    if (m_pairs[i].direction != direction || !m_pairs[i].transformation.IsEqualObject(GeoTransformation)) continue;
    m_pairs.erase(m_pairs.begin() + static_cast<std::ptrdiff_t>(i));
    // Keeps the reading position on the same pair, as in CObjectSet::Remove.
    if (m_next > i) --m_next;
    return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP CGeoTransformationOperationSet::RemoveAll() {
  m_pairs.clear();
  m_next = 0;
  return S_OK;
}

STDMETHODIMP CGeoTransformationOperationSet::get_Count(LONG* Count) {
  if (!Count) return E_POINTER;
  *Count = static_cast<LONG>(m_pairs.size());
  return S_OK;
}

STDMETHODIMP CGeoTransformationOperationSet::Find(ISpatialReference* fromGCS, ISpatialReference* toGCS,
                                                  veskTransformDirection* direction,
                                                  IGeoTransformation** GeoTransformation) {
  if (!fromGCS || !toGCS || !direction || !GeoTransformation) return E_POINTER;
  *GeoTransformation = nullptr;
  // Systems are matched by name, so different objects for the same system still find the pair.
  const std::wstring from = NameOf(fromGCS), to = NameOf(toGCS);
  for (const Pair& p : m_pairs) {
    CComPtr<ISpatialReference> a, b;
    p.transformation->GetSpatialReferences(&a, &b);
    const std::wstring na = NameOf(a), nb = NameOf(b);
    // Accepts the pair in either order and stops at the first match. The direction returned is the
    // one stored with the transformation, whichever way round the names matched.
    if ((na == from && nb == to) || (na == to && nb == from)) {
      *direction = p.direction;
      *GeoTransformation = p.transformation;
      (*GeoTransformation)->AddRef();
      return S_OK;
    }
  }
  return S_FALSE;
}

STDMETHODIMP CGeoTransformationOperationSet::Reset() {
  m_next = 0;
  return S_OK;
}

STDMETHODIMP CGeoTransformationOperationSet::Next(veskTransformDirection* direction,
                                                  IGeoTransformation** GeoTransformation) {
  if (!direction || !GeoTransformation) return E_POINTER;
  *GeoTransformation = nullptr;
  // At the end the transformation is null and the direction is left unwritten.
  if (m_next >= m_pairs.size()) return S_FALSE;
  const Pair& p = m_pairs[m_next++];
  *direction = p.direction;
  *GeoTransformation = p.transformation;
  (*GeoTransformation)->AddRef();
  return S_OK;
}
