// GPUtilities.
#include "utilities.h"

#include <zembra/raster.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "env.h"
#include "types.h"
#include "utf8.h"
#include "values.h"

using veskgp::FromBSTR;
using veskgp::Utf8;
namespace fs = std::filesystem;

namespace {

// Resolves catalog paths to open workspaces, tables, feature classes and feature datasets, and
// builds the GPUtilities methods on that. A path goes through ResolveBareName, which gives a name
// without a folder its full path, and then OpenQualifiedPath, which finds the container on disk
// and opens the rest inside it. Values are first unwrapped from their variables, and an opened
// dataset can then describe a data element through FillElement. The shared open functions return
// S_FALSE when nothing is found, so callers compare with S_OK. Row loops keep state between calls:
// the transaction begun by BeginRowLoop stays open until EndRowLoop.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = wchar_t(std::towlower(wint_t(c)));
  return s;
}

// Only s is lowered, so tail must be passed in lower case: "Data.GDB" matches ".gdb", but a tail
// of ".GDB" would match nothing. The size test comes first because the subtraction would wrap for
// a shorter string.
bool EndsWith(const std::wstring& s, const wchar_t* tail) {
  const size_t n = wcslen(tail);
  return s.size() >= n && Lower(s.substr(s.size() - n)) == tail;
}

// Which kind of workspace a path on disk is, if any.
const CLSID* WorkspaceFactoryOf(const std::wstring& path) {
  // The overloads taking an error code do not throw on a missing or unreadable path; such a path
  // simply ends as null.
  std::error_code ec;
  const fs::path p(Utf8(path));
  // A folder is judged by its name alone, so every existing folder counts as some workspace, and
  // without the .gdb ending it is read as a shapefile folder.
  if (fs::is_directory(p, ec))
    return EndsWith(path, L".gdb") ? &CLSID_FileGDBWorkspaceFactory : &CLSID_ShapefileWorkspaceFactory;
  if (!fs::is_regular_file(p, ec)) return nullptr;
  if (EndsWith(path, L".mdb") || EndsWith(path, L".gpkg") || EndsWith(path, L".sqlite"))
    return &CLSID_AccessWorkspaceFactory;
  // Any other small file may be a connection file of an enterprise geodatabase.
  if (fs::file_size(p, ec) > 65536 || ec) return nullptr;
  // Only files of at most 65536 bytes get here. The factory itself decides, and a failure to
  // create or ask it counts as no workspace.
  CComPtr<IWorkspaceFactory> enterprise;
  VARIANT_BOOL is = VARIANT_FALSE;
  if (SUCCEEDED(veskgp::Create(CLSID_PostgresWorkspaceFactory, &enterprise)) &&
      SUCCEEDED(enterprise->IsWorkspace(CComBSTR(path.c_str()), &is)) && is == VARIANT_TRUE)
    return &CLSID_PostgresWorkspaceFactory;
  return nullptr;
}

// Passes on the error of creating or of opening; the caller decides which failures are reported
// and which mean "not found".
HRESULT OpenWorkspace(REFCLSID factoryClass, const std::wstring& path, IWorkspace** ws) {
  CComPtr<IWorkspaceFactory> factory;
  HRESULT hr = veskgp::Create(factoryClass, &factory);
  if (FAILED(hr)) return hr;
  return factory->OpenFromFile(CComBSTR(path.c_str()), nullptr, ws);
}

// The name without its file extension ("pts" for "pts.shp"). An extension
// that names a workspace kind stays: "int.gpkg" is never the table "int".
std::wstring StripExtension(const std::wstring& name) {
  // The last dot counts, so "a.b.shp" becomes "a.b". A dot in first place is kept, as cutting
  // there would leave an empty name.
  const size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos || dot == 0) return name;
  for (const wchar_t* kind : {L".gpkg", L".mdb", L".sqlite", L".gdb"})
    if (EndsWith(name, kind)) return name;
  return name.substr(0, dot);
}

// A table, feature class or feature dataset of a workspace by name.
HRESULT OpenInWorkspace(IWorkspace* ws, const std::wstring& name, IUnknown** dataset) {
  // A workspace that cannot hold feature data has nothing to look up, which is "not found" rather
  // than an error.
  CComQIPtr<IFeatureWorkspace> fws(ws);
  if (!fws) return S_FALSE;
  // The full name goes first, so a dataset whose real name contains a dot is found before its
  // shortened form: "pts.shp" is tried as "pts.shp", then as "pts".
  for (const std::wstring& n : {name, StripExtension(name)}) {
    CComBSTR b(n.c_str());
    CComPtr<IFeatureClass> fc;
    // Feature classes are tried before tables, so a name that opens both ways comes back as the
    // feature class.
    if (SUCCEEDED(fws->OpenFeatureClass(b, &fc)) && fc)
      return fc->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(dataset));
    CComPtr<ITable> table;
    const HRESULT opened = fws->OpenTable(b, &table);
    if (SUCCEEDED(opened) && table) return table->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(dataset));
    // A table that is there but cannot be read (damaged, or another program
    // writing it) says why (its error information stays set).
    if (opened == VESK_E_GDB_DAMAGED_TABLE || opened == VESK_E_GDB_SCHEMA_LOCK_CONFLICT) return opened;
    // Feature datasets come last, after both kinds that hold rows.
    CComPtr<IFeatureDataset> fds;
    if (SUCCEEDED(fws->OpenFeatureDataset(b, &fds)) && fds)
      return fds->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(dataset));
  }
  // Other failures also end here: apart from the two table codes above, a failed open only means
  // that the next possibility is tried.
  return S_FALSE;
}

// "/data/roads//" becomes "/data/roads", while a lone "/" stays because the loop stops at one
// character. Backslashes are left as they are.
std::wstring Normalize(const std::wstring& path) {
  std::wstring p = veskgp::Trim(path);
  while (p.size() > 1 && p.back() == L'/') p.pop_back();
  return p;
}

CComPtr<IGPValue> Unwrap(IGPValue* value) {
  CComPtr<IGPValue> v = value;
  // The bound of 16 ends the walk even when variables refer to each other in a ring. A variable
  // that holds nothing makes the result null, so callers must check for it.
  for (int depth = 0; v && depth < 16; ++depth) {
    CComQIPtr<IGPVariable> var(v);
    if (!var) break;
    CComPtr<IGPValue> inner;
    var->get_Value(&inner);
    v = inner;
  }
  return v;
}

}  // namespace

namespace veskgp {

// The workspace is the longest leading part of the path that is a folder, a
// file geodatabase or a personal geodatabase; what follows names a dataset
// (a feature dataset and a dataset in it, inside a geodatabase).
namespace {
HRESULT OpenQualifiedPath(const std::wstring& path, IUnknown** dataset);
}  // namespace

HRESULT OpenCatalogPath(const std::wstring& path, IUnknown** dataset) {
  return OpenQualifiedPath(ResolveBareName(path), dataset);
}

// Turns a name such as "roads" into a full path. With the workspace setting "/w/a.gdb" it tries
// "/w/a.gdb/roads", then "roads" in the current folder. If neither opens, it still returns the
// path in the workspace, or in the current folder when no workspace is set, so a dataset yet to be
// made has a place.
std::wstring ResolveBareName(const std::wstring& text) {
  const std::wstring name = Normalize(text);
  // Anything with a slash or backslash already names its place and is returned exactly as given,
  // untrimmed.
  if (name.empty() || name.find_first_of(L"/\\") != std::wstring::npos || name == L"." || name == L"..") return text;
  std::wstring workspace;
  CComPtr<IGPEnvironmentManager> env;
  CComPtr<IGPEnvironment> setting;
  CComPtr<IGPValue> value;
  // FindEnvironment is compared with S_OK, so an S_FALSE answer counts as no setting. The
  // workspace then stays empty and is skipped below.
  if (SUCCEEDED(CurrentEnvironment(&env)) && env->FindEnvironment(CComBSTR(kEnvWorkspace), &setting) == S_OK &&
      setting && SUCCEEDED(setting->get_Value(&value)) && value)
    workspace = Normalize(TextOf(value));
  std::wstring folder;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) folder = Normalize(oxrt::FromUtf8(cwd.string()));
  // The order sets the precedence: a dataset in the workspace hides one of the same name in the
  // current folder.
  for (const std::wstring& base : {workspace, folder}) {
    if (base.empty()) continue;
    const std::wstring candidate = base + L"/" + name;
    CComPtr<IUnknown> found;
    // Existence is tested by really opening the candidate. An error such as a damaged table also
    // moves on to the next base; if that has nothing either, the workspace path is returned and
    // opening it later reports the error.
    if (OpenQualifiedPath(candidate, &found) == S_OK && found) return candidate;
  }
  if (!workspace.empty()) return workspace + L"/" + name;
  return folder.empty() ? text : folder + L"/" + name;
}

namespace {
// Works from the longest container to the shortest. For "/w/a.gdb/fds/roads" the cuts are 2, 8 and
// 12: "/w/a.gdb/fds" is tried first and, not being on disk, gives way to "/w/a.gdb", with
// "fds/roads" as the rest.
HRESULT OpenQualifiedPath(const std::wstring& path, IUnknown** dataset) {
  if (dataset == nullptr) return E_POINTER;
  *dataset = nullptr;
  const std::wstring p = Normalize(path);
  if (p.empty()) return S_FALSE;
  // A path that is a workspace as a whole yields the workspace itself, before any attempt to split
  // it.
  if (const CLSID* factory = WorkspaceFactoryOf(p)) {
    CComPtr<IWorkspace> ws;
    if (FAILED(OpenWorkspace(*factory, p, &ws)) || !ws) return S_FALSE;
    return ws->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(dataset));
  }
  std::vector<size_t> cuts;
  // The search starts at 1 so the leading slash is no cut, which would leave an empty container.
  for (size_t i = p.find(L'/', 1); i != std::wstring::npos; i = p.find(L'/', i + 1)) cuts.push_back(i);
  // The test reads k before lowering it, so the unsigned counter stops at zero without wrapping
  // inside the loop.
  for (size_t k = cuts.size(); k-- > 0;) {
    const std::wstring container = p.substr(0, cuts[k]);
    const CLSID* factory = WorkspaceFactoryOf(container);
    if (!factory) continue;
    const std::wstring rest = p.substr(cuts[k] + 1);
    // Folders hold no feature datasets; a dataset there is one name.
    if (*factory == CLSID_ShapefileWorkspaceFactory && rest.find(L'/') != std::wstring::npos) return S_FALSE;
    // Text tables of a folder are read by the text-file workspace of that folder.
    const bool text =
        *factory == CLSID_ShapefileWorkspaceFactory && rest.size() > 4 &&
        (IEquals(rest.substr(rest.size() - 4), L".csv") || IEquals(rest.substr(rest.size() - 4), L".txt"));
    // The size test above keeps substr in range and asks for at least one character before the
    // extension, so ".csv" alone is not taken for a text table.
    CComPtr<IWorkspace> ws;
    const HRESULT opened = OpenWorkspace(text ? CLSID_TextFileWorkspaceFactory : *factory, container, &ws);
    // A server that cannot be reached says why (its error information stays).
    if (FAILED(opened) && *factory == CLSID_PostgresWorkspaceFactory) return opened;
    if (FAILED(opened) || !ws) return S_FALSE;
    // Only the last part names the dataset: "fds/roads" is opened as "roads", through the
    // workspace and not through the feature dataset.
    const size_t slash = rest.find_last_of(L'/');
    return OpenInWorkspace(ws, slash == std::wstring::npos ? rest : rest.substr(slash + 1), dataset);
  }
  return S_FALSE;
}
}  // namespace

HRESULT OpenValueDataset(IGPValue* value, IUnknown** dataset) {
  if (dataset == nullptr) return E_POINTER;
  *dataset = nullptr;
  CComPtr<IGPValue> v = Unwrap(value);
  // A missing or empty value is no error here: the caller gets S_FALSE and a null dataset.
  if (!v || IsEmptyValue(v)) return S_FALSE;
  return OpenCatalogPath(TextOf(v), dataset);
}

// Runs four independent blocks, each only when the dataset and the element both offer the matching
// interfaces. A feature class with a feature class element can thus pass through the table,
// feature class and spatial blocks in one call. The result is S_OK even when no block applies.
HRESULT FillElement(IDataElement* element, IUnknown* dataset) {
  if (element == nullptr || dataset == nullptr) return E_POINTER;
  CComQIPtr<IClass> cls(dataset);
  CComQIPtr<IDETable> deTable(element);
  if (cls && deTable) {
    CComPtr<IFields> fields;
    VARIANT_BOOL hasOID = VARIANT_FALSE;
    CComBSTR oidName;
    cls->get_Fields(&fields);
    cls->get_HasOID(&hasOID);
    cls->get_OIDFieldName(&oidName);
    deTable->put_Fields(fields);
    deTable->put_HasOID(hasOID);
    deTable->put_OIDFieldName(oidName);
  }
  CComQIPtr<IFeatureClass> fc(dataset);
  CComQIPtr<IDEFeatureClass> deFC(element);
  if (fc && deFC) {
    // The locals start with defined values because the getters' results are not checked; a getter
    // that fails leaves the default to be written.
    veskFeatureType ft = veskFTSimple;
    veskGeometryType gt = veskGeometryNull;
    CComBSTR shapeName;
    fc->get_FeatureType(&ft);
    fc->get_ShapeType(&gt);
    fc->get_ShapeFieldName(&shapeName);
    deFC->put_FeatureType(ft);
    deFC->put_ShapeType(gt);
    deFC->put_ShapeFieldName(shapeName);
  }
  CComQIPtr<IGeoDataset> geo(dataset);
  CComQIPtr<IDEGeoDataset> deGeo(element);
  if (geo && deGeo) {
    CComPtr<ISpatialReference> sr;
    CComPtr<IEnvelope> extent;
    geo->get_SpatialReference(&sr);
    geo->get_Extent(&extent);
    deGeo->putref_SpatialReference(sr);
    deGeo->putref_Extent(extent);
  }
  CComQIPtr<IWorkspace> ws(dataset);
  CComQIPtr<IDEWorkspace> deWs(element);
  if (ws && deWs) {
    veskWorkspaceType type = veskFileSystemWorkspace;
    ws->get_Type(&type);
    deWs->put_WorkspaceType(type);
    CComPtr<IWorkspaceFactory> factory;
    CComPtr<IUID> id;
    CComVariant text;
    // Every link of the chain has to succeed, and the variant must hold a string, since bstrVal
    // has no meaning for other types. Otherwise the element keeps the program ID it had.
    if (SUCCEEDED(ws->get_WorkspaceFactory(&factory)) && factory && SUCCEEDED(factory->GetClassID(&id)) && id &&
        SUCCEEDED(id->get_Value(&text)) && text.vt == VT_BSTR)
      deWs->put_WorkspaceFactoryProgID(text.bstrVal);
  }
  return S_OK;
}

}  // namespace veskgp

// ---------------------------------------------------------------------------

HRESULT CoGPUtilities::UnpackGPValue(IUnknown* pParamOrValue, IGPValue** ppValue) {
  // Accepts a parameter or a value and returns the innermost value with a reference for the
  // caller. S_OK can come with a null value, when the parameter or its last variable holds
  // nothing.
  if (ppValue == nullptr || pParamOrValue == nullptr) return E_POINTER;
  *ppValue = nullptr;
  CComQIPtr<IGPParameter> param(pParamOrValue);
  CComPtr<IGPValue> value;
  if (param) {
    HRESULT hr = param->get_Value(&value);
    if (FAILED(hr)) return hr;
  } else {
    HRESULT hr = pParamOrValue->QueryInterface(IID_IGPValue, reinterpret_cast<void**>(&value));
    if (FAILED(hr)) return hr;
  }
  *ppValue = Unwrap(value).Detach();
  return S_OK;
}

// The counterpart of UnpackGPValue. A value goes into the innermost variable where there is one,
// so others that refer to the variable see the change; a parameter with a plain value gets it
// replaced.
HRESULT CoGPUtilities::PackGPValue(IGPValue* pValue, IUnknown* pParamOrVariable) {
  if (pValue == nullptr || pParamOrVariable == nullptr) return E_POINTER;
  CComQIPtr<IGPVariable> var(pParamOrVariable);
  if (!var) {
    CComQIPtr<IGPParameter> param(pParamOrVariable);
    if (!param) return E_NOINTERFACE;
    CComPtr<IGPValue> current;
    HRESULT hr = param->get_Value(&current);
    if (FAILED(hr)) return hr;
    var = current;
    // Also reached when the parameter holds no value yet, since a null value offers no variable
    // either.
    if (!var) {
      CComQIPtr<IGPParameterEdit> edit(param);
      if (!edit) return E_NOINTERFACE;
      return edit->putref_Value(pValue);
    }
  }
  // Into the innermost variable.
  for (int depth = 0; depth < 16; ++depth) {
    CComPtr<IGPValue> inner;
    HRESULT hr = var->get_Value(&inner);
    if (FAILED(hr)) return hr;
    CComQIPtr<IGPVariable> next(inner);
    // Stops at the variable whose content is not itself a variable, or is null; that one receives
    // the value.
    if (!next) break;
    var = next;
  }
  // Putting the variable into itself would close a ring that Unwrap could leave only at its depth
  // limit.
  if (veskgp::SameObject(var, pValue)) return E_INVALIDARG;
  return var->putref_Value(pValue);
}

HRESULT CoGPUtilities::CreateParameterValue(BSTR Text, IGPDataType* pDataType, veskGPParameterDirection direction,
                                            IGPValue** ppValue) {
  if (ppValue == nullptr || pDataType == nullptr) return E_POINTER;
  *ppValue = nullptr;
  HRESULT hr = pDataType->CreateValue(Text, ppValue);
  // Success without a value is turned into an error, so the code below and the caller can rely on
  // the pointer after a success code.
  if (SUCCEEDED(hr) && *ppValue == nullptr) hr = E_FAIL;
  if (FAILED(hr)) return hr;
  // A data set named without a folder is the one found where bare names are
  // looked up (the workspace setting, then the current folder), and an output
  // is made there: its element takes that path, so its folder is known to
  // whoever reads or writes it.
  CComQIPtr<IDataElement> de(*ppValue);
  CComBSTR path;
  // Values that are no data elements, such as strings and numbers, are finished here; only catalog
  // paths need a folder.
  if (!de || FAILED(de->get_CatalogPath(&path))) return hr;
  const std::wstring given = Normalize(FromBSTR(path));
  // An output need not exist yet, so the resolved path is taken unconditionally: "out" becomes
  // "/w/a.gdb/out" when that geodatabase is the workspace.
  if (direction == veskGPParameterDirectionOutput) {
    const std::wstring where = veskgp::ResolveBareName(given);
    if (where != given) (*ppValue)->SetAsText(CComBSTR(where.c_str()), nullptr);
    return hr;
  }
  if (direction != veskGPParameterDirectionInput) return hr;
  const std::wstring found = veskgp::ResolveBareName(given);
  CComPtr<IUnknown> dataset;
  // An input changes only when a dataset really opens at the resolved path. Otherwise the text
  // stays as typed, and the user's own wording is kept.
  if (found != given && veskgp::OpenCatalogPath(found, &dataset) == S_OK && dataset)
    (*ppValue)->SetAsText(CComBSTR(found.c_str()), nullptr);
  return hr;
}

HRESULT CoGPUtilities::GetPathName(IGPValue* pValue, BSTR* Path) {
  if (Path == nullptr || pValue == nullptr) return E_POINTER;
  *Path = nullptr;
  CComPtr<IGPValue> v = Unwrap(pValue);
  // Only data elements have their names resolved; any other value returns its text unchanged, as
  // it need not be a path.
  CComQIPtr<IDataElement> de(v);
  if (de) {
    // A bare dataset name reads as the path where it is found (or will be made).
    CComBSTR path;
    HRESULT hr = de->get_CatalogPath(&path);
    if (FAILED(hr)) return hr;
    return veskgp::CopyOut(veskgp::ResolveBareName(FromBSTR(path)), Path);
  }
  return veskgp::CopyOut(veskgp::TextOf(v), Path);
}

// The element the value is, its description filled from the dataset.
HRESULT CoGPUtilities::DecodeDETable(IGPValue* pValue, IDETable** ppDETable) {
  if (ppDETable == nullptr || pValue == nullptr) return E_POINTER;
  *ppDETable = nullptr;
  CComPtr<IGPValue> v = Unwrap(pValue);
  // Tested before opening anything, so a value that is no table element costs no disk access.
  if (!CComQIPtr<IDETable>(v)) return S_FALSE;
  CComPtr<IUnknown> dataset;
  // The element is filled in place, so the caller's value changes along with the result. If the
  // dataset cannot be opened, the element is still returned with S_OK, holding whatever
  // description it already had.
  if (veskgp::OpenValueDataset(v, &dataset) == S_OK && dataset) {
    veskgp::MatchElementToDataset(v, dataset);
    CComQIPtr<IDataElement> de(v);
    veskgp::FillElement(de, dataset);
  }
  CComQIPtr<IDETable> table(v);
  if (!table) return S_FALSE;
  *ppDETable = table.Detach();
  return S_OK;
}

// A layer value names a layer of the map by its name, or data by its path
// (a new feature layer over the feature class there); S_FALSE for neither.
HRESULT CoGPUtilities::DecodeLayer(IGPValue* pValue, ILayer** ppLayer) {
  if (ppLayer == nullptr || pValue == nullptr) return E_POINTER;
  *ppLayer = nullptr;
  CComPtr<IGPValue> v = Unwrap(pValue);
  if (!v || veskgp::IsEmptyValue(v)) return S_FALSE;
  // Looks in three places in turn: the value itself, the layers of the map, then the data on disk.
  // A map layer thus wins over a dataset of the same text.
  CComQIPtr<ILayer> itself(v);
  if (itself) {
    *ppLayer = itself.Detach();
    return S_OK;
  }
  const std::wstring text = veskgp::TextOf(v);
  // The map exists only once GetMap has made it. It is not created here, as a new one would have
  // no layers to search.
  if (m_map) {
    LONG n = 0;
    m_map->get_LayerCount(&n);
    // The name must match exactly, with case, and the first matching layer is returned.
    for (LONG i = 0; i < n; ++i) {
      CComPtr<ILayer> layer;
      CComBSTR name;
      if (SUCCEEDED(m_map->get_Layer(i, &layer)) && layer && SUCCEEDED(layer->get_Name(&name)) &&
          FromBSTR(name) == text) {
        *ppLayer = layer.Detach();
        return S_OK;
      }
    }
  }
  CComPtr<IUnknown> dataset;
  HRESULT hr = veskgp::OpenValueDataset(v, &dataset);
  if (FAILED(hr)) return hr;
  CComQIPtr<IFeatureClass> fc(dataset);
  // A null dataset also leaves fc null, so this covers both nothing found and data that is no
  // feature class, such as a plain table.
  if (hr != S_OK || !fc) return S_FALSE;
  CComPtr<IFeatureLayer> layer;
  hr = veskgp::Create(CLSID_FeatureLayer, &layer);
  if (SUCCEEDED(hr)) hr = layer->putref_FeatureClass(fc);
  if (FAILED(hr)) return hr;
  return layer->QueryInterface(IID_ILayer, reinterpret_cast<void**>(ppLayer));
}

HRESULT CoGPUtilities::OpenDataset(IGPValue* pValue, IUnknown** ppDataset) {
  if (ppDataset == nullptr || pValue == nullptr) return E_POINTER;
  return veskgp::OpenValueDataset(pValue, ppDataset);
}

HRESULT CoGPUtilities::OpenDatasetFromLocation(BSTR CatalogPath, IUnknown** ppDataset) {
  if (ppDataset == nullptr) return E_POINTER;
  return veskgp::OpenCatalogPath(FromBSTR(CatalogPath), ppDataset);
}

HRESULT CoGPUtilities::OpenTableFromString(BSTR CatalogPath, ITable** ppTable) {
  if (ppTable == nullptr) return E_POINTER;
  *ppTable = nullptr;
  CComPtr<IUnknown> dataset;
  HRESULT hr = veskgp::OpenCatalogPath(FromBSTR(CatalogPath), &dataset);
  // Unlike OpenDatasetFromLocation, which passes S_FALSE on, a missing table is an error here, so
  // a success code guarantees a table. OpenFeatureClassFromString follows the same rule.
  if (hr != S_OK || !dataset) return FAILED(hr) ? hr : E_FAIL;
  return dataset->QueryInterface(IID_ITable, reinterpret_cast<void**>(ppTable));
}

HRESULT CoGPUtilities::OpenFeatureClassFromString(BSTR CatalogPath, IFeatureClass** ppFeatureClass) {
  if (ppFeatureClass == nullptr) return E_POINTER;
  *ppFeatureClass = nullptr;
  CComPtr<IUnknown> dataset;
  HRESULT hr = veskgp::OpenCatalogPath(FromBSTR(CatalogPath), &dataset);
  if (hr != S_OK || !dataset) return FAILED(hr) ? hr : E_FAIL;
  return dataset->QueryInterface(IID_IFeatureClass, reinterpret_cast<void**>(ppFeatureClass));
}

HRESULT CoGPUtilities::CreateParentFromCatalogPath(BSTR CatalogPath, IName** ppName) {
  if (ppName == nullptr) return E_POINTER;
  *ppName = nullptr;
  const std::wstring path = Normalize(FromBSTR(CatalogPath));
  const size_t slash = path.find_last_of(L'/');
  // The path is not resolved as a bare name, so one without a slash has no parent to open.
  if (slash == std::wstring::npos) return E_FAIL;
  // For "/w/a.gdb/roads" the parent is "/w/a.gdb"; for "/roads" the slash is at 0 and the root
  // itself has to be named, as the substring would be empty.
  const std::wstring parent = slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
  CComPtr<IUnknown> container;
  if (veskgp::OpenCatalogPath(parent, &container) != S_OK || !container) return E_FAIL;
  // A container that can give its own name is preferred. When it gives none, the code goes on and
  // builds a workspace name by hand from the path and the factory.
  if (CComQIPtr<IDataset> ds{container.p}) {
    HRESULT hr = ds->get_FullName(ppName);
    if (SUCCEEDED(hr) && *ppName) return hr;
  }
  CComQIPtr<IWorkspace> ws(container);
  if (!ws) return E_FAIL;
  CComPtr<IWorkspaceName> name;
  HRESULT hr = veskgp::Create(CLSID_WorkspaceName, &name);
  if (FAILED(hr)) return hr;
  name->put_PathName(CComBSTR(parent.c_str()));
  CComPtr<IWorkspaceFactory> factory;
  CComPtr<IUID> id;
  CComVariant text;
  if (SUCCEEDED(ws->get_WorkspaceFactory(&factory)) && factory && SUCCEEDED(factory->GetClassID(&id)) && id &&
      SUCCEEDED(id->get_Value(&text)) && text.vt == VT_BSTR)
    name->put_WorkspaceFactoryProgID(text.bstrVal);
  return name->QueryInterface(IID_IName, reinterpret_cast<void**>(ppName));
}

// The element of the kind the named object is, described from the opened object.
HRESULT CoGPUtilities::MakeDataElementFromNameObject(IName* pName, IDataElement** ppDataElement) {
  if (ppDataElement == nullptr || pName == nullptr) return E_POINTER;
  *ppDataElement = nullptr;
  CComPtr<IUnknown> object;
  HRESULT hr = pName->Open(&object);
  if (FAILED(hr)) return hr;
  if (!object) return E_FAIL;
  std::wstring path;
  const CLSID* elementClass = nullptr;
  const CLSID* typeClass = nullptr;
  // Workspaces are tested first, so an object that is both a workspace and a dataset is described
  // as a workspace.
  if (CComQIPtr<IWorkspace> ws{object.p}) {
    CComBSTR p;
    ws->get_PathName(&p);
    path = FromBSTR(p);
    elementClass = &CLSID_DEWorkspace;
    typeClass = &CLSID_DEWorkspaceType;
  } else if (CComQIPtr<IDataset> ds{object.p}) {
    CComPtr<IWorkspace> owner;
    CComBSTR wsPath, name;
    ds->get_Workspace(&owner);
    if (owner) owner->get_PathName(&wsPath);
    ds->get_Name(&name);
    path = FromBSTR(wsPath);
    CComQIPtr<IFeatureClass> fc(object);
    CComPtr<IFeatureDataset> fds;
    // A feature class inside a feature dataset gets that name in the middle of its path, as in
    // "/w/a.gdb/fds/roads".
    if (fc && SUCCEEDED(fc->get_FeatureDataset(&fds)) && fds) {
      CComBSTR fdsName;
      fds->get_Name(&fdsName);
      path += L"/" + FromBSTR(fdsName);
    }
    path += L"/" + FromBSTR(name);
    // Comparing addresses works because WorkspaceFactoryOf returns pointers to the global CLSID
    // constants, not to copies.
    const bool folder = WorkspaceFactoryOf(FromBSTR(wsPath)) == &CLSID_ShapefileWorkspaceFactory;
    if (fc) {
      elementClass = folder ? &CLSID_DEShapeFile : &CLSID_DEFeatureClass;
      typeClass = folder ? &CLSID_DEShapeFileType : &CLSID_DEFeatureClassType;
      // The dataset's name may lack the extension, but the path has to name the file, so "pts"
      // becomes "pts.shp". The check keeps it from being added twice.
      if (folder && !EndsWith(path, L".shp")) path += L".shp";
    } else if (CComQIPtr<IFeatureDataset>(object)) {
      elementClass = &CLSID_DEFeatureDataset;
      typeClass = &CLSID_DEFeatureDatasetType;
    } else if (CComQIPtr<ITable>(object)) {
      elementClass = folder ? &CLSID_DEDbaseTable : &CLSID_DETable;
      typeClass = folder ? &CLSID_DEDbaseTableType : &CLSID_DETableType;
      if (folder && !EndsWith(path, L".dbf")) path += L".dbf";
    }
  }
  // Still null for a dataset that is no feature class, feature dataset or table; no element class
  // stands for it.
  if (!elementClass) return E_NOINTERFACE;
  CComPtr<IGPValue> value;
  hr = veskgp::NewDataElementValue(*elementClass, *typeClass, &value);
  // The path is set before the element is matched and filled, so those steps work on an element
  // that already names its data.
  if (SUCCEEDED(hr)) hr = value->SetAsText(CComBSTR(path.c_str()), nullptr);
  if (SUCCEEDED(hr)) hr = veskgp::MatchElementToDataset(value, object);
  if (FAILED(hr)) return hr;
  CComQIPtr<IDataElement> de(value);
  if (!de) return E_NOINTERFACE;
  veskgp::FillElement(de, object);
  *ppDataElement = de.Detach();
  return S_OK;
}

HRESULT CoGPUtilities::FindField(IGPValue* pTableValue, BSTR FieldName, IField** ppField) {
  if (ppField == nullptr || pTableValue == nullptr) return E_POINTER;
  *ppField = nullptr;
  CComPtr<IUnknown> dataset;
  HRESULT hr = veskgp::OpenValueDataset(pTableValue, &dataset);
  if (FAILED(hr)) return hr;
  CComQIPtr<IClass> cls(dataset);
  // Catches the S_FALSE case too: when nothing was found the dataset is null, and the missing
  // class becomes E_FAIL.
  if (!cls) return E_FAIL;
  CComPtr<IFields> fields;
  hr = cls->get_Fields(&fields);
  if (FAILED(hr)) return hr;
  if (!fields) return E_FAIL;
  LONG index = -1;
  hr = fields->FindField(FieldName, &index);
  if (FAILED(hr)) return hr;
  // S_FALSE means the table was read and has no such field, which callers can tell from a table
  // that could not be read.
  if (index < 0) return S_FALSE;
  return fields->get_Field(index, ppField);
}

// Reads the dataset afresh and overwrites the element's description. The browse options have no
// influence on what is read.
HRESULT CoGPUtilities::RetrieveProperties(IDataElement* pDataElement, IDEBrowseOptions*) {
  if (pDataElement == nullptr) return E_POINTER;
  CComBSTR path;
  HRESULT hr = pDataElement->get_CatalogPath(&path);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> dataset;
  hr = veskgp::OpenCatalogPath(FromBSTR(path), &dataset);
  if (hr != S_OK || !dataset) return FAILED(hr) ? hr : E_FAIL;
  return veskgp::FillElement(pDataElement, dataset);
}

// The map the tools of this process share, made when first asked for.
HRESULT CoGPUtilities::GetMap(IMap** ppMap) {
  if (ppMap == nullptr) return E_POINTER;
  *ppMap = nullptr;
  // Created once and kept for later calls. The test also ensures that m_map is null when its
  // address is passed to Create, so no held reference is overwritten.
  if (!m_map) {
    HRESULT hr = veskgp::Create(CLSID_Map, &m_map);
    if (FAILED(hr)) return hr;
  }
  // CopyTo adds a reference for the caller, while this object keeps its own.
  return m_map.CopyTo(ppMap);
}

namespace {
// Row-loop calls of all utility objects of the process, for the tools' tests.
std::mutex g_rowLoopMutex;
// One text for all objects, guarded by the mutex above. It grows with every call until Clear
// empties it.
std::wstring g_rowLoopCalls;
void RecordRowLoop(const wchar_t* call) {
  std::lock_guard<std::mutex> lock(g_rowLoopMutex);
  g_rowLoopCalls += call;
}
}  // namespace

HRESULT CoGPUtilities::BeginRowLoop(IUnknown* pDataset) {
  RecordRowLoop(L"begin;");
  const bool wasRunning = m_rowLoopRunning;
  m_rowLoopRunning = true;
  m_rowLoopDataset = pDataset;
  m_rowLoopCommitted = false;
  // A second begin without an end takes over the new dataset but starts no transaction; the one
  // already open goes on.
  if (wasRunning) return S_FALSE;
  // The loop's writes share one transaction instead of one each.
  CComQIPtr<IDataset> dataset(pDataset);
  CComPtr<IWorkspace> workspace;
  if (dataset && SUCCEEDED(dataset->get_Workspace(&workspace)) && workspace) {
    CComQIPtr<ITransactions> transactions(workspace);
    // Kept only if it really started, so EndRowLoop never commits a transaction that was not
    // begun. A workspace without transactions runs the loop all the same.
    if (transactions && SUCCEEDED(transactions->StartTransaction())) m_rowLoopTransaction = transactions;
  }
  return S_OK;
}

// The abandoned flag changes only the recorded text; the transaction is committed in either case.
HRESULT CoGPUtilities::EndRowLoop(VARIANT_BOOL bAbandoned) {
  RecordRowLoop(bAbandoned ? L"end(1);" : L"end(0);");
  const bool wasRunning = m_rowLoopRunning;
  m_rowLoopRunning = false;
  m_rowLoopDataset.Release();
  m_rowLoopCommitted = false;
  // Also after a cancellation or an error: every row written so far stays.
  HRESULT hr = S_OK;
  if (m_rowLoopTransaction) {
    hr = m_rowLoopTransaction->CommitTransaction();
    // Released even when the commit failed, so the next loop does not inherit it.
    m_rowLoopTransaction.Release();
  }
  // A failed commit outranks the S_FALSE that reports an end without a begin.
  if (FAILED(hr)) return hr;
  return wasRunning ? S_OK : S_FALSE;
}

HRESULT CoGPUtilities::CommitRowLoop() {
  RecordRowLoop(L"commit;");
  if (!m_rowLoopRunning) return S_FALSE;
  // Only marks the loop. The transaction stays open until EndRowLoop commits it, so rows written
  // after this call still belong to it.
  m_rowLoopCommitted = true;
  return S_OK;
}

HRESULT CoGPUtilities::get_Calls(BSTR* Calls) {
  if (Calls == nullptr) return E_POINTER;
  // The lock is held while the text is copied, so another object cannot append to it halfway
  // through.
  std::lock_guard<std::mutex> lock(g_rowLoopMutex);
  *Calls = SysAllocStringLen(g_rowLoopCalls.data(), UINT(g_rowLoopCalls.size()));
  // An empty log still gives a valid, empty string, so null here can only mean that memory ran
  // out.
  return *Calls ? S_OK : E_OUTOFMEMORY;
}

// Empties the record alone; a running loop and its transaction are not touched.
HRESULT CoGPUtilities::Clear() {
  std::lock_guard<std::mutex> lock(g_rowLoopMutex);
  g_rowLoopCalls.clear();
  return S_OK;
}
