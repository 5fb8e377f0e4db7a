// Raster catalogs: created with a raster and a shape field, filled with DTED
// cells and NITF frames (managed and referenced), read back; footprints are
// checked against gdalinfo's extents and the stored values with ogr2ogr.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "raster_catalogs.h"
#include "test_helpers.h"
#include "oxtest.h"

namespace fs = std::filesystem;
using namespace ox::fixtures;

namespace {

// An axis-aligned extent. Both the corners printed by gdalinfo and the footprints read through
// ogr2ogr are brought to this form, so the two can be compared side by side.
struct Box {
  double xmin, ymin, xmax, ymax;
};

// gdalinfo's corners in the raster's reference.
bool GdalExtent(const std::string& path, Box* b) {
  std::string info = Shell("gdalinfo '" + path + "' 2>&1");
  std::smatch m;
  std::regex ul(R"(Upper Left\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))"),
      lr(R"(Lower Right\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))");
  // Returns false as soon as a corner isn't found, for instance when gdalinfo prints an error
  // instead. The box may then be half filled, so callers must check the result before using it.
  if (!std::regex_search(info, m, ul)) return false;
  // y grows northwards, so the upper left corner gives xmin and ymax, and the lower right one xmax
  // and ymin.
  b->xmin = std::stod(m[1]);
  b->ymax = std::stod(m[2]);
  if (!std::regex_search(info, m, lr)) return false;
  b->xmax = std::stod(m[1]);
  b->ymin = std::stod(m[2]);
  return true;
}

// Envelope of the numbers of a WKT polygon.
Box WktBox(const std::string& wkt) {
  // Matches two numbers with one space between them, each with an optional exponent. The commas of
  // the WKT keep one vertex apart from the next.
  std::regex num(R"((-?[0-9.]+(?:e-?[0-9]+)?) (-?[0-9.]+(?:e-?[0-9]+)?))");
  // Starts inside out, so the first vertex sets all four sides. Vertices (10 20), (10.5 20) and
  // (10.5 20.25) give 10, 20, 10.5, 20.25. Text without any pair leaves the box inside out, which
  // no real extent matches.
  Box b{1e300, 1e300, -1e300, -1e300};
  for (auto it = std::sregex_iterator(wkt.begin(), wkt.end(), num); it != std::sregex_iterator(); ++it) {
    double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
    b.xmin = std::min(b.xmin, x);
    b.ymin = std::min(b.ymin, y);
    b.xmax = std::max(b.xmax, x);
    b.ymax = std::max(b.ymax, y);
  }
  return b;
}

// NAME -> (value of another column, shape as WKT), as ogr2ogr reads the table.
std::map<std::string, std::pair<std::string, std::string>> ReadWithGdal(const std::string& ws, const std::string& layer,
                                                                        const std::string& column) {
  // The CSV goes to standard output through /vsistdout/, with the shape as WKT in the first
  // column, then NAME and the asked column. Error output is dropped so that warnings can't mix
  // with the rows.
  std::string csv = Shell("ogr2ogr -f CSV /vsistdout/ '" + ws + "' '" + layer + "' -lco GEOMETRY=AS_WKT -select NAME," +
                          column + " 2>/dev/null");
  std::map<std::string, std::pair<std::string, std::string>> out;
  // The groups are the WKT, NAME and the rest of the line. The header has no POLYGON and is passed
  // over, and so is a row without a polygon footprint, which then shows up as a wrong row count.
  // Rows are keyed by NAME, so a repeated name would keep only its last row.
  std::regex row("\"?(POLYGON[^\"]*)\"?,([^,]*),([^\\n\\r]*)");
  for (auto it = std::sregex_iterator(csv.begin(), csv.end(), row); it != std::sregex_iterator(); ++it)
    out[(*it)[2]] = {(*it)[3], (*it)[1]};
  return out;
}

// One sort of workspace the catalog tests run on: the label used in traces, the factory that makes
// it, and its name on disk.
struct Kind {
  const char* name;
  const CLSID* factory;
  const char* file;  // the workspace made in the temporary folder
};

// Fixture for the catalog tests. The parameter is an index for KindOf and a flag, true for a
// managed catalog and false for one that refers to its files. MakeWorkspace, DtedFields,
// OpenRaster and ValueOf cover the steps from an empty folder to a value that can be put in a
// raster field.
class CatalogTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }
  // Takes 0 or 1 only; there is no range check.
  static const Kind& KindOf(int i) {
    static const Kind kinds[] = {{"GeoPackage", &CLSID_AccessWorkspaceFactory, "cat.gpkg"},
                                 {"FileGDB", &CLSID_FileGDBWorkspaceFactory, "cat.gdb"}};
    return kinds[i];
  }

  CComPtr<IWorkspace> MakeWorkspace(const Kind& k) {
    CComPtr<IWorkspaceFactory> f;
    EXPECT_EQ(S_OK, f.CoCreateInstance(*k.factory));
    CComPtr<IWorkspaceName> name;
    // Create only makes the workspace and hands back its name. The workspace itself is then opened
    // from its path, as a program would open an existing one.
    EXPECT_EQ(S_OK, f->Create(Bstr(m_dir.path), Bstr(k.file), nullptr, nullptr, &name)) << LastError();
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(S_OK, f->OpenFromFile(Bstr(m_dir.path + "/" + k.file), nullptr, &ws)) << LastError();
    return ws;
  }

  static CComPtr<ISpatialReference> Wgs84() {
    CComPtr<ISpatialReferenceFactory> f;
    f.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
    CComPtr<ISpatialReference> sr;
    // 4326 is the EPSG code of WGS 84 in degrees.
    f->CreateSpatialReference(4326, &sr);
    return sr;
  }
  static void Add(IFieldsEdit* fe, const char* name, veskFieldType type, LONG length = 0) {
    CComPtr<IFieldEdit> f;
    f.CoCreateInstance(CLSID_Field);
    f->put_Name(Bstr(name));
    f->put_Type(type);
    // A length of 0 means none was given, and the field keeps its own default.
    if (length) f->put_Length(length);
    fe->AddField(CComQIPtr<IField>(f));
  }
  // The DTED catalog's fields, in creation order.
  static CComPtr<IFields> DtedFields(bool managed) {
    // The 15 characters of DTED_TYPE are enough for "DTED Level 1", which has 12.
    return RasterCatalogFields({{"DTED_TYPE", veskFieldTypeString, 15}, {"TASK_ID", veskFieldTypeGUID, 0}}, managed);
  }

  // The folder is opened as a workspace and the file as a dataset within it. Failures aren't
  // reported here: the result is null if either step fails, so callers that need a clear message
  // check it.
  static CComPtr<IRasterDataset> OpenRaster(const std::string& folder, const std::string& file) {
    CComPtr<IWorkspaceFactory> f;
    f.CoCreateInstance(CLSID_RasterWorkspaceFactory);
    CComPtr<IWorkspace> ws;
    f->OpenFromFile(Bstr(folder), nullptr, &ws);
    CComPtr<IRasterDataset> ds;
    if (ws) CComQIPtr<IRasterWorkspace>(ws)->OpenRasterDataset(Bstr(file), &ds);
    return ds;
  }
  // As a catalog loader makes it: a storage definition set by slot to 1, 0, -1.
  static CComPtr<IRasterValue> ValueOf(IRasterDataset* ds) {
    // The raster value ties a dataset to the way it is to be stored, so both parts are set before
    // it goes into a row.
    CComPtr<IRasterStorageDef> def;
    def.CoCreateInstance(CLSID_RasterStorageDef);
    def->put_CompressionType(1);
    def->put_PyramidResampleType(0);
    def->put_PyramidLevel(-1);
    CComPtr<IRasterValue> v;
    v.CoCreateInstance(CLSID_RasterValue);
    v->putref_RasterDataset(ds);
    v->putref_RasterStorageDef(def);
    return v;
  }

  // googletest builds a new fixture object for each test, so no two tests share this object or the
  // workspace made under it.
  TempDir m_dir{"catalogtest"};
};

TEST_P(CatalogTest, RowsHoldTheirRastersWithFootprintsAsGdalSeesThem) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const Kind& kind = KindOf(std::get<0>(GetParam()));
  bool managed = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(kind.name) + (managed ? " managed" : " referenced"));
  std::string data = m_dir.path + "/data";
  // Three files in three folders, with upper and lower case mixed in the names. The file names
  // differ because NAME is the key by which rows are matched to files later.
  std::vector<std::string> cells = {WriteDtedCell(data + "/e001", "s45.dt1").path,
                                    WriteDtedCell(data + "/W120", "N45.DT0").path,
                                    WriteRpfFrame(data + "/rpf", "0000A011.ON1", 10, 20, 10.5, 20.25)};
  CComPtr<IWorkspace> ws = MakeWorkspace(kind);
  ASSERT_TRUE(ws);
  CComQIPtr<IRasterWorkspaceEx> rws(ws);
  ASSERT_TRUE(rws);
  CComPtr<IRasterCatalog> cat;
  ASSERT_EQ(S_OK,
            rws->CreateRasterCatalog(Bstr("dted"), DtedFields(managed), Bstr("SHAPE"), Bstr("RASTER"), Bstr(""), &cat))
      << LastError();
  CComBSTR rasterName;
  cat->get_RasterFieldName(&rasterName);
  EXPECT_EQ(Narrow(rasterName), "RASTER");
  // The two start at different values, so the comparison below can't pass when both calls leave
  // them unwritten.
  LONG rasterIndex = -1, found = -2;
  cat->get_RasterFieldIndex(&rasterIndex);
  CComQIPtr<IFeatureClass> fc(cat);
  ASSERT_TRUE(fc);
  fc->FindField(Bstr("RASTER"), &found);
  EXPECT_EQ(rasterIndex, found);
  CComPtr<IFields> fields;
  fc->get_Fields(&fields);
  CComPtr<IField> rf;
  fields->get_Field(rasterIndex, &rf);
  veskFieldType type;
  rf->get_Type(&type);
  EXPECT_EQ(type, veskFieldTypeRaster);

  CComPtr<IFeatureCursor> ins;
  // The cursor is asked to buffer its inserts, so an error may come up only at Flush.
  ASSERT_EQ(S_OK, fc->Insert(VARIANT_TRUE, &ins)) << LastError();
  LONG iName = -1, iFull = -1, iType = -1;
  // These positions are looked up once and used for every buffer, and iName again for the rows
  // read back at the end.
  ins->FindField(Bstr("NAME"), &iName);
  ins->FindField(Bstr("FULL_NAME"), &iFull);
  ins->FindField(Bstr("DTED_TYPE"), &iType);
  for (const auto& path : cells) {
    std::string folder = fs::path(path).parent_path().string(), file = fs::path(path).filename().string();
    CComPtr<IRasterDataset> ds = OpenRaster(folder, file);
    ASSERT_TRUE(ds) << path;
    CComPtr<IFeatureBuffer> buf;
    // Each row gets a new buffer, so no value is left over from the raster before.
    ASSERT_EQ(S_OK, fc->CreateFeatureBuffer(&buf));
    CComBSTR full;
    ds->get_CompleteName(&full);
    EXPECT_EQ(S_OK, buf->put_Value(iName, CComVariant(Bstr(file))));
    EXPECT_EQ(S_OK, buf->put_Value(iFull, CComVariant(full)));
    EXPECT_EQ(S_OK, buf->put_Value(iType, CComVariant(L"DTED Level 1")));
    // The SHAPE field is never written here. The footprints checked below must therefore be worked
    // out from the raster when the row goes in.
    EXPECT_EQ(S_OK, buf->put_Value(rasterIndex, CComVariant(ValueOf(ds))));
    CComVariant oid;
    ASSERT_EQ(S_OK, ins->InsertFeature(buf, &oid)) << LastError();
  }
  // Flush brings out errors of delayed inserts, and the cursor is released straight after, so the
  // rows are written before another process reads the workspace.
  ASSERT_EQ(S_OK, ins->Flush()) << LastError();
  ins.Release();

  // Footprints and stored values as GDAL reads the workspace.
  auto rows = ReadWithGdal(m_dir.path + "/" + kind.file, "dted", managed ? "DTED_TYPE" : "RASTER");
  // Must hold before the lookups below, because rows[file] would quietly add an empty entry for a
  // missing name.
  ASSERT_EQ(rows.size(), cells.size());
  for (const auto& path : cells) {
    std::string file = fs::path(path).filename().string();
    SCOPED_TRACE(file);
    Box want, got = WktBox(rows[file].second);
    ASSERT_TRUE(GdalExtent(path, &want));
    // Both sides have been through decimal text, so they are compared with a small tolerance and
    // not for equality.
    EXPECT_NEAR(got.xmin, want.xmin, 1e-7);
    EXPECT_NEAR(got.ymin, want.ymin, 1e-7);
    EXPECT_NEAR(got.xmax, want.xmax, 1e-7);
    EXPECT_NEAR(got.ymax, want.ymax, 1e-7);
    // A referenced catalog stores the raster as plain text, the full path of the file just as it
    // was written. For a managed one another column was asked for, and only the footprint is
    // compared.
    if (!managed) {
      EXPECT_EQ(rows[file].first, path);
    }
  }

  // A managed catalog keeps its rasters: they read back with the files gone.
  if (managed)
    for (const auto& path : cells) fs::rename(path, path + ".gone");
  // The managed files were renamed only now, since gdalinfo needed them above. Every raster opened
  // from a managed row from here on has to come out of the workspace.
  CComPtr<IFeatureCursor> cur;
  ASSERT_EQ(S_OK, fc->Search(nullptr, VARIANT_FALSE, &cur));
  CComPtr<IFeature> row;
  size_t n = 0;
  while (cur->NextFeature(&row) == S_OK) {
    CComVariant name;
    row->get_Value(iName, &name);
    std::string file = Narrow(name.bstrVal);
    SCOPED_TRACE(file);
    // A row of a catalog also answers as a catalog item, which gives its raster and its footprint.
    CComQIPtr<IRasterCatalogItem> item(row);
    ASSERT_TRUE(item);
    CComPtr<IRasterDataset> ds;
    ASSERT_EQ(S_OK, item->get_RasterDataset(&ds)) << LastError();
    CComBSTR full;
    ds->get_CompleteName(&full);
    // Holds for managed rows too: the name is still the one the raster was loaded under, without
    // ".gone".
    EXPECT_EQ(fs::path(Narrow(full)).filename().string(), file);
    CComQIPtr<IRasterBandCollection> bands(ds);
    LONG count = 0;
    bands->get_Count(&count);
    EXPECT_EQ(count, 1);
    CComPtr<IGeometry> foot;
    ASSERT_EQ(S_OK, item->get_Footprint(&foot));
    CComPtr<IEnvelope> env;
    foot->get_Envelope(&env);
    CComQIPtr<IGeoDataset> geo(ds);
    CComPtr<IEnvelope> rext;
    ASSERT_EQ(S_OK, geo->get_Extent(&rext));
    // Both envelopes fill their arrays through the same call, so equal indexes mean the same side.
    // The stored footprint has to agree with the extent of the raster as it is opened from the
    // row.
    double a[4], b[4];
    env->QueryCoords(&a[0], &a[1], &a[2], &a[3]);
    rext->QueryCoords(&b[0], &b[1], &b[2], &b[3]);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 1e-7);
    ++n;
    // Frees the row and leaves the pointer null for the next NextFeature.
    row.Release();
  }
  // Without this count, a cursor that ended early or gave no rows would pass unnoticed.
  EXPECT_EQ(n, cells.size());
}

// Two workspaces times managed or referenced makes four runs of the test above.
INSTANTIATE_TEST_SUITE_P(Workspaces, CatalogTest,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(false, true)));

// Takes over the helpers of CatalogTest for tests that run once. They are declared with TEST_F and
// have no parameter, so they must not call GetParam and name their workspace kind themselves.
class CatalogBehaviour : public CatalogTest {};

TEST_F(CatalogBehaviour, StatisticsStayInTheCatalogsRecords) {
  std::string data = m_dir.path + "/data";
  std::string cell = WriteDtedCell(data + "/e002", "n10.dt0").path;
  CComPtr<IWorkspace> ws = MakeWorkspace(KindOf(0));
  CComPtr<IRasterCatalog> cat;
  // A referenced catalog, so the raster stays in its own folder, where a file written next to it
  // would be seen.
  ASSERT_EQ(S_OK, CComQIPtr<IRasterWorkspaceEx>(ws)->CreateRasterCatalog(Bstr("dted"), DtedFields(false), Bstr("SHAPE"),
                                                                         Bstr("RASTER"), Bstr(""), &cat))
      << LastError();
  CComQIPtr<IFeatureClass> fc(cat);
  LONG idx = -1;
  cat->get_RasterFieldIndex(&idx);
  CComPtr<IFeature> f;
  ASSERT_EQ(S_OK, fc->CreateFeature(&f));
  ASSERT_EQ(S_OK, f->put_Value(idx, CComVariant(ValueOf(OpenRaster(data + "/e002", "n10.dt0")))));
  ASSERT_EQ(S_OK, f->Store()) << LastError();
  LONG oid = -1;
  f->get_OID(&oid);

  // Fetches the row again by its identifier and opens the raster anew, so nothing is carried over
  // from a band opened earlier. A failed ASSERT in here leaves only the lambda; the test goes on
  // with a null band.
  auto bandOf = [&](IRasterBand** band) {
    CComPtr<IFeature> again;
    ASSERT_EQ(S_OK, fc->GetFeature(oid, &again));
    CComPtr<IRasterDataset> ds;
    ASSERT_EQ(S_OK, CComQIPtr<IRasterCatalogItem>(again)->get_RasterDataset(&ds)) << LastError();
    ASSERT_EQ(S_OK, CComQIPtr<IRasterBandCollection>(ds)->Item(0, band));
  };
  CComPtr<IRasterBand> band;
  bandOf(&band);
  VARIANT_BOOL has = VARIANT_TRUE;
  band->HasStatistics(&has);
  EXPECT_EQ(has, VARIANT_FALSE);
  CComPtr<IRasterStatistics> stats;
  ASSERT_EQ(S_OK, stats.CoCreateInstance(CLSID_RasterStatistics));
  // The band and the skip factors are set first, because Recalculate works from them.
  stats->putref_Band(band);
  stats->put_SkipFactorX(2);
  stats->put_SkipFactorY(2);
  ASSERT_EQ(S_OK, stats->Recalculate()) << LastError();

  CComPtr<IRasterBand> band2;
  // A second band, opened through a new row object, must see the statistics computed on the first.
  bandOf(&band2);
  band2->HasStatistics(&has);
  EXPECT_EQ(has, VARIANT_TRUE);
  CComPtr<IRasterStatistics> kept;
  ASSERT_EQ(S_OK, band2->get_Statistics(&kept));
  double mx = 0;
  kept->get_Maximum(&mx);
  // The sum is 460. It is compared exactly, with no tolerance, although the statistics were
  // computed with skip factors of 2.
  EXPECT_EQ(mx, 100 + 120 + 2 * 120);
  // The cell must still be alone in its folder. A side file such as the .aux.xml that GDAL writes
  // for statistics would fail this.
  for (const auto& e : fs::directory_iterator(data + "/e002")) EXPECT_EQ(e.path().filename(), "n10.dt0");
}

TEST_F(CatalogBehaviour, CatalogsAreFoundByNameAndKnowTheirWorkspaceType) {
  CComPtr<IWorkspace> ws = MakeWorkspace(KindOf(1));
  CComQIPtr<IRasterWorkspaceEx> rws(ws);
  CComPtr<IRasterCatalog> cat;
  ASSERT_EQ(S_OK,
            rws->CreateRasterCatalog(Bstr("cells"), DtedFields(false), Bstr("SHAPE"), Bstr("RASTER"), Bstr(""), &cat));
  // Lets go of the created catalog, so the one below is asked of the workspace by name.
  cat.Release();
  CComPtr<IRasterCatalog> opened;
  // The name was created in lower case; finding it in upper case shows that the lookup ignores
  // case.
  ASSERT_EQ(S_OK, rws->OpenRasterCatalog(Bstr("CELLS"), &opened)) << LastError();
  CComPtr<ITable> table;
  ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenTable(Bstr("cells"), &table));
  // Opening by the general table call gives an object that is still a catalog, and a feature class
  // as well.
  EXPECT_TRUE(CComQIPtr<IRasterCatalog>(table));
  CComQIPtr<IFeatureClass> fc(table);
  veskFeatureType ft;
  fc->get_FeatureType(&ft);
  EXPECT_EQ(ft, veskFTRasterCatalogItem);

  CComQIPtr<IDataset> d(table);
  CComPtr<IName> full;
  ASSERT_EQ(S_OK, d->get_FullName(&full));
  CComPtr<IWorkspaceName> wsName;
  // The path runs from the dataset to its full name, and from there to the name of its workspace,
  // which knows the type without the workspace being opened through it.
  ASSERT_EQ(S_OK, CComQIPtr<IDatasetName>(full)->get_WorkspaceName(&wsName));
  veskWorkspaceType wt;
  wsName->get_Type(&wt);
  EXPECT_EQ(wt, veskLocalDatabaseWorkspace);
  // The catalog's name tells its raster field and opens the catalog again.
  CComQIPtr<IRasterCatalogName> catalogName(full);
  ASSERT_TRUE(catalogName);
  CComBSTR rasterField;
  ASSERT_EQ(S_OK, catalogName->get_RasterFieldName(&rasterField)) << LastError();
  EXPECT_EQ("RASTER", Narrow(rasterField));
  veskDatasetType nameType = veskDTAny;
  CComQIPtr<IDatasetName>(full)->get_Type(&nameType);
  EXPECT_EQ(veskDTRasterCatalog, nameType);
  CComPtr<IUnknown> reopened;
  // Open returns a bare IUnknown, so the query below is what shows that a catalog came back.
  ASSERT_EQ(S_OK, full->Open(&reopened)) << LastError();
  EXPECT_TRUE(CComQIPtr<IRasterCatalog>(reopened));

  // A plain feature class is no catalog; a folder of shapefiles keeps none.
  CComPtr<IFeatureClass> plain;
  // The plain class goes into the same workspace as the catalog and has polygons too, so that only
  // being a catalog sets the two apart in the checks that follow.
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<IFieldsEdit> fe;
  fe.CoCreateInstance(CLSID_Fields);
  Add(fe, "OBJECTID", veskFieldTypeOID);
  // Built by hand and not through Add, because a geometry field also needs a geometry definition
  // with its type and reference.
  CComPtr<IFieldEdit> shape;
  shape.CoCreateInstance(CLSID_Field);
  shape->put_Name(Bstr("SHAPE"));
  shape->put_Type(veskFieldTypeGeometry);
  CComPtr<IGeometryDefEdit> gd;
  gd.CoCreateInstance(CLSID_GeometryDef);
  gd->put_GeometryType(veskGeometryPolygon);
  gd->putref_SpatialReference(Wgs84());
  shape->putref_GeometryDef(CComQIPtr<IGeometryDef>(gd));
  fe->AddField(CComQIPtr<IField>(shape));
  ASSERT_EQ(S_OK, fws->CreateFeatureClass(Bstr("plain"), CComQIPtr<IFields>(fe), nullptr, nullptr, veskFTSimple,
                                          Bstr("SHAPE"), Bstr(""), &plain))
      << LastError();
  EXPECT_FALSE(CComQIPtr<IRasterCatalog>(plain));
  // Listed by kind: the catalog alone as a raster catalog; among all datasets under that kind too.
  auto listed = [&](veskDatasetType type) {
    // Gives one line per dataset, its name and the kind its name object reports. The list is
    // sorted, so the checks don't depend on the order of enumeration.
    std::vector<std::string> out;
    CComPtr<IEnumDatasetName> names;
    EXPECT_EQ(S_OK, ws->get_DatasetNames(type, &names));
    CComPtr<IDatasetName> dn;
    while (names && names->Next(&dn) == S_OK && dn) {
      CComBSTR n;
      veskDatasetType t = veskDTAny;
      dn->get_Name(&n);
      dn->get_Type(&t);
      out.push_back(Narrow(n) + (t == veskDTRasterCatalog  ? " catalog"
                                 : t == veskDTFeatureClass ? " class"
                                                           : " other"));
      dn.Release();
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"cells catalog"}), listed(veskDTRasterCatalog));
  EXPECT_EQ((std::vector<std::string>{"cells catalog", "plain class"}), listed(veskDTAny));
  // Asked for feature classes, the workspace lists the catalog as one and its name reports that
  // kind. Asked for everything, it lists the catalog once, as a catalog.
  EXPECT_EQ((std::vector<std::string>{"cells class", "plain class"}), listed(veskDTFeatureClass));
  CComPtr<IRasterCatalog> notOne;
  // A dataset that exists but is no catalog gives the same error as a name that doesn't exist.
  EXPECT_EQ(VESK_E_GDB_DATASET_NOT_FOUND, rws->OpenRasterCatalog(Bstr("plain"), &notOne));
  EXPECT_EQ(VESK_E_GDB_DATASET_NOT_FOUND, rws->OpenRasterCatalog(Bstr("nothing"), &notOne));

  // The folder is made first, since the factory is given an existing path to open.
  fs::create_directories(m_dir.path + "/shapes");
  CComPtr<IWorkspaceFactory> sf;
  sf.CoCreateInstance(CLSID_ShapefileWorkspaceFactory);
  CComPtr<IWorkspace> shp;
  ASSERT_EQ(S_OK, sf->OpenFromFile(Bstr(m_dir.path + "/shapes"), nullptr, &shp));
  // The folder opens as a workspace, and support for catalogs is told by the interface alone: the
  // query gives null.
  EXPECT_FALSE(CComQIPtr<IRasterWorkspaceEx>(shp));
}

TEST_F(CatalogBehaviour, BadFieldsAndBadValuesAreRefusedWithoutARow) {
  CComPtr<IWorkspace> ws = MakeWorkspace(KindOf(0));
  CComQIPtr<IRasterWorkspaceEx> rws(ws);
  CComPtr<IRasterCatalog> cat;
  // Each case gives a shape or raster name that doesn't fit the field list, which has SHAPE and
  // RASTER.
  struct Case {
    const char* shape;
    const char* raster;
  } bad[] = {{"SHAPE", "NORASTER"}, {"NOSHAPE", "RASTER"}, {"", "RASTER"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(std::string(c.shape) + "/" + c.raster);
    EXPECT_EQ(E_INVALIDARG,
              rws->CreateRasterCatalog(Bstr("bad"), DtedFields(false), Bstr(c.shape), Bstr(c.raster), Bstr(""), &cat));
    // A refused call must leave the pointer null; the successful call after the loop uses the same
    // one.
    EXPECT_FALSE(cat);
  }
  ASSERT_EQ(S_OK,
            rws->CreateRasterCatalog(Bstr("good"), DtedFields(true), Bstr("SHAPE"), Bstr("RASTER"), Bstr(""), &cat));
  CComPtr<IRasterCatalog> twice;
  // The name is taken by now. Any failure code will do here.
  EXPECT_TRUE(FAILED(
      rws->CreateRasterCatalog(Bstr("good"), DtedFields(true), Bstr("SHAPE"), Bstr("RASTER"), Bstr(""), &twice)));
  CComQIPtr<IFeatureClass> fc(cat);
  LONG idx = -1;
  cat->get_RasterFieldIndex(&idx);
  CComPtr<IFeatureBuffer> buf;
  fc->CreateFeatureBuffer(&buf);
  CComPtr<IFeatureCursor> ins;
  fc->Insert(VARIANT_TRUE, &ins);
  // The buffer accepts the text as it is; the value is judged only when the row is inserted.
  EXPECT_EQ(S_OK, buf->put_Value(idx, CComVariant(L"/not/a/raster")));
  CComVariant oid;
  HRESULT hr = ins->InsertFeature(buf, &oid);
  // The cursor buffers, so the refusal may come from the insert or only from the flush. hr keeps
  // whichever fails first.
  if (SUCCEEDED(hr)) hr = ins->Flush();
  EXPECT_EQ(hr, VESK_E_GDB_VALUE_TYPE_MISMATCH);
  LONG count = -1;
  fc->FeatureCount(nullptr, &count);
  // The failed insert must not leave a row behind without its raster.
  EXPECT_EQ(count, 0);
}

}  // namespace
