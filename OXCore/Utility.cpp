/*
 * Finds files and folders by wildcard, builds the fields of catalog tables, makes raster values
 * and holds a transaction open while a catalog is made. A search is one recursive function that
 * lists a folder for matches, then again for sub-folders, and shares a record of device and inode
 * numbers so that links and loops come to an end. The simple and the geometry field builders go
 * through two helpers, which configure a field completely before adding it to the caller's list.
 * COM objects sit in smart pointers, so early returns release them.
 */
#include "Utility.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

// Bits, combined with |. _OX_S_RECURSIVE alone walks the tree but reports nothing, since an entry
// is added when the bit of its own kind is set.
const unsigned int _OX_S_UNDEFINED = 0;
const unsigned int _OX_S_RECURSIVE = 1;
const unsigned int _OX_S_GET_FILE = 2;
const unsigned int _OX_S_GET_FOLDER = 4;

const char OS_SEP_CHAR = '/';
const char* const OS_SEP_STRING = "/";
const char* const OS_WILDCARD_STRING = "*";

namespace {

// ---------------------------------------------------------------------------
// Folder search.

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// '*' matches any run (also none), '?' one character; letters without regard to case.
bool Matches(const char* pattern, const char* name) {
  // The last '*' seen and the place in the name where its run currently ends. Going back to the
  // latest '*' is enough, so the match needs no recursion and no exponential time.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && LowerAscii(*pattern) == LowerAscii(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      // On a mismatch the last '*' swallows one more character and matching restarts after it.
      // With "d*t" and "dtat" the first t is tried and given up, the '*' grows to "ta" and the
      // final t matches.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up: leftover '*' may stand for nothing, but another pattern character means
  // no match.
  return *pattern == '\0';
}

// Inode numbers repeat between file systems, so the device belongs to the identity. The ordering
// is there for std::set.
struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FolderId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct ListedEntry {
  std::string name;
  bool isFolder;
  FolderId id;  // of a folder, also one reached through a link
};

// The entries of a search path (folder, separator, pattern), in the order the
// directory listing gives them. Links are followed; anything that is neither a
// file nor a folder is left out: opening a pipe or a device would block the
// loader. A plain file is known by its listing alone; folders, links and
// entries the file system does not type are looked at.
std::vector<ListedEntry> List(const std::string& searchPath) {
  std::vector<ListedEntry> entries;
  const size_t sep = searchPath.find_last_of(OS_SEP_CHAR);
  const std::string folder = sep == std::string::npos ? std::string(".") : searchPath.substr(0, sep);
  const std::string pattern = sep == std::string::npos ? searchPath : searchPath.substr(sep + 1);
  if (pattern.empty()) return entries;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* found = readdir(dir)) {
    // With '*' the entries . and .. pass this test too; Search drops them by their leading dot,
    // which keeps it from climbing to the parent.
    if (!Matches(pattern.c_str(), found->d_name)) continue;
    if (found->d_type == DT_REG) {
      entries.push_back({found->d_name, false, {}});
      continue;
    }
    if (found->d_type != DT_DIR && found->d_type != DT_LNK && found->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    // stat follows a link, so a link is judged by its target; a dangling one fails here and is
    // left out.
    if (stat((folder + OS_SEP_CHAR + found->d_name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
      entries.push_back({found->d_name, S_ISDIR(st.st_mode), {st.st_dev, st.st_ino}});
  }
  closedir(dir);
  return entries;
}

std::string Cut(std::string s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
  return s;
}

// The search path of a folder and a pattern, cut to its limit; whole is false
// when the cut took anything. A cut that leaves nothing of the pattern would
// list another folder (the path's parent) and gives an empty search path.
std::string SearchPath(const std::string& path, const std::string& pattern, bool& whole) {
  const std::string full = path + OS_SEP_CHAR + pattern;
  whole = full.size() <= c_searchSpecChars;
  // With the limit of 255, a path of 253 characters keeps one character of a longer pattern, while
  // one of 254 would end in the bare separator and gives the empty string instead.
  if (!whole && c_searchSpecChars <= path.size() + 1) return std::string();
  return Cut(full, c_searchSpecChars);
}

// The folders a search has entered, and those it has reported: a folder
// reached again (through a link, a bind mount, a loop in the file system) is
// neither reported nor searched a second time.
struct Seen {
  std::set<FolderId> visited;
  std::set<FolderId> reported;
};

// Order matters: the tracker is asked, the folder is entered in seen, its matches are added, and
// then come the sub-folders. pUnsearched may be null; seen must be the same object through the
// whole recursion.
void Search(std::vector<std::string>& results, const std::string& path, const std::string& pattern, unsigned int attrib,
            ITrackCancel* pCancelTracker, std::vector<std::string>* pUnsearched, Seen& seen) {
  if (pCancelTracker) {
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    pCancelTracker->Continue(&keepGoing);
    // Ends this folder alone; the callers up the stack keep looping, and each further folder asks
    // the tracker again.
    if (keepGoing == VARIANT_FALSE) return;
  }
  struct stat st {};
  // insert tells whether the folder was new. If stat fails, nothing is recorded and the listing
  // below decides.
  if (stat(path.c_str(), &st) == 0 && !seen.visited.insert({st.st_dev, st.st_ino}).second) return;

  bool whole = true, wholeSub = true;
  const std::string searched = SearchPath(path, pattern, whole);
  const std::string subSpec =
      (attrib & _OX_S_RECURSIVE) ? SearchPath(path, OS_WILDCARD_STRING, wholeSub) : std::string();
  if (pUnsearched && (!whole || !wholeSub)) pUnsearched->push_back(path);

  if (!searched.empty()) {
    for (const ListedEntry& e : List(searched)) {
      // The insert into reported stands last in the chain, so a folder is marked as reported when
      // all the other conditions hold. The visited test keeps the start folder, or a folder
      // already walked, from being reported through a link back to it.
      const bool wanted = e.isFolder ? (e.name[0] != '.' && (attrib & _OX_S_GET_FOLDER) != 0 &&
                                        !seen.visited.count(e.id) && seen.reported.insert(e.id).second)
                                     : (attrib & _OX_S_GET_FILE) != 0;
      if (wanted) results.push_back(SearchResultEntry(path, e.name.c_str()));
    }
  }

  if ((attrib & _OX_S_RECURSIVE) == 0 || subSpec.empty()) return;
  // A second listing with '*' is needed because the pattern need not match sub-folder names: a
  // search for "dht" would otherwise find no way down.
  for (const ListedEntry& e : List(subSpec)) {
    if (!e.isFolder || e.name[0] == '.') continue;
    const std::string full = path + OS_SEP_CHAR + e.name;
    std::string sub = Cut(full, c_searchSpecChars);
    // A cut path names another folder (or this one again): the sub-folder is not searched.
    if (sub != full) {
      if (pUnsearched) pUnsearched->push_back(full);
      continue;
    }
    Search(results, sub, pattern, attrib, pCancelTracker, pUnsearched, seen);
  }
}

}  // namespace

std::string SearchResultEntry(const std::string& folder, const char* name) {
  return Cut(folder + OS_SEP_CHAR + (name ? name : ""), c_searchResultChars);
}

void LocalFileSearch(std::vector<std::string>& results, char* szPath, char* szPattern, unsigned int attrib,
                     ITrackCancel* pCancelTracker) {
  LocalFileSearch(results, szPath, szPattern, attrib, pCancelTracker, nullptr);
}

void LocalFileSearch(std::vector<std::string>& results, char* szPath, char* szPattern, unsigned int attrib,
                     ITrackCancel* pCancelTracker, std::vector<std::string>* pUnsearched) {
  Seen seen;
  // A null path becomes an empty one, whose search path begins with the separator and so has no
  // folder part: opendir refuses it and nothing is found. A null pattern matches nothing either.
  // Seen starts fresh for each call, so two calls may report the same entry.
  Search(results, szPath ? szPath : "", szPattern ? szPattern : "", attrib, pCancelTracker, pUnsearched, seen);
}

// ---------------------------------------------------------------------------
// Fields.

namespace {

constexpr double c_domainMin = -10000.0;
constexpr double c_domainMax = 11474.83645;
constexpr double c_gridSize = 1000.0;

// The caller's pointer is written on success alone; Detach hands over the reference, which the
// caller then releases.
HRESULT NewField(BSTR name, veskFieldType type, IFieldEdit** ppFieldEdit) {
  CComPtr<IFieldEdit> field;
  HRESULT hr = field.CoCreateInstance(CLSID_Field);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = field->put_Name(name)) || FAILED(hr = field->put_Type(type))) return hr;
  *ppFieldEdit = field.Detach();
  return S_OK;
}

HRESULT AddSimpleField(IFieldsEdit* pFieldsEdit, BSTR name, veskFieldType type, LONG length) {
  if (pFieldsEdit == nullptr) return E_POINTER;
  CComPtr<IFieldEdit> field;
  HRESULT hr = NewField(name, type, &field);
  if (FAILED(hr)) return hr;
  // A length of 0 or less leaves the length at what the new field came with.
  if (length > 0 && FAILED(hr = field->put_Length(length))) return hr;
  return pFieldsEdit->AddField(field);
}

HRESULT AddGeometryField(IFieldsEdit* pFieldsEdit, BSTR name, bool bLowPrecision, bool bGrid) {
  if (pFieldsEdit == nullptr) return E_POINTER;
  CComPtr<ISpatialReference> sr;
  HRESULT hr = CreateCatalogSpatialReference(bLowPrecision, &sr);
  if (FAILED(hr)) return hr;
  CComPtr<IGeometryDefEdit> def;
  if (FAILED(hr = def.CoCreateInstance(CLSID_GeometryDef))) return hr;
  if (FAILED(hr = def->put_GeometryType(veskGeometryPolygon)) || FAILED(hr = def->put_AvgNumPoints(4))) return hr;
  if (bGrid && (FAILED(hr = def->put_GridCount(1)) || FAILED(hr = def->put_GridSize(0, c_gridSize)))) return hr;
  if (FAILED(hr = def->put_HasZ(VARIANT_FALSE)) || FAILED(hr = def->put_HasM(VARIANT_FALSE)) ||
      FAILED(hr = def->putref_SpatialReference(sr)))
    return hr;
  CComPtr<IFieldEdit> field;
  if (FAILED(hr = NewField(name, veskFieldTypeGeometry, &field))) return hr;
  if (FAILED(hr = field->putref_GeometryDef(def))) return hr;
  return pFieldsEdit->AddField(field);
}

}  // namespace

HRESULT CreateCatalogSpatialReference(bool bLowPrecision, ISpatialReference** ppSpatialRef) {
  if (ppSpatialRef == nullptr) return E_POINTER;
  *ppSpatialRef = nullptr;
  CComPtr<ISpatialReferenceFactory> factory;
  HRESULT hr = factory.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
  if (FAILED(hr)) return hr;
  CComPtr<IGeographicCoordinateSystem> gcs;
  if (FAILED(hr = factory->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, &gcs))) return hr;
  if (bLowPrecision) {
    CComQIPtr<IControlPrecision2> precision(gcs);
    // An object that cannot be switched is an error, since going on would ignore the caller's
    // request for low precision.
    if (!precision) return E_NOINTERFACE;
    if (FAILED(hr = precision->put_IsHighPrecision(VARIANT_FALSE))) return hr;
  }
  if (FAILED(hr = gcs->SetDomain(c_domainMin, c_domainMax, c_domainMin, c_domainMax))) return hr;
  *ppSpatialRef = gcs.Detach();
  return S_OK;
}

HRESULT AddOIDField(IFieldsEdit* pFieldsEdit, BSTR sOIDFldName) {
  return AddSimpleField(pFieldsEdit, sOIDFldName, veskFieldTypeOID, 0);
}

HRESULT AddGUIDField(IFieldsEdit* pFieldsEdit, BSTR fieldName) {
  return AddSimpleField(pFieldsEdit, fieldName, veskFieldTypeGUID, 0);
}

HRESULT AddStringField(IFieldsEdit* pFieldsEdit, BSTR fieldName, long fieldLength) {
  return AddSimpleField(pFieldsEdit, fieldName, veskFieldTypeString, LONG(fieldLength));
}

HRESULT AddIntegerField(IFieldsEdit* pFieldsEdit, BSTR fieldName, bool bSmallPlease) {
  return AddSimpleField(pFieldsEdit, fieldName, bSmallPlease ? veskFieldTypeSmallInteger : veskFieldTypeInteger, 4);
}

HRESULT AddStandardGeometryDef(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName) {
  return AddGeometryField(pFieldsEdit, ShapeFieldName, false, true);
}

HRESULT AddLowPrecisionGeometryDef(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName) {
  return AddGeometryField(pFieldsEdit, ShapeFieldName, true, true);
}

HRESULT AddStandardGeometryDef2(IFieldsEdit* pFieldsEdit, BSTR ShapeFieldName) {
  return AddGeometryField(pFieldsEdit, ShapeFieldName, false, false);
}

HRESULT AddRasterField(IFieldsEdit* pFieldsEdit, BSTR sRasterFldName, VARIANT_BOOL bIsManaged,
                       ISpatialReference* pSpatialRef) {
  if (pFieldsEdit == nullptr) return E_POINTER;
  CComBSTR name(sRasterFldName);
  // Length is 0 for a null string as well, so a missing name and an empty one both become RASTER.
  if (name.Length() == 0) name = L"RASTER";
  CComPtr<ISpatialReference> sr(pSpatialRef);
  HRESULT hr = S_OK;
  // The raster definition gets a spatial reference in either case: without one from the caller,
  // the unknown coordinate system stands in.
  if (!sr && FAILED(hr = sr.CoCreateInstance(CLSID_UnknownCoordinateSystem))) return hr;
  CComPtr<IRasterDef> def;
  if (FAILED(hr = def.CoCreateInstance(CLSID_RasterDef))) return hr;
  if (FAILED(hr = def->put_Description(CComBSTR(L"Raster Catalog"))) || FAILED(hr = def->put_IsManaged(bIsManaged)) ||
      FAILED(hr = def->putref_SpatialReference(sr)))
    return hr;
  CComPtr<IFieldEdit> field;
  if (FAILED(hr = NewField(name, veskFieldTypeRaster, &field))) return hr;
  // The raster definition is set through IFieldEdit2, a second interface of the same object, so
  // adding field below includes it.
  CComQIPtr<IFieldEdit2> field2(field);
  if (!field2) return E_NOINTERFACE;
  if (FAILED(hr = field2->putref_RasterDef(def))) return hr;
  return pFieldsEdit->AddField(field);
}

HRESULT AddShapeField(IFieldsEdit* /*pFieldsEdit*/, BSTR /*ShapeFieldName*/, ISpatialReference* /*pSpatialRef*/) {
  return S_OK;
}

// ---------------------------------------------------------------------------

IRasterValuePtr CreateRasterValue(IRasterDataset* pRasterDS) {
  CComPtr<IRasterStorageDef> storage;
  if (FAILED(storage.CoCreateInstance(CLSID_RasterStorageDef))) return nullptr;
  if (FAILED(storage->put_CompressionType(1)) || FAILED(storage->put_PyramidResampleType(0)) ||
      FAILED(storage->put_PyramidLevel(-1)))
    return nullptr;
  IRasterValuePtr value;
  if (FAILED(value.CreateInstance(CLSID_RasterValue))) return nullptr;
  if (FAILED(value->putref_RasterDataset(pRasterDS)) || FAILED(value->putref_RasterStorageDef(storage))) return nullptr;
  return value;
}

bool IsFileGDB(IWorkspacePtr ipWorkspace) {
  if (ipWorkspace == nullptr) return false;
  CComPtr<IWorkspaceFactory> factory;
  if (FAILED(ipWorkspace->get_WorkspaceFactory(&factory)) || !factory) return false;
  CComPtr<IUID> own;
  if (FAILED(factory->GetClassID(&own)) || !own) return false;
  CComPtr<IWorkspaceFactory> fileGdb;
  if (FAILED(fileGdb.CoCreateInstance(CLSID_FileGDBWorkspaceFactory))) return false;
  CComPtr<IUID> other;
  if (FAILED(fileGdb->GetClassID(&other)) || !other) return false;
  VARIANT_BOOL same = VARIANT_FALSE;
  // The test compares the class identifiers of two workspace factories, which is why a file
  // geodatabase factory is created first. False covers a failed call as well as another kind of
  // workspace.
  return SUCCEEDED(own->Compare(other, &same)) && same == VARIANT_TRUE;
}

bool IsFileGDB(ITablePtr ipTable) {
  if (ipTable == nullptr) return false;
  IDatasetPtr dataset;
  if (FAILED(ipTable.QueryInterface(__uuidof(IDataset), &dataset)) || dataset == nullptr) return false;
  IWorkspacePtr workspace;
  if (FAILED(dataset->get_Workspace(&workspace)) || workspace == nullptr) return false;
  return IsFileGDB(workspace);
}

CCatalogTransaction::CCatalogTransaction(IUnknown* pCatalog) {
  CComQIPtr<IWorkspace> ccpiWorkspace(pCatalog);
  CComQIPtr<IDataset> ccpiDataset(pCatalog);
  // The object may be the workspace itself or a dataset inside one. If neither leads to a
  // workspace, there is no transaction and Commit returns S_OK.
  if (!ccpiWorkspace && (!ccpiDataset || FAILED(ccpiDataset->get_Workspace(&ccpiWorkspace)) || !ccpiWorkspace)) return;
  CComQIPtr<ITransactions> ccpiTransactions(ccpiWorkspace);
  // Kept only when the transaction really started, so Commit cannot end one that this object did
  // not begin.
  if (ccpiTransactions && SUCCEEDED(ccpiTransactions->StartTransaction())) m_ccpiTransactions = ccpiTransactions;
}

HRESULT CCatalogTransaction::Commit() {
  if (!m_ccpiTransactions) return S_OK;
  CComPtr<ITransactions> ccpiTransactions;
  // The member is emptied before the call, so a second Commit, or the destructor after it, does
  // nothing even when this commit failed.
  ccpiTransactions.Attach(m_ccpiTransactions.Detach());
  return ccpiTransactions->CommitTransaction();
}

CCatalogTransaction::~CCatalogTransaction() { Commit(); }
