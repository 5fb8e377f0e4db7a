// veskSystem module: object map, entry points and the stream helpers.
#include "classes.h"

// ATL headers refer to the module by this exact global name, so it cannot be renamed or moved into
// the namespace below.
CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Array, CoArray)
OBJECT_ENTRY(CLSID_PropertySet, CoPropertySet)
OBJECT_ENTRY(CLSID_UID, CoUID)
OBJECT_ENTRY(CLSID_EnumBSTR, CoEnumBSTR)
OBJECT_ENTRY(CLSID_BStringArray, CoBStringArray)
OBJECT_ENTRY(CLSID_CancelTracker, CoCancelTracker)
OBJECT_ENTRY(CLSID_StepProgressor, CoStepProgressor)
OBJECT_ENTRY(CLSID_ObjectStream, CoObjectStream)
END_OBJECT_MAP()

OX_DEFINE_SERVER_ENTRY_POINTS(ObjectMap, &LIBID_veskSystem)

namespace vesksys {

// Text: the count of 16-bit units, then the units (characters above U+FFFF
// as surrogate pairs).
HRESULT WriteText(IStream* s, const std::wstring& text) {
  // The count is written ahead of the units but is known only after surrogate pairs are split, so
  // the bytes are gathered first. U+1F600 becomes D83D DE00 and counts as 2.
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() * 2);
  auto put = [&](uint16_t u) {
    bytes.push_back(uint8_t(u));
    bytes.push_back(uint8_t(u >> 8));
  };
  for (wchar_t wc : text) {
    uint32_t c = uint32_t(wc);
    if (c >= 0x10000) {
      c -= 0x10000;
      put(uint16_t(0xD800 + (c >> 10)));
      put(uint16_t(0xDC00 + (c & 0x3FF)));
    } else {
      put(uint16_t(c));
    }
  }
  HRESULT hr = WriteU32(s, uint32_t(bytes.size() / 2));
  // Empty text is a count of 0 with no bytes after it.
  if (FAILED(hr) || bytes.empty()) return hr;
  return WriteBytes(s, bytes.data(), ULONG(bytes.size()));
}

HRESULT ReadText(IStream* s, std::wstring* text, const std::wstring& record, const std::wstring& count) {
  uint32_t units = 0;
  HRESULT hr = ReadU32(s, &units);
  if (FAILED(hr)) return hr;
  uint64_t left = 0;
  if (!oxrt::CountFits(s, units, 2, &left)) return oxrt::DamagedCount(record, count, units, left);
  // The cap also keeps the byte count, at most 2^29, within the ULONG passed to ReadBytes.
  if (units > (1u << 28)) return E_FAIL;  // from a stream that cannot tell its size: no text of ours
  std::vector<unsigned char> bytes(size_t(units) * 2);
  if (units) {
    hr = ReadBytes(s, bytes.data(), ULONG(bytes.size()));
    if (FAILED(hr)) return hr;
  }
  // The caller's text is replaced only after the bytes have arrived, so a failed read leaves it as
  // it was.
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t(bytes[2 * i]) | uint32_t(bytes[2 * i + 1]) << 8;
    // A high surrogate joins the next unit only if that one is a low surrogate: D83D DE00 gives
    // U+1F600. An unpaired half is kept as a character of its own.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = uint32_t(bytes[2 * i + 2]) | uint32_t(bytes[2 * i + 3]) << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        text->push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        ++i;
        continue;
      }
    }
    text->push_back(wchar_t(u));
  }
  return S_OK;
}

HRESULT InRecord(HRESULT hr, const std::wstring& record) {
  if (SUCCEEDED(hr)) return hr;
  CComPtr<IErrorInfo> info;
  CComBSTR description;
  if (GetErrorInfo(0, &info) != S_OK || !info || FAILED(info->GetDescription(&description)) || !description) {
    // GetErrorInfo takes the error object off the thread, so one without a usable description is
    // put back unchanged.
    if (info) SetErrorInfo(0, info);
    return hr;
  }
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create)) || !create) return hr;
  const std::wstring text = record + L": " + std::wstring(description.m_str, description.Length());
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  create->SetSource(const_cast<LPOLESTR>(L"veskSystem"));
  if (CComQIPtr<IErrorInfo> made{create}) SetErrorInfo(0, made);
  return hr;
}

}  // namespace vesksys
