// Class creation: a new table or feature class made in a store from the
// platform's fields, the store's names and types taken back as the class's
// schema. A creation that fails part way takes away what it made; the caller
// learns the reason of the failure.
#include "postgresrows.h"
#include "tableinternal.h"

#include <cpl_string.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <unordered_set>

namespace gdb {

namespace {

// Whether the files of a shapefile (or of a dBASE table) hold their headers:
// 100 bytes each of the shape files, the length a dBASE header gives.
bool HeadersOnDisk(const std::string& base, bool shapes) {
  auto size = [&](const std::string& extension) {
    struct stat st;
    if (::stat((base + extension).c_str(), &st) == 0 || ::stat((base + Upper(extension)).c_str(), &st) == 0)
      return (long long)st.st_size;
    return -1LL;
  };
  if (shapes && (size(".shp") < 100 || size(".shx") < 100)) return false;
  std::ifstream dbf(base + ".dbf", std::ios::binary);
  if (!dbf) dbf.open(base + ".DBF", std::ios::binary);
  unsigned char header[10] = {};
  if (!dbf.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  const long long length = header[8] | header[9] << 8;
  return length > 32 && size(".dbf") >= length;
}

}  // namespace

HRESULT CreateClass(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& rawName, IFields* fields,
                    IUID* clsid, IUID* extclsid, bool featureClass, veskFeatureType ftype,
                    const std::string& shapeFieldName, const std::string& featureDataset, IUnknown** out) {
  *out = nullptr;
  if (!fields) return E_POINTER;
  std::string name = Trim(rawName);
  std::string what = std::string(featureClass ? "Feature class '" : "Table '") + name + "' in '" + store->path() + "'";
  if (store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, what + ": the workspace is read-only");
  if (store->kind() == WsKind::Shapefile) {
    std::string low = Lower(name);
    if (low.size() > 4 && (low.compare(low.size() - 4, 4, ".shp") == 0 || low.compare(low.size() - 4, 4, ".dbf") == 0))
      name = name.substr(0, name.size() - 4);
  }
  if (name.empty()) return Fail(VESK_E_GDB_INVALID_NAME, "A new dataset needs a name");
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || (store->kind() != WsKind::Shapefile && c == '.'))
      return Fail(VESK_E_GDB_INVALID_NAME, what + ": the name holds the character '" + std::string(1, c) + "'");
  // GDAL names a shapefile's files with these characters changed: another
  // file than the one asked for would be written, or replaced.
  if (store->kind() == WsKind::Shapefile) {
    const std::string files = CPLLaunderForFilename(name.c_str(), nullptr);
    for (size_t i = 0; i < name.size() && i < files.size(); ++i)
      if (name[i] != files[i])
        return Fail(VESK_E_GDB_INVALID_NAME,
                    what + ": a shapefile's name cannot hold the character '" + std::string(1, name[i]) + "'");
  }
  if (ReservedTableName(store->kind(), name))
    return Fail(VESK_E_GDB_INVALID_NAME, what + ": the name is reserved for the store's own tables");
  if (IEquals(name, Store::ItemsTable()) || store->Layer(name))
    return Fail(VESK_E_GDB_DATASET_EXISTS, what + " exists already");
  if (!featureDataset.empty() && !store->HasItems())
    return Fail(E_NOTIMPL, what + ": this workspace holds no feature datasets");

  ClassSchema s;
  s.name = name;
  s.featureClass = featureClass;
  s.featureType = ftype;
  s.clsid = UidText(clsid);
  s.extclsid = UidText(extclsid);
  s.featureDataset = featureDataset;
  LONG n = 0;
  fields->get_FieldCount(&n);
  std::string oidName, shapeName;
  std::vector<FieldSpec> planned;
  std::unordered_set<std::string> plannedNames;  // folded: wide tables are checked in linear time
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IField> f;
    fields->get_Field(i, &f);
    if (!f) return Fail(E_INVALIDARG, what + ": field " + std::to_string(i) + " is missing");
    FieldSpec fieldSpec;
    HRESULT hr = FieldSpecFrom(f, &fieldSpec);
    if (FAILED(hr)) return hr;
    if (Trim(fieldSpec.name).empty())
      return Fail(VESK_E_GDB_INVALID_NAME, what + ": field " + std::to_string(i) + " has no name");
    if (!plannedNames.insert(Lower(fieldSpec.name)).second)
      return Fail(VESK_E_GDB_INVALID_FIELD, what + ": the field name '" + fieldSpec.name + "' is used twice");
    if (fieldSpec.type == veskFieldTypeOID) {
      if (!oidName.empty()) return Fail(VESK_E_GDB_INVALID_FIELD, what + ": more than one object identifier field");
      oidName = fieldSpec.name;
    }
    if (fieldSpec.type == veskFieldTypeGeometry) {
      if (!featureClass) return Fail(VESK_E_GDB_INVALID_FIELD, what + ": a table holds no shape field");
      if (!shapeName.empty()) return Fail(VESK_E_GDB_INVALID_FIELD, what + ": more than one shape field");
      shapeName = fieldSpec.name;
      if (!fieldSpec.geometryDef)
        return Fail(VESK_E_GDB_INVALID_FIELD,
                    what + ": the shape field '" + fieldSpec.name + "' has no geometry definition");
      GeomSpecFrom(fieldSpec.geometryDef, &s.geom);
    }
    planned.push_back(fieldSpec);
  }
  if (featureClass) {
    if (shapeName.empty()) return Fail(VESK_E_GDB_INVALID_FIELD, what + ": no shape field among the fields");
    if (!shapeFieldName.empty() && !IEquals(shapeFieldName, shapeName))
      return Fail(VESK_E_GDB_INVALID_FIELD,
                  what + ": the shape field '" + shapeFieldName + "' is not among the fields");
    switch (s.geom.type) {
      case veskGeometryPoint:
      case veskGeometryMultipoint:
      case veskGeometryPolyline:
      case veskGeometryPolygon: break;
      default:
        return Fail(VESK_E_GDB_INVALID_GEOMETRY,
                    what + ": shape type " + std::to_string(int(s.geom.type)) + " cannot be stored");
    }
  }

  if (store->kind() == WsKind::Shapefile) {
    HRESULT hr = MakeRoomForTableFiles(store->path(), name, featureClass, what);
    if (FAILED(hr)) return hr;
  }

  // A file geodatabase's new table and its entries in the system tables go
  // in as one change, with its schema details: a kill leaves none of them.
  if (HRESULT hr = store->BeginChanges(name); FAILED(hr)) return hr;

  SchemaTransaction batch(*store);
  // A GeoPackage whose transaction could not begin (another program writing
  // it for longer than the wait) gets nothing made: the reason is the thread's.
  if (store->kind() == WsKind::Personal && store->transactional() && !store->readOnly() && store->depth() == 0)
    return VESK_E_GDB_SCHEMA_LOCK_CONFLICT;
  QuietGdal quiet;
  CPLStringList options;
  if (store->kind() != WsKind::Shapefile && !oidName.empty()) options.SetNameValue("FID", oidName.c_str());
  if (featureClass && store->kind() != WsKind::Shapefile) options.SetNameValue("GEOMETRY_NAME", shapeName.c_str());
  if (store->kind() == WsKind::FileGDB && !featureDataset.empty())
    options.SetNameValue("FEATURE_DATASET", featureDataset.c_str());
  if (store->kind() == WsKind::Personal) options.SetNameValue("SPATIAL_INDEX", "YES");
  // Dates hold no zone: a file geodatabase marked as keeping them in UTC
  // would have them read in each reader's own zone.
  if (store->kind() == WsKind::FileGDB) options.SetNameValue("TIME_IN_UTC", "NO");
  // Text in any script: a new dBASE table is UTF-8, with a .cpg saying so.
  if (store->kind() == WsKind::Shapefile) options.SetNameValue("ENCODING", "UTF-8");
  if (store->kind() == WsKind::Postgres) {
    HRESULT hr = PostgresClassRules(*store, s.geom, featureClass, &options);
    if (FAILED(hr)) return hr;
  }
  // The files of a folder's new table that are not there yet: those a
  // rollback of the transaction making it may remove again.
  std::vector<std::string> making;
  if (store->kind() == WsKind::Shapefile)
    for (const char* tail : {".shp", ".shx", ".dbf", ".prj", ".cpg"}) {
      struct stat st;
      const std::string path = store->path() + "/" + name + tail;
      if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) making.push_back(path);
    }
  SrsPtr srs = featureClass ? OgrSrs(s.geom.sr) : nullptr;
  OGRwkbGeometryType gt = featureClass ? OgrGeometryType(s.geom) : wkbNone;
  OGRLayerH layer = GDALDatasetCreateLayer(store->ds(), name.c_str(), srs.get(), gt, options.List());
  srs.reset();
  if (!layer) return Fail(VESK_E_GDB_STORE_FAILED, what + " cannot be created: " + GdalError());
  store->Wrote(OGR_L_GetName(layer));
  for (const auto& fieldSpec : planned) {
    if (fieldSpec.type == veskFieldTypeOID || fieldSpec.type == veskFieldTypeGeometry) continue;
    OGRFieldDefnH d = nullptr;
    HRESULT hr = OgrFieldFor(store->kind(), fieldSpec, name, &d);
    OGRErr err = OGRERR_NONE;
    if (SUCCEEDED(hr)) {
      err = OGR_L_CreateField(layer, d, FALSE);
      OGR_Fld_Destroy(d);
    }
    if (FAILED(hr) || err != OGRERR_NONE) {
      std::string why = FAILED(hr) ? "" : GdalError();
      store->DeleteLayer(name);
      if (FAILED(hr)) return hr;
      return Fail(VESK_E_GDB_INVALID_FIELD, what + ": field '" + fieldSpec.name + "' cannot be created: " + why);
    }
  }
  // In the words the field checker's callers report a renaming with.
  for (const auto& fieldSpec : planned)
    if (!fieldSpec.renamedFrom.empty()) Warn(fieldSpec.renamedFrom + " is renamed " + fieldSpec.name + ".");
  // A GeoPackage's table is made now, its spatial index in one pass once the
  // rows are in (as the layer is synced): one made here is kept up row by row.
  if (store->kind() == WsKind::Personal)
    OGR_L_ResetReading(layer);
  else
    OGR_L_SyncToDisk(layer);
  if (store->kind() == WsKind::Shapefile) {
    // GDAL writes a new dBASE table's header only as it closes the table or
    // writes its first record: reopened, the store leaves a class that opens
    // as made, also when nothing more is written to it.
    const std::string made = OGR_L_GetName(layer);
    std::string why;
    store->Reopen(&why);
    layer = store->Layer(made);
    if (!layer || !HeadersOnDisk(store->path() + "/" + made, featureClass)) {
      if (layer) store->DeleteLayer(made);
      return Fail(VESK_E_GDB_STORE_FAILED, what + " cannot be created: " + (why.empty() ? GdalError() : why));
    }
    if (made == name) store->MadeInTransaction(made, making);
  }
  // An enterprise store creates the table on first use: now, outside any edit session.
  if (store->kind() == WsKind::Postgres) OGR_L_ResetReading(layer);
  // What a creation that fails from here on made is taken away again; the
  // caller learns the reason of the failure, not of the removal.
  auto undo = [&](HRESULT failed) {
    CComPtr<IErrorInfo> reason;
    GetErrorInfo(0, &reason);
    if (store->HasItems()) store->DeleteItem(name);
    store->DeleteLayer(name);
    SetErrorInfo(0, reason);
    return failed;
  };
  if (store->kind() == WsKind::Postgres) {
    std::vector<std::string> dates;
    for (const auto& fieldSpec : planned)
      if (fieldSpec.type == veskFieldTypeDate) dates.push_back(fieldSpec.name);
    if (HRESULT hr = DatesWithoutZone(*store, layer, dates, what); FAILED(hr)) return undo(hr);
  }
  // The store may have changed names (length limits); keep the platform's view.
  ClassSchema stored;
  HRESULT hr = ReadSchema(*store, layer, &stored);
  if (FAILED(hr)) return undo(hr);
  stored.featureType = s.featureType;
  stored.clsid = s.clsid;
  stored.extclsid = s.extclsid;
  stored.featureDataset = s.featureDataset;
  stored.geom.avgPoints = s.geom.avgPoints;
  stored.geom.gridCount = s.geom.gridCount;
  for (int i = 0; i < 3; ++i) stored.geom.grid[i] = s.geom.grid[i];
  if (s.geom.sr) stored.geom.sr = s.geom.sr;
  std::vector<FieldSpec> ordered;
  size_t attr = 0;
  std::vector<FieldSpec> attrs;
  for (auto& f : stored.fields)
    if (f.ogrIndex >= 0) attrs.push_back(f);
  for (const auto& fieldSpec : planned) {
    if (fieldSpec.type == veskFieldTypeOID) {
      FieldSpec f = stored.fields[size_t(stored.oidIndex)];
      if (store->kind() != WsKind::Shapefile) f.name = fieldSpec.name;
      ordered.push_back(f);
    } else if (fieldSpec.type == veskFieldTypeGeometry) {
      ordered.push_back(stored.fields[size_t(stored.shapeIndex)]);
    } else if (attr < attrs.size()) {
      FieldSpec f = attrs[attr++];
      if (f.type == veskFieldTypeString || f.type == veskFieldTypeInteger || f.type == veskFieldTypeDouble ||
          f.type == fieldSpec.type)
        f.type = fieldSpec.type;
      f.alias = fieldSpec.alias;
      ordered.push_back(f);
    }
  }
  if (oidName.empty() && store->kind() == WsKind::Shapefile) ordered.insert(ordered.begin(), stored.fields[0]);
  stored.fields = ordered;
  stored.oidIndex = stored.shapeIndex = -1;
  for (size_t i = 0; i < stored.fields.size(); ++i) {
    if (stored.fields[i].type == veskFieldTypeOID && stored.oidIndex < 0) stored.oidIndex = int(i);
    if (stored.fields[i].type == veskFieldTypeGeometry && stored.shapeIndex < 0) stored.shapeIndex = int(i);
  }
  if (store->HasItems()) {
    ItemRecord rec;
    rec.name = stored.name;
    rec.kind = featureClass ? "FeatureClass" : "Table";
    rec.parent = featureDataset;
    rec.def = SchemaToXml(stored);
    hr = store->PutItem(rec);
    if (FAILED(hr)) {
      store->DeleteLayer(name);
      return hr;
    }
  }
  hr = OpenTableObject(store, ws, stored.name, featureClass, out);
  if (FAILED(hr)) return undo(hr);
  hr = batch.Commit();
  if (FAILED(hr)) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

}  // namespace gdb
