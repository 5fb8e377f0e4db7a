// The geographic transformation catalogue: its codes from the projection
// database, lookups by name and by systems, and points carried through it,
// checked against PROJ's own cct on EPSG's operations.
#include <TransformationUtil.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>

#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;
using gpoxtest::Narrow;
using gpoxtest::Text;

class TransformTest : public GpoxTest {
 protected:
  // EXPECT is used because ASSERT cannot leave a function that returns a value; after a failure
  // the caller gets an empty pointer.
  static CComPtr<ISpatialReference> System(LONG code) {
    CComPtr<ISpatialReferenceFactory> factory = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
    CComPtr<ISpatialReference> reference;
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(code, &reference)) << code;
    return reference;
  }
  static std::wstring NameOf(ISpatialReference* reference) {
    CComBSTR name;
    reference->get_Name(&name);
    return Text(name);
  }
  static std::wstring NameOf(IGeoTransformation* transformation) {
    CComBSTR name;
    transformation->get_Name(&name);
    return Text(name);
  }
  // PROJ's cct on one point for an EPSG operation (input in the operation's
  // own axis order: latitude, longitude).
  static bool Cct(const std::string& operation, double lat, double lon, double* outLat, double* outLon) {
    std::ostringstream input;
    // The default of six digits would round -122.3321 to -122.332, and the two programs would then
    // transform different points.
    input.precision(12);
    // cct reads a third coordinate as the height, given here as 0.
    input << lat << " " << lon << " 0\n";
    const ox::test::ProgramResult r = ox::test::RunProgram({"cct", "-d", "9", operation}, input.str());
    if (r.status != 0) return false;
    std::istringstream out(r.out);
    // If the output does not begin with two numbers, the extraction fails and the result is false,
    // just as with a bad exit status. The test with uncovered points relies on this.
    return bool(out >> *outLat >> *outLon);
  }
};

TEST_F(TransformTest, CodesComeFromTheProjectionDatabase) {
  ASSERT_GT(TransformationUtil::c_factoryCodeCount, 0u);
  std::set<LONG> seen;
  for (size_t i = 0; i < TransformationUtil::c_factoryCodeCount; ++i) {
    const LONG code = TransformationUtil::c_factoryCodes[i];
    EXPECT_GE(code, 1055);
    EXPECT_LE(code, 108473);
    // insert reports through second whether the code was new, so a repeated code fails with its
    // number.
    EXPECT_TRUE(seen.insert(code).second) << "twice: " << code;
  }
  EXPECT_TRUE(seen.count(1173)) << "NAD27 to WGS 84 (4)";
  EXPECT_TRUE(seen.count(1133)) << "ED50 to WGS 84 (1)";
  EXPECT_FALSE(seen.count(16031)) << "a map projection, not a transformation";
}

// One catalogue entry serves both ways. The name always finds EPSG:1173, and the system given as
// from decides: NAD27, its own source, means forward, while WGS 84 means reverse.
TEST_F(TransformTest, LookupByNameGivesTheDirectionFromTheFromSystem) {
  CComPtr<ISpatialReference> nad27 = System(4267), wgs84 = System(4326);
  struct Case {
    ISpatialReference* from;
    veskTransformDirection direction;
  } cases[] = {{nad27, veskTransformForward}, {wgs84, veskTransformReverse}};
  for (const Case& c : cases) {
    IGeoTransformationPtr transformation;
    // Preset to forward, so the WGS 84 case passes only if the lookup really writes the direction.
    veskTransformDirection direction = veskTransformForward;
    CComQIPtr<IGeographicCoordinateSystem> from(c.from);
    ASSERT_EQ(S_OK, TransformationUtil::LookupByName(L"NAD27 to WGS 84 (4)", &transformation, &direction, from));
    ASSERT_TRUE(transformation);
    LONG code = 0;
    transformation->get_FactoryCode(&code);
    EXPECT_EQ(1173, code);
    EXPECT_EQ(c.direction, direction);
  }
  IGeoTransformationPtr none;
  // A name that is not found is no error: the result is S_OK with a null pointer, so callers have
  // to test the pointer. Direction and from system may both be null.
  EXPECT_EQ(S_OK, TransformationUtil::LookupByName(L"nad27 to wgs 84 (4)", &none, nullptr, nullptr));
  EXPECT_FALSE(none) << "names compare with case";
  EXPECT_EQ(E_POINTER, TransformationUtil::LookupByName(L"x", nullptr, nullptr, nullptr));
  EXPECT_GT(TransformationUtil::TransformationCount(), 100u);
}

TEST_F(TransformTest, FindGeoTransListsBothOrientationsInNameOrder) {
  CComPtr<ISpatialReference> nad27 = System(4267), wgs84 = System(4326);
  AOArray<IGeoTransformationPtr> found;
  std::vector<veskTransformDirection> directions;
  ASSERT_EQ(S_OK, TransformationUtil::FindGeoTrans(wgs84.p, nad27.p, found, directions, nullptr));
  // The two lists run in parallel: directions[i] tells how found.Element(i) has to be applied.
  ASSERT_EQ(size_t(found.Count()), directions.size());
  ASSERT_GT(found.Count(), 1);
  std::vector<std::wstring> names;
  bool has1173 = false;
  for (long i = 0; i < found.Count(); ++i) {
    IGeoTransformationPtr t = found.Element(i);
    names.push_back(NameOf(t));
    ISpatialReferencePtr from, to;
    t->GetSpatialReferences(&from, &to);
    // The request goes from WGS 84 to NAD27. An entry whose own source is WGS 84 fits as it stands
    // and is forward; one catalogued the other way round has to be reverse.
    EXPECT_EQ(NameOf(from) == NameOf(wgs84) ? veskTransformForward : veskTransformReverse, directions[size_t(i)]);
    LONG code = 0;
    t->get_FactoryCode(&code);
    if (code == 1173) {
      has1173 = true;
      EXPECT_EQ(veskTransformReverse, directions[size_t(i)]) << "catalogued from NAD27";
    }
  }
  EXPECT_TRUE(has1173);
  // std::is_sorted compares the wide strings character by character, so the expected order takes
  // case into account.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Both lists are still filled from the call above; an unknown system must empty them and not
  // leave the old matches behind.
  EXPECT_EQ(E_FAIL, TransformationUtil::FindGeoTrans(std::wstring(L"No such system"), NameOf(wgs84), found, directions,
                                                     nullptr));
  EXPECT_EQ(0, found.Count());
  EXPECT_TRUE(directions.empty());
  // The cast picks the overload for spatial references, since FindGeoTrans also accepts names.
  EXPECT_EQ(E_POINTER, TransformationUtil::FindGeoTrans(static_cast<ISpatialReference*>(nullptr), wgs84.p, found,
                                                        directions, nullptr));
}

TEST_F(TransformTest, PointsAgreeWithCctOnEpsgOperations) {
  struct Case {
    const wchar_t* name;
    const char* operation;
    double lat, lon;
  } cases[] = {
      {L"NAD27 to WGS 84 (4)", "EPSG:1173", 40.0, -100.0},
      {L"NAD27 to WGS 84 (4)", "EPSG:1173", 47.6062, -122.3321},
      {L"ED50 to WGS 84 (1)", "EPSG:1133", 52.0, 5.0},
      {L"ED50 to WGS 84 (1)", "EPSG:1133", 40.4168, -3.7038},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    double lat = 0, lon = 0;
    ASSERT_TRUE(Cct(c.operation, c.lat, c.lon, &lat, &lon)) << "cct (package proj-bin)";
    IGeoTransformationPtr transformation;
    ASSERT_EQ(S_OK, TransformationUtil::LookupByName(c.name, &transformation, nullptr, nullptr));
    ASSERT_TRUE(transformation);
    // Transform takes x as longitude and y as latitude, the reverse of the order in which cct
    // reads and prints these operations.
    double x = c.lon, y = c.lat;
    EXPECT_EQ(S_OK, TransformationUtil::Transform(x, y, transformation, veskTransformForward, nullptr, nullptr));
    // 1e-8 degrees are about a millimetre on the ground.
    EXPECT_NEAR(lon, x, 1e-8);
    EXPECT_NEAR(lat, y, 1e-8);
    // x and y already hold the moved point, so this is the way back. Only these two values pass
    // between the calls, not a height the forward shift may produce, and the tolerance is ten
    // times wider.
    EXPECT_EQ(S_OK, TransformationUtil::Transform(x, y, transformation, veskTransformReverse, nullptr, nullptr));
    EXPECT_NEAR(c.lon, x, 1e-7);
    EXPECT_NEAR(c.lat, y, 1e-7);
  }
}

TEST_F(TransformTest, ProjectedPointsAreUnprojectedTransformedAndProjected) {
  // NAD27 / UTM 14N to WGS 84 / UTM 14N through EPSG:1173; the oracle is
  // cct on the same chain written as a pipeline.
  CComQIPtr<IProjectedCoordinateSystem> from(System(26714)), to(System(32614));
  ASSERT_TRUE(from && to);
  IGeoTransformationPtr transformation;
  ASSERT_EQ(S_OK, TransformationUtil::LookupByName(L"NAD27 to WGS 84 (4)", &transformation, nullptr, nullptr));
  // The chain undoes the UTM projection on the Clarke 1866 ellipsoid, goes to geocentric
  // coordinates, shifts by -8, 160 and 176 metres, returns to latitude and longitude on WGS 84 and
  // projects again. push and pop save the height before the shift and restore it after.
  const std::string pipeline =
      "+proj=pipeline +step +inv +proj=utm +zone=14 +ellps=clrk66 +step +proj=push +v_3 "
      "+step +proj=cart +ellps=clrk66 +step +proj=helmert +x=-8 +y=160 +z=176 "
      "+step +inv +proj=cart +ellps=WGS84 +step +proj=pop +v_3 +step +proj=utm +zone=14 +ellps=WGS84";
  std::vector<std::string> argv{"cct", "-d", "4"};
  std::istringstream words(pipeline);
  // cct expects every word of the pipeline as an argument of its own, so the text is split at its
  // blanks.
  for (std::string w; words >> w;) argv.push_back(w);
  const ox::test::ProgramResult r = ox::test::RunProgram(argv, "500000 4427757 0\n");
  ASSERT_EQ(0, r.status) << r.err;
  std::istringstream out(r.out);
  double east = 0, north = 0;
  ASSERT_TRUE(out >> east >> north);
  CComPtr<IPoint> point = Make<IPoint>(CLSID_Point);
  point->PutCoords(500000, 4427757);
  // The point is changed in place. The two projected systems are what make the call unproject
  // before the shift and project after it.
  EXPECT_EQ(S_OK, TransformationUtil::Transform(point, transformation, veskTransformForward, from, to));
  double x = 0, y = 0;
  point->QueryCoords(&x, &y);
  // The coordinates are metres here, so 1e-3 is a millimetre.
  EXPECT_NEAR(east, x, 1e-3);
  EXPECT_NEAR(north, y, 1e-3);
  // Nothing to do: the coordinates stay.
  double a = 1.5, b = 2.5;
  // Without a transformation and without systems the call succeeds, and the exact comparison shows
  // that the values were not even rounded.
  EXPECT_EQ(S_OK, TransformationUtil::Transform(a, b, nullptr, veskTransformForward, nullptr, nullptr));
  EXPECT_EQ(1.5, a);
  EXPECT_EQ(2.5, b);
  EXPECT_EQ(E_POINTER, TransformationUtil::Transform(nullptr, nullptr, veskTransformForward, nullptr, nullptr));
}

// A point the grid does not cover (cct says so too) fails and keeps its
// coordinates, on a point, on a coordinate pair and as a corner of a domain;
// a projection after the failed step does not hide the failure.
TEST_F(TransformTest, APointTheTransformationCannotMoveFailsAndStaysAsItWas) {
  OX_REQUIRE_PROGRAM("cct");
  IGeoTransformationPtr transformation;
  ASSERT_EQ(S_OK, TransformationUtil::LookupByName(L"NZGD49 to NZGD2000 (3)", &transformation, nullptr, nullptr));
  ASSERT_TRUE(transformation);
  double lat = 0, lon = 0;
  // A point inside the grid has to work first. It proves that cct runs and has the grid, so a
  // later false from Cct means the point and not the setup.
  ASSERT_TRUE(Cct("EPSG:1568", -41, 174, &lat, &lon)) << "cct (package proj-bin)";
  double x = 174, y = -41;
  ASSERT_EQ(S_OK, TransformationUtil::Transform(x, y, transformation, veskTransformForward, nullptr, nullptr));
  EXPECT_NEAR(lon, x, 1e-8);
  EXPECT_NEAR(lat, y, 1e-8);

  CComQIPtr<IProjectedCoordinateSystem> utm(System(2193));  // NZGD2000 / New Zealand Transverse Mercator
  ASSERT_TRUE(utm);
  // The third case repeats the second with a projected target: projecting the unmoved point could
  // succeed by itself, and the call must still report the failure of the shift.
  struct Case {
    double lat, lon;
    IProjectedCoordinateSystem* to;
  } cases[] = {{45.5, -75.25, nullptr}, {-44, -176.5, nullptr}, {-44, -176.5, utm}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon));
    EXPECT_FALSE(Cct("EPSG:1568", c.lat, c.lon, &lat, &lon)) << "cct moved it";
    double px = c.lon, py = c.lat;
    EXPECT_TRUE(FAILED(TransformationUtil::Transform(px, py, transformation, veskTransformForward, nullptr, c.to)));
    // Exact equality is meant: on failure the input has to come back untouched, not merely close
    // to it.
    EXPECT_EQ(c.lon, px);
    EXPECT_EQ(c.lat, py);
    CComPtr<IPoint> point = Make<IPoint>(CLSID_Point);
    point->PutCoords(c.lon, c.lat);
    EXPECT_TRUE(FAILED(TransformationUtil::Transform(point, transformation, veskTransformForward, nullptr, c.to)));
    point->QueryCoords(&px, &py);
    EXPECT_EQ(c.lon, px);
    EXPECT_EQ(c.lat, py);
  }

  // The whole earth's corners lie outside the grid: the domain is not set.
  CComPtr<ISpatialReference> target = System(4167);
  // A domain unlike the whole earth is set beforehand, so that any overwriting by the failed call
  // would show.
  ASSERT_EQ(S_OK, target->SetDomain(100, 200, -60, -20));
  double before[4], after[4];
  target->GetDomain(&before[0], &before[1], &before[2], &before[3]);
  // With no source reference the corners come from the whole earth, and one corner that cannot be
  // moved is enough to fail the call.
  EXPECT_TRUE(FAILED(OxGpUtils::SetXYDomain(target, nullptr, transformation, veskTransformForward)));
  target->GetDomain(&after[0], &after[1], &after[2], &after[3]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], after[i]) << i;
}

// A transformation whose grid is not installed cannot move any point; it says
// which grid it needs, as PROJ's projinfo names it.
TEST_F(TransformTest, ATransformationWithoutItsGridNamesTheGrid) {
  OX_REQUIRE_PROGRAM("projinfo");
  const ox::test::ProgramResult info = ox::test::RunProgram({"projinfo", "-k", "operation", "EPSG:1241"});
  const size_t at = info.out.find("Grid ");
  const size_t end = info.out.find(" needed but not found");
  // Without this message from projinfo the missing-grid case cannot be produced on this machine,
  // so the test is skipped and not failed.
  if (at == std::string::npos || end == std::string::npos) GTEST_SKIP() << "the grid of EPSG:1241 is installed";
  // The name stands between the two phrases; 5 is the length of "Grid " with its blank.
  const std::string grid = info.out.substr(at + 5, end - at - 5);
  IGeoTransformationPtr transformation;
  ASSERT_EQ(S_OK, TransformationUtil::LookupByName(L"NAD27 to NAD83 (1)", &transformation, nullptr, nullptr));
  ASSERT_TRUE(transformation);
  double x = -100, y = 40;
  // Clears the thread's error object, so that the one read below must come from this call.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            TransformationUtil::Transform(x, y, transformation, veskTransformForward, nullptr, nullptr));
  EXPECT_EQ(-100, x);
  EXPECT_EQ(40, y);
  CComPtr<IErrorInfo> error;
  // GetErrorInfo answers S_FALSE when no error object is set, so S_OK already shows that the
  // failed call left a description.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &error));
  CComBSTR description;
  error->GetDescription(&description);
  EXPECT_NE(std::string::npos, Narrow(Text(description)).find(grid)) << Narrow(Text(description));
}

TEST_F(TransformTest, CoordinateSystemsOfReferencesAndNames) {
  CComPtr<ISpatialReference> utm = System(32614), wgs84 = System(4326);
  IGeographicCoordinateSystemPtr gcs;
  IProjectedCoordinateSystemPtr pcs;
  ASSERT_EQ(S_OK, TransformationUtil::GetCoordinateSystems(utm, &gcs, &pcs));
  ASSERT_TRUE(gcs && pcs);
  EXPECT_TRUE(TransformationUtil::NameEqual(gcs, IGeographicCoordinateSystemPtr(wgs84.p)));
  // The pointers still hold the systems of the UTM reference. For a geographic reference the
  // projected one must come back null, or a caller would go on with the previous system.
  ASSERT_EQ(S_OK, TransformationUtil::GetCoordinateSystems(wgs84, &gcs, &pcs));
  EXPECT_FALSE(pcs);
  EXPECT_TRUE(gcs);
  // A null reference is accepted, and so is a null out pointer for a part the caller does not
  // want.
  EXPECT_EQ(S_OK, TransformationUtil::GetCoordinateSystems(nullptr, nullptr, &pcs));
  // A null system is equal to nothing, and the comparison must not read through it.
  EXPECT_FALSE(TransformationUtil::NameEqual(nullptr, gcs));
  EXPECT_FALSE(TransformationUtil::NameEqual(gcs, IGeographicCoordinateSystemPtr(System(4267).p)));
}

TEST_F(TransformTest, XYDomainOfAReferenceFromAnotherOrTheWholeEarth) {
  CComPtr<ISpatialReference> target = System(4326);
  ASSERT_EQ(S_OK, OxGpUtils::SetXYDomain(target, nullptr, nullptr, veskTransformForward));
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  target->GetDomain(&xMin, &xMax, &yMin, &yMax);
  // Without a source reference or transformation the whole earth is used: the longitudes are
  // exact, while the latitudes have to reach the poles but may go beyond them.
  EXPECT_EQ(-180, xMin);
  EXPECT_EQ(180, xMax);
  EXPECT_LE(yMin, -90);
  EXPECT_GE(yMax, 90);
  EXPECT_FALSE(OxGpUtils::IsXYDomainEmpty(target));
  // A missing reference counts as having an empty domain, so callers need no null test of their
  // own.
  EXPECT_TRUE(OxGpUtils::IsXYDomainEmpty(nullptr));
  EXPECT_EQ(E_POINTER, OxGpUtils::SetXYDomain(nullptr, nullptr, nullptr, veskTransformForward));
}

}  // namespace

// The platform's predefined set is walked after the code table: every member
// the code table left out (deprecated operations, other authorities) is
// catalogued too, and a name the table already gave keeps its first object.
TEST_F(TransformTest, ThePlatformsPredefinedSetIsCataloguedAfterTheCodeTable) {
  CComPtr<ISpatialReferenceFactory2> factory = Make<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
  CComPtr<ISet> predefined;
  ASSERT_EQ(S_OK, factory->CreatePredefinedGeographicTransformations(&predefined));
  std::set<LONG> tableCodes(TransformationUtil::c_factoryCodes,
                            TransformationUtil::c_factoryCodes + TransformationUtil::c_factoryCodeCount);
  TransformationUtil::UpdateMaps(nullptr);
  size_t outsideTable = 0;
  predefined->Reset();
  // Releasing member in the loop's step empties the pointer before its address goes to Next again;
  // the loop ends when Next fails or delivers nothing.
  for (CComPtr<IUnknown> member; predefined->Next(&member) == S_OK && member; member.Release()) {
    CComQIPtr<IGeoTransformation> transformation(member);
    ASSERT_TRUE(transformation);
    IGeoTransformationPtr found;
    ASSERT_EQ(S_OK, TransformationUtil::LookupByName(NameOf(transformation), &found, nullptr, nullptr));
    // The test asks that some object is found under the name, not that it has the same code, since
    // an earlier entry with that name keeps its place.
    EXPECT_TRUE(found) << Narrow(NameOf(transformation));
    LONG code = 0;
    transformation->get_FactoryCode(&code);
    if (!tableCodes.count(code)) ++outsideTable;
  }
  // Keeps the loop from passing for no reason: if every predefined code were in the table as well,
  // the lookups would say nothing about the second source.
  EXPECT_GT(outsideTable, 0u) << "the set holds nothing the table lacks: the test shows nothing";
}
