// Class schemas between the platform and GDAL, field values, spatial
// references, and the parts of a query filter.
#include "catalog.h"
#include "dbaserecords.h"
#include "gdb.h"

#include <cpl_minixml.h>
#include <cpl_string.h>
#include <oxrt/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace gdb {

namespace {

// ReadSchema falls back on this where a layer does not name its FID column.
const char* DefaultOidName(WsKind k) { return InfoOf(k).oidName; }

// Flattening drops Z and M, so a point with heights still counts as a point. Single and multi
// forms share one platform type, and kinds not listed, such as collections, give the null type.
veskGeometryType PlatformGeometryType(OGRwkbGeometryType t) {
  switch (wkbFlatten(t)) {
    case wkbPoint: return veskGeometryPoint;
    case wkbMultiPoint: return veskGeometryMultipoint;
    case wkbLineString:
    case wkbMultiLineString: return veskGeometryPolyline;
    case wkbPolygon:
    case wkbMultiPolygon: return veskGeometryPolygon;
    default: return veskGeometryNull;
  }
}

// A variant date of a civil date and time, through the runtime; the part of
// a second the runtime leaves out is added here. False outside its years.
bool VariantDate(int y, int mo, int d, int h, int mi, float sec, DATE* date) {
  // The test on seconds is negated so that NaN fails it as well; values from 60 up to 61 pass, for
  // leap seconds. Negative parts are refused because they would wrap round in a WORD.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || !(sec >= 0 && sec < 61)) return false;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  // The runtime takes at most 59, and the rest goes into the part added below: 60.5 seconds become
  // 59 and a part of 1.5.
  st.wSecond = static_cast<WORD>(std::min(59, static_cast<int>(sec)));
  if (!SystemTimeToVariantTime(&st, date)) return false;
  // In a negative variant date the fraction still counts forward from midnight: -1.25 is 06:00 on
  // 1899-12-29. So the part is subtracted there and added elsewhere.
  const double part = (static_cast<double>(sec) - st.wSecond) / 86400.0;
  *date += *date < 0 ? -part : part;
  return true;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long y, int m, int d) {
  // The year is taken to start in March, which puts the leap day at its end. 1970-01-01 thus
  // becomes year 1969, era 4, yoe 369 and doy 306: 584388 + 134685 + 92 - 3 + 306 - 719468 = 0.
  y -= m <= 2;
  // Integer division cuts towards zero, so 399 is taken off first to round negative years down:
  // year -1 falls in era -1 with yoe 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // The term (153 * m + 2) / 5 gives the days before a month counted from March as 0: 31 for
  // April, 61 for May.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}
// Undoes DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1
// January, and the year goes up by one to 1970.
void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // The divisions take out the leap days of the 4, 100 and 400 year cycles before dividing by 365;
  // without them the last day of a leap year would be counted into the next year.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = int(yoe + era * 400 + (*m <= 2));
}

// A civil date and time some minutes later (or earlier).
void AddMinutes(int* y, int* mo, int* d, int* h, int* mi, long long delta) {
  // With everything in one count of minutes, carries through hours, days, months and years need no
  // cases: 2023-12-31 23:59 plus 1 gives 2024-01-01 00:00.
  const long long minutes = DaysFromCivil(*y, *mo, *d) * 1440 + *h * 60 + *mi + delta;
  // Rounds down for times before 1970 as well. Minute -1 gives day -1 and leaves 1439, which is
  // 23:59 on 1969-12-31.
  const long long days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  CivilFromDays(days, y, mo, d);
  *h = int((minutes - days * 1440) / 60);
  *mi = int((minutes - days * 1440) % 60);
}

// A date as GDAL holds it, in ISO form: seconds with the digits given, and
// its zone (GDAL's flag: 100 is UTC, each step a quarter of an hour).
std::string DateText(int y, int mo, int d, int h, int mi, float s, int tz, int digits) {
  char text[64] = {};
  // The width covers two digits, the point and the decimals: with digits 3 it is 6, so 5.25
  // seconds print as 05.250.
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%0*.*f", y, mo, d, h, mi, digits ? digits + 3 : 2,
                        digits, double(s));
  // The longest zone, such as "+05:30", needs seven bytes with its end; where there is no room the
  // text goes without it.
  if (n < 0 || n + 8 > int(sizeof text)) return text;
  // Flags 0 (unknown) and 1 (local time) get no suffix.
  if (tz == 100) {
    std::snprintf(text + n, sizeof text - size_t(n), "Z");
  } else if (tz > 1) {
    // Flag 122 is 22 quarters of an hour ahead of UTC, 330 minutes, and prints as +05:30.
    const int minutes = std::abs(tz - 100) * 15;
    std::snprintf(text + n, sizeof text - size_t(n), "%c%02d:%02d", tz > 100 ? '+' : '-', minutes / 60, minutes % 60);
  }
  return text;
}

// The platform's date holds no zone and keeps milliseconds: a time of a
// zone is taken as its time in UTC, and a finer fraction of a second to
// the millisecond, each said once for a field with its first value.
void TakeKeptDate(OGRFeatureH f, const FieldSpec& fieldSpec, int* y, int* mo, int* d, int* h, int* mi, float* s,
                  int tz) {
  // For 12.3456 seconds ms is about 12345.6 and whole 12346: the gap of 0.4 counts as a finer
  // fraction. The float error of 59.123 seconds is some 0.002 milliseconds and stays under the
  // limit.
  const double ms = double(*s) * 1000.0, whole = std::round(ms);
  // GDAL holds the seconds as a float, a few millionths of a second off.
  const bool finer = std::fabs(ms - whole) > 0.005;
  const bool zoned = tz > 1;
  if (!finer && !zoned) return;
  const bool millis = std::fmod(whole, 1000.0) != 0;
  // Made before the values change, because the warning shows the time as it was read beside the
  // time as it was taken.
  const std::string read = DateText(*y, *mo, *d, *h, *mi, *s, tz, finer ? 6 : millis ? 3 : 0);
  double seconds = whole / 1000.0;
  // Rounding can reach a full minute: 59.9996 seconds become 60.000, which is 0 seconds and a
  // minute to carry.
  const int carry = seconds >= 60 ? 1 : 0;
  seconds -= 60 * carry;
  *s = float(seconds);
  // A local time is UTC plus its offset, so the offset is taken off: 10:00 with flag 104, one hour
  // ahead, becomes 09:00. The carried minute goes into the same step.
  AddMinutes(y, mo, d, h, mi, carry - (zoned ? (tz - 100) * 15 : 0));
  const std::string table = OGR_FD_GetName(OGR_F_GetDefnRef(f));
  const std::string taken = DateText(*y, *mo, *d, *h, *mi, *s, 0, millis ? 3 : 0);
  if (zoned)
    WarnOnce("zone\n" + table + "\n" + fieldSpec.name,
             "Field " + fieldSpec.name + " of '" + table +
                 "' holds times with a time zone, which a date here does not keep: each is read as its time in "
                 "UTC, the first, " +
                 read + ", as " + taken + ".");
  if (finer)
    WarnOnce("fraction\n" + table + "\n" + fieldSpec.name,
             "Field " + fieldSpec.name + " of '" + table +
                 "' holds times to a fraction of a millisecond, which a date here does not keep: each is read to "
                 "the millisecond, the first, " +
                 read + ", as " + taken + ".");
}

// The civil date and time of a variant date, to the millisecond.
bool CivilDate(DATE date, SYSTEMTIME* st, float* sec) {
  // NaN and infinities have no day to split off, and llround could not turn them into a number.
  if (!std::isfinite(date)) return false;
  const double day = std::trunc(date);
  // The absolute value is taken because the time of a negative date counts forward too: -1.25
  // splits into day -1 and 21600000 milliseconds, 06:00.
  const long long ms = std::llround(std::fabs(date - day) * 86400000.0);
  // Only whole seconds are passed on, and the milliseconds join *sec afterwards. Otherwise
  // 12:00:00.700 would be rounded up to 12:00:01 and then get its 0.7 on top.
  const double whole = static_cast<double>(ms / 1000) / 86400.0;  // the runtime rounds to the second
  if (!VariantTimeToSystemTime(date < 0 ? day - whole : day + whole, st)) return false;
  *sec = static_cast<float>(st->wSecond + static_cast<double>(ms % 1000) / 1000.0);
  return true;
}

// These words end up in the messages of WriteValue about values that do not fit.
const char* TypeName(veskFieldType t) {
  // There is no default case, so a compiler that checks enums can point to a field type added
  // without a name here. Numbers outside the enum fall through to "unknown".
  switch (t) {
    case veskFieldTypeSmallInteger: return "short integer";
    case veskFieldTypeInteger: return "long integer";
    case veskFieldTypeSingle: return "single";
    case veskFieldTypeDouble: return "double";
    case veskFieldTypeString: return "text";
    case veskFieldTypeDate: return "date";
    case veskFieldTypeOID: return "object identifier";
    case veskFieldTypeGeometry: return "geometry";
    case veskFieldTypeBlob: return "blob";
    case veskFieldTypeRaster: return "raster";
    case veskFieldTypeGUID: return "GUID";
    case veskFieldTypeGlobalID: return "global identifier";
    case veskFieldTypeXML: return "XML";
    case veskFieldTypeBigInteger: return "big integer";
  }
  return "unknown";
}

}  // namespace

// The way back from PlatformGeometryType. Lines and polygons become the multi kinds, so that
// shapes of several parts fit the layer.
OGRwkbGeometryType OgrGeometryType(const GeomSpec& g) {
  OGRwkbGeometryType t = wkbUnknown;
  switch (g.type) {
    case veskGeometryPoint: t = wkbPoint; break;
    case veskGeometryMultipoint: t = wkbMultiPoint; break;
    case veskGeometryPolyline: t = wkbMultiLineString; break;
    case veskGeometryPolygon: t = wkbMultiPolygon; break;
    default: t = wkbUnknown; break;
  }
  // Z and M are put on top of the flat type one after the other: a point with both ends up as a
  // point ZM.
  if (g.hasZ) t = OGR_GT_SetZ(t);
  if (g.hasM) t = OGR_GT_SetM(t);
  return t;
}

// ---------------------------------------------------------------------------
// Spatial references.
SrsPtr OgrSrs(ISpatialReference* sr) {
  // A null result covers no reference, an unknown coordinate system and one GDAL cannot read;
  // callers cannot tell these apart.
  if (!sr) return nullptr;
  CComQIPtr<IUnknownCoordinateSystem> unknown(sr);
  if (unknown) return nullptr;
  SrsPtr srs(OSRNewSpatialReference(nullptr));
  // Keeps coordinates in x, y order. Left out, GDAL would follow the authority's axis order, which
  // for EPSG:4326 puts latitude first.
  OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
  LONG code = 0;
  sr->get_FactoryCode(&code);
  bool ok = false;
  // The code is tried first; the WKT is read only where there is no code or GDAL does not know it.
  if (code > 0) {
    QuietGdal quiet;
    ok = OSRImportFromEPSG(srs.get(), int(code)) == OGRERR_NONE;
  }
  if (!ok) {
    CComBSTR wkt;
    if (SUCCEEDED(sr->get_WKT(&wkt)) && wkt.m_str && *wkt.m_str) {
      std::string w = Utf8(wkt.m_str);
      QuietGdal quiet;
      ok = OSRSetFromUserInput(srs.get(), w.c_str()) == OGRERR_NONE;
    }
  }
  return ok ? std::move(srs) : nullptr;
}

// An empty text means that the export failed.
std::string WktOf(OGRSpatialReferenceH srs) {
  char* wkt = nullptr;
  const char* opts[] = {"FORMAT=WKT2_2019", nullptr};
  const bool ok = OSRExportToWktEx(srs, &wkt, opts) == OGRERR_NONE;
  std::string text = TakeText(wkt);
  return ok ? text : std::string();
}

// Tries the reference's own EPSG code, then a code GDAL can identify, then the WKT. Where none
// works the result is S_FALSE with *out null, and an error comes back only when the factory cannot
// be created, so callers test *out.
HRESULT PlatformSrs(OGRSpatialReferenceH srs, ISpatialReference** out) {
  *out = nullptr;
  if (!srs) return S_FALSE;
  CComPtr<ISpatialReferenceFactory> f;
  HRESULT hr = f.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
  if (FAILED(hr)) return hr;
  // The null key asks about the reference as a whole and not one of its parts. The strings
  // returned belong to srs.
  const char* auth = OSRGetAuthorityName(srs, nullptr);
  const char* code = OSRGetAuthorityCode(srs, nullptr);
  if (auth && code && EQUAL(auth, "EPSG")) {
    if (SUCCEEDED(f->CreateSpatialReference(LONG(atoi(code)), out)) && *out) return S_OK;
  }
  {
    // Identifying writes the code it finds into the object, so it works on a copy and leaves the
    // caller's reference unchanged.
    SrsPtr clone(OSRClone(srs));
    QuietGdal quiet;
    if (OSRAutoIdentifyEPSG(clone.get()) == OGRERR_NONE) {
      // Both pointers now lead into the clone and must not be used after this block.
      auth = OSRGetAuthorityName(clone.get(), nullptr);
      code = OSRGetAuthorityCode(clone.get(), nullptr);
      if (auth && code && EQUAL(auth, "EPSG") && SUCCEEDED(f->CreateSpatialReference(LONG(atoi(code)), out)) && *out)
        return S_OK;
    }
  }
  std::string wkt = WktOf(srs);
  if (wkt.empty()) return S_FALSE;
  hr = f->CreateSpatialReferenceFromWKT(CComBSTR(Wide(wkt).c_str()), out);
  // A reference that cannot be built is reported as none, so that it does not stop the caller from
  // reading the rest.
  return FAILED(hr) ? S_FALSE : S_OK;
}

// ---------------------------------------------------------------------------
// Reading a schema.
HRESULT ReadSchema(Store& store, OGRLayerH layer, ClassSchema* s) {
  // Filled locally and moved to *s at the end, so a failure on the way leaves the caller's schema
  // as it was.
  ClassSchema r;
  r.name = store.QualifiedName(OGR_L_GetName(layer));
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  OGRwkbGeometryType gt = OGR_L_GetGeomType(layer);
  // Both must hold: a geometry type other than none and a geometry field to read it from.
  r.featureClass = gt != wkbNone && OGR_FD_GetGeomFieldCount(defn) > 0;

  FieldSpec oid;
  const char* fidCol = OGR_L_GetFIDColumn(layer);
  oid.name = fidCol && *fidCol ? fidCol : DefaultOidName(store.kind());
  oid.type = veskFieldTypeOID;
  oid.nullable = false;
  oid.editable = false;
  oid.required = true;
  oid.length = 4;
  r.fields.push_back(oid);
  // The OID goes first and the shape second; MergeSchemaXml may reorder the fields and then finds
  // both places again.
  r.oidIndex = 0;

  if (r.featureClass) {
    FieldSpec shape;
    const char* geomCol = OGR_L_GetGeometryColumn(layer);
    shape.name = geomCol && *geomCol ? geomCol : "Shape";
    shape.type = veskFieldTypeGeometry;
    shape.required = true;
    r.geom.type = PlatformGeometryType(gt);
    r.geom.hasZ = OGR_GT_HasZ(gt);
    r.geom.hasM = OGR_GT_HasM(gt);
    OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer);
    if (srs) PlatformSrs(srs, &r.geom.sr);
    // A layer without a usable reference gets an unknown coordinate system, which OgrSrs turns
    // back into no reference.
    if (!r.geom.sr) {
      CComPtr<ISpatialReferenceFactory2> f;
      if (SUCCEEDED(f.CoCreateInstance(CLSID_SpatialReferenceEnvironment)))
        f->CreateUnknownCoordinateSystem(&r.geom.sr);
    }
    r.fields.push_back(shape);
    r.shapeIndex = 1;
  }

  std::vector<std::shared_ptr<const DbaseMemo>> memos;
  if (store.kind() == WsKind::Shapefile) {
    const HRESULT hr = DbaseMemos(DbaseFile(store.path(), OGR_L_GetName(layer)), &memos);
    if (FAILED(hr)) return hr;
  }
  // One encoding for the whole dBASE table, names and text alike, where
  // GDAL passes its bytes through.
  DbaseTextRule text;
  std::string gdalEncoding, dbf;
  if (store.kind() == WsKind::Shapefile) {
    const char* encoding = GDALGetMetadataItem(layer, "SOURCE_ENCODING", "SHAPEFILE");
    gdalEncoding = encoding ? encoding : "";
    dbf = DbaseFile(store.path(), OGR_L_GetName(layer));
    // An empty setting counts like a missing one, and CP1252 is assumed for both.
    const char* assumed = CPLGetConfigOption("SHAPE_ENCODING", "");
    text = DbaseTextOf(dbf, gdalEncoding, *assumed ? assumed : "CP1252");
    if (!text.warning.empty()) WarnOnce("encoding\n" + dbf, text.warning);
  }
  int n = OGR_FD_GetFieldCount(defn);
  for (int i = 0; i < n; ++i) {
    OGRFieldDefnH fd = OGR_FD_GetFieldDefn(defn, i);
    FieldSpec f;
    f.name = OGR_Fld_GetNameRef(fd);
    // Names are recoded from the same code page as the values are in ReadValue, so that both read
    // alike.
    if (!text.taken.empty()) {
      QuietGdal quiet;
      f.name = TakeText(CPLRecode(f.name.c_str(), text.taken.c_str(), CPL_ENC_UTF8));
    }
    if (const char* alt = OGR_Fld_GetAlternativeNameRef(fd); alt && *alt) f.alias = alt;
    f.nullable = OGR_Fld_IsNullable(fd);
    // This ties the field to GDAL's own numbering. ReadValue and WriteValue go by it, so it stays
    // valid when the fields are reordered or renamed.
    f.ogrIndex = i;
    OGRFieldSubType st = OGR_Fld_GetSubType(fd);
    switch (OGR_Fld_GetType(fd)) {
      case OFTInteger:
        // Booleans share the short integer with 16-bit columns.
        f.type = (st == OFSTInt16 || st == OFSTBoolean) ? veskFieldTypeSmallInteger : veskFieldTypeInteger;
        f.precision = OGR_Fld_GetWidth(fd);
        break;
      case OFTInteger64:
        // dBASE's N(10,0) to N(18,0) among them, read whole: a double would round them.
        f.type = veskFieldTypeBigInteger;
        // A width of 0 means that the column declares none; AskWidestWhenWanted looks for just
        // these fields.
        f.precision = OGR_Fld_GetWidth(fd);
        break;
      case OFTReal:
        f.type = st == OFSTFloat32 ? veskFieldTypeSingle : veskFieldTypeDouble;
        f.precision = OGR_Fld_GetWidth(fd);
        f.scale = OGR_Fld_GetPrecision(fd);
        break;
      case OFTDate:
      case OFTDateTime:
      case OFTTime:
        f.type = veskFieldTypeDate;
        // Makes WriteValue round to the second and report it, in place of handing over a fraction.
        f.wholeSeconds = store.kind() == WsKind::FileGDB;
        break;
      case OFTBinary: f.type = veskFieldTypeBlob; break;
      default:
        // GDAL's list types land here as well and are read as the text GDAL makes of them.
        f.type = st == OFSTUUID ? veskFieldTypeGUID : veskFieldTypeString;
        f.length = OGR_Fld_GetWidth(fd);
        // GDAL passes the bytes of a table of no known encoding through as they are.
        if (store.kind() == WsKind::Shapefile) {
          // A filled dbfEncoding also marks the field as a dBASE text: WriteValue then measures it
          // in bytes and cuts it, where other stores refuse a text that is too long.
          f.dbfEncoding = text.raw || gdalEncoding.empty() ? CPL_ENC_UTF8 : gdalEncoding;
          f.dbfTaken = text.taken;
          f.dbfFile = dbf;
          // No encoding declared that GDAL reads: a value that is not
          // UTF-8 is read in the code page such tables were mostly written
          // in, or the one the SHAPE_ENCODING setting names.
          if (gdalEncoding.empty() || (text.raw && !text.declaredUtf8)) {
            const char* assumed = CPLGetConfigOption("SHAPE_ENCODING", "");
            f.dbfAssumed = *assumed ? assumed : "CP1252";
          }
          // Its widths count bytes of the code page taken.
          if (!text.taken.empty()) f.dbfAssumed = text.taken;
          // The list may be shorter than the table's fields, and a null entry is a field that is
          // no memo.
          if (size_t(i) < memos.size() && memos[size_t(i)]) {
            f.memo = memos[size_t(i)];
            // The width of a memo column is that of the reference into the memo file and not of
            // the text, so no limit is given.
            f.length = 0;
            f.editable = false;
          }
        }
        break;
    }
    r.fields.push_back(f);
  }

  if (store.HasItems()) {
    ItemRecord rec;
    // Looked up by the store's qualified name, so this has to come before a VPF layer is renamed
    // below.
    if (store.GetItem(r.name, &rec)) {
      MergeSchemaXml(rec.def, &r);
      r.featureDataset = rec.parent;
    }
  }
  // A parent from the side record goes first; the geodatabase is asked only where there was none.
  if (r.featureDataset.empty() && store.kind() == WsKind::FileGDB) r.featureDataset = FeatureDatasetOf(store, r.name);
  // A VPF feature class is named after its library and coverage, its feature dataset.
  if (std::string vpf = store.VpfClassName(layer); !vpf.empty()) {
    r.name = vpf;
    // What stands before the last colon is the feature dataset: "lib:cov:class" gives "lib:cov".
    r.featureDataset = vpf.substr(0, vpf.rfind(':'));
  }
  ApplyRasterCatalog(store, &r);
  *s = std::move(r);
  return S_OK;
}

namespace {

// Doubles the quotes inside, as SQL asks: a"b becomes "a""b". Without it such a name would end the
// identifier early.
std::string QuotedName(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

// Gives the characters of the widest whole number in the column, a minus sign included, and 0 when
// that is not known. The answer is kept until the store's count of writes to the table changes.
LONG WidestWhole::Digits() {
  // The store is not kept alive from here; once it is gone the last answer stands.
  const std::shared_ptr<Store> store = m_store.lock();
  if (!store) return m_digits;
  if (m_asked && m_askedAt == store->writesTo(m_table)) return m_digits;
  // Set before the query runs, so a query that fails is not repeated until the table is written to
  // again.
  m_asked = true;
  m_askedAt = store->writesTo(m_table);
  m_digits = 0;
  OGRLayerH layer = store->Layer(m_table);
  if (!layer) return m_digits;
  // PostgreSQL names a layer outside the search path by its schema.
  std::string table = OGR_L_GetName(layer), from;
  const size_t dot = table.find('.');
  // Schema and table are quoted apart: gis.roads becomes "gis"."roads", where quoting the whole
  // would ask for one table with a dot in its name.
  if (store->kind() == WsKind::Postgres && dot != std::string::npos)
    from = QuotedName(table.substr(0, dot)) + "." + QuotedName(table.substr(dot + 1));
  else
    from = QuotedName(table);
  const std::string column = QuotedName(m_column);
  // The smallest value is needed too, as a negative one can be wider: -1234 takes five characters
  // and 999 three.
  const std::string sql = "SELECT MIN(" + column + "), MAX(" + column + ") FROM " + from;
  QuietGdal quiet;
  // Declared before the row, so the row is destroyed first. The deleter gets the dataset because
  // GDAL releases a result set through the dataset that made it.
  ResultSetPtr result(GDALDatasetExecuteSQL(store->ds(), sql.c_str(), nullptr, nullptr), {store->ds()});
  if (!result) return m_digits;
  FeaturePtr row{OGR_L_GetNextFeature(result.get())};
  if (!row || OGR_F_GetFieldCount(row.get()) < 2) return m_digits;
  m_digits = 1;  // a column without values holds any width
  for (int i = 0; i < 2; ++i)
    if (OGR_F_IsFieldSetAndNotNull(row.get(), i))
      m_digits = std::max<LONG>(m_digits, LONG(std::to_string(OGR_F_GetFieldAsInteger64(row.get(), i)).size()));
  return m_digits;
}

// Takes in 64-bit whole number columns that declare no width, in the kinds of store named below.
// The table itself is queried in WidestWhole::Digits, when the width is asked for.
void AskWidestWhenWanted(const std::shared_ptr<Store>& store, ClassSchema* s) {
  const WsKind kind = store->kind();
  if (kind != WsKind::Personal && kind != WsKind::Postgres && kind != WsKind::FileGDB) return;
  for (FieldSpec& f : s->fields)
    if (f.type == veskFieldTypeBigInteger && f.precision == 0 && f.ogrIndex >= 0)
      f.widest = std::make_shared<WidestWhole>(store, s->name, f.name);
}

// ---------------------------------------------------------------------------
// Side record of a class: what GDAL does not keep.
std::string SchemaToXml(const ClassSchema& s) {
  // MergeSchemaXml reads these elements and attributes back by name, so a change of name has to be
  // made in both places.
  XmlPtr owned(CPLCreateXMLNode(nullptr, CXT_Element, "Class"));
  CPLXMLNode* root = owned.get();
  CPLAddXMLAttributeAndValue(root, "alias", s.alias.c_str());
  CPLAddXMLAttributeAndValue(root, "clsid", s.clsid.c_str());
  CPLAddXMLAttributeAndValue(root, "extclsid", s.extclsid.c_str());
  CPLAddXMLAttributeAndValue(root, "featureType", std::to_string(int(s.featureType)).c_str());
  for (const auto& f : s.fields) {
    CPLXMLNode* n = CPLCreateXMLNode(root, CXT_Element, "Field");
    CPLAddXMLAttributeAndValue(n, "name", f.name.c_str());
    // Types are stored as their enum numbers. Renumbering veskFieldType would therefore change the
    // meaning of records already stored.
    CPLAddXMLAttributeAndValue(n, "type", std::to_string(int(f.type)).c_str());
    CPLAddXMLAttributeAndValue(n, "alias", f.alias.c_str());
    CPLAddXMLAttributeAndValue(n, "length", std::to_string(f.length).c_str());
    CPLAddXMLAttributeAndValue(n, "precision", std::to_string(f.precision).c_str());
    CPLAddXMLAttributeAndValue(n, "scale", std::to_string(f.scale).c_str());
  }
  if (s.featureClass) {
    CPLXMLNode* g = CPLCreateXMLNode(root, CXT_Element, "Geometry");
    CPLAddXMLAttributeAndValue(g, "avg", std::to_string(s.geom.avgPoints).c_str());
    CPLAddXMLAttributeAndValue(g, "grids", std::to_string(s.geom.gridCount).c_str());
    // The three grid sizes become g0, g1 and g2, with enough digits to read back as the same
    // doubles.
    for (int i = 0; i < 3; ++i)
      CPLAddXMLAttributeAndValue(g, std::string(1, 'g').append(std::to_string(i)).c_str(),
                                 CPLSPrintf("%.17g", s.geom.grid[i]));
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // The order is both x bounds and then both y bounds, as SetDomain takes them on reading.
    // Without a domain the attribute is left out.
    if (s.geom.sr && SUCCEEDED(s.geom.sr->GetDomain(&x0, &x1, &y0, &y1))) {
      CPLAddXMLAttributeAndValue(g, "domain", CPLSPrintf("%.17g %.17g %.17g %.17g", x0, x1, y0, y1));
    }
  }
  if (!s.extProps.empty()) CPLCreateXMLElementAndValue(root, "ExtensionProperties", s.extProps.c_str());
  return TakeText(CPLSerializeXMLTree(root));
}

// The store decides which fields exist and the record decides their order and details: recorded
// fields that the store lacks are dropped, and fields without a record follow at the end. Empty or
// unreadable XML leaves the schema as it was.
void MergeSchemaXml(const std::string& xml, ClassSchema* s) {
  if (xml.empty()) return;
  XmlPtr owned(CPLParseXMLString(xml.c_str()));
  CPLXMLNode* root = owned.get();
  if (!root) return;
  s->alias = CPLGetXMLValue(root, "alias", "");
  s->clsid = CPLGetXMLValue(root, "clsid", "");
  s->extclsid = CPLGetXMLValue(root, "extclsid", "");
  s->featureType = veskFeatureType(atoi(CPLGetXMLValue(root, "featureType", "1")));
  s->extProps = CPLGetXMLValue(root, "ExtensionProperties", "");
  std::vector<FieldSpec> ordered;
  // Keeps a field from being taken twice when records repeat a name.
  std::vector<bool> used(s->fields.size(), false);
  std::unordered_map<std::string, std::deque<size_t>> byName;
  // Positions under one name stay in field order, so of two fields whose names differ only in case
  // the first record takes the first.
  for (size_t i = 0; i < s->fields.size(); ++i) byName[Lower(s->fields[i].name)].push_back(i);
  for (CPLXMLNode* n = root->psChild; n; n = n->psNext) {
    if (n->eType != CXT_Element || !EQUAL(n->pszValue, "Field")) continue;
    std::string name = CPLGetXMLValue(n, "name", "");
    veskFieldType type = veskFieldType(atoi(CPLGetXMLValue(n, "type", "4")));
    int idx = -1;
    auto matches = [&](size_t i) {
      const auto& f = s->fields[i];
      // An OID or geometry record matches only a field of its own kind, and then whatever its
      // name, since the store may call these columns something else.
      bool sameKind = (type == veskFieldTypeOID) == (f.type == veskFieldTypeOID) &&
                      (type == veskFieldTypeGeometry) == (f.type == veskFieldTypeGeometry);
      return !used[i] && sameKind &&
             (IEquals(f.name, name) || type == veskFieldTypeOID || type == veskFieldTypeGeometry);
    };
    if (type == veskFieldTypeOID || type == veskFieldTypeGeometry) {
      for (size_t i = 0; i < s->fields.size() && idx < 0; ++i)
        if (matches(i)) idx = int(i);
    } else {
      // Fields by name: an index, so wide tables are merged in linear time.
      auto& candidates = byName[Lower(name)];
      // A candidate leaves the queue whether it matches or not, so each is looked at once however
      // many records there are.
      while (!candidates.empty() && idx < 0) {
        if (matches(candidates.front())) idx = int(candidates.front());
        candidates.pop_front();
      }
    }
    // The column is gone from the store, and so its record has nothing to describe.
    if (idx < 0) continue;
    used[size_t(idx)] = true;
    // A copy of the store's field, so its ogrIndex and dBASE details come along and the record
    // changes only what follows.
    FieldSpec f = s->fields[size_t(idx)];
    // Keep the platform's type where the store holds it in a wider one.
    if (f.type == veskFieldTypeString && (type == veskFieldTypeGUID || type == veskFieldTypeGlobalID ||
                                          type == veskFieldTypeXML || type == veskFieldTypeBigInteger))
      f.type = type;
    else if (f.type == veskFieldTypeInteger && type == veskFieldTypeSmallInteger)
      f.type = type;
    else if (f.type == veskFieldTypeDouble && (type == veskFieldTypeSingle || type == veskFieldTypeInteger))
      f.type = type;
    else if (f.type == veskFieldTypeDate || f.type == type)
      f.type = f.type;
    std::string alias = CPLGetXMLValue(n, "alias", "");
    // An empty alias in the record leaves the one GDAL gave.
    if (!alias.empty()) f.alias = alias;
    // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces.
    if (f.type == veskFieldTypeGUID || f.type == veskFieldTypeGlobalID) f.length = 38;
    f.precision = atoi(CPLGetXMLValue(n, "precision", "0"));
    f.scale = atoi(CPLGetXMLValue(n, "scale", "0"));
    ordered.push_back(f);
  }
  for (size_t i = 0; i < s->fields.size(); ++i)
    if (!used[i]) ordered.push_back(s->fields[i]);
  s->fields = ordered;
  // The fields may stand in another order now, so the earlier positions no longer hold. The first
  // OID and the first geometry field count.
  s->oidIndex = s->shapeIndex = -1;
  for (size_t i = 0; i < s->fields.size(); ++i) {
    if (s->fields[i].type == veskFieldTypeOID && s->oidIndex < 0) s->oidIndex = int(i);
    if (s->fields[i].type == veskFieldTypeGeometry && s->shapeIndex < 0) s->shapeIndex = int(i);
  }
  if (CPLXMLNode* g = CPLGetXMLNode(root, "Geometry")) {
    s->geom.avgPoints = atoi(CPLGetXMLValue(g, "avg", "0"));
    s->geom.gridCount = atoi(CPLGetXMLValue(g, "grids", "0"));
    for (int i = 0; i < 3; ++i)
      s->geom.grid[i] = CPLAtof(CPLGetXMLValue(g, std::string(1, 'g').append(std::to_string(i)).c_str(), "0"));
    const char* dom = CPLGetXMLValue(g, "domain", nullptr);
    double d[4];
    // The domain is set only when a reference exists and four numbers could be read; a damaged
    // attribute leaves the reference alone.
    if (dom && s->geom.sr && sscanf(dom, "%lf %lf %lf %lf", &d[0], &d[1], &d[2], &d[3]) == 4)
      s->geom.sr->SetDomain(d[0], d[1], d[2], d[3]);
  }
}

// ---------------------------------------------------------------------------
// Values.
HRESULT ReadValue(OGRFeatureH f, const FieldSpec& fieldSpec, VARIANT* v) {
  // Comes first so that an early return with an error leaves an empty variant and not whatever the
  // caller's memory held.
  VariantInit(v);
  // The identifier is the feature's FID and not one of its columns, so it is answered before
  // ogrIndex is looked at.
  if (fieldSpec.type == veskFieldTypeOID) {
    v->vt = VT_I4;
    v->lVal = LONG(OGR_F_GetFID(f));
    return S_OK;
  }
  int i = fieldSpec.ogrIndex;
  // A field that was not set and one set to null read the same.
  if (i < 0 || !OGR_F_IsFieldSetAndNotNull(f, i)) {
    v->vt = VT_NULL;
    return S_OK;
  }
  switch (fieldSpec.type) {
    case veskFieldTypeSmallInteger:
      v->vt = VT_I2;
      v->iVal = SHORT(OGR_F_GetFieldAsInteger(f, i));
      break;
    case veskFieldTypeInteger:
      v->vt = VT_I4;
      v->lVal = LONG(OGR_F_GetFieldAsInteger64(f, i));
      break;
    case veskFieldTypeBigInteger:
      v->vt = VT_I8;
      v->llVal = OGR_F_GetFieldAsInteger64(f, i);
      break;
    case veskFieldTypeSingle:
      v->vt = VT_R4;
      v->fltVal = float(OGR_F_GetFieldAsDouble(f, i));
      break;
    case veskFieldTypeDouble:
      v->vt = VT_R8;
      v->dblVal = OGR_F_GetFieldAsDouble(f, i);
      break;
    case veskFieldTypeDate: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, tz = 0;
      float s = 0;
      if (!OGR_F_GetFieldAsDateTimeEx(f, i, &y, &mo, &d, &h, &mi, &s, &tz)) {
        v->vt = VT_NULL;
        break;
      }
      // A time without a date is put on day 0 of the variant date, so 06:00 reads as 0.25. This
      // has to precede TakeKeptDate, whose arithmetic needs a real day.
      if (y == 0 && mo == 0 && d == 0) {
        y = 1899;
        mo = 12;
        d = 30;
      }
      // Changes the parts in place, so it must run before they are turned into a variant date.
      TakeKeptDate(f, fieldSpec, &y, &mo, &d, &h, &mi, &s, tz);
      // A year the variant date cannot hold reads as no date.
      v->vt = VariantDate(y, mo, d, h, mi, s, &v->date) ? VT_DATE : VT_NULL;
      break;
    }
    case veskFieldTypeRaster: return ReadRasterCell(f, fieldSpec, v);
    case veskFieldTypeBlob: {
      int n = 0;
      // The bytes belong to the feature and are copied below, so the value outlives it. A field of
      // no bytes gives an empty array, not a null.
      GByte* bytes = OGR_F_GetFieldAsBinary(f, i, &n);
      SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, ULONG(n));
      if (!sa) return E_OUTOFMEMORY;
      void* data = nullptr;
      SafeArrayAccessData(sa, &data);
      // The pointer may be null when there are no bytes, and memcpy must not be given a null
      // pointer even for a length of 0.
      if (n > 0) memcpy(data, bytes, size_t(n));
      SafeArrayUnaccessData(sa);
      v->vt = VT_ARRAY | VT_UI1;
      v->parray = sa;
      break;
    }
    default: {
      // Copied at once, since GDAL's pointer holds only until the next call on the feature.
      std::string text = OGR_F_GetFieldAsString(f, i);
      if (!fieldSpec.dbfTaken.empty() && !fieldSpec.memo) DbaseFileText(fieldSpec.dbfFile, OGR_F_GetFID(f), i, &text);
      if (fieldSpec.memo) {
        std::string damage;
        // For a memo field the column merely refers to the memo file, so what GDAL read is
        // exchanged here for the text itself.
        text = MemoText(*fieldSpec.memo, text.c_str(), &damage);
        if (!damage.empty()) {
          // FIDs of a dBASE table start at 0 and the records in messages at 1.
          const long long record = OGR_F_GetFID(f) + 1;
          const std::string memoFile = "'" + fieldSpec.memo->path + "'";
          WarnRow("memo\n" + fieldSpec.memo->path + "\n" + fieldSpec.name, record,
                  "Record " + std::to_string(record) + ": the memo of field " + fieldSpec.name + " in " + memoFile +
                      " is damaged (" + damage + "); its text is read up to where it can be trusted.",
                  "The memo of field " + fieldSpec.name + " in " + memoFile + " is damaged");
        }
        // Text from the memo file has not passed through GDAL's recoding, so it is brought to
        // UTF-8 here.
        if (!EQUAL(fieldSpec.dbfEncoding.c_str(), CPL_ENC_UTF8))
          text = TakeText(CPLRecode(text.c_str(), fieldSpec.dbfEncoding.c_str(), CPL_ENC_UTF8));
      }
      if (!fieldSpec.dbfTaken.empty()) {
        // A code page settled for the whole table applies to each of its values. The branch below
        // is for tables without one and judges value by value, so no text is recoded by both.
        QuietGdal quiet;
        text = TakeText(CPLRecode(text.c_str(), fieldSpec.dbfTaken.c_str(), CPL_ENC_UTF8));
      } else if (!fieldSpec.dbfAssumed.empty() && !CPLIsUTF8(text.c_str(), -1)) {
        {
          // A value that is UTF-8 already is kept. A lone byte E9 is not, and under CP1252 it
          // becomes the letter é.
          QuietGdal quiet;
          text = TakeText(CPLRecode(text.c_str(), fieldSpec.dbfAssumed.c_str(), CPL_ENC_UTF8));
        }
        WarnOnce(fieldSpec.dbfFile + "\n" + fieldSpec.name,
                 "Field " + fieldSpec.name + " of '" + fieldSpec.dbfFile +
                     "' holds text that is not UTF-8, first in record " + std::to_string(OGR_F_GetFID(f) + 1) +
                     ", and the table names no encoding (no .cpg, no code page in its header); its text is read as " +
                     fieldSpec.dbfAssumed + ".");
      }
      v->vt = VT_BSTR;
      v->bstrVal = AllocBstr(text);
      break;
    }
  }
  return S_OK;
}

// A text into a dBASE field: GDAL would write "?" for a character the
// table's encoding lacks and cut a text longer than the field's bytes
// mid-character, both without a word to the caller. A character it lacks
// is refused; a text too long is cut between characters, and the cut noted.
HRESULT FitDbf(const FieldSpec& fieldSpec, std::string* text, const std::string& table, const std::string& what) {
  const bool utf8 = EQUAL(fieldSpec.dbfEncoding.c_str(), CPL_ENC_UTF8);
  // Counts bytes in the table's encoding, as the field's length does: é takes one byte in CP1252
  // and two in UTF-8.
  auto encodedSize = [&](const std::string& t) {
    if (utf8) return t.size();
    QuietGdal quiet;
    char* encoded = CPLRecode(t.c_str(), CPL_ENC_UTF8, fieldSpec.dbfEncoding.c_str());
    const size_t size = std::strlen(encoded);
    CPLFree(encoded);
    return size;
  };
  // A character that the encoding lacks is replaced on the way out and so does not come back the
  // same. UTF-8 holds every character and needs no trial.
  if (!utf8) {
    QuietGdal quiet;
    char* encoded = CPLRecode(text->c_str(), CPL_ENC_UTF8, fieldSpec.dbfEncoding.c_str());
    char* back = CPLRecode(encoded, fieldSpec.dbfEncoding.c_str(), CPL_ENC_UTF8);
    const bool held = *text == back;
    CPLFree(back);
    CPLFree(encoded);
    if (!held)
      return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH,
                  what + ": the table's encoding (" + fieldSpec.dbfEncoding + ") cannot hold the text '" + *text + "'",
                  IID_IRowBuffer);
  }
  // A length of 0 sets no limit.
  if (fieldSpec.length <= 0 || encodedSize(*text) <= size_t(fieldSpec.length)) return S_OK;
  // Whole characters only: the most whose text fits (the whole text does not).
  if (utf8) {
    // The text is UTF-8 already: the cut is the last character start within the field's bytes.
    text->resize(oxrt::Utf8WholeCharacters(*text, size_t(fieldSpec.length)));
    NoteCut(table, fieldSpec.name, fieldSpec.length);
    return S_OK;
  }
  const std::wstring characters = Wide(text->c_str());
  size_t fits = 0, over = characters.size();
  // Halves the range between a count of characters that fits and one that does not. With five
  // one-byte characters and a length of 3 it tries 2, 3 and 4 and stops with fits at 3 and over at
  // 4.
  while (over - fits > 1) {
    const size_t middle = fits + (over - fits) / 2;
    (encodedSize(Utf8(characters.substr(0, middle))) <= size_t(fieldSpec.length) ? fits : over) = middle;
  }
  *text = Utf8(characters.substr(0, fits));
  NoteCut(table, fieldSpec.name, fieldSpec.length);
  return S_OK;
}

namespace {

// A double into a field of fixed decimals (dBASE's N(w,d)) is written with
// d of them: said once a field where one does not read back as it was.
void NoteDecimalsLost(OGRFeatureH f, int i, double value, const std::string& table, const std::string& field,
                      GIntBig row) {
  OGRFieldDefnH d = OGR_F_GetFieldDefnRef(f, i);
  // Columns without a fixed width are not written with fixed decimals, and NaN or infinity has
  // none to lose.
  if (OGR_Fld_GetType(d) != OFTReal || OGR_Fld_GetWidth(d) <= 0 || !std::isfinite(value)) return;
  // The largest doubles have 309 digits before the point, so the buffer leaves room for decimals
  // after them.
  char fixed[400];
  CPLsnprintf(fixed, sizeof fixed, "%.*f", OGR_Fld_GetPrecision(d), value);
  // The text is read back and compared, which finds just the values that change: with two decimals
  // 1.25 comes back the same, while 1.234 comes back as 1.23.
  if (CPLAtof(fixed) == value) return;
  char exact[32];
  // Writes the shortest text that reads back as the same double, so the message shows 0.1 and not
  // a long tail of digits.
  const auto end = std::to_chars(exact, exact + sizeof exact, value).ptr;
  WarnOnce("decimals\n" + table + "\n" + field,
           "Field " + field + " of '" + table + "' keeps " + std::to_string(OGR_Fld_GetPrecision(d)) +
               " decimals, fewer than some of its doubles need: " + std::string(exact, end) + " is stored as " +
               Trim(fixed) + (row >= 0 ? " in row " + std::to_string(row) : std::string()) +
               ", and other values may be rounded as well.");
}

}  // namespace

// Converts the value to the field's type first and touches the feature only when that worked, so a
// mismatch leaves the old value. A negative row means that the row is not known, and messages then
// leave it out.
HRESULT WriteValue(OGRFeatureH f, const FieldSpec& fieldSpec, const VARIANT& in, const std::string& table,
                   GIntBig row) {
  const VARIANT* v = &in;
  CComVariant deref;
  // A variant may point to its value; it is resolved once here, so the tests of vt below see the
  // plain type.
  if (in.vt & VT_BYREF) {
    if (FAILED(VariantCopyInd(&deref, &in))) return E_INVALIDARG;
    v = &deref;
  }
  std::string what = "'" + table + "', field '" + fieldSpec.name + "'";
  int i = fieldSpec.ogrIndex;
  if (fieldSpec.type == veskFieldTypeOID || (fieldSpec.type == veskFieldTypeGlobalID && i < 0))
    return Fail(VESK_E_GDB_INVALID_FIELD, what + ": the field is not editable", IID_IRowBuffer);
  if (i < 0) return Fail(VESK_E_GDB_INVALID_FIELD, what + ": the field holds no values", IID_IRowBuffer);
  // An empty variant is stored as null, like an explicit one.
  if (v->vt == VT_NULL || v->vt == VT_EMPTY) {
    OGR_F_SetFieldNull(f, i);
    return S_OK;
  }
  auto mismatch = [&](const char* extra = "") {
    return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH,
                what + ": the value cannot be stored as " + TypeName(fieldSpec.type) + extra, IID_IRowBuffer);
  };
  // Owns the converted value, a text included, and frees it on each way out.
  CComVariant c;
  switch (fieldSpec.type) {
    case veskFieldTypeSmallInteger:
      // The runtime does the conversion and the range check: the text "12" is taken, while 40000
      // overflows a short integer and is reported as a mismatch.
      if (FAILED(VariantChangeType(&c, v, 0, VT_I2))) return mismatch();
      OGR_F_SetFieldInteger(f, i, c.iVal);
      break;
    case veskFieldTypeInteger:
      if (FAILED(VariantChangeType(&c, v, 0, VT_I4))) return mismatch();
      OGR_F_SetFieldInteger(f, i, c.lVal);
      break;
    case veskFieldTypeBigInteger:
      if (FAILED(VariantChangeType(&c, v, 0, VT_I8))) return mismatch();
      OGR_F_SetFieldInteger64(f, i, c.llVal);
      break;
    case veskFieldTypeSingle:
    case veskFieldTypeDouble:
      if (FAILED(VariantChangeType(&c, v, 0, VT_R8))) return mismatch();
      OGR_F_SetFieldDouble(f, i, c.dblVal);
      // Single fields are left out of the check for lost decimals.
      if (fieldSpec.type == veskFieldTypeDouble) NoteDecimalsLost(f, i, c.dblVal, table, fieldSpec.name, row);
      break;
    case veskFieldTypeDate: {
      if (FAILED(VariantChangeType(&c, v, 0, VT_DATE))) return mismatch();
      SYSTEMTIME st{};
      float s = 0;
      if (!CivilDate(c.date, &st, &s)) return mismatch(" (a date from the year 100 to 9999 is expected)");
      int y = st.wYear, mo = st.wMonth, d = st.wDay, h = st.wHour, mi = st.wMinute;
      if (fieldSpec.wholeSeconds && s != std::floor(s)) {
        // Kept before the rounding, as the warning shows both the given and the stored time.
        const std::string given = DateText(y, mo, d, h, mi, s, 0, 3);
        s = std::round(s);
        // Rounding can fill the minute: 23:59:59.6 becomes 60 seconds, which turn into 00:00:00 of
        // the next day.
        if (s >= 60) {
          s -= 60;
          AddMinutes(&y, &mo, &d, &h, &mi, 1);
        }
        WarnOnce("seconds\n" + table + "\n" + fieldSpec.name,
                 "Field " + fieldSpec.name + " of '" + table + "' keeps whole seconds: " + given + " is stored as " +
                     DateText(y, mo, d, h, mi, s, 0, 0) +
                     (row >= 0 ? " in row " + std::to_string(row) : std::string()) +
                     ", and other values may be rounded as well.");
      }
      // The zone flag 0 means unknown, so TakeKeptDate shifts nothing when the value is read back.
      OGR_F_SetFieldDateTimeEx(f, i, y, mo, d, h, mi, s, 0);
      // A dBASE date holds the day only.
      if (OGR_Fld_GetType(OGR_F_GetFieldDefnRef(f, i)) == OFTDate && (st.wHour || st.wMinute || s > 0))
        WarnOnce("time\n" + table + "\n" + fieldSpec.name,
                 "Field " + fieldSpec.name + " holds dates with a time of day, which the date field of '" + table +
                     "' does not keep: the times are dropped" +
                     (row >= 0 ? ", the first in row " + std::to_string(row) : std::string()) + ".");
      break;
    }
    case veskFieldTypeBlob: {
      // The type must be exactly an array of bytes; arrays of other types and arrays of variants
      // are refused, not converted.
      if (v->vt != (VT_ARRAY | VT_UI1) || !v->parray) return mismatch(" (an array of bytes is expected)");
      LONG lo = 0, hi = -1;
      SafeArrayGetLBound(v->parray, 1, &lo);
      SafeArrayGetUBound(v->parray, 1, &hi);
      void* data = nullptr;
      SafeArrayAccessData(v->parray, &data);
      // The upper bound is inclusive, hence the 1: bounds 0 and 9 are ten bytes. GDAL copies them,
      // so the array can be unlocked right after.
      OGR_F_SetFieldBinary(f, i, int(hi - lo + 1), static_cast<const GByte*>(data));
      SafeArrayUnaccessData(v->parray);
      break;
    }
    // Shapes do not go through this path, so a value for a geometry field is refused whatever it
    // holds.
    case veskFieldTypeGeometry: return mismatch();
    case veskFieldTypeRaster: return WriteRasterCell(f, fieldSpec, *v, table);
    default: {
      if (FAILED(VariantChangeType(&c, v, 0, VT_BSTR))) return mismatch();
      std::string text = Utf8(c.bstrVal);
      // The length of a dBASE field counts bytes and a text too long for it is cut with a note.
      // Elsewhere the length counts characters and a longer text is refused.
      if (!fieldSpec.dbfEncoding.empty()) {
        HRESULT hr =
            FitDbf(fieldSpec, &text, table, what + (row >= 0 ? ", row " + std::to_string(row) : std::string()));
        if (FAILED(hr)) return hr;
      } else if (fieldSpec.length > 0 && LONG(SysStringLen(c.bstrVal)) > fieldSpec.length)
        return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH,
                    what + ": the text is longer than the field's " + std::to_string(fieldSpec.length) + " characters",
                    IID_IRowBuffer);
      OGR_F_SetFieldString(f, i, text.c_str());
      break;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Query filters.
void SplitOrderBy(const std::string& where, std::string* head, std::vector<std::pair<std::string, bool>>* order) {
  order->clear();
  // Holds the quote character that is open, 0 outside quotes. A doubled quote, as in 'it''s',
  // closes and reopens at once, so the state comes out right.
  char quote = 0;
  size_t cut = std::string::npos;
  // Positions found here are used on the original text, so both must have the same length.
  std::string up = Upper(where);
  for (size_t i = 0; i < where.size(); ++i) {
    char c = where[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    // ORDER must start a word: the letters in "BORDER" are passed over.
    if (up.compare(i, 5, "ORDER") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(up[i - 1])))) {
      size_t j = i + 5;
      // It must end a word too, so "ORDERS" does not count.
      if (j < up.size() && std::isalnum(static_cast<unsigned char>(up[j]))) continue;
      while (j < up.size() && std::isspace(static_cast<unsigned char>(up[j]))) ++j;
      if (up.compare(j, 2, "BY") == 0 && (j + 2 >= up.size() || !std::isalnum(static_cast<unsigned char>(up[j + 2])))) {
        // The first ORDER BY outside quotes ends the clause, and the rest is its list. A > 1 ORDER
        // BY "x,y" DESC, B gives the head A > 1 and the terms x,y descending and B ascending.
        cut = i;
        std::string tail = where.substr(j + 2);
        size_t start = 0;
        while (start <= tail.size()) {
          // A comma inside a quoted name is part of it.
          size_t comma = start;
          // Stops at the first comma outside quotes; in holds the open quote, and the other kind
          // of quote inside it changes nothing.
          for (char in = 0; comma < tail.size() && (in || tail[comma] != ','); ++comma)
            if (tail[comma] == '"' || tail[comma] == '\'') in = !in ? tail[comma] : in == tail[comma] ? 0 : in;
          if (comma == tail.size()) comma = std::string::npos;
          std::string term = Trim(tail.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
          if (!term.empty()) {
            bool desc = false;
            std::string tu = Upper(term);
            // The blank before the word is part of the test, so a field that is itself called DESC
            // stays a name.
            if (tu.size() > 5 && tu.compare(tu.size() - 5, 5, " DESC") == 0) {
              desc = true;
              term = Trim(term.substr(0, term.size() - 5));
            } else if (tu.size() > 4 && tu.compare(tu.size() - 4, 4, " ASC") == 0) {
              term = Trim(term.substr(0, term.size() - 4));
            }
            // Takes the quotes off and makes doubled ones single, the reverse of QuotedName:
            // "a""b" becomes a"b.
            if (term.size() >= 2 && term.front() == '"' && term.back() == '"') {
              std::string name;
              for (size_t k = 1; k + 1 < term.size(); ++k) {
                name += term[k];
                if (term[k] == '"' && term[k + 1] == '"') ++k;
              }
              term = name;
            }
            order->push_back({term, desc});
          }
          if (comma == std::string::npos) break;
          start = comma + 1;
        }
        break;
      }
    }
  }
  *head = Trim(cut == std::string::npos ? where : where.substr(0, cut));
}

// True with an empty list stands for all fields; false means that the list cannot be read.
bool ParseSubFields(const std::string& text, std::vector<std::string>* fields, bool* distinct) {
  fields->clear();
  *distinct = false;
  std::string s = Trim(text);
  if (s.empty() || s == "*") return true;
  std::string up = Upper(s);
  // The word has to end there, so a field called DISTINCTION is not taken for the keyword.
  if (up.compare(0, 8, "DISTINCT") == 0 && (s.size() == 8 || !std::isalnum(static_cast<unsigned char>(s[8])))) {
    *distinct = true;
    s = Trim(s.substr(8));
    // Accepts the form DISTINCT(A, B) as well. The last closing bracket ends the list, and without
    // one the text is refused.
    if (!s.empty() && s.front() == '(') {
      size_t close = s.rfind(')');
      if (close == std::string::npos) return false;
      s = s.substr(1, close - 1);
    }
  }
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string f = Trim(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    if (f == "*") {
      // A star among names asks for all fields and so discards the names gathered before it. After
      // DISTINCT it adds nothing.
      if (!*distinct) {
        fields->clear();
        return true;
      }
    } else if (!f.empty()) {
      fields->push_back(f);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // DISTINCT needs at least one named field, so DISTINCT alone and DISTINCT * are refused.
  return !(*distinct && fields->empty());
}

HRESULT ParseFilter(IQueryFilter* filter, QuerySpec* q) {
  *q = QuerySpec();
  // No filter leaves the default query just set, and that is a success.
  if (!filter) return S_OK;
  CComBSTR where, sub;
  filter->get_WhereClause(&where);
  filter->get_SubFields(&sub);
  // An ORDER BY written at the end of the where clause is taken off here, so q->where holds the
  // condition alone.
  SplitOrderBy(Utf8(where.m_str), &q->where, &q->orderBy);
  if (!ParseSubFields(Utf8(sub.m_str), &q->subFields, &q->distinct))
    return Fail(E_INVALIDARG, "Query filter: the field list '" + Utf8(sub.m_str) + "' cannot be read",
                IID_IQueryFilter);
  // The spatial part is an optional second interface; a plain filter leaves the geometry and
  // relation at their defaults.
  CComQIPtr<ISpatialFilter> sf(filter);
  if (sf) {
    sf->get_Geometry(&q->geometry);
    sf->get_SpatialRel(&q->rel);
  }
  return S_OK;
}

}  // namespace gdb
