// OxvaraProduct's classes created by class identifier, as the tools create them.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxtest.h>

#include <OxvaraProduct.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Registers the product's server and the platform's geometry.
// Returns whether points and spatial references can be created.
bool RegisterServers() {
  // A function-local static, so the lambda runs once per process, on the first call, and later
  // calls return the remembered result. A failure to register OxvaraProduct is therefore reported
  // only in the test that calls first, and the returned value speaks for the geometry server
  // alone.
  static const bool s_geometry = [] {
    EXPECT_EQ(S_OK, ox::test::RegisterServer("OxvaraProduct"));
    return ox::test::RegisterServer("veskGeometry") == S_OK;
  }();
  return s_geometry;
}

// A macro and not a function, because a failed ASSERT_TRUE returns only from the function it
// stands in. Expanded in the test body, it ends the test itself.
#define NEEDS_GEOMETRY() ASSERT_TRUE(RegisterServers()) << "veskGeometry cannot be registered"

// Creates an object and hands back an owning pointer, which is null when creation failed. It
// reports with EXPECT because ASSERT cannot be used in a function that returns a value, so callers
// check the pointer themselves before they use it.
template <class I>
CComPtr<I> Create(const CLSID& clsid) {
  RegisterServers();
  CComPtr<I> p;
  EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(I), reinterpret_cast<void**>(&p)));
  return p;
}

// Takes (and clears) the thread's error description.
std::wstring TakeError() {
  // GetErrorInfo hands the error object over and clears it from the thread. A second call without
  // a new failure in between gives the empty string, as does an error without a description.
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return L"";
  CComBSTR text;
  info->GetDescription(&text);
  return text.m_str ? std::wstring(text.m_str) : L"";
}

// Reads the coordinate's text through get_Text. A failed call is reported but does not stop the
// test, and a null string comes back as an empty one, so use get_Text directly where that
// difference matters.
std::wstring Text(ICoordinate* c) {
  CComBSTR t;
  EXPECT_EQ(S_OK, c->get_Text(&t));
  return t.m_str ? std::wstring(t.m_str) : L"";
}

// Cuts each wide character down to a char, which keeps ASCII only. That is enough for the
// coordinate texts and messages printed here.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Looks a geographic system up by its code, such as 4326 for WGS 1984 or 4267 for NAD27. The
// result is null when the factory or the system cannot be created, so callers assert on it.
CComPtr<IGeographicCoordinateSystem> Gcs(LONG code) {
  auto factory = Create<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<IGeographicCoordinateSystem> gcs;
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateGeographicCoordinateSystem(code, &gcs));
  }
  return gcs;
}

// Takes longitude first, as x, and latitude second, as y. The point is given no spatial reference
// here; tests that need one set it afterwards.
CComPtr<IPoint> Point(double lon, double lat) {
  auto p = Create<IPoint>(CLSID_Point);
  if (p) {
    EXPECT_EQ(S_OK, p->PutCoords(lon, lat));
  }
  return p;
}

CComVariant Str(const wchar_t* s) { return CComVariant(s); }

// ---------------------------------------------------------------------------

TEST(ProductServer, EveryClassIsCreatedByItsIdentifier) {
  RegisterServers();
  const CLSID* coordinates[] = {&CLSID_DDCoordinate, &CLSID_DMSCoordinate, &CLSID_UTMCoordinate, &CLSID_MGRSCoordinate,
                                &CLSID_USNGCoordinate};
  for (const CLSID* c : coordinates) {
    auto coordinate = Create<ICoordinate>(*c);
    ASSERT_TRUE(coordinate);
    CComQIPtr<ISupportErrorInfo> sei(coordinate);
    ASSERT_TRUE(sei);
    EXPECT_EQ(S_OK, sei->InterfaceSupportsErrorInfo(IID_ICoordinate));
  }
  EXPECT_TRUE(Create<ICoordinateTool>(CLSID_CoordinateTool));
  auto env = Create<IOXSettings>(CLSID_OxvaraEnvironment);
  ASSERT_TRUE(env);
  CComQIPtr<IGeneralSettings> general(env);
  EXPECT_TRUE(general);
  CComQIPtr<IExtension> extension(env);
  EXPECT_TRUE(extension);

  CLSID byProgId{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(L"OxvaraProduct.CoordinateTool", &byProgId));
  EXPECT_TRUE(byProgId == CLSID_CoordinateTool);
}

TEST(ProductServer, UnregisteringRemovesEveryClassAndRegisteringRestoresThem) {
  RegisterServers();
  std::string file = ox::test::BinDir() + "/OxvaraProduct.so";
  HMODULE module = LoadLibraryW(std::wstring(file.begin(), file.end()).c_str());
  ASSERT_NE(nullptr, module);
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  ASSERT_TRUE(unreg && reg);
  const CLSID* classes[] = {&CLSID_DDCoordinate,     &CLSID_DMSCoordinate,  &CLSID_UTMCoordinate,
                            &CLSID_MGRSCoordinate,   &CLSID_USNGCoordinate, &CLSID_CoordinateTool,
                            &CLSID_OxvaraEnvironment};
  // From here until the classes are registered again the checks are EXPECTs, so that a failure
  // cannot leave the test early with the server still unregistered.
  EXPECT_EQ(S_OK, unreg());
  for (const CLSID* c : classes) {
    CComPtr<IUnknown> p;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(*c, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&p)));
  }
  CLSID byProgId{};
  EXPECT_TRUE(FAILED(CLSIDFromProgID(L"OxvaraProduct.MGRSCoordinate", &byProgId)));
  // RegisterServers remembers its first result and would not register again. Without this call,
  // later tests in the same process would find none of the classes.
  EXPECT_EQ(S_OK, reg());
  for (const CLSID* c : classes) {
    CComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, CoCreateInstance(*c, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&p)));
  }
  FreeLibrary(module);
}

TEST(ProductServer, StaysLoadedWhileAnObjectLives) {
  RegisterServers();
  std::string file = ox::test::BinDir() + "/OxvaraProduct.so";
  HMODULE module = LoadLibraryW(std::wstring(file.begin(), file.end()).c_str());
  ASSERT_NE(nullptr, module);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_TRUE(canUnload);
  {
    // The inner block bounds the objects' lives: both pointers release at its closing brace, so
    // the server is asked once while they exist and once after they are gone.
    auto tool = Create<ICoordinateTool>(CLSID_CoordinateTool);
    auto env = Create<IOXSettings>(CLSID_OxvaraEnvironment);
    ASSERT_TRUE(tool && env);
    EXPECT_EQ(S_FALSE, canUnload());
  }
  // S_OK needs every object of the server to be released, so one leaked by an earlier test in the
  // same process would also make this fail.
  EXPECT_EQ(S_OK, canUnload());
  FreeLibrary(module);
}

// ---------------------------------------------------------------------------
// Notation classes: read, hold, write.

TEST(ProductCoordinate, ReadAndWriteTheirNotation) {
  struct Row {
    const CLSID* clsid;
    const wchar_t* in;
    double lat, lon;
    const wchar_t* out;
  };
  // The DMS row is 45 + 30/60 + 15/3600 = 45.504167 and -(75 + 20/60 + 30/3600) = -75.341667. A
  // UTM text names a point, but an MGRS or USNG text names a square and is read at its centre:
  // 80468 38526 becomes 580468.5 4538526.5, half a metre south and west of the UTM row, hence its
  // latitude 0.0000045 degrees lower.
  const Row rows[] = {
      {&CLSID_DDCoordinate, L"45.5 -75.25", 45.5, -75.25, L"45.500000N 075.250000W"},
      {&CLSID_DMSCoordinate, L"453015N 0752030W", 45.504166666667, -75.341666666667, L"453015.00N 0752030.00W"},
      {&CLSID_UTMCoordinate, L"18T 580469 4538527", 40.993957365571, -74.043285872630, L"18T 580469 4538527"},
      {&CLSID_MGRSCoordinate, L"18TWL8046838526", 40.993952911409, -74.043291881562, L"18TWL8046838526"},
      {&CLSID_USNGCoordinate, L"18T WL 80468 38526", 40.993952911409, -74.043291881562, L"18T WL 80468 38526"},
      // The centre of the pole's 1 m square (echo ZAH0000000000 | GeoConvert -p 9).
      {&CLSID_MGRSCoordinate, L"ZAH0000000000", 89.99999363103514, 135, L"ZAH0000000000"},
  };
  for (const Row& r : rows) {
    auto c = Create<ICoordinate>(*r.clsid);
    ASSERT_TRUE(c);
    ASSERT_EQ(S_OK, c->put_Text(CComBSTR(r.in))) << Narrow(r.in);
    double x = 0, y = 0;
    // Longitude comes out first and latitude second, the reverse of the order in the texts and in
    // the rows.
    ASSERT_EQ(S_OK, c->GetDecimalDegrees(&x, &y));
    // A tolerance of 1e-9 degrees is about a tenth of a millimetre on the ground, fine enough to
    // tell a square's centre from its corner.
    EXPECT_NEAR(y, r.lat, 1e-9) << Narrow(r.in);
    EXPECT_NEAR(x, r.lon, 1e-9) << Narrow(r.in);
    EXPECT_EQ(Text(c), r.out);
  }
}

// The conversion tool reaches ICoordinate by vtable position; the positions must hold.
template <class F>
F Slot(void* itf, int n) {
  // The first pointer-sized word of a COM object is the address of its method table, and entry n
  // of that table is the method. Entries 0 to 2 belong to IUnknown, so an interface derived
  // straight from it has its own first method at 3. F must spell the method's exact signature with
  // the interface pointer as first argument, since the cast checks nothing.
  return reinterpret_cast<F>((*reinterpret_cast<void***>(itf))[n]);
}

TEST(ProductCoordinate, TheToolsCallsByPositionLandOnTheRightMethods) {
  auto c = Create<ICoordinate>(CLSID_DMSCoordinate);
  ASSERT_TRUE(c);
  // The table must be that of ICoordinate itself, so the pointer is held in exactly that type
  // before its address is read as raw memory.
  ICoordinate* raw = c;
  // Fields 1 to 5 are the latitude's degrees, minutes, seconds, fraction and hemisphere, 6 to 10
  // the same for the longitude, and !!! stands between the two halves and is copied to the output.
  CComBSTR pattern(L"%|1$02| %|2$02| %|3$02|.%|4$|%|5$|!!!%|6$03| %|7$02| %|8$02|.%|9$|%|10$|");
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(ICoordinate*, BSTR)>(raw, 8)(raw, pattern));
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(ICoordinate*, BSTR)>(raw, 4)(raw, CComBSTR(L"453015N 0752030W")));
  // Seconds of 60 are refused. The calls below still expect the values of the first text, so this
  // also shows that a failed write leaves the coordinate as it was.
  EXPECT_TRUE(FAILED(Slot<HRESULT (*)(ICoordinate*, BSTR)>(raw, 4)(raw, CComBSTR(L"453060N 0752030W"))));
  // Clears the description that the refused text left behind, so that it cannot be taken for the
  // result of a later call.
  TakeError();
  double x = 0, y = 0;
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(ICoordinate*, double*, double*)>(raw, 11)(raw, &x, &y));
  EXPECT_NEAR(x, -75.341666666667, 1e-9);
  EXPECT_NEAR(y, 45.504166666667, 1e-9);
  CComBSTR text;
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(ICoordinate*, BSTR*)>(raw, 3)(raw, &text));
  EXPECT_EQ(std::wstring(text.m_str), L"45 30 15.00N!!!075 20 30.00W");
  // 24 and 26 take a geographic system; null means WGS 1984.
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(ICoordinate*, IGeographicCoordinateSystem*)>(raw, 24)(raw, nullptr));
  EXPECT_EQ(S_OK, Slot<HRESULT (*)(ICoordinate*, IGeographicCoordinateSystem*)>(raw, 26)(raw, nullptr));
}

TEST(ProductCoordinate, BadTextFailsNamesTheTextAndKeepsTheHeldCoordinate) {
  struct Row {
    const CLSID* clsid;
    const wchar_t* good;
    const wchar_t* bad;
  };
  // Each bad text breaks one rule of its notation. In the USNG row the digits split 4 and 6 where
  // both halves must be equally long; in the UTM row the northing 9538527 would lie near 86
  // degrees north, far outside band T, which covers 40 to 48.
  const Row rows[] = {
      {&CLSID_DMSCoordinate, L"453015N 0752030W", L"456015N 0752030W"},  // minutes of 60
      {&CLSID_DMSCoordinate, L"453015N 0752030W", L"913015N 0752030W"},  // latitude out of range
      {&CLSID_DDCoordinate, L"45.5 -75.25", L"95.5 -75.25"},
      {&CLSID_MGRSCoordinate, L"18TWL8046838526", L"18TWI8046838526"},  // no row I
      {&CLSID_MGRSCoordinate, L"18TWL8046838526", L""},                 // empty cell
      {&CLSID_USNGCoordinate, L"18T WL 80468 38526", L"18T WL 8046 838526"},
      {&CLSID_UTMCoordinate, L"18T 580469 4538527", L"18T 580469 9538527"},
  };
  for (const Row& r : rows) {
    auto c = Create<ICoordinate>(*r.clsid);
    ASSERT_TRUE(c);
    ASSERT_EQ(S_OK, c->put_Text(CComBSTR(r.good)));
    double x0 = 0, y0 = 0;
    ASSERT_EQ(S_OK, c->GetDecimalDegrees(&x0, &y0));
    HRESULT hr = c->put_Text(CComBSTR(r.bad));
    EXPECT_TRUE(FAILED(hr)) << Narrow(r.bad);
    std::wstring error = TakeError();
    // The message must hold the text between double quotes. For the empty cell that means a pair
    // of quotes with nothing between them.
    EXPECT_NE(error.find(L"\"" + std::wstring(r.bad) + L"\""), std::wstring::npos) << Narrow(error);
    double x = 0, y = 0;
    ASSERT_EQ(S_OK, c->GetDecimalDegrees(&x, &y));
    // Compared exactly and not with a tolerance: after a refused text the coordinate must hold the
    // very same numbers, not ones worked out anew.
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
  }
}

TEST(ProductCoordinate, AnEmptyCoordinateGivesNoLocation) {
  auto c = Create<ICoordinate>(CLSID_MGRSCoordinate);
  ASSERT_TRUE(c);
  VARIANT_BOOL empty = VARIANT_FALSE;
  EXPECT_EQ(S_OK, c->get_IsEmpty(&empty));
  EXPECT_EQ(VARIANT_TRUE, empty);
  double x = 1, y = 1;
  EXPECT_TRUE(FAILED(c->GetDecimalDegrees(&x, &y)));
  CComBSTR text;
  EXPECT_TRUE(FAILED(c->get_Text(&text)));
  EXPECT_EQ(nullptr, text.m_str);
  CComPtr<IPoint> point;
  EXPECT_TRUE(FAILED(c->get_Point(&point)));
  EXPECT_FALSE(point);
}

TEST(ProductCoordinate, PrecisionAndTemplatesShapeTheText) {
  auto mgrs = Create<ICoordinate>(CLSID_MGRSCoordinate);
  ASSERT_TRUE(mgrs);
  ASSERT_EQ(S_OK, mgrs->PutDecimalDegrees(-75.25, 45.5));
  // The precision counts digits for each axis, so 2 leaves two for the easting and two for the
  // northing, a square of one kilometre.
  ASSERT_EQ(S_OK, mgrs->put_Precision(2));
  EXPECT_EQ(Text(mgrs), L"18TVR8038");  // truncated: 480468 -> 80, 5038526.x -> 38
  EXPECT_EQ(E_INVALIDARG, mgrs->put_Precision(12));
  EXPECT_EQ(E_NOTIMPL, mgrs->put_Template(CComBSTR(L"%|1$|!!!%|2$|")));

  auto dd = Create<ICoordinate>(CLSID_DDCoordinate);
  ASSERT_TRUE(dd);
  ASSERT_EQ(S_OK, dd->PutDecimalDegrees(-7.25, 5.05));
  // Fields 1 to 3 are the latitude's whole degrees, fraction and hemisphere, 4 to 6 the
  // longitude's. The widths 02 and 03 pad with zeros, so 5.05 becomes 05 and .050000 with N, and
  // -7.25 becomes 007 and .250000 with W; the sign appears only as the letter.
  ASSERT_EQ(S_OK, dd->put_Template(CComBSTR(L"%|1$02d|.%|2$d|%|3$s|!!!%|4$03d|.%|5$d|%|6$s|")));
  EXPECT_EQ(Text(dd), L"05.050000N!!!007.250000W");

  auto dms = Create<ICoordinate>(CLSID_DMSCoordinate);
  ASSERT_TRUE(dms);
  ASSERT_EQ(S_OK,
            dms->put_Template(CComBSTR(L"%|1$02| %|2$02| %|3$02|.%|4$|%|5$|!!!%|6$03| %|7$02| %|8$02|.%|9$|%|10$|")));
  ASSERT_EQ(S_OK, dms->put_Text(CComBSTR(L"453015N 0752030W")));
  EXPECT_EQ(Text(dms), L"45 30 15.00N!!!075 20 30.00W");
  // The DMS notation fills ten fields, so a template that asks for an eleventh is refused, and the
  // error names the template.
  EXPECT_EQ(E_INVALIDARG, dms->put_Template(CComBSTR(L"%|11$|!!!x")));
  EXPECT_NE(TakeError().find(L"%|11$|!!!x"), std::wstring::npos);
}

TEST(ProductCoordinate, PointsGoInAndOut) {
  NEEDS_GEOMETRY();
  auto wgs84 = Gcs(4326);
  ASSERT_TRUE(wgs84);
  auto utm = Create<ICoordinate>(CLSID_UTMCoordinate);
  ASSERT_TRUE(utm);
  // Both systems are set before the point goes in, and to the same datum, because the coordinate
  // makes no datum transformation between them.
  ASSERT_EQ(S_OK, utm->putref_GeographicCoordinateSystem(wgs84));
  ASSERT_EQ(S_OK, utm->putref_PointCoordinateSystem(wgs84));
  auto p = Point(10, 78);  // Svalbard: zone 33
  ASSERT_EQ(S_OK, p->putref_SpatialReference(wgs84));
  ASSERT_EQ(S_OK, utm->putref_Point(p));
  LONG zone = 0;
  EXPECT_EQ(S_OK, utm->get_Zone(&zone));
  // The plain six-degree rule would give floor((10 + 180) / 6) + 1 = 32. Around Svalbard, in band
  // X, zone 33 is widened to run from 9 to 21 degrees east, so 33 shows that the exception is
  // applied.
  EXPECT_EQ(33, zone);
  EXPECT_EQ(Text(utm).substr(0, 4), L"33X ");

  CComPtr<IPoint> back;
  ASSERT_EQ(S_OK, utm->get_Point(&back));
  double x = 0, y = 0;
  ASSERT_EQ(S_OK, back->QueryCoords(&x, &y));
  // The tolerance is far below a metre, so the point must come back as it was put in and not by
  // way of the rounded UTM text.
  EXPECT_NEAR(x, 10, 1e-12);
  EXPECT_NEAR(y, 78, 1e-12);

  // A new point without coordinates is refused as a bad argument, while a null pointer has an
  // error code of its own.
  CComPtr<IPoint> empty = Create<IPoint>(CLSID_Point);
  EXPECT_EQ(E_INVALIDARG, utm->putref_Point(empty));
  EXPECT_EQ(E_POINTER, utm->putref_Point(nullptr));
}

// One line of an oracle program's answer, split at blanks and tabs.
std::vector<std::string> Words(const ox::test::ProgramResult& r) {
  std::vector<std::string> words;
  std::string w;
  // The blank added at the end flushes the last word when the output has no final newline. Runs of
  // separators make no empty words, and empty output gives an empty list.
  for (char c : r.out + " ") {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

// Grid notations on other datums are reckoned on the datum's ellipsoid: UTM
// positions as PROJ's cs2cs gives them on that ellipsoid; MGRS squares
// lettered as GeoConvert letters the same grid position, with rows ten
// letters on for Clarke 1866, Clarke 1880 and Bessel 1841, whose maps keep
// the older lettering.
TEST(ProductCoordinate, GridNotationsUseTheEllipsoidOfTheirDatum) {
  NEEDS_GEOMETRY();
  OX_REQUIRE_PROGRAM("cs2cs");
  OX_REQUIRE_PROGRAM("GeoConvert");
  struct Case {
    LONG gcs;
    const char* ellps;  // PROJ's parameters of the datum's ellipsoid
    double lat, lon;
    int zone;
    bool old;
    const wchar_t* square;  // zone, band and square, by the lettering rules
  } cases[] = {
      {4267, "+ellps=clrk66", 40.99, -74.04, 18, true, L"18TWA"},           // NAD27
      {4230, "+ellps=intl", 52.0, 5.0, 31, false, L"31UFT"},                // ED50
      {4201, "+a=6378249.145 +rf=293.465", 9.0, 38.7, 37, true, L"37PDV"},  // Adindan
      {4293, "+ellps=bess_nam", -22.5, 17.0, 33, true, L"33KYF"},           // Schwarzeck, south
  };
  const char kRows[] = "ABCDEFGHJKLMNPQRSTUV";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gcs);
    auto gcs = Gcs(c.gcs);
    ASSERT_TRUE(gcs);
    auto point = Point(c.lon, c.lat);
    ASSERT_EQ(S_OK, point->putref_SpatialReference(gcs));

    // The ellipsoid as EPSG gives it (PROJ's own "clrk80" is another Clarke 1880).
    std::vector<std::string> ellipsoid = Words({0, c.ellps, ""});
    // The ellipsoid's parameters are inserted twice, for the geographic side and for the UTM side.
    // Both sides then lie on the same ellipsoid and cs2cs only projects, without any datum shift.
    // A value such as "+a=... +rf=..." has to be split first, as each parameter is an argument of
    // its own.
    std::vector<std::string> argv{"cs2cs", "-f", "%.6f", "+proj=longlat"};
    argv.insert(argv.end(), ellipsoid.begin(), ellipsoid.end());
    argv.insert(argv.end(), {"+to", "+proj=utm", "+zone=" + std::to_string(c.zone)});
    // For the south, UTM adds 10,000,000 m to the northing so that it stays positive. Without this
    // switch the Schwarzeck case would come back negative.
    if (c.lat < 0) argv.push_back("+south");
    argv.insert(argv.end(), ellipsoid.begin(), ellipsoid.end());
    // The input goes in as longitude and then latitude. The first two words of the answer are
    // easting and northing, which is why at least two are required before they are read as
    // numbers.
    std::vector<std::string> en =
        Words(ox::test::RunProgram(argv, std::to_string(c.lon) + " " + std::to_string(c.lat) + "\n"));
    ASSERT_GE(en.size(), 2u) << c.ellps;
    const double easting = std::stod(en[0]), northing = std::stod(en[1]);

    auto grid = Create<ICoordinate>(CLSID_UTMCoordinate);
    ASSERT_EQ(S_OK, grid->putref_GeographicCoordinateSystem(gcs));
    ASSERT_EQ(S_OK, grid->putref_PointCoordinateSystem(gcs));
    ASSERT_EQ(S_OK, grid->putref_Point(point));
    double e = 0, n = 0;
    LONG zone = 0;
    EXPECT_EQ(S_OK, grid->get_Easting(&e));
    EXPECT_EQ(S_OK, grid->get_Northing(&n));
    EXPECT_EQ(S_OK, grid->get_Zone(&zone));
    // One millimetre, so an easting reckoned on another ellipsoid would not pass unnoticed.
    EXPECT_NEAR(easting, e, 1e-3);
    EXPECT_NEAR(northing, n, 1e-3);
    EXPECT_EQ(c.zone, zone);
    // The text reads back to the same place on the same ellipsoid.
    ASSERT_EQ(S_OK, grid->put_Text(CComBSTR(Text(grid).c_str())));
    double x = 0, y = 0;
    EXPECT_EQ(S_OK, grid->GetDecimalDegrees(&x, &y));
    // The UTM text holds whole metres, so reading it back can move the position by about half a
    // metre, near 0.5e-5 degrees of latitude.
    EXPECT_NEAR(c.lon, x, 1e-5);
    EXPECT_NEAR(c.lat, y, 1e-5);

    // GeoConvert letters the grid position on the newer scheme.
    std::vector<std::string> oracle =
        Words(ox::test::RunProgram({"GeoConvert", "-m", "-p", "0"},
                                   std::to_string(c.zone) + (c.lat < 0 ? "s " : "n ") + en[0] + " " + en[1] + "\n"));
    ASSERT_EQ(1u, oracle.size());
    std::string expected = oracle[0];
    // The text is zone digits, band, column, row, so the row letter follows the digits and two
    // letters. For 18TWL that is 2 + 2 = 4, the L.
    const size_t row = std::to_string(c.zone).size() + 2;
    // Moves the row letter ten places on, wrapping at twenty. For NAD27 the oracle's L is number
    // 10, and (10 + 10) % 20 = 0 gives A, so 18TWL becomes 18TWA.
    if (c.old) expected[row] = kRows[(std::strchr(kRows, expected[row]) - kRows + 10) % 20];
    auto mgrs = Create<ICoordinate>(CLSID_MGRSCoordinate);
    ASSERT_EQ(S_OK, mgrs->putref_GeographicCoordinateSystem(gcs));
    ASSERT_EQ(S_OK, mgrs->putref_PointCoordinateSystem(gcs));
    ASSERT_EQ(S_OK, mgrs->putref_Point(point));
    const std::wstring text = Text(mgrs);
    EXPECT_EQ(expected, Narrow(text));
    // Checks zone, band and square once more against the letters written out in the table, so the
    // expectation does not rest only on the shift worked out above.
    EXPECT_EQ(std::wstring(c.square), text.substr(0, row + 1));
    ASSERT_EQ(S_OK, mgrs->put_Text(CComBSTR(text.c_str())));
    EXPECT_EQ(S_OK, mgrs->GetDecimalDegrees(&x, &y));
    EXPECT_NEAR(c.lon, x, 2e-5);  // the centre of the metre square
    EXPECT_NEAR(c.lat, y, 2e-5);
  }
}

TEST(ProductCoordinate, TextsAndPointsShareOneDatum) {
  NEEDS_GEOMETRY();
  auto nad27 = Gcs(4267);
  ASSERT_TRUE(nad27);
  // One grid notation and one in degrees, to show that the rule on datums does not depend on the
  // notation.
  for (const CLSID* clsid : {&CLSID_MGRSCoordinate, &CLSID_DDCoordinate}) {
    auto c = Create<ICoordinate>(*clsid);
    ASSERT_TRUE(c);
    EXPECT_EQ(S_OK, c->putref_GeographicCoordinateSystem(nad27));
    // Points still on WGS 1984: the coordinate makes no datum transformation.
    EXPECT_TRUE(FAILED(c->put_Text(CComBSTR(L"18TWA8075237878"))));
    EXPECT_NE(TakeError().find(L"transformation"), std::wstring::npos);
    EXPECT_EQ(S_OK, c->putref_PointCoordinateSystem(nad27));
    if (*clsid == CLSID_MGRSCoordinate) {
      // The same text that was refused is now read, since points and texts are both on NAD27. The
      // row letter A belongs to the older lettering that this datum uses.
      EXPECT_EQ(S_OK, c->put_Text(CComBSTR(L"18TWA8075237878")));
    } else {
      EXPECT_EQ(S_OK, c->put_Text(CComBSTR(L"45.5 -75.25")));
    }
  }
}

// ---------------------------------------------------------------------------
// CoordinateTool, as the coordinate engine calls it.

TEST(ProductCoordinateTool, ReadsEachNotationIntoAWgs84Point) {
  NEEDS_GEOMETRY();
  struct Row {
    const wchar_t* text;
    LONG code;
    double lat, lon;
  };
  // The DMS notation is also read without a blank between its halves. The 31NAA row lies at the
  // equator: its square has northing 0 and is read at the centre, 0.5 m north, which is
  // 0.000004521 degrees.
  const Row rows[] = {
      {L"453015N 0752030W", oxNotationDMS, 45.504166666667, -75.341666666667},
      {L"453015N0752030W", oxNotationDMS, 45.504166666667, -75.341666666667},
      {L"18T 580469 4538527", oxNotationUTM, 40.993957365571, -74.043285872630},
      {L"18TWL8046838526", oxNotationMGRS, 40.993952911409, -74.043291881562},
      {L"31NAA6602100000", oxNotationMGRS, 0.000004521, 0.000000505},
      {L"45.5 -75.25", oxNotationDD, 45.5, -75.25},
  };
  auto tool = Create<ICoordinateTool>(CLSID_CoordinateTool);
  ASSERT_TRUE(tool);
  for (const Row& r : rows) {
    CComPtr<IPoint> point;
    CComPtr<ISpatialReference> system;
    CComBSTR dms, utm, mgrs;
    ASSERT_EQ(S_OK, tool->ConvertCoordinate(Str(r.text), r.code, Str(L"WGS 1984 (WGS84)"), Str(L"WGS 1984 (WGS84)"),
                                            &point, &system, &dms, &utm, &mgrs))
        << Narrow(r.text);
    ASSERT_TRUE(point);
    double x = 0, y = 0;
    ASSERT_EQ(S_OK, point->QueryCoords(&x, &y));
    EXPECT_NEAR(y, r.lat, 1e-8) << Narrow(r.text);
    EXPECT_NEAR(x, r.lon, 1e-8) << Narrow(r.text);
    EXPECT_TRUE(dms.m_str && utm.m_str && mgrs.m_str);
  }
}

TEST(ProductCoordinateTool, TakesWgs84UnderItsUsualNames) {
  NEEDS_GEOMETRY();
  auto tool = Create<ICoordinateTool>(CLSID_CoordinateTool);
  ASSERT_TRUE(tool);
  // A VARIANT of type VT_ERROR with this code is how Automation passes an optional argument that
  // the caller left out. It must count as WGS 1984, just like an empty VARIANT.
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  const CComVariant datums[] = {Str(L"WGS 1984 (WGS84)"), Str(L"WGS84"), Str(L"D_WGS_1984"),
                                Str(L"wgs 84"),           CComVariant(), missing};
  for (const CComVariant& d : datums) {
    CComPtr<IPoint> point;
    // Only the point is asked for here; null for the remaining outputs must be accepted.
    EXPECT_EQ(S_OK, tool->ConvertCoordinate(Str(L"18TWL8046838526"), oxNotationMGRS, d, d, &point, nullptr, nullptr,
                                            nullptr, nullptr));
    EXPECT_TRUE(point);
  }
  // Other datums are refused and not quietly read as WGS 1984, which would put the point in the
  // wrong place. The error has to name the datum that was given.
  for (const wchar_t* other : {L"WGS 1972", L"North American 1983 (NAD83)", L"ED50"}) {
    CComPtr<IPoint> point;
    EXPECT_EQ(E_INVALIDARG, tool->ConvertCoordinate(Str(L"18TWL8046838526"), oxNotationMGRS, Str(other), Str(other),
                                                    &point, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(point);
    EXPECT_NE(TakeError().find(other), std::wstring::npos);
  }
}

TEST(ProductCoordinateTool, ConvertCoordinateIsTheThirdMethod) {
  NEEDS_GEOMETRY();
  auto tool = Create<ICoordinateTool>(CLSID_CoordinateTool);
  ASSERT_TRUE(tool);
  ICoordinateTool* raw = tool;
  using Convert = HRESULT (*)(ICoordinateTool*, VARIANT, LONG, VARIANT, VARIANT, IPoint**, ISpatialReference**, BSTR*,
                              BSTR*, BSTR*);
  CComVariant text(L"18TWL8046838526"), datum(L"WGS 1984 (WGS84)");
  // Raw pointers are used because the call goes through a plain function pointer. The test owns
  // whatever comes back and must release it by hand.
  IPoint* point = nullptr;
  ISpatialReference* system = nullptr;
  BSTR a = nullptr, b = nullptr, c = nullptr;
  // Three entries of IUnknown and two methods come before it, so the third method of the interface
  // is entry 3 + 2 = 5. Inserting or reordering methods ahead of it would send this call to
  // another function.
  EXPECT_EQ(S_OK, Slot<Convert>(raw, 5)(raw, text, oxNotationMGRS, datum, datum, &point, &system, &a, &b, &c));
  ASSERT_NE(nullptr, point);
  double x = 0, y = 0;
  EXPECT_EQ(S_OK, point->QueryCoords(&x, &y));
  EXPECT_NEAR(y, 40.993952911409, 1e-9);
  point->Release();
  // Release needs an object and so the check for null, while SysFreeString accepts a null string.
  if (system) system->Release();
  SysFreeString(a);
  SysFreeString(b);
  SysFreeString(c);
}

TEST(ProductCoordinateTool, RefusesBadTextAndOtherDatumsWithoutAPoint) {
  NEEDS_GEOMETRY();
  struct Row {
    const wchar_t* text;
    LONG code;
    const wchar_t* datum;
    const wchar_t* named;  // what the error must name
  };
  // In the UTM row each number is plausible by itself, but northing 4000000 lies near 36 degrees
  // north, which is band S and not T. The last row has a good text and a notation code that is
  // refused, so the error must name the code.
  const Row rows[] = {
      {L"456015N 0752030W", oxNotationDMS, L"WGS 1984 (WGS84)", L"\"456015N 0752030W\""},
      {L"", oxNotationMGRS, L"WGS 1984 (WGS84)", L"\"\""},
      {L"18TWI8046838526", oxNotationMGRS, L"WGS 1984 (WGS84)", L"\"18TWI8046838526\""},
      {L"18T 500000 4000000", oxNotationUTM, L"WGS 1984 (WGS84)", L"\"18T 500000 4000000\""},
      {L"18TWL8046838526", oxNotationMGRS, L"North American 1927 (NAD27)", L"\"North American 1927 (NAD27)\""},
      {L"18TWL8046838526", 7, L"WGS 1984 (WGS84)", L"7"},
  };
  auto tool = Create<ICoordinateTool>(CLSID_CoordinateTool);
  ASSERT_TRUE(tool);
  for (const Row& r : rows) {
    CComPtr<IPoint> point;
    CComPtr<ISpatialReference> system;
    CComBSTR dms, utm, mgrs;
    HRESULT hr =
        tool->ConvertCoordinate(Str(r.text), r.code, Str(r.datum), Str(r.datum), &point, &system, &dms, &utm, &mgrs);
    EXPECT_TRUE(FAILED(hr)) << Narrow(r.text);
    // After a failure every output must still be null, so that a caller who overlooks the result
    // code has no half-made answer to use.
    EXPECT_FALSE(point) << Narrow(r.text);
    EXPECT_FALSE(system);
    EXPECT_FALSE(dms.m_str || utm.m_str || mgrs.m_str);
    std::wstring error = TakeError();
    EXPECT_NE(error.find(r.named), std::wstring::npos) << Narrow(error);
  }
}

TEST(ProductCoordinateTool, FormatsAPointInEachNotation) {
  NEEDS_GEOMETRY();
  auto tool = Create<ICoordinateTool>(CLSID_CoordinateTool);
  ASSERT_TRUE(tool);
  auto p = Point(-75.25, 45.5);
  struct Row {
    LONG code;
    LONG precision;
    const wchar_t* text;
  };
  // The meaning of the precision depends on the notation: digits for each axis in MGRS and USNG,
  // decimals of the degree in DD. For MGRS -1 gives the same text as 5. MGRS truncates to the
  // square that holds the point, so the northing 5038526.x ends in 38526, while the UTM text
  // rounds it to 5038527.
  const Row rows[] = {{oxNotationMGRS, 5, L"18TVR8046838526"}, {oxNotationMGRS, -1, L"18TVR8046838526"},
                      {oxNotationUSNG, 1, L"18T VR 8 3"},      {oxNotationUTM, 0, L"18T 480468 5038527"},
                      {oxNotationDMS, 0, L"453000N 0751500W"}, {oxNotationDD, 2, L"45.50N 075.25W"}};
  for (const Row& r : rows) {
    CComBSTR text;
    ASSERT_EQ(S_OK, tool->FormatCoordinate(p, r.code, CComVariant(), r.precision, &text));
    EXPECT_EQ(std::wstring(text.m_str), r.text);
  }
  CComVariant names;
  ASSERT_EQ(S_OK, tool->get_DatumNames(&names));
  EXPECT_EQ(VT_ARRAY | VT_BSTR, names.vt);
}

// ---------------------------------------------------------------------------
// Settings: HKCU, then HKLM, then the defaults.

class ProductSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterServers();
    Clean();
  }
  void TearDown() override { Clean(); }
  // Removes the whole settings key under both roots. The results are ignored because the key is
  // often not there, and it runs before and after each test so that none sees another's values.
  static void Clean() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteKeyW(root, OX_SETTINGS_KEY);
  }
  // A failed ASSERT in here leaves only this helper. The test goes on and then sees the setting as
  // it was before.
  static void SetDword(HKEY root, const wchar_t* name, DWORD v) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, OX_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
    RegCloseKey(key);
  }
  // The registry wants the size in bytes with the closing null included, so the text "1" counts as
  // two characters times the size of wchar_t.
  static void SetString(HKEY root, const wchar_t* name, const std::wstring& v) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, OX_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                            DWORD((v.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(key);
  }
  // Makes a new settings object on each call, so Logging and Folder ask one that was created after
  // the test wrote its values.
  static CComPtr<IGeneralSettings> General() {
    auto settings = Create<IOXSettings>(CLSID_OxvaraEnvironment);
    CComPtr<IGeneralSettings> general;
    if (settings) {
      EXPECT_EQ(S_OK, settings->get_GeneralSettings(&general));
    }
    return general;
  }
  static bool Logging() {
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(S_OK, General()->get_Logging(&on));
    return on == VARIANT_TRUE;
  }
  static std::wstring Folder() {
    CComBSTR folder;
    EXPECT_EQ(S_OK, General()->get_OutputFolder(&folder));
    return folder.m_str ? std::wstring(folder.m_str) : L"";
  }
};

TEST_F(ProductSettings, DefaultsAreNoLoggingAndTheDocumentsOrCurrentFolder) {
  EXPECT_FALSE(Logging());
  // Works the default out in the same order: the Documents folder under HOME if it exists,
  // otherwise the current folder. The expected value thus depends on the machine the test runs on.
  std::filesystem::path expected = std::filesystem::current_path();
  if (const char* home = std::getenv("HOME");
      home && std::filesystem::is_directory(std::filesystem::path(home) / "Documents"))
    expected = std::filesystem::path(home) / "Documents";
  EXPECT_EQ(Narrow(Folder()), expected.string());
}

TEST_F(ProductSettings, CurrentUserComesBeforeLocalMachine) {
  SetDword(HKEY_LOCAL_MACHINE, OX_SETTINGS_LOGGING, 1);
  EXPECT_TRUE(Logging());
  // The user's 0 must win over the machine's 1. What counts is that a value is present, not that
  // it is true.
  SetDword(HKEY_CURRENT_USER, OX_SETTINGS_LOGGING, 0);
  EXPECT_FALSE(Logging());

  SetString(HKEY_LOCAL_MACHINE, OX_SETTINGS_OUTPUT_FOLDER, L"/srv/oxvara");
  EXPECT_EQ(Folder(), L"/srv/oxvara");
  SetString(HKEY_CURRENT_USER, OX_SETTINGS_OUTPUT_FOLDER, L"/home/someone/out");
  EXPECT_EQ(Folder(), L"/home/someone/out");
}

TEST_F(ProductSettings, ValuesOfTheWrongTypeAreIgnored) {
  SetString(HKEY_CURRENT_USER, OX_SETTINGS_LOGGING, L"1");
  SetDword(HKEY_LOCAL_MACHINE, OX_SETTINGS_LOGGING, 1);
  EXPECT_TRUE(Logging());  // the text in HKCU is skipped, HKLM's number counts
  SetDword(HKEY_CURRENT_USER, OX_SETTINGS_OUTPUT_FOLDER, 7);
  SetString(HKEY_LOCAL_MACHINE, OX_SETTINGS_OUTPUT_FOLDER, L"/srv/oxvara");
  EXPECT_EQ(Folder(), L"/srv/oxvara");
}

TEST_F(ProductSettings, AMissingOutputFolderGivesNoWorkspace) {
  SetString(HKEY_CURRENT_USER, OX_SETTINGS_OUTPUT_FOLDER, L"/nonexistent/oxvara/output");
  CComPtr<IWorkspace> workspace;
  // S_FALSE is a success code, so a check with FAILED would not notice the missing folder. Callers
  // have to look at the pointer or at the exact code.
  EXPECT_EQ(S_FALSE, General()->get_OutputWorkspace(&workspace));
  EXPECT_FALSE(workspace);
}

TEST_F(ProductSettings, AnExistingOutputFolderOpensAsAWorkspace) {
  // Opening a folder as a workspace needs the platform's geodatabase server, which RegisterServers
  // does not register.
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  // The process number in the name keeps test runs at the same time out of each other's folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("oxproduct_out_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  SetString(HKEY_CURRENT_USER, OX_SETTINGS_OUTPUT_FOLDER, dir.wstring());
  CComPtr<IWorkspace> workspace;
  EXPECT_EQ(S_OK, General()->get_OutputWorkspace(&workspace));
  ASSERT_TRUE(workspace);
  CComBSTR path;
  EXPECT_EQ(S_OK, workspace->get_PathName(&path));
  // Both paths are normalised first, so that differences in spelling such as "a/./b" and "a/b" do
  // not count.
  EXPECT_EQ(std::filesystem::path(std::wstring(path.m_str)).lexically_normal(), dir.lexically_normal());
  // Lets go of the workspace before its folder is deleted from under it.
  workspace.Release();
  std::filesystem::remove_all(dir);
}

TEST_F(ProductSettings, TheSettingsObjectIsAnExtension) {
  auto settings = Create<IOXSettings>(CLSID_OxvaraEnvironment);
  CComQIPtr<IExtension> extension(settings);
  ASSERT_TRUE(extension);
  CComBSTR name;
  EXPECT_EQ(S_OK, extension->get_Name(&name));
  EXPECT_EQ(std::wstring(name.m_str), L"OxvaraEnvironment");
  EXPECT_EQ(S_OK, extension->Startup(nullptr));
  EXPECT_EQ(S_OK, extension->Shutdown());
}

}  // namespace
