#include "oxlayer_test.h"

#include "displays.h"
#include "fixtures.h"
#include "oxtest.h"

#include <oxrt/utf8.h>

#include <filesystem>

namespace fs = std::filesystem;

// The test program's module: its resource instance is the layer library, so
// the framework compiled into the tests reads the library's own strings.
CComModule _Module;

namespace oxlayer_test {

void RegisterAll() {
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskCarto", "OXCore", "OXLayer"})
    ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
  if (_Module.GetResourceInstance() == nullptr) _Module.Init(nullptr, LayerLibrary());
}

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

std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

const char* KindName(WsKind kind) { return kind == WsKind::GeoPackage ? "GeoPackage" : "FileGdb"; }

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

ISpatialReferencePtr Wgs84() {
  ISpatialReferenceFactoryPtr factory = OXCreate<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  ISpatialReferencePtr sr;
  EXPECT_EQ(S_OK, factory->CreateSpatialReference(4326, &sr));
  return sr;
}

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

void CatalogTest::SetUp() {
  RegisterAll();
  ws = MakeWorkspace(GetParam(), dir.path);
  ASSERT_TRUE(ws);
  ASSERT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
}

ITablePtr CatalogTest::ManagedRpfCatalog(const wchar_t* name, const std::vector<RpfFrame>& frames) {
  const std::string data = dir.path + "/" + Narrow(name);
  for (const RpfFrame& f : frames) ox::fixtures::WriteRpfFrame(data, f.file, f.west, f.south, f.east, f.north, 16);
  EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(name),
                                         VARIANT_FALSE, VARIANT_TRUE, nullptr))
      << ox::fixtures::LastError();
  return OpenTable(ws, name);
}

STDMETHODIMP TestDatasets::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_IOXDatasets)) return E_NOINTERFACE;
  *ppv = static_cast<IOXDatasets*>(this);
  return S_OK;
}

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
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  CComPtr<IObjectStream> objects;
  EXPECT_EQ(S_OK, objects.CoCreateInstance(CLSID_ObjectStream));
  EXPECT_EQ(S_OK, objects->putref_Stream(stream));
  if (memory) *memory = stream.Detach();
  return objects;
}

CComPtr<IDisplay> MakeDisplay(double x0, double y0, double x1, double y1, LONG w, LONG h) {
  return ox::fixtures::MakeDisplay(x0, y0, x1, y1, w, h, Wgs84());
}

void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

std::vector<unsigned char> Bytes(IStream* memory) {
  STATSTG stat{};
  memory->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> bytes(size_t(stat.cbSize.QuadPart));
  Rewind(memory);
  ULONG read = 0;
  memory->Read(bytes.data(), ULONG(bytes.size()), &read);
  bytes.resize(read);
  return bytes;
}

}  // namespace oxlayer_test
