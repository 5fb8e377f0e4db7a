// The platform's geoprocessing services as the product's tools use them.
#include <atlbase.h>
#include <atlcom.h>
#include <comdef.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zembra/errors.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include "oxtest.h"

namespace fs = std::filesystem;

namespace {

// The length comes from the BSTR's own prefix, so characters after an embedded null are kept. A
// null BSTR counts as the empty string, which lets callers pass an out parameter that was never
// filled.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

std::string Narrow(const std::wstring& w) {
  // A length of -1 makes the call count the terminating null too, so the buffer has room for it
  // and pop_back takes it off again. L"Ulm" gives 4 bytes and ends as 3.
  std::string s(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr)),
                '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), static_cast<int>(s.size()), nullptr, nullptr);
  s.pop_back();
  return s;
}

// Gives each test a folder of its own and puts back the process-wide settings named in TearDown.
// The static helpers hold no state; what SetEnv changes lives in the environment shared by the
// whole process.
class GpPlatform : public ::testing::Test {
 protected:
  // Runs once before the first test, because Make can create a class only after its server is
  // registered.
  static void SetUpTestSuite() {
    for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskGeoprocessing"})
      ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
  }
  void SetUp() override {
    // Process id and test name together keep runs side by side out of each other's folders. The id
    // can come round again, so whatever an earlier run left under the same name is removed first.
    dir = fs::temp_directory_path() / ("gp_platform_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The environment outlives the fixture, so a value set in one test would still hold in the
    // next. TearDown also runs after a fatal assertion has cut the test body short, which a reset
    // at the end of the body would not.
    SetEnv(L"workspace", L"");
    SetEnv(L"overwriteOutput", L"false");
    std::error_code ec;
    // The error_code overload keeps a file that cannot be deleted from throwing out of TearDown.
    fs::remove_all(dir, ec);
  }

  // Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function
  // returning void. When creation fails the test is marked as failed and the caller gets a null
  // pointer.
  template <class Q>
  static CComPtr<Q> Make(REFCLSID clsid) {
    CComPtr<Q> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
    return p;
  }

  // The process's current environment, as the geoprocessor holds it.
  static CComPtr<IGPEnvironmentManager> CurrentEnv() {
    // A geoprocessor made just for this call will do, since they all hand out the same manager, as
    // the first test checks. After a putref_EnvironmentManager the one returned is the manager
    // handed over.
    CComPtr<IGeoProcessor> gp = Make<IGeoProcessor>(CLSID_GeoProcessor);
    CComPtr<IGPEnvironmentManager> env;
    if (gp) gp->get_EnvironmentManager(&env);
    return env;
  }
  // Changes a setting by giving it a new value object made from the text. A failed ASSERT here
  // leaves only this helper; the calling test records the failure and runs on.
  static void SetEnv(const wchar_t* name, const wchar_t* text) {
    CComPtr<IGPEnvironmentManager> env = CurrentEnv();
    ASSERT_TRUE(env);
    CComPtr<IGPEnvironment> setting;
    ASSERT_EQ(S_OK, env->FindEnvironment(CComBSTR(name), &setting));
    // A copy of the current value keeps the setting's kind of value, as oxgp does.
    CComPtr<IGPValue> current, value;
    setting->get_Value(&current);
    CComPtr<IClone> copy;
    if (current && SUCCEEDED(CComQIPtr<IClone>(current)->Clone(&copy))) value = CComQIPtr<IGPValue>(copy);
    if (value) {
      CComPtr<IGPMessage> why;
      // The text is parsed into the copy, not into the value in use. If it is refused, the
      // function returns before putref_Value and the setting keeps the object it had.
      ASSERT_EQ(S_OK, value->SetAsText(CComBSTR(text), &why));
    } else {
      // Reached when the setting has no value yet or its value could not be copied; the setting's
      // data type then builds one from the text.
      CComPtr<IGPDataType> type;
      setting->get_DataType(&type);
      ASSERT_EQ(S_OK, type->CreateValue(CComBSTR(text), &value));
    }
    setting->putref_Value(value);
  }
  // Every step that yields nothing leaves the text null, so an unknown name, a setting without a
  // value and an empty value all come back as the empty string.
  static std::wstring EnvText(IGPEnvironmentManager* env, const wchar_t* name) {
    CComPtr<IGPEnvironment> setting;
    CComPtr<IGPValue> value;
    CComBSTR text;
    if (env && env->FindEnvironment(CComBSTR(name), &setting) == S_OK && setting) setting->get_Value(&value);
    if (value) value->GetAsText(&text);
    return Text(text);
  }

  // Runs a tool through the geoprocessing dispatch object, as the tools do.
  static HRESULT RunTool(const wchar_t* tool, const std::vector<std::pair<const wchar_t*, std::wstring>>& params,
                         IGPMessages** messages) {
    // Parameters travel by name in a property set, so their order does not matter and those left
    // out are simply not set. The result is returned unchecked because some callers expect a
    // failure. The messages pointer must be empty on entry: CComPtr asserts this when its address
    // is taken, hence the Release calls between runs.
    CComPtr<IGPComHelper> dispatch = Make<IGPComHelper>(CLSID_GpDispatch);
    CComPtr<IPropertySet> set = Make<IPropertySet>(CLSID_PropertySet);
    CComPtr<ITrackCancel> tracker = Make<ITrackCancel>(CLSID_CancelTracker);
    for (const auto& [name, value] : params) set->SetProperty(CComBSTR(name), CComVariant(value.c_str()));
    return dispatch->Execute(CComBSTR(tool), set, tracker, messages);
  }

  // Joins the descriptions, one per line, for use in failure output. A null collection gives an
  // empty string, so it can be called after a run that returned no messages.
  static std::wstring AllMessages(IGPMessages* messages) {
    std::wstring all;
    LONG n = 0;
    if (messages) messages->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IGPMessage> m;
      CComBSTR d;
      messages->GetMessage(i, &m);
      if (m) m->get_Description(&d);
      all += Text(d) + L"\n";
    }
    return all;
  }

  // Reads the result with GDAL's own program, so the check does not lean on the libraries that
  // wrote it. The -so switch limits the output to the layer's summary and -ro opens the source
  // read-only.
  static std::string OgrInfo(const fs::path& source, const std::string& layer) {
    ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-so", "-ro", source.string(), layer});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }

  fs::path dir;
};

TEST_F(GpPlatform, EveryGeoprocessorAndDispatchSeesTheOneEnvironment) {
  CComPtr<IGeoProcessor> a = Make<IGeoProcessor>(CLSID_GeoProcessor);
  CComPtr<IGeoProcessor> b = Make<IGeoProcessor>(CLSID_GeoProcessor);
  CComPtr<IGPComHelper> dispatch = Make<IGPComHelper>(CLSID_GpDispatch);
  CComPtr<IGPEnvironmentManager> ea, eb, ed;
  ASSERT_EQ(S_OK, a->get_EnvironmentManager(&ea));
  ASSERT_EQ(S_OK, b->get_EnvironmentManager(&eb));
  ASSERT_EQ(S_OK, dispatch->get_EnvironmentManager(&ed));
  // IsEqualObject compares the IUnknown identity of both sides, so this asks for the very same
  // object and not merely for equal settings.
  EXPECT_TRUE(ea.IsEqualObject(eb));
  EXPECT_TRUE(ea.IsEqualObject(ed));

  // Written through the geoprocessor SetEnv makes for itself and read through the dispatch's
  // manager fetched earlier, so the value must pass through the shared object.
  SetEnv(L"rasterStatistics", L"STATISTICS 4 2 -9999");
  EXPECT_EQ(L"STATISTICS 4 2 -9999", EnvText(ed, L"rasterStatistics"));
  CComPtr<IGPEnvironment> setting;
  ASSERT_EQ(S_OK, ed->FindEnvironment(CComBSTR(L"rasterStatistics"), &setting));
  CComPtr<IGPValue> value;
  setting->get_Value(&value);
  // The typed interface shows that the text was parsed into its parts and not just stored:
  // "STATISTICS 4 2" must come back as build true, X factor 4 and Y factor 2.
  CComQIPtr<IGPRasterGDBEnvStatistics> stats(value);
  ASSERT_TRUE(stats);
  LONG x = 0, y = 0;
  VARIANT_BOOL build = VARIANT_FALSE;
  stats->get_BuildStatistics(&build);
  stats->get_SkipFactorX(&x);
  stats->get_SkipFactorY(&y);
  EXPECT_EQ(VARIANT_TRUE, build);
  EXPECT_EQ(4, x);
  EXPECT_EQ(2, y);
  // TearDown does not reset this setting, so it is done here. It has to come before the handover
  // below, after which SetEnv would reach the new manager instead.
  SetEnv(L"rasterStatistics", L"NONE");

  // A manager handed to one geoprocessor becomes everybody's.
  CComPtr<IGPEnvironmentManager> own = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
  // From here on own is the process's environment, and the resets in TearDown go to it.
  ASSERT_EQ(S_OK, a->putref_EnvironmentManager(own));
  CComPtr<IGPEnvironmentManager> now;
  // A dispatch created after the handover, and never told of it, must still return the new
  // manager.
  Make<IGPComHelper>(CLSID_GpDispatch)->get_EnvironmentManager(&now);
  EXPECT_TRUE(now.IsEqualObject(own));
  // A manager made by class identifier is a fresh one of its own.
  EXPECT_FALSE(Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager).IsEqualObject(own));
}

TEST_F(GpPlatform, CreateFeatureclassMakesWhatGdalReads) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  // Pairs the tool's geometry keyword with the wording ogrinfo prints, which differs for lines:
  // POLYLINE reads back as "Line String".
  struct Case {
    const wchar_t* geometry;
    const char* ogrType;
  } cases[] = {
      {L"POINT", "Point"}, {L"POLYLINE", "Line String"}, {L"POLYGON", "Polygon"}, {L"MULTIPOINT", "Multi Point"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.geometry));
    // A separate name for each geometry keeps the four classes apart in one folder. POINT becomes
    // out_POINT, stored as out_POINT.shp with the layer name out_POINT.
    const std::wstring name = std::wstring(L"out_") + c.geometry;
    CComPtr<IGPMessages> messages;
    HRESULT hr = RunTool(L"CreateFeatureclass",
                         {{L"out_path", dir.wstring()},
                          {L"out_name", name},
                          {L"geometry_type", c.geometry},
                          {L"spatial_reference", L"4326"}},
                         &messages);
    ASSERT_EQ(S_OK, hr) << Narrow(AllMessages(messages));
    const std::string info = OgrInfo(dir / (Narrow(name) + ".shp"), Narrow(name));
    // The "Geometry: " prefix makes the match strict. A search for "Point" alone would also accept
    // "Multi Point".
    EXPECT_NE(std::string::npos, info.find("Geometry: " + std::string(c.ogrType))) << info;
    EXPECT_NE(std::string::npos, info.find("WGS 84")) << info;
  }
}

TEST_F(GpPlatform, CreateFeatureclassTakesTheTemplatesFieldsAndRefusesToOverwrite) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("ogr2ogr");
  // A template made by GDAL: a point class with a text and a number field.
  const fs::path csv = dir / "towns.csv";
  {
    // The inner scope ends with the file closed, so its text is on disk before ogr2ogr opens it.
    FILE* f = std::fopen(csv.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("WKT,NAME,POP\n\"POINT (10 50)\",Ulm,126000\n", f);
    std::fclose(f);
  }
  // CSV holds only text, so the options supply the rest. GEOM_POSSIBLE_NAMES turns the WKT column
  // into the shape, KEEP_GEOM_COLUMNS=NO keeps it out of the attributes, and AUTODETECT_TYPE makes
  // 126000 an integer field. -a_srs assigns the coordinate system without moving any coordinates.
  ox::test::ProgramResult made = ox::test::RunProgram({"ogr2ogr", (dir / "towns.shp").string(), csv.string(), "-a_srs",
                                                       "EPSG:4326", "-nlt", "POINT", "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                                                       "-oo", "KEEP_GEOM_COLUMNS=NO", "-oo", "AUTODETECT_TYPE=YES"});
  ASSERT_EQ(0, made.status) << made.err;

  CComPtr<IGPMessages> messages;
  // The template holds points but lines are asked for, so the checks below show that the parameter
  // decides the shape while the fields come from the template. No spatial_reference is given,
  // which leaves the template as the source of WGS 84.
  ASSERT_EQ(S_OK, RunTool(L"CreateFeatureclass",
                          {{L"out_path", dir.wstring()},
                           {L"out_name", L"copy"},
                           {L"geometry_type", L"POLYLINE"},
                           {L"template", (dir / "towns.shp").wstring()}},
                          &messages))
      << Narrow(AllMessages(messages));
  const std::string info = OgrInfo(dir / "copy.shp", "copy");
  EXPECT_NE(std::string::npos, info.find("Geometry: Line String")) << info;
  EXPECT_NE(std::string::npos, info.find("NAME: String")) << info;
  EXPECT_NE(std::string::npos, info.find("POP: Integer")) << info;
  EXPECT_NE(std::string::npos, info.find("WGS 84")) << info;  // the template's system

  // Again under the same name: refused, with the reasons as a chain of errors.
  messages.Release();
  HRESULT hr = RunTool(L"CreateFeatureclass", {{L"out_path", dir.wstring()}, {L"out_name", L"copy"}}, &messages);
  EXPECT_TRUE(FAILED(hr));
  CComPtr<IErrorInfo> info2;
  // GetErrorInfo hands over the thread's error object and clears it, so it can be fetched just
  // once and should be read before other COM calls that might replace it.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info2));
  CComQIPtr<IErrorCollection> chain(info2);
  ASSERT_TRUE(chain);
  LONG count = 0;
  chain->get_ErrorCount(&count);
  // Entry 0 names the tool that failed and entry 1 gives the reason. Further entries are allowed,
  // so the count is only checked from below.
  ASSERT_GE(count, 2);
  CComBSTR first, second;
  chain->get_ErrorDescription(0, &first);
  chain->get_ErrorDescription(1, &second);
  EXPECT_NE(std::wstring::npos, Text(first).find(L"CreateFeatureclass")) << Narrow(Text(first));
  EXPECT_NE(std::wstring::npos, Text(second).find(L"already exists")) << Narrow(Text(second));
  CComBSTR outside;
  // Valid indexes run from 0 to count - 1, so count itself is the first one outside.
  EXPECT_EQ(E_INVALIDARG, chain->get_ErrorDescription(count, &outside));

  // With overwriting allowed the class is made anew.
  SetEnv(L"overwriteOutput", L"true");
  messages.Release();
  EXPECT_EQ(S_OK,
            RunTool(L"CreateFeatureclass",
                    {{L"out_path", dir.wstring()}, {L"out_name", L"copy"}, {L"geometry_type", L"POINT"}}, &messages))
      << Narrow(AllMessages(messages));
  // The class held lines until now, so reading points proves it was replaced and not left as it
  // was.
  EXPECT_NE(std::string::npos, OgrInfo(dir / "copy.shp", "copy").find("Geometry: Point"));
}

TEST_F(GpPlatform, BareDatasetNamesResolveAgainstTheWorkspaceThenTheCurrentFolder) {
  // Each name exists in one folder only, towns in ws and roads in cwd, so an opened class tells
  // which folder answered.
  fs::create_directories(dir / "ws");
  fs::create_directories(dir / "cwd");
  CComPtr<IGPMessages> messages;
  ASSERT_EQ(S_OK,
            RunTool(L"CreateFeatureclass",
                    {{L"out_path", (dir / "ws").wstring()}, {L"out_name", L"towns"}, {L"geometry_type", L"POINT"}},
                    &messages));
  messages.Release();
  ASSERT_EQ(S_OK,
            RunTool(L"CreateFeatureclass",
                    {{L"out_path", (dir / "cwd").wstring()}, {L"out_name", L"roads"}, {L"geometry_type", L"POLYLINE"}},
                    &messages));
  // The current folder belongs to the whole process. It is kept here to be restored at the end,
  // before TearDown deletes the folder that was current.
  const fs::path before = fs::current_path();
  fs::current_path(dir / "cwd");
  SetEnv(L"workspace", (dir / "ws").wstring().c_str());

  CComPtr<IGPUtilities> utility = Make<IGPUtilities>(CLSID_GPUtilities);
  // The expected paths carry no file extension. For rivers, which exists nowhere, the shape is not
  // looked at and the path is where a new output would go.
  struct Case {
    const wchar_t* name;
    bool opens;
    veskGeometryType shape;
    fs::path where;
  } cases[] = {{L"towns", true, veskGeometryPoint, dir / "ws" / "towns"},
               {L"roads", true, veskGeometryPolyline, dir / "cwd" / "roads"},
               {L"rivers", false, veskGeometryNull, dir / "ws" / "rivers"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    CComPtr<IUnknown> dataset;
    HRESULT hr = utility->OpenDatasetFromLocation(CComBSTR(c.name), &dataset);
    // A dataset counts as opened only with S_OK and a non-null pointer. S_FALSE is a success code
    // too, so testing with SUCCEEDED would take a name that was not found for an opened one.
    EXPECT_EQ(c.opens, hr == S_OK && dataset != nullptr);
    if (c.opens) {
      CComQIPtr<IFeatureClass> fc(dataset);
      ASSERT_TRUE(fc);
      veskGeometryType t = veskGeometryNull;
      fc->get_ShapeType(&t);
      EXPECT_EQ(c.shape, t);
    }
    // The path a tool reads for the value: where the name was found, or,
    // for a new output, in the workspace.
    CComPtr<IGPDataType> type = Make<IGPDataType>(CLSID_DEFeatureClassType);
    CComPtr<IGPValue> value;
    ASSERT_EQ(S_OK, type->CreateValue(CComBSTR(c.name), &value));
    CComBSTR path;
    ASSERT_EQ(S_OK, utility->GetPathName(value, &path));
    // lexically_normal works on the text alone and never touches the disk, so it also serves for
    // rivers, whose path does not exist.
    EXPECT_EQ(fs::path(Narrow(Text(path))).lexically_normal(), c.where.lexically_normal());
  }

  // Without a workspace the current folder alone answers.
  SetEnv(L"workspace", L"");
  CComPtr<IUnknown> towns;
  // The class still lies in ws, but the current folder is cwd, so nothing is found. The answer is
  // S_FALSE and not an error code, hence the exact comparison.
  EXPECT_EQ(S_FALSE, utility->OpenDatasetFromLocation(CComBSTR(L"towns"), &towns));
  fs::current_path(before);
}

TEST_F(GpPlatform, RasterSettingsAreSharedByTheProcess) {
  // Two separate objects: what is written through one must be read back through the other. The
  // switch starts as true and is set back to true afterwards, because the change would otherwise
  // reach later users in the process.
  CComPtr<IRasterDefaultsEnv> one = Make<IRasterDefaultsEnv>(CLSID_RasterDefaultsEnv);
  CComPtr<IRasterDefaultsEnv> two = Make<IRasterDefaultsEnv>(CLSID_RasterDefaultsEnv);
  VARIANT_BOOL use = VARIANT_FALSE;
  ASSERT_EQ(S_OK, one->get_UseExtChecking(&use));
  EXPECT_EQ(VARIANT_TRUE, use);
  one->put_UseExtChecking(VARIANT_FALSE);
  two->get_UseExtChecking(&use);
  EXPECT_EQ(VARIANT_FALSE, use);
  one->put_UseExtChecking(VARIANT_TRUE);
  EXPECT_EQ(E_POINTER, one->get_UseExtChecking(nullptr));

  CComPtr<IGeoAnalysisEnvironment> op = Make<IGeoAnalysisEnvironment>(CLSID_RasterLocalOp);
  CComPtr<IWorkspace> none;
  // With no workspace set the call still succeeds and returns a null pointer.
  ASSERT_EQ(S_OK, op->get_OutWorkspace(&none));
  EXPECT_FALSE(none);

  CComPtr<IWorkspaceFactory> factory = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, factory->OpenFromFile(CComBSTR(dir.wstring().c_str()), nullptr, &ws));
  // This changes the one operator only. A second operator, created next, must still have no
  // workspace until SetAsNewDefaultEnvironment is called.
  op->putref_OutWorkspace(ws);
  CComPtr<IWorkspace> fresh;
  Make<IGeoAnalysisEnvironment>(CLSID_RasterLocalOp)->get_OutWorkspace(&fresh);
  EXPECT_FALSE(fresh);  // only this operator's setting so far
  ASSERT_EQ(S_OK, op->SetAsNewDefaultEnvironment());
  // Has to be created after the default was set, since the point is that new operators start out
  // with it.
  CComPtr<IGeoAnalysisEnvironment> later = Make<IGeoAnalysisEnvironment>(CLSID_RasterLocalOp);
  CComPtr<IWorkspace> inherited;
  later->get_OutWorkspace(&inherited);
  ASSERT_TRUE(inherited);
  CComBSTR path;
  inherited->get_PathName(&path);
  EXPECT_EQ(fs::path(Narrow(Text(path))), dir);

  // Back to no default for the other tests of this process.
  later->putref_OutWorkspace(nullptr);
  // Clearing the workspace affects only this operator; making its settings the default again is
  // what clears it for operators created later.
  later->SetAsNewDefaultEnvironment();
}

TEST_F(GpPlatform, CancelTrackerSwitches) {
  CComPtr<ITrackCancel> tracker = Make<ITrackCancel>(CLSID_CancelTracker);
  // Both variables start as the opposite of the expected defaults, so a getter that returned S_OK
  // without writing would be caught.
  VARIANT_BOOL click = VARIANT_TRUE, key = VARIANT_FALSE;
  ASSERT_EQ(S_OK, tracker->get_CancelOnClick(&click));
  ASSERT_EQ(S_OK, tracker->get_CancelOnKeyPress(&key));
  EXPECT_EQ(VARIANT_FALSE, click);
  EXPECT_EQ(VARIANT_TRUE, key);
  // What the catalog-loading tool sets before a load.
  tracker->put_CancelOnClick(VARIANT_FALSE);
  tracker->put_CancelOnKeyPress(VARIANT_TRUE);
  tracker->get_CancelOnClick(&click);
  tracker->get_CancelOnKeyPress(&key);
  EXPECT_EQ(VARIANT_FALSE, click);
  EXPECT_EQ(VARIANT_TRUE, key);
  // The two values written above equal the defaults, so this change to true is what shows that a
  // written value is kept.
  tracker->put_CancelOnClick(VARIANT_TRUE);
  tracker->get_CancelOnClick(&click);
  EXPECT_EQ(VARIANT_TRUE, click);
  EXPECT_EQ(E_POINTER, tracker->get_CancelOnKeyPress(nullptr));
}

// Rows of a table with a date field, in each kind of store, selected by a
// where clause holding a #...# date literal written the tools' way.
TEST_F(GpPlatform, DateLiteralsInWhereClausesSelectTheRightRows) {
  struct Store {
    const CLSID* factory;
    const wchar_t* file;  // null: the folder itself
  } stores[] = {{&CLSID_ShapefileWorkspaceFactory, nullptr},
                {&CLSID_AccessWorkspaceFactory, L"dates.gpkg"},
                {&CLSID_FileGDBWorkspaceFactory, L"dates.gdb"}};
  for (const Store& s : stores) {
    SCOPED_TRACE(s.file ? Narrow(s.file) : std::string("folder"));
    CComPtr<IWorkspaceFactory> factory = Make<IWorkspaceFactory>(*s.factory);
    CComPtr<IWorkspace> ws;
    if (s.file) {
      CComPtr<IWorkspaceName> wsName;
      // Containers with a file of their own must be created before they can be opened. The plain
      // folder already exists from SetUp and is opened directly.
      ASSERT_EQ(S_OK, factory->Create(CComBSTR(dir.wstring().c_str()), CComBSTR(s.file), nullptr, nullptr, &wsName));
      ASSERT_EQ(S_OK, factory->OpenFromFile(CComBSTR((dir / s.file).wstring().c_str()), nullptr, &ws));
    } else {
      ASSERT_EQ(S_OK, factory->OpenFromFile(CComBSTR(dir.wstring().c_str()), nullptr, &ws));
    }
    CComQIPtr<IFeatureWorkspace> fws(ws);
    ASSERT_TRUE(fws);
    CComPtr<IFieldsEdit> fields = Make<IFieldsEdit>(CLSID_Fields);
    CComPtr<IFieldEdit> oid = Make<IFieldEdit>(CLSID_Field);
    oid->put_Name(CComBSTR(L"OBJECTID"));
    oid->put_Type(veskFieldTypeOID);
    fields->AddField(oid);
    CComPtr<IFieldEdit> when = Make<IFieldEdit>(CLSID_Field);
    when->put_Name(CComBSTR(L"EVENT_DATE"));
    when->put_Type(veskFieldTypeDate);
    fields->AddField(when);
    CComPtr<ITable> table;
    ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"events"), fields, nullptr, nullptr, nullptr, &table));

    // Field names are found without regard to case.
    CComPtr<IFields> back;
    table->get_Fields(&back);
    // Starts at -1 so that a name not found fails the check below. The index then serves as the
    // column for put_Value, as its position may differ between stores.
    LONG idx = -1;
    back->FindField(CComBSTR(L"event_date"), &idx);
    ASSERT_GE(idx, 0);

    // SYSTEMTIME lists year, month, day of the week, day, so the third number is the weekday,
    // which the conversion ignores. The rows are 15 January 2020, 30 June 2021 and 16 January
    // 2020, all at midnight.
    const SYSTEMTIME days[] = {
        {2020, 1, 0, 15, 0, 0, 0, 0}, {2021, 6, 0, 30, 0, 0, 0, 0}, {2020, 1, 0, 16, 0, 0, 0, 0}};
    for (const SYSTEMTIME& d : days) {
      SYSTEMTIME st = d;
      DATE date = 0;
      SystemTimeToVariantTime(&st, &date);
      CComPtr<IRow> row;
      ASSERT_EQ(S_OK, table->CreateRow(&row));
      CComVariant v;
      // DATE is a plain double, so the type is set by hand; a variant built straight from the
      // number would be a VT_R8 and not a date.
      v.vt = VT_DATE;
      v.date = date;
      row->put_Value(idx, v);
      ASSERT_EQ(S_OK, row->Store());
    }

    // The tools' SQL literal: the date's text in the user's locale between '#'.
    SYSTEMTIME want{2020, 1, 0, 15, 0, 0, 0, 0};
    CComVariant date;
    date.vt = VT_DATE;
    SystemTimeToVariantTime(&want, &date.date);
    CComVariant text;
    ASSERT_EQ(S_OK, VariantChangeType(&text, &date, 0, VT_BSTR));
    // Counts against the three rows: "=" finds 15 January 2020 alone, and ">" finds 16 January
    // 2020 and 30 June 2021. "Before 2021" finds both January days. The last clause leaves out
    // only 16 January itself and puts two literals, one with dashes and one with slashes, into one
    // clause.
    struct Query {
      std::wstring where;
      LONG rows;
    } queries[] = {{L"EVENT_DATE = #" + Text(text.bstrVal) + L"#", 1},
                   {L"EVENT_DATE > #" + Text(text.bstrVal) + L"#", 2},
                   {L"EVENT_DATE < #2021-01-01#", 2},
                   {L"EVENT_DATE < #2020-01-16# OR EVENT_DATE > #2020/01/16#", 2}};
    for (const Query& q : queries) {
      SCOPED_TRACE(Narrow(q.where));
      CComPtr<IQueryFilter> filter = Make<IQueryFilter>(CLSID_QueryFilter);
      filter->put_WhereClause(CComBSTR(q.where.c_str()));
      // No count can be -1, so a call that succeeds without writing a number does not pass.
      LONG n = -1;
      HRESULT hr = table->RowCount(filter, &n);
      if (FAILED(hr)) {
        CComPtr<IErrorInfo> why;
        CComBSTR d;
        if (GetErrorInfo(0, &why) == S_OK && why) why->GetDescription(&d);
        // FAIL leaves the whole test, so the remaining queries and stores are not tried after an
        // error; a wrong count below lets them go on.
        FAIL() << Narrow(Text(d));
      }
      EXPECT_EQ(q.rows, n);
    }
  }
}

TEST_F(GpPlatform, ErrorChainsAnswerTheirEntries) {
  // Leaves the chain as the thread's error object, outermost text first, where GetErrorInfo picks
  // it up like any other COM error.
  zembra::ReportErrorChain(E_FAIL, L"test", IID_IGPFunction, {L"outer", L"", L"inner cause"});
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  CComBSTR description;
  info->GetDescription(&description);
  // A caller that knows only IErrorInfo sees the outermost entry. The others are reached through
  // IErrorCollection on the same object.
  EXPECT_EQ(L"outer", Text(description));
  IErrorCollectionPtr chain(info.p);
  ASSERT_TRUE(chain);
  LONG n = 0;
  chain->get_ErrorCount(&n);
  ASSERT_EQ(3, n);
  // Indexes 0 to 2 are the entries; 3 lies just past the end and -1 before the start. Both must
  // give E_INVALIDARG and leave the text empty.
  struct {
    LONG index;
    HRESULT hr;
    const wchar_t* text;
  } const cases[] = {
      {0, S_OK, L"outer"}, {1, S_OK, L""}, {2, S_OK, L"inner cause"}, {3, E_INVALIDARG, L""}, {-1, E_INVALIDARG, L""}};
  for (const auto& c : cases) {
    CComBSTR d;
    EXPECT_EQ(c.hr, chain->get_ErrorDescription(c.index, &d));
    EXPECT_EQ(std::wstring(c.text), Text(d));
  }
  EXPECT_EQ(E_POINTER, chain->get_ErrorDescription(0, nullptr));
}

}  // namespace
