// Memory streams, class identifiers in streams, and object persistence.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {
// Shared by a stream and its clones. The mutex guards the bytes and also each stream's own m_pos,
// which the methods read and move only while holding it.
struct Buffer {
  std::mutex m;
  std::vector<unsigned char> bytes;
};

class MemoryStream final : public IStream {
 public:
  explicit MemoryStream(std::shared_ptr<Buffer> buffer, ULONGLONG pos = 0) : m_buffer(std::move(buffer)), m_pos(pos) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the members are gone once delete has run.
    ULONG r = --m_ref;
    if (r == 0) delete this;
    return r;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_buffer->m);
    const auto& b = m_buffer->bytes;
    ULONG n = 0;
    // At or past the end n stays 0, which also keeps the subtraction from wrapping. With 10 bytes
    // and position 8, a request for 4 copies 2 and returns S_FALSE.
    if (m_pos < b.size()) n = ULONG(std::min<ULONGLONG>(cb, b.size() - m_pos));
    if (n) std::memcpy(pv, b.data() + m_pos, n);
    m_pos += n;
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(m_buffer->m);
    auto& b = m_buffer->bytes;
    ULONGLONG end = m_pos + cb;
    // Checked before the resize, so a refused write changes neither bytes nor position. Seek keeps
    // m_pos below 2^63, so adding a 32-bit count cannot wrap.
    if (end > (ULONGLONG(1) << 40)) return STG_E_MEDIUMFULL;
    try {
      if (end > b.size()) b.resize(size_t(end));  // a gap after a far seek reads as zeros
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    if (cb) std::memcpy(b.data() + m_pos, pv, cb);
    m_pos = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard<std::mutex> lock(m_buffer->m);
    LONGLONG base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = LONGLONG(m_pos); break;
      case STREAM_SEEK_END: base = LONGLONG(m_buffer->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG pos;
    // Refuses sums that overflow or land before the start and leaves m_pos alone; landing past the
    // end is allowed. With 10 bytes, moving -4 from the end gives 6, while -11 fails.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &pos) || pos < 0) return STG_E_INVALIDFUNCTION;
    m_pos = ULONGLONG(pos);
    if (plibNewPosition) plibNewPosition->QuadPart = m_pos;
    return S_OK;
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    if (libNewSize.QuadPart > (ULONGLONG(1) << 40)) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> lock(m_buffer->m);
    try {
      // Growth is filled with zeros. Positions are not adjusted, so after shrinking a stream may
      // stand past the end, where Read returns nothing.
      m_buffer->bytes.resize(size_t(libNewSize.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  // Copies through a local array in pieces of up to 64 KiB: 150000 bytes go as 65536, 65536 and
  // 18928. No lock is held while pstm writes, so pstm may be a clone that locks the same mutex.
  // Reaching the end early is a success, and the two counts are filled in even when a write fails.
  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    ULONGLONG remaining = cb.QuadPart, read = 0, written = 0;
    unsigned char chunk[65536];
    HRESULT hr = S_OK;
    while (remaining > 0) {
      ULONG want = ULONG(std::min<ULONGLONG>(remaining, sizeof chunk));
      ULONG got = 0;
      Read(chunk, want, &got);
      if (got == 0) break;
      read += got;
      ULONG put = 0;
      hr = pstm->Write(chunk, got, &put);
      written += put;
      if (FAILED(hr)) break;
      // A target may take fewer bytes than offered and still report success; that counts as full
      // here. This stream has by then moved past the whole piece.
      if (put != got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
      remaining -= got;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  }
  // Writes reach the shared buffer at once, so Commit has nothing left to do and Revert undoes
  // nothing.
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    // Zeroing leaves pwcsName null, so the caller gets no name to free.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    std::lock_guard<std::mutex> lock(m_buffer->m);
    pstatstg->cbSize.QuadPart = m_buffer->bytes.size();
    return S_OK;
  }
  // A clone shares the bytes and starts at the same position.
  STDMETHODIMP Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    ULONGLONG pos;
    {
      std::lock_guard<std::mutex> lock(m_buffer->m);
      pos = m_pos;
    }
    *ppstm = new (std::nothrow) MemoryStream(m_buffer, pos);
    if (*ppstm == nullptr) return E_OUTOFMEMORY;
    (*ppstm)->AddRef();
    return S_OK;
  }

 private:
  ~MemoryStream() = default;
  // Starts at zero, so whoever creates a stream must call AddRef before handing it out, as Clone
  // and CreateStreamOnHGlobal do.
  std::atomic<ULONG> m_ref{0};
  std::shared_ptr<Buffer> m_buffer;
  ULONGLONG m_pos;
};

// Read reports a short count with S_FALSE, which passes FAILED; comparing the counts turns it into
// an error.
HRESULT ReadAll(IStream* s, void* pv, ULONG cb) {
  ULONG got = 0;
  HRESULT hr = s->Read(pv, cb, &got);
  if (FAILED(hr)) return hr;
  return got == cb ? S_OK : STG_E_READFAULT;
}
HRESULT WriteAll(IStream* s, const void* pv, ULONG cb) {
  ULONG put = 0;
  HRESULT hr = s->Write(pv, cb, &put);
  if (FAILED(hr)) return hr;
  return put == cb ? S_OK : STG_E_MEDIUMFULL;
}
}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL /*fDeleteOnRelease*/, LPSTREAM* ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal != nullptr) return E_INVALIDARG;  // no global memory handles here
  // The streams own the buffer jointly, so it lives until the last clone is released, whatever
  // fDeleteOnRelease says.
  auto buffer = std::make_shared<Buffer>();
  MemoryStream* s = new (std::nothrow) MemoryStream(std::move(buffer));
  if (s == nullptr) return E_OUTOFMEMORY;
  s->AddRef();
  *ppstm = s;
  return S_OK;
}

// Writes 16 bytes, the three numeric fields low byte first whatever the host's byte order: a Data1
// of 0x11223344 goes out as 44 33 22 11. ReadClassStm relies on this layout.
HRESULT WriteClassStm(LPSTREAM pStm, REFCLSID rclsid) {
  if (pStm == nullptr) return E_INVALIDARG;
  unsigned char b[16];
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(rclsid.Data1 >> (8 * i));
  b[4] = uint8_t(rclsid.Data2);
  b[5] = uint8_t(rclsid.Data2 >> 8);
  b[6] = uint8_t(rclsid.Data3);
  b[7] = uint8_t(rclsid.Data3 >> 8);
  std::memcpy(b + 8, rclsid.Data4, 8);
  return WriteAll(pStm, b, 16);
}

HRESULT ReadClassStm(LPSTREAM pStm, CLSID* pclsid) {
  if (pStm == nullptr || pclsid == nullptr) return E_INVALIDARG;
  unsigned char b[16];
  HRESULT hr = ReadAll(pStm, b, 16);
  if (FAILED(hr)) return hr;
  // Reached only with all 16 bytes in hand, so a failed read leaves *pclsid untouched. The bytes
  // are widened before shifting, since b[3] << 24 could otherwise run into the sign bit of an int.
  pclsid->Data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  pclsid->Data2 = uint16_t(b[4] | b[5] << 8);
  pclsid->Data3 = uint16_t(b[6] | b[7] << 8);
  std::memcpy(pclsid->Data4, b + 8, 8);
  return S_OK;
}

// The class identifier goes first because the loader needs it to create the object that reads the
// rest. A null object is stored as CLSID_NULL alone, and TRUE asks the object to clear its dirty
// flag.
HRESULT OleSaveToStream(LPPERSISTSTREAM pPStm, LPSTREAM pStm) {
  if (pStm == nullptr) return E_INVALIDARG;
  if (pPStm == nullptr) return WriteClassStm(pStm, CLSID_NULL);
  CLSID clsid;
  HRESULT hr = pPStm->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClassStm(pStm, clsid);
  if (FAILED(hr)) return hr;
  return pPStm->Save(pStm, TRUE);
}

namespace {
// Nested loads on this thread: an object's Load may call OleLoadFromStream for the objects it
// contains, and the limit bounds that recursion and its stack use.
thread_local int t_loadDepth = 0;
}

// Each success must be matched by one OxLeaveObjectLoad; a refusal leaves the count unchanged and
// must not be matched.
HRESULT OxEnterObjectLoad() {
  if (t_loadDepth >= OX_MAX_LOAD_DEPTH) return E_FAIL;
  ++t_loadDepth;
  return S_OK;
}

void OxLeaveObjectLoad() {
  // A call without an open load is ignored, so the count cannot turn negative and widen the limit.
  if (t_loadDepth > 0) --t_loadDepth;
}

HRESULT OleLoadFromStream(LPSTREAM pStm, REFIID iidInterface, LPVOID* ppvObj) {
  if (ppvObj == nullptr) return E_INVALIDARG;
  *ppvObj = nullptr;
  if (pStm == nullptr) return E_INVALIDARG;
  CLSID clsid;
  HRESULT hr = ReadClassStm(pStm, &clsid);
  if (FAILED(hr)) return hr;
  // Success with *ppvObj still null, so callers have to test the pointer as well as the result.
  if (clsid == CLSID_NULL) return S_OK;  // a null object was saved
  hr = OxEnterObjectLoad();
  if (FAILED(hr)) return hr;
  IPersistStream* ps = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, reinterpret_cast<void**>(&ps));
  if (SUCCEEDED(hr)) {
    hr = ps->Load(pStm);
    if (SUCCEEDED(hr)) hr = ps->QueryInterface(iidInterface, ppvObj);
    // Gives up only the reference used for loading; after a successful QueryInterface the caller
    // holds its own.
    ps->Release();
  }
  OxLeaveObjectLoad();
  return hr;
}
