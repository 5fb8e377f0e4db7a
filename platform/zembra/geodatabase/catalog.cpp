// Raster catalogs. A catalog is a feature class of the store whose raster
// field is held as a blob (a managed raster, copied into a compressed GeoTIFF
// after the row's storage definition) or as text (the path of a referenced
// raster). A record beside the table names the raster field, keeps whether it
// is managed and keeps the band statistics of each row's raster.
#include "catalog.h"
#include "raster.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_api.h>

#include <atomic>
#include <sstream>

namespace gdb {

namespace {

// Lower-cased, so a catalog's record is found however the caller spells the table's name. GetInfo,
// PutInfo and the clean-up in CreateRasterCatalogIn must all go through it, or they would look for
// different records.
std::string RecordName(const std::string& table) { return "raster catalog:" + Lower(table); }

// The record in parsed form. The first three members are "key=value" lines in the record's def,
// and the statistics are one line per row in its doc. Both are split at line ends, so no name or
// statistics text may hold a line break.
struct CatalogInfo {
  std::string rasterField, shapeField;
  bool managed = false;
  std::map<LONG, std::string> stats;  // by row: band statistics as text
};

// Fills *info without clearing it first, so callers pass a fresh one. False means the table is no
// catalog: the store keeps no items, the record is missing or of another kind, or it names no
// raster field.
bool GetInfo(Store& store, const std::string& table, CatalogInfo* info) {
  if (!store.HasItems()) return false;
  ItemRecord r;
  if (!store.GetItem(RecordName(table), &r) || r.kind != "RasterCatalog") return false;
  std::istringstream def(r.def);
  std::string line;
  while (std::getline(def, line)) {
    // The split is at the first '=', so a value may itself hold one. Lines without '=' and unknown
    // keys are passed over.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "raster") info->rasterField = v;
    if (k == "shape") info->shapeField = v;
    if (k == "managed") info->managed = v == "1";
  }
  std::istringstream doc(r.doc);
  while (std::getline(doc, line)) {
    size_t tab = line.find('\t');
    // atol stops at the tab: "12", a tab and "abc" give row 12 the text "abc".
    if (tab != std::string::npos) info->stats[LONG(std::atol(line.c_str()))] = line.substr(tab + 1);
  }
  return !info->rasterField.empty();
}

// Builds the whole record from info, statistics included. A caller changing one part must start
// from what GetInfo just read, or the rest is lost.
HRESULT PutInfo(Store& store, const std::string& table, const CatalogInfo& info) {
  ItemRecord r;
  r.name = RecordName(table);
  r.kind = "RasterCatalog";
  r.def =
      "raster=" + info.rasterField + "\nshape=" + info.shapeField + "\nmanaged=" + (info.managed ? "1" : "0") + "\n";
  for (const auto& [oid, text] : info.stats) r.doc += std::to_string(oid) + "\t" + text + "\n";
  return store.PutItem(r);
}

// Shared by ManagedBytes and OpenManaged, which put their files in the same in-memory folder. The
// atomic increment gives threads working at once different names.
std::atomic<unsigned> g_memCounter{0};

// A managed raster: the source copied into an in-memory GeoTIFF after the
// storage definition, answered as bytes.
HRESULT ManagedBytes(RasterFile& src, IRasterStorageDef* def, std::vector<GByte>* out, const std::string& what) {
  // These values stand when the raster came without a storage definition: DEFLATE, tiles of 128 by
  // 128 and no pyramids.
  LONG compression = 1, tileW = 128, tileH = 128, level = 0, resample = 0;
  if (def) {
    def->get_CompressionType(&compression);
    def->get_TileWidth(&tileW);
    def->get_TileHeight(&tileH);
    def->get_PyramidLevel(&level);
    def->get_PyramidResampleType(&resample);
  }
  // TIFF tile sides must be multiples of 16, so the size is rounded up, to 16 at least: 100
  // becomes 112, 128 stays and 0 becomes 16.
  auto block = [](LONG v) { return std::to_string(std::max<LONG>(16, (v + 15) / 16 * 16)); };
  std::string mem = "/vsimem/veskraster/" + std::to_string(++g_memCounter) + ".tif";
  CPLStringList opts;
  opts.AddNameValue("TILED", "YES");
  opts.AddNameValue("BLOCKXSIZE", block(tileW).c_str());
  opts.AddNameValue("BLOCKYSIZE", block(tileH).c_str());
  if (compression == 1) opts.AddNameValue("COMPRESS", "DEFLATE");
  QuietGdal quiet;
  GDALDriverH tiff = GDALGetDriverByName("GTiff");
  DatasetPtr copy;
  {
    // The source dataset may be in use through other objects, and a GDAL dataset must not be used
    // by two threads at once. The lock covers the copying; the pyramids below are built on the
    // private copy and need none.
    std::lock_guard<std::mutex> g(src.mutex);
    if (tiff) copy.reset(GDALCreateCopy(tiff, mem.c_str(), src.ds, FALSE, opts.List(), nullptr, nullptr));
  }
  if (!copy)
    return Fail(VESK_E_GDB_STORE_FAILED, what + ": the raster '" + src.path + "' cannot be copied: " + GdalError());
  // The path travels inside the GeoTIFF, so that OpenManaged can give the raster its source's path
  // rather than an in-memory name.
  GDALSetMetadataItem(copy.get(), "VESK_SOURCE", src.path.c_str(), nullptr);
  // Zero builds no pyramids, a positive level builds at most that many, and a negative one goes on
  // until a level fits into one tile.
  if (level != 0) {
    std::vector<int> levels;
    int xs = GDALGetRasterXSize(copy.get()), ys = GDALGetRasterYSize(copy.get());
    // Factors double from 2 while both sides keep at least one pixel. For 1000 by 1000 pixels,
    // tiles of 128 and level -1 they are 2, 4 and 8, since 1000 / 8 = 125 fits a tile; with level
    // 2 they are 2 and 4.
    for (int f = 2; (level < 0 || int(levels.size()) < level) && (xs / f >= 1 && ys / f >= 1); f *= 2) {
      levels.push_back(f);
      if (level < 0 && xs / f <= tileW && ys / f <= tileH) break;
    }
    const char* how = resample == 1 ? "BILINEAR" : resample == 2 ? "CUBIC" : "NEAREST";
    if (!levels.empty() && GDALBuildOverviews(copy.get(), how, int(levels.size()), levels.data(), 0, nullptr, nullptr,
                                              nullptr) != CE_None) {
      // Taken before the dataset is closed, because closing it may replace GDAL's last error.
      std::string why = GdalError();
      copy.reset();
      VSIUnlink(mem.c_str());
      return Fail(VESK_E_GDB_STORE_FAILED, what + ": no pyramids for '" + src.path + "': " + why);
    }
  }
  // Closing writes out what GDAL still holds of the GeoTIFF. Bytes taken before this could be an
  // incomplete file.
  copy.reset();
  vsi_l_offset n = 0;
  // FALSE leaves the buffer with the in-memory file, so the bytes are copied out before VSIUnlink
  // frees them.
  GByte* bytes = VSIGetMemFileBuffer(mem.c_str(), &n, FALSE);
  if (bytes) out->assign(bytes, bytes + n);
  VSIUnlink(mem.c_str());
  if (!bytes) return Fail(VESK_E_GDB_STORE_FAILED, what + ": the raster '" + src.path + "' cannot be copied");
  return S_OK;
}

// The raster of a value: an IRasterValue (with its storage definition) or a
// raster dataset itself.
HRESULT RasterOfValue(const VARIANT& v, IRasterDataset** ds, IRasterStorageDef** def) {
  // A VT_NULL or VT_EMPTY variant is refused here as well, which WriteRasterCell reports as a type
  // mismatch.
  if ((v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) || !v.punkVal) return E_INVALIDARG;
  CComQIPtr<IRasterValue> value(v.punkVal);
  // S_OK does not promise a dataset: a raster value may hold none, and WriteRasterCell then sets
  // the cell to null. For a bare dataset, *def is left as the caller set it.
  if (value) {
    value->get_RasterDataset(ds);
    value->get_RasterStorageDef(def);
    return S_OK;
  }
  CComQIPtr<IRasterDataset> d(v.punkVal);
  if (!d) return E_INVALIDARG;
  *ds = d.Detach();
  return S_OK;
}

// The raster's extent as a polygon in the reference of the feature's shape.
OGRGeometryH Footprint(OGRFeatureH f, RasterFile& file) {
  // The caller owns the geometry returned. Null means the extent could not be found or
  // transformed, and WriteRasterCell then leaves the feature's shape alone.
  OGREnvelope e;
  OGRSpatialReferenceH rawSrs = nullptr;
  if (!RasterExtent(file, &e, &rawSrs)) return nullptr;
  SrsPtr srs(rawSrs);
  OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
  OGR_G_AddPoint_2D(ring, e.MinX, e.MinY);
  OGR_G_AddPoint_2D(ring, e.MinX, e.MaxY);
  OGR_G_AddPoint_2D(ring, e.MaxX, e.MaxY);
  OGR_G_AddPoint_2D(ring, e.MaxX, e.MinY);
  OGR_G_AddPoint_2D(ring, e.MinX, e.MinY);
  GeometryPtr poly(OGR_G_CreateGeometry(wkbPolygon));
  // The polygon takes the ring over, so the ring is not freed on its own.
  OGR_G_AddGeometryDirectly(poly.get(), ring);
  // Without a geometry column, or where either reference is unknown, the corners stay in the
  // raster's own coordinates.
  OGRGeomFieldDefnH gfd = OGR_F_GetGeomFieldCount(f) > 0 ? OGR_F_GetGeomFieldDefnRef(f, 0) : nullptr;
  OGRSpatialReferenceH target = gfd ? OGR_GFld_GetSpatialRef(gfd) : nullptr;
  if (srs && target && !OSRIsSame(srs.get(), target)) {
    // Clones, because the axis order is changed next and the target belongs to the feature's
    // definition. The traditional order puts x (longitude) first, as in the envelope; without it a
    // geographic reference may expect latitude first and swap the corners.
    SrsPtr a(OSRClone(srs.get())), b(OSRClone(target));
    OSRSetAxisMappingStrategy(a.get(), OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(b.get(), OAMS_TRADITIONAL_GIS_ORDER);
    TransformPtr ct(OCTNewCoordinateTransformation(a.get(), b.get()));
    // Edges bend in another reference: follow them with more points.
    OGR_G_Segmentize(poly.get(), std::max(e.MaxX - e.MinX, e.MaxY - e.MinY) / 16);
    if (!ct || OGR_G_Transform(poly.get(), ct.get()) != OGRERR_NONE) return nullptr;
  }
  // The shape column's own type (a store may keep polygons as multipolygons).
  if (gfd && wkbFlatten(OGR_GFld_GetType(gfd)) != wkbUnknown)
    return OGR_G_ForceTo(poly.release(), wkbFlatten(OGR_GFld_GetType(gfd)), nullptr);
  return poly.release();
}

// The way back from ManagedBytes: the blob becomes an in-memory file opened read-only. n must be
// above zero, which ReadRasterCell checks. memPath keeps the in-memory name apart, since path may
// be the source's.
HRESULT OpenManaged(const GByte* bytes, int n, std::shared_ptr<RasterFile>* out) {
  std::string mem = "/vsimem/veskraster/" + std::to_string(++g_memCounter) + ".tif";
  // A copy of its own, because the bytes belong to the feature while the dataset may outlive it.
  // It comes from VSIMalloc because TRUE below hands it to the in-memory file, which frees it when
  // unlinked.
  GByte* copy = static_cast<GByte*>(VSIMalloc(size_t(n)));
  if (!copy) return E_OUTOFMEMORY;
  memcpy(copy, bytes, size_t(n));
  VSIFCloseL(VSIFileFromMemBuffer(mem.c_str(), copy, vsi_l_offset(n), TRUE));
  QuietGdal quiet;
  GDALDatasetH ds = GDALOpenEx(mem.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) {
    VSIUnlink(mem.c_str());
    return Fail(VESK_E_GDB_NOT_A_RASTER, "A raster kept in a catalog cannot be read: " + GdalError());
  }
  auto file = std::make_shared<RasterFile>();
  const char* source = GDALGetMetadataItem(ds, "VESK_SOURCE", nullptr);
  file->path = source ? source : mem;
  file->ds = ds;
  file->memPath = mem;
  *out = file;
  return S_OK;
}

// ---------------------------------------------------------------------------
template <class Interface>
class TearOff : public Interface {
 public:
  // Answers one interface itself and passes every other request, IUnknown included, to the owner,
  // so that both count as one COM object. It holds a strong reference to the owner; an owner that
  // kept one to it in turn would never be freed.
  TearOff(IUnknown* owner, std::shared_ptr<Store> store, std::string table)
      : m_owner(owner), m_store(std::move(store)), m_table(std::move(table)) {}
  virtual ~TearOff() = default;
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (InlineIsEqualGUID(riid, __uuidof(Interface))) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return m_owner->QueryInterface(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return ULONG(InterlockedIncrement(&m_ref)); }
  STDMETHOD_(ULONG, Release)() override {
    LONG r = InterlockedDecrement(&m_ref);
    if (r == 0) delete this;
    return ULONG(r);
  }

 protected:
  // Read from the store at each call, so changes to the record show at once. Where the record is
  // gone the result is empty.
  CatalogInfo Info() {
    CatalogInfo info;
    GetInfo(*m_store, m_table, &info);
    return info;
  }
  // Starts at one, the reference that CatalogTearOff and CatalogItemTearOff hand to their caller
  // without an AddRef.
  LONG m_ref = 1;
  CComPtr<IUnknown> m_owner;
  std::shared_ptr<Store> m_store;
  std::string m_table;
};

class CatalogObject : public TearOff<IRasterCatalog> {
 public:
  using TearOff::TearOff;
  STDMETHOD(get_RasterFieldIndex)(LONG* i) override {
    if (!i) return E_POINTER;
    CComQIPtr<IClass> c(m_owner);
    *i = -1;
    return c ? c->FindField(CComBSTR(Wide(Info().rasterField).c_str()), i) : E_NOINTERFACE;
  }
  STDMETHOD(get_RasterFieldName)(BSTR* n) override { return OutText(n, Info().rasterField); }
  STDMETHOD(get_ShapeFieldName)(BSTR* n) override { return OutText(n, Info().shapeField); }
};

class CatalogItemObject : public TearOff<IRasterCatalogItem> {
 public:
  using TearOff::TearOff;
  // Takes the raster from the row's own value, then ties its RasterFile to the catalog's record:
  // statistics stored for the row are loaded, and a callback is set that stores new ones.
  STDMETHOD(get_RasterDataset)(IRasterDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CatalogInfo info = Info();
    CComQIPtr<IRow> row(m_owner);
    if (!row) return E_NOINTERFACE;
    CComPtr<IFields> fields;
    row->get_Fields(&fields);
    LONG idx = -1;
    if (fields) fields->FindField(CComBSTR(Wide(info.rasterField).c_str()), &idx);
    LONG oid = -1;
    row->get_OID(&oid);
    CComVariant v;
    if (idx < 0 || FAILED(row->get_Value(idx, &v))) return E_FAIL;
    // ReadRasterCell gives VT_NULL both for an empty cell and for a raster that cannot be opened,
    // so this error covers the two cases.
    if ((v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) || !v.punkVal)
      return Fail(VESK_E_GDB_NO_RASTER,
                  "Row " + std::to_string(oid) + " of raster catalog '" + m_table + "' holds no raster",
                  IID_IRasterCatalogItem);
    CComQIPtr<IRasterDataset> ds(v.punkVal);
    if (!ds) return E_FAIL;
    std::shared_ptr<RasterFile> file = RasterFileOf(ds);
    // Statistics are kept by row identifier, so a row without one neither loads nor stores any.
    if (file && oid >= 0) {
      auto it = info.stats.find(oid);
      if (it != info.stats.end()) {
        std::lock_guard<std::mutex> g(file->mutex);
        file->stats = StatsFromText(it->second);
      }
      std::shared_ptr<Store> store = m_store;
      std::string table = m_table;
      // The catalog keeps the statistics of its rows in its own record.
      file->keepStats = [store, table, oid](RasterFile& f) {
        // The record is read again here, so that statistics stored meanwhile for other rows are
        // not overwritten with an old copy. Store, table and row are captured by value, as the
        // callback may outlive this object.
        CatalogInfo now;
        if (!GetInfo(*store, table, &now)) return;
        {
          // Whoever calls keepStats must not hold the file's mutex, which cannot be locked twice
          // by one thread. It is released before the record is written.
          std::lock_guard<std::mutex> g(f.mutex);
          now.stats[oid] = StatsToText(f.stats);
        }
        PutInfo(*store, table, now);
      };
    }
    *out = ds.Detach();
    return S_OK;
  }
  // Answers the shape stored with the row, as WriteRasterCell or a later edit left it; nothing is
  // computed from the raster here.
  STDMETHOD(get_Footprint)(IGeometry** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComQIPtr<IFeature> f(m_owner);
    if (!f) return E_NOINTERFACE;
    return f->get_Shape(out);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
bool IsRasterCatalog(Store& store, const std::string& table) {
  CatalogInfo info;
  return GetInfo(store, table, &info);
}

// The store's own column is a blob or text; this makes the schema show it as a raster field. A
// record whose field is not in the table still marks the class as a catalog, but changes no field.
void ApplyRasterCatalog(Store& store, ClassSchema* s) {
  CatalogInfo info;
  if (!GetInfo(store, s->name, &info)) return;
  s->featureType = veskFTRasterCatalogItem;
  int i = s->FindField(info.rasterField);
  if (i < 0) return;
  FieldSpec& f = s->fields[size_t(i)];
  f.type = veskFieldTypeRaster;
  f.length = 0;
  CComPtr<IRasterDef> def;
  // WriteRasterCell reads the managed flag from this definition to choose between storing bytes
  // and storing a path.
  if (SUCCEEDED(def.CoCreateInstance(CLSID_RasterDef))) {
    def->put_Description(CComBSTR(L"Raster Catalog"));
    def->put_IsManaged(VB(info.managed));
    if (s->geom.sr) def->putref_SpatialReference(s->geom.sr);
    f.rasterDef = def;
  }
}

// A cell that is empty or whose raster cannot be opened answers VT_NULL with S_OK, so one lost
// raster does not stop the reading of a table. The variant's type is set without clearing it, so
// *v must hold nothing that needs freeing.
HRESULT ReadRasterCell(OGRFeatureH f, const FieldSpec& field, VARIANT* v) {
  int i = field.ogrIndex;
  v->vt = VT_NULL;
  if (i < 0 || !OGR_F_IsFieldSetAndNotNull(f, i)) return S_OK;
  std::shared_ptr<RasterFile> file;
  HRESULT hr;
  // The column's stored type decides, not the managed flag: a binary column holds a GeoTIFF,
  // another one a path.
  if (OGR_Fld_GetType(OGR_F_GetFieldDefnRef(f, i)) == OFTBinary) {
    int n = 0;
    GByte* bytes = OGR_F_GetFieldAsBinary(f, i, &n);
    hr = n > 0 ? OpenManaged(bytes, n, &file) : S_FALSE;
  } else {
    hr = OpenRasterFile(OGR_F_GetFieldAsString(f, i), &file);
  }
  if (hr != S_OK) return S_OK;  // a raster gone missing reads as none
  CComPtr<IRasterDataset> ds;
  if (FAILED(MakeRasterDataset(file, &ds))) return S_OK;
  v->vt = VT_UNKNOWN;
  v->punkVal = ds.Detach();
  return S_OK;
}

// Changes the feature in memory and leaves storing it to the caller. The raster's bytes are made
// before the feature is touched, so a failed copy leaves it as it was. Setting the cell to null
// keeps the shape.
HRESULT WriteRasterCell(OGRFeatureH f, const FieldSpec& field, const VARIANT& v, const std::string& table) {
  std::string what = "'" + table + "', field '" + field.name + "'";
  CComPtr<IRasterDataset> ds;
  CComPtr<IRasterStorageDef> def;
  if (FAILED(RasterOfValue(v, &ds, &def)))
    return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH, what + ": a raster value or raster dataset is expected",
                IID_IRowBuffer);
  int i = field.ogrIndex;
  if (!ds) {
    OGR_F_SetFieldNull(f, i);
    return S_OK;
  }
  std::shared_ptr<RasterFile> file = RasterFileOf(ds);
  if (!file)
    return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH, what + ": the raster is not one of this platform", IID_IRowBuffer);
  bool managed = false;
  if (field.rasterDef) {
    VARIANT_BOOL m = VARIANT_FALSE;
    field.rasterDef->get_IsManaged(&m);
    managed = IsTrue(m);
  }
  if (managed) {
    std::vector<GByte> bytes;
    HRESULT hr = ManagedBytes(*file, def, &bytes, what);
    if (FAILED(hr)) return hr;
    OGR_F_SetFieldBinary(f, i, int(bytes.size()), bytes.data());
  } else {
    // Just the path is stored, so the raster must stay where it is for ReadRasterCell to open it
    // later.
    OGR_F_SetFieldString(f, i, file->path.c_str());
  }
  // The feature takes the polygon over, so it is not freed here.
  if (OGRGeometryH poly = Footprint(f, *file)) OGR_F_SetGeometryDirectly(f, poly);
  return S_OK;
}

HRESULT CatalogTearOff(IUnknown* owner, const std::shared_ptr<Store>& store, const std::string& table, void** ppv) {
  *ppv = nullptr;
  if (!IsRasterCatalog(*store, table)) return E_NOINTERFACE;
  *ppv = static_cast<IRasterCatalog*>(new CatalogObject(owner, store, table));
  return S_OK;
}

HRESULT CatalogItemTearOff(IUnknown* owner, const std::shared_ptr<Store>& store, const std::string& table, void** ppv) {
  *ppv = nullptr;
  if (!IsRasterCatalog(*store, table)) return E_NOINTERFACE;
  *ppv = static_cast<IRasterCatalogItem*>(new CatalogItemObject(owner, store, table));
  return S_OK;
}

// Checks the fields, translates the raster field into the column the store will hold, then writes
// the record and creates the class in one schema batch. The name is qualified first, so that the
// record and later lookups agree on it.
HRESULT CreateRasterCatalogIn(const std::shared_ptr<Store>& store, IWorkspace* ws, BSTR name, IFields* fields,
                              BSTR shapeField, BSTR rasterField, IRasterCatalog** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string n = store->QualifiedName(Trim(Utf8(name))), shape = Utf8(shapeField), raster = Utf8(rasterField);
  std::string what = "Raster catalog '" + n + "' in '" + store->path() + "'";
  if (!store->HasItems())
    return Fail(E_NOTIMPL, what + ": raster catalogs are kept in geodatabases only", IID_IRasterWorkspaceEx);
  if (!fields) return Fail(E_POINTER, what + ": no fields given", IID_IRasterWorkspaceEx);
  if (shape.empty() || raster.empty())
    return Fail(E_INVALIDARG, what + ": the shape and raster fields must be named", IID_IRasterWorkspaceEx);
  // The raster field becomes a blob (managed) or a path (referenced) in the store.
  CComPtr<IFieldsEdit> copy;
  HRESULT hr = copy.CoCreateInstance(CLSID_Fields);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  fields->get_FieldCount(&count);
  bool haveRaster = false, haveShape = false, managed = false;
  for (LONG k = 0; k < count; ++k) {
    CComPtr<IField> f;
    fields->get_Field(k, &f);
    if (!f) continue;
    CComBSTR fn;
    veskFieldType type;
    f->get_Name(&fn);
    f->get_Type(&type);
    if (type == veskFieldTypeGeometry && IEquals(Utf8(fn), shape)) haveShape = true;
    // A raster field under another name is refused, since the record can name just one. The
    // managed flag comes from the field's raster definition; without a definition the catalog is a
    // referenced one.
    if (type == veskFieldTypeRaster) {
      if (!IEquals(Utf8(fn), raster))
        return Fail(E_INVALIDARG, what + ": a catalog holds one raster field, '" + raster + "'",
                    IID_IRasterWorkspaceEx);
      haveRaster = true;
      CComQIPtr<IFieldEdit2> f2(f);
      CComPtr<IRasterDef> def;
      if (f2) f2->get_RasterDef(&def);
      VARIANT_BOOL m = VARIANT_FALSE;
      if (def) def->get_IsManaged(&m);
      managed = IsTrue(m);
      // A new field stands in for the raster field, so the caller's own field object keeps its
      // type.
      CComPtr<IFieldEdit> store_field;
      hr = store_field.CoCreateInstance(CLSID_Field);
      if (FAILED(hr)) return hr;
      store_field->put_Name(fn);
      store_field->put_Type(managed ? veskFieldTypeBlob : veskFieldTypeString);
      if (!managed) store_field->put_Length(1024);
      copy->AddField(CComQIPtr<IField>(store_field));
      continue;
    }
    copy->AddField(f);
  }
  if (!haveRaster)
    return Fail(E_INVALIDARG, what + ": the fields hold no raster field '" + raster + "'", IID_IRasterWorkspaceEx);
  if (!haveShape)
    return Fail(E_INVALIDARG, what + ": the fields hold no shape field '" + shape + "'", IID_IRasterWorkspaceEx);
  CatalogInfo info;
  info.rasterField = raster;
  info.shapeField = shape;
  info.managed = managed;
  // The record first, so that the new table reads its raster field at once.
  if (IsRasterCatalog(*store, n) && store->Layer(n))
    return Fail(VESK_E_GDB_DATASET_EXISTS, what + " exists already", IID_IRasterWorkspaceEx);
  SchemaTransaction batch(*store);
  hr = PutInfo(*store, n, info);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> made;
  hr = CreateClass(store, ws, store->BareName(n), CComQIPtr<IFields>(copy), nullptr, nullptr, true,
                   veskFTRasterCatalogItem, shape, "", &made);
  if (FAILED(hr)) {
    // Deleting the record may replace the thread's error information, so the reason CreateClass
    // gave is set aside and put back afterwards.
    CComPtr<IErrorInfo> keep;
    GetErrorInfo(0, &keep);
    // Without this, IsRasterCatalog would go on answering true for a name that has no table.
    store->DeleteItem(RecordName(n));
    SetErrorInfo(0, keep);
    return hr;
  }
  hr = batch.Commit();
  if (FAILED(hr)) return hr;
  return made->QueryInterface(IID_IRasterCatalog, reinterpret_cast<void**>(out));
}

HRESULT OpenRasterCatalogIn(const std::shared_ptr<Store>& store, IWorkspace* ws, BSTR name, IRasterCatalog** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string n = store->QualifiedName(Trim(Utf8(name)));
  // Checked before opening, so that a plain table and an unknown name both get this message rather
  // than a bare E_NOINTERFACE.
  if (!IsRasterCatalog(*store, n))
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + n + "' is not a raster catalog in '" + store->path() + "'",
                IID_IRasterWorkspaceEx);
  CComPtr<IUnknown> t;
  HRESULT hr = OpenTableObject(store, ws, n, true, &t);
  if (FAILED(hr)) return hr;
  return t->QueryInterface(IID_IRasterCatalog, reinterpret_cast<void**>(out));
}

}  // namespace gdb
