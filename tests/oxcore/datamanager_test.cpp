// DataManager's public operations: dispatch by kind, result codes and the
// events both listener kinds receive.
#include "helpers.h"

#include <climits>

using namespace oxcore_test;

namespace {

// Typed as LONG so that they can be compared directly with the recorded event types.
constexpr LONG kInfo = veskGPMessageTypeInformative, kStart = veskGPMessageTypeProcessStart,
               kStop = veskGPMessageTypeProcessStop, kError = veskGPMessageTypeError, kAbort = veskGPMessageTypeAbort;

// Every test gets its own manager and its own temporary folder, so catalogs made by one test
// cannot clash with names used in another.
class DataManagerTest : public ::testing::Test {
 protected:
  // The classes have to be registered before a manager can be created. A failed assertion here
  // keeps the test body from running with a null manager.
  void SetUp() override {
    RegisterCore();
    manager = NewDataManager();
    ASSERT_TRUE(manager);
  }
  HRESULT Create(IWorkspace* ws, veskOXCatalogTypeEnum kind, const wchar_t* folder, const wchar_t* name,
                 bool separate = false, bool managed = false) {
    // A null folder stays a null BSTR while L"" becomes a real empty string; the cases below use
    // both, because callers may send either.
    CComBSTR folderText(folder);
    return manager->CreateCatalog(ws, kind, folderText, CComBSTR(name), separate ? VARIANT_TRUE : VARIANT_FALSE,
                                  managed ? VARIANT_TRUE : VARIANT_FALSE, nullptr);
  }
  // Also answers false for a null workspace or one without IFeatureWorkspace, since the query then
  // leaves fws empty.
  bool Exists(IWorkspace* ws, const wchar_t* name) {
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> table;
    return fws && SUCCEEDED(fws->OpenTable(CComBSTR(name), &table)) && table;
  }
  CComPtr<IDataManager> manager;
  TempDir dir;
};

}  // namespace

TEST_F(DataManagerTest, EveryMessageReachesTheVtableSinkFirstThenTheDispatchSink) {
  Recorder rec(manager);
  // The null workspace makes the call fail right after its start message, which gives the shortest
  // sequence that ends in an abort.
  ASSERT_EQ(E_FAIL, Create(nullptr, veskOXCatalogVPF, nullptr, L"x"));
  const std::wstring hint = CoreString(1);
  ASSERT_FALSE(hint.empty());
  ASSERT_NE(std::wstring::npos, hint.find(L"Esc")) << "the catalog tool recognises the hint by its Esc";
  // Two messages times two sinks make four events. The pairs alternate v, d, v, d, so each message
  // reaches both sinks before the next one is sent. Only the start text has the hint appended.
  const std::vector<Event> expected = {{"v", CoreString(4) + hint, kStart},
                                       {"d", CoreString(4) + hint, kStart},
                                       {"v", CoreString(5), kAbort},
                                       {"d", CoreString(5), kAbort}};
  // Must be an ASSERT: the loop indexes the recorded events by the expected count and would run
  // past the end of a shorter list.
  ASSERT_EQ(expected.size(), rec.events().size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].sink, rec.events()[i].sink) << i;
    EXPECT_EQ(expected[i].text, rec.events()[i].text) << i;
    EXPECT_EQ(expected[i].type, rec.events()[i].type) << i;
  }
}

TEST_F(DataManagerTest, AFailingSinkNeitherStopsTheOtherNorChangesTheResult) {
  // The failing recorder listens on one side and the healthy one on the other, and the second
  // round swaps them, so neither order of delivery can hide a dropped message.
  for (const bool vtableFails : {true, false}) {
    Recorder failing(manager, vtableFails, !vtableFails, E_FAIL);
    Recorder fine(manager, !vtableFails, vtableFails, S_OK);
    EXPECT_EQ(S_OK, Create(MakeWorkspace(WsKind::GeoPackage, dir.path), veskOXCatalogGDBVPF, nullptr, L"x"));
    // Two events each, the start and the stop, because this kind creates nothing and announces no
    // table. The recorders live for one round, so the counts start again from zero.
    EXPECT_EQ(2u, failing.events().size());
    EXPECT_EQ(2u, fine.events().size());
  }
}

TEST_F(DataManagerTest, CreateCatalogSendsItsMessagesByKind) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
  struct Case {
    const char* what;
    veskOXCatalogTypeEnum kind;
    const wchar_t* folder;
    bool separate;
    bool managed;
    HRESULT result;
    std::vector<LONG> types;
    // Tables that must exist afterwards. Their names are built from the entry in names at the same
    // position as the case.
    std::vector<const wchar_t*> made;
  };
  // With separate set, an RPF case makes a _maps and an _imagery table, each with a _uids
  // companion, and sends two informative messages; without it there is one table, one companion
  // and one message. Null, empty and blank folders all count as no folder.
  const Case cases[] = {
      {"geodatabase VPF creates nothing", veskOXCatalogGDBVPF, L"/data", false, false, S_OK, {kStart, kStop}, {}},
      {"referenced RPF kind creates nothing",
       veskOXCatalogReferencedRPF,
       nullptr,
       false,
       false,
       S_OK,
       {kStart, kStop},
       {}},
      {"a kind out of range behaves as kind 4",
       veskOXCatalogTypeEnum(9),
       nullptr,
       false,
       false,
       S_OK,
       {kStart, kStop},
       {}},
      {"VPF with a folder of blanks",
       veskOXCatalogVPF,
       L"  \t ",
       false,
       false,
       S_OK,
       {kStart, kInfo, kStop},
       {L"blank", L"blank_features"}},
      {"VPF without a folder",
       veskOXCatalogVPF,
       nullptr,
       false,
       false,
       S_OK,
       {kStart, kInfo, kStop},
       {L"nofolder", L"nofolder_features"}},
      {"referenced RPF pair",
       veskOXCatalogRPF,
       L"",
       true,
       false,
       S_OK,
       {kStart, kInfo, kInfo, kStop},
       {L"pair_maps", L"pair_maps_uids", L"pair_imagery", L"pair_imagery_uids"}},
      {"referenced RPF, one table",
       veskOXCatalogRPF,
       L" ",
       false,
       false,
       S_OK,
       {kStart, kInfo, kStop},
       {L"single", L"single_uids"}},
      {"DTED: the generator and the creator both announce",
       veskOXCatalogDTED,
       L"",
       false,
       false,
       S_OK,
       {kStart, kInfo, kInfo, kStop},
       {L"cells"}},
      {"managed RPF pair",
       veskOXCatalogRPF,
       nullptr,
       true,
       true,
       S_OK,
       {kStart, kInfo, kInfo, kStop},
       {L"held_maps", L"held_maps_uids", L"held_imagery", L"held_imagery_uids"}},
  };
  // Paired with the cases by position through n++, so a case added or moved needs its name in the
  // same place. The cases share one workspace, so the names must differ.
  const wchar_t* names[] = {L"g", L"r", L"o", L"blank", L"nofolder", L"pair", L"single", L"cells", L"held"};
  size_t n = 0;
  for (const Case& c : cases) {
    // Listening on one side only records each message once, which lets the expected lists name
    // every type a single time.
    Recorder rec(manager, true, false);
    EXPECT_EQ(c.result, Create(ws, c.kind, c.folder, names[n++], c.separate, c.managed)) << c.what;
    EXPECT_EQ(c.types, rec.Types()) << c.what;
    for (const wchar_t* table : c.made) EXPECT_TRUE(Exists(ws, table)) << c.what << ": " << Narrow(table);
  }
  EXPECT_FALSE(Exists(ws, L"g"));
  EXPECT_FALSE(Exists(ws, L"r"));
}

TEST_F(DataManagerTest, ATableTheWorkspaceRefusesEndsWithAnErrorAndNoStop) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
  // Done before the recorder is attached, so only the second, refused attempt is recorded.
  ASSERT_EQ(S_OK, Create(ws, veskOXCatalogVPF, nullptr, L"libs"));
  Recorder rec(manager, true, false);
  EXPECT_EQ(E_FAIL, Create(ws, veskOXCatalogVPF, nullptr, L"libs"));
  // The informative message comes before the attempt to create the table, so it is present even
  // though the table is refused.
  EXPECT_EQ((std::vector<LONG>{kStart, kInfo, kError}), rec.Types());
  ASSERT_EQ(3u, rec.events().size());
  EXPECT_EQ(CoreString(7), rec.events()[2].text) << "error messages carry no hint";
}

TEST_F(DataManagerTest, ARefusedRasterCatalogStillGetsItsIndexTable) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
  // A VPF catalog occupies the name that the raster catalog will ask for.
  ASSERT_EQ(S_OK, Create(ws, veskOXCatalogVPF, nullptr, L"taken"));
  Recorder rec(manager, true, false);
  EXPECT_EQ(E_FAIL, Create(ws, veskOXCatalogRPF, nullptr, L"taken", false, true));
  EXPECT_EQ((std::vector<LONG>{kStart, kInfo, kError}), rec.Types());
  EXPECT_TRUE(Exists(ws, L"taken_uids")) << "the product index table is made even when its catalog is refused";

  // A pair whose "_imagery" table is refused keeps its "_maps" table.
  ASSERT_EQ(S_OK, Create(ws, veskOXCatalogVPF, nullptr, L"both_imagery"));
  // Drops the events of the VPF catalog created just above, which would otherwise stand in front
  // of the sequence under test.
  rec.Clear();
  EXPECT_EQ(E_FAIL, Create(ws, veskOXCatalogRPF, nullptr, L"both", true, true));
  // The two informative messages show that the _maps half was finished and the _imagery half begun
  // before the error. Unlike a VPF catalog, a half-made pair is not rolled back.
  EXPECT_EQ((std::vector<LONG>{kStart, kInfo, kInfo, kError}), rec.Types());
  EXPECT_TRUE(Exists(ws, L"both_maps"));
  EXPECT_TRUE(Exists(ws, L"both_maps_uids"));
}

TEST_F(DataManagerTest, AVpfCatalogIsRolledBackWhenItsFeatureTableCannotBeMade) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
  // A table already holding the companion's name makes the second creation fail.
  CComQIPtr<IFeatureWorkspace> fws(ws);
  // One object id field is enough here: the blocking table only has to hold the name and is never
  // read.
  CComPtr<IFieldsEdit> fields;
  ASSERT_EQ(S_OK, fields.CoCreateInstance(CLSID_Fields));
  CComPtr<IFieldEdit> oid;
  ASSERT_EQ(S_OK, oid.CoCreateInstance(CLSID_Field));
  oid->put_Name(CComBSTR(L"OID"));
  oid->put_Type(veskFieldTypeOID);
  fields->AddField(oid);
  CComPtr<ITable> blocker;
  ASSERT_EQ(S_OK, fws->CreateTable(CComBSTR(L"libs_features"), fields, nullptr, nullptr, CComBSTR(L""), &blocker));
  // The name "libs" itself is free, so the failure comes from the second table, after the catalog
  // table has been made.
  EXPECT_EQ(E_FAIL, Create(ws, veskOXCatalogVPF, nullptr, L"libs"));
  EXPECT_FALSE(Exists(ws, L"libs")) << "no VPF catalog stays without its feature table";
}

TEST_F(DataManagerTest, IsCatalogValidAnswersByKind) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
  ASSERT_EQ(S_OK, Create(ws, veskOXCatalogVPF, nullptr, L"libs"));
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<ITable> catalog, features;
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"libs"), &catalog));
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"libs_features"), &features));

  // The missing result pointer is reported ahead of a bad kind: 7 and -1 give E_POINTER here but
  // E_INVALIDARG in the cases below.
  for (int kind : {0, 1, 2, 3, 4, 7, -1}) {
    EXPECT_EQ(E_POINTER, manager->IsCatalogValid(veskOXCatalogTypeEnum(kind), catalog, nullptr)) << kind;
  }
  struct Case {
    int kind;
    ITable* table;
    HRESULT result;
    VARIANT_BOOL valid;
  };
  // The same VPF catalog is valid for its own kind only. Kinds with a check answer S_OK and false
  // for a table that does not fit, and also for no table, while kinds without one answer
  // E_INVALIDARG.
  const Case cases[] = {
      {veskOXCatalogVPF, catalog, S_OK, VARIANT_TRUE},
      {veskOXCatalogVPF, features, S_OK, VARIANT_FALSE},  // a table, not a feature class
      {veskOXCatalogVPF, nullptr, S_OK, VARIANT_FALSE},
      {veskOXCatalogDTED, catalog, S_OK, VARIANT_FALSE},
      {veskOXCatalogRPF, catalog, S_OK, VARIANT_FALSE},
      {veskOXCatalogGDBVPF, catalog, S_OK, VARIANT_FALSE},
      {veskOXCatalogReferencedRPF, catalog, E_INVALIDARG, VARIANT_FALSE},
      {7, catalog, E_INVALIDARG, VARIANT_FALSE},
      {-1, catalog, E_INVALIDARG, VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the comparison also proves that the
    // method wrote its result, including when it returned an error.
    VARIANT_BOOL valid = 7;
    EXPECT_EQ(c.result, manager->IsCatalogValid(veskOXCatalogTypeEnum(c.kind), c.table, &valid)) << c.kind;
    EXPECT_EQ(c.valid, valid) << c.kind;
  }
}

TEST_F(DataManagerTest, LoadingKindsWithoutALoaderIsRefusedSilently) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
  // A real catalog is opened for the calls below, so that the kind is the only reason left for
  // refusing them.
  ASSERT_EQ(S_OK, Create(ws, veskOXCatalogVPF, nullptr, L"libs"));
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<ITable> catalog;
  ASSERT_EQ(S_OK, fws->OpenTable(CComBSTR(L"libs"), &catalog));
  CComQIPtr<IDataManager2> manager2(manager);
  ASSERT_TRUE(manager2);
  // Attached after the catalog was made; the list must still be empty at the end, since a refused
  // kind sends not even a start message.
  Recorder rec(manager);
  // Out-of-range kinds are refused here, whereas CreateCatalog accepts kind 9 and returns S_OK.
  for (int kind : {3, 4, 5, -2, INT_MAX}) {
    EXPECT_EQ(E_INVALIDARG, manager2->LoadCatalogEx(catalog, CComBSTR(dir.path.c_str()), veskOXCatalogTypeEnum(kind),
                                                    VARIANT_TRUE, nullptr))
        << kind;
    EXPECT_EQ(E_INVALIDARG,
              manager->LoadCatalog(catalog, CComBSTR(dir.path.c_str()), veskOXCatalogTypeEnum(kind), nullptr))
        << kind;
  }
  EXPECT_TRUE(rec.events().empty());
}

TEST_F(DataManagerTest, ErrorInfoIsClaimedForIDataManagerOnly) {
  CComQIPtr<ISupportErrorInfo> info(manager);
  ASSERT_TRUE(info);
  EXPECT_EQ(S_OK, info->InterfaceSupportsErrorInfo(IID_IDataManager));
  // S_FALSE tells a caller not to expect error details after a failed call through this interface,
  // although the same object implements both.
  EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(IID_IDataManager2));
  EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(IID_IDispatch));
}

TEST_F(DataManagerTest, ConnectionPointsComeInOrderAndCheckTheirSinks) {
  CComQIPtr<IConnectionPointContainer> container(manager);
  ASSERT_TRUE(container);
  CComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(&points));
  std::vector<IID> order;
  for (;;) {
    // Declared inside the loop so that each round starts with an empty pointer and releases the
    // point from the round before.
    CComPtr<IConnectionPoint> point;
    // The fetched count may be null only because a single element is asked for.
    if (points->Next(1, &point, nullptr) != S_OK) break;
    IID iid;
    point->GetConnectionInterface(&iid);
    order.push_back(iid);
  }
  ASSERT_EQ(2u, order.size());
  // The vtable interface comes first, the same order in which the sinks receive their messages.
  EXPECT_TRUE(InlineIsEqualGUID(order[0], IID_IDataManagerEvents));
  EXPECT_TRUE(InlineIsEqualGUID(order[1], DIID_IDataManagerEventsDisp));

  // A listener that answers neither interface is turned away by both points.
  CComPtr<IUnknown> stranger;
  // Any COM object without the two event interfaces would do; the advise call fails when the point
  // queries it for its sink interface.
  ASSERT_EQ(S_OK, stranger.CoCreateInstance(CLSID_PropertySet));
  DWORD cookie = 0;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, AtlAdvise(manager, stranger, IID_IDataManagerEvents, &cookie));
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, AtlAdvise(manager, stranger, DIID_IDataManagerEventsDisp, &cookie));
}

TEST_F(DataManagerTest, TheDispatchSideCallsTheSameOperations) {
  CComQIPtr<IDispatch> dispatch(manager);
  ASSERT_TRUE(dispatch);
  struct Case {
    const wchar_t* name;
    DISPID id;
  };
  // Late-bound callers may have these ids compiled in, so renumbering the methods would break them
  // even if the names stayed.
  for (const Case& c : {Case{L"CreateCatalog", 1}, Case{L"IsCatalogValid", 2}, Case{L"LoadCatalog", 3}}) {
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    DISPID id = -1;
    EXPECT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) << Narrow(c.name);
    EXPECT_EQ(c.id, id) << Narrow(c.name);
  }
  // IsCatalogValid(kind 2, no table) -> false, as a boolean result.
  VARIANTARG args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // Dispatch arguments are stored in reverse: args[0] is the last parameter, the table, and
  // args[1] is the first, the kind. The method's output pointer is not passed; its value comes
  // back in result.
  args[0].vt = VT_UNKNOWN;
  args[0].punkVal = nullptr;
  args[1].vt = VT_I4;
  args[1].lVal = veskOXCatalogRPF;
  DISPPARAMS params = {args, nullptr, 2, 0};
  CComVariant result;
  ASSERT_EQ(S_OK, dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
  EXPECT_EQ(VT_BOOL, result.vt);
  EXPECT_EQ(VARIANT_FALSE, result.boolVal);
  args[1].lVal = veskOXCatalogReferencedRPF;
  // Only the kind differs from the call before. The method's own failure code comes out of Invoke
  // unchanged, not wrapped in DISP_E_EXCEPTION.
  EXPECT_EQ(E_INVALIDARG, dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
}
