// Tables and feature classes, their rows, cursors and selection sets.
#include "catalog.h"
#include "classes.h"
#include "enumerator.h"
#include "objects.h"

#include <cpl_string.h>
#include <oxrt/stored_rows.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <type_traits>
#include <unordered_set>

namespace gdb {

namespace {

// The rows of one field by value, in the order a search meets them, kept
// while the class is open for searches "FIELD = value" repeated over it.
struct EqualityIndex {
  // Counts the searches this index could have answered. LookUpEquality makes the pass over the
  // class when the count reaches 2, so a search made once does not pay for reading the whole
  // class.
  int searches = 0;
  // Set once Indexable has been asked, which may list a folder or run a statement. The answer in
  // refused and foldCase then holds until the class is written.
  bool checked = false;
  bool refused = false;      // the field compares in a way the index cannot follow
  // Compared with Store::writesTo at each lookup. When the two differ the whole struct is
  // replaced, so the count of searches and the refusal start over along with the rows.
  unsigned long writes = 0;  // the store's changes to the class it stands for
  bool built = false;
  // Chosen by Indexable before the rows are read. The keys of the rows and the key of the searched
  // literal must be folded alike, or equal texts would miss each other.
  bool foldCase = false;
  // Maps a key made by TextKey, IntegerKey or DoubleKey to the identifiers of the rows holding
  // that value, in the order the pass met them.
  std::unordered_map<std::string, std::vector<GIntBig>> rows;
};

// State shared by a class object, its rows, cursors and selection sets.
struct TableCore {
  // Shared ownership: rows, cursors and selection sets hold the core and the core holds the store,
  // so the store outlives the table object that was first opened.
  std::shared_ptr<Store> store;
  CComPtr<IWorkspace> workspace;
  // Replaced as a whole by Refresh and edited in place by the schema methods. A row sizes its
  // values from it when the row is made, so a row older than an added field has fewer values than
  // the schema has fields; BuildFeature bounds its loop by both.
  ClassSchema schema;
  // The COM view of schema, handed to callers by rows, cursors and the table. It is built from the
  // schema at one moment and does not follow it, so a change of a field's alias or type has to
  // release it and build it again.
  CComPtr<IFields> fields;
  // Derived from the store and the class's name. Rename therefore has to give the lock up under
  // the old key and take it under the new one.
  std::string lockKey;
  std::string readError;  // the store failed part way: later reads fail the same way
  // The GeoPackage rows whose shapes cannot be read (the first few of them
  // and how many), for the files' state named by the key.
  std::string unreadableKey;
  // Holds at most the first ten identifiers, while unreadableCount goes on counting. The
  // difference between the two gives the "and N more" of the message.
  std::vector<GIntBig> unreadableRows;
  GIntBig unreadableCount = 0;
  std::map<int, EqualityIndex> equality;  // by the field's index in the store

  // Asked for by name at each use; no OGR handle is kept in the core. Callers turn a null into
  // Missing().
  OGRLayerH Layer() const { return store->Layer(schema.name); }
  std::string What() const {
    return std::string(schema.featureClass ? "Feature class '" : "Table '") + schema.name + "' in '" + store->path() +
           "'";
  }
  HRESULT Missing() const { return Fail(VESK_E_GDB_DATASET_NOT_FOUND, What() + " no longer exists"); }
  // Reads into a local schema first, so a failed read leaves the old schema and its field objects
  // as they were. The fields pointer is released before its address is passed on because CComPtr
  // expects to be empty there.
  HRESULT Refresh() {
    OGRLayerH l = Layer();
    if (!l) return Missing();
    ClassSchema s;
    HRESULT hr = ReadSchema(*store, l, &s);
    if (FAILED(hr)) return hr;
    schema = s;
    fields.Release();
    return FieldsObject(schema, &fields);
  }
  // Starts from the record the catalog already has, so that whatever else it carries survives, and
  // makes one under the class's name when there is none. A store without a catalog counts as
  // success; SaveOrRefuse is the variant that reports it to the caller.
  HRESULT SaveDef() {
    if (!store->HasItems()) return S_OK;
    ItemRecord r;
    if (!store->GetItem(schema.name, &r)) r.name = schema.name;
    r.kind = schema.featureClass ? "FeatureClass" : "Table";
    r.parent = schema.featureDataset;
    r.def = SchemaToXml(schema);
    return store->PutItem(r);
  }
};
using CorePtr = std::shared_ptr<TableCore>;

// ---------------------------------------------------------------------------
// Building a store feature from values and a shape.
HRESULT ShapeToOgr(TableCore& core, IGeometry* shape, OGRGeometryH* out) {
  *out = nullptr;
  // No shape is a valid value: the result is S_OK with a null geometry, and the feature is then
  // built without one.
  if (!shape) return S_OK;
  const GeomSpec& gs = core.schema.geom;
  veskGeometryType t = veskGeometryNull;
  shape->get_GeometryType(&t);
  VARIANT_BOOL empty = VARIANT_FALSE;
  shape->get_IsEmpty(&empty);
  // A class takes its own shape type, an empty shape of whatever type, and the simpler parts its
  // type is made of: a path or line for a polyline class, a ring or envelope for a polygon class.
  // A point offered to a polygon class is refused.
  bool compatible = t == gs.type || IsTrue(empty) || gs.type == veskGeometryNull ||
                    (gs.type == veskGeometryPolyline && (t == veskGeometryPath || t == veskGeometryLine)) ||
                    (gs.type == veskGeometryPolygon && (t == veskGeometryRing || t == veskGeometryEnvelope));
  if (!compatible)
    return Fail(VESK_E_GDB_INVALID_GEOMETRY,
                core.What() + ": a shape of type " + std::to_string(int(t)) + " does not fit its shape type " +
                    std::to_string(int(gs.type)),
                IID_IFeatureBuffer);
  CComPtr<IGeometry> g(shape);
  CComPtr<ISpatialReference> sr;
  shape->get_SpatialReference(&sr);
  // Coordinates are transformed when the two references really differ. Two objects that compare
  // unequal but share a nonzero factory code, say 4326 on both, count as the same; a code of 0
  // proves nothing, so 0 and 0 still count as different. An unknown reference on either side
  // leaves the coordinates as they are.
  if (sr && gs.sr && !sr.IsEqualObject(gs.sr)) {
    LONG a = 0, b = 0;
    sr->get_FactoryCode(&a);
    gs.sr->get_FactoryCode(&b);
    CComQIPtr<IUnknownCoordinateSystem> unk1(sr), unk2(gs.sr);
    if (!(a == b && a != 0) && !unk1 && !unk2) {
      // Project changes the geometry it is called on. The caller still owns this shape and may go
      // on using it, so the projection is done on a clone.
      CComQIPtr<IClone> c(shape);
      CComPtr<IClone> copy;
      if (c && SUCCEEDED(c->Clone(&copy))) {
        CComQIPtr<IGeometry> pg(copy);
        if (pg && SUCCEEDED(pg->Project(gs.sr))) g = pg;
      }
    }
  }
  HRESULT hr = ToOgr(g, out);
  if (FAILED(hr)) return hr;
  if (*out) {
    // Brings the geometry to the dimensions the layer declares. Z and M are added where the class
    // has them; neither is taken away here.
    OGRwkbGeometryType lt = OgrGeometryType(gs);
    if (OGR_GT_HasZ(lt)) OGR_G_Set3D(*out, TRUE);
    if (OGR_GT_HasM(lt)) OGR_G_SetMeasured(*out, TRUE);
  }
  return S_OK;
}

// Makes a complete feature from a row for OGR to create or replace. The identifier and the shape
// field are passed over in the value loop because they travel as the FID and the geometry. The
// output is set on success alone: a value or shape that fails leaves it null, and the partly built
// feature is freed.
HRESULT BuildFeature(TableCore& core, OGRLayerH layer, const RowData& row, bool onlyDirty, FeaturePtr* out) {
  out->reset();
  FeaturePtr f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
  // A negative identifier means the row has none yet. The FID then stays unset, which lets the
  // store number the new row.
  if (row.oid >= 0) OGR_F_SetFID(f.get(), row.oid);
  const auto& fields = core.schema.fields;
  for (size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
    if (int(i) == core.schema.oidIndex || int(i) == core.schema.shapeIndex || fields[i].ogrIndex < 0) continue;
    if (onlyDirty && !row.dirty[i]) continue;
    // VT_EMPTY marks a value nobody set, and the field is left unset in the feature. VT_NULL is
    // different: it goes through WriteValue as a value of its own.
    if (row.values[i].vt == VT_EMPTY && !onlyDirty) continue;
    HRESULT hr = WriteValue(f.get(), fields[i], row.values[i], core.schema.name, row.oid);
    if (FAILED(hr)) return hr;
  }
  if (core.schema.featureClass) {
    OGRGeometryH g = nullptr;
    HRESULT hr = ShapeToOgr(core, row.shape, &g);
    if (FAILED(hr)) return hr;
    // The feature takes ownership of the geometry here, so it must not be destroyed separately.
    if (g) OGR_F_SetGeometryDirectly(f.get(), g);
  }
  *out = std::move(f);
  return S_OK;
}

// Why the store gave no shape for a row that holds one; empty for a row
// without a shape. The store says so for most damaged shapes; a shapefile
// record of an unknown shape type it reads as empty without a word, so the
// record's type is read from the files.
std::string UnreadableShape(const TableCore& core, GIntBig fid) {
  // Relies on GDAL's last error still being the one from reading this feature. A caller has to
  // clear older errors first, as the cursor does for rows read ahead, or a good row with no shape
  // would be reported as damaged.
  if (CPLGetLastErrorType() == CE_Failure) return GdalError();
  if (core.store->kind() != WsKind::Shapefile || fid < 0) return {};
  const std::string base = core.store->path() + "/" + core.schema.name;
  std::ifstream shx(base + ".shx", std::ios::binary), shp(base + ".shp", std::ios::binary);
  if (!shx || !shp) return {};
  unsigned char at[4] = {0, 0, 0, 0}, type[4] = {0, 0, 0, 0};
  // The index file has a header of 100 bytes and then 8 bytes for each record, so row 3 has its
  // entry at byte 124.
  shx.seekg(std::streamoff(100 + 8 * fid));
  if (!shx.read(reinterpret_cast<char*>(at), 4)) return {};
  // Big-endian offset in 16-bit words; the record's header takes 8 bytes.
  const uint64_t offset = (uint64_t(at[0]) << 24 | uint64_t(at[1]) << 16 | uint64_t(at[2]) << 8 | at[3]) * 2 + 8;
  // An index entry of 50 words gives 50 * 2 + 8 = 108, which is just past the header of the first
  // record, where its shape type begins.
  shp.seekg(std::streamoff(offset));
  if (!shp.read(reinterpret_cast<char*>(type), 4)) return "its record lies past the end of the .shp file";
  // The type is little-endian, unlike the offset read from the index above.
  const uint32_t t = uint32_t(type[0]) | uint32_t(type[1]) << 8 | uint32_t(type[2]) << 16 | uint32_t(type[3]) << 24;
  if (t == 0) return {};  // a null shape
  return "its record has shape type " + std::to_string(t) + ", which is no shape this class can hold";
}

// The rows of a GeoPackage class whose shape blob cannot be read (a
// damaged header, a shape cut short or of no known type, a coordinate that
// is no finite number): the first few and how many. A spatial filter passes
// over such rows without a word, so they are looked for here; the answer is
// kept while the files stay as they were.
void FindUnreadableGeoPackageRows(TableCore& core, OGRLayerH layer) {
  constexpr size_t kNamed = 10;
  std::string key;
  // A GeoPackage in write-ahead mode can change while its main file stays untouched, so the -wal
  // file is part of the key too. A file that is not there adds nothing; when neither can be
  // examined the key is empty and the search is made each time.
  for (const char* suffix : {"", "-wal"}) {
    VSIStatBufL st;
    if (VSIStatL((core.store->path() + suffix).c_str(), &st) == 0)
      key += std::to_string(st.st_mtime) + "/" + std::to_string(st.st_size) + ";";
  }
  if (!key.empty() && key == core.unreadableKey) return;
  core.unreadableRows.clear();
  core.unreadableCount = 0;
  const char* fid = OGR_L_GetFIDColumn(layer);
  const char* geom = OGR_L_GetGeometryColumn(layer);
  if (!fid || !*fid || !geom || !*geom) return;
  // Quotes a name for SQL by doubling the quotes inside it: a"b becomes "a""b".
  auto quote = [](const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  const std::string g = quote(geom);
  // A comparison with NULL is neither true nor false in SQL, so this test catches infinite
  // coordinates but not a missing corner. That is why the statement asks for ST_MinX IS NULL
  // separately.
  auto outside = [&g](const char* edge) {
    return std::string("NOT (") + edge + "(" + g + ") BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308)";
  };
  // A point's high corner is its low one: each corner costs a reading of the shape.
  const std::string finite = " OR " + outside("ST_MinX") + " OR " + outside("ST_MinY") + " OR (ST_GeometryType(" + g +
                             ") IS NOT 'POINT' AND (" + outside("ST_MaxX") + " OR " + outside("ST_MaxY") + "))";
  // Rows without a shape are left out first. A NULL from ST_IsEmpty means the blob could not be
  // understood; an empty shape (1) is accepted; a shape that is not empty (0) must have corners
  // that are there and finite. Ordering by identifier makes the row named first the lowest one.
  const std::string sql = "SELECT " + quote(fid) + " FROM " + quote(OGR_L_GetName(layer)) + " WHERE " + g +
                          " IS NOT NULL AND (ST_IsEmpty(" + g + ") IS NULL OR (ST_IsEmpty(" + g +
                          ") = 0 AND (ST_MinX(" + g + ") IS NULL" + finite + "))) ORDER BY " + quote(fid);
  {
    QuietGdal quiet;
    ResultSetPtr result(GDALDatasetExecuteSQL(core.store->ds(), sql.c_str(), nullptr, nullptr), {core.store->ds()});
    if (!result) return;
    while (FeaturePtr f{OGR_L_GetNextFeature(result.get())}) {
      if (core.unreadableRows.size() < kNamed) core.unreadableRows.push_back(OGR_F_GetFieldAsInteger64(f.get(), 0));
      ++core.unreadableCount;
    }
  }
  // Set after a complete pass. The early returns above leave the older key in place, so a
  // statement that failed is tried again at the next search.
  core.unreadableKey = key;
}

// A shape the store read but whose coordinates are no finite numbers, which
// no drawing or measure can use: why, or empty.
std::string NonFiniteShape(OGRGeometryH g) {
  // A missing or empty geometry has no bounds to test and gives no reason. For the others the six
  // bounds of the envelope are tested.
  if (!g || OGR_G_IsEmpty(g)) return {};
  OGREnvelope3D e;
  OGR_G_GetEnvelope3D(g, &e);
  for (double v : {e.MinX, e.MinY, e.MaxX, e.MaxY, e.MinZ, e.MaxZ})
    if (!std::isfinite(v)) return "it has a coordinate that is no finite number";
  return {};
}

// Fields a search leaves unread by name at most.
constexpr int kMaxIgnoredFields = 2000;

// Values of a store feature into a row.
HRESULT FillRow(TableCore& core, OGRFeatureH f, bool withShape, ISpatialReference* outSr, RowData* row) {
  // The row may be a recycled one still holding the previous record, so every value, the dirty
  // marks, the shape and its flags are reset here, not just overwritten where the new record has
  // something.
  const auto& fields = core.schema.fields;
  row->values.resize(fields.size());
  row->dirty.assign(fields.size(), false);
  row->oid = LONG(OGR_F_GetFID(f));
  for (size_t i = 0; i < fields.size(); ++i) {
    row->values[i].Clear();
    if (int(i) == core.schema.shapeIndex) continue;
    ReadValue(f, fields[i], &row->values[i]);
  }
  row->shape.Release();
  row->shapeDirty = false;
  // StoreRow reads this flag: a feature row filled without its shape gets the stored shape back
  // when it is stored. A plain table has no shape to miss, so its rows count as loaded.
  row->shapeLoaded = withShape || !core.schema.featureClass;
  if (core.schema.featureClass && withShape) {
    // A shape that cannot be read is reported, never read as an empty one.
    const std::string why =
        OGR_F_GetGeometryRef(f) ? NonFiniteShape(OGR_F_GetGeometryRef(f)) : UnreadableShape(core, OGR_F_GetFID(f));
    // The values are already filled in at this point, but the row is not handed out: both callers
    // release it when this fails.
    if (!why.empty())
      return Fail(VESK_E_GDB_STORE_FAILED,
                  core.What() + ": the shape of row " + std::to_string(OGR_F_GetFID(f)) + " cannot be read: " + why,
                  IID_IRow);
    HRESULT hr = FromOgr(OGR_F_GetGeometryRef(f), core.schema.geom.type, core.schema.geom.sr, &row->shape);
    if (FAILED(hr)) return hr;
    // The caller's output reference is applied to the shape just made for this row. When such a
    // row is stored again, ShapeToOgr compares it with the class's reference and projects back
    // where they differ.
    if (row->shape && outSr) row->shape->Project(outSr);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Comparing values for ORDER BY and DISTINCT.
int CompareValues(const VARIANT& a, const VARIANT& b) {
  // Null and empty count as one value, equal to itself and before everything else. Ascending order
  // therefore begins with the nulls, and DISTINCT folds them into one.
  bool an = a.vt == VT_NULL || a.vt == VT_EMPTY, bn = b.vt == VT_NULL || b.vt == VT_EMPTY;
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  if (a.vt == VT_BSTR && b.vt == VT_BSTR) {
    // Texts compare by character code without regard to language, so "Z" comes before "a".
    int c = wcscmp(a.bstrVal ? a.bstrVal : L"", b.bstrVal ? b.bstrVal : L"");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Other pairs are compared as doubles, which lets different variant types meet: an integer 2
  // comes before a text "10". When either side does not convert the pair counts as equal, and a
  // stable sort then leaves the rows in their order.
  CComVariant x, y;
  if (SUCCEEDED(VariantChangeType(&x, &a, 0, VT_R8)) && SUCCEEDED(VariantChangeType(&y, &b, 0, VT_R8)))
    return x.dblVal < y.dblVal ? -1 : (x.dblVal > y.dblVal ? 1 : 0);
  return 0;
}

// The envelope of a polygon that is exactly that envelope's rectangle (a
// map's visible extent), for the shortcut below; null for any other shape.
const OGREnvelope* RectangleOf(OGRGeometryH g, OGREnvelope* e) {
  // Accepts one ring of exactly five points, that is four corners and the closing point. A
  // rectangle with extra points along a side is not recognised and simply goes without the
  // shortcut.
  if (!g || wkbFlatten(OGR_G_GetGeometryType(g)) != wkbPolygon || OGR_G_GetGeometryCount(g) != 1) return nullptr;
  OGRGeometryH ring = OGR_G_GetGeometryRef(g, 0);
  if (OGR_G_GetPointCount(ring) != 5) return nullptr;
  OGR_G_GetEnvelope(g, e);
  // Refuses a rectangle without width or height. Written as a negated test so that bounds that are
  // NaN are refused as well.
  if (!(e->MinX < e->MaxX && e->MinY < e->MaxY)) return nullptr;
  // The bit number is 1 for the right side plus 2 for the top. The ring (0,0), (0,5), (10,5),
  // (10,0) sets the bits worth 1, 4, 8 and 2, which make 15; a ring that visits a corner twice
  // leaves a bit unset.
  int corners = 0;  // one bit per corner met among the first four points
  for (int i = 0; i < 5; ++i) {
    const double x = OGR_G_GetX(ring, i), y = OGR_G_GetY(ring, i);
    if ((x != e->MinX && x != e->MaxX) || (y != e->MinY && y != e->MaxY)) return nullptr;
    if (i > 0) {
      const double px = OGR_G_GetX(ring, i - 1), py = OGR_G_GetY(ring, i - 1);
      // Exactly one of x and y has to change along a side. Both equal would be a repeated point,
      // both different a diagonal.
      if ((x == px) == (y == py)) return nullptr;  // each side runs along one axis
    }
    if (i < 4) corners |= 1 << ((x == e->MaxX ? 1 : 0) + (y == e->MaxY ? 2 : 0));
  }
  return corners == 15 ? e : nullptr;
}

// Whether a rectangle holds the whole extent the store keeps for the class.
bool CoversClass(OGRGeometryH filter, OGRLayerH layer) {
  // FALSE keeps OGR from scanning the layer for its extent. A store that has none at hand gives an
  // error here and the answer is no, which costs the shortcut but not the result.
  OGREnvelope f, e;
  if (!RectangleOf(filter, &f) || OGR_L_GetExtent(layer, &e, FALSE) != OGRERR_NONE) return false;
  return f.MinX <= e.MinX && f.MinY <= e.MinY && f.MaxX >= e.MaxX && f.MaxY >= e.MaxY;
}

// With a rectangle as the filter, a shape whose envelope lies inside it or
// apart from it needs no exact test.
bool SpatialMatch(OGRGeometryH feature, OGRGeometryH filter, veskSpatialRelEnum rel,
                  const OGREnvelope* rectangle = nullptr) {
  // A row without a shape matches no relation, envelope relations included.
  if (!feature) return false;
  // Confined to the intersects relation, since the other exact relations need more than the
  // envelope. With a filter from 0 to 10 on both axes, a shape within 2 to 3 is accepted and one
  // within 11 to 12 refused at once; one from 9 to 11 goes on to the exact test, as does one that
  // merely touches the edge from outside.
  if (rectangle && rel == veskSpatialRelIntersects && !OGR_G_IsEmpty(feature)) {
    OGREnvelope a;
    OGR_G_GetEnvelope(feature, &a);
    const OGREnvelope& b = *rectangle;
    if (a.MinX > b.MaxX || b.MinX > a.MaxX || a.MinY > b.MaxY || b.MinY > a.MaxY) return false;
    if (a.MinX >= b.MinX && a.MaxX <= b.MaxX && a.MinY >= b.MinY && a.MaxY <= b.MaxY) return true;
  }
  switch (rel) {
    // These three relations look at envelopes alone, and envelopes that share just an edge or a
    // corner count as meeting.
    case veskSpatialRelUndefined:
    case veskSpatialRelEnvelopeIntersects:
    case veskSpatialRelIndexIntersects: {
      OGREnvelope a, b;
      OGR_G_GetEnvelope(feature, &a);
      OGR_G_GetEnvelope(filter, &b);
      return a.MinX <= b.MaxX && b.MinX <= a.MaxX && a.MinY <= b.MaxY && b.MinY <= a.MaxY;
    }
    // The feature is the subject of each relation from here on: "within" keeps features lying
    // inside the filter, "contains" keeps features that hold it.
    case veskSpatialRelIntersects: return OGR_G_Intersects(feature, filter);
    case veskSpatialRelTouches: return OGR_G_Touches(feature, filter);
    case veskSpatialRelOverlaps: return OGR_G_Overlaps(feature, filter);
    case veskSpatialRelCrosses: return OGR_G_Crosses(feature, filter);
    case veskSpatialRelWithin: return OGR_G_Within(feature, filter);
    case veskSpatialRelContains: return OGR_G_Contains(feature, filter);
  }
  return false;
}

// What a search hands to a cursor. A plain search fills fids and the rows are read later by
// identifier; a distinct search fills rows and leaves fids empty, since one tuple may stand for
// many records. A result with damaged set is still returned with S_OK, so each user of it has to
// look at that member.
struct QueryResult {
  std::vector<GIntBig> fids;
  // Rows the search had to leave out, their shapes damaged: a cursor hands
  // out the others and then fails with this.
  std::string damaged;
  bool distinct = false;
  std::vector<std::vector<CComVariant>> rows;  // distinct rows, in field order of the class
  // Position k of a tuple belongs to the schema field distinctFields[k], in the order the filter
  // named its fields.
  std::vector<int> distinctFields;
};

// ---------------------------------------------------------------------------
// Searches "FIELD = value" repeated over one field, answered from an index of
// its values kept in memory: each store's where clause scans every row.

// A where clause that is one equality between a field, bare or in double
// quotes, and a text in single quotes or a plain number.
struct Equality {
  std::string field;
  // Matters for PostgreSQL, where a quoted name has to match the column's spelling exactly.
  bool quoted = false;
  // Kept apart from the literal because FIELD = 5 and FIELD = '5' are not treated alike by
  // LiteralKey.
  bool text = false;
  std::string literal;  // the text without its quotes, or the number as written
};

// A small scanner whose lambdas share the position i. It accepts a clause when the whole of it is
// one equality; anything else returns false and is left to the store. NAME = 'O''Brien' gives the
// field NAME and the text O'Brien. On false the output may be partly filled and must not be used.
bool ParseEquality(const std::string& w, Equality* e) {
  const size_t n = w.size();
  size_t i = 0;
  auto digit = [&] { return i < n && w[i] >= '0' && w[i] <= '9'; };
  auto space = [&] {
    while (i < n && (w[i] == ' ' || w[i] == '\t' || w[i] == '\n' || w[i] == '\r')) ++i;
  };
  // Reads a quoted run and turns a doubled quote into one. A quote that is not closed before the
  // end of the clause gives false.
  auto quoted = [&](char q, std::string* out) {
    if (i >= n || w[i] != q) return false;
    for (++i; i < n; ++i) {
      if (w[i] == q) {
        if (i + 1 < n && w[i + 1] == q) {
          *out += q;
          ++i;
          continue;
        }
        ++i;
        return true;
      }
      *out += w[i];
    }
    return false;
  };
  space();
  if (i < n && w[i] == '"') {
    if (!quoted('"', &e->field) || e->field.empty()) return false;
    e->quoted = true;
  } else {
    // A bare name consists of letters, digits and underscores and may not begin with a digit. A
    // name with a dot stops at the dot, which then fails the test for "=".
    const size_t start = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(w[i])) || w[i] == '_')) ++i;
    if (i == start || std::isdigit(static_cast<unsigned char>(w[start]))) return false;
    e->field = w.substr(start, i - start);
  }
  space();
  if (i >= n || w[i] != '=') return false;
  ++i;
  space();
  if (i < n && w[i] == '\'') {
    if (!quoted('\'', &e->literal)) return false;
    e->text = true;
  } else {
    // Takes an optional minus, digits, an optional fraction and an optional exponent. "5." and
    // "-3.50e+2" pass, while ".5" has no digit in front and "1e" none behind, so both are left to
    // the store.
    const size_t start = i;
    if (i < n && w[i] == '-') ++i;
    if (!digit()) return false;
    while (digit()) ++i;
    if (i < n && w[i] == '.')
      for (++i; digit();) ++i;
    if (i < n && (w[i] == 'e' || w[i] == 'E')) {
      ++i;
      if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
      if (!digit()) return false;
      while (digit()) ++i;
    }
    e->literal = w.substr(start, i - start);
  }
  space();
  // Anything left over means the clause says more than one equality: A = 1 OR B = 2 stops in front
  // of OR and is refused.
  return i == n;
}

// Keys of the index: a text (in ASCII lower case where the store compares
// texts so), a whole number or a double.
std::string TextKey(std::string text, bool foldCase) {
  // Folds the 26 ASCII letters alone. The bytes of other letters in UTF-8 stay as they are, so an
  // accented capital and its small letter keep different keys.
  if (foldCase)
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return "s" + text;
}
// The leading letter keeps the kinds of key apart: the number 5 gives "i5", the text "5" gives
// "s5".
std::string IntegerKey(long long v) { return "i" + std::to_string(v); }
// Uses the bytes of the double, so no digits are lost in printing and two numbers share a key just
// when they are equal. A NaN would match itself this way, which "=" does not allow, so
// BuildEqualityIndex leaves NaN out.
std::string DoubleKey(double v) {
  if (v == 0) v = 0;  // -0 equals 0
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  return "d" + std::string(bytes, sizeof v);
}

// The key a literal compares equal to in a field of the type; false where the
// store would convert it in a way the index does not follow. A literal no
// value of the field can equal gives an empty key.
bool LiteralKey(const Equality& e, OGRFieldType type, bool foldCase, std::string* key) {
  key->clear();
  // A text field compared with a bare number, as in NAME = 5, depends on how the store converts
  // the two, so it is not answered from the index.
  if (type == OFTString) {
    if (!e.text) return false;
    *key = TextKey(e.literal, foldCase);
    return true;
  }
  if (e.text) {
    // A whole number's own text, as a tool writes an id it read: every store
    // compares it with a whole-number field as that number.
    const std::string& t = e.literal;
    if (type != OFTInteger && type != OFTInteger64) return false;
    // Since sign is also the position of the first digit, "-12" has sign 1 and digits 2. "42"
    // becomes the key "i42", while "007" and "-0" go to the store.
    const size_t sign = !t.empty() && t[0] == '-' ? 1 : 0, digits = t.size() - sign;
    // Leading zeros, blanks, signs or exponents are left to the store, as is a
    // number a double would round.
    if (digits == 0 || digits > 15 || t.find_first_not_of("0123456789", sign) != std::string::npos ||
        (t[sign] == '0' && (digits > 1 || sign)))
      return false;
    *key = IntegerKey(std::strtoll(t.c_str(), nullptr, 10));
    return true;
  }
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole number below it is a double
  const bool whole = e.literal.find_first_of(".eE") == std::string::npos;
  long long i = 0;
  double d = 0;
  if (whole) {
    errno = 0;
    i = std::strtoll(e.literal.c_str(), nullptr, 10);
    // A number too wide for 64 bits goes to the store; the clamped value strtoll returns for it
    // would match the wrong rows.
    if (errno == ERANGE) return false;
  } else {
    d = CPLStrtod(e.literal.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
  }
  if (type == OFTInteger || type == OFTInteger64) {
    // On a whole-number field, 3 and 3.0 both give "i3". For 2.5 the key stays empty and the
    // result is still true: no row can hold it, and the search is answered with nothing.
    if (whole) {
      *key = IntegerKey(i);
    } else if (d == std::floor(d)) {
      if (std::fabs(d) >= kExact) return false;
      *key = IntegerKey(static_cast<long long>(d));
    }
    return true;
  }
  if (type == OFTReal) {
    // From 2^53 on, different whole numbers can round to the same double, so such a literal is not
    // turned into a key.
    if (whole && std::fabs(static_cast<double>(i)) >= kExact) return false;
    *key = DoubleKey(whole ? static_cast<double>(i) : d);
    return true;
  }
  return false;
}

// Whether the store's "=" on the field gives what the index gives: the
// values GDAL reads, compared as OGR's SQL compares them (texts without
// regard to ASCII case), as SQLite does (bytes, unless the table declares a
// collation), or as the server does. A store index on the field may hand out
// its rows in another order: such a field is left to the store.
bool Indexable(TableCore& core, OGRLayerH layer, int column, bool* foldCase) {
  // The column is the field's position in the OGR layer, not in the schema. LookUpEquality keeps
  // the answer until the class is written, because the tests below look at files or ask the
  // database.
  OGRFieldDefnH d = OGR_FD_GetFieldDefn(OGR_L_GetLayerDefn(layer), column);
  const OGRFieldType type = OGR_Fld_GetType(d);
  if (type != OFTString && type != OFTInteger && type != OFTInteger64 && type != OFTReal) return false;
  const std::string name = Lower(OGR_Fld_GetNameRef(d));
  // Looks through the names in a folder, in lower case. A folder that cannot be read counts as a
  // match, so doubt leads to a refusal and the store answers the search.
  auto anyFile = [](const std::string& folder, const std::function<bool(const std::string&)>& match) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (match(Lower(entry.path().filename().string()))) return true;
    return ec.value() != 0;
  };
  *foldCase = false;
  switch (core.store->kind()) {
    case WsKind::Shapefile: {
      *foldCase = true;
      // A class "Roads" is refused when roads.ind or roads.idm lies beside it, the two files in
      // which OGR keeps attribute indexes for shapefiles.
      const std::string base = Lower(core.schema.name);
      return !anyFile(core.store->path(),
                      [&](const std::string& f) { return f == base + ".ind" || f == base + ".idm"; });
    }
    case WsKind::FileGDB: {
      *foldCase = true;
      // Matches an index file that ends in the field's name whichever table it belongs to. That
      // can refuse a field with no index of its own, which costs speed and not correctness. The
      // size test asks for something in front of the tail.
      const std::string tail = "." + name + ".atx";
      return !anyFile(core.store->path(), [&](const std::string& f) {
        return f.size() > tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0;
      });
    }
    case WsKind::TextFile:
    case WsKind::InMemory: *foldCase = true; return true;
    // Reads the statement that created the table. The word COLLATE anywhere in it, even on another
    // column, refuses the field. Otherwise foldCase stays false and texts are compared byte by
    // byte.
    case WsKind::Personal: {
      std::string table;
      for (char c : std::string(OGR_L_GetName(layer))) table += c == '\'' ? std::string("''") : std::string(1, c);
      const std::string sql =
          "SELECT sql FROM sqlite_master WHERE type = 'table' AND lower(name) = lower('" + table + "')";
      QuietGdal quiet;
      ResultSetPtr r(GDALDatasetExecuteSQL(core.store->ds(), sql.c_str(), nullptr, nullptr), {core.store->ds()});
      if (!r) return false;
      FeaturePtr f{OGR_L_GetNextFeature(r.get())};
      return f && Upper(OGR_F_GetFieldAsString(f.get(), 0)).find("COLLATE") == std::string::npos;
    }
    case WsKind::Postgres: {
      // The column qualifies when the word the server side gives for it is the one that fits the
      // type GDAL reports; any other word leaves the field to the server.
      const std::string plain = PostgresPlainColumn(*core.store, layer, OGR_Fld_GetNameRef(d));
      return plain == (type == OFTString ? "text" : type == OFTReal ? "double" : "integer");
    }
    case WsKind::Vpf: return false;
  }
  return false;
}

// One pass over the class reading the field alone.
bool BuildEqualityIndex(OGRLayerH layer, int column, EqualityIndex* x) {
  // Reads one column of the whole class into a fresh map and swaps that in at the end. After a
  // pass that broke off the index holds none of its rows, and the caller stops using the index
  // until the class changes.
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const OGRFieldType type = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, column));
  std::vector<std::string> names;
  if (OGR_FD_GetFieldCount(defn) <= kMaxIgnoredFields)
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
      if (i != column) names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  names.push_back("OGR_GEOMETRY");
  std::vector<const char*> ptrs;
  // The pointers refer into the strings of names, so names has to be complete before this loop;
  // adding a string later could move the others. OGR expects the list to end with a null pointer.
  for (auto& n : names) ptrs.push_back(n.c_str());
  ptrs.push_back(nullptr);
  QuietGdal quiet;
  // The layer is shared with other searches, and a filter left on it would make an index that
  // lacks rows.
  OGR_L_SetAttributeFilter(layer, nullptr);
  OGR_L_SetSpatialFilter(layer, nullptr);
  OGR_L_SetIgnoredFields(layer, ptrs.data());
  OGR_L_ResetReading(layer);
  std::unordered_map<std::string, std::vector<GIntBig>> rows;
  while (FeaturePtr owned{OGR_L_GetNextFeature(layer)}) {
    OGRFeatureH f = owned.get();
    // A null equals nothing in SQL, so rows without a value get no key and no lookup finds them.
    if (!OGR_F_IsFieldSetAndNotNull(f, column)) continue;
    std::string key;
    if (type == OFTString) {
      key = TextKey(OGR_F_GetFieldAsString(f, column), x->foldCase);
    } else if (type == OFTReal) {
      const double v = OGR_F_GetFieldAsDouble(f, column);
      if (std::isnan(v)) continue;
      key = DoubleKey(v);
    } else {
      key = IntegerKey(OGR_F_GetFieldAsInteger64(f, column));
    }
    // Appending keeps the identifiers of one value in the order of the pass, the order an unsorted
    // search would give them.
    rows[key].push_back(OGR_F_GetFID(f));
  }
  // The end of the rows and a read error both end the loop with a null feature; GDAL's last error
  // tells them apart. It is noted before the calls below can change it.
  const bool failed = CPLGetLastErrorType() == CE_Failure;
  GdalError();
  OGR_L_SetIgnoredFields(layer, nullptr);
  OGR_L_ResetReading(layer);
  if (failed) return false;
  x->rows = std::move(rows);
  return true;
}

// The rows a search "FIELD = value" finds, in the order the store's own
// search gives them, from the field's index; the index is made at the second
// such search of the field and dropped at any change to the class. False
// where the store must answer.
bool LookUpEquality(TableCore& core, OGRLayerH layer, const std::string& where, std::vector<GIntBig>* fids) {
  // Each return of false means "ask the store" and is no error. The tests run from cheap to
  // costly: parse the clause, find the field and its column, drop an index that is out of date,
  // ask whether the field may be indexed, make the literal's key, and at the second such search
  // read the column.
  Equality e;
  if (!ParseEquality(where, &e)) return false;
  const ClassSchema& s = core.schema;
  const int i = s.FindField(e.field);
  // The identifier and the shape are not ordinary columns, so clauses on them go to the store.
  if (i < 0 || i == s.oidIndex || i == s.shapeIndex) return false;
  const int column = s.fields[size_t(i)].ogrIndex;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  // Guards against a schema that names a column the layer's definition does not have.
  if (column < 0 || column >= OGR_FD_GetFieldCount(defn)) return false;
  const std::string columnName = OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, column));
  // PostgreSQL takes a quoted name as spelled; the other stores any case.
  if (!IEquals(columnName, e.field) || (e.quoted && core.store->kind() == WsKind::Postgres && columnName != e.field))
    return false;
  const OGRFieldType type = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, column));
  EqualityIndex& x = core.equality[column];
  const unsigned long writes = core.store->writesTo(s.name);
  // The class has been written since, so nothing known about the field holds any longer, not even
  // a refusal: the write may have added or dropped what caused it.
  if (x.writes != writes) {
    x = EqualityIndex();
    x.writes = writes;
  }
  if (!x.checked) {
    x.checked = true;
    x.refused = !Indexable(core, layer, column, &x.foldCase);
  }
  std::string key;
  // A literal the index cannot follow returns here without being counted, so it does not bring the
  // building of the index nearer.
  if (x.refused || !LiteralKey(e, type, x.foldCase, &key)) return false;
  if (!x.built) {
    // The first search goes to the store and the second builds the index. All later ones, until
    // the next write to the class, are answered from memory.
    if (++x.searches < 2) return false;
    if (!BuildEqualityIndex(layer, column, &x)) {
      // Remembered as a refusal, so a class that fails to read is not passed over again at each
      // search.
      x.refused = true;
      return false;
    }
    x.built = true;
    // The rows found are read by id all over the table: within SQLite's
    // default page cache of 2 MB a larger table's pages are read again and again.
    if (sqlite3* db = core.store->Sqlite()) sqlite3_exec(db, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
  }
  fids->clear();
  // An empty key and a key that is not in the map both mean that no row matches. That is an
  // answer, so the result is true with an empty list.
  if (!key.empty())
    if (auto it = x.rows.find(key); it != x.rows.end()) *fids = it->second;
  return true;
}

// Orders rows by the values of the fields (field index, descending) taken
// from each row; rows of equal values keep their order.
void SortByKeys(const std::vector<std::pair<int, bool>>& order, const std::vector<std::vector<CComVariant>>& keys,
                std::vector<GIntBig>* fids) {
  // Sorts positions instead of identifiers, so that each identifier stays with its keys.
  // Identifiers 7, 9, 4 with the keys B, A, B give the positions 1, 0, 2 and so 9, 7, 4; rows 7
  // and 4 keep their order because the sort is stable.
  std::vector<size_t> idx(fids->size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < order.size(); ++k) {
      int c = CompareValues(keys[a][k], keys[b][k]);
      // The first field that differs decides, and a descending field turns its test round. Equal
      // values go on to the next field.
      if (c != 0) return order[k].second ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<GIntBig> sorted;
  sorted.reserve(idx.size());
  for (size_t i : idx) sorted.push_back((*fids)[i]);
  *fids = std::move(sorted);
}

// The values of the ordering fields of each row, read with those fields alone.
void OrderKey(const ClassSchema& s, OGRFeatureH f, const std::vector<std::pair<int, bool>>& order,
              std::vector<CComVariant>* key) {
  // Gives one entry for each ordering field, at the same position as in order, since SortByKeys
  // pairs them by position. A shape has no order: its entry stays empty and compares equal in each
  // row.
  key->clear();
  for (const auto& o : order) {
    CComVariant v;
    if (o.first != s.shapeIndex) ReadValue(f, s.fields[size_t(o.first)], &v);
    key->push_back(v);
  }
}

// The rows an equality search found in the index, put in the order of the
// search's ORDER BY as the store's own search would: false when a row cannot
// be read again, for the store to answer.
bool OrderFound(TableCore& core, OGRLayerH layer, const std::vector<std::pair<int, bool>>& order,
                std::vector<GIntBig>* fids) {
  // Reads the found rows again one by one with just the ordering columns. The list of identifiers
  // is changed after the last row has been read, so a failure leaves it as the index gave it.
  const ClassSchema& s = core.schema;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  std::vector<std::string> names;
  // The columns left unread are those that no ordering field uses. In a class with more than
  // kMaxIgnoredFields fields they are read too, and the geometry alone is skipped.
  if (OGR_FD_GetFieldCount(defn) <= kMaxIgnoredFields)
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
      if (std::none_of(order.begin(), order.end(), [&](const auto& o) {
            return o.first != s.shapeIndex && s.fields[size_t(o.first)].ogrIndex == i;
          }))
        names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  names.push_back("OGR_GEOMETRY");
  std::vector<const char*> ptrs;
  for (auto& n : names) ptrs.push_back(n.c_str());
  ptrs.push_back(nullptr);
  QuietGdal quiet;
  OGR_L_SetIgnoredFields(layer, ptrs.data());
  std::vector<std::vector<CComVariant>> keys(fids->size());
  bool read = true;
  for (size_t k = 0; read && k < fids->size(); ++k) {
    FeaturePtr f{OGR_L_GetFeature(layer, (*fids)[k])};
    read = f != nullptr;
    if (read) OrderKey(s, f.get(), order, &keys[k]);
  }
  // Taken off before the result is looked at, so a failed read does not leave the shared layer
  // with columns that read as unset.
  OGR_L_SetIgnoredFields(layer, nullptr);
  GdalError();
  if (!read) return false;
  SortByKeys(order, keys, fids);
  return true;
}

// Runs in stages: check the names, try the in-memory index, put filters on the shared layer, make
// one pass, take the filters off, and sort or thin out in memory. From the moment a filter is set,
// each way out has to clear it, or the next user of the layer would miss rows without an error.
HRESULT RunQuery(TableCore& core, const QuerySpec& q, const std::vector<GIntBig>* within, QueryResult* res) {
  // A store that once failed part way may read as empty later, which is no answer.
  if (!core.readError.empty()) return Fail(VESK_E_GDB_STORE_FAILED, core.readError, IID_IQueryFilter);
  OGRLayerH layer = core.Layer();
  if (!layer) return core.Missing();
  const ClassSchema& s = core.schema;
  // Names are checked before the layer is touched, so these returns have nothing to undo.
  for (const auto& f : q.subFields)
    if (s.FindField(f) < 0)
      return Fail(VESK_E_GDB_FIELD_NOT_FOUND, core.What() + " has no field '" + f + "' (asked for by the query filter)",
                  IID_IQueryFilter);
  std::vector<std::pair<int, bool>> order;
  for (const auto& o : q.orderBy) {
    int i = s.FindField(o.first);
    if (i < 0)
      return Fail(VESK_E_GDB_FIELD_NOT_FOUND, core.What() + " has no field '" + o.first + "' to order by",
                  IID_IQueryFilter);
    order.push_back({i, o.second});
  }
  // The index knows values and identifiers and nothing else. A spatial filter, a restriction to
  // given rows or a distinct search therefore takes the full path.
  if (!within && !q.geometry && !q.distinct && LookUpEquality(core, layer, q.where, &res->fids)) {
    if (order.empty() || OrderFound(core, layer, order, &res->fids)) return S_OK;
    // The ordering could not be read, so the pass below answers. It appends to this list, which
    // must be empty by then.
    res->fids.clear();
  }
  res->distinct = q.distinct;
  if (q.distinct)
    for (const auto& f : q.subFields) res->distinctFields.push_back(s.FindField(f));

  QuietGdal quiet;
  // Changes to the clause are made on a copy. The messages below quote q.where, the text the
  // caller wrote.
  std::string where = TranslateDateLiterals(core.store->kind(), q.where);
  // The identifier field is named in where clauses whether or not the store keeps it as a column.
  if (!where.empty() && s.oidIndex >= 0) {
    const std::string& oidName = s.fields[size_t(s.oidIndex)].name;
    const char* fidColumn = OGR_L_GetFIDColumn(layer);
    // Rewritten when the layer has neither an identifier column nor a field of that name; in the
    // other cases the store can resolve the name itself.
    if ((!fidColumn || !*fidColumn) && OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), oidName.c_str()) < 0)
      where = NameOidAsFid(where, oidName);
  }
  if (!where.empty() && core.store->kind() == WsKind::Postgres) {
    std::vector<std::string> columns;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
      columns.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
    const char* fidColumn = OGR_L_GetFIDColumn(layer);
    // The identifier column is not among the layer's field definitions, so it is added here for
    // the quoting to know it.
    if (fidColumn && *fidColumn) columns.push_back(fidColumn);
    where = QuotePostgresColumns(where, columns);
  }
  if (!where.empty() && OGR_L_SetAttributeFilter(layer, where.c_str()) != OGRERR_NONE) {
    // The reason is fetched first, because clearing the filter is another GDAL call.
    std::string why = GdalError();
    OGR_L_SetAttributeFilter(layer, nullptr);
    return Fail(
        VESK_E_GDB_INVALID_SQL,
        core.What() + ": the where clause \"" + q.where + "\" cannot be evaluated" + (why.empty() ? "" : ": " + why),
        IID_IQueryFilter);
  }
  GeometryPtr filterGeom;
  if (q.geometry && s.featureClass) {
    CComPtr<IGeometry> g(q.geometry);
    CComPtr<ISpatialReference> gsr;
    g->get_SpatialReference(&gsr);
    // The filter shape has to be in the class's coordinates before it can be compared with them.
    // The rules are those of ShapeToOgr: same nonzero factory code or an unknown reference means
    // no projection, and the work is done on a clone.
    if (gsr && s.geom.sr && !gsr.IsEqualObject(s.geom.sr)) {
      LONG a = 0, b = 0;
      gsr->get_FactoryCode(&a);
      s.geom.sr->get_FactoryCode(&b);
      CComQIPtr<IUnknownCoordinateSystem> u1(gsr), u2(s.geom.sr);
      if (!(a == b && a != 0) && !u1 && !u2) {
        CComQIPtr<IClone> c(g);
        CComPtr<IClone> copy;
        if (c && SUCCEEDED(c->Clone(&copy))) {
          CComQIPtr<IGeometry> pg(copy);
          if (pg && SUCCEEDED(pg->Project(s.geom.sr))) g = pg;
        }
      }
    }
    OGRGeometryH converted = nullptr;
    HRESULT hr = ToOgr(g, &converted);
    // The smart pointer takes the geometry before the result is tested, so it is freed on the
    // failing path as well.
    filterGeom.reset(converted);
    if (FAILED(hr)) {
      OGR_L_SetAttributeFilter(layer, nullptr);
      return hr;
    }
    // OGDI numbers the features of a spatial selection from 0, which makes
    // their ids name other features: its layers are filtered here alone. A
    // GeoPackage tests a rectangle that covers the class with an SQL function
    // on every row, which costs more than the test below does.
    if (filterGeom && core.store->VpfClassName(layer).empty() &&
        !(core.store->kind() == WsKind::Personal && CoversClass(filterGeom.get(), layer)))
      OGR_L_SetSpatialFilter(layer, filterGeom.get());
  }
  // The store's spatial filter just narrows the rows; SpatialMatch decides on each one below, for
  // the relation that was asked for. The shapes must be read even when that filter is set.
  bool needGeometry = filterGeom != nullptr;
  bool needValues = !order.empty() || q.distinct;
  // No field is read that nothing tests: with a rectangle, only the shapes.
  if (!needValues && (!needGeometry || q.where.empty())) {
    // Without any filter the attributes and the shape are all skipped and the pass yields
    // identifiers. With a where clause alone the shape is skipped; with a spatial filter alone,
    // the attributes. A search with both does not come here and reads everything.
    std::vector<std::string> names;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    // Fields the where clause reads must be fetched for the store to test them.
    // The store looks each ignored name up among all fields: past a few
    // thousand fields that costs more than reading them.
    if (q.where.empty() && OGR_FD_GetFieldCount(defn) <= kMaxIgnoredFields)
      for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
        names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
    if (!needGeometry) names.push_back("OGR_GEOMETRY");
    std::vector<const char*> ptrs;
    for (auto& n : names) ptrs.push_back(n.c_str());
    ptrs.push_back(nullptr);
    OGR_L_SetIgnoredFields(layer, ptrs.data());
  }
  // A text table numbers its rows from 1: all of them need no pass over the file.
  if (core.store->kind() == WsKind::TextFile && where.empty() && !filterGeom && !needValues && !within) {
    // Three rows give 1, 2, 3. No attribute or spatial filter has been set on this path, so the
    // ignored fields are the one thing to take back.
    const GIntBig rows = OGR_L_GetFeatureCount(layer, TRUE);
    res->fids.reserve(size_t(rows > 0 ? rows : 0));
    for (GIntBig fid = 1; fid <= rows; ++fid) res->fids.push_back(fid);
    OGR_L_SetIgnoredFields(layer, nullptr);
    return S_OK;
  }
  OGREnvelope filterEnvelope;
  // Null for a filter that is no upright rectangle and also when there is no filter. SpatialMatch
  // then tests each shape exactly.
  const OGREnvelope* rectangle = RectangleOf(filterGeom.get(), &filterEnvelope);
  std::vector<std::vector<CComVariant>> keys;
  std::set<GIntBig> allowed;
  // A set gives quick lookups. The order of the given identifiers is lost: the rows come in the
  // order the store reads them.
  if (within) allowed.insert(within->begin(), within->end());
  OGR_L_ResetReading(layer);
  while (FeaturePtr owned{OGR_L_GetNextFeature(layer)}) {
    OGRFeatureH f = owned.get();
    GIntBig fid = OGR_F_GetFID(f);
    // The cheap membership test comes before the spatial one, so shapes outside the given rows are
    // not compared.
    bool keep = !within || allowed.count(fid);
    if (keep && filterGeom) keep = SpatialMatch(OGR_F_GetGeometryRef(f), filterGeom.get(), q.rel, rectangle);
    if (keep) {
      if (q.distinct) {
        std::vector<CComVariant> tuple;
        // Tuples follow the order of the filter's fields. The shape takes part as NULL, so two
        // rows that differ in nothing but their shapes become one.
        for (int i : res->distinctFields) {
          CComVariant v;
          if (i == s.shapeIndex) {
            v.vt = VT_NULL;
          } else {
            ReadValue(f, s.fields[size_t(i)], &v);
          }
          tuple.push_back(v);
        }
        res->rows.push_back(tuple);
      } else {
        res->fids.push_back(fid);
        // Grows in step with fids, so that the entry at position n in both belongs to the same
        // row.
        if (!order.empty()) {
          keys.emplace_back();
          OrderKey(s, f, order, &keys.back());
        }
      }
    }
  }
  // Has to be noted before the repeated reads below, which are GDAL calls that set errors of their
  // own.
  const bool iterFailed = CPLGetLastErrorType() == CE_Failure;
  std::string iterError = GdalError();
  if (filterGeom && core.store->kind() == WsKind::Personal) {
    FindUnreadableGeoPackageRows(core, layer);
    if (!core.unreadableRows.empty()) {
      // Reads the first damaged row again to learn the reason. It may be a shape that reads but
      // has coordinates that are not finite, or a row that GDAL refuses; when neither gives words,
      // a general reason is used.
      const GIntBig bad = core.unreadableRows.front();
      std::string why;
      {
        QuietGdal again;
        FeaturePtr f{OGR_L_GetFeature(layer, bad)};
        why = f ? NonFiniteShape(OGR_F_GetGeometryRef(f.get())) : GdalError();
      }
      res->damaged = core.What() + ": the shape of row " + std::to_string(bad) +
                     " cannot be read: " + (why.empty() ? std::string("its blob is damaged") : why);
      if (core.unreadableCount > 1) {
        // With 13 damaged rows the message names the first one, lists the nine others that were
        // kept, and ends with "and 3 more", from 13 less the 10 kept.
        std::string more;
        for (size_t i = 1; i < core.unreadableRows.size(); ++i)
          more += (i > 1 ? ", " : "") + std::to_string(core.unreadableRows[i]);
        const GIntBig unnamed = core.unreadableCount - GIntBig(core.unreadableRows.size());
        if (unnamed > 0) more += " and " + std::to_string(unnamed) + " more";
        res->damaged += " (nor can the shapes of rows " + more + ")";
      }
    }
  }
  // The layer goes back to an unfiltered state before anything else can return, the failure below
  // included.
  OGR_L_SetAttributeFilter(layer, nullptr);
  OGR_L_SetSpatialFilter(layer, nullptr);
  OGR_L_SetIgnoredFields(layer, nullptr);
  OGR_L_ResetReading(layer);
  filterGeom.reset();
  // A store that fails part way gives no rows at all, not the first ones
  // (a damaged shape the reader stumbled on is reported once the others are out).
  if (iterFailed && res->damaged.empty()) {
    res->fids.clear();
    res->rows.clear();
    // Remembered when there was no where clause, because the fault is then the store's and not the
    // query's. Every later search through this core fails with the same words. A clause that
    // failed while running is blamed on the clause and not remembered.
    if (q.where.empty()) core.readError = core.What() + ": rows cannot be read: " + iterError;
    return Fail(q.where.empty() ? VESK_E_GDB_STORE_FAILED : VESK_E_GDB_INVALID_SQL,
                core.What() +
                    (q.where.empty() ? std::string(": rows cannot be read: ")
                                     : ": the where clause \"" + q.where + "\" failed: ") +
                    iterError,
                IID_IQueryFilter);
  }

  // In a distinct search the list of identifiers is empty, so this call has nothing to move; the
  // ordering of tuples is done further down.
  if (!order.empty()) SortByKeys(order, keys, &res->fids);
  if (q.distinct) {
    // Compares tuples field by field, first difference first. Two tuples neither of which is less
    // count as the same.
    auto less = [&](const std::vector<CComVariant>& a, const std::vector<CComVariant>& b) {
      for (size_t k = 0; k < a.size(); ++k) {
        int c = CompareValues(a[k], b[k]);
        if (c != 0) return c < 0;
      }
      return false;
    };
    std::stable_sort(res->rows.begin(), res->rows.end(), less);
    // Equal tuples lie next to each other after the sort, so comparing each with the last one kept
    // is enough: A, A, B keeps A and B.
    std::vector<std::vector<CComVariant>> unique;
    for (auto& r : res->rows)
      if (unique.empty() || less(unique.back(), r)) unique.push_back(r);
    res->rows = unique;
    // Rows ordered by an ORDER BY over the distinct fields.
    if (!order.empty()) {
      std::stable_sort(res->rows.begin(), res->rows.end(), [&](const auto& a, const auto& b) {
        for (auto& o : order) {
          auto it = std::find(res->distinctFields.begin(), res->distinctFields.end(), o.first);
          // An ordering field that is not among the distinct fields has no place in the tuple and
          // is passed over. Tuples equal in the others keep the order of the sort above, because
          // this sort is stable too.
          if (it == res->distinctFields.end()) continue;
          size_t k = size_t(it - res->distinctFields.begin());
          int c = CompareValues(a[k], b[k]);
          if (c != 0) return o.second ? c > 0 : c < 0;
        }
        return false;
      });
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
class CoTable;

// Rows, features and their buffers.
class ATL_NO_VTABLE CoRow : public CComObjectRootEx<CComSingleThreadModel>,
                            public IFeature,
                            public IFeatureBuffer,
                            public IGdbRowPrivate,
                            public ISupportErrorInfo {
 public:
  // Which interfaces answer depends on the object. A buffer gives neither IObject nor IFeature,
  // and a row of a plain table neither IFeature nor IFeatureBuffer. The row interfaces are reached
  // through IFeature because both feature bases lead to IRowBuffer and the cast has to pick one.
  BEGIN_COM_MAP(CoRow)
  COM_INTERFACE_ENTRY2(IUnknown, IFeature)
  COM_INTERFACE_ENTRY2(IRowBuffer, IFeature)
  COM_INTERFACE_ENTRY2(IRow, IFeature)
  COM_INTERFACE_ENTRY_FUNC(IID_IObject, 0, QIObject)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeature, 0, QIFeature)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeatureBuffer, 0, QIFeatureBuffer)
  COM_INTERFACE_ENTRY(IGdbRowPrivate)
  COM_INTERFACE_ENTRY_FUNC(IID_IRasterCatalogItem, 0, QIRasterCatalogItem)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static HRESULT WINAPI QIRasterCatalogItem(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoRow* self = static_cast<CoRow*>(pv);
    if (self->m_buffer) return E_NOINTERFACE;
    return CatalogItemTearOff(static_cast<IFeature*>(self), self->m_core->store, self->m_core->schema.name, ppv);
  }

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  static HRESULT WINAPI QIObject(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoRow* self = static_cast<CoRow*>(pv);
    if (self->m_buffer) return E_NOINTERFACE;
    *ppv = static_cast<IObject*>(static_cast<IFeature*>(self));
    self->AddRef();
    return S_OK;
  }
  static HRESULT WINAPI QIFeature(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoRow* self = static_cast<CoRow*>(pv);
    if (self->m_buffer || !self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IFeature*>(self);
    self->AddRef();
    return S_OK;
  }
  static HRESULT WINAPI QIFeatureBuffer(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoRow* self = static_cast<CoRow*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IFeatureBuffer*>(self);
    self->AddRef();
    return S_OK;
  }

  void Init(const CorePtr& core, ITable* table, bool buffer) {
    // Gives the row one empty value for each field of the schema as it is now, with nothing marked
    // changed and no identifier. Holding the table as well as the core keeps get_Table and
    // get_Class working after the caller lets the table go.
    m_core = core;
    m_table = table;
    m_buffer = buffer;
    m_data.values.clear();
    m_data.values.resize(core->schema.fields.size());  // empty variants, none copied
    m_data.dirty.assign(core->schema.fields.size(), false);
    m_data.oid = -1;
  }

  // BufferData uses this pair: when Core() is the same address as its own core, it can read the
  // data here directly, since the fields are laid out alike.
  RowData* Data() override { return &m_data; }
  const void* Core() override { return m_core.get(); }

  // IRowBuffer
  STDMETHOD(get_Value)(LONG i, VARIANT* v) override {
    if (!v) return E_POINTER;
    // The output is treated as uninitialised memory, so a value the caller left in it is not
    // freed.
    VariantInit(v);
    if (i < 0 || size_t(i) >= m_data.values.size())
      return Fail(E_INVALIDARG, m_core->What() + ": no field at index " + std::to_string(i), IID_IRowBuffer);
    // The identifier and the shape live beside the value list, so these two indexes are answered
    // from their own members.
    if (i == m_core->schema.oidIndex) {
      if (m_data.oid < 0) {
        v->vt = VT_NULL;
      } else {
        v->vt = VT_I4;
        v->lVal = m_data.oid;
      }
      return S_OK;
    }
    if (i == m_core->schema.shapeIndex) {
      if (!m_data.shape) {
        v->vt = VT_NULL;
        return S_OK;
      }
      // Hands out the row's own shape object with a reference of its own for the caller;
      // get_ShapeCopy is the call that clones it.
      v->vt = VT_UNKNOWN;
      return m_data.shape.QueryInterface(reinterpret_cast<IUnknown**>(&v->punkVal));
    }
    const CComVariant& x = m_data.values[size_t(i)];
    // A value nobody has set reads as null; callers do not see the inner difference between unset
    // and null.
    if (x.vt == VT_EMPTY) {
      v->vt = VT_NULL;
      return S_OK;
    }
    return VariantCopy(v, &x);
  }
  STDMETHOD(put_Value)(LONG i, VARIANT v) override {
    // Changes the row in memory alone. The store sees it through Store(), an update cursor or an
    // insert cursor.
    if (i < 0 || size_t(i) >= m_data.values.size())
      return Fail(E_INVALIDARG, m_core->What() + ": no field at index " + std::to_string(i), IID_IRowBuffer);
    const FieldSpec& fieldSpec = m_core->schema.fields[size_t(i)];
    if (i == m_core->schema.oidIndex)
      return Fail(VESK_E_GDB_INVALID_FIELD,
                  m_core->What() + ": the object identifier '" + fieldSpec.name + "' is not editable", IID_IRowBuffer);
    if (i == m_core->schema.shapeIndex) {
      CComPtr<IGeometry> g;
      if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal)
        v.punkVal->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(&g));
      // Null and empty take the shape away. Anything else that does not offer IGeometry is
      // refused, and the old shape stays.
      if (!g && v.vt != VT_NULL && v.vt != VT_EMPTY)
        return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH, m_core->What() + ": the shape field takes geometries only",
                    IID_IRowBuffer);
      m_data.shape = g;
      m_data.shapeDirty = true;
      return S_OK;
    }
    if (fieldSpec.ogrIndex < 0)
      return Fail(VESK_E_GDB_INVALID_FIELD, m_core->What() + ": field '" + fieldSpec.name + "' holds no values",
                  IID_IRowBuffer);
    HRESULT hr = m_data.values[size_t(i)].Copy(&v);
    if (FAILED(hr)) return hr;
    // BuildFeature leaves out values that are VT_EMPTY. A caller who puts an empty value means
    // null, so it is noted as one.
    if (m_data.values[size_t(i)].vt == VT_EMPTY) m_data.values[size_t(i)].vt = VT_NULL;
    // UpdateSearchedRows writes the marked fields and leaves the others of each row alone.
    m_data.dirty[size_t(i)] = true;
    return S_OK;
  }
  STDMETHOD(get_Fields)(IFields** f) override { return OutCopy(f, m_core->fields); }
  // IRow
  STDMETHOD(get_HasOID)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_core->schema.oidIndex >= 0)); }
  STDMETHOD(get_OID)(LONG* oid) override { return OutValue(oid, m_data.oid); }
  STDMETHOD(get_Table)(ITable** t) override { return OutCopy(t, m_table); }
  STDMETHOD(Store)() override;
  STDMETHOD(Delete)() override;
  // IObject
  STDMETHOD(get_Class)(IObjectClass** c) override {
    if (!c) return E_POINTER;
    *c = nullptr;
    return m_table ? m_table->QueryInterface(IID_IObjectClass, reinterpret_cast<void**>(c)) : E_FAIL;
  }
  // IFeature / IFeatureBuffer
  STDMETHOD(get_ShapeCopy)(IGeometry** g) override {
    if (!g) return E_POINTER;
    *g = nullptr;
    if (!m_data.shape) return S_OK;
    CComQIPtr<IClone> c(m_data.shape);
    CComPtr<IClone> copy;
    // A shape that cannot be cloned is handed out itself, so the caller gets the row's own object
    // in that case.
    if (!c || FAILED(c->Clone(&copy))) return m_data.shape.CopyTo(g);
    return copy->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(g));
  }
  STDMETHOD(get_Shape)(IGeometry** g) override { return OutCopy(g, m_data.shape); }
  STDMETHOD(putref_Shape)(IGeometry* g) override {
    m_data.shape = g;
    // Tells StoreRow that the shape here is wanted, even when the row had been read without one; a
    // null shape then really removes the stored one.
    m_data.shapeDirty = true;
    return S_OK;
  }
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    if (!m_data.shape) return S_OK;
    return m_data.shape->get_Envelope(e);
  }
  STDMETHOD(get_FeatureType)(veskFeatureType* t) override { return OutValue(t, m_core->schema.featureType); }

  CorePtr m_core;
  CComPtr<ITable> m_table;
  RowData m_data;
  // True for a buffer that stands for no stored row; Store and Delete refuse it.
  bool m_buffer = false;
};

// The new object comes with one reference, which belongs to the caller: it is either handed out or
// released.
HRESULT NewRow(const CorePtr& core, ITable* table, bool buffer, CComObject<CoRow>** out) {
  HRESULT hr = NewObject(out);
  if (SUCCEEDED(hr)) (*out)->Init(core, table, buffer);
  return hr;
}

// Values of any row buffer: ours directly, others through the interface.
HRESULT BufferData(TableCore& core, IRowBuffer* buffer, RowData* out, const RowData** use) {
  // On return, use points either into the buffer itself or at out. It is good as long as both are
  // alive and out is not changed by someone else.
  CComQIPtr<IGdbRowPrivate> priv(buffer);
  if (priv && priv->Core() == &core) {
    *use = priv->Data();
    return S_OK;
  }
  // A foreign buffer is matched by field name, so its fields may come in another order. The fields
  // found are marked as changed, because the interface does not tell which ones were set.
  size_t n = core.schema.fields.size();
  out->values.assign(n, CComVariant());
  out->dirty.assign(n, true);
  out->oid = -1;
  CComPtr<IFields> bf;
  buffer->get_Fields(&bf);
  for (size_t i = 0; i < n; ++i) {
    if (int(i) == core.schema.oidIndex || int(i) == core.schema.shapeIndex) continue;
    // The field's own position serves when the buffer does not give its fields.
    LONG idx = LONG(i);
    if (bf) {
      CComBSTR name(Wide(core.schema.fields[i].name).c_str());
      if (FAILED(bf->FindField(name, &idx)) || idx < 0) {
        // The buffer has no such field: the value stays empty, so an insert leaves it unset and
        // UpdateSearchedRows does not touch it.
        out->dirty[i] = false;
        continue;
      }
    }
    buffer->get_Value(idx, &out->values[i]);
  }
  CComQIPtr<IFeatureBuffer> fb(buffer);
  if (fb) fb->get_Shape(&out->shape);
  *use = out;
  return S_OK;
}

// About the bytes a row takes in a file geodatabase table.
size_t StoredSize(OGRFeatureH f) {
  // An estimate handed to RoomForRow before a write: 64 bytes for the row, 8 for a fixed value,
  // the length plus 5 for text or binary, and the size of the shape. A row with the text "abc" and
  // one integer comes to 64 + 8 + 8 = 80. Nulls add nothing.
  size_t bytes = 64;
  for (int i = 0, n = OGR_F_GetFieldCount(f); i < n; ++i) {
    if (!OGR_F_IsFieldSetAndNotNull(f, i)) continue;
    const OGRFieldType type = OGR_Fld_GetType(OGR_F_GetFieldDefnRef(f, i));
    int length = 0;
    if (type == OFTString)
      bytes += std::strlen(OGR_F_GetFieldAsString(f, i)) + 5;
    else if (type == OFTBinary && OGR_F_GetFieldAsBinary(f, i, &length))
      bytes += size_t(length) + 5;
    else
      bytes += 8;
  }
  if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) bytes += size_t(OGR_G_WkbSize(g));
  return bytes;
}

// Replaces a whole stored row. The feature is built first, so a value that does not fit fails
// before the store is prepared or marked as written. Row objects and update cursors both end here.
HRESULT StoreRow(TableCore& core, const RowData& data) {
  if (core.store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, core.What() + " is read-only");
  OGRLayerH layer = core.Layer();
  if (!layer) return core.Missing();
  FeaturePtr f;
  HRESULT hr = BuildFeature(core, layer, data, false, &f);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = core.store->KeepFreedSpaceUnused(layer))) return hr;
  QuietGdal quiet;
  // OGR replaces the whole record, so a feature without a geometry would wipe the stored shape of
  // a row whose caller had just not asked for it.
  if (core.schema.featureClass && !data.shapeLoaded && !data.shapeDirty) {
    // The row was read without its shape: keep the stored one.
    if (FeaturePtr old{OGR_L_GetFeature(layer, data.oid)}) OGR_F_SetGeometry(f.get(), OGR_F_GetGeometryRef(old.get()));
  }
  if (FAILED(hr = core.store->RoomForRow(layer, StoredSize(f.get())))) return hr;
  // Announced before the write and not after it. Equality indexes and rows read ahead are then
  // dropped even when the write fails half way.
  core.store->Wrote(core.schema.name);
  core.store->ShapesChanged(layer);
  OGRErr err = OGR_L_SetFeature(layer, f.get());
  f.reset();
  if (err != OGRERR_NONE) {
    // Taken before the two calls below can replace GDAL's last error. A text from CutBackRefused
    // goes in front of GDAL's own words.
    const std::string why = GdalError();
    core.store->WriteFailed(why);
    const std::string refused = core.store->CutBackRefused();
    return Fail(
        VESK_E_GDB_STORE_FAILED,
        core.What() + ": row " + std::to_string(data.oid) + " cannot be stored: " + (refused.empty() ? why : refused),
        IID_IRow);
  }
  // Depth 0 means that no transaction is open, so the row is brought to the disk at once. Inside
  // one, the commit does it for all rows together.
  if (core.store->depth() == 0) OGR_L_SyncToDisk(layer);
  return S_OK;
}

// The one way to delete a stored row, shared by the row object, the update cursor and
// DeleteSearchedRows. It announces the write before making it, as StoreRow does.
HRESULT DeleteRowById(TableCore& core, GIntBig fid) {
  if (core.store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, core.What() + " is read-only");
  OGRLayerH layer = core.Layer();
  if (!layer) return core.Missing();
  if (const HRESULT hr = core.store->KeepFreedSpaceUnused(layer); FAILED(hr)) return hr;
  QuietGdal quiet;
  core.store->Wrote(core.schema.name);
  core.store->ShapesChanged(layer);
  if (OGR_L_DeleteFeature(layer, fid) != OGRERR_NONE) {
    const std::string why = GdalError();
    core.store->WriteFailed(why);
    return Fail(VESK_E_GDB_STORE_FAILED, core.What() + ": row " + std::to_string(fid) + " cannot be deleted: " + why,
                IID_IRow);
  }
  if (core.store->depth() == 0) OGR_L_SyncToDisk(layer);
  return S_OK;
}

HRESULT CoRow::Store() {
  // The test for a negative identifier also covers rows from a distinct search. Next gives those
  // -1, because they stand for no single record.
  if (m_buffer || m_data.oid < 0)
    return Fail(E_FAIL, m_core->What() + ": a row buffer is stored through an insert cursor", IID_IRow);
  return StoreRow(*m_core, m_data);
}

HRESULT CoRow::Delete() {
  if (m_buffer || m_data.oid < 0) return Fail(E_FAIL, m_core->What() + ": a row buffer is not stored", IID_IRow);
  return DeleteRowById(*m_core, m_data.oid);
}

// ---------------------------------------------------------------------------
// Cursors.
enum class CursorMode { Search, Update, Insert };

// Holds the identifiers a search found, or its distinct tuples, and a position in them. Each row
// is read from the store when it is asked for, so no GDAL reading stays open between calls and
// rows may be written in between. An insert cursor has no result and uses the transaction members
// alone.
class ATL_NO_VTABLE CoCursor : public CComObjectRootEx<CComSingleThreadModel>,
                               public ICursor,
                               public IFeatureCursor,
                               public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoCursor)
  COM_INTERFACE_ENTRY(ICursor)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeatureCursor, 0, QIFeature)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  static HRESULT WINAPI QIFeature(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoCursor* self = static_cast<CoCursor*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IFeatureCursor*>(self);
    self->AddRef();
    return S_OK;
  }

  void FinalRelease() {
    // A cursor let go without a Flush still commits what it wrote. When an earlier flush left the
    // layer headers unwritten, they are written now, unless a longer transaction is open that will
    // end later.
    if (m_inTx) {
      m_core->store->Commit();
      m_inTx = false;
    } else if (m_unsynced && m_core->store->depth() == 0) {
      m_core->store->SyncLayers();
    }
  }

  // Writes of a buffering insert cursor and of an update cursor share one
  // transaction until the cursor is flushed or released.
  HRESULT BeginWrites() {
    // Called before each write but opens a single transaction, matched by the one commit in Flush
    // or FinalRelease.
    if (m_inTx) return S_OK;
    HRESULT hr = m_core->store->Begin();
    if (FAILED(hr)) return hr;
    m_inTx = true;
    return S_OK;
  }

  STDMETHOD(FindField)(BSTR name, LONG* i) override {
    if (!i) return E_POINTER;
    *i = m_core->schema.FindField(Utf8(name));
    return S_OK;
  }
  STDMETHOD(get_Fields)(IFields** f) override { return OutCopy(f, m_core->fields); }
  STDMETHOD(NextRow)(IRow** row) override {
    if (!row) return E_POINTER;
    *row = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = Next(&r);
    // Next gives S_FALSE at the end of the rows. It is passed on like a failure, with the output
    // left null.
    if (hr != S_OK) return hr;
    *row = static_cast<IRow*>(static_cast<IFeature*>(r));
    return S_OK;
  }
  STDMETHOD(NextFeature)(IFeature** feature) override {
    if (!feature) return E_POINTER;
    *feature = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = Next(&r);
    if (hr != S_OK) return hr;
    *feature = static_cast<IFeature*>(r);
    return S_OK;
  }
  STDMETHOD(UpdateRow)(IRow* row) override {
    if (!row) return E_POINTER;
    if (m_mode != CursorMode::Update)
      return Fail(E_FAIL, m_core->What() + ": only an update cursor updates rows", IID_ICursor);
    RowData tmp;
    const RowData* data = nullptr;
    HRESULT hr = BufferData(*m_core, row, &tmp, &data);
    if (FAILED(hr)) return hr;
    LONG oid = data->oid;
    // A row of another class or library was copied into tmp, which carries no identifier, so the
    // row is asked for it through its interface. StoreRow then needs it in the copy.
    if (data == &tmp) row->get_OID(&oid);
    if (oid < 0) return Fail(E_INVALIDARG, m_core->What() + ": the row has no object identifier", IID_ICursor);
    if (data == &tmp) tmp.oid = oid;
    // Begun after the row has been checked, so that a refused row does not leave a transaction
    // open.
    hr = BeginWrites();
    if (FAILED(hr)) return hr;
    return StoreRow(*m_core, *data);
  }
  STDMETHOD(UpdateFeature)(IFeature* feature) override { return UpdateRow(static_cast<IRow*>(feature)); }
  STDMETHOD(DeleteRow)() override {
    if (m_mode != CursorMode::Update)
      return Fail(E_FAIL, m_core->What() + ": only an update cursor deletes rows", IID_ICursor);
    // The position is one past the row handed out last: after the first NextRow it is 1 and
    // fids[0] is deleted. At 0 no row has been read yet. A distinct result has no identifiers, so
    // it is refused too.
    if (m_pos == 0 || m_pos > m_result.fids.size())
      return Fail(VESK_E_GDB_NO_CURRENT_ROW, m_core->What() + ": the cursor has no current row", IID_ICursor);
    HRESULT hr = BeginWrites();
    if (FAILED(hr)) return hr;
    return DeleteRowById(*m_core, m_result.fids[m_pos - 1]);
  }
  STDMETHOD(DeleteFeature)() override { return DeleteRow(); }
  STDMETHOD(InsertRow)(IRowBuffer* buffer, VARIANT* oid) override {
    if (!buffer) return E_POINTER;
    if (m_mode != CursorMode::Insert)
      return Fail(E_FAIL, m_core->What() + ": only an insert cursor inserts rows", IID_ICursor);
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_ICursor);
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    RowData tmp;
    const RowData* data = nullptr;
    HRESULT hr = BufferData(*m_core, buffer, &tmp, &data);
    if (FAILED(hr)) return hr;
    FeaturePtr f;
    RowData copy;
    const RowData* src = data;
    // A stored row used as a buffer still has its identifier. Inserted with it, the row would
    // claim the place of the original, so a copy without it is inserted and the caller's row stays
    // unchanged.
    if (data->oid >= 0) {
      copy = *data;
      copy.oid = -1;
      src = &copy;
    }
    // Comes before the transaction: a value that cannot be converted should not leave one open.
    hr = BuildFeature(*m_core, layer, *src, false, &f);
    if (FAILED(hr)) return hr;
    if (m_buffering) {
      hr = BeginWrites();
      if (FAILED(hr)) return hr;
    }
    if (FAILED(hr = m_core->store->KeepFreedSpaceUnused(layer))) return hr;
    if (FAILED(hr = m_core->store->RoomForRow(layer, StoredSize(f.get())))) return hr;
    QuietGdal quiet;
    m_core->store->Wrote(m_core->schema.name);
    m_core->store->Appending(layer);
    OGRErr err = OGR_L_CreateFeature(layer, f.get());
    // OGR writes the identifier it gave into the feature passed in, so it has to be read before
    // the feature is freed.
    GIntBig fid = OGR_F_GetFID(f.get());
    f.reset();
    if (err != OGRERR_NONE) {
      const std::string why = GdalError();
      m_core->store->WriteFailed(why);
      const std::string refused = m_core->store->CutBackRefused();
      return Fail(VESK_E_GDB_STORE_FAILED,
                  m_core->What() + ": the row cannot be inserted: " + (refused.empty() ? why : refused), IID_ICursor);
    }
    if (!m_buffering && m_core->store->depth() == 0) OGR_L_SyncToDisk(layer);
    oxrt::RowStored();
    if (oid) {
      // Clearing frees what the variant held before, so the caller must pass one that has been
      // initialised.
      VariantClear(oid);
      oid->vt = VT_I4;
      oid->lVal = LONG(fid);
    }
    return S_OK;
  }
  STDMETHOD(InsertFeature)(IFeatureBuffer* buffer, VARIANT* oid) override {
    return InsertRow(static_cast<IRowBuffer*>(buffer), oid);
  }
  STDMETHOD(Flush)() override {
    if (m_mode == CursorMode::Search) return S_OK;
    Store& store = *m_core->store;
    if (m_inTx) {
      // Within a longer transaction (a tool's row loop) the rows wait for its
      // commit. A flush that commits takes a GeoPackage's layer headers
      // (counts, extents, spatial index) into the same commit: one commit a
      // flush, whole after a crash; a sync after it would commit each header
      // on its own. Other stores with transactions write the headers once,
      // when the cursor goes; stores without need them at every flush.
      m_inTx = false;
      // A store without transactions syncs here. A GeoPackage does when this commit is the
      // outermost one, at depth 1. A PostgreSQL store, or a GeoPackage inside a longer
      // transaction, gets false and leaves the headers to FinalRelease.
      const bool sync = !store.transactional() || (store.depth() == 1 && store.kind() == WsKind::Personal);
      // m_inTx is already false here, so a commit that fails is not tried a second time when the
      // cursor goes.
      HRESULT hr = store.Commit(sync);
      if (FAILED(hr)) return hr;
      m_unsynced = !sync;
      m_headersCommitted = sync && store.transactional();
      return S_OK;
    }
    if (m_mode == CursorMode::Update) return S_OK;
    // Nothing written since this cursor's last commit, which took the headers.
    if (m_headersCommitted && store.depth() == 0) return S_OK;
    // Reached by an insert cursor with no transaction of its own, for instance one that does not
    // buffer.
    if (OGRLayerH layer = m_core->Layer()) {
      QuietGdal quiet;
      if (OGR_L_SyncToDisk(layer) != OGRERR_NONE)
        return Fail(VESK_E_GDB_STORE_FAILED, m_core->What() + ": rows cannot be written: " + GdalError(), IID_ICursor);
    }
    return S_OK;
  }

  // Hands out the next row with one reference for the caller, S_FALSE at the end, or a failure.
  // The position moves on before a row is read, so a row that fails is not met again at the next
  // call.
  HRESULT Next(CComObject<CoRow>** out) {
    if (m_mode == CursorMode::Insert)
      return Fail(E_FAIL, m_core->What() + ": an insert cursor reads no rows", IID_ICursor);
    if (m_result.distinct) {
      if (m_pos >= m_result.rows.size()) return EndOfRows();
      CComObject<CoRow>* r = nullptr;
      HRESULT hr = Current(&r);
      if (FAILED(hr)) return hr;
      // The first loop frees what a recycled row still held; the second marks the values as null.
      // Setting the type alone would lose the old texts without freeing them.
      for (auto& v : r->m_data.values) v = CComVariant();
      for (auto& v : r->m_data.values) v.vt = VT_NULL;
      r->m_data.shape.Release();
      r->m_data.oid = -1;
      const auto& tuple = m_result.rows[m_pos++];
      // The fields the filter did not name stay null.
      for (size_t k = 0; k < tuple.size(); ++k) r->m_data.values[size_t(m_result.distinctFields[k])] = tuple[k];
      *out = r;
      return S_OK;
    }
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    while (m_pos < m_result.fids.size()) {
      // Fills the store of rows when the position has passed the range last read, or when the
      // store has been written since, because the rows held may then be out of date.
      if (m_readAhead && (m_pos >= m_aheadEnd || m_aheadWrites != m_core->store->writes())) ReadAhead(layer);
      GIntBig fid = m_result.fids[m_pos++];
      FeaturePtr f;
      // The position has already moved on, so "up to the end" means that this identifier was in
      // the range. A row of the range that is not in the map is gone from the store; it leaves f
      // null and is passed over below.
      if (m_pos <= m_aheadEnd && m_aheadRead) {
        auto it = m_ahead.find(fid);
        if (it != m_ahead.end()) {
          f = std::move(it->second);
          m_ahead.erase(it);
        }
        // FillRow takes a pending GDAL failure as the reason for a missing shape. No read happens
        // here for this row, so an older error must not be left standing.
        CPLErrorReset();
      } else {
        QuietGdal quiet;
        f.reset(OGR_L_GetFeature(layer, fid));
        // A null feature without an error is a row that no longer exists; with one, the store
        // failed and the cursor says so.
        if (!f && CPLGetLastErrorType() == CE_Failure)
          return Fail(VESK_E_GDB_STORE_FAILED,
                      m_core->What() + ": row " + std::to_string(fid) + " cannot be read: " + GdalError(), IID_ICursor);
      }
      if (!f) continue;  // deleted since the search
      CComObject<CoRow>* r = nullptr;
      HRESULT hr = Current(&r);
      if (SUCCEEDED(hr)) hr = FillRow(*m_core, f.get(), m_wantShape, m_outSr, &r->m_data);
      f.reset();
      if (FAILED(hr)) {
        // Gives back the reference meant for the caller. A recycled row lives on through m_keep.
        if (r) r->Release();
        return hr;
      }
      *out = r;
      return S_OK;
    }
    return EndOfRows();
  }

  // The end of the rows found: a failure naming the rows the search had to
  // leave out, once the others are out.
  HRESULT EndOfRows() const {
    return m_result.damaged.empty() ? S_FALSE : Fail(VESK_E_GDB_STORE_FAILED, m_result.damaged, IID_ICursor);
  }

  // A search of a GeoPackage reads the rows it found a range of identifiers
  // at a time: one statement (a lock and a look at the file) per range
  // instead of one per row. Rows read ahead are dropped once the store has
  // been written; a range the store fails to read goes row by row, so that
  // the row at fault is the one named.
  void ReadAhead(OGRLayerH layer) {
    // With the identifiers 10, 11, 15 and 2000 the range is 10 to 15, because 2000 lies 1990 away
    // and the limit is 4 * 256 = 1024. The limit on distance bounds how many unwanted rows one
    // statement can bring in.
    constexpr size_t kRows = 256;
    const std::vector<GIntBig>& fids = m_result.fids;
    // Emptied and marked unread first. Each early return below then leaves the rows up to
    // m_aheadEnd to be read one by one.
    m_ahead.clear();
    m_aheadRead = false;
    m_aheadWrites = m_core->store->writes();
    // Starting one past the position means the range has at least one row, so m_aheadEnd moves
    // forward at each call.
    size_t end = m_pos + 1;
    // Ascending identifiers close together: the range holds few rows the search left out.
    while (end < fids.size() && end - m_pos < kRows && fids[end] > fids[end - 1] &&
           fids[end] - fids[m_pos] < GIntBig(4 * kRows))
      ++end;
    m_aheadEnd = end;
    const char* fidColumn = OGR_L_GetFIDColumn(layer);
    // One row alone gains nothing from a range, and without the name of the identifier column no
    // range can be asked for.
    if (end - m_pos < 2 || !fidColumn || !*fidColumn) return;
    std::string column = "\"";
    for (const char* c = fidColumn; *c; ++c) column += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    column += "\"";
    // BETWEEN includes both ends, so the upper one is the last identifier in the range. For the
    // range 10 to 15 above, rows 12 to 14 may come along; they are not looked up and go at the
    // next fill.
    const std::string where =
        column + " BETWEEN " + std::to_string(fids[m_pos]) + " AND " + std::to_string(fids[end - 1]);
    QuietGdal quiet;
    if (OGR_L_SetAttributeFilter(layer, where.c_str()) != OGRERR_NONE) {
      OGR_L_SetAttributeFilter(layer, nullptr);
      return;
    }
    OGR_L_ResetReading(layer);
    std::unordered_map<GIntBig, FeaturePtr> rows;
    while (FeaturePtr f{OGR_L_GetNextFeature(layer)}) {
      const GIntBig fid = OGR_F_GetFID(f.get());
      rows.emplace(fid, std::move(f));
    }
    // Stricter than elsewhere: a warning is enough to drop the range, and the rows are then read
    // singly.
    const bool failed = CPLGetLastErrorType() != CE_None;
    // The filter sits on the layer that other searches share, so it goes before the result is
    // judged.
    OGR_L_SetAttributeFilter(layer, nullptr);
    OGR_L_ResetReading(layer);
    if (failed) return;
    m_ahead = std::move(rows);
    m_aheadRead = true;
  }

  // The row handed out next: the same object each time when recycling.
  HRESULT Current(CComObject<CoRow>** out) {
    // Returns the same object with another reference. Its contents change with the next row, so a
    // caller who wants to keep a row must ask for a cursor that does not recycle.
    if (m_recycling && m_row) {
      m_row->AddRef();
      *out = m_row;
      return S_OK;
    }
    CComObject<CoRow>* r;
    HRESULT hr = NewRow(m_core, m_table, false, &r);
    if (FAILED(hr)) return hr;
    if (m_recycling) {
      m_row = r;
      // The cursor's own reference. m_row is a plain pointer and stays valid through this one.
      m_keep = static_cast<IFeature*>(r);
    }
    *out = r;
    return S_OK;
  }

  CorePtr m_core;
  CComPtr<ITable> m_table;
  CursorMode m_mode = CursorMode::Search;
  bool m_recycling = true;
  bool m_buffering = false;
  bool m_inTx = false;
  // A flush committed rows but left the layer headers for FinalRelease to write.
  bool m_unsynced = false;
  bool m_headersCommitted = false;
  // False when the filter names its fields and the shape is not among them. FillRow then skips the
  // shape and notes that in the row.
  bool m_wantShape = true;
  CComPtr<ISpatialReference> m_outSr;
  QueryResult m_result;
  // Index of the next row, which makes it one past the current row.
  size_t m_pos = 0;
  bool m_readAhead = false;
  bool m_aheadRead = false;                         // m_ahead holds the rows up to m_aheadEnd
  size_t m_aheadEnd = 0;                            // m_result.fids[.., m_aheadEnd) were read ahead
  unsigned long m_aheadWrites = 0;                  // the store's writes when they were
  std::unordered_map<GIntBig, FeaturePtr> m_ahead;  // by identifier
  CComObject<CoRow>* m_row = nullptr;
  CComPtr<IUnknown> m_keep;
};

// ---------------------------------------------------------------------------
// Selection sets and their enumerators.
class ATL_NO_VTABLE CoEnumIDs : public CComObjectRootEx<CComSingleThreadModel>, public IEnumIDs {
 public:
  BEGIN_COM_MAP(CoEnumIDs)
  COM_INTERFACE_ENTRY(IEnumIDs)
  END_COM_MAP()
  STDMETHOD(Next)(LONG* id) override {
    if (!id) return E_POINTER;
    // The end is told twice over, by S_FALSE and by the identifier -1.
    if (m_pos >= m_ids.size()) {
      *id = -1;
      return S_FALSE;
    }
    *id = m_ids[m_pos++];
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  // A copy made when the enumerator was asked for, so changes to the selection do not disturb a
  // loop over it.
  std::vector<LONG> m_ids;
  size_t m_pos = 0;
};

// Declared ahead of the selection sets, which open their cursors through it.
HRESULT MakeCursor(const CorePtr& core, ITable* table, CursorMode mode, IQueryFilter* filter, VARIANT_BOOL recycling,
                   const std::vector<GIntBig>* within, bool useWithinOrder, REFIID riid, void** out);

// A sorted set of identifiers over one class, without the rows. Adding the same identifier twice
// has no effect, and identifiers are not checked when added: a cursor passes over one that has no
// row, and Refresh removes it. Cursors and sub-selections work on a copy of the set.
class ATL_NO_VTABLE CoSelectionSet : public CComObjectRootEx<CComSingleThreadModel>,
                                     public ISelectionSet2,
                                     public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoSelectionSet)
  COM_INTERFACE_ENTRY(ISelectionSet2)
  COM_INTERFACE_ENTRY(ISelectionSet)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  STDMETHOD(get_Target)(ITable** t) override { return OutCopy(t, m_table); }
  STDMETHOD(get_Count)(LONG* n) override { return OutValue(n, LONG(m_ids.size())); }
  STDMETHOD(get_IDs)(IEnumIDs** e) override {
    if (!e) return E_POINTER;
    CComObject<CoEnumIDs>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->m_ids.assign(m_ids.begin(), m_ids.end());
    *e = p;
    return S_OK;
  }
  STDMETHOD(Add)(LONG oid) override {
    m_ids.insert(oid);
    return S_OK;
  }
  STDMETHOD(AddList)(LONG n, LONG* list) override {
    // A count of zero or less does nothing, even with a null list.
    if (n > 0 && !list) return E_POINTER;
    for (LONG i = 0; i < n; ++i) m_ids.insert(list[i]);
    return S_OK;
  }
  STDMETHOD(RemoveList)(LONG n, LONG* list) override {
    if (n > 0 && !list) return E_POINTER;
    for (LONG i = 0; i < n; ++i) m_ids.erase(list[i]);
    return S_OK;
  }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    std::vector<GIntBig> ids(m_ids.begin(), m_ids.end());
    // Without a filter the identifiers go to the cursor as they are, ascending, and no search is
    // run. With one, RunQuery makes its pass and keeps the rows that are in this set.
    return MakeCursor(m_core, m_table, CursorMode::Search, filter, recycling, &ids, filter == nullptr, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Update)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    std::vector<GIntBig> ids(m_ids.begin(), m_ids.end());
    return MakeCursor(m_core, m_table, CursorMode::Update, filter, recycling, &ids, filter == nullptr, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Select)
  (IQueryFilter* filter, veskSelectionType, veskSelectionOption option, IWorkspace*, ISelectionSet** out) override;
  STDMETHOD(Combine)(ISelectionSet* other, veskSetOperation op, ISelectionSet** out) override {
    if (!other || !out) return E_POINTER;
    // The other set is read through its interface, so it need not be an object of this class. For
    // {1, 2, 3} and {2, 3, 4} the union is 1 to 4, the intersection 2 and 3, the difference 1, and
    // the symmetric difference 1 and 4.
    std::set<LONG> b;
    CComPtr<IEnumIDs> e;
    other->get_IDs(&e);
    LONG id;
    while (e && e->Next(&id) == S_OK) b.insert(id);
    std::set<LONG> r;
    switch (op) {
      case veskSetUnion:
        r = m_ids;
        r.insert(b.begin(), b.end());
        break;
      case veskSetIntersect:
        // The merging algorithms need both inputs sorted, which std::set provides.
        std::set_intersection(m_ids.begin(), m_ids.end(), b.begin(), b.end(), std::inserter(r, r.end()));
        break;
      case veskSetDifference:
        std::set_difference(m_ids.begin(), m_ids.end(), b.begin(), b.end(), std::inserter(r, r.end()));
        break;
      case veskSetSymDifference:
        std::set_symmetric_difference(m_ids.begin(), m_ids.end(), b.begin(), b.end(), std::inserter(r, r.end()));
        break;
      default: return Fail(E_INVALIDARG, "Selection set: unknown set operation", IID_ISelectionSet);
    }
    return Make(m_core, m_table, r, out);
  }
  STDMETHOD(Refresh)() override {
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    QuietGdal quiet;
    for (auto it = m_ids.begin(); it != m_ids.end();) {
      if (FeaturePtr f{OGR_L_GetFeature(layer, *it)}) {
        ++it;
      } else {
        // Erasing ends the validity of the iterator, so the loop goes on from the one that erase
        // returns.
        it = m_ids.erase(it);
      }
    }
    return S_OK;
  }

  static HRESULT Make(const CorePtr& core, ITable* table, const std::set<LONG>& ids, ISelectionSet** out) {
    CComObject<CoSelectionSet>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->m_core = core;
    p->m_table = table;
    p->m_ids = ids;
    *out = static_cast<ISelectionSet2*>(p);
    return S_OK;
  }

  CorePtr m_core;
  CComPtr<ITable> m_table;
  std::set<LONG> m_ids;
};

HRESULT SelectIds(TableCore& core, IQueryFilter* filter, veskSelectionOption option, const std::vector<GIntBig>* within,
                  std::set<LONG>* ids) {
  ids->clear();
  // An empty selection is answered before the filter is looked at, so the filter is not even
  // parsed.
  if (option == veskSelectionOptionEmpty) return S_OK;
  QuerySpec q;
  HRESULT hr = ParseFilter(filter, &q);
  if (FAILED(hr)) return hr;
  // A distinct search would return tuples without identifiers, and a set keeps no order, so both
  // are switched off.
  q.distinct = false;
  q.orderBy.clear();
  QueryResult r;
  hr = RunQuery(core, q, within, &r);
  if (FAILED(hr)) return hr;
  // A cursor can hand out the good rows before it fails; a selection has no such later moment, so
  // it fails here and does not silently lack rows.
  if (!r.damaged.empty()) return Fail(VESK_E_GDB_STORE_FAILED, r.damaged, IID_IQueryFilter);
  for (GIntBig f : r.fids) {
    ids->insert(LONG(f));
    // The search has already run in full; this keeps its first row.
    if (option == veskSelectionOptionOnlyOne) break;
  }
  return S_OK;
}

HRESULT CoSelectionSet::Select(IQueryFilter* filter, veskSelectionType, veskSelectionOption option, IWorkspace*,
                               ISelectionSet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The new selection is a subset of this one: the current identifiers bound the search.
  std::vector<GIntBig> within(m_ids.begin(), m_ids.end());
  std::set<LONG> ids;
  HRESULT hr = SelectIds(*m_core, filter, option, &within, &ids);
  if (FAILED(hr)) return hr;
  return Make(m_core, m_table, ids, out);
}

// Opens all three kinds of cursor. The search runs here and not at the first row, so a bad where
// clause or an unreadable store is reported to the caller who opens the cursor.
HRESULT MakeCursor(const CorePtr& core, ITable* table, CursorMode mode, IQueryFilter* filter, VARIANT_BOOL recycling,
                   const std::vector<GIntBig>* within, bool useWithinOrder, REFIID riid, void** out) {
  *out = nullptr;
  if (mode == CursorMode::Update && core->store->readOnly())
    return Fail(VESK_E_GDB_READ_ONLY, core->What() + " is read-only", IID_ITable);
  CComObject<CoCursor>* c;
  HRESULT hr = NewObject(&c);
  if (FAILED(hr)) return hr;
  // Takes a reference and gives up the one the object was made with, so each early return below
  // frees the cursor.
  CComPtr<IUnknown> keep(static_cast<ICursor*>(c));
  c->Release();
  c->m_core = core;
  c->m_table = table;
  c->m_mode = mode;
  c->m_recycling = IsTrue(recycling);
  if (mode != CursorMode::Insert) {
    if (useWithinOrder && within) {
      // The identifiers are taken as given, in their order and with their repeats. Whether the
      // rows exist shows when they are read.
      c->m_result.fids = *within;
    } else {
      QuerySpec q;
      hr = ParseFilter(filter, &q);
      if (FAILED(hr)) return hr;
      // An update cursor needs an identifier for each row, which a distinct result does not have.
      if (mode == CursorMode::Update) q.distinct = false;
      hr = RunQuery(*core, q, within, &c->m_result);
      if (FAILED(hr)) return hr;
      if (!q.subFields.empty()) {
        bool shape = false;
        for (auto& f : q.subFields)
          if (core->schema.FindField(f) == core->schema.shapeIndex) shape = true;
        // An update cursor reads the shape even when the filter leaves it out, since its rows are
        // there to be stored again.
        c->m_wantShape = shape || mode == CursorMode::Update;
      }
    }
    if (filter && core->schema.featureClass) {
      CComBSTR shapeName(Wide(core->schema.fields[size_t(core->schema.shapeIndex)].name).c_str());
      filter->get_OutputSpatialReference(shapeName, &c->m_outSr);
    }
    // An update cursor is left out because each write would make the rows read ahead stale and the
    // range would be read again. Distinct results have no rows left to read.
    c->m_readAhead = mode == CursorMode::Search && !c->m_result.distinct && core->store->kind() == WsKind::Personal;
  }
  // When the interface is not offered, as with a feature cursor on a plain table, the query fails
  // and keep frees the cursor.
  return keep->QueryInterface(riid, out);
}

// ---------------------------------------------------------------------------
// Schema lock descriptions.
class ATL_NO_VTABLE CoSchemaLockInfo : public CComObjectRootEx<CComSingleThreadModel>, public ISchemaLockInfo {
 public:
  BEGIN_COM_MAP(CoSchemaLockInfo)
  COM_INTERFACE_ENTRY(ISchemaLockInfo)
  END_COM_MAP()
  STDMETHOD(get_SchemaLockType)(veskSchemaLock* t) override { return OutValue(t, m_type); }
  STDMETHOD(get_TableName)(BSTR* n) override { return OutText(n, m_table); }
  STDMETHOD(get_UserName)(BSTR* n) override { return OutText(n, m_user); }
  veskSchemaLock m_type = veskSharedSchemaLock;
  std::string m_table, m_user;
};

using CoEnumSchemaLockInfo = CoEnumOf<IEnumSchemaLockInfo, ISchemaLockInfo>;

// Class extensions see their class through a helper that the class outlives.
class ATL_NO_VTABLE CoClassHelper : public CComObjectRootEx<CComSingleThreadModel>, public IClassHelper {
 public:
  BEGIN_COM_MAP(CoClassHelper)
  COM_INTERFACE_ENTRY(IClassHelper)
  END_COM_MAP()
  STDMETHOD(get_Class)(IClass** c) override {
    if (!c) return E_POINTER;
    *c = m_class;
    // After StopExtension the pointer is null, and an extension that kept the helper gets E_FAIL
    // and no class.
    if (m_class) m_class->AddRef();
    return m_class ? S_OK : E_FAIL;
  }
  // Not counted on purpose of the ownership: the table holds the extension, which may hold this
  // helper, and a counted pointer back would keep all three alive for good. StopExtension has to
  // clear it before the table goes.
  IClass* m_class = nullptr;
};

// ---------------------------------------------------------------------------
// Tables and feature classes.
class ATL_NO_VTABLE CoTable : public CComObjectRootEx<CComSingleThreadModel>,
                              public ITable,
                              public IFeatureClass,
                              public IDataset,
                              public IGeoDataset,
                              public ISchemaLock,
                              public IClassSchemaEdit,
                              public ISupportErrorInfo {
 public:
  // The feature class and geographic interfaces are given for classes with shapes alone.
  // IObjectClass is given for plain tables too, although the cast to it passes through the feature
  // class base.
  BEGIN_COM_MAP(CoTable)
  COM_INTERFACE_ENTRY2(IUnknown, ITable)
  COM_INTERFACE_ENTRY(ITable)
  COM_INTERFACE_ENTRY2(IClass, ITable)
  COM_INTERFACE_ENTRY_FUNC(IID_IObjectClass, 0, QIObjectClass)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeatureClass, 0, QIFeatureClass)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY_FUNC(IID_IGeoDataset, 0, QIGeoDataset)
  COM_INTERFACE_ENTRY(ISchemaLock)
  COM_INTERFACE_ENTRY(IClassSchemaEdit)
  COM_INTERFACE_ENTRY_FUNC(IID_IRasterCatalog, 0, QIRasterCatalog)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static HRESULT WINAPI QIRasterCatalog(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    return CatalogTearOff(static_cast<ITable*>(self), self->m_core->store, self->m_core->schema.name, ppv);
  }

  static HRESULT WINAPI QIObjectClass(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    *ppv = static_cast<IObjectClass*>(static_cast<IFeatureClass*>(self));
    self->AddRef();
    return S_OK;
  }
  static HRESULT WINAPI QIFeatureClass(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IFeatureClass*>(self);
    self->AddRef();
    return S_OK;
  }
  static HRESULT WINAPI QIGeoDataset(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IGeoDataset*>(self);
    self->AddRef();
    return S_OK;
  }

  HRESULT Open(const CorePtr& core) {
    m_core = core;
    // The table object itself is the holder of the lock. LockedByOthers is asked with the same
    // pointer, so the class's own lock does not stand in the way of its own schema changes.
    // m_locked makes FinalRelease drop a lock that was really taken.
    HRESULT hr = LockTake(core->lockKey, this, veskSharedSchemaLock, core->schema.name);
    if (FAILED(hr)) return hr;
    m_locked = true;
    StartExtension();
    return S_OK;
  }
  void FinalRelease() {
    // The extension is shut down while the lock is still held and the class still whole.
    StopExtension();
    if (m_locked) LockDrop(m_core->lockKey, this);
  }

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IClass
  STDMETHOD(FindField)(BSTR name, LONG* i) override {
    if (!i) return E_POINTER;
    *i = m_core->schema.FindField(Utf8(name));
    return S_OK;
  }
  STDMETHOD(get_Fields)(IFields** f) override { return OutCopy(f, m_core->fields); }
  STDMETHOD(get_Indexes)(IIndexes** i) override {
    if (!i) return E_POINTER;
    *i = nullptr;
    return Fail(E_NOTIMPL, m_core->What() + ": attribute indexes are kept by the store itself", IID_IClass);
  }
  STDMETHOD(AddField)(IField* field) override;
  STDMETHOD(DeleteField)(IField* field) override;
  STDMETHOD(AddIndex)(IIndex*) override {
    return Fail(E_NOTIMPL, m_core->What() + ": attribute indexes are kept by the store itself", IID_IClass);
  }
  STDMETHOD(DeleteIndex)(IIndex*) override {
    return Fail(E_NOTIMPL, m_core->What() + ": attribute indexes are kept by the store itself", IID_IClass);
  }
  STDMETHOD(get_HasOID)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_core->schema.oidIndex >= 0)); }
  STDMETHOD(get_OIDFieldName)(BSTR* n) override { return OutText(n, FieldNameAt(m_core->schema.oidIndex)); }
  STDMETHOD(get_CLSID)(IUID** u) override {
    if (!u) return E_POINTER;
    return UidObject(m_core->schema.clsid, u) == S_FALSE ? S_OK : S_OK;
  }
  STDMETHOD(get_EXTCLSID)(IUID** u) override {
    if (!u) return E_POINTER;
    HRESULT hr = UidObject(m_core->schema.extclsid, u);
    return FAILED(hr) ? hr : S_OK;
  }
  STDMETHOD(get_Extension)(IUnknown** e) override { return OutCopy(e, m_extension); }
  STDMETHOD(get_ExtensionProperties)(IPropertySet** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (m_core->schema.extclsid.empty()) return S_OK;
    return PropsFromXml(m_core->schema.extProps, p);
  }

  // ITable
  STDMETHOD(CreateRow)(IRow** row) override { return CreateStoredAs(row); }
  STDMETHOD(GetRow)(LONG oid, IRow** row) override { return FetchAs(oid, row); }
  STDMETHOD(GetRows)(VARIANT oids, VARIANT_BOOL recycling, ICursor** c) override {
    return CursorOfIds(oids, recycling, IID_ICursor, reinterpret_cast<void**>(c));
  }
  STDMETHOD(CreateRowBuffer)(IRowBuffer** b) override { return NewBufferAs(b); }
  // Writes the buffer's changed fields into each row found. All rows are found before the first is
  // written, so the changes cannot alter what the search meets.
  STDMETHOD(UpdateSearchedRows)(IQueryFilter* filter, IRowBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    RowData tmp;
    const RowData* data = nullptr;
    HRESULT hr = BufferData(*m_core, buffer, &tmp, &data);
    if (FAILED(hr)) return hr;
    QueryResult r;
    hr = Query(filter, &r);
    if (FAILED(hr)) return hr;
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    if (FAILED(hr = m_core->store->KeepFreedSpaceUnused(layer))) return hr;
    m_core->store->Begin();
    m_core->store->Wrote(m_core->schema.name);
    // Changing attributes alone leaves the shapes as they are, so the store is told of shapes only
    // when one was put into the buffer.
    if (data->shapeDirty) m_core->store->ShapesChanged(layer);
    for (GIntBig fid : r.fids) {
      QuietGdal quiet;
      FeaturePtr owned{OGR_L_GetFeature(layer, fid)};
      OGRFeatureH f = owned.get();
      if (!f) continue;
      for (size_t i = 0; i < m_core->schema.fields.size(); ++i) {
        const FieldSpec& fieldSpec = m_core->schema.fields[i];
        // Each feature is read from the store first and altered, so fields that were not changed
        // keep their stored values. StoreRow differs: it writes the whole row.
        if (!data->dirty[i] || fieldSpec.ogrIndex < 0) continue;
        hr = WriteValue(f, fieldSpec, data->values[i], m_core->schema.name, fid);
        if (FAILED(hr)) break;
      }
      if (SUCCEEDED(hr) && data->shapeDirty && m_core->schema.featureClass) {
        OGRGeometryH g = nullptr;
        hr = ShapeToOgr(*m_core, data->shape, &g);
        // Hands the geometry to the feature. A null one takes the stored shape away.
        if (SUCCEEDED(hr)) OGR_F_SetGeometryDirectly(f, g);
      }
      if (SUCCEEDED(hr)) hr = m_core->store->RoomForRow(layer, StoredSize(f));
      if (SUCCEEDED(hr) && OGR_L_SetFeature(layer, f) != OGRERR_NONE)
        hr = Fail(VESK_E_GDB_STORE_FAILED,
                  m_core->What() + ": row " + std::to_string(fid) + " cannot be stored: " + GdalError());
      // The feature is let go before the transaction is rolled back or the next row is read.
      owned.reset();
      if (FAILED(hr)) {
        // The first row that fails ends the call and the transaction with it, so earlier rows of
        // the same call are not committed.
        m_core->store->Rollback();
        return hr;
      }
    }
    return m_core->store->Commit();
  }
  STDMETHOD(DeleteSearchedRows)(IQueryFilter* filter) override {
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only");
    QueryResult r;
    HRESULT hr = Query(filter, &r);
    if (FAILED(hr)) return hr;
    // With the transaction open the depth is above 0, and DeleteRowById does not sync after each
    // row.
    m_core->store->Begin();
    for (GIntBig fid : r.fids) {
      hr = DeleteRowById(*m_core, fid);
      if (FAILED(hr)) {
        m_core->store->Rollback();
        return hr;
      }
    }
    return m_core->store->Commit();
  }
  STDMETHOD(RowCount)(IQueryFilter* filter, LONG* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    QueryResult r;
    // Counting runs the whole search even without a filter. For a distinct filter the count is
    // that of different tuples, not of rows.
    HRESULT hr = Query(filter, &r);
    if (FAILED(hr)) return hr;
    *n = LONG(r.distinct ? r.rows.size() : r.fids.size());
    return S_OK;
  }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Search, filter, recycling, nullptr, false, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Update)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Update, filter, recycling, nullptr, false, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Insert)(VARIANT_BOOL buffering, ICursor** c) override {
    if (!c) return E_POINTER;
    *c = nullptr;
    HRESULT hr = MakeCursor(m_core, this, CursorMode::Insert, nullptr, VARIANT_FALSE, nullptr, false, IID_ICursor,
                            reinterpret_cast<void**>(c));
    // The cast holds because MakeCursor creates a CoCursor for each mode. Buffering is set before
    // the caller can use the cursor.
    if (SUCCEEDED(hr)) static_cast<CoCursor*>(*c)->m_buffering = IsTrue(buffering);
    return hr;
  }
  STDMETHOD(Select)
  (IQueryFilter* filter, veskSelectionType, veskSelectionOption option, IWorkspace*, ISelectionSet** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::set<LONG> ids;
    HRESULT hr = SelectIds(*m_core, filter, option, nullptr, &ids);
    if (FAILED(hr)) return hr;
    return CoSelectionSet::Make(m_core, this, ids, out);
  }

  // IObjectClass
  STDMETHOD(get_ObjectClassID)(LONG* id) override { return OutValue(id, -1); }
  STDMETHOD(get_AliasName)(BSTR* n) override {
    return OutText(n, m_core->schema.alias.empty() ? m_core->schema.name : m_core->schema.alias);
  }

  // IFeatureClass
  STDMETHOD(get_ShapeType)(veskGeometryType* t) override { return OutValue(t, m_core->schema.geom.type); }
  STDMETHOD(get_FeatureType)(veskFeatureType* t) override { return OutValue(t, m_core->schema.featureType); }
  STDMETHOD(get_ShapeFieldName)(BSTR* n) override { return OutText(n, FieldNameAt(m_core->schema.shapeIndex)); }
  STDMETHOD(get_AreaField)(IField** f) override { return OutValue(f, nullptr); }
  STDMETHOD(get_LengthField)(IField** f) override { return OutValue(f, nullptr); }
  STDMETHOD(get_FeatureDataset)(IFeatureDataset** fds) override {
    if (!fds) return E_POINTER;
    *fds = nullptr;
    if (m_core->schema.featureDataset.empty()) return S_OK;
    return OpenFeatureDatasetObject(m_core->store, m_core->workspace, m_core->schema.featureDataset, fds);
  }
  STDMETHOD(get_FeatureClassID)(LONG* id) override { return get_ObjectClassID(id); }
  STDMETHOD(CreateFeature)(IFeature** f) override { return CreateStoredAs(f); }
  STDMETHOD(GetFeature)(LONG oid, IFeature** f) override { return FetchAs(oid, f); }
  STDMETHOD(GetFeatures)(VARIANT oids, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return CursorOfIds(oids, recycling, IID_IFeatureCursor, reinterpret_cast<void**>(c));
  }
  STDMETHOD(CreateFeatureBuffer)(IFeatureBuffer** b) override { return NewBufferAs(b); }
  STDMETHOD(FeatureCount)(IQueryFilter* filter, LONG* n) override { return RowCount(filter, n); }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Search, filter, recycling, nullptr, false, IID_IFeatureCursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Update)(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Update, filter, recycling, nullptr, false, IID_IFeatureCursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Insert)(VARIANT_BOOL buffering, IFeatureCursor** c) override {
    if (!c) return E_POINTER;
    *c = nullptr;
    HRESULT hr = MakeCursor(m_core, this, CursorMode::Insert, nullptr, VARIANT_FALSE, nullptr, false,
                            IID_IFeatureCursor, reinterpret_cast<void**>(c));
    if (SUCCEEDED(hr)) static_cast<CoCursor*>(*c)->m_buffering = IsTrue(buffering);
    return hr;
  }

  // IDataset
  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, m_core->schema.name); }
  STDMETHOD(get_FullName)(IName** n) override {
    // A raster catalog's name answers for its raster field too.
    const veskDatasetType type = m_core->schema.featureType == veskFTRasterCatalogItem ? veskDTRasterCatalog : Type();
    return MakeDatasetFullName(m_core->store->kind(), m_core->store->path(), m_core->schema.name, type,
                               m_core->schema.featureDataset, n);
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, Type()); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, CategoryOf(m_core->store->kind(), Type())); }
  STDMETHOD(get_Subsets)(IEnumDataset** e) override {
    if (!e) return E_POINTER;
    return MakeEnumDataset({}, e);
  }
  STDMETHOD(get_Workspace)(IWorkspace** w) override { return OutCopy(w, m_core->workspace); }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return OutValue(p, nullptr); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, m_core->What() + ": datasets are not copied by the stand-in", IID_IDataset);
  }
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    *b = VB(!m_core->store->readOnly() && !LockedByOthers(m_core->lockKey, this));
    return S_OK;
  }
  STDMETHOD(Delete)() override {
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_IDataset);
    // The question leaves out this object's own lock, so what counts is other objects holding the
    // class.
    if (LockedByOthers(m_core->lockKey, this))
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  m_core->What() + " cannot be deleted: it is in use by another object", IID_IDataset);
    StopExtension();
    HRESULT hr = m_core->store->DeleteLayer(m_core->schema.name);
    if (FAILED(hr)) return hr;
    // The catalog record goes after the layer, so a layer that cannot be deleted keeps its record.
    m_core->store->DeleteItem(m_core->schema.name);
    return S_OK;
  }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    OGRLayerH l = m_core->Layer();
    *b = VB(l && !m_core->store->readOnly() && OGR_L_TestCapability(l, OLCRename));
    return S_OK;
  }
  STDMETHOD(Rename)(BSTR name) override {
    std::string n = Trim(Utf8(name));
    if (n.empty()) return Fail(VESK_E_GDB_INVALID_NAME, m_core->What() + ": a new name is needed", IID_IDataset);
    OGRLayerH l = m_core->Layer();
    if (!l) return m_core->Missing();
    if (LockedByOthers(m_core->lockKey, this))
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  m_core->What() + " cannot be renamed: it is in use by another object", IID_IDataset);
    if (m_core->store->Layer(n))
      return Fail(VESK_E_GDB_DATASET_EXISTS, "'" + n + "' exists already in '" + m_core->store->path() + "'",
                  IID_IDataset);
    QuietGdal quiet;
    if (!OGR_L_TestCapability(l, OLCRename) || OGR_L_Rename(l, n.c_str()) != OGRERR_NONE)
      return Fail(E_NOTIMPL, m_core->What() + " cannot be renamed: " + GdalError(), IID_IDataset);
    ItemRecord rec;
    // The record is filed under the class's name, so it has to be read and removed before the name
    // changes, and put back under the new one.
    bool had = m_core->store->GetItem(m_core->schema.name, &rec);
    if (had) m_core->store->DeleteItem(m_core->schema.name);
    LockDrop(m_core->lockKey, this);
    // The name is read back from the layer, in case the store did not take it letter for letter.
    // The lock and the catalog record then use what is really there.
    m_core->schema.name = OGR_L_GetName(l);
    m_core->lockKey = LockKey(*m_core->store, m_core->schema.name);
    LockTake(m_core->lockKey, this, veskSharedSchemaLock, m_core->schema.name);
    if (had) {
      rec.name = m_core->schema.name;
      m_core->store->PutItem(rec);
    }
    // Comes last because the schema is read again under the new name, when the moved record is
    // already in place.
    return m_core->Refresh();
  }

  // IGeoDataset
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override { return OutCopy(sr, m_core->schema.geom.sr); }
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    OGRLayerH l = m_core->Layer();
    if (!l) return m_core->Missing();
    CComPtr<IEnvelope> env;
    HRESULT hr = env.CoCreateInstance(CLSID_Envelope);
    if (FAILED(hr)) return hr;
    OGREnvelope x;
    QuietGdal quiet;
    // TRUE lets OGR compute the extent when none is stored. For a class without shapes to measure
    // the call fails, and the envelope is returned as it was created, without coordinates.
    if (OGR_L_GetExtent(l, &x, TRUE) == OGRERR_NONE) env->PutCoords(x.MinX, x.MinY, x.MaxX, x.MaxY);
    if (m_core->schema.geom.sr) env->putref_SpatialReference(m_core->schema.geom.sr);
    *e = env.Detach();
    return S_OK;
  }

  // ISchemaLock
  STDMETHOD(ChangeSchemaLock)(veskSchemaLock type) override {
    return LockTake(m_core->lockKey, this, type, m_core->schema.name);
  }
  STDMETHOD(GetCurrentSchemaLocks)(IEnumSchemaLockInfo** out) override {
    if (!out) return E_POINTER;
    CComObject<CoEnumSchemaLockInfo>* e;
    HRESULT hr = NewObject(&e);
    if (FAILED(hr)) return hr;
    for (const auto& h : LockHolders(m_core->lockKey)) {
      CComObject<CoSchemaLockInfo>* i;
      if (FAILED(NewObject(&i))) continue;
      i->m_type = h.type;
      i->m_table = m_core->schema.name;
      i->m_user = CurrentUserName();
      e->m_items.emplace_back(i);
      // The list took a reference of its own, so the one from creation is given back.
      i->Release();
    }
    *out = e;
    return S_OK;
  }

  // IClassSchemaEdit
  STDMETHOD(AlterAliasName)(BSTR name) override {
    m_core->schema.alias = Utf8(name);
    return SaveOrRefuse();
  }
  STDMETHOD(AlterFieldAliasName)(BSTR field, BSTR alias) override {
    int i = m_core->schema.FindField(Utf8(field));
    if (i < 0)
      return Fail(VESK_E_GDB_FIELD_NOT_FOUND, m_core->What() + " has no field '" + Utf8(field) + "'",
                  IID_IClassSchemaEdit);
    m_core->schema.fields[size_t(i)].alias = Utf8(alias);
    HRESULT hr = SaveOrRefuse();
    if (SUCCEEDED(hr)) {
      // The field objects already built still carry the old alias, so they are made again from the
      // changed schema.
      m_core->fields.Release();
      FieldsObject(m_core->schema, &m_core->fields);
    }
    return hr;
  }
  STDMETHOD(AlterClassExtensionCLSID)(IUID* clsid, IPropertySet* props) override {
    if (LockedByOthers(m_core->lockKey, this))
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  m_core->What() + ": the class extension cannot change while others use the class",
                  IID_IClassSchemaEdit);
    // The old extension is shut down before its identifier is replaced, and an extension is
    // started again from the new one. That happens whether or not the definition could be saved,
    // and the result of saving is what the caller gets.
    StopExtension();
    m_core->schema.extclsid = UidText(clsid);
    m_core->schema.extProps.clear();
    if (props) PropsToXml(props, &m_core->schema.extProps);
    HRESULT hr = SaveOrRefuse();
    StartExtension();
    return hr;
  }

  CorePtr m_core;

 private:
  veskDatasetType Type() const { return m_core->schema.featureClass ? veskDTFeatureClass : veskDTTable; }

  HRESULT SaveOrRefuse() {
    // SaveDef counts a store without a catalog as success. Here the caller asked for a property to
    // be kept, so it has to hear that it is not.
    if (!m_core->store->HasItems())
      return Fail(E_NOTIMPL, m_core->What() + ": this workspace keeps no class properties", IID_IClassSchemaEdit);
    return m_core->SaveDef();
  }

  void StartExtension() {
    // Does its best without reporting. An identifier that does not parse, a class that is not
    // registered or an Init that fails leaves the table open without an extension.
    if (m_core->schema.extclsid.empty()) return;
    CLSID clsid;
    std::wstring text = Wide(m_core->schema.extclsid);
    if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return;
    CComPtr<IClassExtension> ext;
    if (FAILED(ext.CoCreateInstance(clsid))) return;
    CComObject<CoClassHelper>* helper;
    if (FAILED(NewObject(&helper))) return;
    helper->m_class = static_cast<IClass*>(static_cast<ITable*>(this));
    m_helper = helper;
    helper->Release();
    CComPtr<IPropertySet> props;
    if (!m_core->schema.extProps.empty()) PropsFromXml(m_core->schema.extProps, &props);
    if (FAILED(ext->Init(m_helper, props))) {
      // The extension may have kept the helper although Init failed. With the pointer cleared it
      // cannot reach a table that has since gone.
      m_helper->m_class = nullptr;
      m_helper.Release();
      return;
    }
    // Set after Init has succeeded, so Shutdown is not called on an extension that was not
    // started.
    m_extension = ext;
  }
  void StopExtension() {
    // Without an extension the query gives null and nothing happens, so this may be called again,
    // as it is when a deleted class is released.
    if (CComQIPtr<IClassExtension> ext{m_extension.p}) ext->Shutdown();
    m_extension.Release();
    // Cleared after Shutdown, so the extension can still reach its class while it closes down.
    if (m_helper) m_helper->m_class = nullptr;
    m_helper.Release();
  }

  // Name of the field at a schema index; empty where the class has none.
  std::string FieldNameAt(int index) const {
    return index >= 0 ? m_core->schema.fields[size_t(index)].name : std::string();
  }

  // A row object under the interface a caller asked for: the table side
  // (row, row buffer) and the feature are reached through IFeature, the
  // feature buffer is a base of its own.
  template <class I>
  static I* RowAs(CComObject<CoRow>* r) {
    // A static cast from the row to IRowBuffer or IRow would be ambiguous between the two feature
    // bases, so all but the feature buffer go by way of IFeature.
    if constexpr (std::is_same_v<I, IFeatureBuffer>)
      return static_cast<IFeatureBuffer*>(r);
    else
      return static_cast<I*>(static_cast<IFeature*>(r));
  }
  template <class I>
  HRESULT CreateStoredAs(I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = CreateStored(&r);
    if (FAILED(hr)) return hr;
    *out = RowAs<I>(r);
    return S_OK;
  }
  template <class I>
  HRESULT FetchAs(LONG oid, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = Fetch(oid, &r);
    if (FAILED(hr)) return hr;
    *out = RowAs<I>(r);
    return S_OK;
  }
  template <class I>
  HRESULT NewBufferAs(I** out) {
    if (!out) return E_POINTER;
    CComObject<CoRow>* r;
    HRESULT hr = NewRow(m_core, this, true, &r);
    if (FAILED(hr)) return hr;
    *out = RowAs<I>(r);
    return S_OK;
  }
  HRESULT CursorOfIds(VARIANT oids, VARIANT_BOOL recycling, REFIID iid, void** c) {
    if (!c) return E_POINTER;
    std::vector<GIntBig> ids;
    HRESULT hr = IdsOf(oids, &ids);
    if (FAILED(hr)) return hr;
    // The null filter and the "true" mean that the rows come in the order of the array and no
    // search is run.
    return MakeCursor(m_core, this, CursorMode::Search, nullptr, recycling, &ids, true, iid, c);
  }

  // Puts an empty row into the store at once, so the object has an identifier before its values
  // are set. The caller's later Store() replaces that empty record.
  HRESULT CreateStored(CComObject<CoRow>** out) {
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_ITable);
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    if (const HRESULT hr = m_core->store->KeepFreedSpaceUnused(layer); FAILED(hr)) return hr;
    FeaturePtr f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
    QuietGdal quiet;
    m_core->store->Wrote(m_core->schema.name);
    m_core->store->ShapesChanged(layer);
    m_core->store->Appending(layer);
    OGRErr err = OGR_L_CreateFeature(layer, f.get());
    GIntBig fid = OGR_F_GetFID(f.get());
    f.reset();
    if (err != OGRERR_NONE) {
      const std::string why = GdalError();
      m_core->store->WriteFailed(why);
      const std::string refused = m_core->store->CutBackRefused();
      return Fail(VESK_E_GDB_STORE_FAILED,
                  m_core->What() + ": a row cannot be created: " + (refused.empty() ? why : refused), IID_ITable);
    }
    CComObject<CoRow>* r;
    HRESULT hr = NewRow(m_core, this, false, &r);
    if (FAILED(hr)) return hr;
    r->m_data.oid = LONG(fid);
    // Marked null and not left empty, so that a later Store() writes each field the caller did not
    // set as null.
    for (auto& v : r->m_data.values) v.vt = VT_NULL;
    *out = r;
    return S_OK;
  }

  HRESULT Fetch(LONG oid, CComObject<CoRow>** out) {
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    FeaturePtr f;
    {
      QuietGdal quiet;
      f.reset(OGR_L_GetFeature(layer, oid));
    }
    if (!f)
      return Fail(E_INVALIDARG, m_core->What() + " has no row with object identifier " + std::to_string(oid),
                  IID_ITable);
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = NewRow(m_core, this, false, &r);
    // Read with the shape and without an output reference, so the shape comes in the class's own
    // coordinates.
    if (SUCCEEDED(hr)) hr = FillRow(*m_core, f.get(), true, nullptr, &r->m_data);
    f.reset();
    if (FAILED(hr)) {
      if (r) r->Release();
      return hr;
    }
    *out = r;
    return S_OK;
  }

  HRESULT Query(IQueryFilter* filter, QueryResult* r) {
    QuerySpec q;
    HRESULT hr = ParseFilter(filter, &q);
    if (FAILED(hr)) return hr;
    hr = RunQuery(*m_core, q, nullptr, r);
    // Counts, mass updates and mass deletes work on the complete answer. Rows with damaged shapes
    // would be missing from it, so the call fails before anything is changed.
    if (SUCCEEDED(hr) && !r->damaged.empty()) return Fail(VESK_E_GDB_STORE_FAILED, r->damaged, IID_IQueryFilter);
    return hr;
  }

  static HRESULT IdsOf(const VARIANT& v, std::vector<GIntBig>* ids) {
    if (!(v.vt & VT_ARRAY) || !v.parray)
      return Fail(E_INVALIDARG, "Object identifiers are expected as an array", IID_ITable);
    // These starting bounds describe an empty range, so an array whose bounds cannot be read gives
    // no identifiers. Bounds of 0 and 2 give three.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(v.parray, &vt);
    for (LONG i = lo; i <= hi; ++i) {
      CComVariant e;
      if (vt == VT_VARIANT) {
        SafeArrayGetElement(v.parray, &i, &e);
      } else if (vt == VT_I4) {
        LONG x = 0;
        SafeArrayGetElement(v.parray, &i, &x);
        e = int(x);
      } else {
        return Fail(E_INVALIDARG, "Object identifiers are expected as integers", IID_ITable);
      }
      CComVariant c;
      // Elements of a variant array may be of any type that converts to a 32-bit integer: a text
      // "12" is taken as 12, a word is refused.
      if (FAILED(VariantChangeType(&c, &e, 0, VT_I4)))
        return Fail(E_INVALIDARG, "Object identifiers are expected as integers", IID_ITable);
      ids->push_back(c.lVal);
    }
    return S_OK;
  }

  bool m_locked = false;
  CComPtr<IUnknown> m_extension;
  CComPtr<CComObject<CoClassHelper>> m_helper;
};

// Digits (and sign) of the widest whole number a dBASE number field holds
// and reads back whole (GDAL reads N(19,0) and wider as doubles), and of
// those that every double holds exactly.
constexpr LONG kDbaseWholeDigits = 18;
// 2^53 is 9007199254740992, a number of sixteen digits. Every number of fifteen digits lies below
// it and is exact in a double, while some of sixteen digits are not.
constexpr LONG kDoubleWholeDigits = 15;

// Storage types of the platform's field types, per store.
HRESULT OgrFieldFor(WsKind kind, const FieldSpec& f, const std::string& table, OGRFieldDefnH* out) {
  *out = nullptr;
  // Text without a width is the starting point, and each case changes what it needs. The
  // definition handed out belongs to the caller, who destroys it with OGR_Fld_Destroy; on failure
  // the output stays null.
  OGRFieldType t = OFTString;
  OGRFieldSubType st = OFSTNone;
  int width = 0, precision = 0;
  switch (f.type) {
    case veskFieldTypeSmallInteger:
      t = OFTInteger;
      st = OFSTInt16;
      width = kind == WsKind::Shapefile ? 5 : 0;
      break;
    case veskFieldTypeInteger:
      // The width it was declared with, else GDAL's own: a dBASE N(10,0) reads
      // back as a 64-bit integer. A wider value widens the field as written.
      t = OFTInteger;
      width = kind == WsKind::Shapefile ? (f.precision > 0 ? f.precision : 9) : 0;
      break;
    case veskFieldTypeBigInteger:
      // Precision: the digits (and sign) of the widest value, 0 when unknown.
      // dBASE holds up to 18 as a number (N(10,0) and wider read back as 64-bit
      // integers); this file geodatabase writer keeps no 64-bit integers, and
      // its doubles hold any 15 digits. Else the digits as text, every one kept.
      if (kind == WsKind::Shapefile && f.precision > 0 && f.precision <= kDbaseWholeDigits) {
        t = OFTInteger64;
        // A declared precision of 6 still gives a width of 10, so that the column reads back as a
        // 64-bit integer; a precision of 12 stays 12.
        width = std::max<int>(int(f.precision), 10);
      } else if (kind == WsKind::FileGDB && f.precision > 0 && f.precision <= kDoubleWholeDigits) {
        t = OFTReal;
      } else if (kind == WsKind::Shapefile || kind == WsKind::FileGDB) {
        // The type stays text. Twenty characters hold the longest value, -9223372036854775808,
        // which has a sign and nineteen digits.
        width = 20;
      } else {
        t = OFTInteger64;
      }
      break;
    case veskFieldTypeSingle:
      t = OFTReal;
      st = OFSTFloat32;
      if (kind == WsKind::Shapefile) {
        width = 13;
        precision = 11;
      }
      break;
    case veskFieldTypeDouble:
      t = OFTReal;
      width = f.precision > 0 ? f.precision : 0;
      precision = f.scale;
      if (kind == WsKind::Shapefile && width == 0) {
        width = 24;
        precision = 15;
      }
      break;
    // A dBASE date holds the day alone; the other stores keep the time of day with it.
    case veskFieldTypeDate: t = kind == WsKind::Shapefile ? OFTDate : OFTDateTime; break;
    case veskFieldTypeString: width = f.length > 0 ? f.length : (kind == WsKind::Shapefile ? 254 : 0); break;
    case veskFieldTypeGUID:
    // The text form with braces: 32 hexadecimal digits, four hyphens and two braces make 38.
    case veskFieldTypeGlobalID: width = 38; break;
    case veskFieldTypeXML: width = kind == WsKind::Shapefile ? 254 : 0; break;
    case veskFieldTypeBlob:
      if (kind == WsKind::Shapefile)
        return Fail(E_INVALIDARG, "'" + table + "': dBASE tables cannot hold the blob field '" + f.name + "'");
      t = OFTBinary;
      break;
    case veskFieldTypeRaster:
      return Fail(E_NOTIMPL, "'" + table + "': raster field '" + f.name + "' needs a raster catalog");
    default: return Fail(E_INVALIDARG, "'" + table + "': field '" + f.name + "' has no storable type");
  }
  // A dBASE character field ends at 254 characters, so a declared length of 500 becomes 254.
  if (kind == WsKind::Shapefile && width > 254) width = 254;
  OGRFieldDefnH d = OGR_Fld_Create(f.name.c_str(), t);
  OGR_Fld_SetSubType(d, st);
  OGR_Fld_SetWidth(d, width);
  OGR_Fld_SetPrecision(d, precision);
  if (!f.nullable && kind != WsKind::Shapefile) OGR_Fld_SetNullable(d, FALSE);
  if (!f.alias.empty() && f.alias != f.name) OGR_Fld_SetAlternativeName(d, f.alias.c_str());
  *out = d;
  return S_OK;
}

// Whether the files of a shapefile (or of a dBASE table) hold their headers:
// 100 bytes each of the shape files, the length a dBASE header gives.
bool HeadersOnDisk(const std::string& base, bool shapes) {
  auto size = [&](const std::string& extension) {
    // Tries the extension as given and then in capitals, and answers -1 when neither file is
    // there. The comparisons below then treat a missing file as one that is too short.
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
  // The header gives its own length in bytes 8 and 9, low byte first. A table of two fields has 32
  // + 2 * 32 + 1 = 97. A length of 32 or less leaves no room for a field, which means the header
  // was not written properly.
  const long long length = header[8] | header[9] << 8;
  return length > 32 && size(".dbf") >= length;
}

// GDAL widens a dBASE table in place, moving each record to where the wider
// one goes, last first, without looking at those writes: a disk that fills
// midway leaves a table of neither width. The room for the wider table is
// taken before, "" when there is; else why not.
std::string RoomToWiden(const std::string& folder, OGRLayerH layer, int width) {
  OGR_L_SyncToDisk(layer);  // the header on the disk counts every record
  std::string path = folder + "/" + OGR_L_GetName(layer) + ".dbf";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) path = path.substr(0, path.size() - 3) + "DBF";
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  // Here and below, a file that cannot be opened or read gives "" as well: there is no known
  // reason against the change, and GDAL reports its own when it tries.
  if (fd < 0) return "";
  unsigned char h[12];
  if (::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h) || ::fstat(fd, &st) != 0) {
    ::close(fd);
    return "";
  }
  // Puts bytes together with the low one first: the bytes 16 and 1 give 1 * 256 + 16 = 272.
  auto number = [&h](int at, int bytes) {
    unsigned long long n = 0;
    for (int i = bytes - 1; i >= 0; --i) n = n * 256 + h[at + i];
    return n;
  };
  const unsigned long long records = number(4, 4), header = number(8, 2), length = number(10, 2);
  // The wider table has a header longer by one 32-byte field description, records longer by the
  // new width, and one byte that marks the end. With 1000 records of 50 bytes, a header of 97 and
  // a field of 10 that is 97 + 32 + 60000 + 1 = 60130.
  const unsigned long long needed = header + 32 + records * (length + static_cast<unsigned>(width)) + 1;
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  if (needed > size) {
    // The limit on file size is looked at first, since a write beyond it raises a signal that ends
    // the process by default. Then the disk space is reserved without changing the file's length.
    // A file system that cannot reserve space is no obstacle, and the change goes on without the
    // reservation.
    int error = 0;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && needed > limit.rlim_cur)
      error = EFBIG;
    else if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(size), off_t(needed - size)) != 0 && errno != EOPNOTSUPP &&
             errno != ENOSYS)
      error = errno;
    if (error) {
      ::close(fd);
      return "the wider table needs " + std::to_string(needed - size) + " bytes more: " + std::strerror(error);
    }
  }
  ::close(fd);
  return "";
}

// Checks everything it can before the table is touched: the lock, the name, the type, and for a
// shapefile the room on the disk. After the field is made the schema is read again from the store,
// and the declared type and alias are put back where the store has just a broader type.
HRESULT CoTable::AddField(IField* field) {
  if (!field) return E_POINTER;
  if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_IClass);
  if (LockedByOthers(m_core->lockKey, this))
    return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                m_core->What() + ": a field cannot be added while others use the class", IID_IClass);
  FieldSpec fieldSpec;
  HRESULT hr = FieldSpecFrom(field, &fieldSpec);
  if (FAILED(hr)) return hr;
  if (Trim(fieldSpec.name).empty())
    return Fail(VESK_E_GDB_INVALID_NAME, m_core->What() + ": a field needs a name", IID_IClass);
  if (m_core->schema.FindField(fieldSpec.name) >= 0)
    return Fail(VESK_E_GDB_INVALID_FIELD, m_core->What() + " has a field '" + fieldSpec.name + "' already", IID_IClass);
  if (fieldSpec.type == veskFieldTypeOID || fieldSpec.type == veskFieldTypeGeometry)
    return Fail(VESK_E_GDB_INVALID_FIELD, m_core->What() + ": a class holds one object identifier and one shape field",
                IID_IClass);
  OGRLayerH l = m_core->Layer();
  if (!l) return m_core->Missing();
  OGRFieldDefnH d = nullptr;
  hr = OgrFieldFor(m_core->store->kind(), fieldSpec, m_core->schema.name, &d);
  if (FAILED(hr)) return hr;
  QuietGdal quiet;
  if (m_core->store->kind() == WsKind::Shapefile) {
    // A definition without a width is reckoned at 255 bytes, more than OgrFieldFor gives any dBASE
    // field, so the room asked for is enough.
    const int width = OGR_Fld_GetWidth(d) > 0 ? OGR_Fld_GetWidth(d) : 255;
    const std::string why = RoomToWiden(m_core->store->path(), l, width);
    if (!why.empty()) {
      OGR_Fld_Destroy(d);
      return Fail(VESK_E_GDB_STORE_FAILED, m_core->What() + ": field '" + fieldSpec.name + "' cannot be added: " + why,
                  IID_IClass);
    }
  }
  if (FAILED(hr = m_core->store->KeepFreedSpaceUnused(l))) {
    // The field definition is owned here, so each return from now until the field is created has
    // to destroy it.
    OGR_Fld_Destroy(d);
    return hr;
  }
  m_core->store->Wrote(m_core->schema.name);
  OGRErr err = OGR_L_CreateField(l, d, FALSE);
  OGR_Fld_Destroy(d);
  if (err != OGRERR_NONE)
    return Fail(VESK_E_GDB_INVALID_FIELD,
                m_core->What() + ": field '" + fieldSpec.name + "' cannot be added: " + GdalError(), IID_IClass);
  // Shows which field is new: one that was not in this copy counts as the added field, even when
  // the store gave it a name other than the one asked for.
  ClassSchema before = m_core->schema;
  hr = m_core->Refresh();
  if (FAILED(hr)) return hr;
  // The new field is the last one; keep the platform's own type and alias for it.
  for (auto& f : m_core->schema.fields)
    if (IEquals(f.name, fieldSpec.name) || (before.FindField(f.name) < 0 && f.ogrIndex >= 0)) {
      // A GUID kept as text reads back as a string field; this gives it its declared type again. A
      // field the store reads as a date keeps that type.
      if (f.type == veskFieldTypeString || f.type == fieldSpec.type || f.type == veskFieldTypeDouble ||
          f.type == veskFieldTypeInteger)
        f.type = fieldSpec.type == veskFieldTypeOID ? f.type : (f.type == veskFieldTypeDate ? f.type : fieldSpec.type);
      if (!fieldSpec.alias.empty()) f.alias = fieldSpec.alias;
    }
  m_core->SaveDef();
  // Refresh made the field objects before the type and alias were put back, so they are built once
  // more.
  m_core->fields.Release();
  return FieldsObject(m_core->schema, &m_core->fields);
}

HRESULT CoTable::DeleteField(IField* field) {
  if (!field) return E_POINTER;
  if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_IClass);
  if (LockedByOthers(m_core->lockKey, this))
    return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                m_core->What() + ": a field cannot be deleted while others use the class", IID_IClass);
  CComBSTR name;
  field->get_Name(&name);
  int i = m_core->schema.FindField(Utf8(name.m_str));
  if (i < 0)
    return Fail(VESK_E_GDB_FIELD_NOT_FOUND, m_core->What() + " has no field '" + Utf8(name.m_str) + "'", IID_IClass);
  const FieldSpec& f = m_core->schema.fields[size_t(i)];
  // The shape and other fields without a column in the store cannot be dropped through OGR.
  if (f.ogrIndex < 0)
    return Fail(VESK_E_GDB_INVALID_FIELD, m_core->What() + ": field '" + f.name + "' cannot be deleted", IID_IClass);
  OGRLayerH l = m_core->Layer();
  if (!l) return m_core->Missing();
  if (const HRESULT hr = m_core->store->KeepFreedSpaceUnused(l); FAILED(hr)) return hr;
  QuietGdal quiet;
  m_core->store->Wrote(m_core->schema.name);
  if (OGR_L_DeleteField(l, f.ogrIndex) != OGRERR_NONE)
    return Fail(VESK_E_GDB_STORE_FAILED, m_core->What() + ": field '" + f.name + "' cannot be deleted: " + GdalError(),
                IID_IClass);
  std::string removed = f.name;
  // A copy, because Refresh replaces the schema and the reference f with it. The alias of the
  // class is put back from here. The new reading is needed because the columns behind the deleted
  // one have moved down by one.
  ClassSchema keep = m_core->schema;
  HRESULT hr = m_core->Refresh();
  if (FAILED(hr)) return hr;
  keep.fields.erase(keep.fields.begin() + i);
  m_core->schema.alias = keep.alias;
  m_core->SaveDef();
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
HRESULT OpenTableObject(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& name,
                        bool wantFeatureClass, IUnknown** out) {
  *out = nullptr;
  std::string n = Trim(name);
  // Shapefile workspaces name their tables without the file extension.
  if (store->kind() == WsKind::Shapefile || store->kind() == WsKind::TextFile) {
    std::string low = Lower(n);
    // At most one extension goes, because low keeps the original name: roads.shp gives roads, and
    // a.dbf.shp gives a.dbf. The size test keeps a name that is nothing but an extension.
    for (const char* ext : {".shp", ".dbf", ".csv", ".txt"})
      if (low.size() > 4 && low.compare(low.size() - 4, 4, ext) == 0) n = n.substr(0, n.size() - 4);
  }
  // The catalog's own table is not offered as a dataset.
  if (n.empty() || IEquals(n, Store::ItemsTable()))
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + name + "' is not a dataset name in '" + store->path() + "'");
  OGRLayerH layer;
  {
    QuietGdal quiet;
    layer = store->Layer(n);
  }
  // Separates a table that is there but could not be loaded from one that does not exist.
  if (!layer && !store->loadError().empty()) return Fail(VESK_E_GDB_DAMAGED_TABLE, store->loadError());
  if (!layer) return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + n + "' does not exist in '" + store->path() + "'");
  // Each opening makes a core of its own, with its own schema and its own indexes. A schema change
  // through one table object does not reach another's core, which is why those changes are refused
  // while others hold the class.
  auto core = std::make_shared<TableCore>();
  core->store = store;
  core->workspace = ws;
  HRESULT hr = ReadSchema(*store, layer, &core->schema);
  if (FAILED(hr)) return hr;
  // The test goes one way: a feature class may also be opened as a table.
  if (wantFeatureClass && !core->schema.featureClass)
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + n + "' in '" + store->path() + "' is a table, not a feature class");
  hr = FieldsObject(core->schema, &core->fields);
  if (FAILED(hr)) return hr;
  // Made from the name the schema was read with and not from the caller's spelling.
  core->lockKey = LockKey(*store, core->schema.name);
  CComObject<CoTable>* t;
  hr = NewObject(&t);
  if (FAILED(hr)) return hr;
  // From here keep owns the table, so a lock that cannot be taken frees it on return.
  CComPtr<ITable> keep(static_cast<ITable*>(t));
  t->Release();
  hr = t->Open(core);
  if (FAILED(hr)) return hr;
  *out = static_cast<ITable*>(keep.Detach());
  return S_OK;
}

// Creates a class in steps: check the name and the fields, make the layer and its columns, read
// back what the store made, join that with what was asked, file the definition, and open the class
// as usual. Nothing is created until all the checks have passed, and later failures remove what
// was made.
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
  // Path separators and NUL are refused in each store, a dot in all but shapefiles.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || (store->kind() != WsKind::Shapefile && c == '.'))
      return Fail(VESK_E_GDB_INVALID_NAME, what + ": the name holds the character '" + std::string(1, c) + "'");
  if (ReservedTableName(store->kind(), name))
    return Fail(VESK_E_GDB_INVALID_NAME, what + ": the name is reserved for the store's own tables");
  if (IEquals(name, Store::ItemsTable()) || store->Layer(name))
    return Fail(VESK_E_GDB_DATASET_EXISTS, what + " exists already");
  if (!featureDataset.empty() && !store->HasItems())
    return Fail(E_NOTIMPL, what + ": this workspace holds no feature datasets");

  // The schema as it was asked for. What the store makes of it is read into stored further down,
  // and the two are joined there.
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
    // Names are compared without regard to case: "Name" and "NAME" are the same field.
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
    // Tested before the layer is made, so an unsupported type leaves nothing behind.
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
    HRESULT hr = MakeRoomForTableFiles(store->path(), name, what);
    if (FAILED(hr)) return hr;
  }

  // Spans everything from the layer to the catalog record. It is committed at the very end, once
  // the new class has been opened.
  SchemaTransaction batch(*store);
  QuietGdal quiet;
  CPLStringList options;
  // The names of the identifier and shape fields go to the store as options, because it makes
  // those columns itself. The loop over the planned fields then leaves them out.
  if (store->kind() != WsKind::Shapefile && !oidName.empty()) options.SetNameValue("FID", oidName.c_str());
  if (featureClass && store->kind() != WsKind::Shapefile) options.SetNameValue("GEOMETRY_NAME", shapeName.c_str());
  if (store->kind() == WsKind::FileGDB && !featureDataset.empty())
    options.SetNameValue("FEATURE_DATASET", featureDataset.c_str());
  if (store->kind() == WsKind::Personal) options.SetNameValue("SPATIAL_INDEX", "YES");
  // Text in any script: a new dBASE table is UTF-8, with a .cpg saying so.
  if (store->kind() == WsKind::Shapefile) options.SetNameValue("ENCODING", "UTF-8");
  if (store->kind() == WsKind::Postgres) {
    HRESULT hr = PostgresClassRules(*store, s.geom, featureClass, &options);
    if (FAILED(hr)) return hr;
  }
  SrsPtr srs = featureClass ? OgrSrs(s.geom.sr) : nullptr;
  OGRwkbGeometryType gt = featureClass ? OgrGeometryType(s.geom) : wkbNone;
  OGRLayerH layer = GDALDatasetCreateLayer(store->ds(), name.c_str(), srs.get(), gt, options.List());
  srs.reset();
  if (!layer) return Fail(VESK_E_GDB_STORE_FAILED, what + " cannot be created: " + GdalError());
  for (const auto& fieldSpec : planned) {
    if (fieldSpec.type == veskFieldTypeOID || fieldSpec.type == veskFieldTypeGeometry) continue;
    OGRFieldDefnH d = nullptr;
    HRESULT hr = OgrFieldFor(store->kind(), fieldSpec, name, &d);
    OGRErr err = OGRERR_NONE;
    if (SUCCEEDED(hr)) {
      // OGR copies the definition, so it can be destroyed straight away.
      err = OGR_L_CreateField(layer, d, FALSE);
      OGR_Fld_Destroy(d);
    }
    if (FAILED(hr) || err != OGRERR_NONE) {
      // The reason is read before the layer is deleted, which is a GDAL call of its own. When the
      // type itself could not be stored, that failure is returned as it is.
      std::string why = FAILED(hr) ? "" : GdalError();
      store->DeleteLayer(name);
      if (FAILED(hr)) return hr;
      return Fail(VESK_E_GDB_INVALID_FIELD, what + ": field '" + fieldSpec.name + "' cannot be created: " + why);
    }
  }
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
    // Reopening ends the life of the old layer handle. That is why the layer's name was kept and
    // the layer is fetched again before its next use.
    store->Reopen(&why);
    layer = store->Layer(made);
    if (!layer || !HeadersOnDisk(store->path() + "/" + made, featureClass)) {
      if (layer) store->DeleteLayer(made);
      return Fail(VESK_E_GDB_STORE_FAILED, what + " cannot be created: " + (why.empty() ? GdalError() : why));
    }
  }
  // An enterprise store creates the table on first use: now, outside any edit session.
  if (store->kind() == WsKind::Postgres) OGR_L_ResetReading(layer);
  // What a creation that fails from here on made is taken away again; the
  // caller learns the reason of the failure, not of the removal.
  auto undo = [&](HRESULT failed) {
    // Both removals may set error information of their own. The original is taken out first and
    // put back afterwards.
    CComPtr<IErrorInfo> reason;
    GetErrorInfo(0, &reason);
    if (store->HasItems()) store->DeleteItem(name);
    store->DeleteLayer(name);
    SetErrorInfo(0, reason);
    return failed;
  };
  // The store may have changed names (length limits); keep the platform's view.
  ClassSchema stored;
  HRESULT hr = ReadSchema(*store, layer, &stored);
  if (FAILED(hr)) return undo(hr);
  // What a store's layer does not tell about a class is carried over from the request.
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
  // Attribute columns were created in the order planned, so the two lists are matched by position
  // and not by name, which the store may have changed. For the plan OID, NAME, Shape, POP and the
  // columns NAME, POP the result is in the order of the plan.
  for (auto& f : stored.fields)
    if (f.ogrIndex >= 0) attrs.push_back(f);
  for (const auto& fieldSpec : planned) {
    if (fieldSpec.type == veskFieldTypeOID) {
      FieldSpec f = stored.fields[size_t(stored.oidIndex)];
      // A shapefile's identifier is not a column, so it keeps the name the store gives it.
      if (store->kind() != WsKind::Shapefile) f.name = fieldSpec.name;
      ordered.push_back(f);
    } else if (fieldSpec.type == veskFieldTypeGeometry) {
      ordered.push_back(stored.fields[size_t(stored.shapeIndex)]);
    } else if (attr < attrs.size()) {
      FieldSpec f = attrs[attr++];
      // A type the store widened, such as a GUID read back as text, returns to the declared one.
      // Other types stay as the store reads them.
      if (f.type == veskFieldTypeString || f.type == veskFieldTypeInteger || f.type == veskFieldTypeDouble ||
          f.type == fieldSpec.type)
        f.type = fieldSpec.type;
      f.alias = fieldSpec.alias;
      ordered.push_back(f);
    }
  }
  // A shapefile numbers its rows even when no identifier field was asked for, so the store's own
  // one goes in front.
  if (oidName.empty() && store->kind() == WsKind::Shapefile) ordered.insert(ordered.begin(), stored.fields[0]);
  stored.fields = ordered;
  // The order of the fields has changed, so the positions read from the store no longer hold and
  // are found again by type.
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
  // Opened after the record is filed, so that the new class is read through the same path as an
  // existing one.
  hr = OpenTableObject(store, ws, stored.name, featureClass, out);
  if (FAILED(hr)) return undo(hr);
  hr = batch.Commit();
  // The object is already open when the commit fails, so it is released and the caller gets null
  // with the error.
  if (FAILED(hr)) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

}  // namespace gdb
