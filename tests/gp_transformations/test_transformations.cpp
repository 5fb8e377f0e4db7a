// Predefined datum transformations, map operation sets and canonical names.
#include <atlbase.h>
#include <atlcom.h>
#include <comdef.h>
#include <gtest/gtest.h>

#include <proj.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <zembra/geometry.h>
#include <zembra/system.h>

#include "oxtest.h"

namespace {

// A null BSTR counts as an empty string in COM, while a wstring must not be built from a null
// pointer. SysStringLen gives the stored length, so embedded nulls survive.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
// Replaces anything outside ASCII with '?', one for each wchar_t, so the result suits test output
// and searches for digits.
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

class Transformations : public ::testing::Test {
 protected:
  // Registration has to come before SetUp, which creates the factory by its CLSID for each test.
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
  }
  void SetUp() override { ASSERT_EQ(S_OK, factory.CoCreateInstance(CLSID_SpatialReferenceEnvironment)); }

  // A null system gives an empty name, so a failed lookup shows up as a mismatch in the comparison
  // and not as a crash.
  static std::wstring NameOf(ISpatialReference* sr) {
    CComBSTR n;
    if (sr) sr->get_Name(&n);
    return Text(n);
  }
  // EXPECT is used because the ASSERT macros cannot return from a function with a result. On
  // failure the caller gets a null pointer and has to check it.
  CComPtr<IGeoTransformation> Make(LONG code) {
    CComPtr<IGeoTransformation> t;
    EXPECT_EQ(S_OK, factory->CreateGeoTransformation(code, &t)) << code;
    return t;
  }

  // (lat, lon) through PROJ's cct applying the operation, forward or inverse.
  static bool Cct(LONG code, bool inverse, double lat, double lon, double* outLat, double* outLon) {
    // Latitude goes first, as the EPSG axis order of these systems has it; the two zeros are
    // height and time. Two coordinates in degrees with ten decimals need under 40 characters, so
    // 96 is ample.
    char input[96];
    std::snprintf(input, sizeof input, "%.10f %.10f 0 0\n", lat, lon);
    std::vector<std::string> argv{"cct", "-d", "10"};
    if (inverse) argv.push_back("-I");
    argv.push_back("EPSG:" + std::to_string(code));
    ox::test::ProgramResult r = ox::test::RunProgram(argv, input);
    if (r.status != 0) return false;
    std::istringstream in(r.out);
    // Extraction fails when the output does not begin with two numbers, so unreadable output
    // counts as a failure just like a non-zero exit status.
    return static_cast<bool>(in >> *outLat >> *outLon);
  }

  CComPtr<ISpatialReferenceFactory2> factory;
};

TEST_F(Transformations, ByCodeAgreeWithCct) {
  OX_REQUIRE_PROGRAM("cct");
  struct Case {
    LONG code;
    const wchar_t* from;
    const wchar_t* to;
    double lat, lon;
  } cases[] = {{1173, L"NAD27", L"WGS 84", 38, -77},  {1173, L"NAD27", L"WGS 84", 47.5, -122.25},
               {1188, L"NAD83", L"WGS 84", 40, -100}, {1311, L"ED50", L"WGS 84", 52, 5},
               {1149, L"ETRS89", L"WGS 84", 60, 25},  {1612, L"ED50", L"WGS 84", 60, 5}};
  // Both checks of a row start from the same transformation object: first its two systems and its
  // code, then its numbers against cct.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CComPtr<IGeoTransformation> t = Make(c.code);
    ASSERT_TRUE(t);
    CComPtr<ISpatialReference> from, to;
    ASSERT_EQ(S_OK, t->GetSpatialReferences(&from, &to));
    EXPECT_EQ(c.from, NameOf(from));
    EXPECT_EQ(c.to, NameOf(to));
    LONG code = 0;
    t->get_FactoryCode(&code);
    EXPECT_EQ(c.code, code);
    // This is no round trip: both directions start from the same coordinates. For 1173 the forward
    // run reads 38, -77 as NAD27 and the inverse run reads the same pair as WGS 84.
    for (bool inverse : {false, true}) {
      double lat = 0, lon = 0;
      ASSERT_TRUE(Cct(c.code, inverse, c.lat, c.lon, &lat, &lon));
      // WKSPoint holds X then Y, so longitude comes first here, the reverse of the order given to
      // cct. TransformPoints overwrites the point, hence a new one for each direction.
      WKSPoint p{c.lon, c.lat};
      ASSERT_EQ(S_OK, t->TransformPoints(inverse ? veskTransformReverse : veskTransformForward, 1, &p));
      // 1e-8 degrees is about a millimetre on the ground.
      EXPECT_NEAR(lon, p.X, 1e-8);
      EXPECT_NEAR(lat, p.Y, 1e-8);
    }
  }
  // The published value for NAD27 to WGS 84 (4) at 38N 77W.
  WKSPoint p{-77, 38};
  Make(1173)->TransformPoints(veskTransformForward, 1, &p);
  // The expected figures have eight decimals, so the tolerance is half a unit of the last one. The
  // latitude moves by 0.00004614 degrees, about 0.17 seconds of arc.
  EXPECT_NEAR(38.00004614, p.Y, 5e-9);
  EXPECT_NEAR(-76.99967896, p.X, 5e-9);
}

TEST_F(Transformations, BadCodesAndArgumentsAreRefusedWithReasons) {
  // 4326 and 16031 exist in the EPSG database, but as a coordinate system and a map projection. A
  // number that is known but names no transformation must be refused like an unknown one.
  struct Case {
    LONG code;
    const char* why;
  } cases[] = {{999999, "999999"}, {0, "0"}, {-5, "-5"}, {4326, "4326"}, {16031, "16031"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CComPtr<IGeoTransformation> t;
    EXPECT_EQ(E_INVALIDARG, factory->CreateGeoTransformation(c.code, &t));
    EXPECT_FALSE(t);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it is read straight
    // after the failing call, before another COM call can replace it.
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    CComBSTR d;
    info->GetDescription(&d);
    EXPECT_NE(std::string::npos, Narrow(Text(d)).find(c.why)) << Narrow(Text(d));
  }
  // The code is a valid one, which leaves the null result pointer as the only reason to refuse.
  EXPECT_EQ(E_POINTER, factory->CreateGeoTransformation(1173, nullptr));
  EXPECT_EQ(E_POINTER, factory->CreatePredefinedGeographicTransformations(nullptr));
}

TEST_F(Transformations, PredefinedSetHoldsTheDatabasesTransformations) {
  CComPtr<ISet> set;
  ASSERT_EQ(S_OK, factory->CreatePredefinedGeographicTransformations(&set));
  LONG count = 0;
  set->get_Count(&count);
  // A lower bound and not an exact number, because the content of PROJ's database differs between
  // releases.
  EXPECT_GT(count, 1000);
  ASSERT_EQ(S_OK, set->Reset());
  bool sawEpsg1173 = false, sawOtherAuthority = false, allGeographic = true;
  LONG walked = 0;
  for (;;) {
    // Declared inside the loop so that Next receives an empty pointer on each turn and the
    // previous item is released.
    CComPtr<IUnknown> item;
    if (set->Next(&item) != S_OK) break;
    ++walked;
    CComQIPtr<IGeoTransformation> t(item);
    ASSERT_TRUE(t);
    LONG code = 0;
    t->get_FactoryCode(&code);
    CComBSTR name;
    t->get_Name(&name);
    if (code == 1173) {
      sawEpsg1173 = true;
      EXPECT_EQ(L"NAD27 to WGS 84 (4)", Text(name));
    }
    if (code >= 100000) sawOtherAuthority = true;  // beyond EPSG's range
    CComPtr<ISpatialReference> from, to;
    t->GetSpatialReferences(&from, &to);
    // One transformation with another kind of system turns the flag false for good. A null system
    // fails the same test, since the query then yields a null pointer.
    allGeographic =
        allGeographic && CComQIPtr<IGeographicCoordinateSystem>(from) && CComQIPtr<IGeographicCoordinateSystem>(to);
  }
  EXPECT_EQ(count, walked);
  EXPECT_TRUE(sawEpsg1173);
  EXPECT_TRUE(sawOtherAuthority);
  EXPECT_TRUE(allGeographic);
  // A second set walks the same objects again.
  CComPtr<ISet> again;
  ASSERT_EQ(S_OK, factory->CreatePredefinedGeographicTransformations(&again));
  LONG count2 = 0;
  again->get_Count(&count2);
  EXPECT_EQ(count, count2);
}

// The set against PROJ building each operation itself: every 20th of EPSG's
// transformations between geographic 2D systems and every concatenated one,
// by name and systems; operations PROJ cannot normalise are not members.
TEST_F(Transformations, PredefinedSetIsWhatProjBuildsForEachCode) {
  struct Member {
    std::wstring name, from, to;
    LONG fromCode = 0, toCode = 0;
  };
  std::map<LONG, Member> members;  // EPSG's codes: the other authorities' are 100000 and up
  CComPtr<ISet> set;
  ASSERT_EQ(S_OK, factory->CreatePredefinedGeographicTransformations(&set));
  set->Reset();
  // The item is released in the loop header, before the next call takes its address; otherwise the
  // reference it holds would leak.
  for (CComPtr<IUnknown> item; set->Next(&item) == S_OK; item.Release()) {
    CComQIPtr<IGeoTransformation> t(item);
    LONG code = 0;
    t->get_FactoryCode(&code);
    CComBSTR name;
    t->get_Name(&name);
    CComPtr<ISpatialReference> from, to;
    t->GetSpatialReferences(&from, &to);
    Member m{Text(name), NameOf(from), NameOf(to)};
    from->get_FactoryCode(&m.fromCode);
    to->get_FactoryCode(&m.toCode);
    // emplace keeps the first entry if a code turns up twice.
    members.emplace(code, m);
  }

  // PROJ gets a context of its own here, with logging off because some operations are expected to
  // fail to normalise.
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  auto wide = [](const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); };
  int checked = 0, unnormalisable = 0;
  for (PJ_TYPE type : {PJ_TYPE_TRANSFORMATION, PJ_TYPE_CONCATENATED_OPERATION}) {
    // The 0 leaves deprecated operations out. The list ends with a null pointer and belongs to the
    // caller, who frees it below.
    PROJ_STRING_LIST codes = proj_get_codes_from_database(ctx, "EPSG", type, 0);
    ASSERT_TRUE(codes);
    int i = 0;
    for (PROJ_STRING_LIST c = codes; *c; ++c, ++i) {
      // The position in the list decides, not the code: entries 0, 20, 40 and so on are taken. The
      // counter advances in the loop header, so skipped entries count too.
      if (type == PJ_TYPE_TRANSFORMATION && i % 20 != 0) continue;
      SCOPED_TRACE(*c);
      PJ* op = proj_create_from_database(ctx, "EPSG", *c, PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr);
      ASSERT_TRUE(op);
      PJ* src = proj_get_source_crs(ctx, op);
      PJ* dst = proj_get_target_crs(ctx, op);
      // Either system can be null for an operation that has none, so both are tested before their
      // types are read.
      const bool geographic = src && dst && proj_get_type(src) == PJ_TYPE_GEOGRAPHIC_2D_CRS &&
                              proj_get_type(dst) == PJ_TYPE_GEOGRAPHIC_2D_CRS;
      // Normalising puts longitude before latitude. It returns null when PROJ cannot do it, and
      // null also stands here for operations outside the geographic 2D ones.
      PJ* normalised = geographic ? proj_normalize_for_visualization(ctx, op) : nullptr;
      auto it = members.find(static_cast<LONG>(std::atol(*c)));
      if (!normalised) {
        EXPECT_EQ(members.end(), it);
        // The bool adds 1 only for operations between geographic 2D systems; those of other kinds
        // are absent from the set but not counted.
        unnormalisable += geographic;
      } else if (it == members.end()) {
        ADD_FAILURE() << "not a member";
      } else {
        ++checked;
        EXPECT_EQ(wide(proj_get_name(op)), it->second.name);
        EXPECT_EQ(wide(proj_get_name(src)), it->second.from);
        EXPECT_EQ(wide(proj_get_name(dst)), it->second.to);
        // atol returns long, so the LONG is widened to compare values of one type.
        EXPECT_EQ(std::atol(proj_get_id_code(src, 0)), long{it->second.fromCode});
        EXPECT_EQ(std::atol(proj_get_id_code(dst, 0)), long{it->second.toCode});
      }
      // Asking for the code directly must fail too, so that the factory and the set agree on what
      // can be made.
      if (geographic && !normalised) {
        CComPtr<IGeoTransformation> none;
        EXPECT_TRUE(FAILED(factory->CreateGeoTransformation(static_cast<LONG>(std::atol(*c)), &none)));
      }
      // proj_destroy accepts null, so the pointers need no test. These objects go before the
      // context they were created in.
      proj_destroy(normalised);
      proj_destroy(src);
      proj_destroy(dst);
      proj_destroy(op);
    }
    proj_string_list_destroy(codes);
  }
  proj_context_destroy(ctx);
  // Without this bound the test would pass even if hardly any operation had reached the
  // comparisons.
  EXPECT_GT(checked, 150);
  std::printf("checked %d members; %d operations PROJ cannot normalise\n", checked, unnormalisable);
}

TEST_F(Transformations, OperationSetOfAMap) {
  CComPtr<IGeoTransformationOperationSet> ops;
  ASSERT_EQ(S_OK, ops.CoCreateInstance(CLSID_GeoTransformationOperationSet));
  CComPtr<IGeoTransformation> nad27 = Make(1173), ed50 = Make(1311);
  ASSERT_TRUE(nad27 && ed50);
  EXPECT_EQ(S_OK, ops->Set(veskTransformForward, nad27));
  EXPECT_EQ(S_OK, ops->Set(veskTransformReverse, ed50));
  // Setting a transformation again updates its entry in place: nad27 stays first in the walk
  // below, now reversed, and the count stays 2.
  EXPECT_EQ(S_OK, ops->Set(veskTransformReverse, nad27));  // the direction changes, no new pair
  LONG n = 0;
  ops->get_Count(&n);
  EXPECT_EQ(2, n);

  struct Pair {
    veskTransformDirection direction;
    // Plain pointers are enough, as nad27 and ed50 hold their references until the test ends.
    IGeoTransformation* transformation;
  } const expected[] = {{veskTransformReverse, nad27}, {veskTransformReverse, ed50}};
  ops->Reset();
  for (const Pair& e : expected) {
    // Starts as the opposite of the expected direction, so the check passes only if Next has
    // written it.
    veskTransformDirection d = veskTransformForward;
    CComPtr<IGeoTransformation> t;
    ASSERT_EQ(S_OK, ops->Next(&d, &t));
    EXPECT_EQ(e.direction, d);
    // Compares COM identity through IUnknown, which holds even if the two interface pointers
    // differ.
    EXPECT_TRUE(t.IsEqualObject(e.transformation));
  }
  veskTransformDirection d = veskTransformForward;
  CComPtr<IGeoTransformation> none;
  EXPECT_EQ(S_FALSE, ops->Next(&d, &none));
  EXPECT_FALSE(none);

  // Found by its two systems, in either order.
  CComPtr<ISpatialReference> from, to;
  ed50->GetSpatialReferences(&from, &to);
  for (auto [a, b] : {std::pair{from.p, to.p}, std::pair{to.p, from.p}}) {
    CComPtr<IGeoTransformation> found;
    EXPECT_EQ(S_OK, ops->Find(a, b, &d, &found));
    EXPECT_TRUE(found.IsEqualObject(ed50));
  }
  CComPtr<IGeoTransformation> missing;
  // One system given twice matches neither pair, and S_FALSE reports that as a normal outcome, not
  // an error.
  EXPECT_EQ(S_FALSE, ops->Find(from, from, &d, &missing));

  EXPECT_EQ(S_FALSE, ops->Remove(veskTransformForward, ed50));  // held in the other direction
  // Removal needs the transformation together with its current direction. After this call only
  // nad27 is left.
  EXPECT_EQ(S_OK, ops->Remove(veskTransformReverse, ed50));
  ops->get_Count(&n);
  EXPECT_EQ(1, n);
  EXPECT_EQ(E_POINTER, ops->Set(veskTransformForward, nullptr));
  EXPECT_EQ(S_OK, ops->RemoveAll());
  ops->get_Count(&n);
  EXPECT_EQ(0, n);
}

TEST_F(Transformations, SystemsTakeTheDatabasesNameOnlyWhenRecognisedExactly) {
  // The definitions use names such as D_WGS_1984, while the expected names are the EPSG ones. A
  // system that is not recognised keeps its own name and has code 0.
  struct Case {
    const wchar_t* definition;
    const wchar_t* name;
    LONG code;
  } cases[] = {
      {L"GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
       L"PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]",
       L"WGS 84", 4326},
      {L"GEOGCS[\"GCS_North_American_1927\",DATUM[\"D_North_American_1927\",SPHEROID[\"Clarke_1866\",6378206.4,"
       L"294.9786982]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]",
       L"NAD27", 4267},
      // The WGS 84 ellipsoid under a datum of its own is not WGS 84.
      {L"GEOGCS[\"custom\",DATUM[\"D_custom\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
       L"PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]",
       L"custom", 0},
      {L"PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
       L"6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
       L"PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
       L"PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],"
       L"PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]",
       L"WGS 84 / UTM zone 33N", 32633},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    CComPtr<ISpatialReference> sr;
    ASSERT_EQ(S_OK, factory->CreateSpatialReferenceFromWKT(CComBSTR(c.definition), &sr));
    EXPECT_EQ(c.name, NameOf(sr));
    // Starts at -1 because 0 is a valid expectation, for the custom datum.
    LONG code = -1;
    sr->get_FactoryCode(&code);
    EXPECT_EQ(c.code, code);
  }
  // Two descriptions of one system now compare equal by name.
  CComPtr<ISpatialReference> fromText, epsg;
  // cases[1] is the NAD27 definition, so its name has to equal that of the system made from code
  // 4267.
  factory->CreateSpatialReferenceFromWKT(CComBSTR(cases[1].definition), &fromText);
  factory->CreateSpatialReference(4267, &epsg);
  EXPECT_EQ(NameOf(epsg), NameOf(fromText));
}

}  // namespace
