// Shared helpers of the layer library's tests.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LayerHelper.h"
#include "TableHelper.h"
#include "test_helpers.h"

namespace oxlayer_test {

// Registers the platform servers, the core library and the layer library.
void RegisterAll();

// The folder holding the demo's holdings of one kind ("dted", "rpf" or
// "vpf") as oxholdings writes them, written once per build of it.
std::string WrittenHoldings(const std::string& kind);

// The layer library's own file, loaded once; the test module reads the
// library's strings through it, as the framework does inside the library.
HMODULE LayerLibrary();
std::wstring LayerString(HINSTANCE module, UINT id);

std::wstring Widen(const std::string& s);
std::string Narrow(const std::wstring& w);
std::wstring Text(BSTR b);

// Runs f and answers the HRESULT of the _com_error it raised (S_OK: none).
template <class F>
HRESULT Raised(F f) {
  try {
    f();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

struct RpfFrame {
  std::string file;
  double west, south, east, north;
};

// Workspaces the catalogs are made in.
enum class WsKind { GeoPackage, FileGdb };
const char* KindName(WsKind kind);
CComPtr<IWorkspace> MakeWorkspace(WsKind kind, const std::string& folder);
ITablePtr OpenTable(IWorkspace* ws, const wchar_t* name);
ISpatialReferencePtr Wgs84();
// A polygon class (OBJECTID, SHAPE in WGS 1984) made in a feature dataset,
// or in the workspace when fds is null.
IFeatureClassPtr MakePolygonClass(IWorkspace* ws, IFeatureDataset* fds, const wchar_t* name);

// A workspace of the parameter's kind, and the core library's data manager.
class CatalogTest : public ::testing::TestWithParam<WsKind> {
 protected:
  void SetUp() override;
  // A managed RPF catalog loaded from new frames (file name, west, south,
  // east, north; 16 pixels square) written under the test's folder.
  ITablePtr ManagedRpfCatalog(const wchar_t* name, const std::vector<RpfFrame>& frames);

  ox::fixtures::TempDir dir{"oxlayer"};
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

// A dataset list as a layer holds it: counts its renderer rebuilds.
class TestDatasets : public OXDatasets {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  void SetupWireframeRenderer() override {
    ++m_nRendererBuilds;
    OXDatasets::SetupWireframeRenderer();
  }
  int m_nRendererBuilds = 0;
};

// The names of a dataset list through IOXDatasets, in index order.
std::vector<std::wstring> Names(IOXDatasets* datasets);

// A catalog table seen through the table forwarder, noting each search's
// sub-fields; everything else is the real table's.
class SearchSpy : public TableHelper {
 public:
  explicit SearchSpy(ITable* inner) { m_ipTable = inner; }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_ITable) ||
        InlineIsEqualGUID(riid, IID_IClass)) {
      *ppv = static_cast<ITable*>(this);
      return S_OK;
    }
    return m_ipTable->QueryInterface(riid, ppv);
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) override {
    CComBSTR subFields;
    if (filter) filter->get_SubFields(&subFields);
    m_searches.push_back(Text(subFields) + (recycling == VARIANT_TRUE ? L" (recycling)" : L""));
    return TableHelper::Search(filter, recycling, cursor);
  }
  std::vector<std::wstring> m_searches;
};

// A display of WGS 1984 showing the box on w x h pixels, drawing started; it
// records its drawing and paints an image.
CComPtr<IDisplay> MakeDisplay(double x0, double y0, double x1, double y1, LONG w = 400, LONG h = 400);

// The display's records of one operation ("raster", "polygon", ...), in order.
std::vector<std::string> Records(IDisplay* d, const std::string& op);
// The text of a key's value in a record: a string with its quotes, an array
// with its brackets, a number, or empty when the key is missing.
std::string JsonField(const std::string& json, const std::string& key);
// The sampled pixels of a raster record: value and colour ("[r,g,b]").
std::vector<std::pair<double, std::string>> Samples(const std::string& record);
// The definition expression of a layer.
CComBSTR Expression(IUnknown* layer);

// A layer class's interfaces: each of iids answers with the layer's one
// identity; no connection points; its class identifier through IPersist and
// IClassID, with the ProgID; GetSizeMax not implemented.
void ExpectLayerIdentity(IUnknown* layer, const std::vector<const IID*>& iids, const CLSID& clsid,
                         const wchar_t* progId);
// The class aggregated by an outer object: each of iids answers for the outer object.
void ExpectAggregatable(const CLSID& clsid, const std::vector<const IID*>& iids);

// A memory stream that takes only so many bytes: a write past the budget
// moves nothing and fails, as a full medium does.
class BudgetStream : public IStream {
 public:
  explicit BudgetStream(ULONG budget);
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override { return m_inner->Read(pv, cb, pcbRead); }
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
    return m_inner->Seek(move, origin, pos);
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
  STDMETHOD(CopyTo)(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHOD(Commit)(DWORD) override { return S_OK; }
  STDMETHOD(Revert)() override { return S_OK; }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(Stat)(STATSTG* stat, DWORD flag) override { return m_inner->Stat(stat, flag); }
  STDMETHOD(Clone)(IStream**) override { return E_NOTIMPL; }

  CComPtr<IStream> m_inner;
  ULONG m_budget;
};

// A memory stream wrapped in the platform's object stream.
CComPtr<IObjectStream> NewObjectStream(IStream** memory = nullptr);
std::vector<unsigned char> Bytes(IStream* memory);
void Rewind(IStream* stream);

}  // namespace oxlayer_test
