/*
 * Recognizes RPF frames by their file names and describes the data series they belong to. The rows
 * of a constant table are copied into arrRpfInfo, and mapRpfInfos, filled at the first question,
 * leads from a series code to its place in that array. A caller passes a file name to
 * s_IsRpfFrameFile and hands the code it gets to s_DataSeriesInfo. Both compare codes in upper
 * case and report an unknown one through the flag, with S_OK as the result.
 */
#include "RpfDefinitions.h"

#include <cwchar>

stRpfInfo::stRpfInfo(const wchar_t* sSeriesCode, const wchar_t* sAbbr, long lScale, const wchar_t* sDataSeries,
                     const wchar_t* sRPF, OLE_COLOR rgb)
    : m_sSeriesCode(sSeriesCode),
      m_sAbbr(sAbbr),
      m_sDataSeries(sDataSeries),
      m_sRPF(sRPF),
      m_lScale(lScale),
      m_Color(rgb) {}

stRpfInfo::~stRpfInfo() = default;

bool RpfCodeLess::operator()(const CComBSTR& a, const CComBSTR& b) const {
  // Null sorts before any text and two nulls are equal, which keeps the strict order std::map
  // needs and keeps null away from wcscmp.
  if (a.m_str == nullptr || b.m_str == nullptr) return a.m_str == nullptr && b.m_str != nullptr;
  return std::wcscmp(a.m_str, b.m_str) < 0;
}

namespace {

stRpfInfo Row(int i) {
  const RpfSeriesRow& r = c_rpfSeriesRows[i];
  return stRpfInfo(r.code, r.abbr, r.scale, r.description, r.rpfType, RpfSeriesColor(r));
}

// The code of a frame name sits at a place fixed by the name's length.
CComBSTR SeriesCodeOf(BSTR fileName) {
  const UINT n = fileName ? SysStringLen(fileName) : 0;
  UINT at = 0;
  switch (n) {
    // Each accepted length puts the code at the third character from the end: "abcdefgh.xy1" has
    // 12 characters, and the two from position 9 are "xy". Other lengths, a null name included,
    // give "--".
    case 12: at = 9; break;
    case 17: at = 14; break;
    case 18: at = 15; break;
    default: return CComBSTR(L"--");
  }
  return CComBSTR(2, fileName + at);
}

// CharUpperW changes text in place, so it works on a copy and the caller's string stays as it was.
CComBSTR Upper(const wchar_t* s, UINT n) {
  CComBSTR u(int(n), s);
  if (u.m_str) CharUpperW(u.m_str);
  return u;
}

}  // namespace

// Raising c_rpfSeriesCount calls for further Row entries here, as the list is written out by hand.
stRpfInfo arrRpfInfo[c_rpfSeriesCount] = {
    Row(0),  Row(1),  Row(2),  Row(3),  Row(4),  Row(5),  Row(6),  Row(7),  Row(8),  Row(9),  Row(10), Row(11),
    Row(12), Row(13), Row(14), Row(15), Row(16), Row(17), Row(18), Row(19), Row(20), Row(21), Row(22), Row(23),
    Row(24), Row(25), Row(26), Row(27), Row(28), Row(29), Row(30), Row(31), Row(32), Row(33), Row(34), Row(35),
    Row(36), Row(37), Row(38), Row(39), Row(40), Row(41), Row(42), Row(43), Row(44), Row(45), Row(46), Row(47),
    Row(48), Row(49), Row(50), Row(51), Row(52), Row(53), Row(54), Row(55), Row(56), Row(57), Row(58), Row(59),
    Row(60), Row(61), Row(62), Row(63), Row(64), Row(65), Row(66), Row(67), Row(68), Row(69), Row(70), Row(71),
    Row(72), Row(73), Row(74), Row(75), Row(76), Row(77), Row(78)};

std::map<CComBSTR, long, RpfCodeLess> mapRpfInfos;

bool InternalRpfInfo::Initialize() {
  static bool bDone = false;
  if (!bDone) {
    // emplace keeps an existing entry, so of two rows with the same code the earlier one is found.
    for (long i = 0; i < c_rpfSeriesCount; ++i) mapRpfInfos.emplace(arrRpfInfo[i].m_sSeriesCode, i);
    bDone = true;
  }
  return true;
}

HRESULT InternalRpfInfo::s_IsRpfFrameFile(BSTR fileName, BSTR* bstrSeries, VARIANT_BOOL* blnIsValid) {
  if (blnIsValid) *blnIsValid = VARIANT_FALSE;
  Initialize();
  const CComBSTR raw = SeriesCodeOf(fileName);
  const CComBSTR code = Upper(raw.m_str, raw.Length());
  if (mapRpfInfos.find(code) == mapRpfInfos.end()) return S_OK;
  if (blnIsValid) *blnIsValid = VARIANT_TRUE;
  // The caller gets its own copy, in upper case, and must free it. For an unknown code the output
  // is left untouched.
  if (bstrSeries) *bstrSeries = code.Copy();
  return S_OK;
}

HRESULT InternalRpfInfo::s_DataSeriesInfo(BSTR bsDataSeries, BSTR* bstrAbbr, BSTR* bstrSeriesDescription,
                                          BSTR* bstrRpfType, long* Scale, VARIANT_BOOL* blnIsValid) {
  if (blnIsValid) *blnIsValid = VARIANT_FALSE;
  Initialize();
  const CComBSTR code = Upper(bsDataSeries, bsDataSeries ? SysStringLen(bsDataSeries) : 0);
  auto it = mapRpfInfos.find(code);
  if (it == mapRpfInfos.end()) return S_OK;
  const stRpfInfo& info = arrRpfInfo[it->second];
  if (blnIsValid) *blnIsValid = VARIANT_TRUE;
  if (bstrAbbr) *bstrAbbr = info.m_sAbbr.Copy();
  if (bstrSeriesDescription) *bstrSeriesDescription = info.m_sDataSeries.Copy();
  if (bstrRpfType) *bstrRpfType = info.m_sRPF.Copy();
  if (Scale) *Scale = info.m_lScale;
  return S_OK;
}
