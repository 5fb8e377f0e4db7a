// The query engine: the rows a query filter finds in a class (its where
// clause, shape and spatial relation, ORDER BY and DISTINCT, within a set of
// identifiers), in the store's order unless ordered. A where clause
// "FIELD = value", ordered or not, is answered from the field's index where
// that gives the store's answer. A store failing part way gives no rows at all; shapes a
// search had to leave out are named once the other rows are out.
#include "tableinternal.h"

#include <algorithm>

namespace gdb {

namespace {

// The rows of a GeoPackage class whose shape blob cannot be read (a
// damaged header, a shape cut short or of no known type, a coordinate that
// is no finite number): the first few and how many. A spatial filter passes
// over such rows without a word, so they are looked for here; the answer is
// kept while the files stay as they were.
void FindUnreadableGeoPackageRows(TableCore& core, OGRLayerH layer) {
  constexpr size_t kNamed = 10;
  std::string key;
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
  auto quote = [](const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
  };
  const std::string g = quote(geom);
  auto outside = [&g](const char* edge) {
    return std::string("NOT (") + edge + "(" + g + ") BETWEEN -1.7976931348623157e308 AND 1.7976931348623157e308)";
  };
  // A point's high corner is its low one: each corner costs a reading of the shape.
  const std::string finite = " OR " + outside("ST_MinX") + " OR " + outside("ST_MinY") + " OR (ST_GeometryType(" + g +
                             ") IS NOT 'POINT' AND (" + outside("ST_MaxX") + " OR " + outside("ST_MaxY") + "))";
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
  core.unreadableKey = key;
}

// ---------------------------------------------------------------------------
// Comparing values for ORDER BY and DISTINCT.

// A number a field holds as the double it converts to; the general
// conversion costs far more, and ordering compares numbers most often.
bool PlainNumber(const VARIANT& v, double* d) {
  switch (v.vt) {
    case VT_I2: *d = v.iVal; return true;
    case VT_I4: *d = v.lVal; return true;
    case VT_I8: *d = double(v.llVal); return true;
    case VT_R4: *d = v.fltVal; return true;
    case VT_R8: *d = v.dblVal; return true;
    default: return false;
  }
}

int CompareValues(const VARIANT& a, const VARIANT& b) {
  bool an = a.vt == VT_NULL || a.vt == VT_EMPTY, bn = b.vt == VT_NULL || b.vt == VT_EMPTY;
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  if (a.vt == VT_BSTR && b.vt == VT_BSTR) {
    int c = wcscmp(a.bstrVal ? a.bstrVal : L"", b.bstrVal ? b.bstrVal : L"");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  double x = 0, y = 0;
  if (PlainNumber(a, &x) && PlainNumber(b, &y)) return x < y ? -1 : (x > y ? 1 : 0);
  CComVariant cx, cy;
  if (SUCCEEDED(VariantChangeType(&cx, &a, 0, VT_R8)) && SUCCEEDED(VariantChangeType(&cy, &b, 0, VT_R8)))
    return cx.dblVal < cy.dblVal ? -1 : (cx.dblVal > cy.dblVal ? 1 : 0);
  return 0;
}

// The envelope of a polygon that is exactly that envelope's rectangle (a
// map's visible extent), for the shortcut below; null for any other shape.
const OGREnvelope* RectangleOf(OGRGeometryH g, OGREnvelope* e) {
  if (!g || wkbFlatten(OGR_G_GetGeometryType(g)) != wkbPolygon || OGR_G_GetGeometryCount(g) != 1) return nullptr;
  OGRGeometryH ring = OGR_G_GetGeometryRef(g, 0);
  if (OGR_G_GetPointCount(ring) != 5) return nullptr;
  OGR_G_GetEnvelope(g, e);
  if (!(e->MinX < e->MaxX && e->MinY < e->MaxY)) return nullptr;
  int corners = 0;  // one bit per corner met among the first four points
  for (int i = 0; i < 5; ++i) {
    const double x = OGR_G_GetX(ring, i), y = OGR_G_GetY(ring, i);
    if ((x != e->MinX && x != e->MaxX) || (y != e->MinY && y != e->MaxY)) return nullptr;
    if (i > 0) {
      const double px = OGR_G_GetX(ring, i - 1), py = OGR_G_GetY(ring, i - 1);
      if ((x == px) == (y == py)) return nullptr;  // each side runs along one axis
    }
    if (i < 4) corners |= 1 << ((x == e->MaxX ? 1 : 0) + (y == e->MaxY ? 2 : 0));
  }
  return corners == 15 ? e : nullptr;
}

// Whether a rectangle holds the whole extent the store keeps for the class.
bool CoversClass(OGRGeometryH filter, OGRLayerH layer) {
  OGREnvelope f, e;
  if (!RectangleOf(filter, &f) || OGR_L_GetExtent(layer, &e, FALSE) != OGRERR_NONE) return false;
  return f.MinX <= e.MinX && f.MinY <= e.MinY && f.MaxX >= e.MaxX && f.MaxY >= e.MaxY;
}

// With a rectangle as the filter, a shape whose envelope lies inside it or
// apart from it needs no exact test.
bool SpatialMatch(OGRGeometryH feature, OGRGeometryH filter, veskSpatialRelEnum rel,
                  const OGREnvelope* rectangle = nullptr) {
  if (!feature) return false;
  if (rectangle && rel == veskSpatialRelIntersects && !OGR_G_IsEmpty(feature)) {
    OGREnvelope a;
    OGR_G_GetEnvelope(feature, &a);
    const OGREnvelope& b = *rectangle;
    if (a.MinX > b.MaxX || b.MinX > a.MaxX || a.MinY > b.MaxY || b.MinY > a.MaxY) return false;
    if (a.MinX >= b.MinX && a.MaxX <= b.MaxX && a.MinY >= b.MinY && a.MaxY <= b.MaxY) return true;
  }
  switch (rel) {
    case veskSpatialRelUndefined:
    case veskSpatialRelEnvelopeIntersects:
    case veskSpatialRelIndexIntersects: {
      OGREnvelope a, b;
      OGR_G_GetEnvelope(feature, &a);
      OGR_G_GetEnvelope(filter, &b);
      return a.MinX <= b.MaxX && b.MinX <= a.MaxX && a.MinY <= b.MaxY && b.MinY <= a.MaxY;
    }
    case veskSpatialRelIntersects: return OGR_G_Intersects(feature, filter);
    case veskSpatialRelTouches: return OGR_G_Touches(feature, filter);
    case veskSpatialRelOverlaps: return OGR_G_Overlaps(feature, filter);
    case veskSpatialRelCrosses: return OGR_G_Crosses(feature, filter);
    case veskSpatialRelWithin: return OGR_G_Within(feature, filter);
    case veskSpatialRelContains: return OGR_G_Contains(feature, filter);
  }
  return false;
}

// Orders rows by the values of the fields (field index, descending) taken
// from each row; rows of equal values keep their order, and so do the rows
// held with them.
void SortByKeys(const std::vector<std::pair<int, bool>>& order, const std::vector<std::vector<CComVariant>>& keys,
                std::vector<GIntBig>* fids, std::vector<FeaturePtr>* held = nullptr) {
  std::vector<size_t> idx(fids->size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < order.size(); ++k) {
      int c = CompareValues(keys[a][k], keys[b][k]);
      if (c != 0) return order[k].second ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<GIntBig> sorted;
  sorted.reserve(idx.size());
  for (size_t i : idx) sorted.push_back((*fids)[i]);
  *fids = std::move(sorted);
  if (!held || held->empty()) return;
  std::vector<FeaturePtr> rows;
  rows.reserve(idx.size());
  for (size_t i : idx) rows.push_back(std::move((*held)[i]));
  *held = std::move(rows);
}

// The values of the ordering fields of a row.
void OrderKey(const ClassSchema& s, OGRFeatureH f, const std::vector<std::pair<int, bool>>& order,
              std::vector<CComVariant>* key) {
  key->clear();
  for (const auto& o : order) {
    CComVariant v;
    if (o.first != s.shapeIndex) ReadValue(f, s.fields[size_t(o.first)], &v);
    key->push_back(v);
  }
}

// The rows of an ordered equality search a cursor may keep read whole, at most.
constexpr size_t kMaxHeldRows = 4096;

// The rows an equality search found in the index, put in the order of the
// search's ORDER BY as the store's own search would, each read again: whole
// and kept for the cursor where it asked for them (they are few), else with
// the ordering fields alone. False when a row cannot be read, for the store
// to answer.
bool ReadAndOrder(TableCore& core, OGRLayerH layer, const std::vector<std::pair<int, bool>>& order, bool whole,
                  QueryResult* res) {
  const ClassSchema& s = core.schema;
  std::vector<GIntBig>& fids = res->fids;
  QuietGdal quiet;
  if (!whole) {
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    std::vector<std::string> names;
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
    OGR_L_SetIgnoredFields(layer, ptrs.data());
  }
  std::vector<std::vector<CComVariant>> keys(fids.size());
  std::vector<FeaturePtr> held;
  bool read = true;
  for (size_t k = 0; read && k < fids.size(); ++k) {
    FeaturePtr f{OGR_L_GetFeature(layer, fids[k])};
    read = f != nullptr;
    if (read) OrderKey(s, f.get(), order, &keys[k]);
    if (read && whole) held.push_back(std::move(f));
  }
  if (!whole) OGR_L_SetIgnoredFields(layer, nullptr);
  GdalError();
  if (!read) return false;
  SortByKeys(order, keys, &fids, &held);
  res->held = std::move(held);
  res->heldWrites = core.Writes();
  return true;
}

// A row that cannot be read whole is read again with the ordering fields
// alone, as a search that keeps no rows does.
bool OrderFound(TableCore& core, OGRLayerH layer, const std::vector<std::pair<int, bool>>& order, QueryResult* res) {
  if (res->holdRows && res->fids.size() <= kMaxHeldRows && ReadAndOrder(core, layer, order, true, res)) return true;
  return ReadAndOrder(core, layer, order, false, res);
}

}  // namespace

HRESULT RunQuery(TableCore& core, const QuerySpec& q, const std::vector<GIntBig>* within, QueryResult* res) {
  // A store that once failed part way may read as empty later, which is no answer.
  if (!core.readError.empty()) return Fail(VESK_E_GDB_STORE_FAILED, core.readError, IID_IQueryFilter);
  OGRLayerH layer = core.Layer();
  if (!layer) return core.Missing();
  const ClassSchema& s = core.schema;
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
  if (!within && !q.geometry && !q.distinct &&
      LookUpEquality(core, layer, q.where, &res->fids, &res->indexColumn,
                     res->checkLater && order.empty() ? &res->unchecked : nullptr)) {
    if (order.empty() || OrderFound(core, layer, order, res)) return S_OK;
    res->fids.clear();
    res->indexColumn = -1;
  }
  res->distinct = q.distinct;
  if (q.distinct)
    for (const auto& f : q.subFields) res->distinctFields.push_back(s.FindField(f));

  QuietGdal quiet;
  std::string where = TranslateDateLiterals(core.store->kind(), q.where);
  // The identifier field is named in where clauses whether or not the store keeps it as a column.
  if (!where.empty() && s.oidIndex >= 0) {
    const std::string& oidName = s.fields[size_t(s.oidIndex)].name;
    const char* fidColumn = OGR_L_GetFIDColumn(layer);
    if ((!fidColumn || !*fidColumn) && OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), oidName.c_str()) < 0)
      where = NameOidAsFid(where, oidName);
  }
  if (!where.empty() && core.store->kind() == WsKind::Postgres) {
    std::vector<std::string> columns;
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
      columns.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
    const char* fidColumn = OGR_L_GetFIDColumn(layer);
    if (fidColumn && *fidColumn) columns.push_back(fidColumn);
    where = QuotePostgresColumns(where, columns);
  }
  if (!where.empty() && OGR_L_SetAttributeFilter(layer, where.c_str()) != OGRERR_NONE) {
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
  bool needGeometry = filterGeom != nullptr;
  bool needValues = !order.empty() || q.distinct;
  // No field is read that nothing tests: with a rectangle, only the shapes.
  if (!needValues && (!needGeometry || q.where.empty())) {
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
    const GIntBig rows = OGR_L_GetFeatureCount(layer, TRUE);
    res->fids.reserve(size_t(rows > 0 ? rows : 0));
    for (GIntBig fid = 1; fid <= rows; ++fid) res->fids.push_back(fid);
    OGR_L_SetIgnoredFields(layer, nullptr);
    return S_OK;
  }
  OGREnvelope filterEnvelope;
  const OGREnvelope* rectangle = RectangleOf(filterGeom.get(), &filterEnvelope);
  std::vector<std::vector<CComVariant>> keys;
  std::set<GIntBig> allowed;
  if (within) allowed.insert(within->begin(), within->end());
  OGR_L_ResetReading(layer);
  while (FeaturePtr owned{OGR_L_GetNextFeature(layer)}) {
    OGRFeatureH f = owned.get();
    GIntBig fid = OGR_F_GetFID(f);
    bool keep = !within || allowed.count(fid);
    if (keep && filterGeom) keep = SpatialMatch(OGR_F_GetGeometryRef(f), filterGeom.get(), q.rel, rectangle);
    if (keep) {
      if (q.distinct) {
        std::vector<CComVariant> tuple;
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
        if (!order.empty()) {
          keys.emplace_back();
          OrderKey(s, f, order, &keys.back());
        }
      }
    }
  }
  const bool iterFailed = CPLGetLastErrorType() == CE_Failure;
  std::string iterError = GdalError();
  if (filterGeom && core.store->kind() == WsKind::Personal) {
    FindUnreadableGeoPackageRows(core, layer);
    if (!core.unreadableRows.empty()) {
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
        std::string more;
        for (size_t i = 1; i < core.unreadableRows.size(); ++i)
          more += (i > 1 ? ", " : "") + std::to_string(core.unreadableRows[i]);
        const GIntBig unnamed = core.unreadableCount - GIntBig(core.unreadableRows.size());
        if (unnamed > 0) more += " and " + std::to_string(unnamed) + " more";
        res->damaged += " (nor can the shapes of rows " + more + ")";
      }
    }
  }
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
    if (q.where.empty()) core.readError = core.What() + ": rows cannot be read: " + iterError;
    return Fail(q.where.empty() ? VESK_E_GDB_STORE_FAILED : VESK_E_GDB_INVALID_SQL,
                core.What() +
                    (q.where.empty() ? std::string(": rows cannot be read: ")
                                     : ": the where clause \"" + q.where + "\" failed: ") +
                    iterError,
                IID_IQueryFilter);
  }

  if (!order.empty()) SortByKeys(order, keys, &res->fids);
  if (q.distinct) {
    auto less = [&](const std::vector<CComVariant>& a, const std::vector<CComVariant>& b) {
      for (size_t k = 0; k < a.size(); ++k) {
        int c = CompareValues(a[k], b[k]);
        if (c != 0) return c < 0;
      }
      return false;
    };
    std::stable_sort(res->rows.begin(), res->rows.end(), less);
    std::vector<std::vector<CComVariant>> unique;
    for (auto& r : res->rows)
      if (unique.empty() || less(unique.back(), r)) unique.push_back(r);
    res->rows = unique;
    // Rows ordered by an ORDER BY over the distinct fields.
    if (!order.empty()) {
      std::stable_sort(res->rows.begin(), res->rows.end(), [&](const auto& a, const auto& b) {
        for (auto& o : order) {
          auto it = std::find(res->distinctFields.begin(), res->distinctFields.end(), o.first);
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

}  // namespace gdb
