// The catalog schemas, as GDAL reads them and as the platform reopens them,
// in a GeoPackage and a file geodatabase; and the structural checks on them.
#include "helpers.h"

using namespace oxcore_test;

namespace {

// One field as the schema fixes it: name, platform type, width (0: not compared).
struct SchemaField {
  const char* name;
  veskFieldType type;
  // Characters for a string. The 4 of an integer is compared only when the platform reopens the
  // table, as OgrTypeFits ignores an integer's width.
  LONG width;
};

constexpr veskFieldType OID = veskFieldTypeOID, STR = veskFieldTypeString, LONGINT = veskFieldTypeInteger,
                        GUIDF = veskFieldTypeGUID, GEOM = veskFieldTypeGeometry;

// The order within each of these lists counts: the tests compare fields by position, not by
// searching for a name. Here the shape comes before the object id.
const std::vector<SchemaField> c_vpfCatalog = {{"SHAPE", GEOM, 0},   {"OID", OID, 0},       {"PRODUCT", STR, 25},
                                               {"LIBRARY", STR, 20}, {"SCALE", LONGINT, 4}, {"TILE_ID", LONGINT, 4}};
// The companion of a VPF catalog has no shape, so the geometry and reference checks do not apply
// to it.
const std::vector<SchemaField> c_vpfFeatures = {
    {"OID", OID, 0},       {"PRODUCT", STR, 25},       {"PATH", STR, 255},     {"LIBRARY", STR, 20},
    {"COVERAGE", STR, 15}, {"FEAT_CLS", STR, 10},      {"COV_DESC", STR, 100}, {"FC_DESC", STR, 100},
    {"FC_TYPE", STR, 1},   {"GEOSYM_PID", LONGINT, 4}, {"FAC_CODES", STR, 100}};
const std::vector<SchemaField> c_referencedRpf = {{"ObjectID", OID, 0},  {"NAME", STR, 25},    {"FULL_NAME", STR, 255},
                                                  {"SHAPE", GEOM, 0},    {"PRODUCT", STR, 25}, {"SERIES", STR, 5},
                                                  {"SCALE", LONGINT, 4}, {"TASK_ID", GUIDF, 0}};
const std::vector<SchemaField> c_rpfIndex = {{"OID", OID, 0}, {"PRODUCT", STR, 25}, {"SCALE", LONGINT, 4}};
constexpr veskFieldType RASTER = veskFieldTypeRaster;
// The same fields as a referenced catalog with RASTER added between FULL_NAME and SHAPE.
const std::vector<SchemaField> c_managedRpf = {{"ObjectID", OID, 0},  {"NAME", STR, 25},     {"FULL_NAME", STR, 255},
                                               {"RASTER", RASTER, 0}, {"SHAPE", GEOM, 0},    {"PRODUCT", STR, 25},
                                               {"SERIES", STR, 5},    {"SCALE", LONGINT, 4}, {"TASK_ID", GUIDF, 0}};
// DTED_TYPE takes the place of product, series and scale. The table has a raster field although
// its catalog is created with the managed flag off.
const std::vector<SchemaField> c_dted = {{"ObjectID", OID, 0},  {"NAME", STR, 25},  {"FULL_NAME", STR, 255},
                                         {"RASTER", RASTER, 0}, {"SHAPE", GEOM, 0}, {"DTED_TYPE", STR, 15},
                                         {"TASK_ID", GUIDF, 0}};

struct Table {
  const wchar_t* name;
  // Points to one of the lists above, which last for the whole program, so several tables can
  // share a schema without copying it.
  const std::vector<SchemaField>* fields;
};

struct CatalogCase {
  const char* what;
  veskOXCatalogTypeEnum kind;
  bool separate;
  // The catalog's main table must come first, or for a pair its maps table, because BaseName
  // derives the creation name from entry 0.
  std::vector<Table> tables;
  bool managed = false;
};

// All of these are created in the same workspace, so no table name may occur twice, including the
// names with _features, _uids, _maps and _imagery that the creation adds.
const CatalogCase c_catalogs[] = {
    {"VPF catalog", veskOXCatalogVPF, false, {{L"libs", &c_vpfCatalog}, {L"libs_features", &c_vpfFeatures}}},
    {"referenced RPF catalog", veskOXCatalogRPF, false, {{L"rpf", &c_referencedRpf}, {L"rpf_uids", &c_rpfIndex}}},
    {"referenced RPF pair",
     veskOXCatalogRPF,
     true,
     {{L"rpf_maps", &c_referencedRpf},
      {L"rpf_maps_uids", &c_rpfIndex},
      {L"rpf_imagery", &c_referencedRpf},
      {L"rpf_imagery_uids", &c_rpfIndex}}},
    {"DTED catalog", veskOXCatalogDTED, false, {{L"cells", &c_dted}}},
    {"managed RPF catalog", veskOXCatalogRPF, false, {{L"frames", &c_managedRpf}, {L"frames_uids", &c_rpfIndex}}, true},
    {"managed RPF pair",
     veskOXCatalogRPF,
     true,
     {{L"charts_maps", &c_managedRpf},
      {L"charts_maps_uids", &c_rpfIndex},
      {L"charts_imagery", &c_managedRpf},
      {L"charts_imagery_uids", &c_rpfIndex}},
     true},
};

// The name the catalog is created under: the first table's, less the pair's suffix.
std::wstring BaseName(const CatalogCase& c) {
  std::wstring name = c.tables[0].name;
  // Five is the length of "_maps": rpf_maps becomes rpf, from which the creation makes both halves
  // of the pair.
  return c.separate ? name.substr(0, name.size() - 5) : name;
}

// What ogrinfo calls a platform type (the GUID as GDAL's string of 38 or its UUID subtype).
bool OgrTypeFits(const OgrField& f, const SchemaField& s, bool remote) {
  switch (s.type) {
    case veskFieldTypeString: return f.type == "String" && f.width == s.width;
    case veskFieldTypeInteger: return f.type == "Integer";
    case veskFieldTypeGUID: return f.type == "String" || f.type == "String(UUID)";
    // An enterprise database keeps the rasters; elsewhere a catalog references them by path.
    case veskFieldTypeRaster: return f.type == (remote ? "Binary" : "String");
    // Object ids and shapes would end up here, but the caller checks those against the layer's own
    // columns and passes only the other fields.
    default: return false;
  }
}

class CatalogSchema : public ::testing::TestWithParam<WsKind> {
 protected:
  // Only the readiness of the kind is settled here. Each test opens the workspace itself, since
  // some must close it and open it a second time.
  void SetUp() override {
    RegisterCore();
    std::string why;
    if (!KindReady(GetParam(), &why)) FAIL() << why;
  }
  TempDir dir;
};

}  // namespace

TEST_P(CatalogSchema, GdalReadsEveryTableAsCreated) {
  // Without ogrinfo the test ends here and counts as passed.
  if (!OgrInfoAvailable()) return;
  std::string path;
  CComPtr<IWorkspace> ws = MakeWorkspace(GetParam(), dir.path, &path);
  CComPtr<IDataManager> manager = NewDataManager();
  for (const CatalogCase& c : c_catalogs) {
    // The null folder means that there is nothing to load, so the tables are created with their
    // schema only.
    ASSERT_EQ(S_OK, manager->CreateCatalog(ws, c.kind, nullptr, CComBSTR(BaseName(c).c_str()),
                                           c.separate ? VARIANT_TRUE : VARIANT_FALSE,
                                           c.managed ? VARIANT_TRUE : VARIANT_FALSE, nullptr))
        << c.what;
  }
  // Both references go before ogrinfo runs, so that the test itself no longer holds the workspace
  // while another program reads it.
  ws.Release();
  manager.Release();
  // Every table read by one ogrinfo.
  std::vector<std::string> names;
  for (const CatalogCase& c : c_catalogs)
    for (const Table& t : c.tables) names.push_back(LayerName(GetParam(), Narrow(t.name)));
  const std::vector<OgrLayer> layers = OgrInfos(path, names);
  // The layers are taken in the order of the names collected above. The loops below must visit
  // catalogs and tables in that same order, or a layer would be compared with another table's
  // schema.
  size_t next = 0;
  for (const CatalogCase& c : c_catalogs) {
    for (const Table& t : c.tables) {
      const std::string table = Narrow(t.name);
      const OgrLayer& layer = layers[next++];
      ASSERT_TRUE(layer.found) << c.what << ": GDAL finds no layer " << table << " in " << path;
      // GDAL reports the id column and the geometry column apart from a layer's fields, so these
      // two are checked on their own and only the rest is compared by position.
      std::vector<SchemaField> attributes;
      for (const SchemaField& f : *t.fields) {
        if (f.type == veskFieldTypeOID)
          EXPECT_EQ(f.name, layer.fidColumn) << table;
        else if (f.type == veskFieldTypeGeometry)
          EXPECT_EQ(f.name, layer.geometryColumn) << table;
        else
          attributes.push_back(f);
      }
      // Every list has one object id, so two fields fewer means that there is a shape too. The VPF
      // catalog has 6 fields and 4 attributes, and 4 + 2 = 6; the RPF index has 3 fields and 2
      // attributes, and 2 + 2 is not 3.
      const bool spatial = attributes.size() + 2 == t.fields->size();
      if (spatial) {
        EXPECT_NE(std::string::npos, layer.geometry.find("Polygon")) << table << ": " << layer.geometry;
        // This is how WKT 2 writes the code of WGS 84; the older WKT 1 would have AUTHORITY in
        // place of ID.
        EXPECT_NE(std::string::npos, layer.srs.find("ID[\"EPSG\",4326]")) << table << ": " << layer.srs;
      }
      // The sizes must agree before the loop, which uses one index for both lists.
      ASSERT_EQ(attributes.size(), layer.fields.size()) << c.what << ": " << table;
      for (size_t i = 0; i < attributes.size(); ++i) {
        EXPECT_EQ(attributes[i].name, layer.fields[i].name) << table << " field " << i;
        // The kind matters for raster fields alone, which are binary in a remote database and a
        // path text elsewhere.
        EXPECT_TRUE(OgrTypeFits(layer.fields[i], attributes[i], GetParam() == WsKind::Remote))
            << table << "." << attributes[i].name << ": " << layer.fields[i].type << " (" << layer.fields[i].width
            << ")";
      }
    }
  }
}

TEST_P(CatalogSchema, ThePlatformReopensFieldsInOrderWithTheCatalogReference) {
  std::string path;
  CComPtr<IDataManager> manager = NewDataManager();
  {
    // This workspace lives only to the end of the block. The one opened after it reads the schema
    // back through a new object instead of the one that created the tables.
    CComPtr<IWorkspace> ws = MakeWorkspace(GetParam(), dir.path, &path);
    for (const CatalogCase& c : c_catalogs)
      ASSERT_EQ(S_OK, manager->CreateCatalog(ws, c.kind, CComBSTR(L""), CComBSTR(BaseName(c).c_str()),
                                             c.separate ? VARIANT_TRUE : VARIANT_FALSE,
                                             c.managed ? VARIANT_TRUE : VARIANT_FALSE, nullptr));
  }
  CComPtr<IWorkspace> ws = MakeWorkspace(GetParam(), dir.path);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  ASSERT_TRUE(fws);
  for (const CatalogCase& c : c_catalogs) {
    for (const Table& t : c.tables) {
      const std::string table = Narrow(t.name);
      CComPtr<ITable> opened;
      ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(t.name), &opened)) << table;
      CComPtr<IFields> fields;
      ASSERT_EQ(S_OK, opened->get_Fields(&fields));
      LONG count = 0;
      fields->get_FieldCount(&count);
      // A wrong count ends the test here, because the loop uses the platform's count to index the
      // expected list.
      ASSERT_EQ(LONG(t.fields->size()), count) << table;
      for (LONG i = 0; i < count; ++i) {
        const SchemaField& want = (*t.fields)[size_t(i)];
        CComPtr<IField> field;
        fields->get_Field(i, &field);
        CComBSTR name;
        // Neither a blob nor a length of -1 occurs in any schema above, so a getter that writes
        // nothing shows up as a mismatch.
        veskFieldType type = veskFieldTypeBlob;
        LONG length = -1;
        field->get_Name(&name);
        field->get_Type(&type);
        field->get_Length(&length);
        EXPECT_EQ(want.name, Narrow(Text(name))) << table << " field " << i;
        EXPECT_EQ(want.type, type) << table << "." << want.name;
        // A width of 0 marks ids, shapes, rasters and GUIDs, whose length the schema lists leave
        // open.
        if (want.width) {
          EXPECT_EQ(want.width, length) << table << "." << want.name;
        }
        if (type == veskFieldTypeRaster) {
          // The raster definition is reached through a second interface of the field, so a field
          // without that interface fails here and not on a null pointer below.
          CComQIPtr<IFieldEdit2> raster(field);
          ASSERT_TRUE(raster) << table;
          CComPtr<IRasterDef> def;
          ASSERT_EQ(S_OK, raster->get_RasterDef(&def)) << table;
          VARIANT_BOOL managed = VARIANT_TRUE;
          CComBSTR description;
          def->get_IsManaged(&managed);
          def->get_Description(&description);
          // The flag follows the kind of workspace, not the managed argument of the creation. A
          // DTED catalog made with that argument off still keeps its rasters in a remote database,
          // and a managed RPF catalog in a GeoPackage does not.
          EXPECT_EQ(GetParam() == WsKind::Remote ? VARIANT_TRUE : VARIANT_FALSE, managed)
              << table << ": only an enterprise database keeps rasters";
          EXPECT_EQ(L"Raster Catalog", Text(description)) << table;
          CComPtr<ISpatialReference> sr;
          ASSERT_EQ(S_OK, def->get_SpatialReference(&sr)) << table;
          LONG code = 0;
          sr->get_FactoryCode(&code);
          EXPECT_EQ(4326, code) << table;
        }
        // From here on the checks concern the shape field only.
        if (type != veskFieldTypeGeometry) continue;
        CComPtr<IGeometryDef> def;
        ASSERT_EQ(S_OK, field->get_GeometryDef(&def));
        // The starting values are all different from the expected ones, down to hasZ and hasM, so
        // each property has to be written by its getter.
        veskGeometryType shape = veskGeometryNull;
        LONG avg = 0, grids = 0;
        double grid0 = 0;
        VARIANT_BOOL hasZ = VARIANT_TRUE, hasM = VARIANT_TRUE;
        def->get_GeometryType(&shape);
        def->get_AvgNumPoints(&avg);
        def->get_GridCount(&grids);
        // Level 0 is the only one to read, as the grid count must be 1.
        def->get_GridSize(0, &grid0);
        def->get_HasZ(&hasZ);
        def->get_HasM(&hasM);
        EXPECT_EQ(veskGeometryPolygon, shape) << table;
        EXPECT_EQ(4, avg) << table;
        EXPECT_EQ(1, grids) << table;
        EXPECT_DOUBLE_EQ(1000.0, grid0) << table;
        EXPECT_EQ(VARIANT_FALSE, hasZ) << table;
        EXPECT_EQ(VARIANT_FALSE, hasM) << table;
        CComPtr<ISpatialReference> sr;
        ASSERT_EQ(S_OK, def->get_SpatialReference(&sr));
        LONG code = 0;
        sr->get_FactoryCode(&code);
        EXPECT_EQ(4326, code) << table;
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        // The domain is the range of coordinates the reference can store. Both axes share one
        // range, which takes in all longitudes and latitudes in degrees.
        ASSERT_EQ(S_OK, sr->GetDomain(&x0, &x1, &y0, &y1));
        EXPECT_DOUBLE_EQ(-10000.0, x0) << table;
        EXPECT_DOUBLE_EQ(11474.83645, x1) << table;
        EXPECT_DOUBLE_EQ(-10000.0, y0) << table;
        EXPECT_DOUBLE_EQ(11474.83645, y1) << table;
      }
    }
  }
}

TEST_P(CatalogSchema, EveryCatalogPassesItsOwnCheckAndNoOther) {
  CComPtr<IWorkspace> ws = MakeWorkspace(GetParam(), dir.path);
  CComPtr<IDataManager> manager = NewDataManager();
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogVPF, nullptr, CComBSTR(L"libs"), VARIANT_FALSE, VARIANT_FALSE,
                                         nullptr));
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, nullptr, CComBSTR(L"rpf"), VARIANT_FALSE, VARIANT_FALSE,
                                         nullptr));
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, nullptr, CComBSTR(L"frames"), VARIANT_FALSE,
                                         VARIANT_TRUE, nullptr));
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, nullptr, CComBSTR(L"cells"), VARIANT_FALSE,
                                         VARIANT_FALSE, nullptr));
  CComQIPtr<IFeatureWorkspace> fws(ws);
  struct Case {
    const wchar_t* table;
    bool vpf, dted, rpf, gdbvpf;
  };
  // The two RPF catalogs, referenced and managed, pass the same check although only one has a
  // raster field. The companion tables libs_features and rpf_uids pass none, so neither can be
  // taken for a catalog. With four kinds asked of six tables, 24 answers are compared.
  const Case cases[] = {
      {L"libs", true, false, false, false},   {L"libs_features", false, false, false, false},
      {L"rpf", false, false, true, false},    {L"rpf_uids", false, false, false, false},
      {L"frames", false, false, true, false}, {L"cells", false, true, false, false},
  };
  for (const Case& c : cases) {
    CComPtr<ITable> table;
    ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(c.table), &table)) << Narrow(c.table);
    const std::pair<veskOXCatalogTypeEnum, bool> answers[] = {{veskOXCatalogVPF, c.vpf},
                                                              {veskOXCatalogDTED, c.dted},
                                                              {veskOXCatalogRPF, c.rpf},
                                                              {veskOXCatalogGDBVPF, c.gdbvpf}};
    for (const auto& [kind, expected] : answers) {
      VARIANT_BOOL valid = VARIANT_FALSE;
      // The call succeeds for a negative answer too; only the flag tells the two apart.
      ASSERT_EQ(S_OK, manager->IsCatalogValid(kind, table, &valid));
      EXPECT_EQ(expected ? VARIANT_TRUE : VARIANT_FALSE, valid) << Narrow(c.table) << " as kind " << int(kind);
    }
  }
}

TEST_P(CatalogSchema, DtedCatalogsCarryTheClassExtensionThePlatformStarts) {
  CComPtr<IDataManager> manager = NewDataManager();
  {
    // As above, the creating workspace ends with the block, so the extension looked at below was
    // started for a table opened afresh and not left over from the creation.
    CComPtr<IWorkspace> ws = MakeWorkspace(GetParam(), dir.path);
    ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, nullptr, CComBSTR(L"cells"), VARIANT_FALSE,
                                           VARIANT_FALSE, nullptr));
    // A managed RPF catalog has a raster field as a DTED catalog does, which makes it the
    // counterexample: the raster alone must not bring the extension.
    ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, nullptr, CComBSTR(L"frames"), VARIANT_FALSE,
                                           VARIANT_TRUE, nullptr));
  }
  CComPtr<IWorkspace> ws = MakeWorkspace(GetParam(), dir.path);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  struct Case {
    const wchar_t* table;
    bool extension;
  };
  for (const Case& c : {Case{L"cells", true}, Case{L"frames", false}}) {
    CComPtr<ITable> table;
    ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(c.table), &table)) << Narrow(c.table);
    CComPtr<IUnknown> extension;
    // The result is not checked, because having no extension is a proper answer for frames. The
    // pointer then stays null, and the interface query below gives null as well.
    table->get_Extension(&extension);
    EXPECT_EQ(c.extension, CComQIPtr<IOXClassExtension>(extension) != nullptr) << Narrow(c.table);
    CComPtr<IUID> uid;
    table->get_EXTCLSID(&uid);
    // The variant starts out empty. Without a UID, or with a value that is no string, the text
    // becomes empty, which is what the frames row expects.
    CComVariant value;
    if (uid) uid->get_Value(&value);
    const std::wstring text = value.vt == VT_BSTR ? Text(value.bstrVal) : std::wstring();
    EXPECT_EQ(c.extension ? L"{E42A5997-2DDF-4346-9894-833DA0C667BD}" : L"", text) << Narrow(c.table);
  }
}

// An enterprise database that refuses high-precision references gets the
// low-precision retry for the catalogs that have one (VPF, DTED, managed RPF);
// a referenced RPF catalog has none and is refused.
TEST(RemoteCatalogs, ARefusedHighPrecisionIsRetriedWithLowPrecision) {
  RegisterCore();
  std::string why;
  if (!KindReady(WsKind::Remote, &why)) FAIL() << why;
  TempDir dir;
  struct Case {
    veskOXCatalogTypeEnum kind;
    const wchar_t* name;
    VARIANT_BOOL managed;
  };
  const Case cases[] = {{veskOXCatalogVPF, L"libs", VARIANT_FALSE},
                        {veskOXCatalogDTED, L"cells", VARIANT_FALSE},
                        {veskOXCatalogRPF, L"frames", VARIANT_TRUE},
                        {veskOXCatalogRPF, L"refs", VARIANT_FALSE}};
  // The same four catalogs are created in a database that requires low precision and in one that
  // requires high. In the second, the referenced RPF catalog must succeed, so its refusal in the
  // first is down to the precision.
  for (const char* required : {"LOW", "HIGH"}) {
    const bool low = std::string(required) == "LOW";
    // Each requirement has a folder of its own, so the equal table names of the two rounds do not
    // meet.
    CComPtr<IWorkspace> ws = OpenRemote(dir.path + "/" + required, {{"REQUIRED_PRECISION", required}});
    ASSERT_TRUE(ws) << required;
    CComPtr<IDataManager> manager = NewDataManager();
    for (const Case& c : cases) {
      // False only for the referenced RPF catalog; the managed one, of the same kind, has a second
      // attempt.
      const bool retried = !(c.kind == veskOXCatalogRPF && c.managed == VARIANT_FALSE);
      Recorder rec(manager, true, false);
      const HRESULT hr =
          manager->CreateCatalog(ws, c.kind, nullptr, CComBSTR(c.name), VARIANT_FALSE, c.managed, nullptr);
      SCOPED_TRACE(std::string(required) + " " + Narrow(c.name));
      // The single combination that must fail. The loop goes on, as there is no table to open, and
      // the last event has to be the error.
      if (low && !retried) {
        EXPECT_EQ(E_FAIL, hr);
        EXPECT_EQ(veskGPMessageTypeError, rec.Types().back()) << "message 7";
        continue;
      }
      ASSERT_EQ(S_OK, hr);
      VARIANT_BOOL valid = VARIANT_FALSE;
      CComPtr<ITable> table;
      ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenTable(CComBSTR(c.name), &table));
      // A catalog made by the retry must pass the same structural check as one made at the first
      // attempt.
      ASSERT_EQ(S_OK, manager->IsCatalogValid(c.kind, table, &valid));
      EXPECT_EQ(VARIANT_TRUE, valid);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Workspaces, CatalogSchema,
                         ::testing::Values(WsKind::GeoPackage, WsKind::FileGdb, WsKind::Remote),
                         [](const ::testing::TestParamInfo<WsKind>& p) { return KindName(p.param); });

// ---------------------------------------------------------------------------
// Checks on tables made by hand: only the interface and the named fields count.

namespace {

// Builds tables field by field, so that a test can leave out or rename just the part whose absence
// should make a check fail.
class HandMadeTables : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCore();
    ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
    // The assignment asks the workspace for its feature interface, which Make needs to create
    // tables.
    fws = ws;
    manager = NewDataManager();
  }
  // A feature class or table with an object id, a shape (feature classes) and these string fields.
  CComPtr<ITable> Make(const wchar_t* name, bool featureClass, std::vector<const wchar_t*> names) {
    CComPtr<IFieldsEdit> fields;
    // The checks in Make are EXPECT and not ASSERT, since ASSERT needs a function that returns
    // nothing.
    EXPECT_EQ(S_OK, fields.CoCreateInstance(CLSID_Fields));
    auto add = [&](const wchar_t* n, veskFieldType t) {
      CComPtr<IFieldEdit> f;
      f.CoCreateInstance(CLSID_Field);
      f->put_Name(CComBSTR(n));
      f->put_Type(t);
      if (t == veskFieldTypeString) f->put_Length(20);
      if (t == veskFieldTypeGeometry) {
        // The definition gets its shape type and its reference before it is attached, and the
        // field is complete before it joins the collection.
        CComPtr<IGeometryDefEdit> def;
        def.CoCreateInstance(CLSID_GeometryDef);
        def->put_GeometryType(veskGeometryPolygon);
        CComPtr<ISpatialReferenceFactory> env;
        env.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
        CComPtr<IGeographicCoordinateSystem> gcs;
        env->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, &gcs);
        def->putref_SpatialReference(gcs);
        f->putref_GeometryDef(def);
      }
      fields->AddField(f);
    };
    add(L"OBJECTID", veskFieldTypeOID);
    if (featureClass) add(L"SHAPE", veskFieldTypeGeometry);
    // Every named field becomes a string of 20, even SCALE and TASK_ID. Tables made this way still
    // pass the checks below, so the checks go by field names and not by types or widths.
    for (const wchar_t* n : names) add(n, veskFieldTypeString);
    CComPtr<ITable> table;
    if (featureClass) {
      CComPtr<IFeatureClass> fc;
      // The shape argument has to name the geometry field that was added above.
      EXPECT_EQ(S_OK, fws->CreateFeatureClass(CComBSTR(name), fields, nullptr, nullptr, veskFTSimple,
                                              CComBSTR(L"SHAPE"), CComBSTR(L""), &fc));
      // Both branches end in an ITable, so the tests can hand a feature class and a plain table to
      // the same check.
      table = CComQIPtr<ITable>(fc);
    } else {
      EXPECT_EQ(S_OK, fws->CreateTable(CComBSTR(name), fields, nullptr, nullptr, CComBSTR(L""), &table));
    }
    return table;
  }
  bool Valid(veskOXCatalogTypeEnum kind, ITable* table) {
    VARIANT_BOOL valid = VARIANT_FALSE;
    // The call itself must succeed in every case, so a false from Valid is a real "no" and not a
    // hidden error.
    EXPECT_EQ(S_OK, manager->IsCatalogValid(kind, table, &valid));
    return valid == VARIANT_TRUE;
  }
  // Declared before the pointers and therefore destroyed after them.
  TempDir dir;
  CComPtr<IWorkspace> ws;
  CComQIPtr<IFeatureWorkspace> fws;
  CComPtr<IDataManager> manager;
};

}  // namespace

TEST_F(HandMadeTables, AVpfCatalogWithoutItsFeatureTableIsInvalid) {
  // The catalog stays the same for all three checks; only the tables beside it change, and each
  // answer depends on what the workspace holds at that moment.
  CComPtr<ITable> libs = Make(L"libs", true, {L"PRODUCT", L"LIBRARY", L"SCALE", L"TILE_ID"});
  EXPECT_FALSE(Valid(veskOXCatalogVPF, libs)) << "no libs_features table";
  // This table has every field a companion needs, so the name alone is wrong.
  CComPtr<ITable> other = Make(L"libs_feats", false,
                               {L"PRODUCT", L"PATH", L"LIBRARY", L"COVERAGE", L"FEAT_CLS", L"COV_DESC", L"FC_DESC",
                                L"FC_TYPE", L"GEOSYM_PID", L"FAC_CODES"});
  EXPECT_FALSE(Valid(veskOXCatalogVPF, libs)) << "a companion under another name does not count";
  // Now the name is right, but only 3 of the 10 fields are there.
  CComPtr<ITable> partial = Make(L"libs_features", false, {L"PRODUCT", L"PATH", L"LIBRARY"});
  EXPECT_FALSE(Valid(veskOXCatalogVPF, libs)) << "the companion lacks fields";
}

TEST_F(HandMadeTables, APlainFeatureClassWithTheFourFieldsIsAnRpfCatalog) {
  // The four fields are enough: SCALE and TASK_ID, which the created catalogs have, are not
  // required.
  CComPtr<ITable> fc = Make(L"frames", true, {L"PRODUCT", L"NAME", L"FULL_NAME", L"SERIES"});
  EXPECT_TRUE(Valid(veskOXCatalogRPF, fc));
  CComPtr<ITable> missing = Make(L"frames2", true, {L"PRODUCT", L"NAME", L"FULL_NAME"});
  EXPECT_FALSE(Valid(veskOXCatalogRPF, missing));
  // The same four fields as the valid table, without a shape, so the refusal can only come from
  // the kind of table.
  CComPtr<ITable> plain = Make(L"frames3", false, {L"PRODUCT", L"NAME", L"FULL_NAME", L"SERIES"});
  EXPECT_FALSE(Valid(veskOXCatalogRPF, plain)) << "a table is neither a raster catalog nor a feature class";
  // Unlike RPF, the DTED check does not settle for a feature class, even with the expected field
  // names.
  EXPECT_FALSE(Valid(veskOXCatalogDTED, Make(L"cells", true, {L"DTED_TYPE", L"NAME", L"FULL_NAME"})))
      << "a DTED catalog held as a feature class";
}

TEST_F(HandMadeTables, AGeodatabaseVpfCatalogNeedsItsFourFields) {
  EXPECT_TRUE(Valid(veskOXCatalogGDBVPF, Make(L"gv", false, {L"PRODUCT", L"LIBRARY", L"SCALE", L"TASK_ID"})));
  // TASK_ID is the one field missing compared with the table above.
  EXPECT_FALSE(Valid(veskOXCatalogGDBVPF, Make(L"gv2", false, {L"PRODUCT", L"LIBRARY", L"SCALE"})));
  // A null table is an ordinary negative answer, not an error, as Valid also requires S_OK here.
  EXPECT_FALSE(Valid(veskOXCatalogGDBVPF, nullptr));
}
