// Field changes: a field added to or deleted from a stored class, and the
// storage type each store gives the platform's field types. A field changes
// only while no other object uses the class; a dBASE table is widened in a
// new file that takes its place whole (dbaserecords.cpp).
#include "tableinternal.h"

#include "blockfiles.h"
#include "dbaserecords.h"
#include "postgresrows.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace gdb {

namespace {

// Digits (and sign) of the widest whole number a dBASE number field holds
// and reads back whole (GDAL reads N(19,0) and wider as doubles), and of
// those that every double holds exactly.
constexpr LONG kDbaseWholeDigits = 18;
constexpr LONG kDoubleWholeDigits = 15;

}  // namespace

// Storage types of the platform's field types, per store.
HRESULT OgrFieldFor(WsKind kind, const FieldSpec& f, const std::string& table, OGRFieldDefnH* out) {
  *out = nullptr;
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
        width = std::max<int>(int(f.precision), 10);
      } else if (kind == WsKind::FileGDB && f.precision > 0 && f.precision <= kDoubleWholeDigits) {
        t = OFTReal;
      } else if (kind == WsKind::Shapefile || kind == WsKind::FileGDB) {
        width = 20;
        const std::string digits = std::to_string(f.precision);
        Warn("Field " + f.name + " holds whole numbers " +
             (f.precision <= 0 ? std::string("beyond 32 bits whose widest is not known beforehand")
              : kind == WsKind::Shapefile
                  ? "of up to " + digits + " digits and sign, more than the 18 a dBASE number holds"
                  : "of up to " + digits +
                        " digits and sign, which a file geodatabase's doubles do not all hold exactly (15 digits)") +
             "; it is written as text, every digit kept.");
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
    case veskFieldTypeDate: t = kind == WsKind::Shapefile ? OFTDate : OFTDateTime; break;
    case veskFieldTypeString: width = f.length > 0 ? f.length : (kind == WsKind::Shapefile ? 254 : 0); break;
    case veskFieldTypeGUID:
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

HRESULT AddClassField(TableCore& core, const void* owner, IField* field) {
  if (!field) return E_POINTER;
  if (core.store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, core.What() + " is read-only", IID_IClass);
  if (LockedByOthers(core.lockKey, owner))
    return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, core.What() + ": a field cannot be added while others use the class",
                IID_IClass);
  FieldSpec fieldSpec;
  HRESULT hr = FieldSpecFrom(field, &fieldSpec);
  if (FAILED(hr)) return hr;
  if (Trim(fieldSpec.name).empty())
    return Fail(VESK_E_GDB_INVALID_NAME, core.What() + ": a field needs a name", IID_IClass);
  if (core.schema.FindField(fieldSpec.name) >= 0)
    return Fail(VESK_E_GDB_INVALID_FIELD, core.What() + " has a field '" + fieldSpec.name + "' already", IID_IClass);
  if (fieldSpec.type == veskFieldTypeOID || fieldSpec.type == veskFieldTypeGeometry)
    return Fail(VESK_E_GDB_INVALID_FIELD, core.What() + ": a class holds one object identifier and one shape field",
                IID_IClass);
  OGRLayerH l = core.Layer();
  if (!l) return core.Missing();
  OGRFieldDefnH d = nullptr;
  hr = OgrFieldFor(core.store->kind(), fieldSpec, core.schema.name, &d);
  if (FAILED(hr)) return hr;
  QuietGdal quiet;
  if (FAILED(hr = core.store->KeepFreedSpaceUnused(&l))) {
    OGR_Fld_Destroy(d);
    return hr;
  }
  core.store->Wrote(core.schema.name);
  // GDAL widens a dBASE table in place, moving each record to where the
  // wider one goes: a kill or a full disk midway leaves a table of neither
  // width. The wider table is written beside it and takes its place whole.
  const std::string dbase =
      core.store->kind() == WsKind::Shapefile ? DbaseFile(core.store->path(), OGR_L_GetName(l)) : "";
  struct stat st;
  if (!dbase.empty() && ::stat(dbase.c_str(), &st) == 0) {
    OGR_L_SyncToDisk(l);  // the file holds every record, and a header that counts them
    std::string why = WithoutBlockPrefix(ShapefileRefusal(dbase.substr(0, dbase.size() - 4)));
    char* real = ::realpath(dbase.c_str(), nullptr);
    if (why.empty()) why = real ? WidenDbaseTable(real, d, core.store->TableLock(core.schema.name)) : strerror(errno);
    free(real);
    OGR_Fld_Destroy(d);
    if (!why.empty())
      return Fail(VESK_E_GDB_STORE_FAILED, core.What() + ": field '" + fieldSpec.name + "' cannot be added: " + why,
                  IID_IClass);
    // GDAL reads the table in its new file.
    std::string closing;
    core.store->Reopen(&closing);
    if (!closing.empty()) return Fail(VESK_E_GDB_STORE_FAILED, core.What() + ": " + closing, IID_IClass);
  } else {
    const OGRErr err = OGR_L_CreateField(l, d, FALSE);
    OGR_Fld_Destroy(d);
    if (err != OGRERR_NONE)
      return Fail(VESK_E_GDB_INVALID_FIELD,
                  core.What() + ": field '" + fieldSpec.name + "' cannot be added: " + GdalError(), IID_IClass);
    if (fieldSpec.type == veskFieldTypeDate)
      if (HRESULT made = DatesWithoutZone(*core.store, l, {fieldSpec.name}, core.What()); FAILED(made)) return made;
  }
  ClassSchema before = core.schema;
  hr = core.Refresh();
  if (FAILED(hr)) return hr;
  // The new field is the last one; keep the platform's own type and alias for it.
  for (auto& f : core.schema.fields)
    if (IEquals(f.name, fieldSpec.name) || (before.FindField(f.name) < 0 && f.ogrIndex >= 0)) {
      if (f.type == veskFieldTypeString || f.type == fieldSpec.type || f.type == veskFieldTypeDouble ||
          f.type == veskFieldTypeInteger)
        f.type = fieldSpec.type == veskFieldTypeOID ? f.type : (f.type == veskFieldTypeDate ? f.type : fieldSpec.type);
      if (!fieldSpec.alias.empty()) f.alias = fieldSpec.alias;
    }
  core.SaveDef();
  // The field lasts before any row is written into it.
  if (FAILED(hr = core.store->Settle(core.Layer()))) return hr;
  core.fields.Release();
  return FieldsObject(core.schema, &core.fields);
}

HRESULT DeleteClassField(TableCore& core, const void* owner, IField* field) {
  if (!field) return E_POINTER;
  if (core.store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, core.What() + " is read-only", IID_IClass);
  if (LockedByOthers(core.lockKey, owner))
    return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, core.What() + ": a field cannot be deleted while others use the class",
                IID_IClass);
  CComBSTR name;
  field->get_Name(&name);
  int i = core.schema.FindField(Utf8(name.m_str));
  if (i < 0)
    return Fail(VESK_E_GDB_FIELD_NOT_FOUND, core.What() + " has no field '" + Utf8(name.m_str) + "'", IID_IClass);
  const FieldSpec& f = core.schema.fields[size_t(i)];
  if (f.ogrIndex < 0)
    return Fail(VESK_E_GDB_INVALID_FIELD, core.What() + ": field '" + f.name + "' cannot be deleted", IID_IClass);
  OGRLayerH l = core.Layer();
  if (!l) return core.Missing();
  if (const HRESULT hr = core.store->KeepFreedSpaceUnused(&l); FAILED(hr)) return hr;
  QuietGdal quiet;
  core.store->Wrote(core.schema.name);
  core.store->RowsMoved(l);
  if (OGR_L_DeleteField(l, f.ogrIndex) != OGRERR_NONE)
    return Fail(VESK_E_GDB_STORE_FAILED, core.What() + ": field '" + f.name + "' cannot be deleted: " + GdalError(),
                IID_IClass);
  std::string removed = f.name;
  ClassSchema keep = core.schema;
  HRESULT hr = core.Refresh();
  if (FAILED(hr)) return hr;
  keep.fields.erase(keep.fields.begin() + i);
  core.schema.alias = keep.alias;
  core.SaveDef();
  return core.store->Settle(core.Layer());
}

}  // namespace gdb
