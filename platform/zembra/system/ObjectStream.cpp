// ObjectStream: a stream over another that also saves and loads objects.
//
// Record of one object: a tag byte, 0 for a null object, 1 for an object
// written here (its class identifier, then what its IPersistStream::Save
// writes, through this stream so that it can save objects of its own), 2 for
// an object written before in the same stream (a 32-bit record number,
// counted from 0 in the order of first writing).
#include "classes.h"

namespace {
constexpr unsigned char kNullObject = 0;
constexpr unsigned char kNewObject = 1;
constexpr unsigned char kObjectReference = 2;
}  // namespace

#define OX_NEED_STREAM() \
  if (!m_stream) return E_UNEXPECTED

HRESULT CoObjectStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  OX_NEED_STREAM();
  return m_stream->Read(pv, cb, pcbRead);
}

HRESULT CoObjectStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  OX_NEED_STREAM();
  return m_stream->Write(pv, cb, pcbWritten);
}

HRESULT CoObjectStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  OX_NEED_STREAM();
  return m_stream->Seek(dlibMove, dwOrigin, plibNewPosition);
}

HRESULT CoObjectStream::SetSize(ULARGE_INTEGER libNewSize) {
  OX_NEED_STREAM();
  return m_stream->SetSize(libNewSize);
}

HRESULT CoObjectStream::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
  OX_NEED_STREAM();
  return m_stream->CopyTo(pstm, cb, pcbRead, pcbWritten);
}

HRESULT CoObjectStream::Commit(DWORD grfCommitFlags) {
  OX_NEED_STREAM();
  return m_stream->Commit(grfCommitFlags);
}

HRESULT CoObjectStream::Revert() {
  OX_NEED_STREAM();
  return m_stream->Revert();
}

HRESULT CoObjectStream::LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) {
  OX_NEED_STREAM();
  return m_stream->LockRegion(libOffset, cb, dwLockType);
}

HRESULT CoObjectStream::UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) {
  OX_NEED_STREAM();
  return m_stream->UnlockRegion(libOffset, cb, dwLockType);
}

HRESULT CoObjectStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
  OX_NEED_STREAM();
  return m_stream->Stat(pstatstg, grfStatFlag);
}

// A clone would share neither the record numbers nor the objects; not offered.
HRESULT CoObjectStream::Clone(IStream** ppstm) {
  if (ppstm) *ppstm = nullptr;
  return E_NOTIMPL;
}

HRESULT CoObjectStream::get_Stream(IStream** ppStream) {
  if (ppStream == nullptr) return E_POINTER;
  return vesksys::CopyOut(m_stream.p, ppStream);
}

HRESULT CoObjectStream::putref_Stream(IStream* pStream) {
  m_stream = pStream;
  m_saved.clear();
  m_savedHold.clear();
  m_loaded.clear();
  return S_OK;
}

HRESULT CoObjectStream::SaveObject(IUnknown* pUnk) {
  OX_NEED_STREAM();
  if (pUnk == nullptr) return vesksys::WriteBytes(m_stream, &kNullObject, 1);
  CComPtr<IUnknown> identity;
  HRESULT hr = pUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  if (FAILED(hr)) return hr;
  auto it = m_saved.find(identity.p);
  if (it != m_saved.end()) {
    hr = vesksys::WriteBytes(m_stream, &kObjectReference, 1);
    if (SUCCEEDED(hr)) hr = vesksys::WriteU32(m_stream, it->second);
    return hr;
  }
  CComQIPtr<IPersistStream> persist(pUnk);
  if (!persist) return E_NOINTERFACE;  // nothing written
  CLSID clsid;
  hr = persist->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  // Numbered before its content, so the object may refer to itself.
  const uint32_t number = uint32_t(m_savedHold.size());
  m_saved[identity.p] = number;
  m_savedHold.push_back(identity);
  hr = vesksys::WriteBytes(m_stream, &kNewObject, 1);
  if (SUCCEEDED(hr)) hr = WriteClassStm(m_stream, clsid);
  if (SUCCEEDED(hr)) hr = persist->Save(static_cast<IObjectStream*>(this), FALSE);
  return hr;
}

HRESULT CoObjectStream::LoadObject(const GUID* riid, IUnknown* pExisting, IUnknown** ppUnk) {
  if (ppUnk == nullptr) return E_POINTER;
  *ppUnk = nullptr;
  OX_NEED_STREAM();
  const IID& iid = riid ? *riid : IID_IUnknown;
  unsigned char tag = 0;
  HRESULT hr = vesksys::ReadBytes(m_stream, &tag, 1);
  if (FAILED(hr)) return hr;
  if (tag == kNullObject) return S_OK;
  if (tag == kObjectReference) {
    uint32_t number = 0;
    hr = vesksys::ReadU32(m_stream, &number);
    if (FAILED(hr)) return hr;
    if (number >= m_loaded.size()) return E_FAIL;
    return m_loaded[number]->QueryInterface(iid, reinterpret_cast<void**>(ppUnk));
  }
  if (tag != kNewObject) return E_FAIL;
  CLSID clsid;
  hr = ReadClassStm(m_stream, &clsid);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> object;
  if (pExisting) {
    object = pExisting;
  } else {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
  }
  CComQIPtr<IPersistStream> persist(object);
  if (!persist) return E_NOINTERFACE;
  hr = OxEnterObjectLoad();  // objects that hold objects: bounded, so the stack is
  if (FAILED(hr)) return hr;
  m_loaded.push_back(object);
  hr = persist->Load(static_cast<IObjectStream*>(this));
  OxLeaveObjectLoad();
  if (FAILED(hr)) return hr;
  return object->QueryInterface(iid, reinterpret_cast<void**>(ppUnk));
}
