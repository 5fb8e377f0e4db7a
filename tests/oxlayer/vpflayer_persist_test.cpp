// The VPF layers' stream record: layout, round trips, a catalog that is gone,
// damaged records and failed writes.
#include "vpflayer_test.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace vpflayer_test;
using ox::fixtures::TempDir;

namespace {

// A memory stream that refuses writes once it holds nLimit bytes.
class ATL_NO_VTABLE CoShortStream : public CComObjectRootEx<CComSingleThreadModel>, public IStream {
 public:
  // Only the two stream interfaces are exposed. A query for any other interface, IObjectStream
  // included, fails, so the stream has to be wrapped before a layer can save to it.
  BEGIN_COM_MAP(CoShortStream)
  COM_INTERFACE_ENTRY(IStream)
  COM_INTERFACE_ENTRY(ISequentialStream)
  END_COM_MAP()
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override { return m_inner->Read(pv, cb, pcbRead); }
  // A write is taken whole or refused whole. With a limit of 40 and 38 bytes held, a 4-byte write
  // fails and the size stays 38. The test uses the stream's size and not the seek position, so
  // overwriting old bytes counts as if they were appended.
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    // Cleared first, so that a refused write reports zero bytes and not whatever the caller's
    // variable held.
    if (pcbWritten) *pcbWritten = 0;
    STATSTG st{};
    m_inner->Stat(&st, STATFLAG_NONAME);
    if (st.cbSize.QuadPart + cb > m_limit) return STG_E_MEDIUMFULL;
    return m_inner->Write(pv, cb, pcbWritten);
  }
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
    return m_inner->Seek(move, origin, pos);
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
  STDMETHOD(CopyTo)(IStream* s, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
    return m_inner->CopyTo(s, cb, r, w);
  }
  STDMETHOD(Commit)(DWORD flags) override { return m_inner->Commit(flags); }
  STDMETHOD(Revert)() override { return m_inner->Revert(); }
  STDMETHOD(LockRegion)(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override { return m_inner->LockRegion(o, cb, t); }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override {
    return m_inner->UnlockRegion(o, cb, t);
  }
  STDMETHOD(Stat)(STATSTG* st, DWORD flags) override { return m_inner->Stat(st, flags); }
  STDMETHOD(Clone)(IStream** s) override { return m_inner->Clone(s); }
  // Must be set before the first call, since every method forwards to it without a check;
  // ShortObjectStream does so right after creation.
  CComPtr<IStream> m_inner;
  // Zero refuses every write that carries bytes, until a limit is set.
  ULONGLONG m_limit = 0;
};

// Builds the chain object stream, short stream, memory stream. CreateInstance hands back an object
// with a reference count of zero, so hold takes the first reference before anything else can add
// and release one. Once hold goes out of scope, the returned object stream is what keeps the short
// stream alive.
CComPtr<IObjectStream> ShortObjectStream(ULONGLONG limit) {
  CComObject<CoShortStream>* raw = nullptr;
  EXPECT_EQ(S_OK, CComObject<CoShortStream>::CreateInstance(&raw));
  CComPtr<IStream> hold(raw);
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &raw->m_inner));
  raw->m_limit = limit;
  CComPtr<IObjectStream> objects;
  EXPECT_EQ(S_OK, objects.CoCreateInstance(CLSID_ObjectStream));
  EXPECT_EQ(S_OK, objects->putref_Stream(hold));
  return objects;
}

// Reads little-endian values off a byte vector.
struct Cursor {
  // A reference, so the vector must outlive the cursor and must not be a temporary.
  const std::vector<unsigned char>& bytes;
  size_t at = 0;
  template <class T>
  T Next() {
    // A read past the end yields zero but still moves the position. A record that is too short
    // thus ends with at beyond bytes.size(), which the final position check in the layout test
    // catches. The copy through memcpy also allows values at unaligned offsets.
    T v{};
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
};

// Copies the value in the machine's own byte order, the counterpart of Cursor::Next, so the two
// agree on the layout.
template <class T>
void Append(std::vector<unsigned char>& bytes, T value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Each call saves into a fresh memory stream and returns all of it, so two results can be compared
// byte for byte. FALSE asks the object not to clear its dirty flag.
std::vector<unsigned char> SavedBytes(IUnknown* object) {
  CComPtr<IStream> memory;
  auto stream = NewObjectStream(&memory);
  EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(object)->Save(stream, FALSE));
  return Bytes(memory);
}

class VpfLayerStream : public ::testing::TestWithParam<const CLSID*> {
 protected:
  void SetUp() override { RegisterVpf(); }
  // Tells the two parameter classes apart where their records differ: the version number and the
  // default of UseGeoSym.
  bool Vector() const { return InlineIsEqualGUID(*GetParam(), CLSID_OXVectorLayer); }
  TempDir dir{"vpfstream"};
};

}  // namespace

TEST_P(VpfLayerStream, NewLayerRecordByteForByte) {
  auto layer = NewLayer(*GetParam());
  const auto bytes = SavedBytes(layer);
  // The record embeds a whole feature layer after its version. Saving a new one separately gives
  // the expected bytes and their length, so the test needs no knowledge of that inner layout.
  auto footprint = NewLayer(CLSID_FeatureLayer);
  const auto footprintBytes = SavedBytes(footprint);
  Cursor c{bytes};
  EXPECT_EQ(Vector() ? 9201 : 9000, c.Next<int32_t>());
  // Must stop the test here if the record is too short, because std::equal would otherwise read
  // beyond its end.
  ASSERT_LE(4 + footprintBytes.size(), bytes.size());
  EXPECT_TRUE(std::equal(footprintBytes.begin(), footprintBytes.end(), bytes.begin() + 4));
  c.at += footprintBytes.size();
  // The flags are 16-bit VARIANT_BOOLs, so true is stored as -1 and false as 0.
  EXPECT_EQ(0, c.Next<int16_t>());                  // DisplayCoverages
  EXPECT_EQ(Vector() ? 0 : -1, c.Next<int16_t>());  // UseGeoSym
  EXPECT_EQ(-1, c.Next<int16_t>());                 // Visible
  EXPECT_EQ(2, c.Next<int32_t>());                  // footprint mode
  EXPECT_EQ(-1, c.Next<int16_t>());                 // UseScaleDep
  const std::wstring name = LayerString(LayerLibrary(), 1);
  // The count is in bytes and includes the terminating zero: a name of five characters gives 2 *
  // (5 + 1) = 12.
  EXPECT_EQ(uint32_t(2 * (name.size() + 1)), c.Next<uint32_t>());
  std::wstring read;
  // The stream holds 16-bit units whatever the width of wchar_t, so they are read one by one and
  // widened.
  for (size_t k = 0; k < name.size(); ++k) read += wchar_t(c.Next<uint16_t>());
  EXPECT_EQ(name, read);
  EXPECT_EQ(0, c.Next<uint16_t>());
  EXPECT_EQ(0, c.Next<int32_t>());  // datasets
  EXPECT_EQ(0, c.Next<int32_t>());  // coverages
  // The identifier is a 4-byte length followed by 74 bytes, which makes the 78-byte tail that the
  // other tests cut off or compare.
  EXPECT_EQ(74u, c.Next<uint32_t>());
  c.at += 74;
  // Proves both that no read ran past the end and that no bytes are left over.
  EXPECT_EQ(bytes.size(), c.at);

  // Without the object stream: the version alone, and E_FAIL.
  CComPtr<IStream> plain;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &plain));
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(layer)->Save(plain, FALSE));
  EXPECT_EQ(4u, Bytes(plain).size());
  // A version newer than the class's: E_FAIL, nothing read further.
  CComPtr<IStream> memory;
  auto newer = NewObjectStream(&memory);
  const int32_t version = Vector() ? 9202 : 9001;
  newer->Write(&version, 4, nullptr);
  Rewind(memory);
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(NewLayer(*GetParam()))->Load(newer));
}

TEST_P(VpfLayerStream, FailedWritesArePassedOn) {
  auto layer = NewLayer(*GetParam());
  // The full length is measured first, so the limits near the end follow the record if its size
  // changes. In a new layer's record the coverage count ends 78 bytes before the end, so whole -
  // 80 cuts through it, while whole - 40 and whole - 1 cut the identifier.
  const size_t whole = SavedBytes(layer).size();
  // Each cut short of the whole record is reported, the last ones inside the identifier.
  for (size_t limit : {size_t(2), size_t(40), whole - 80, whole - 40, whole - 1}) {
    SCOPED_TRACE(limit);
    EXPECT_TRUE(FAILED(CComQIPtr<IPersistStream>(layer)->Save(ShortObjectStream(limit), FALSE)));
  }
  // A limit equal to the record's length must succeed, which shows that the failures above come
  // from the limit and not from the wrapper stream.
  EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(layer)->Save(ShortObjectStream(whole), FALSE));
}

INSTANTIATE_TEST_SUITE_P(Layers, VpfLayerStream, ::testing::Values(&CLSID_OXVectorLayer, &CLSID_OXManagedVpfLayer),
                         [](const auto& param) {
                           // Gives the instances readable suffixes; without a name generator
                           // GoogleTest would number them.
                           return std::string(InlineIsEqualGUID(*param.param, CLSID_OXVectorLayer) ? "Vector"
                                                                                                   : "Managed");
                         });

// ---------------------------------------------------------------------------
// Round trips of a bound vector layer.
class VectorLayerStream : public ::testing::Test {
 protected:
  void SetUp() override { RegisterVpf(); }
  TempDir dir{"vpfround"};
};

TEST_F(VectorLayerStream, RoundTripRestoresSettingsFlagsIdentifierAndTree) {
  auto catalog = LoadVpfCatalog(dir.path, {RoadsDatabase()});
  auto layer = NewLayer(CLSID_OXVectorLayer);
  CComQIPtr<IOXVectorLayer> vector(layer);
  ASSERT_EQ(S_OK, vector->putref_FeatureClass(catalog));
  CComQIPtr<IOXVpfCoverages>(layer)->put_ShowCoverage(3, VARIANT_TRUE);
  ASSERT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->RefreshCoverages());
  // The settings from here on are moved away from a new layer's defaults, so a load that skipped a
  // field would leave a visible difference.
  vector->put_DisplayCoverages(VARIANT_TRUE);
  vector->put_UseScaleDep(VARIANT_FALSE);
  CComQIPtr<IWireframeDisplayProps>(layer)->put_DisplayWireframe(veskWireframeDisplaySelected);
  CComQIPtr<ILayer>(layer)->put_Name(CComBSTR(L"Roads"));
  // Dataset 0 is the only product of this catalog. Coverage flag 3 stays set in the record
  // although its product is off, so the test sees the flag restored while the tree shows only the
  // footprints.
  CComQIPtr<IOXDatasets>(layer)->put_UseDataset(0, VARIANT_FALSE);

  CComPtr<IStream> memory;
  auto stream = NewObjectStream(&memory);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(layer)->Save(stream, FALSE));
  // A marker written directly behind the record. It reads back intact only if Load consumed
  // exactly the record's bytes, neither one more nor one less.
  const int32_t trailer = 0x5A5A5A5A;
  stream->Write(&trailer, 4, nullptr);
  Rewind(memory);
  auto loaded = NewLayer(CLSID_OXVectorLayer);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(stream));
  int32_t after = 0;
  stream->Read(&after, 4, nullptr);
  EXPECT_EQ(trailer, after);
  // Covers the fields not queried one by one below, such as DisplayCoverages, the wireframe mode
  // and the identifier.
  EXPECT_EQ(SavedBytes(layer), SavedBytes(loaded));
  EXPECT_EQ(L"Roads", NameOf(loaded));
  VARIANT_BOOL vb = 0;
  CComQIPtr<IOXVectorLayer>(loaded)->get_UseScaleDep(&vb);
  EXPECT_EQ(VARIANT_FALSE, vb);
  CComQIPtr<IOXDatasets>(loaded)->get_UseDataset(0, &vb);
  EXPECT_EQ(VARIANT_FALSE, vb);
  EXPECT_EQ(L"VMAP$Transportation$Road Line=1", Coverages(loaded)[3]);
  // The product is not in use: its group stays, empty.
  EXPECT_EQ(L"Roads(Footprints)", Tree(loaded));
}

TEST_F(VectorLayerStream, CatalogGoneLoadsTheWholeRecordAndDrawsNothing) {
  IWorkspace* raw = nullptr;
  auto catalog = LoadVpfCatalog(dir.path, {RoadsDatabase()}, &raw);
  CComPtr<IWorkspace> ws;
  // Attach takes over the reference already held by raw without adding another, so the workspace
  // is released once. It stays open because the table is reopened by name from it later.
  ws.Attach(raw);
  auto layer = NewLayer(CLSID_OXVectorLayer);
  CComQIPtr<IOXVectorLayer> vector(layer);
  ASSERT_EQ(S_OK, vector->putref_FeatureClass(catalog));
  ShowAll(layer);
  vector->put_DisplayCoverages(VARIANT_TRUE);
  CComPtr<IStream> memory;
  auto stream = NewObjectStream(&memory);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(layer)->Save(stream, FALSE));
  const int32_t trailer = 0x5A5A5A5A;
  stream->Write(&trailer, 4, nullptr);
  // The identifier: the record's last 78 bytes.
  auto saved = Bytes(memory);
  // The last 4 bytes are the trailer, so the identifier is the 78 bytes before them.
  const std::vector<unsigned char> identifier(saved.end() - 4 - 78, saved.end() - 4);
  // The catalog goes away.
  layer.Release();
  // The layer, this interface and the catalog pointer are all let go, so the test holds no
  // reference to the table except the one it reopens to delete it.
  vector.Release();
  catalog = nullptr;
  {
    IFeatureClassPtr doomed;
    ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenFeatureClass(CComBSTR(L"vpf"), &doomed));
    ASSERT_EQ(S_OK, IDatasetPtr(doomed)->Delete());
  }
  Rewind(memory);
  auto loaded = NewLayer(CLSID_OXVectorLayer);
  // S_FALSE is still a success code: the record was read to its end, but its catalog could not be
  // found.
  EXPECT_EQ(S_FALSE, CComQIPtr<IPersistStream>(loaded)->Load(stream));
  int32_t after = 0;
  stream->Read(&after, 4, nullptr);
  EXPECT_EQ(trailer, after);  // the host's stream stays in step
  EXPECT_EQ(L"vpf", NameOf(loaded));
  EXPECT_TRUE(Coverages(loaded).empty());
  const auto again = SavedBytes(loaded);
  // The identifier survives a load without a catalog and is written again unchanged by the next
  // save.
  EXPECT_EQ(identifier, std::vector<unsigned char>(again.end() - 78, again.end()));
  auto d = MakeDisplay(10.2, 20.4, 10.6, 20.8, 800, 800);
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(loaded)->Draw(veskDPGeography, d, nullptr));
  // Footprints are recorded as polygon operations, so not one may appear.
  for (const auto& r : Records(d)) EXPECT_EQ(std::string::npos, r.find("\"op\":\"polygon\"")) << r;
}

TEST_F(VectorLayerStream, DamagedCountsAreRefused) {
  auto layer = NewLayer(CLSID_OXVectorLayer);
  auto bytes = SavedBytes(layer);
  auto footprintBytes = SavedBytes(NewLayer(CLSID_FeatureLayer));
  // The name's byte count, far beyond the stream.
  const size_t nameAt = 4 + footprintBytes.size() + 2 * 3 + 4 + 2;
  // Positive even when read as signed, and even like a real count of 16-bit units, so neither a
  // sign check nor a parity check would reject it.
  const uint32_t huge = 0x7FFFFFF0;
  std::memcpy(bytes.data() + nameAt, &huge, 4);
  CComPtr<IStream> memory;
  auto stream = NewObjectStream(&memory);
  // The bytes go straight into the memory stream, since they are already a finished record; the
  // object stream then reads them from there.
  memory->Write(bytes.data(), ULONG(bytes.size()), nullptr);
  Rewind(memory);
  auto loaded = NewLayer(CLSID_OXVectorLayer);
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(loaded)->Load(stream));
  // The failed load must leave the default name in place.
  EXPECT_EQ(LayerString(LayerLibrary(), 1), NameOf(loaded));
}

TEST_F(VectorLayerStream, ManagedLayerRoundTripRebuildsItsTree) {
  auto catalog =
      MakeGdbVpfCatalog(dir.path, {{L"VMAP$VMAP Level 0", L"vmaplv0", {}}, {L"VMAP$VMAP Level 1", L"vmaplv1", {}}});
  auto layer = NewLayer(CLSID_OXManagedVpfLayer);
  ASSERT_EQ(S_OK, CComQIPtr<IOXVectorLayer>(layer)->putref_FeatureClass(catalog));
  ShowAll(layer);
  // Index 1 is VMAP Level 1. It is switched off before the refresh, so the rebuilt tree must
  // contain Level 0 alone.
  CComQIPtr<IOXDatasets>(layer)->put_UseDataset(1, VARIANT_FALSE);
  ASSERT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->RefreshCoverages());
  CComPtr<IStream> memory;
  auto stream = NewObjectStream(&memory);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(layer)->Save(stream, FALSE));
  Rewind(memory);
  auto loaded = NewLayer(CLSID_OXManagedVpfLayer);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(stream));
  EXPECT_EQ(SavedBytes(layer), SavedBytes(loaded));
  EXPECT_EQ(L"gdbvpf(Footprints,VMAP Level 0(trans(roadl [vmaplv0])))", Tree(loaded));
}

TEST_F(VectorLayerStream, OlderVectorRecordKeepsTheIdentifierMadeAtConstruction) {
  auto layer = NewLayer(CLSID_OXVectorLayer);
  auto bytes = SavedBytes(layer);
  // A record of version 9200 ends before the identifier.
  const int32_t older = 9200;
  std::memcpy(bytes.data(), &older, 4);
  // Drops the 4-byte length and the 74 bytes of the identifier; the version patched in above tells
  // Load not to expect them.
  bytes.resize(bytes.size() - 78);
  CComPtr<IStream> memory;
  auto stream = NewObjectStream(&memory);
  memory->Write(bytes.data(), ULONG(bytes.size()), nullptr);
  Rewind(memory);
  auto loaded = NewLayer(CLSID_OXVectorLayer);
  // Taken from the same object that is loaded next, so the comparison below is with the identifier
  // this very layer had before.
  const auto before = SavedBytes(loaded);
  EXPECT_EQ(S_FALSE, CComQIPtr<IPersistStream>(loaded)->Load(stream));  // no catalog in the footprint
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  // A move of zero from the current position changes nothing and only reports where the load
  // stopped.
  memory->Seek(zero, STREAM_SEEK_CUR, &position);
  EXPECT_EQ(bytes.size(), position.QuadPart);
  const auto after = SavedBytes(loaded);
  EXPECT_EQ(std::vector<unsigned char>(before.end() - 78, before.end()),
            std::vector<unsigned char>(after.end() - 78, after.end()));
}

// A record cut anywhere short of its end, or with a count that is no count,
// fails the load instead of answering success with the coverages switched
// off; the whole record still loads, and from a stream that is no object
// stream nothing is read past the version.
TEST_F(VectorLayerStream, CutAndFlippedRecordsFailTheLoad) {
  // Each catalog gets a folder of its own, so the files made for one cannot collide with those of
  // the other.
  std::filesystem::create_directories(dir.path + "/vector");
  std::filesystem::create_directories(dir.path + "/managed");
  auto vectorCatalog = LoadVpfCatalog(dir.path + "/vector", {RoadsDatabase()});
  auto managedCatalog = MakeGdbVpfCatalog(dir.path + "/managed", {{L"VMAP$VMAP Level 0", L"vmaplv0", {}}});
  struct Kind {
    const CLSID* clsid;
    IFeatureClassPtr catalog;
  };
  for (const Kind& kind : {Kind{&CLSID_OXVectorLayer, vectorCatalog}, Kind{&CLSID_OXManagedVpfLayer, managedCatalog}}) {
    auto layer = NewLayer(*kind.clsid);
    ASSERT_EQ(S_OK, CComQIPtr<IOXVectorLayer>(layer)->putref_FeatureClass(kind.catalog));
    ShowAll(layer);
    const auto bytes = SavedBytes(layer);
    // Every call uses a new layer and a new stream, so no state left by one damaged record can
    // influence the next. The empty record skips the write, since an empty vector may have a null
    // data pointer.
    auto load = [&](const std::vector<unsigned char>& record) {
      CComPtr<IStream> memory;
      auto stream = NewObjectStream(&memory);
      if (!record.empty()) memory->Write(record.data(), ULONG(record.size()), nullptr);
      Rewind(memory);
      return CComQIPtr<IPersistStream>(NewLayer(*kind.clsid))->Load(stream);
    };
    // The intact record must load first; otherwise the failures below would prove nothing about
    // the cuts.
    ASSERT_EQ(S_OK, load(bytes));
    size_t loaded = 0;
    // Tries every length from zero to one byte short of the whole, so each field boundary is
    // covered as well as the middle of each field.
    for (size_t size = 0; size < bytes.size(); ++size) {
      const HRESULT hr = load(std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(size)));
      // S_FALSE would count as a success here too. ADD_FAILURE lets the loop go on, so all lengths
      // that wrongly load are listed in one run.
      if (SUCCEEDED(hr)) ADD_FAILURE() << "a record cut to " << size << " of " << bytes.size() << " bytes: " << hr;
      loaded += SUCCEEDED(hr);
    }
    EXPECT_EQ(0u, loaded);

    // The tail after the layer's name: dataset block, coverage block, identifier.
    const std::wstring name = NameOf(layer);
    std::vector<unsigned char> nameBytes;
    // Rebuilds the name as it is stored, so its place can be searched for: "vpf" becomes the count
    // 8, three 16-bit characters and a 16-bit zero, 12 bytes in all.
    Append<uint32_t>(nameBytes, uint32_t(2 * (name.size() + 1)));
    for (wchar_t ch : name) Append<uint16_t>(nameBytes, uint16_t(ch));
    Append<uint16_t>(nameBytes, 0);
    const auto nameAt = std::search(bytes.begin(), bytes.end(), nameBytes.begin(), nameBytes.end());
    ASSERT_NE(bytes.end(), nameAt);
    Cursor c{bytes, size_t(nameAt - bytes.begin()) + nameBytes.size()};
    const size_t datasetsAt = c.at;
    const int32_t datasets = c.Next<int32_t>();
    ASSERT_GT(datasets, 0);
    // An entry is a 4-byte length, that many bytes and a 2-byte flag. Next has already moved past
    // the length when the sum is added, so a length of 10 advances the cursor by 4 + 10 + 2 = 16.
    for (int32_t k = 0; k < datasets; ++k) c.at += c.Next<uint32_t>() + 2;
    const size_t coveragesAt = c.at;
    // There must be at least one coverage, because only then do the bytes at coveragesAt + 4 hold
    // the length of a key.
    ASSERT_GT(c.Next<int32_t>(), 0);
    const size_t uidAt = bytes.size() - 78;
    struct Flip {
      const char* what;
      size_t at;
      uint32_t value;
    };
    const Flip flips[] = {
        {"a negative dataset count", datasetsAt, uint32_t(-1)},
        {"a dataset count past the stream", datasetsAt, 0x7FFFFFF0u},
        {"a negative coverage count", coveragesAt, uint32_t(-3)},
        {"a coverage count past the stream", coveragesAt, 0x7FFFFFF0u},
        {"a coverage key past the stream", coveragesAt + 4, 0x7FFFFFF0u},
        {"an identifier past the stream", uidAt, 0x7FFFFFF0u},
    };
    for (const Flip& f : flips) {
      // Works on a fresh copy, so each load sees exactly one damaged field.
      std::vector<unsigned char> flipped = bytes;
      std::memcpy(flipped.data() + f.at, &f.value, 4);
      EXPECT_EQ(E_FAIL, load(flipped)) << f.what;
    }

    CComPtr<IStream> plain;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &plain));
    plain->Write(bytes.data(), ULONG(bytes.size()), nullptr);
    Rewind(plain);
    EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(NewLayer(*kind.clsid))->Load(plain));
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    plain->Seek(zero, STREAM_SEEK_CUR, &position);
    // The record itself is intact, so the failure is due to the kind of stream alone.
    EXPECT_EQ(4u, position.QuadPart) << "only the version is read from a plain stream";
  }
}
