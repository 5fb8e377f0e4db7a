/*
 * Keeps two process-wide maps that mirror each other: transformations by name, and geographic
 * systems by name with the names of the transformations that touch them. AddTransformation is the
 * one place that fills both, and UpdateMaps feeds it from up to three sources in turn.
 * FindGeoTrans refreshes the maps, then intersects the name sets of two systems to find what joins
 * them, while LookupByName fills the maps only when they are empty. Systems and transformations
 * are matched by name, not by object identity. Transform does not use the maps and works on the
 * transformation and direction its caller passes.
 */
#include "TransformationUtil.h"

#include <cmath>
#include <map>
#include <set>

#include <zembra/carto.h>

#include "Logger.h"

namespace TransformationUtil {

namespace {

// One transformation with the names of its two ends. The smart pointer holds a COM reference for
// as long as the entry stays, and no function here removes entries.
struct RecordGeoTrans {
  std::wstring nameGeoTrans;
  std::wstring nameFromGCS;
  std::wstring nameToGCS;
  IGeoTransformationPtr ipGeoTrans;
};

// One geographic system. The set is its side of the graph: a transformation from A to B has its
// name in the sets of both A and B, whichever way it runs.
struct RecordGCS {
  std::wstring name;
  std::set<std::wstring> incidentTransformationNames;
  IGeographicCoordinateSystemPtr ipGCS;
};

typedef std::map<std::wstring, RecordGeoTrans> GeoTransMap;
typedef std::map<std::wstring, RecordGCS> GCSMap;

GeoTransMap s_mapGeoTrans;
GCSMap s_mapGCS;

// A null pointer or an object without a name gives an empty string. The BSTR's own length is used
// for the copy.
std::wstring NameOf(ISpatialReferenceInfo* pInfo) {
  CComBSTR name;
  if (pInfo) pInfo->get_Name(&name);
  return name.m_str ? std::wstring(name.m_str, name.Length()) : std::wstring();
}

std::wstring NameOf(IGeoTransformation* pGeoTrans) {
  CComBSTR name;
  if (pGeoTrans) pGeoTrans->get_Name(&name);
  return name.m_str ? std::wstring(name.m_str, name.Length()) : std::wstring();
}

// The geographic system a transformation starts from, or null.
IGeographicCoordinateSystemPtr FromSystem(IGeoTransformation* pGeoTrans) {
  ISpatialReferencePtr ipFrom, ipTo;
  if (pGeoTrans) pGeoTrans->GetSpatialReferences(&ipFrom, &ipTo);
  // The smart pointer asks the object for the geographic interface, so a start that is not a
  // geographic system comes out as null.
  return IGeographicCoordinateSystemPtr(ipFrom);
}

// Keeps the system object that first came with a name. Later transformations only add their own
// name, and the set absorbs repeats.
void AddEnd(const IGeographicCoordinateSystemPtr& ipGCS, const std::wstring& systemName,
            const std::wstring& transformationName) {
  auto it = s_mapGCS.find(systemName);
  if (it == s_mapGCS.end()) {
    RecordGCS record{systemName, {transformationName}, ipGCS};
    s_mapGCS.emplace(systemName, record);
  } else {
    it->second.incidentTransformationNames.insert(transformationName);
  }
}

bool IsCatalogued(const std::wstring& name) { return s_mapGeoTrans.find(name) != s_mapGeoTrans.end(); }

// Adds the members of the platform's set of predefined transformations not catalogued yet.
void AddPredefined(ISpatialReferenceFactory2* pFactory) {
  ISetPtr ipSet;
  if (FAILED(pFactory->CreatePredefinedGeographicTransformations(&ipSet)) || !ipSet) return;
  ipSet->Reset();
  for (;;) {
    IUnknownPtr ipMember;
    // The test is for S_OK, not SUCCEEDED, because a COM enumeration commonly ends with S_FALSE,
    // which counts as success. The null check also ends the loop.
    if (ipSet->Next(&ipMember) != S_OK || !ipMember) break;
    IGeoTransformationPtr ipGeoTrans(ipMember);
    if (ipGeoTrans && !IsCatalogued(NameOf(ipGeoTrans))) AddTransformation(ipGeoTrans);
  }
}

// Adds the transformations a map has chosen that are not catalogued yet.
void AddMapTransformations(IMap* pMap) {
  IMapGeographicTransformationsPtr ipMapTransformations;
  // Asks through QueryInterface directly, so a map that does not offer the interface is passed
  // over without an exception.
  if (FAILED(pMap->QueryInterface(IID_IMapGeographicTransformations,
                                  reinterpret_cast<void**>(&ipMapTransformations.GetInterfacePtr()))))
    return;
  IGeoTransformationOperationSetPtr ipSet;
  ipMapTransformations->get_GeographicTransformations(&ipSet);
  if (!ipSet) return;
  ipSet->Reset();
  for (;;) {
    // The direction the map chose is read because Next hands it out, but it is not stored.
    // FindGeoTrans and LookupByName work out a direction for each request.
    veskTransformDirection direction = veskTransformForward;
    IGeoTransformationPtr ipGeoTrans;
    if (ipSet->Next(&direction, &ipGeoTrans) != S_OK || !ipGeoTrans) break;
    if (!IsCatalogued(NameOf(ipGeoTrans))) AddTransformation(ipGeoTrans);
  }
}

}  // namespace

size_t TransformationCount() { return s_mapGeoTrans.size(); }
size_t SystemCount() { return s_mapGCS.size(); }

void AddTransformation(const IGeoTransformationPtr& ipGeoTrans) {
  if (!ipGeoTrans) return;
  ISpatialReferencePtr ipFrom, ipTo;
  ipGeoTrans->GetSpatialReferences(&ipFrom, &ipTo);
  IGeographicCoordinateSystemPtr ipFromGCS(ipFrom), ipToGCS(ipTo);
  const std::wstring name = NameOf(ipGeoTrans);
  // Both ends are checked before anything is written, so a transformation with a non-geographic
  // end leaves no trace in either map.
  if (!ipFromGCS || !ipToGCS) return;
  const std::wstring fromName = NameOf(ipFromGCS), toName = NameOf(ipToGCS);
  AddEnd(ipFromGCS, fromName, name);
  AddEnd(ipToGCS, toName, name);
  // An existing record of this name is replaced. The callers in this file test IsCatalogued first,
  // so among them the earliest source of a name wins.
  s_mapGeoTrans[name] = RecordGeoTrans{name, fromName, toName, ipGeoTrans};
  Logger::Debug(L"Added %s:  %s ==> %s", name.c_str(), fromName.c_str(), toName.c_str());
}

// Safe to repeat: what is already catalogued is skipped, so the maps only grow. Throws _com_error
// when the factory cannot be created or lacks the needed interface, before the log switch is
// touched.
void UpdateMaps(IMap* pMap) {
  const bool savedDebug = Logger::EnableDebug;
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) _com_issue_error(hr);
  ISpatialReferenceFactory2Ptr ipFactory(ipUnknown);
  if (!ipFactory) _com_issue_error(E_NOINTERFACE);

  // The long pass over the factory codes runs only while the catalogue is empty. Codes the factory
  // cannot build are skipped, not treated as errors.
  if (s_mapGeoTrans.empty()) {
    Logger::Debug(L"first call");
    // Silences the line AddTransformation logs for each entry. It stays off through the later
    // passes of this call, until the saved value is put back.
    Logger::EnableDebug = false;
    for (size_t i = 0; i < c_factoryCodeCount; ++i) {
      IGeoTransformationPtr ipGeoTrans;
      if (FAILED(ipFactory->CreateGeoTransformation(c_factoryCodes[i], &ipGeoTrans)) || !ipGeoTrans) continue;
      if (!IsCatalogued(NameOf(ipGeoTrans))) AddTransformation(ipGeoTrans);
    }
  }

  Logger::Debug(L"checking for GTF files et. al.");
  Logger::Indent();
  AddPredefined(ipFactory);
  Logger::Unindent();

  if (pMap != nullptr) {
    Logger::Debug(L"checking map");
    Logger::Indent();
    AddMapTransformations(pMap);
    Logger::Unindent();
  }

  Logger::EnableDebug = savedDebug;
  // The sizes are cast to long to match %ld, since size_t may be wider than long and a variadic
  // call does not convert it.
  Logger::Debug(L"total transformation count = %ld, GCS count = %ld", long(s_mapGeoTrans.size()),
                long(s_mapGCS.size()));
}

// An unknown name is not an error: the result is S_OK with a null pointer and an untouched
// direction, so callers must test the pointer. A found transformation carries a reference the
// caller has to release.
HRESULT LookupByName(const std::wstring& name, IGeoTransformation** ppGeoTrans, veskTransformDirection* pDirection,
                     IGeographicCoordinateSystem* pFromGCS) {
  if (ppGeoTrans == nullptr) return E_POINTER;
  *ppGeoTrans = nullptr;
  if (s_mapGeoTrans.empty()) UpdateMaps(nullptr);
  auto it = s_mapGeoTrans.find(name);
  if (it == s_mapGeoTrans.end()) return S_OK;
  *ppGeoTrans = it->second.ipGeoTrans;
  (*ppGeoTrans)->AddRef();
  if (pDirection != nullptr && pFromGCS != nullptr) {
    IGeographicCoordinateSystemPtr ipFrom = FromSystem(it->second.ipGeoTrans);
    *pDirection = ipFrom && NameEqual(ipFrom, IGeographicCoordinateSystemPtr(pFromGCS)) ? veskTransformForward
                                                                                        : veskTransformReverse;
  }
  return S_OK;
}

// Both outputs are cleared first and then filled in step, so directions[i] belongs to
// transformations[i]. An unknown system or an empty result gives E_FAIL.
HRESULT FindGeoTrans(const std::wstring& fromName, const std::wstring& toName,
                     AOArray<IGeoTransformationPtr>& transformations, std::vector<veskTransformDirection>& directions,
                     IMap* pMap) {
  transformations.RemoveAll();
  directions.clear();
  UpdateMaps(pMap);
  auto from = s_mapGCS.find(fromName), to = s_mapGCS.find(toName);
  if (from == s_mapGCS.end() || to == s_mapGCS.end()) return E_FAIL;
  // With {T1, T2} at the source and {T2, T3} at the target, only T2 joins them. If T2 is stored as
  // B to A and the request is A to B, it is returned as reverse. Results come in name order,
  // because the set is sorted.
  for (const std::wstring& name : from->second.incidentTransformationNames) {
    if (to->second.incidentTransformationNames.count(name) == 0) continue;
    // AddTransformation writes the record along with both ends, so the name is present and the
    // lookup does not create an entry.
    const RecordGeoTrans& record = s_mapGeoTrans[name];
    transformations.Add(record.ipGeoTrans);
    directions.push_back(NameOf(FromSystem(record.ipGeoTrans)) == fromName ? veskTransformForward
                                                                           : veskTransformReverse);
  }
  if (transformations.Count() == 0) {
    Logger::Debug(L"no transformations found");
    return E_FAIL;
  }
  Logger::Debug(L"number of transformations found = %d", int(transformations.Count()));
  return S_OK;
}

HRESULT FindGeoTrans(IGeographicCoordinateSystem* pFrom, IGeographicCoordinateSystem* pTo,
                     AOArray<IGeoTransformationPtr>& transformations, std::vector<veskTransformDirection>& directions,
                     IMap* pMap) {
  if (pFrom == nullptr || pTo == nullptr) return E_POINTER;
  return FindGeoTrans(NameOf(pFrom), NameOf(pTo), transformations, directions, pMap);
}

HRESULT FindGeoTrans(ISpatialReference* pFrom, ISpatialReference* pTo, AOArray<IGeoTransformationPtr>& transformations,
                     std::vector<veskTransformDirection>& directions, IMap* pMap) {
  if (pFrom == nullptr || pTo == nullptr) return E_POINTER;
  IGeographicCoordinateSystemPtr ipFromGCS, ipToGCS;
  // A reference with no geographic system leaves its pointer null, which the overload called below
  // answers with E_POINTER.
  GetCoordinateSystems(pFrom, &ipFromGCS, nullptr);
  GetCoordinateSystems(pTo, &ipToGCS, nullptr);
  return FindGeoTrans(ipFromGCS.GetInterfacePtr(), ipToGCS.GetInterfacePtr(), transformations, directions, pMap);
}

// Either output may be null if not wanted. For a projected system the geographic one is the system
// it is based on; otherwise the reference itself is asked.
HRESULT GetCoordinateSystems(ISpatialReference* pSpatialReference, IGeographicCoordinateSystem** ppGCS,
                             IProjectedCoordinateSystem** ppPCS) {
  HRESULT hr = S_OK;
  IProjectedCoordinateSystemPtr ipPCS(pSpatialReference);
  if (ppPCS != nullptr) {
    *ppPCS = nullptr;
    if (pSpatialReference != nullptr)
      hr = pSpatialReference->QueryInterface(IID_IProjectedCoordinateSystem, reinterpret_cast<void**>(ppPCS));
    // Not being projected is a normal answer here, reported as a null *ppPCS.
    if (hr == E_NOINTERFACE) hr = S_OK;
  }
  if (ppGCS == nullptr) return hr;
  *ppGCS = nullptr;
  if (ipPCS) return ipPCS->get_GeographicCoordinateSystem(ppGCS);
  if (pSpatialReference == nullptr) return S_OK;
  return pSpatialReference->QueryInterface(IID_IGeographicCoordinateSystem, reinterpret_cast<void**>(ppGCS));
}

// A null system equals nothing, not even another null one. Two systems that both lack a name
// compare equal.
bool NameEqual(const IGeographicCoordinateSystemPtr& ipGCS1, const IGeographicCoordinateSystemPtr& ipGCS2) {
  if (!ipGCS1 || !ipGCS2) return false;
  CComBSTR a, b;
  ipGCS1->get_Name(&a);
  ipGCS2->get_Name(&b);
  if (a.m_str == nullptr || b.m_str == nullptr) return a.m_str == b.m_str;
  return std::wstring(a.m_str, a.Length()) == std::wstring(b.m_str, b.Length());
}

HRESULT Transform(double& x, double& y, IGeoTransformation* pGeoTrans, veskTransformDirection direction,
                  IProjectedCoordinateSystem* pFromPCS, IProjectedCoordinateSystem* pToPCS) {
  // The first step that fails ends the conversion, and the coordinates stay
  // as they were: a point half converted is no answer.
  WKSPoint point{x, y};
  HRESULT hr = S_OK;
  // The order matters: Inverse turns projected coordinates into geographic ones, which the
  // transformation needs, and Forward projects the result. A null argument skips its step, so with
  // both projections null only the transformation is applied.
  if (pFromPCS != nullptr && FAILED(hr = pFromPCS->Inverse(1, &point))) return hr;
  if (pGeoTrans != nullptr && FAILED(hr = pGeoTrans->TransformPoints(direction, 1, &point))) return hr;
  if (pToPCS != nullptr && FAILED(hr = pToPCS->Forward(1, &point))) return hr;
  // Steps can report success and still yield infinity or NaN, which must not reach the caller's
  // coordinates.
  if (!std::isfinite(point.X) || !std::isfinite(point.Y)) return E_FAIL;
  x = point.X;
  y = point.Y;
  return hr;
}

HRESULT Transform(IPoint* pPoint, IGeoTransformation* pGeoTrans, veskTransformDirection direction,
                  IProjectedCoordinateSystem* pFromPCS, IProjectedCoordinateSystem* pToPCS) {
  if (pPoint == nullptr) return E_POINTER;
  double x = 0, y = 0;
  pPoint->QueryCoords(&x, &y);
  const HRESULT hr = Transform(x, y, pGeoTrans, direction, pFromPCS, pToPCS);
  // The point is written only after a full conversion, so on failure it keeps its old position.
  if (FAILED(hr)) return hr;
  return pPoint->PutCoords(x, y);
}

}  // namespace TransformationUtil
