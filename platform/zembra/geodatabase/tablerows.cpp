// Rows of tables and feature classes: a store feature built from a row's
// values and shape and read back into a row, the row object (also a row
// buffer), and a row stored or deleted. A shape that cannot be read is
// reported, never read as empty; a row stored or deleted outside a
// transaction is synced to the store at once.
#include "tableinternal.h"

#include "postgresrows.h"
#include <oxrt/stored_rows.h>

#include <cpl_time.h>

#include "dbaserecords.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace gdb {

namespace {

// Why the store gave no shape for a row that holds one; empty for a row
// without a shape. The store says so for most damaged shapes; a shapefile
// record of an unknown shape type it reads as empty without a word, so the
// record's type is read from the files.
std::string UnreadableShape(const TableCore& core, GIntBig fid) {
  if (CPLGetLastErrorType() == CE_Failure) return GdalError();
  if (core.store->kind() != WsKind::Shapefile || fid < 0) return {};
  const std::string base = core.store->path() + "/" + core.schema.name;
  std::ifstream shx(base + ".shx", std::ios::binary), shp(base + ".shp", std::ios::binary);
  if (!shx || !shp) return {};
  unsigned char at[4] = {0, 0, 0, 0}, type[4] = {0, 0, 0, 0};
  shx.seekg(std::streamoff(100 + 8 * fid));
  if (!shx.read(reinterpret_cast<char*>(at), 4)) return {};
  // Big-endian offset in 16-bit words; the record's header takes 8 bytes.
  const uint64_t offset = (uint64_t(at[0]) << 24 | uint64_t(at[1]) << 16 | uint64_t(at[2]) << 8 | at[3]) * 2 + 8;
  shp.seekg(std::streamoff(offset));
  if (!shp.read(reinterpret_cast<char*>(type), 4)) return "its record lies past the end of the .shp file";
  const uint32_t t = uint32_t(type[0]) | uint32_t(type[1]) << 8 | uint32_t(type[2]) << 16 | uint32_t(type[3]) << 24;
  if (t == 0) return {};  // a null shape
  return "its record has shape type " + std::to_string(t) + ", which is no shape this class can hold";
}

}  // namespace

// ---------------------------------------------------------------------------
// Building a store feature from values and a shape.
HRESULT ShapeToOgr(TableCore& core, IGeometry* shape, OGRGeometryH* out) {
  *out = nullptr;
  if (!shape) return S_OK;
  const GeomSpec& gs = core.schema.geom;
  veskGeometryType t = veskGeometryNull;
  shape->get_GeometryType(&t);
  VARIANT_BOOL empty = VARIANT_FALSE;
  shape->get_IsEmpty(&empty);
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
  if (sr && gs.sr && !sr.IsEqualObject(gs.sr)) {
    LONG a = 0, b = 0;
    sr->get_FactoryCode(&a);
    gs.sr->get_FactoryCode(&b);
    CComQIPtr<IUnknownCoordinateSystem> unk1(sr), unk2(gs.sr);
    if (!(a == b && a != 0) && !unk1 && !unk2) {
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
    OGRwkbGeometryType lt = OgrGeometryType(gs);
    if (OGR_GT_HasZ(lt)) OGR_G_Set3D(*out, TRUE);
    if (OGR_GT_HasM(lt)) OGR_G_SetMeasured(*out, TRUE);
  }
  return S_OK;
}

// The row's values into f: all of them, or those set since it was read;
// the fields given a value into *set.
namespace {

HRESULT FillValues(TableCore& core, OGRFeatureH f, const RowData& row, bool onlyDirty,
                   std::vector<const FieldSpec*>* set = nullptr) {
  CutsDropped();  // those of a row not stored before
  const auto& fields = core.schema.fields;
  for (size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
    if (int(i) == core.schema.oidIndex || int(i) == core.schema.shapeIndex || fields[i].ogrIndex < 0) continue;
    if (onlyDirty && !row.dirty[i]) continue;
    if (row.values[i].vt == VT_EMPTY && !onlyDirty) continue;
    HRESULT hr = WriteValue(f, fields[i], row.values[i], core.schema.name, row.oid);
    if (FAILED(hr)) return hr;
    if (set) set->push_back(&fields[i]);
  }
  return S_OK;
}

}  // namespace

// Into *out where it holds a feature already (a stored row, whose shape
// stays unless the row's changed), else into a new one.
HRESULT BuildFeature(TableCore& core, OGRLayerH layer, const RowData& row, bool onlyDirty, FeaturePtr* out) {
  const bool onStored = *out != nullptr;
  FeaturePtr f = onStored ? std::move(*out) : FeaturePtr(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
  out->reset();
  if (row.oid >= 0) OGR_F_SetFID(f.get(), row.oid);
  if (HRESULT hr = FillValues(core, f.get(), row, onlyDirty); FAILED(hr)) return hr;
  if (core.schema.featureClass && (!onStored || row.shapeDirty)) {
    OGRGeometryH g = nullptr;
    HRESULT hr = ShapeToOgr(core, row.shape, &g);
    if (FAILED(hr)) return hr;
    if (g || onStored) OGR_F_SetGeometryDirectly(f.get(), g);
  }
  *out = std::move(f);
  return S_OK;
}

// A shape the store read but whose coordinates are no finite numbers, which
// no drawing or measure can use: why, or empty.
std::string NonFiniteShape(OGRGeometryH g) {
  if (!g || OGR_G_IsEmpty(g)) return {};
  OGREnvelope3D e;
  OGR_G_GetEnvelope3D(g, &e);
  for (double v : {e.MinX, e.MinY, e.MaxX, e.MaxY, e.MinZ, e.MaxZ})
    if (!std::isfinite(v)) return "it has a coordinate that is no finite number";
  return {};
}

// Values of a store feature into a row.
HRESULT FillRow(TableCore& core, OGRFeatureH f, bool withShape, ISpatialReference* outSr, RowData* row) {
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
  row->shapeLoaded = withShape || !core.schema.featureClass;
  if (core.schema.featureClass && withShape) {
    // A shape that cannot be read is reported, never read as an empty one.
    const std::string why =
        OGR_F_GetGeometryRef(f) ? NonFiniteShape(OGR_F_GetGeometryRef(f)) : UnreadableShape(core, OGR_F_GetFID(f));
    if (!why.empty())
      return Fail(VESK_E_GDB_STORE_FAILED,
                  core.What() + ": the shape of row " + std::to_string(OGR_F_GetFID(f)) + " cannot be read: " + why,
                  IID_IRow);
    HRESULT hr = FromOgr(OGR_F_GetGeometryRef(f), core.schema.geom.type, core.schema.geom.sr, &row->shape);
    if (FAILED(hr)) return hr;
    if (row->shape && outSr) row->shape->Project(outSr);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Rows, features and their buffers.
HRESULT WINAPI CoRow::QIRasterCatalogItem(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
  CoRow* self = static_cast<CoRow*>(pv);
  if (self->m_buffer) return E_NOINTERFACE;
  return CatalogItemTearOff(static_cast<IFeature*>(self), self->m_core->store, self->m_core->schema.name, ppv);
}

HRESULT WINAPI CoRow::QIObject(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
  CoRow* self = static_cast<CoRow*>(pv);
  if (self->m_buffer) return E_NOINTERFACE;
  *ppv = static_cast<IObject*>(static_cast<IFeature*>(self));
  self->AddRef();
  return S_OK;
}
HRESULT WINAPI CoRow::QIFeature(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
  CoRow* self = static_cast<CoRow*>(pv);
  if (self->m_buffer || !self->m_core->schema.featureClass) return E_NOINTERFACE;
  *ppv = static_cast<IFeature*>(self);
  self->AddRef();
  return S_OK;
}
HRESULT WINAPI CoRow::QIFeatureBuffer(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
  CoRow* self = static_cast<CoRow*>(pv);
  if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
  *ppv = static_cast<IFeatureBuffer*>(self);
  self->AddRef();
  return S_OK;
}

void CoRow::Init(const CorePtr& core, ITable* table, bool buffer) {
  m_core = core;
  m_table = table;
  m_buffer = buffer;
  m_data.values.clear();
  m_data.values.resize(core->schema.fields.size());  // empty variants, none copied
  m_data.dirty.assign(core->schema.fields.size(), false);
  m_data.oid = -1;
}

// IRowBuffer
HRESULT CoRow::get_Value(LONG i, VARIANT* v) {
  if (!v) return E_POINTER;
  VariantInit(v);
  if (i < 0 || size_t(i) >= m_data.values.size())
    return Fail(E_INVALIDARG, m_core->What() + ": no field at index " + std::to_string(i), IID_IRowBuffer);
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
    v->vt = VT_UNKNOWN;
    return m_data.shape.QueryInterface(reinterpret_cast<IUnknown**>(&v->punkVal));
  }
  const CComVariant& x = m_data.values[size_t(i)];
  if (x.vt == VT_EMPTY) {
    v->vt = VT_NULL;
    return S_OK;
  }
  return VariantCopy(v, &x);
}
HRESULT CoRow::put_Value(LONG i, VARIANT v) {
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
  if (m_data.values[size_t(i)].vt == VT_EMPTY) m_data.values[size_t(i)].vt = VT_NULL;
  m_data.dirty[size_t(i)] = true;
  return S_OK;
}
HRESULT CoRow::get_Fields(IFields** f) { return OutCopy(f, m_core->fields); }
// IRow
HRESULT CoRow::get_HasOID(VARIANT_BOOL* b) { return OutValue(b, VB(m_core->schema.oidIndex >= 0)); }
HRESULT CoRow::get_OID(LONG* oid) { return OutValue(oid, m_data.oid); }
HRESULT CoRow::get_Table(ITable** t) { return OutCopy(t, m_table); }
// IObject
HRESULT CoRow::get_Class(IObjectClass** c) {
  if (!c) return E_POINTER;
  *c = nullptr;
  return m_table ? m_table->QueryInterface(IID_IObjectClass, reinterpret_cast<void**>(c)) : E_FAIL;
}
// IFeature / IFeatureBuffer
HRESULT CoRow::get_ShapeCopy(IGeometry** g) {
  if (!g) return E_POINTER;
  *g = nullptr;
  if (!m_data.shape) return S_OK;
  CComQIPtr<IClone> c(m_data.shape);
  CComPtr<IClone> copy;
  if (!c || FAILED(c->Clone(&copy))) return m_data.shape.CopyTo(g);
  return copy->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(g));
}
HRESULT CoRow::get_Shape(IGeometry** g) { return OutCopy(g, m_data.shape); }
HRESULT CoRow::putref_Shape(IGeometry* g) {
  m_data.shape = g;
  m_data.shapeDirty = true;
  return S_OK;
}
HRESULT CoRow::get_Extent(IEnvelope** e) {
  if (!e) return E_POINTER;
  *e = nullptr;
  if (!m_data.shape) return S_OK;
  return m_data.shape->get_Envelope(e);
}
HRESULT CoRow::get_FeatureType(veskFeatureType* t) { return OutValue(t, m_core->schema.featureType); }

HRESULT NewRow(const CorePtr& core, ITable* table, bool buffer, CComObject<CoRow>** out) {
  HRESULT hr = NewObject(out);
  if (SUCCEEDED(hr)) (*out)->Init(core, table, buffer);
  return hr;
}

// Values of any row buffer: ours directly, others through the interface.
HRESULT BufferData(TableCore& core, IRowBuffer* buffer, RowData* out, const RowData** use) {
  CComQIPtr<IGdbRowPrivate> priv(buffer);
  if (priv && priv->Core() == &core) {
    *use = priv->Data();
    return S_OK;
  }
  size_t n = core.schema.fields.size();
  out->values.assign(n, CComVariant());
  out->dirty.assign(n, true);
  out->oid = -1;
  CComPtr<IFields> bf;
  buffer->get_Fields(&bf);
  for (size_t i = 0; i < n; ++i) {
    if (int(i) == core.schema.oidIndex || int(i) == core.schema.shapeIndex) continue;
    LONG idx = LONG(i);
    if (bf) {
      CComBSTR name(Wide(core.schema.fields[i].name).c_str());
      if (FAILED(bf->FindField(name, &idx)) || idx < 0) {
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

namespace {

// A date as the seconds since 1970 it stands for, and back.
double DateSeconds(OGRFeatureH f, int i, int* zone) {
  int y = 0, m = 0, d = 0, h = 0, mi = 0;
  float s = 0;
  OGR_F_GetFieldAsDateTimeEx(f, i, &y, &m, &d, &h, &mi, &s, zone);
  struct tm broken = {};
  broken.tm_year = y - 1900;
  broken.tm_mon = m - 1;
  broken.tm_mday = d;
  broken.tm_hour = h;
  broken.tm_min = mi;
  return double(CPLYMDHMSToUnixTime(&broken)) + double(s);
}
void SetDateSeconds(OGRFeatureH f, int i, double seconds, int zone) {
  const double whole = std::floor(seconds);
  struct tm broken = {};
  CPLUnixTimeToYMDHMS(GIntBig(whole), &broken);
  OGR_F_SetFieldDateTimeEx(f, i, broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, broken.tm_hour,
                           broken.tm_min, float(broken.tm_sec + (seconds - whole)), zone);
}

// GDAL's file geodatabase writer (3.6) stores some dates it reads back a
// second off: a row rewritten as it was read moves them. Each date the row
// kept is read back after the write and, where it moved, written again a
// second the other way (the writer moves a date by one second at most).
HRESULT KeepDates(TableCore& core, OGRLayerH layer, OGRFeatureH stored, OGRFeatureH f, const RowData& data) {
  std::vector<int> dates;
  for (size_t i = 0; i < core.schema.fields.size() && i < data.dirty.size(); ++i) {
    const int at = core.schema.fields[i].ogrIndex;
    if (at >= 0 && !data.dirty[i] && OGR_F_IsFieldSetAndNotNull(stored, at) &&
        OGR_Fld_GetType(OGR_F_GetFieldDefnRef(stored, at)) == OFTDateTime)
      dates.push_back(at);
  }
  for (int attempt = 0; !dates.empty() && attempt < 3; ++attempt) {
    FeaturePtr back{OGR_L_GetFeature(layer, OGR_F_GetFID(f))};
    if (!back) return S_OK;
    bool moved = false;
    for (int at : dates) {
      int zone = 0, ignored = 0;
      const double want = DateSeconds(stored, at, &zone), got = DateSeconds(back.get(), at, &ignored);
      if (want == got) continue;
      moved = true;
      SetDateSeconds(f, at, DateSeconds(f, at, &ignored) - (got - want), zone);
    }
    if (!moved) return S_OK;
    if (OGR_L_SetFeature(layer, f) != OGRERR_NONE) return E_FAIL;
  }
  return S_OK;
}

// A dBASE row whose shape stays goes into its record field by field: only
// the bytes of the values set since it was read change.
HRESULT StoreDbaseRow(TableCore& core, OGRLayerH layer, const RowData& data) {
  FeaturePtr f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
  std::vector<const FieldSpec*> set;
  HRESULT hr = FillValues(core, f.get(), data, true, &set);
  if (FAILED(hr) || set.empty()) return hr;
  // GDAL holds the record it read or wrote last in memory, and writes it out
  // when it moves to another: it moves to a neighbour first, so that this
  // record is in the file and GDAL reads it from there again.
  {
    QuietGdal quiet;
    bool moved = FeaturePtr(OGR_L_GetFeature(layer, data.oid + 1)) != nullptr;
    if (!moved && data.oid > 0) {
      FeaturePtr(OGR_L_GetFeature(layer, data.oid - 1));
      moved = true;
    }
    if (!moved) {
      core.store->Reopen(nullptr);
      if (!(layer = core.Layer())) return core.Missing();
    }
  }
  core.store->Wrote(core.schema.name);
  const std::string file = DbaseFile(core.store->path(), OGR_L_GetName(layer));
  uint64_t at = 0;
  std::string written;
  hr = WriteDbaseFields(file, data.oid, f.get(), set, core.What(), &at, &written);
  if (FAILED(hr)) return hr;
  // Lasting with the next sync; until then a failure reads it back to tell.
  core.store->RecordChanged(file, at, written);
  CutsStored(data.oid + 1LL);
  if (core.store->depth() == 0) OGR_L_SyncToDisk(layer);
  return S_OK;
}

}  // namespace

HRESULT StoreRow(TableCore& core, const RowData& data, FeaturePtr read) {
  if (core.store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, core.What() + " is read-only");
  OGRLayerH layer = core.Layer();
  if (!layer) return core.Missing();
  if (core.store->kind() == WsKind::Shapefile && !data.shapeDirty) return StoreDbaseRow(core, layer, data);
  HRESULT hr = core.store->KeepFreedSpaceUnused(&layer);
  if (FAILED(hr)) return hr;
  QuietGdal quiet;
  FeaturePtr f, stored;
  // A file geodatabase row keeps the values it holds as GDAL read them: only
  // the fields set since are written from the row's values.
  const bool fileGdb = core.store->kind() == WsKind::FileGDB;
  if (fileGdb || (core.schema.featureClass && !data.shapeLoaded && !data.shapeDirty))
    stored = read ? std::move(read) : FeaturePtr(OGR_L_GetFeature(layer, data.oid));
  if (fileGdb && stored) {
    f.reset(OGR_F_Clone(stored.get()));
    hr = BuildFeature(core, layer, data, true, &f);
  } else {
    hr = BuildFeature(core, layer, data, false, &f);
    // The row was read without its shape: keep the stored one.
    if (SUCCEEDED(hr) && stored) OGR_F_SetGeometry(f.get(), OGR_F_GetGeometryRef(stored.get()));
  }
  if (FAILED(hr)) return hr;
  if (FAILED(hr = core.store->RoomForRow(layer, StoredSize(f.get())))) return hr;
  core.store->Wrote(core.schema.name);
  // A shapefile's row reaches here only with its shape changed.
  if (data.shapeDirty) core.store->ShapesChanged(layer);
  core.store->RowsMoved(layer);
  if (core.schema.featureClass) core.store->LightIndexUpdates(layer);
  OGRErr err = OGR_L_SetFeature(layer, f.get());
  if (err == OGRERR_NONE && fileGdb && stored && FAILED(KeepDates(core, layer, stored.get(), f.get(), data)))
    err = OGRERR_FAILURE;
  if (err == OGRERR_NONE)
    if (HRESULT kept = KeepDoublesExact(*core.store, layer, f.get(), core.What()); FAILED(kept)) return kept;
  f.reset();
  if (err != OGRERR_NONE) {
    const std::string why = core.store->WriteFailed(GdalError());
    const std::string refused = core.store->CutBackRefused();
    return Fail(
        VESK_E_GDB_STORE_FAILED,
        core.What() + ": row " + std::to_string(data.oid) + " cannot be stored: " + (refused.empty() ? why : refused),
        IID_IRow);
  }
  CutsStored(data.oid + 1LL);
  return core.store->Settle(layer);
}

HRESULT DeleteRowById(TableCore& core, GIntBig fid) {
  if (core.store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, core.What() + " is read-only");
  OGRLayerH layer = core.Layer();
  if (!layer) return core.Missing();
  if (const HRESULT hr = core.store->KeepFreedSpaceUnused(&layer); FAILED(hr)) return hr;
  QuietGdal quiet;
  core.store->Wrote(core.schema.name);
  core.store->ShapesChanged(layer);
  core.store->RowsMoved(layer);
  if (OGR_L_DeleteFeature(layer, fid) != OGRERR_NONE) {
    const std::string why = core.store->WriteFailed(GdalError());
    return Fail(VESK_E_GDB_STORE_FAILED, core.What() + ": row " + std::to_string(fid) + " cannot be deleted: " + why,
                IID_IRow);
  }
  return core.store->Settle(layer);
}

HRESULT CoRow::Store() {
  if (m_buffer || m_data.oid < 0)
    return Fail(E_FAIL, m_core->What() + ": a row buffer is stored through an insert cursor", IID_IRow);
  const HRESULT hr = StoreRow(*m_core, m_data);
  if (SUCCEEDED(hr) || !m_data.unstored) {
    if (SUCCEEDED(hr)) {
      // A new row counts as stored, one read before as changed.
      m_data.unstored ? m_core->store->RowWritten() : oxrt::RowUpdated();
      m_data.unstored = false;
    }
    return hr;
  }
  // A row that was never stored leaves nothing behind; the reason stays the store's.
  CComPtr<IErrorInfo> why;
  GetErrorInfo(0, &why);
  if (SUCCEEDED(DeleteRowById(*m_core, m_data.oid))) m_data.oid = -1;
  SetErrorInfo(0, why);
  return hr;
}

HRESULT CoRow::Delete() {
  if (m_buffer || m_data.oid < 0) return Fail(E_FAIL, m_core->What() + ": a row buffer is not stored", IID_IRow);
  return DeleteRowById(*m_core, m_data.oid);
}

}  // namespace gdb
