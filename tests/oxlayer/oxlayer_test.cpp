/*
 * Supplies what the layer tests share: server registration, workspaces and catalogs to bind layers
 * to, displays and streams to run them against, and checks on the results. Registration comes
 * first, since the other helpers create their objects by CLSID. Catalog tests then open a
 * workspace in a temporary folder, write data there and catalog it. Drawing is checked by reading
 * a display's records back as JSON text and picking fields out with regular expressions. Helpers
 * that return a value report failures with EXPECT and carry on, so a caller may receive null.
 */
#include "oxlayer_test.h"

#include "displays.h"
#include "fixtures.h"
#include "oxtest.h"

#include <oxrt/utf8.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

// The test program's module: its resource instance is the layer library, so
// the framework compiled into the tests reads the library's own strings.
CComModule _Module;

namespace oxlayer_test {

// The demo's holdings of one kind as oxholdings writes them, written once per
// build of it and copied by every test after: the map frames take seconds to
// compute, many more under the sanitizers. Test processes running side by
// side write them once, under a lock, and publish them whole by a rename.
std::string WrittenHoldings(const std::string& kind) {
  const std::string writer = ox::test::BinDir() + "/oxholdings";
  // The error_code overloads keep a missing file from throwing.
  std::error_code ec;
  const auto size = fs::file_size(writer, ec);
  const auto time = fs::last_write_time(writer, ec).time_since_epoch().count();
  const fs::path root = fs::path(ox::test::BinDir()).parent_path() / "holdings-cache";
  // The writer's size and time name the folder, so a rebuilt writer gets a new one: size 1200 and
  // time 345 give 1200-345/kind. Older folders are left in place.
  const std::string ready = (root / (std::to_string(size) + "-" + std::to_string(time)) / kind).string();
  // Needs no lock: the folder gets its final name only by the rename below, so if it exists it is
  // complete.
  if (fs::exists(ready + "/" + kind)) return ready;
  fs::create_directories(root, ec);
  // A lock for each kind: a test waits only for the kind it reads.
  const fs::path lockFile = root / ("lock-" + kind);
  // flock belongs to the open file, which a child process would share. O_CLOEXEC keeps the writer
  // started below from holding the lock on.
  const int lock = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_TRUE(lock >= 0 && flock(lock, LOCK_EX) == 0) << "cannot lock " << lockFile;
  // Asked again under the lock, as another process may have written the holdings while this one
  // waited.
  if (!fs::exists(ready + "/" + kind)) {
    const std::string part = ready + ".part";
    // Clears what an interrupted run left behind. The final folder goes too, since a rename cannot
    // replace a directory that has content.
    fs::remove_all(part, ec);
    fs::remove_all(ready, ec);
    const auto run = ox::test::RunProgram({writer, part, kind});
    EXPECT_EQ(0, run.status) << run.err;
    // The part folder sits beside the final one, so the rename stays within one file system. After
    // a failed run nothing is published and the next call tries again.
    if (run.status == 0) fs::rename(part, ready, ec);
    EXPECT_FALSE(ec) << "cannot keep the holdings in " << ready << ": " << ec.message();
  }
  // Closing the file also releases the lock.
  if (lock >= 0) close(lock);
  return ready;
}

// The first server that fails ends this function but not its caller, because ASSERT only returns
// from where it stands.
void RegisterAll() {
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskCarto", "OXCore", "OXLayer"})
    ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
  // Init runs just once per process; later calls find the resource instance already set.
  if (_Module.GetResourceInstance() == nullptr) _Module.Init(nullptr, LayerLibrary());
}

// Loaded on the first call and kept for the life of the process. A failed load is remembered as
// null and not tried again.
HMODULE LayerLibrary() {
  static HMODULE library = LoadLibraryW(Widen(ox::test::BinDir() + "/OXLayer.so").c_str());
  return library;
}

std::wstring LayerString(HINSTANCE module, UINT id) {
  CComBSTR text;
  if (!text.LoadString(module, id)) return L"(missing)";
  return Text(text);
}

std::string Narrow(const std::wstring& w) { return oxrt::ToUtf8(w); }

std::wstring Widen(const std::string& s) { return oxrt::FromUtf8(s); }

// Takes the length from the BSTR, so embedded null characters survive. A null BSTR, which COM
// treats as an empty string, gives an empty string.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

const char* KindName(WsKind kind) { return kind == WsKind::GeoPackage ? "GeoPackage" : "FileGdb"; }

// Creates the workspace only if its file or folder is absent, then opens it. A second call with
// the same kind and folder therefore opens the existing data. Returns null if the factory or the
// workspace cannot be had.
CComPtr<IWorkspace> MakeWorkspace(WsKind kind, const std::string& folder) {
  const bool gpkg = kind == WsKind::GeoPackage;
  const std::string name = gpkg ? "cat.gpkg" : "cat.gdb";
  CComPtr<IWorkspaceFactory> factory;
  EXPECT_EQ(S_OK, factory.CoCreateInstance(gpkg ? CLSID_AccessWorkspaceFactory : CLSID_FileGDBWorkspaceFactory));
  if (!factory) return nullptr;
  const std::string full = folder + "/" + name;
  if (!fs::exists(full)) {
    CComPtr<IWorkspaceName> created;
    EXPECT_EQ(S_OK,
              factory->Create(CComBSTR(Widen(folder).c_str()), CComBSTR(Widen(name).c_str()), nullptr, 0, &created));
  }
  CComPtr<IWorkspace> ws;
  EXPECT_EQ(S_OK, factory->OpenFromFile(CComBSTR(Widen(full).c_str()), 0, &ws));
  return ws;
}

ITablePtr OpenTable(IWorkspace* ws, const wchar_t* name) {
  CComQIPtr<IFeatureWorkspace> fws(ws);
  ITablePtr table;
  EXPECT_EQ(S_OK, fws->OpenTable(CComBSTR(name), &table)) << Narrow(name);
  return table;
}

// 4326 is the EPSG code of WGS 84 in degrees.
ISpatialReferencePtr Wgs84() {
  ISpatialReferenceFactoryPtr factory = OXCreate<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  ISpatialReferencePtr sr;
  EXPECT_EQ(S_OK, factory->CreateSpatialReference(4326, &sr));
  return sr;
}

// Creates a class with just an object ID and a polygon shape in WGS 84. With a dataset the class
// goes into it and ws is not used; with a null dataset it goes to the top level of ws.
IFeatureClassPtr MakePolygonClass(IWorkspace* ws, IFeatureDataset* fds, const wchar_t* name) {
  IFieldsEditPtr fields = OXCreate<IFieldsEdit>(CLSID_Fields);
  IFieldEditPtr oid = OXCreate<IFieldEdit>(CLSID_Field);
  oid->put_Name(CComBSTR(L"OBJECTID"));
  oid->put_Type(veskFieldTypeOID);
  fields->AddField(IFieldPtr(oid));
  IGeometryDefEditPtr def = OXCreate<IGeometryDefEdit>(CLSID_GeometryDef);
  def->put_GeometryType(veskGeometryPolygon);
  def->putref_SpatialReference(Wgs84());
  IFieldEditPtr shape = OXCreate<IFieldEdit>(CLSID_Field);
  shape->put_Name(CComBSTR(L"SHAPE"));
  shape->put_Type(veskFieldTypeGeometry);
  shape->putref_GeometryDef(IGeometryDefPtr(def));
  fields->AddField(IFieldPtr(shape));
  IFeatureClassPtr fc;
  HRESULT hr = fds ? fds->CreateFeatureClass(CComBSTR(name), IFieldsPtr(fields), nullptr, nullptr, veskFTSimple,
                                             CComBSTR(L"SHAPE"), CComBSTR(L""), &fc)
                   : IFeatureWorkspacePtr(ws)->CreateFeatureClass(CComBSTR(name), IFieldsPtr(fields), nullptr, nullptr,
                                                                  veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc);
  EXPECT_EQ(S_OK, hr) << Narrow(name);
  return fc;
}

// The assertion on ws stops a test whose workspace did not open before its body can use the null
// pointer.
void CatalogTest::SetUp() {
  RegisterAll();
  ws = MakeWorkspace(GetParam(), dir.path);
  ASSERT_TRUE(ws);
  ASSERT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
}

ITablePtr CatalogTest::ManagedRpfCatalog(const wchar_t* name, const std::vector<RpfFrame>& frames) {
  const std::string data = dir.path + "/" + Narrow(name);
  // The frames must be on disk before CreateCatalog is given their folder.
  for (const RpfFrame& f : frames) ox::fixtures::WriteRpfFrame(data, f.file, f.west, f.south, f.east, f.north, 16);
  EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(name),
                                         VARIANT_FALSE, VARIANT_TRUE, nullptr))
      << ox::fixtures::LastError();
  return OpenTable(ws, name);
}

// Answers for two interfaces only and adds no reference, so a pointer from here does not keep the
// object alive: it must outlast whoever uses it.
STDMETHODIMP TestDatasets::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_IOXDatasets)) return E_NOINTERFACE;
  *ppv = static_cast<IOXDatasets*>(this);
  return S_OK;
}

// Keeps the order of the index, so callers can compare the whole list at once.
std::vector<std::wstring> Names(IOXDatasets* datasets) {
  std::vector<std::wstring> names;
  LONG count = 0;
  EXPECT_EQ(S_OK, datasets->get_DatasetCount(&count));
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    EXPECT_EQ(S_OK, datasets->get_Dataset(i, &name));
    names.push_back(Text(name));
  }
  return names;
}

CComPtr<IObjectStream> NewObjectStream(IStream** memory) {
  CComPtr<IStream> stream;
  // TRUE makes the stream free its memory when its last reference goes.
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  CComPtr<IObjectStream> objects;
  EXPECT_EQ(S_OK, objects.CoCreateInstance(CLSID_ObjectStream));
  EXPECT_EQ(S_OK, objects->putref_Stream(stream));
  // Detach hands the reference held here to the caller, who must release it. Without memory the
  // local pointer drops it on return.
  if (memory) *memory = stream.Detach();
  return objects;
}

CComPtr<IDisplay> MakeDisplay(double x0, double y0, double x1, double y1, LONG w, LONG h) {
  return ox::fixtures::MakeDisplay(x0, y0, x1, y1, w, h, Wgs84());
}

// Matches the exact text "op":"polygon" with both quotes and no space after the colon, so a longer
// operation name that starts the same way is not taken.
std::vector<std::string> Records(IDisplay* d, const std::string& op) {
  CComQIPtr<IDisplayRecorder> rec(d);
  LONG n = 0;
  rec->get_RecordCount(&n);
  std::vector<std::string> out;
  for (LONG i = 0; i < n; ++i) {
    CComBSTR line;
    rec->get_Record(i, &line);
    const std::string s = Narrow(Text(line));
    if (s.find("\"op\":\"" + op + "\"") != std::string::npos) out.push_back(s);
  }
  return out;
}

// Returns the raw text of the first match at any depth, or an empty string. Strings keep their
// quotes: key name in {"name":"a"} gives "a" with them. An array ends at its first closing
// bracket, so nested arrays come out cut. The key goes into the pattern unescaped and must hold no
// regex characters.
std::string JsonField(const std::string& json, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + key + "\":(\"[^\"]*\"|\\[[^\\]]*\\]|[-0-9.eE+]+|true|false|null)");
  return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

// The sampled pixels of a raster record: value and colour.
std::vector<std::pair<double, std::string>> Samples(const std::string& record) {
  std::vector<std::pair<double, std::string>> out;
  // The four fields must stand in this order without spaces:
  // {"x":3,"y":4,"value":2.5,"rgb":[1,2,3]} gives 2.5 and the text [1,2,3].
  std::regex re(R"(\{"x":[0-9]+,"y":[0-9]+,"value":([-0-9.eE+]+),"rgb":(\[[0-9,]+\])\})");
  for (auto it = std::sregex_iterator(record.begin(), record.end(), re); it != std::sregex_iterator(); ++it)
    out.emplace_back(std::stod((*it)[1]), (*it)[2].str());
  return out;
}

CComBSTR Expression(IUnknown* layer) {
  CComBSTR text;
  IFeatureLayerDefinitionPtr(layer)->get_DefinitionExpression(&text);
  return text;
}

void ExpectLayerIdentity(IUnknown* layer, const std::vector<const IID*>& iids, const CLSID& clsid,
                         const wchar_t* progId) {
  IUnknownPtr self;
  layer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
  EXPECT_EQ(layer, self.GetInterfacePtr()) << "IUnknown is the layer's own first interface";
  for (const IID* iid : iids) {
    IUnknownPtr p;
    EXPECT_EQ(S_OK, layer->QueryInterface(*iid, reinterpret_cast<void**>(&p)));
    // The failure is already reported; going on would call through a null pointer.
    if (!p) continue;
    IUnknownPtr identity;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(self, identity) << "one identity for every interface";
  }
  CComPtr<IEnumConnectionPoints> points;
  EXPECT_EQ(S_OK, IConnectionPointContainerPtr(layer)->EnumConnectionPoints(&points));
  CComPtr<IConnectionPoint> point;
  // S_FALSE for one requested item means the enumerator is empty: the container exists but offers
  // no connection points.
  EXPECT_EQ(S_FALSE, points->Next(1, &point, nullptr));

  CLSID got = GUID_NULL;
  EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->GetClassID(&got));
  EXPECT_TRUE(IsEqualGUID(clsid, got));
  // The persistence interface and IClassID must name the same class, since a saved layer is
  // created again from the first.
  EXPECT_EQ(S_OK, IClassIDPtr(layer)->GetCLSID(&got));
  EXPECT_TRUE(IsEqualGUID(clsid, got));
  CComBSTR bsProgId;
  EXPECT_EQ(S_OK, IClassIDPtr(layer)->GetProgID(&bsProgId));
  EXPECT_EQ(progId, Text(bsProgId));
  ULARGE_INTEGER size{};
  EXPECT_EQ(E_NOTIMPL, IPersistStreamPtr(layer)->GetSizeMax(&size));
  // The null check comes before the "not implemented" answer.
  EXPECT_EQ(E_POINTER, IPersistStreamPtr(layer)->GetSizeMax(nullptr));
}

// Creates the object inside an outer one and checks that each interface leads back to the outer
// IUnknown, as COM aggregation demands.
void ExpectAggregatable(const CLSID& clsid, const std::vector<const IID*>& iids) {
  class Outer : public IUnknown {
   public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
      // Only IUnknown is answered here; everything else goes to the inner object, whose interfaces
      // must in turn send IUnknown requests back to this method.
      if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
      }
      return inner->QueryInterface(riid, ppv);
    }
    // Fixed counts, because the outer object lives on the stack and must never delete itself.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    IUnknownPtr inner;
  } outer;
  // Aggregation allows no interface but IUnknown at creation; this is the inner object's own one,
  // which does not delegate to the outer.
  ASSERT_EQ(S_OK, CoCreateInstance(clsid, &outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
  for (const IID* iid : iids) {
    IUnknownPtr p;
    ASSERT_EQ(S_OK, outer.QueryInterface(*iid, reinterpret_cast<void**>(&p)));
    IUnknownPtr back;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), back.GetInterfacePtr());
  }
  // Releases the inner object while the outer one is still whole, in case its teardown calls back.
  outer.inner = nullptr;
}

// The budget is the total number of bytes that Write accepts before it reports a full medium.
BudgetStream::BudgetStream(ULONG budget) : m_budget(budget) { CreateStreamOnHGlobal(nullptr, TRUE, &m_inner); }

STDMETHODIMP BudgetStream::QueryInterface(REFIID riid, void** ppv) {
  if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_IStream) &&
      !InlineIsEqualGUID(riid, IID_ISequentialStream)) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IStream*>(this);
  return S_OK;
}

STDMETHODIMP BudgetStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pcbWritten) *pcbWritten = 0;
  // A write is taken whole or not at all, and a refused one costs nothing: with a budget of 10,
  // writing 6 leaves 4, then 5 fails and a later 4 still fits.
  if (cb > m_budget) return STG_E_MEDIUMFULL;
  m_budget -= cb;
  return m_inner->Write(pv, cb, pcbWritten);
}

void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Copies the stream from its start whatever the current position, and leaves the position at the
// end of what was read.
std::vector<unsigned char> Bytes(IStream* memory) {
  STATSTG stat{};
  // STATFLAG_NONAME leaves out the name, which the caller would otherwise have to free.
  memory->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> bytes(size_t(stat.cbSize.QuadPart));
  Rewind(memory);
  ULONG read = 0;
  memory->Read(bytes.data(), ULONG(bytes.size()), &read);
  // Cuts the buffer to what was really read, so a short read leaves no zero bytes at the end.
  bytes.resize(read);
  return bytes;
}

}  // namespace oxlayer_test
