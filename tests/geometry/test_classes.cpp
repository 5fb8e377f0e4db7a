// Every class of the server is created by class identifier and answers the
// interfaces of its kind only.
#include "geometry_test_util.h"

#include <cstring>
#include <string>

namespace {

struct ClassCase {
  // Also the text the registration test expects: it is the class's description and the last part
  // of its ProgID, so a changed name changes the registry keys that are looked up.
  const char* name;
  const CLSID* clsid;
  const IID* answers;
  // An interface of a neighbouring kind, chosen to catch a class that answers too much; a ring,
  // for example, has points but no parts.
  const IID* refuses;  // null: nothing checked
};

const ClassCase kClasses[] = {
    {"Point", &CLSID_Point, &IID_IPoint, &IID_IPointCollection},
    {"Multipoint", &CLSID_Multipoint, &IID_IPointCollection, &IID_ICurve},
    {"Line", &CLSID_Line, &IID_ILine, &IID_IPointCollection},
    {"Path", &CLSID_Path, &IID_IPath, &IID_IArea},
    {"Ring", &CLSID_Ring, &IID_IRing, &IID_IGeometryCollection},
    {"Polyline", &CLSID_Polyline, &IID_IPolyline3, &IID_IArea},
    {"Polygon", &CLSID_Polygon, &IID_IPolygon2, &IID_IPolyline},
    {"Envelope", &CLSID_Envelope, &IID_IEnvelope, &IID_IPointCollection},
    {"GeometryEnvironment", &CLSID_GeometryEnvironment, &IID_IGeometryEnvironment3, &IID_IGeometry},
    {"SpatialReferenceEnvironment", &CLSID_SpatialReferenceEnvironment, &IID_ISpatialReferenceFactory3, &IID_IGeometry},
    {"GeographicCoordinateSystem", &CLSID_GeographicCoordinateSystem, &IID_IGeographicCoordinateSystem,
     &IID_IProjectedCoordinateSystem},
    {"ProjectedCoordinateSystem", &CLSID_ProjectedCoordinateSystem, &IID_IProjectedCoordinateSystem2,
     &IID_IGeographicCoordinateSystem},
    {"UnknownCoordinateSystem", &CLSID_UnknownCoordinateSystem, &IID_IUnknownCoordinateSystem,
     &IID_IGeographicCoordinateSystem},
    {"EnumVertex", &CLSID_EnumVertex, &IID_IEnumVertex, nullptr},
    {"EnumSegment", &CLSID_EnumSegment, &IID_IEnumSegment, nullptr},
    {"EnumCurve", &CLSID_EnumCurve, &IID_IEnumCurve, nullptr},
    {"AffineTransformation2D", &CLSID_AffineTransformation2D, &IID_IAffineTransformation2D, &IID_IGeometry},
};

class Classes : public GeometryTest {};

TEST_F(Classes, EveryClassIsCreatedByItsIdentifier) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    CComPtr<IUnknown> unk;
    // Stops the test on failure, because the pointer is used directly below.
    ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              S_OK);
    // Can hold any interface, since every COM interface begins with the three methods of IUnknown
    // and can be released through them.
    CComPtr<IUnknown> answered;
    EXPECT_EQ(unk->QueryInterface(*c.answers, reinterpret_cast<void**>(&answered)), S_OK);
    if (c.refuses) {
      CComPtr<IUnknown> refused;
      EXPECT_EQ(unk->QueryInterface(*c.refuses, reinterpret_cast<void**>(&refused)), E_NOINTERFACE);
    }
    // Identity: IUnknown through any interface is one pointer.
    CComPtr<IUnknown> again;
    ASSERT_EQ(answered->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again.p, unk.p);
  }
}

// A text value of a key under HKEY_CLASSES_ROOT ("" when missing).
std::wstring ClassesRootText(const std::wstring& key, const wchar_t* value = nullptr) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return L"";
  // Zero-filled, so that a shorter value stored without its terminator still ends. The size is
  // passed in bytes, not characters, and a value that does not fit fails the query and comes back
  // as "".
  wchar_t buf[256] = {};
  DWORD type = 0, size = sizeof buf;
  LONG rc = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
  // Closed before the result is judged, so the key is released whether or not the value was found.
  // A null value name reads the key's default value.
  RegCloseKey(h);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(buf) : L"";
}

// Registration writes each class's identity: ProgID and version-independent
// ProgID both ways, description, library and threading model.
TEST_F(Classes, RegistrationWritesEachClasssIdentity) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    wchar_t guid[64];
    // A GUID in braces takes 38 characters and a terminator, so 64 are enough.
    StringFromGUID2(*c.clsid, guid, 64);
    // Widens character by character, which is correct only while the names in the table are plain
    // ASCII.
    const std::wstring name(c.name, c.name + std::strlen(c.name));
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + guid;
    const std::wstring progId = L"veskGeometry." + name;
    EXPECT_EQ(name, ClassesRootText(clsidKey));
    EXPECT_EQ(progId + L".1", ClassesRootText(clsidKey + L"\\ProgID"));
    EXPECT_EQ(progId, ClassesRootText(clsidKey + L"\\VersionIndependentProgID"));
    EXPECT_EQ(L"Apartment", ClassesRootText(clsidKey + L"\\InprocServer32", L"ThreadingModel"));
    // Only the file name is looked for, because the directory depends on where the server was
    // registered from.
    EXPECT_NE(std::wstring::npos, ClassesRootText(clsidKey + L"\\InprocServer32").find(L"veskGeometry.so"));
    EXPECT_EQ(guid, ClassesRootText(progId + L"\\CLSID"));
    EXPECT_EQ(progId + L".1", ClassesRootText(progId + L"\\CurVer"));
    EXPECT_EQ(guid, ClassesRootText(progId + L".1\\CLSID"));
  }
}

TEST_F(Classes, GeometriesReportTheirKindAndStartEmpty) {
  struct Kind {
    const CLSID* clsid;
    veskGeometryType type;
    // Not the same as having an area: a ring is a closed curve with dimension 1, while polygon and
    // envelope have 2.
    veskGeometryDimension dim;
  } kinds[] = {
      {&CLSID_Point, veskGeometryPoint, veskGeometry0Dimension},
      {&CLSID_Multipoint, veskGeometryMultipoint, veskGeometry0Dimension},
      {&CLSID_Line, veskGeometryLine, veskGeometry1Dimension},
      {&CLSID_Path, veskGeometryPath, veskGeometry1Dimension},
      {&CLSID_Ring, veskGeometryRing, veskGeometry1Dimension},
      {&CLSID_Polyline, veskGeometryPolyline, veskGeometry1Dimension},
      {&CLSID_Polygon, veskGeometryPolygon, veskGeometry2Dimension},
      {&CLSID_Envelope, veskGeometryEnvelope, veskGeometry2Dimension},
  };
  for (const Kind& k : kinds) {
    auto g = Create<IGeometry>(*k.clsid);
    veskGeometryType t;
    veskGeometryDimension d;
    ASSERT_EQ(g->get_GeometryType(&t), S_OK);
    ASSERT_EQ(g->get_Dimension(&d), S_OK);
    EXPECT_EQ(t, k.type);
    EXPECT_EQ(d, k.dim);
    EXPECT_TRUE(IsEmpty(g));
    CComPtr<ISpatialReference> sr;
    // A new geometry has no reference, and that is no error: the call succeeds and leaves the
    // pointer null.
    EXPECT_EQ(g->get_SpatialReference(&sr), S_OK);
    EXPECT_FALSE(sr);
  }
}

TEST_F(Classes, GeometryEnvironmentKeepsItsSettings) {
  auto env = Create<IGeometryEnvironment3>(CLSID_GeometryEnvironment);
  // Starts as the opposite of the value set next, so the getter must really write VARIANT_FALSE.
  VARIANT_BOOL v = VARIANT_TRUE;
  ASSERT_EQ(env->put_UseAlternativeTopoOps(VARIANT_FALSE), S_OK);
  ASSERT_EQ(env->get_UseAlternativeTopoOps(&v), S_OK);
  EXPECT_EQ(v, VARIANT_FALSE);
  // The flag setter sits in slot 14 (the three of IUnknown counted).
  using Setter = HRESULT (*)(IGeometryEnvironment3*, VARIANT_BOOL);
  // A COM interface pointer points to a pointer to its method table. Counting from zero, the
  // methods of IUnknown take entries 0 to 2, and slot 14 is entry 13.
  void** vtable = *reinterpret_cast<void***>(env.p);
  auto setter = reinterpret_cast<Setter>(vtable[13]);
  // Called with the object as an explicit first argument. Reading the flag back through the normal
  // getter shows that this entry is the setter; a method added or moved ahead of it in the
  // interface would break callers bound to the slot.
  ASSERT_EQ(setter(env, VARIANT_TRUE), S_OK);
  ASSERT_EQ(env->get_UseAlternativeTopoOps(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
}

}  // namespace
