// LayerHelper, RasterHelper and TableHelper against an inner object that
// records what reaches it. Cases come from the forwarders' own tables, so
// every slot is checked: its inner interface, its arguments and its result;
// a sample of slots typed in by hand checks the tables themselves.
#include "oxlayer_test.h"

#include "RasterHelper.h"
#include "TableHelper.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

using namespace oxlayer_test;

namespace {

// A failure code that differs from S_OK, E_POINTER, E_NOINTERFACE and E_ACCESSDENIED, the other
// results checked here. A forwarder that returns it must have reached a recorded method and handed
// the result back instead of raising it.
constexpr HRESULT c_hrInner = static_cast<HRESULT>(0x8004AB01);

// An argument as the inner object saw it, and a made-up value for slot k.
template <class T>
std::string Describe(const T& v) {
  if constexpr (std::is_pointer_v<T>)
    return "p" + std::to_string(reinterpret_cast<uintptr_t>(v));
  else if constexpr (std::is_enum_v<T>)
    return "e" + std::to_string(static_cast<long long>(v));
  else if constexpr (std::is_floating_point_v<T>)
    return "d" + std::to_string(v);
  else if constexpr (std::is_integral_v<T>)
    return "i" + std::to_string(static_cast<long long>(v)) + "/" + std::to_string(sizeof(T));
  else if constexpr (std::is_same_v<T, VARIANT>)
    return "v" + std::to_string(v.vt) + ":" + std::to_string(v.lVal);
  else
    return "?";
}

// The value depends on the type and k alone, so a second call for the same parameter yields the
// same argument. That lets a slot's expected text be worked out apart from the call itself. Two
// parameters of one type differ by position, which exposes swapped arguments: pointers at k = 0
// and 1 are 0x10000 and 0x10100.
template <class T>
T Dummy(size_t k) {
  if constexpr (std::is_pointer_v<T>) {
    // Never dereferenced: a forwarder that wrote an output would crash here.
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x10000 + 0x100 * k));
  } else if constexpr (std::is_enum_v<T> || std::is_arithmetic_v<T>) {
    // Starts at 3, so an argument replaced by zero or by a default shows up. An enum may get a
    // value that none of its enumerators has; that is harmless as long as it is only passed on.
    return static_cast<T>(k + 3);
  } else {
    VARIANT v;
    VariantInit(&v);
    // VT_I4 owns no memory, so these variants can be copied and dropped without VariantClear.
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(k + 40);
    return v;
  }
}

// Keeps the order of the arguments; a method without parameters gives an empty vector.
template <class... A>
std::vector<std::string> DescribeAll(const A&... a) {
  return {Describe(a)...};
}

// What reached the inner object.
struct Log {
  // Grows with each query, refused ones included, until a test assigns a fresh Log. The method and
  // its arguments below hold the last call only.
  std::vector<GUID> queries;
  std::string method;
  std::vector<std::string> args;
};

// The inner object: answers every interface it was built with, unless told
// to refuse one, and records each query and each call.
class RecorderBase {
 public:
  HRESULT Query(REFIID riid, void** ppv) {
    *ppv = nullptr;
    // Logged before the refusal check, so a test can still see which interface was asked for when
    // the query fails.
    m_log.queries.push_back(riid);
    // Refusals win over the interface list, so a test can take away an interface the recorder does
    // implement.
    for (const IID& refused : m_refused)
      if (InlineIsEqualGUID(refused, riid)) return m_hrRefusal;
    for (const auto& [iid, p] : m_interfaces)
      if (InlineIsEqualGUID(iid, riid)) {
        *ppv = p;
        // By COM rules the caller owns this reference. Tests compare the count before and after a
        // call to see that the forwarder releases it.
        ++m_refs;
        return S_OK;
      }
    return E_NOINTERFACE;
  }
  // Leaves the query list alone and writes to no output parameter, which is why tests may pass
  // null or made-up pointers to any recorded method.
  HRESULT Record(const char* name, std::vector<std::string> args) {
    m_log.method = name;
    m_log.args = std::move(args);
    return c_hrInner;
  }
  // Each pointer must already be cast to the interface its IID names: Query hands it out as void*,
  // and the caller uses it as that interface with no further adjustment.
  std::vector<std::pair<IID, void*>> m_interfaces;
  std::vector<IID> m_refused;
  // Returned only for the IIDs in m_refused; an interface the recorder lacks always gives
  // E_NOINTERFACE.
  HRESULT m_hrRefusal = E_NOINTERFACE;
  Log m_log;
  // The 1 stands for the test's own hold on a local object. Release only counts and never deletes,
  // so a return to 1 means that nobody else holds a reference.
  ULONG m_refs = 1;
};

// Params and Args come from the forwarder tables with their parentheses, so "DescribeAll Args"
// expands to a call. Target is ignored: one override serves every base that declares the same
// signature, and the logged query, not the method name, tells which interface was used.
#define OX_RECORD(Target, Name, Params, Args) \
  STDMETHOD(Name) Params override { return Record(#Name, DescribeAll Args); }
// First names the base through which IUnknown is reached. With several COM bases there are several
// IUnknown subobjects, and a direct cast would be ambiguous.
#define OX_RECORDER_UNKNOWN(First)                                                         \
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return Query(riid, ppv); } \
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }                                \
  STDMETHOD_(ULONG, Release)() override { return --m_refs; }                               \
  IUnknown* Unknown() { return static_cast<First*>(this); }

// The inner cast picks a direct base and the outer one goes on to I, which may be a parent of it.
// Storing the I* matters because the type is lost in the void* member.
#define OX_ENTRY(I, Via) m_interfaces.push_back({__uuidof(I), static_cast<I*>(static_cast<Via*>(this))})

// Stands in for the inner object of both the layer and the raster forwarder, hence the dataset and
// raster catalog interfaces. Its methods are generated from the forwarders' tables, and "override"
// makes a row that matches no interface method a compile error.
class LayerRecorder : public RecorderBase,
                      public ILayerDrawingProperties,
                      public IGeoDataset,
                      public IDataLayer,
                      public ILayerInfo,
                      public ILayerEffects,
                      public IFeatureLayer2,
                      public IIdentify,
                      public IIdentify2,
                      public IGeoFeatureLayer,
                      public ILayerSymbologyExtents,
                      public IPropertySupport,
                      public IPersistStream,
                      public IDataset,
                      public IGdbRasterCatalogLayer,
                      public IRasterCatalogDisplayProps {
 public:
  // The entries point into this very object, so a recorder has to be used where it was built; a
  // copy would hand out interfaces of the original.
  LayerRecorder() {
    OX_ENTRY(IUnknown, ILayerDrawingProperties);
    OX_ENTRY(ILayerDrawingProperties, ILayerDrawingProperties);
    OX_ENTRY(IGeoDataset, IGeoDataset);
    OX_ENTRY(IDataLayer, IDataLayer);
    OX_ENTRY(ILayerInfo, ILayerInfo);
    OX_ENTRY(ILayerEffects, ILayerEffects);
    OX_ENTRY(IFeatureLayer2, IFeatureLayer2);
    OX_ENTRY(IIdentify, IIdentify);
    OX_ENTRY(IIdentify2, IIdentify2);
    OX_ENTRY(IGeoFeatureLayer, IGeoFeatureLayer);
    // IFeatureLayer and ILayer are not listed as bases above; both are reached as parents of
    // IGeoFeatureLayer.
    OX_ENTRY(IFeatureLayer, IGeoFeatureLayer);
    OX_ENTRY(ILayer, IGeoFeatureLayer);
    OX_ENTRY(ILayerSymbologyExtents, ILayerSymbologyExtents);
    OX_ENTRY(IPropertySupport, IPropertySupport);
    OX_ENTRY(IPersistStream, IPersistStream);
    // IPersist is likewise the parent part of IPersistStream, the interface that declares the rest
    // of the persistence methods.
    OX_ENTRY(IPersist, IPersistStream);
    OX_ENTRY(IDataset, IDataset);
    OX_ENTRY(IGdbRasterCatalogLayer, IGdbRasterCatalogLayer);
    OX_ENTRY(IRasterCatalogDisplayProps, IRasterCatalogDisplayProps);
  }
  OX_RECORDER_UNKNOWN(ILayerDrawingProperties)
  OX_LAYER_HELPER_HEAD(OX_RECORD)
  OX_LAYER_HELPER_BODY(OX_RECORD)
  OX_RASTER_HELPER_BODY(OX_RECORD)
};

class TableRecorder : public RecorderBase,
                      public ITable,
                      public ITableDefinition,
                      public ITableFields,
                      public ITableSelection,
                      public IFeatureSelection,
                      public IFeatureLayerDefinition,
                      public ILayerFields,
                      public IAttributeTable,
                      public IDisplayTable {
 public:
  TableRecorder() {
    OX_ENTRY(IUnknown, ITable);
    OX_ENTRY(ITable, ITable);
    // IClass comes as the parent of ITable, so a query for either ends up in the same subobject.
    OX_ENTRY(IClass, ITable);
    OX_ENTRY(ITableDefinition, ITableDefinition);
    OX_ENTRY(ITableFields, ITableFields);
    OX_ENTRY(ITableSelection, ITableSelection);
    OX_ENTRY(IFeatureSelection, IFeatureSelection);
    OX_ENTRY(IFeatureLayerDefinition, IFeatureLayerDefinition);
    OX_ENTRY(ILayerFields, ILayerFields);
    OX_ENTRY(IAttributeTable, IAttributeTable);
    OX_ENTRY(IDisplayTable, IDisplayTable);
  }
  OX_RECORDER_UNKNOWN(ITable)
  OX_TABLE_HELPER_HEAD(OX_RECORD)
  OX_TABLE_HELPER_BODY(OX_RECORD)
};

// Forwarders as a deriving class would make them.
#define OX_FORWARDER_UNKNOWN                               \
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override { \
    *ppv = nullptr;                                        \
    return E_NOINTERFACE;                                  \
  }                                                        \
  STDMETHOD_(ULONG, AddRef)() override { return 2; }       \
  STDMETHOD_(ULONG, Release)() override { return 1; }

class TestLayerHelper : public LayerHelper {
 public:
  // The fixed counts 2 and 1 suit an object that lives on the stack: nothing ever sees zero, and
  // nothing deletes it.
  OX_FORWARDER_UNKNOWN
  void SetInner(IUnknown* inner) { m_ipLayer = inner; }
};
class TestRasterHelper : public RasterHelper {
 public:
  OX_FORWARDER_UNKNOWN
  void SetInner(IUnknown* inner) { m_ipLayer = inner; }
};
class TestTableHelper : public TableHelper {
 public:
  OX_FORWARDER_UNKNOWN
  void SetInner(IUnknown* inner) { m_ipTable = inner; }
};

// One slot of a forwarder: calls it with made-up arguments.
template <class Fwd>
struct Slot {
  std::string name;
  // The inner interface named by the table row, which is the IID the forwarder must query for.
  IID target;
  std::function<HRESULT(Fwd&)> call;
  // The expected descriptions, computed when the slot is built and later compared with what the
  // recorder logged.
  std::vector<std::string> args;
};

// The index sequence gives each parameter its position. For parameters (ITable*, LONG) the call
// passes 0x10000 and 4, and the expected texts are "p65536" and "i4/4".
template <class Fwd, class... A, size_t... I>
Slot<Fwd> MakeSlot(const char* name, const IID& target, HRESULT (Fwd::*method)(A...), std::index_sequence<I...>) {
  // The lambda makes its arguments anew on each call, so one slot can be called repeatedly with
  // equal values.
  return {name, target, [method](Fwd& f) { return (f.*method)(Dummy<A>(I)...); }, DescribeAll(Dummy<A>(I)...)};
}

// Deduces the parameter types from the method pointer and adds the matching indexes for the
// overload above.
template <class Fwd, class... A>
Slot<Fwd> MakeSlot(const char* name, const IID& target, HRESULT (Fwd::*method)(A...)) {
  return MakeSlot<Fwd>(name, target, method, std::index_sequence_for<A...>{});
}

// The cast to the row's own parameter list selects the overload. Identify needs it, since the
// two-argument form of IIdentify and the three-argument form of IIdentify2 share a name. The macro
// expects Fwd and slots to exist where it is expanded.
#define OX_SLOT(Target, Name, Params, Args) \
  slots.push_back(MakeSlot<Fwd>(#Name, __uuidof(Target), static_cast<HRESULT(Fwd::*) Params>(&Fwd::Name)));

std::vector<Slot<TestLayerHelper>> LayerSlots() {
  typedef TestLayerHelper Fwd;
  std::vector<Slot<Fwd>> slots;
  OX_LAYER_HELPER_HEAD(OX_SLOT)
  OX_LAYER_HELPER_BODY(OX_SLOT)
  return slots;
}

std::vector<Slot<TestRasterHelper>> RasterSlots() {
  typedef TestRasterHelper Fwd;
  std::vector<Slot<Fwd>> slots;
  // The raster forwarder is checked against the layer rows too. Their get_Name row has to go
  // because it names ILayer, whereas this forwarder asks the inner object for IDataset.
  OX_LAYER_HELPER_HEAD(OX_SLOT)
  OX_LAYER_HELPER_BODY(OX_SLOT)
  // The layer's get_Name is the raster forwarder's own.
  std::erase_if(slots, [](const Slot<Fwd>& s) { return s.name == "get_Name"; });
  OX_RASTER_HELPER_NAME(OX_SLOT)
  OX_RASTER_HELPER_BODY(OX_SLOT)
  return slots;
}

std::vector<Slot<TestTableHelper>> TableSlots() {
  typedef TestTableHelper Fwd;
  std::vector<Slot<Fwd>> slots;
  OX_TABLE_HELPER_HEAD(OX_SLOT)
  OX_TABLE_HELPER_BODY(OX_SLOT)
  return slots;
}

std::string IidText(const IID& iid) {
  // A GUID in text form takes 38 characters and a terminator, so the buffer is large enough.
  wchar_t text[64] = {};
  StringFromGUID2(iid, text, 64);
  return Narrow(text);
}

// Every slot of one forwarder: S_OK without an inner object; with one, the
// table's inner interface gets the call, the arguments and the result pass
// unchanged and no reference is kept; a missing interface raises E_POINTER,
// a failed query its own HRESULT.
template <class Fwd, class Recorder>
void CheckEverySlot(const std::vector<Slot<Fwd>>& slots) {
  for (const Slot<Fwd>& slot : slots) {
    SCOPED_TRACE(slot.name + " -> " + IidText(slot.target));
    Fwd empty;
    // Without an inner object the call must also leave the outputs alone, because the made-up
    // pointers lead nowhere.
    EXPECT_EQ(S_OK, slot.call(empty));

    // Declared before the forwarder and so destroyed after it. If an ASSERT leaves the function
    // early, the forwarder still releases a live object.
    Recorder inner;
    Fwd fwd;
    fwd.SetInner(inner.Unknown());
    // Taken after SetInner, so it includes the reference the forwarder keeps and any difference
    // later on comes from the call.
    const ULONG refs = inner.m_refs;
    // Drops whatever was logged while the inner object was being set; the checks below count only
    // the queries of the call itself.
    inner.m_log = Log();
    EXPECT_EQ(c_hrInner, slot.call(fwd));
    // Must be an ASSERT, since the next check reads the first element. Exactly one query also
    // means the forwarder asks for nothing but its target.
    ASSERT_EQ(1u, inner.m_log.queries.size());
    EXPECT_TRUE(InlineIsEqualGUID(slot.target, inner.m_log.queries[0]));
    EXPECT_EQ(slot.name, inner.m_log.method);
    EXPECT_EQ(slot.args, inner.m_log.args);
    EXPECT_EQ(refs, inner.m_refs) << "the queried interface is released";

    // The two refusals take different paths: E_NOINTERFACE must surface as E_POINTER, while
    // E_ACCESSDENIED must come out unchanged.
    for (const HRESULT refusal : {E_NOINTERFACE, E_ACCESSDENIED}) {
      inner.m_refused = {slot.target};
      inner.m_hrRefusal = refusal;
      inner.m_log = Log();
      EXPECT_EQ(refusal == E_NOINTERFACE ? E_POINTER : refusal, Raised([&] { slot.call(fwd); }));
      EXPECT_EQ("", inner.m_log.method) << "the inner method is not called";
      EXPECT_EQ(refs, inner.m_refs);
    }
    inner.m_refused.clear();
    fwd.SetInner(nullptr);
    // Back to the count the recorder started with.
    EXPECT_EQ(1u, inner.m_refs) << "the forwarder let go of its inner object";
  }
}

// A call through the interface a caller holds, and the inner interface that
// must get it. These rows are typed in from the forwarders' documented tables
// of methods, independently of the tables the forwarders are generated from.
template <class Fwd>
struct Route {
  // The interface the caller holds, used here for the trace text; the cast to it is inside call.
  std::string via, method;
  IID inner;
  std::function<HRESULT(Fwd&)> call;
};

// ILayer, IFeatureLayer and IPersist are reached through a derived interface, whose pointer then
// converts implicitly to I. This fixes the one path the call takes through the forwarder's bases.
template <class I, class Fwd>
I* As(Fwd& f) {
  if constexpr (std::is_same_v<I, ILayer> || std::is_same_v<I, IFeatureLayer>)
    return static_cast<IGeoFeatureLayer*>(&f);
  else if constexpr (std::is_same_v<I, IPersist>)
    return static_cast<IPersistStream*>(&f);
  else
    return static_cast<I*>(&f);
}

// clang-format off
#define OX_ROUTE(Via, Name, Args, Inner) \
  { #Via, #Name, __uuidof(Inner), [](auto& f) { return As<Via>(f)->Name Args; } }
// clang-format on

template <class Fwd, class Recorder>
void CheckRoutes(const std::vector<Route<Fwd>>& routes) {
  for (const Route<Fwd>& route : routes) {
    SCOPED_TRACE(route.via + "::" + route.method);
    Recorder inner;
    Fwd fwd;
    fwd.SetInner(inner.Unknown());
    // Clears what SetInner may have logged, as the check below allows a single query.
    inner.m_log = Log();
    EXPECT_EQ(c_hrInner, route.call(fwd));
    ASSERT_EQ(1u, inner.m_log.queries.size());
    // Compared as text so that a failure prints both IIDs in readable form.
    EXPECT_EQ(IidText(route.inner), IidText(inner.m_log.queries[0]));
    EXPECT_EQ(route.method, inner.m_log.method);
    fwd.SetInner(nullptr);
  }
}

}  // namespace

TEST(Forwarders, SampledSlotsReachTheDocumentedInnerInterface) {
  // The rows whose two interfaces differ say the most: get_FeatureClass called through
  // IFeatureLayer2 must query IFeatureLayer, while get_ShapeType through the same pointer stays
  // with IFeatureLayer2.
  CheckRoutes<TestLayerHelper, LayerRecorder>({
      OX_ROUTE(ILayerDrawingProperties, get_DrawingPropsDirty, (nullptr), ILayerDrawingProperties),
      OX_ROUTE(IGeoDataset, get_Extent, (nullptr), IGeoDataset),
      OX_ROUTE(IDataLayer, Connect, (nullptr, nullptr), IDataLayer),
      OX_ROUTE(ILayerInfo, get_LargeImage, (nullptr), ILayerInfo),
      OX_ROUTE(ILayerEffects, put_SupportsInteractive, (VARIANT_TRUE), ILayerEffects),
      OX_ROUTE(ILayerEffects, get_Brightness, (nullptr), ILayerEffects),
      OX_ROUTE(IFeatureLayer2, get_FeatureClass, (nullptr), IFeatureLayer),
      OX_ROUTE(IFeatureLayer2, Search, (nullptr, VARIANT_FALSE, nullptr), IFeatureLayer),
      OX_ROUTE(IFeatureLayer2, put_ScaleSymbols, (VARIANT_TRUE), IFeatureLayer),
      OX_ROUTE(IFeatureLayer2, get_ShapeType, (nullptr), IFeatureLayer2),
      OX_ROUTE(IFeatureLayer2, ExpandRegionForSymbols, (nullptr, nullptr), ILayerSymbologyExtents),
      OX_ROUTE(IIdentify, Identify, (nullptr, nullptr), IIdentify),
      OX_ROUTE(IIdentify2, Identify, (nullptr, nullptr, nullptr), IIdentify2),
      OX_ROUTE(IIdentify2, put_Scale, (1000.0), IIdentify2),
      OX_ROUTE(ILayer, get_Name, (nullptr), ILayer),
      OX_ROUTE(ILayer, put_Visible, (VARIANT_TRUE), ILayer),
      OX_ROUTE(ILayer, Draw, (veskDPGeography, nullptr, nullptr), ILayer),
      OX_ROUTE(IFeatureLayer, get_DisplayField, (nullptr), IFeatureLayer),
      OX_ROUTE(IGeoFeatureLayer, get_Renderer, (nullptr), IGeoFeatureLayer),
      OX_ROUTE(IGeoFeatureLayer, put_CurrentMapLevel, (2), IGeoFeatureLayer),
      OX_ROUTE(IGeoFeatureLayer, SearchDisplayFeatures, (nullptr, VARIANT_FALSE, nullptr), IGeoFeatureLayer),
      OX_ROUTE(ILayerSymbologyExtents, ExpandRegionForSymbols, (nullptr, nullptr), ILayerSymbologyExtents),
      OX_ROUTE(IPropertySupport, get_Current, (nullptr, nullptr), IPropertySupport),
      OX_ROUTE(IPropertySupport, Apply, (nullptr, nullptr), IPropertySupport),
      OX_ROUTE(IPersist, GetClassID, (nullptr), IPersistStream),
      OX_ROUTE(IPersistStream, GetSizeMax, (nullptr), IPersistStream),
  });
  // Reading and writing the name part ways here: get_Name goes to IDataset even when called
  // through ILayer, but put_Name still goes to ILayer.
  CheckRoutes<TestRasterHelper, LayerRecorder>({
      OX_ROUTE(ILayer, get_Name, (nullptr), IDataset),
      OX_ROUTE(ILayer, put_Name, (nullptr), ILayer),
      OX_ROUTE(IDataset, get_Name, (nullptr), IDataset),
      OX_ROUTE(IDataset, Rename, (nullptr), IDataset),
      OX_ROUTE(IDataset, CanCopy, (nullptr), IDataset),
      OX_ROUTE(IGdbRasterCatalogLayer, Setup, (nullptr, nullptr), IGdbRasterCatalogLayer),
      OX_ROUTE(IGdbRasterCatalogLayer, ChooseRenderer, (nullptr, nullptr), IGdbRasterCatalogLayer),
      OX_ROUTE(IRasterCatalogDisplayProps, get_ResamplingType, (nullptr), IRasterCatalogDisplayProps),
      OX_ROUTE(IRasterCatalogDisplayProps, put_DrawRastersOnly, (VARIANT_TRUE), IRasterCatalogDisplayProps),
      OX_ROUTE(IFeatureLayer2, ExpandRegionForSymbols, (nullptr, nullptr), ILayerSymbologyExtents),
      OX_ROUTE(IGeoFeatureLayer, get_ExclusionSet, (nullptr), IGeoFeatureLayer),
  });
  // GetRows takes its VARIANT by value, so that row needs a real one instead of a null. FindField
  // must end at ITable from all three interfaces that offer it.
  CheckRoutes<TestTableHelper, TableRecorder>({
      OX_ROUTE(ITable, FindField, (nullptr, nullptr), ITable),
      OX_ROUTE(ITable, get_OIDFieldName, (nullptr), ITable),
      OX_ROUTE(ITable, GetRows, (Dummy<VARIANT>(0), VARIANT_FALSE, nullptr), ITable),
      OX_ROUTE(ITable, Select, (nullptr, veskSelectionTypeIDSet, veskSelectionOptionNormal, nullptr, nullptr), ITable),
      OX_ROUTE(ITableDefinition, put_DefinitionExpression, (nullptr), ITableDefinition),
      OX_ROUTE(ITableFields, get_FieldInfo, (0, nullptr), ITableFields),
      OX_ROUTE(ITableFields, FindField, (nullptr, nullptr), ITable),
      OX_ROUTE(ITableSelection, get_SelectionSet, (nullptr), IFeatureSelection),
      OX_ROUTE(ITableSelection, putref_SelectionSet, (nullptr), IFeatureSelection),
      OX_ROUTE(ITableSelection, AddRow, (nullptr), ITableSelection),
      OX_ROUTE(ITableSelection, SelectRows, (nullptr, veskSelectionResultNew, VARIANT_FALSE), ITableSelection),
      OX_ROUTE(ITableSelection, Clear, (), IFeatureSelection),
      OX_ROUTE(ITableSelection, SelectionChanged, (), IFeatureSelection),
      OX_ROUTE(IFeatureSelection, put_BufferDistance, (5.0), IFeatureSelection),
      OX_ROUTE(IFeatureSelection, SelectFeatures, (nullptr, veskSelectionResultAdd, VARIANT_TRUE), IFeatureSelection),
      OX_ROUTE(IFeatureLayerDefinition, get_DefinitionExpression, (nullptr), ITableDefinition),
      OX_ROUTE(IFeatureLayerDefinition, get_DefinitionSelectionSet, (nullptr), ITableDefinition),
      OX_ROUTE(IFeatureLayerDefinition, CreateSelectionLayer, (nullptr, VARIANT_TRUE, nullptr, nullptr, nullptr),
               IFeatureLayerDefinition),
      OX_ROUTE(IFeatureLayerDefinition, putref_RelationshipClass, (nullptr), IFeatureLayerDefinition),
      OX_ROUTE(ILayerFields, get_FieldCount, (nullptr), ITableFields),
      OX_ROUTE(ILayerFields, get_Field, (0, nullptr), ITableFields),
      OX_ROUTE(ILayerFields, FindField, (nullptr, nullptr), ITable),
      OX_ROUTE(IAttributeTable, get_AttributeTable, (nullptr), IAttributeTable),
      OX_ROUTE(IDisplayTable, SearchDisplayTable, (nullptr, VARIANT_FALSE, nullptr), IDisplayTable),
      OX_ROUTE(IDisplayTable, get_DisplaySelectionSet, (nullptr), IDisplayTable),
  });
}

TEST(Forwarders, LayerHelperHandsEverySlotToItsInterface) {
  const auto slots = LayerSlots();
  // Forwarder, recorder and slots all grow from the same tables, so a lost row would vanish from
  // all three unnoticed. The fixed count catches that and has to be changed along with the tables.
  EXPECT_EQ(83u, slots.size());
  CheckEverySlot<TestLayerHelper, LayerRecorder>(slots);
}

TEST(Forwarders, RasterHelperHandsEverySlotToItsInterface) {
  const auto slots = RasterSlots();
  // 120 slots in all. The 83 repeats the layer test's count, so a new layer row changes both
  // numbers.
  EXPECT_EQ(83u + 7u + 16u + 14u, slots.size());
  CheckEverySlot<TestRasterHelper, LayerRecorder>(slots);
}

TEST(Forwarders, TableHelperHandsEverySlotToItsInterface) {
  const auto slots = TableSlots();
  EXPECT_EQ(24u + 32u, slots.size());
  CheckEverySlot<TestTableHelper, TableRecorder>(slots);
}

// Methods two interfaces declare reach the one inner interface of the table,
// through whichever interface the caller holds.
TEST(Forwarders, SharedMethodsGoToOneInnerInterface) {
  TableRecorder table;
  TestTableHelper tableFwd;
  tableFwd.SetInner(table.Unknown());
  // Refusing one IID reveals the route: a method that went to ITableSelection instead would return
  // c_hrInner and not raise.
  table.m_refused = {IID_IFeatureSelection};
  ITableSelection* selection = &tableFwd;
  ISelectionSet* set = nullptr;
  EXPECT_EQ(E_POINTER, Raised([&] { selection->get_SelectionSet(&set); }));
  EXPECT_EQ(E_POINTER, Raised([&] { selection->Clear(); }));
  // These two belong to ITableSelection itself, so they keep working while IFeatureSelection is
  // refused.
  EXPECT_EQ(c_hrInner, selection->AddRow(nullptr));
  EXPECT_EQ(c_hrInner, selection->SelectRows(nullptr, veskSelectionResultNew, VARIANT_FALSE));
  // Assignment replaces the list, so IFeatureSelection is answered again from here on.
  table.m_refused = {IID_ITable};
  // An arbitrary starting value; finding it unchanged afterwards shows that a raised call did not
  // touch the output.
  LONG index = 7;
  EXPECT_EQ(E_POINTER, Raised([&] { static_cast<ILayerFields*>(&tableFwd)->FindField(nullptr, &index); }));
  EXPECT_EQ(E_POINTER, Raised([&] { static_cast<ITableFields*>(&tableFwd)->FindField(nullptr, &index); }));
  EXPECT_EQ(7, index);
  table.m_refused = {IID_ITableDefinition};
  BSTR expression = nullptr;
  EXPECT_EQ(E_POINTER,
            Raised([&] { static_cast<IFeatureLayerDefinition*>(&tableFwd)->get_DefinitionExpression(&expression); }));

  // A layer without IFeatureLayer: feature-layer methods raise also through
  // IFeatureLayer2, whose own get_ShapeType works.
  LayerRecorder layer;
  // Declared after the recorder, as is the raster forwarder below, so both let go of it before it
  // is destroyed.
  TestLayerHelper layerFwd;
  layerFwd.SetInner(layer.Unknown());
  layer.m_refused = {IID_IFeatureLayer};
  IFeatureLayer2* featureLayer2 = &layerFwd;
  IFeatureClass* fc = nullptr;
  EXPECT_EQ(E_POINTER, Raised([&] { featureLayer2->get_FeatureClass(&fc); }));
  veskGeometryType shape = veskGeometryNull;
  EXPECT_EQ(c_hrInner, featureLayer2->get_ShapeType(&shape));
  layer.m_refused = {IID_ILayerSymbologyExtents};
  EXPECT_EQ(E_POINTER, Raised([&] { featureLayer2->ExpandRegionForSymbols(nullptr, nullptr); }));

  // A raster forwarder names its layer after the inner dataset.
  TestRasterHelper rasterFwd;
  // The same recorder now serves a second forwarder. Its log is not cleared in between, so only
  // the newest query can be checked.
  rasterFwd.SetInner(layer.Unknown());
  layer.m_refused = {IID_IDataset};
  ILayer* asLayer = static_cast<IGeoFeatureLayer*>(&rasterFwd);
  BSTR name = nullptr;
  EXPECT_EQ(E_POINTER, Raised([&] { asLayer->get_Name(&name); }));
  EXPECT_EQ(c_hrInner, asLayer->put_Name(nullptr));
  // IDataset is still refused at this point, so put_Name succeeds in reaching the inner object
  // only because it asks for ILayer.
  EXPECT_TRUE(InlineIsEqualGUID(IID_ILayer, layer.m_log.queries.back()));
}

// Around a real feature layer the forwarder answers as that layer.
TEST(Forwarders, ARealLayerAnswersThroughTheForwarder) {
  RegisterAll();
  ILayerPtr real = OXCreate<ILayer>(CLSID_FeatureLayer);
  ASSERT_EQ(S_OK, real->put_Name(CComBSTR(L"inner layer")));
  TestLayerHelper fwd;
  CComBSTR name(L"untouched");
  EXPECT_EQ(S_OK, fwd.get_Name(&name)) << "no inner layer yet";
  EXPECT_EQ(L"untouched", Text(name));
  fwd.SetInner(real);
  // An output BSTR is overwritten without being freed, so the old string is released first.
  name.Empty();
  ASSERT_EQ(S_OK, fwd.get_Name(&name));
  EXPECT_EQ(L"inner layer", Text(name));
  // Starts out as the null GUID, so a match can only come from the inner layer's answer.
  CLSID clsid = GUID_NULL;
  ASSERT_EQ(S_OK, fwd.GetClassID(&clsid));
  EXPECT_TRUE(InlineIsEqualGUID(CLSID_FeatureLayer, clsid));
  VARIANT_BOOL visible = VARIANT_FALSE;
  ASSERT_EQ(S_OK, static_cast<IFeatureLayer2*>(&fwd)->put_Visible(VARIANT_FALSE));
  real->get_Visible(&visible);
  EXPECT_EQ(VARIANT_FALSE, visible);
}
