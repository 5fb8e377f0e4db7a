// Loading VPF databases into VPF catalogs: one catalog row per library (or
// per tile of a tiled library) and one companion row per feature class of
// every coverage, all inside one edit session saved at the end.
#include "DataManager.h"
#include "LoaderSupport.h"
#include "Utility.h"

#include <comdef.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int c_flushRows = 50;

using namespace oxloader;

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can become.
std::string LowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string UpperText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

bool SameText(const std::string& a, const std::string& b) { return LowerText(a) == LowerText(b); }

// A name the tables give for a folder or file of their own: one path part,
// never the folder itself or its parent.
bool IsPlainName(const std::string& name) {
  // Both kinds of slash are refused whatever the platform, and so is an embedded NUL, where a C
  // string call would end the path early. "LIB1" passes, "../LIB1" does not.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A name as some media write it ("LIB1", "lib1.", "FCA.;1"), for comparisons.
std::string BareName(std::string name) {
  // A ';' in first place is kept, and the loop stops at one character, so a non-empty name cannot
  // become empty. "FCA.;1" loses ";1", then the dot, and compares as "fca".
  const size_t semi = name.find(';');
  if (semi != std::string::npos && semi > 0) name.resize(semi);
  while (name.size() > 1 && name.back() == '.') name.pop_back();
  return LowerText(name);
}

// The entry of folder that name names, without regard to case; empty when none.
std::string FindEntry(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  // With the error code the iterator does not throw: a folder that cannot be read gives the empty
  // result, the same as no match.
  std::error_code ec;
  const std::string want = BareName(name);
  std::string found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    // An exact name ends the search at once, even if a looser match was met before; without one,
    // the first looser match is used.
    if (entry == name) return entry;
    if (found.empty() && BareName(entry) == want) found = entry;
  }
  return found;
}

// folder + '/' + the entry named (its name on disk when it differs in case).
std::string JoinEntry(std::string folder, const std::string& name) {
  // Looked up before the separator is added. A name that is not on disk is joined as given, so the
  // failure shows when the path is opened.
  const std::string entry = FindEntry(folder, name);
  if (!folder.empty() && folder.back() != OS_SEP_CHAR) folder += OS_SEP_CHAR;
  return folder + (entry.empty() ? name : entry);
}

LONG FieldOf(IFeatureCursor* cursor, const wchar_t* name) {
  LONG index = -1;
  cursor->FindField(CComBSTR(name), &index);
  return index;
}

LONG FieldOf(ICursor* cursor, const wchar_t* name) {
  LONG index = -1;
  cursor->FindField(CComBSTR(name), &index);
  return index;
}

CComVariant TextOrNull(const std::optional<std::string>& text) {
  // A default CComVariant is VT_EMPTY, not null, so the type is set by hand. Text that is present
  // but empty takes the other path and is not stored as null.
  if (!text) {
    CComVariant null;
    null.vt = VT_NULL;
    return null;
  }
  return CComVariant(Wide(*text));
}

// One VPF table of a folder, read row by row through the VPF workspace.
class VpfTableReader {
 public:
  // False when the folder does not open as a VPF workspace; a table that is
  // not there raises E_POINTER.
  bool Open(const std::string& folder, const wchar_t* table) {
    IWorkspaceFactoryPtr factory;
    const HRESULT hr = factory.CreateInstance(CLSID_VpfWorkspaceFactory);
    // E_NOINTERFACE passes and leaves factory null, which the next test turns into false; any
    // other failure is raised.
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    IWorkspacePtr workspace;
    if (factory == nullptr || FAILED(factory->OpenFromFile(Wide(folder), 0, &workspace)) || workspace == nullptr)
      return false;
    IFeatureWorkspacePtr fws(workspace);
    if (fws == nullptr || FAILED(fws->OpenTable(CComBSTR(table), &m_table))) m_table = nullptr;
    m_name = folder;
    if (m_name.empty() || m_name.back() != OS_SEP_CHAR) m_name += OS_SEP_CHAR;
    m_name += oxrt::ToUtf8(table);
    return true;
  }
  // Open returns true for a folder without the table, so callers for whom the table is optional
  // ask here first; Field and Search raise an error without it. The order of use is Open, Field,
  // Search, then Next before the values of each row.
  bool HasTable() const { return m_table != nullptr; }
  // -1 stands for a missing column; Value then yields an empty variant, so the column reads as
  // null in every row instead of failing.
  LONG Field(const wchar_t* name) {
    Require(m_table);
    LONG index = -1;
    m_table->FindField(CComBSTR(name), &index);
    return index;
  }
  // False when the table gives no cursor.
  bool Search(bool withFilter) {
    Require(m_table);
    IQueryFilterPtr filter;
    if (withFilter) Check(filter.CreateInstance(CLSID_QueryFilter));
    if (FAILED(m_table->Search(filter, VARIANT_FALSE, &m_cursor))) m_cursor = nullptr;
    return m_cursor != nullptr;
  }
  bool Next() {
    // Dropping the old row first means that none of its values can be read after the end. This
    // needs a cursor, so call it after Search has returned true.
    m_row = nullptr;
    return m_cursor->NextRow(&m_row) == S_OK && m_row != nullptr;
  }
  std::optional<std::string> Text(LONG index) {
    CComVariant v = Value(index);
    // nullopt covers a null, a missing column and a value that does not convert, so a caller
    // cannot tell the three apart.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || FAILED(v.ChangeType(VT_BSTR))) return std::nullopt;
    return Narrow(v.bstrVal);
  }
  std::optional<double> Real(LONG index) {
    CComVariant v = Value(index);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || FAILED(v.ChangeType(VT_R8))) return std::nullopt;
    return v.dblVal;
  }
  std::optional<LONG> Integer(LONG index) {
    CComVariant v = Value(index);
    if (v.vt == VT_EMPTY || v.vt == VT_NULL || FAILED(v.ChangeType(VT_I4))) return std::nullopt;
    return v.lVal;
  }
  const std::string& name() const { return m_name; }

 private:
  CComVariant Value(LONG index) {
    CComVariant v;
    if (index >= 0) m_row->get_Value(index, &v);
    return v;
  }
  ITablePtr m_table;
  ICursorPtr m_cursor;
  IRowPtr m_row;
  std::string m_name;
};

// Why the platform's VPF reader refuses a library, naming the file; "" when
// it takes it. The reader checks every table and index of the library (a
// damaged one, or a folder or pipe where a file belongs, would crash or hold
// it) when a class of it is first opened, before the class is looked up, so
// any class of one of its coverages brings the check.
std::string LibraryProblem(const std::string& databaseFolder, const std::string& library, const std::string& coverage) {
  IWorkspaceFactoryPtr factory;
  IWorkspacePtr workspace;
  if (FAILED(factory.CreateInstance(CLSID_VpfWorkspaceFactory)) || factory == nullptr ||
      FAILED(factory->OpenFromFile(Wide(databaseFolder), 0, &workspace)))
    return "";
  IFeatureWorkspacePtr fws(workspace);
  IFeatureClassPtr fc;
  // The '*' need not name a class, as the check comes before the lookup: "LIB1:bnd:*" is enough. A
  // result other than the damaged-table code, a class not found included, counts as no problem.
  if (fws == nullptr || fws->OpenFeatureClass(Wide(library + ":" + coverage + ":*"), &fc) != VESK_E_GDB_DAMAGED_TABLE)
    return "";
  CComPtr<IErrorInfo> info;
  CComBSTR text;
  // GetErrorInfo takes the error object from the thread, so it has to come right after the failing
  // call; another COM call could replace it. Without a description a general text is built, so
  // damage still gives a non-empty answer.
  if (GetErrorInfo(0, &info) == S_OK && info) info->GetDescription(&text);
  return text.Length() > 0 ? Narrow(text) : "VPF library '" + library + "' of '" + databaseFolder + "' is damaged";
}

IPointPtr MakePoint(double x, double y) {
  IPointPtr point;
  Check(point.CreateInstance(CLSID_Point));
  Check(point->PutCoords(x, y));
  return point;
}

// A closed rectangle through the corners in the order given.
IGeometryPtr Rectangle(std::initializer_list<IPointPtr> corners) {
  IPointCollectionPtr points;
  Check(points.CreateInstance(CLSID_Polygon));
  for (const IPointPtr& corner : corners) points->AddPoint(corner, nullptr, nullptr);
  IPolygonPtr polygon(points);
  Require(polygon);
  polygon->Close();
  return IGeometryPtr(polygon);
}

// Matched by prefix, and the first match wins; UVMAP does not begin with VMAP, so the two stay
// apart. The 0 of VMAP and TOD is replaced by LevelPID, and the empty type of DNC is filled in by
// GetProdType from the library name.
const struct {
  const char* prefix;
  const char* product;
  const char* prodType;  // "%d" takes the level; nullptr: decided later
  int geoSymPID;
} c_products[] = {
    {"VMAP", "VMAP", "VMAP Level %d", 0},
    {"TOD", "TOD", "TOD Level %d", 0},
    {"UVMAP", "VMAP", "UVMAP", 4},
    {"DNC", "DNC", "", 5},
    {"MEDS", "DTOP", "DTOP", 25},
    {"DTOP", "DTOP", "DTOP", 25},
    {"TADS", "VITD", "VITD", 9},
    {"VITD", "VITD", "VITD", 9},
    {"FFD", "FFD", "FFD", 17},
    {"WVS", "WVS", "WVS", 8},
};

// The GeoSym product id of a VMAP (first) or TOD level; 0 refuses the level.
int LevelPID(bool vmap, int level) {
  // VMAP levels 0, 1 and 2 give 1, 2 and 3. For TOD, level 3 falls to the default and is refused,
  // as is anything above 4.
  if (vmap) return level >= 0 && level <= 2 ? level + 1 : 0;
  switch (level) {
    case 0: return 18;
    case 1: return 19;
    case 2: return 20;
    case 4: return 22;
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Table readers.

void DataManager::WarnVpfValue(const std::string& table, const char* column, const char* what) {
  std::string text = std::string("A value of column \"") + column + "\" in " + table + " " + what + "; null is stored.";
  FireMessage(Wide(text), veskGPMessageTypeWarning);
}

void DataManager::ProcessLatFile(std::string strLatFileFolder, std::vector<stLibAttRow>& v) {
  VpfTableReader lat;
  // A folder that does not open leaves the list as it was, but one without the table raises an
  // error at the first Field call; in a load the guard around each database catches it.
  if (!lat.Open(strLatFileFolder, L"lat")) return;
  const LONG name = lat.Field(L"library_name"), xmin = lat.Field(L"xmin"), xmax = lat.Field(L"xmax"),
             ymin = lat.Field(L"ymin"), ymax = lat.Field(L"ymax");
  if (!lat.Search(true)) return;
  while (lat.Next()) {
    stLibAttRow row;
    std::optional<std::string> library = lat.Text(name);
    if (!library) {
      FireMessage(Wide("A library without a name in " + lat.name() + " is skipped."), veskGPMessageTypeWarning);
      continue;
    }
    row.strLibrary = *library;
    const std::optional<double> x0 = lat.Real(xmin), x1 = lat.Real(xmax), y0 = lat.Real(ymin), y1 = lat.Real(ymax);
    // One missing bound makes the extent unusable, yet the library is kept: AddFromLibAttTable
    // then writes its row without setting a shape.
    row.bExtent = x0 && x1 && y0 && y1;
    if (row.bExtent) {
      row.XMin = *x0;
      row.XMax = *x1;
      row.YMin = *y0;
      row.YMax = *y1;
    } else {
      WarnVpfValue(lat.name(), "xmin, xmax, ymin or ymax", ("of library " + row.strLibrary + " is null").c_str());
    }
    v.push_back(row);
  }
}

bool DataManager::ProcessCovAttTable(std::string sLibFolder, int& nTileref, std::vector<stCovAttRow>& vec) {
  // Set before anything can fail, so the caller reads -1 whenever no tileref coverage was found.
  nTileref = -1;
  VpfTableReader cat;
  if (!cat.Open(sLibFolder, L"cat") || !cat.HasTable()) return false;
  const LONG name = cat.Field(L"coverage_name"), description = cat.Field(L"description");
  if (!cat.Search(true)) return false;
  while (cat.Next()) {
    stCovAttRow row;
    std::optional<std::string> coverage = cat.Text(name);
    if (!coverage) {
      FireMessage(Wide("A coverage without a name in " + cat.name() + " is skipped."), veskGPMessageTypeWarning);
      continue;
    }
    row.strDesc = cat.Text(description);
    if (!row.strDesc) WarnVpfValue(cat.name(), "description", ("of coverage " + *coverage + " is null").c_str());
    // Lower case makes the test for tileref independent of how the table writes it, and it is the
    // form stored in the catalog. JoinEntry finds the folder on disk whatever its case.
    row.strCoverage = LowerText(*coverage);
    if (row.strCoverage == "tileref") nTileref = int(vec.size());
    vec.push_back(row);
  }
  return true;
}

bool DataManager::GetFCInfo(std::string sFCFolder, std::vector<stFCAttRow>& vec) {
  // Looks for the file first, so a coverage folder without feature classes is not opened as a
  // workspace at all. False means no readable table; true with an empty list means a table that
  // gave no rows.
  if (FindEntry(sFCFolder, "fca").empty()) return false;
  VpfTableReader fca;
  if (!fca.Open(sFCFolder, L"fca") || !fca.HasTable()) return false;
  const LONG fclass = fca.Field(L"fclass"), type = fca.Field(L"type"), descr = fca.Field(L"descr");
  if (!fca.Search(true)) return true;
  while (fca.Next()) {
    stFCAttRow row;
    row.strFC = fca.Text(fclass);
    row.strFCType = fca.Text(type);
    row.strFCDesc = fca.Text(descr);
    if (!row.strFC) WarnVpfValue(fca.name(), "fclass", "is null");
    if (row.strFCType)
      row.strFCType = LowerText(*row.strFCType);
    else
      WarnVpfValue(fca.name(), "type", "is null");
    if (!row.strFCDesc) WarnVpfValue(fca.name(), "descr", "is null");
    vec.push_back(row);
  }
  return true;
}

void DataManager::AddFromLibAttTable(IFeatureCursorPtr ipOutFeatureCursor, IFeatureBufferPtr ipOutFeatBuf,
                                     stLibAttRow st) {
  Require(ipOutFeatureCursor);
  Require(ipOutFeatBuf);
  if (st.bExtent) {
    const IPointPtr ll = MakePoint(st.XMin, st.YMin), lr = MakePoint(st.XMax, st.YMin),
                    ur = MakePoint(st.XMax, st.YMax), ul = MakePoint(st.XMin, st.YMax);
    ipOutFeatBuf->putref_Shape(Rectangle({ll, ul, ur, lr}));
  }
  CComVariant oid;
  ipOutFeatureCursor->InsertFeature(ipOutFeatBuf, &oid);
  ipOutFeatureCursor->Flush();
}

void DataManager::AddFromTileBoundingRects(IFeatureCursorPtr ipOutFeatureCursor, IFeatureBufferPtr ipOutFeatBuf,
                                           const std::string& szTileRefPath) {
  Require(ipOutFeatureCursor);
  Require(ipOutFeatBuf);
  VpfTableReader fbr;
  if (!fbr.Open(szTileRefPath, L"fbr") || !fbr.HasTable()) return;
  const LONG tileId = FieldOf(ipOutFeatureCursor, L"TILE_ID");
  const LONG id = fbr.Field(L"id"), xmin = fbr.Field(L"xmin"), xmax = fbr.Field(L"xmax"), ymin = fbr.Field(L"ymin"),
             ymax = fbr.Field(L"ymax");
  if (!fbr.Search(false)) return;
  int rows = 0;
  while (fbr.Next()) {
    const std::optional<LONG> tile = fbr.Integer(id);
    if (!tile) {
      FireMessage(Wide("A tile without an id in " + fbr.name() + " is skipped."), veskGPMessageTypeWarning);
      continue;
    }
    // In VPF face tables id 1 is the universe face, the area outside the others, so real tiles
    // start at 2.
    if (*tile <= 1) continue;
    const std::optional<double> x0 = fbr.Real(xmin), x1 = fbr.Real(xmax), y0 = fbr.Real(ymin), y1 = fbr.Real(ymax);
    if (x0 && x1 && y0 && y1) {
      const IPointPtr ll = MakePoint(*x0, *y0), lr = MakePoint(*x1, *y0), ur = MakePoint(*x1, *y1),
                      ul = MakePoint(*x0, *y1);
      ipOutFeatBuf->putref_Shape(Rectangle({ll, ul, ur, lr, ll}));
    } else {
      WarnVpfValue(fbr.name(), "xmin, xmax, ymin or ymax", ("of tile " + std::to_string(*tile) + " is null").c_str());
      // The buffer serves all tiles, so its shape must be replaced even when bounds are missing;
      // otherwise this tile would be written with the rectangle of the one before.
      IGeometryPtr empty;
      Check(empty.CreateInstance(CLSID_Polygon));
      ipOutFeatBuf->putref_Shape(empty);
    }
    ipOutFeatBuf->put_Value(tileId, CComVariant(*tile));
    CComVariant oid;
    ipOutFeatureCursor->InsertFeature(ipOutFeatBuf, &oid);
    // 120 tiles are flushed after 50 and after 100; the flush behind the loop writes the last 20.
    if (++rows % c_flushRows == 0) ipOutFeatureCursor->Flush();
  }
  ipOutFeatureCursor->Flush();
}

CComBSTR DataManager::GetFACCodes(CComBSTR, CComBSTR, CComBSTR) { return CComBSTR(L"Nothing"); }

// ---------------------------------------------------------------------------
// Product identification and scales.

bool DataManager::VerifyGeoReference(std::string strLibFolder) {
  VpfTableReader grt;
  if (!grt.Open(strLibFolder, L"grt")) return false;
  const LONG datum = grt.Field(L"geo_datum_code");
  if (!grt.Search(true)) return false;
  while (grt.Next()) {
    const std::optional<std::string> code = grt.Text(datum);
    // One row with this datum code is enough. Extents go into the catalog without any
    // reprojection, so a library on another datum is left out instead of being placed slightly
    // off.
    if (code && SameText(*code, "WGE")) return true;
  }
  return false;
}

bool DataManager::ProcessLibraryHeaderTable(std::string sLibFolder, std::string& sProduct, std::string& sProdType,
                                            int& nGeoSymPID, std::string& sScale, std::string& sLibDesc) {
  VpfTableReader lht;
  if (!lht.Open(sLibFolder, L"lht")) return false;
  const LONG productType = lht.Field(L"product_type"), scale = lht.Field(L"scale"),
             description = lht.Field(L"description");
  if (!lht.Search(true) || !lht.Next()) return false;
  const std::optional<std::string> type = lht.Text(productType);
  if (!type) {
    FireMessage(Wide("The library of " + lht.name() + " names no product type and is skipped."),
                veskGPMessageTypeWarning);
    return false;
  }
  sScale = lht.Text(scale).value_or(std::string());
  sLibDesc = lht.Text(description).value_or(std::string());

  // The defaults for a product outside the table: its own name, no type and id 0. GetProdType then
  // uses the name as the type.
  sProduct = *type;
  sProdType.clear();
  nGeoSymPID = 0;
  const std::string upper = UpperText(*type);
  for (const auto& entry : c_products) {
    if (upper.compare(0, std::strlen(entry.prefix), entry.prefix) != 0) continue;
    sProduct = entry.product;
    nGeoSymPID = entry.geoSymPID;
    if (std::strstr(entry.prodType, "%d") != nullptr) {
      // The last character is the level: "VMAP1" gives level 1, id 2 and "VMAP Level 1". A letter
      // there reads as 0 in atoi. The text cannot be empty here, since it matched a prefix.
      const int level = std::atoi(type->substr(type->size() - 1).c_str());
      nGeoSymPID = LevelPID(std::strcmp(entry.prefix, "VMAP") == 0, level);
      // An unknown level ends with false, so the library is skipped and not catalogued under a
      // wrong id.
      if (nGeoSymPID == 0) return false;
      char text[32];
      std::snprintf(text, sizeof text, entry.prodType, level);
      sProdType = text;
    } else {
      sProdType = entry.prodType;
    }
    break;
  }
  return true;
}

std::string DataManager::GetProdType(std::string strProduct, std::string strLibrary,
                                     std::string strProdTypeDeterminedSoFar) {
  if (strProduct == "VMAP") return strProdTypeDeterminedSoFar;
  if (strProduct == "DNC") {
    // Upper case makes the prefix tests ignore case: "coa12a" is a coastal library. Another
    // beginning leaves the type as it was.
    const std::string name = UpperText(strLibrary.substr(0, 99));
    if (name.compare(0, 1, "H") == 0) return "DNC Harbor";
    if (name.compare(0, 1, "A") == 0) return "DNC Approach";
    if (name.compare(0, 3, "COA") == 0) return "DNC Coastal";
    if (name.compare(0, 3, "GEN") == 0) return "DNC General";
    return strProdTypeDeterminedSoFar;
  }
  return strProdTypeDeterminedSoFar.empty() ? strProduct : strProdTypeDeterminedSoFar;
}

bool DataManager::ShouldProcessLibrary(const std::string& strProduct, const std::string& strLibrary) {
  // The product tested is the short name set by ProcessLibraryHeaderTable, so UVMAP, which is
  // filed under VMAP, follows the VMAP rule.
  if (strProduct == "VMAP") return !SameText(strLibrary, "rference");
  if (strProduct == "DNC") return !SameText(strLibrary, "browse");
  return true;
}

void DataManager::InitVpfScaleMap() {
  if (!m_ScaleMap.empty()) return;
  // GetMapsetScale uses the digits before the bar, so "250000|0" becomes "250000". The keys must
  // match the product type texts letter for letter, or the lookup misses.
  m_ScaleMap = {
      {L"VMAP Level 0", L"1000000|0"},
      {L"DNC General", L"500000|0"},
      {L"VMAP Level 1", L"250000|0"},
      {L"DNC Coastal", L"100000|0"},
      {L"FFD", L"100000|1"},
      {L"VMAP Level 2", L"50000|0"},
      {L"VITD", L"25000|0"},
      {L"DNC Approach", L"25000|1"},
      {L"DTOP", L"25000|2"},
      {L"MEDS", L"25000|3"},
      {L"UVMAP", L"25000|4"},
      {L"DNC Harbor", L"0|0"},
      {L"LWD", L"0|1"},
  };
}

std::string DataManager::GetMapsetScale(std::string strProdType, std::string strScaleDeterminedSoFar) {
  InitVpfScaleMap();
  if (!strScaleDeterminedSoFar.empty() && strScaleDeterminedSoFar != "0") return strScaleDeterminedSoFar;
  const auto found = m_ScaleMap.find(oxrt::FromUtf8(strProdType));
  // WVS and the TOD levels, for example, have no entry and get "1" when their header gives no
  // scale.
  if (found == m_ScaleMap.end()) return "1";
  const std::wstring& value = found->second;
  return oxrt::ToUtf8(value.substr(0, value.find(L'|')));
}

// ---------------------------------------------------------------------------
// Loading.

HRESULT DataManager::LoadVectorCatalog(BSTR bstrFolder, IFeatureClass* pFC, bool bValidatedCatalog, bool bRecursive,
                                       ITrackCancel* pCancelTracker) {
  FireMessage(IDS_LOADING_CATALOG, veskGPMessageTypeInformative);
  // bValidatedCatalog spares a repeated check for a caller that has already made it. Both refusals
  // come before the edit session starts, so there is nothing to close.
  if ((!bValidatedCatalog && !IsValidVpfCatalog(pFC)) || pFC == nullptr)
    return LoadRefused(L"The table is not a VPF catalog.");
  if (!IsFolder(Narrow(bstrFolder))) return FolderRefused(Narrow(bstrFolder));

  // Not tested here: AddCoverageData requires it, inside the try block, so a missing companion
  // table ends as a failed load with the edit session properly stopped.
  ITablePtr companion = GetAssociatedVpfTable(pFC);
  IDatasetPtr dataset(pFC);
  Require(dataset);
  IWorkspacePtr workspace;
  Check(dataset->get_Workspace(&workspace));
  IWorkspaceEditPtr edit(workspace);
  Require(edit);
  Check(edit->StartEditing(VARIANT_TRUE));
  HRESULT hr = edit->StartEditOperation();
  if (FAILED(hr)) {
    // The session is open by now and has to be closed even though nothing was edited;
    // VARIANT_FALSE ends it without saving.
    edit->StopEditing(VARIANT_FALSE);
    return hr;
  }
  // A failure outside the per-database guard ends the load as a failure; the
  // rows written before it are saved all the same.
  hr = S_OK;
  // No exception may pass this point, because the operation and the session opened above still
  // have to be stopped below.
  try {
    AddCoverageData(bstrFolder, pFC, companion, bRecursive, pCancelTracker);
  } catch (const _com_error& e) {
    // An exception that carries a success code is turned into E_FAIL, or the caller would take the
    // stopped load for a complete one.
    hr = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) FireMessage(IDS_COVERAGES_STOPPED, veskGPMessageTypeError);
  // The operation ends before the session that contains it, and both calls run before any result
  // is looked at. The load's own error is returned first, then a failed save, then the result of
  // the operation.
  const HRESULT hrOperation = edit->StopEditOperation();
  const HRESULT hrSave = edit->StopEditing(VARIANT_TRUE);
  if (FAILED(hr)) return hr;
  if (FAILED(hrSave)) return WriteFailed(hrSave);
  return hrOperation;
}

void DataManager::AddCoverageData(BSTR bstrFolder, IFeatureClass* pFeatureClass, ITable* pCovTable, bool bRecursive,
                                  ITrackCancel* pCancelTracker) {
  Require(pFeatureClass);
  Require(pCovTable);
  IFeatureCursorPtr fcCursor;
  Check(pFeatureClass->Insert(VARIANT_FALSE, &fcCursor));
  Require(fcCursor);
  const LONG iProduct = FieldOf(fcCursor, L"PRODUCT"), iLibrary = FieldOf(fcCursor, L"LIBRARY"),
             iScale = FieldOf(fcCursor, L"SCALE");

  // One buffer serves every companion row, so each of the ten fields is set again for each row; a
  // field left out would carry the value of the row before.
  IRowBufferPtr covBuffer;
  Check(pCovTable->CreateRowBuffer(&covBuffer));
  Require(covBuffer);
  ICursorPtr covCursor;
  Check(pCovTable->Insert(VARIANT_TRUE, &covCursor));
  Require(covCursor);
  const LONG cProduct = FieldOf(covCursor, L"PRODUCT"), cPath = FieldOf(covCursor, L"PATH"),
             cLibrary = FieldOf(covCursor, L"LIBRARY"), cCoverage = FieldOf(covCursor, L"COVERAGE"),
             cFeatCls = FieldOf(covCursor, L"FEAT_CLS"), cCovDesc = FieldOf(covCursor, L"COV_DESC"),
             cFcDesc = FieldOf(covCursor, L"FC_DESC"), cFcType = FieldOf(covCursor, L"FC_TYPE"),
             cGeoSymPID = FieldOf(covCursor, L"GEOSYM_PID"), cFacCodes = FieldOf(covCursor, L"FAC_CODES");

  FireMessage(IDS_SEARCHING_FOLDER, veskGPMessageTypeInformative);
  std::vector<std::string> vDatasets;
  std::string folder = Narrow(bstrFolder);
  // A dht file, the database header table, marks the top folder of a VPF database, so each hit
  // stands for one database.
  std::string pattern = "dht";
  std::vector<std::string> unsearched;
  LocalFileSearch(vDatasets, folder.data(), pattern.data(), _OX_S_GET_FILE | (bRecursive ? _OX_S_RECURSIVE : 0u),
                  pCancelTracker, &unsearched);
  BeginLoad();
  WarnUnsearched(unsearched);

  // Each level asks the tracker when its inner loop ends, so a stop is heard once per level left.
  auto Cancelled = [this](ITrackCancel* tracker) {
    if (KeepGoing(tracker)) return false;
    FireMessage(IDS_CANCELLED, veskGPMessageTypeAbort);
    return true;
  };
  for (const std::string& sDataset : vDatasets) {
    // Declared outside the try block so that the error message can name the library that was being
    // read.
    std::string sLibFolder;
    // The guard encloses one database: an error ends the work on it, and the loop goes on with the
    // next.
    try {
      const size_t slash = sDataset.find_last_of(OS_SEP_CHAR);
      const std::string szLatFile = slash == std::string::npos ? std::string() : sDataset.substr(0, slash + 1);
      std::vector<stLibAttRow> vLibraries;
      ProcessLatFile(szLatFile, vLibraries);
      for (const stLibAttRow& stLib : vLibraries) {
        // Names come from the tables: never a path outside the database folder.
        if (!IsPlainName(stLib.strLibrary)) {
          FireMessage(Wide("The library name \"" + stLib.strLibrary + "\" in " + szLatFile +
                           "lat names no folder of the database and is skipped."),
                      veskGPMessageTypeWarning);
          continue;
        }
        sLibFolder = JoinEntry(szLatFile, stLib.strLibrary);
        FireMessage(Wide(szLatFile), veskGPMessageTypeInformative);
        // The tests that can drop a library come before its first row, so a skipped library leaves
        // nothing behind in either table.
        if (!VerifyGeoReference(sLibFolder)) continue;
        std::string strProduct, strProdType, strScale, strLibDesc;
        int nGeoSymPID = 0;
        if (!ProcessLibraryHeaderTable(sLibFolder, strProduct, strProdType, nGeoSymPID, strScale, strLibDesc)) continue;
        // The order counts: the type needs the product from the header, and the scale needs the
        // final type. A "VMAP Level 1" library without a scale gets 250000.
        strProdType = GetProdType(strProduct, stLib.strLibrary, strProdType);
        strScale = GetMapsetScale(strProdType, strScale);
        if (!ShouldProcessLibrary(strProduct, stLib.strLibrary)) continue;
        int nTileref = -1;
        std::vector<stCovAttRow> vCoverages;
        if (!ProcessCovAttTable(sLibFolder, nTileref, vCoverages)) continue;
        // A library the reader refuses is refused here too, before a row of it
        // is written; the other libraries of the database are still catalogued.
        std::string problem;
        // One coverage with a usable name is enough, since opening a class checks the whole
        // library; hence the break.
        for (const stCovAttRow& coverage : vCoverages) {
          if (!IsPlainName(coverage.strCoverage)) continue;
          problem = LibraryProblem(WithoutTrailingSeparators(szLatFile), stLib.strLibrary, coverage.strCoverage);
          break;
        }
        if (!problem.empty()) {
          FireMessage(Wide(problem), veskGPMessageTypeError);
          continue;
        }

        // The scale has to become a whole number for the field. After a failure the type is set to
        // null by hand, as Clear alone leaves the variant empty.
        CComVariant vScale(Wide(strScale));
        if (FAILED(vScale.ChangeType(VT_I4))) {
          FireMessage(
              Wide("The scale \"" + strScale + "\" of library " + sLibFolder + " is no whole number; null is stored."),
              veskGPMessageTypeWarning);
          vScale.Clear();
          vScale.vt = VT_NULL;
        }
        // A new buffer for each library: one without an extent does not set a shape, and a reused
        // buffer would give it the shape of the library before.
        IFeatureBufferPtr fcBuffer;
        Check(pFeatureClass->CreateFeatureBuffer(&fcBuffer));
        Require(fcBuffer);
        const std::string strPr = strProduct + "$" + strProdType;
        const CComVariant product(Wide(strPr)), library(Wide(stLib.strLibrary));
        fcBuffer->put_Value(iProduct, product);
        fcBuffer->put_Value(iLibrary, library);
        fcBuffer->put_Value(iScale, vScale);
        if (nTileref == -1) {
          AddFromLibAttTable(fcCursor, fcBuffer, stLib);
        } else {
          const stCovAttRow& tileref = vCoverages.at(size_t(nTileref));
          AddFromTileBoundingRects(fcCursor, fcBuffer, JoinEntry(sLibFolder, tileref.strCoverage));
        }

        for (const stCovAttRow& coverage : vCoverages) {
          if (!IsPlainName(coverage.strCoverage)) {
            FireMessage(Wide("The coverage name \"" + coverage.strCoverage + "\" in " + sLibFolder + OS_SEP_STRING +
                             "cat names no folder of the library and is skipped."),
                        veskGPMessageTypeWarning);
            continue;
          }
          std::vector<stFCAttRow> vFCs;
          if (!GetFCInfo(JoinEntry(sLibFolder, coverage.strCoverage), vFCs)) continue;
          int nFCCount = 0;
          for (const stFCAttRow& stFC : vFCs) {
            covBuffer->put_Value(cProduct, product);
            covBuffer->put_Value(cPath, CComVariant(Wide(szLatFile)));
            covBuffer->put_Value(cLibrary, library);
            covBuffer->put_Value(cCoverage, CComVariant(Wide(coverage.strCoverage)));
            covBuffer->put_Value(cFeatCls, TextOrNull(stFC.strFC));
            covBuffer->put_Value(cCovDesc, TextOrNull(coverage.strDesc));
            covBuffer->put_Value(cFcDesc, TextOrNull(stFC.strFCDesc));
            covBuffer->put_Value(cFcType, TextOrNull(stFC.strFCType));
            covBuffer->put_Value(cGeoSymPID, CComVariant(LONG(nGeoSymPID)));
            const std::string fcName = stFC.strFC.value_or(std::string());
            FireMessage(Wide(szLatFile + stLib.strLibrary + ":" + coverage.strCoverage + OS_SEP_STRING + fcName),
                        veskGPMessageTypeInformative);
            CComBSTR codes =
                GetFACCodes(Wide(szLatFile), Wide(stLib.strLibrary + ":" + coverage.strCoverage), Wide(fcName));
            covBuffer->put_Value(cFacCodes, CComVariant(codes));
            CComVariant oid;
            covCursor->InsertRow(covBuffer, &oid);
            // The count starts again for each coverage, so up to 49 rows of one may wait in the
            // cursor until a later flush.
            if (++nFCCount % c_flushRows == 0) covCursor->Flush();
            if (Cancelled(pCancelTracker)) break;
          }
          if (Cancelled(pCancelTracker)) break;
        }
        if (Cancelled(pCancelTracker)) break;
      }
      if (Cancelled(pCancelTracker)) break;
    } catch (...) {
      // Rows inserted before the error stay, and the names of the dataset and the library tell
      // where the work stopped. The library name is empty if the failure came before the first
      // library was reached.
      CComBSTR text(LoadDatasetErrorText().c_str());
      text.Append(L" Dataset:");
      text.Append(Wide(sDataset));
      text.Append(L" Library:");
      text.Append(Wide(sLibFolder));
      FireMessage(text, veskGPMessageTypeError);
    }
  }
  // Writes what the periodic flushes left pending. LoadVectorCatalog stops and saves the edit
  // session after this returns, so the rows have to be handed over here.
  covCursor->Flush();
  fcCursor->Flush();
}
