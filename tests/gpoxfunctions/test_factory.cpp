// The tools library's module and function factory: the ten rows, names
// without regard to case, tools not built yet, the entry points.
#include <GpOxFunctionFactory.h>

#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;
using gpoxtest::Narrow;
using gpoxtest::Text;

struct Row {
  const wchar_t* name;
  const wchar_t* display;
  const wchar_t* category;
  LONG helpContext;
  CLSID clsid;
};

// The factory's table as the geoprocessor sees it (texts from the library's resources).
const Row c_rows[] = {
    {L"ConvertCoordinatesInFile", L"Convert Coordinates In File", L"Coordinate Conversion", 16050001,
     CLSID_ConvertCoordinatesInFile},
    {L"CreateLinks", L"Create Links", L"Links", 16010101, CLSID_CreateLinks},
    {L"LoadOxCatalog", L"Load Catalog", L"Data Management", 16020005, CLSID_LoadOxCatalog},
    {L"RecalculateLinks", L"Recalculate Links", L"Links", 16010102, CLSID_RecalculateLinks},
    {L"TableToEllipse", L"Table To Ellipse", L"Table To Geometry", 16030001, CLSID_TableToEllipse},
    {L"TableToGeodesyLine", L"Table To Geodesy Line", L"Table To Geometry", 16030002, CLSID_TableToGeodesyLine},
    {L"TableToLine", L"Table To Line", L"Table To Geometry", 16030003, CLSID_TableToLine},
    {L"TableToPoint", L"Table To Point", L"Table To Geometry", 16030004, CLSID_TableToPoint},
    {L"TableToPolygon", L"Table To Polygon", L"Table To Geometry", 16030005, CLSID_TableToPolygon},
    {L"TableToPolyline", L"Table To Polyline", L"Table To Geometry", 16030006, CLSID_TableToPolyline},
};

class FactoryTest : public GpoxTest {
 protected:
  // The library's own factory, created by class identifier as the geoprocessor does.
  static CComPtr<IGPFunctionFactory> Factory() { return Make<IGPFunctionFactory>(CLSID_GpOxFunctionFactory); }
};

// The enumerator is walked in step with c_rows, so the order counts as well as the content: a tool
// added to the factory needs its row at the same position here.
TEST_F(FactoryTest, NamesAllTenToolsInTableOrderWithTheirResources) {
  CComPtr<IGPFunctionFactory> factory = Factory();
  ASSERT_TRUE(factory);
  CComPtr<IEnumGPName> names;
  ASSERT_EQ(S_OK, factory->GetFunctionNames(&names));
  ASSERT_TRUE(names);
  names->Reset();
  for (const Row& row : c_rows) {
    // Declared inside the loop so that each pass hands Next an empty smart pointer; taking the
    // address of a CComPtr that still holds an object would trip its assertion or leak a
    // reference.
    CComPtr<IGPName> name;
    ASSERT_EQ(S_OK, names->Next(&name)) << Narrow(row.name);
    CComBSTR n, display, description, category, help;
    name->get_Name(&n);
    name->get_DisplayName(&display);
    name->get_Description(&description);
    name->get_Category(&category);
    EXPECT_EQ(row.name, Text(n));
    EXPECT_EQ(row.display, Text(display));
    // The table holds no description text, so the test asks just that the resource string was
    // found and is not empty.
    EXPECT_FALSE(Text(description).empty()) << Narrow(row.name);
    EXPECT_EQ(row.category, Text(category));
    CComPtr<IGPFunctionFactory> owner;
    name->get_Factory(&owner);
    // IsEqualObject compares the IUnknown of both sides, which is COM's rule for identity; two
    // interface pointers to one object need not be equal as plain pointers.
    EXPECT_TRUE(owner.IsEqualObject(factory)) << Narrow(row.name);
    // Help file and help context belong to IGPFunctionName, so the name object must also answer a
    // query for that interface.
    CComQIPtr<IGPFunctionName> functionName(name);
    ASSERT_TRUE(functionName);
    LONG context = 0;
    functionName->get_HelpFile(&help);
    functionName->get_HelpContext(&context);
    EXPECT_EQ(L"PlentaMain.chm", Text(help));
    EXPECT_EQ(row.helpContext, context);
  }
  CComPtr<IGPName> extra;
  // With the ten rows read, one more Next must not succeed and must leave the pointer null; an
  // eleventh tool without a row would show up here.
  EXPECT_NE(S_OK, names->Next(&extra));
  EXPECT_FALSE(extra);
}

TEST_F(FactoryTest, AliasNameAndClassIdentifier) {
  CComPtr<IGPFunctionFactory> factory = Factory();
  CComBSTR alias, name;
  ASSERT_EQ(S_OK, factory->get_Alias(&alias));
  EXPECT_EQ(L"ox", Text(alias));
  ASSERT_EQ(S_OK, factory->get_Name(&name));
  EXPECT_EQ(L"Oxvara Tools", Text(name));
  CComPtr<IUID> uid;
  ASSERT_EQ(S_OK, factory->get_CLSID(&uid));
  CComVariant value;
  uid->get_Value(&value);
  // The variant's type is asserted first because bstrVal may be read only when the variant really
  // holds a BSTR.
  ASSERT_EQ(VT_BSTR, value.vt);
  EXPECT_STREQ(L"{5F745B45-4710-4786-B81F-64CA9BDF1477}", value.bstrVal);
  // Each getter is expected to check its out pointer and answer E_POINTER instead of writing
  // through null.
  EXPECT_EQ(E_POINTER, factory->get_Alias(nullptr));
  EXPECT_EQ(E_POINTER, factory->get_Name(nullptr));
  EXPECT_EQ(E_POINTER, factory->get_CLSID(nullptr));
  EXPECT_EQ(E_POINTER, factory->GetFunctionNames(nullptr));
  CComQIPtr<IGpOxFunctionFactory> own(factory);
  EXPECT_TRUE(own);
}

// Case is ignored but nothing else is: one letter too many, an empty name or a leading blank all
// miss. A hit returns the table's own spelling, so asking for "tabletoellipse" gives a name object
// that says "TableToEllipse".
TEST_F(FactoryTest, FunctionNamesMatchWithoutRegardToCase) {
  CComPtr<IGPFunctionFactory> factory = Factory();
  struct Case {
    const wchar_t* asked;
    HRESULT hr;
    const wchar_t* found;
  } cases[] = {
      {L"tabletoellipse", S_OK, L"TableToEllipse"},
      {L"CREATELINKS", S_OK, L"CreateLinks"},
      {L"TableToPolyline", S_OK, L"TableToPolyline"},
      {L"TableToPolylines", E_FAIL, nullptr},
      {L"", E_FAIL, nullptr},
      {L" TableToPoint", E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    CComPtr<IGPName> name;
    EXPECT_EQ(c.hr, factory->GetFunctionName(CComBSTR(c.asked), &name)) << Narrow(c.asked);
    // A null found marks a lookup that must fail; the out pointer then has to stay empty, and
    // there is no name left to read.
    if (c.found == nullptr) {
      EXPECT_FALSE(name);
      continue;
    }
    ASSERT_TRUE(name);
    CComBSTR n;
    name->get_Name(&n);
    EXPECT_EQ(c.found, Text(n));
  }
  CComPtr<IGPName> name;
  // A null name is a caller's error and gives E_POINTER, unlike the empty string above, which is a
  // valid question without a match and gives E_FAIL.
  EXPECT_EQ(E_POINTER, factory->GetFunctionName(nullptr, &name));
  EXPECT_EQ(E_POINTER, factory->GetFunctionName(CComBSTR(L"TableToPoint"), nullptr));
}

TEST_F(FactoryTest, ANameGivenAsAResourceIdIsLookedUpByThatStringsText) {
  // In this program's resources 4030 is "tabletoline", 4001 "Test Tool"; 9999 is missing.
  struct Case {
    // An integer as wide as a pointer, so that it can be cast to a string pointer the way Windows
    // passes resource ids.
    ULONG_PTR id;
    // Zero-based index into the factory's table, or -1 for no match. Id 4030 reads "tabletoline",
    // which matches the seventh row regardless of case, hence 6; 4001 exists but its text names no
    // tool.
    long row;
  } cases[] = {{4030, 6}, {4001, -1}, {9999, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.row, LookupFunction(reinterpret_cast<const OLECHAR*>(c.id))) << c.id;
  EXPECT_EQ(-1, LookupFunction(nullptr));
  EXPECT_EQ(4, LookupFunction(L"TABLETOELLIPSE"));
  EXPECT_EQ(0, LookupFunction(L"convertcoordinatesinfile"));

  CComPtr<IGPFunctionFactory> factory;
  ASSERT_EQ(S_OK, GpOxFunctionFactory::CreateInstance(&factory.p));
  CComPtr<IGPName> name;
  // The number goes in as a bare BSTR. Wrapping it in a CComBSTR, as the other tests do, would try
  // to copy a string from address 4030.
  ASSERT_EQ(S_OK, factory->GetFunctionName(reinterpret_cast<BSTR>(ULONG_PTR(4030)), &name));
  CComBSTR n;
  name->get_Name(&n);
  EXPECT_EQ(L"TableToLine", Text(n));
}

// The log is started before the factory is made, so whatever creation and the ten GetFunction
// calls write is caught.
TEST_F(FactoryTest, EveryToolOfTheTableIsCreatedWithoutALogLine) {
  StartLog();
  // The factory of this program's framework copy logs into this program's log.
  CComPtr<IGPFunctionFactory> factory;
  ASSERT_EQ(S_OK, GpOxFunctionFactory::CreateInstance(&factory.p));
  for (const Row& row : c_rows) {
    CComPtr<IGPFunction> tool;
    // EXPECT lets the loop go on after a failure, so one run reports each tool that cannot be
    // created.
    EXPECT_EQ(S_OK, factory->GetFunction(CComBSTR(row.name), &tool)) << Narrow(row.name);
    EXPECT_TRUE(tool) << Narrow(row.name);
  }
  const std::string log = Log();
  // The search is for the text of the instantiation error; the whole log is printed if it turns
  // up.
  EXPECT_EQ(std::string::npos, log.find("error instantiating")) << log;
}

TEST_F(FactoryTest, UnknownToolIsEFailWithoutALogLine) {
  StartLog();
  CComPtr<IGPFunctionFactory> factory;
  ASSERT_EQ(S_OK, GpOxFunctionFactory::CreateInstance(&factory.p));
  CComPtr<IGPFunction> tool;
  // The name carries conversion specifiers on purpose: code that used it as a format string would
  // go wrong here, while a plain lookup simply misses.
  EXPECT_EQ(E_FAIL, factory->GetFunction(CComBSTR(L"NoSuchTool%s%n"), &tool));
  EXPECT_FALSE(tool);
  // The log is compared before the null pointer calls below, so the empty log is a statement about
  // the unknown tool alone.
  EXPECT_EQ("", Log());
  EXPECT_EQ(E_POINTER, factory->GetFunction(nullptr, &tool));
  EXPECT_EQ(E_POINTER, factory->GetFunction(CComBSTR(L"TableToPoint"), nullptr));
}

TEST_F(FactoryTest, EnvironmentsAreAnEmptyEnumeration) {
  CComPtr<IEnumGPEnvironment> environments;
  ASSERT_EQ(S_OK, Factory()->GetFunctionEnvironments(&environments));
  // The enumeration object itself must exist even though it is empty, so a host can call Next on
  // it without testing for null.
  ASSERT_TRUE(environments);
  CComPtr<IGPEnvironment> first;
  EXPECT_NE(S_OK, environments->Next(&first));
  EXPECT_FALSE(first);
  EXPECT_EQ(E_POINTER, Factory()->GetFunctionEnvironments(nullptr));
}

// The library's entry points, called directly.
class ModuleTest : public GpoxTest {
 protected:
  // Nothing here frees the library again, so the entry points taken from it stay valid for the
  // tests that call them.
  static HMODULE Library() {
    return LoadLibraryW((CString(ox::test::BinDir().c_str()) + L"/GpOXFunctions.so").GetString());
  }
  // F is a function type, not a pointer type: Entry<HRESULT()>("DllCanUnloadNow") returns an
  // HRESULT (*)().
  template <class F>
  static F* Entry(const char* name) {
    // GetProcAddress gives null for a missing export, which is why the tests assert the result
    // before calling it.
    return reinterpret_cast<F*>(GetProcAddress(Library(), name));
  }
};

TEST_F(ModuleTest, ClassObjectsOnlyForTheFactoryOfTheMap) {
  auto getClassObject = Entry<HRESULT(REFCLSID, REFIID, LPVOID*)>("DllGetClassObject");
  ASSERT_TRUE(getClassObject);
  IUnknown* object = nullptr;
  // CLSID_GeoEllipse is a real class identifier but not one this library serves, so the refusal
  // must come from the class map and leave the out pointer null.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_GeoEllipse, IID_IClassFactory, (void**)&object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(E_POINTER, getClassObject(CLSID_GpOxFunctionFactory, IID_IClassFactory, nullptr));
  ASSERT_EQ(S_OK, getClassObject(CLSID_GpOxFunctionFactory, IID_IClassFactory, (void**)&object));
  // object is a raw pointer, so the reference handed out by the successful call has to be released
  // by hand.
  object->Release();
}

TEST_F(ModuleTest, CannotUnloadWhileAnObjectLives) {
  auto canUnload = Entry<HRESULT()>("DllCanUnloadNow");
  // The inner block ends the factory's life before the second question. S_OK then also depends on
  // no other object of the library being alive in the process.
  ASSERT_TRUE(canUnload);
  {
    CComPtr<IGPFunctionFactory> factory = Make<IGPFunctionFactory>(CLSID_GpOxFunctionFactory);
    EXPECT_EQ(S_FALSE, canUnload());
  }
  EXPECT_EQ(S_OK, canUnload());
}

TEST_F(ModuleTest, FactoryIsFoundThroughTheFunctionFactoriesCategory) {
  CComPtr<ICatInformation> categories = Make<ICatInformation>(CLSID_StdComponentCategoriesMgr);
  ASSERT_TRUE(categories);
  CComPtr<IEnumGUID> classes;
  const CATID wanted[] = {CATID_GPFunctionFactories};
  ASSERT_EQ(S_OK, categories->EnumClassesOfCategories(1, wanted, 0, nullptr, &classes));
  bool found = false;
  CLSID clsid;
  ULONG got = 0;
  // Other factories may be registered in the same category, so the loop runs to the end and
  // remembers a match; it stops when Next no longer delivers exactly one identifier.
  while (classes->Next(1, &clsid, &got) == S_OK && got == 1)
    found = found || InlineIsEqualGUID(clsid, CLSID_GpOxFunctionFactory);
  EXPECT_TRUE(found);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_GpOxFunctionFactory, &progId));
  EXPECT_STREQ(L"GpOXFunctions.GpOxFunctionFactory.1", progId);
  // ProgIDFromCLSID allocates the string with the COM task allocator and leaves freeing it to the
  // caller.
  CoTaskMemFree(progId);
}

}  // namespace
