// The RPF data series: the two-letter codes that frame file names carry, with
// each series' abbreviation, scale, description, product type and footprint
// colour. The core library recognises frames by it; the layer library colours
// footprints with it, so both compile this one table.
#pragma once

#include <atlbase.h>
#include <olectl.h>

#include <map>

// One row of the table as written (the scale comes third, as in the series list).
struct RpfSeriesRow {
  // Two upper-case letters or digits, unique within the table, so that a code can serve as a map
  // key. A new row has to keep both properties, since the lookup by code depends on one code
  // standing for one series.
  const wchar_t* code;
  // Not a key: C1 to CT and CG all carry the abbreviation CG, and A1 to A4 share CM with the code
  // CM. Look a series up by its code instead.
  const wchar_t* abbr;
  // The denominator of the map scale: 250000 in the JOG row means 1:250,000. The CIB rows carry a
  // number here as well, although their descriptions give a ground resolution in metres.
  long scale;
  const wchar_t* description;
  // Either CADRG or CIB; the rows I1 to I5 and IV are the CIB ones.
  const wchar_t* rpfType;
  unsigned char red, green, blue;
};

// Must equal the number of rows below. One row too many does not compile, but one too few compiles
// and leaves a last row of null pointers and zeros. arrRpfInfo is sized by the same constant.
inline constexpr int c_rpfSeriesCount = 79;

// Values are matched to the fields of RpfSeriesRow by position alone, so an abbreviation and a
// description could be swapped without a compiler error. Being inline, the table is one object
// across the source files that include this header, and constexpr makes it usable before any
// dynamic initialisation runs.
inline constexpr RpfSeriesRow c_rpfSeriesRows[c_rpfSeriesCount] = {
    {L"GN", L"GNC", 5000000, L"Global Navigation Chart", L"CADRG", 255, 0, 0},
    {L"JN", L"JNC", 2000000, L"Jet Navigation Chart", L"CADRG", 255, 170, 0},
    {L"OH", L"VHRC", 1000000, L"VFR Helicopter Route Chart", L"CADRG", 78, 78, 78},
    {L"ON", L"ONC", 1000000, L"Operational Navigation Chart", L"CADRG", 255, 255, 0},
    {L"OW", L"WAC", 1000000, L"High Flying Chart - Host Nation", L"CADRG", 78, 78, 78},
    {L"TP", L"TPC", 500000, L"Tactical Pilotage Chart", L"CADRG", 85, 255, 0},
    {L"LF", L"LFC-FR (Day)", 500000, L"Low Flying Chart (Day)- Host Nation", L"CADRG", 0, 197, 255},
    {L"L1", L"LFC-1", 500000, L"Low Flying Chart (TBD #1)", L"CADRG", 0, 197, 255},
    {L"L2", L"LFC-2", 500000, L"Low Flying Chart (TBD #2)", L"CADRG", 0, 197, 255},
    {L"L3", L"LFC-3", 500000, L"Low Flying Chart (TBD #3)", L"CADRG", 0, 197, 255},
    {L"L4", L"LFC-4", 500000, L"Low Flying Chart (TBD #4)", L"CADRG", 0, 197, 255},
    {L"L5", L"LFC-5", 500000, L"Low Flying Chart (TBD #5)", L"CADRG", 0, 197, 255},
    {L"LN", L"LFC (Night)", 500000, L"Low Flying Chart (Night) - Host Nation", L"CADRG", 0, 197, 255},
    {L"JG", L"JOG", 250000, L"Joint Operations Graphic", L"CADRG", 0, 112, 255},
    {L"JA", L"JOG-A", 250000, L"Joint Operations Graphic - Air", L"CADRG", 0, 112, 255},
    {L"JR", L"JOG-R", 250000, L"Joint Operations Graphic - Radar", L"CADRG", 0, 112, 255},
    {L"JO", L"OPG", 250000, L"Operational Planning Graphic", L"CADRG", 78, 78, 78},
    {L"VT", L"VTAC", 250000, L"VFR Terminal Area Chart", L"CADRG", 78, 78, 78},
    {L"F1", L"TFC-1", 250000, L"Transit Flying Chart (TBD #1)", L"CADRG", 197, 0, 255},
    {L"F2", L"TFC-2", 250000, L"Transit Flying Chart (TBD #2)", L"CADRG", 197, 0, 255},
    {L"F3", L"TFC-3", 250000, L"Transit Flying Chart (TBD #3)", L"CADRG", 197, 0, 255},
    {L"F4", L"TFC-4", 250000, L"Transit Flying Chart (TBD #4)", L"CADRG", 197, 0, 255},
    {L"F5", L"TFC-5", 250000, L"Transit Flying Chart (TBD #5)", L"CADRG", 197, 0, 255},
    {L"AT", L"ATC", 200000, L"Series 200 Air Target Chart", L"CADRG", 168, 168, 0},
    {L"VH", L"HRC", 125000, L"Helicopter Route Chart", L"CADRG", 78, 78, 78},
    {L"TN", L"TFC (Night)", 250000, L"Transit Flying Chart(Night)- Host nation", L"CADRG", 197, 0, 255},
    {L"TR", L"TLM200", 200000, L"Topographic Line Map 1:200,000 scale", L"CADRG", 78, 78, 78},
    {L"TC", L"TLM 100", 100000, L"Topographic Line Map 1:100,0000 scale", L"CADRG", 168, 0, 0},
    {L"RV", L"Riverine", 50000, L"Riverine Map 1:50,000 scale", L"CADRG", 78, 78, 78},
    {L"TL", L"TLM 50", 50000, L"Topographic Line Map", L"CADRG", 0, 168, 132},
    {L"UL", L"TLM50-Other", 50000, L"Topographic Line Map (other 1:50,000 scale)", L"CADRG", 0, 168, 132},
    {L"TT", L"TLM25", 25000, L"Topographic Line Map 1:25,000 scale", L"CADRG", 78, 78, 78},
    {L"TQ", L"TLM24", 24000, L"Topographic Line Map 1:24,000 scale", L"CADRG", 78, 78, 78},
    {L"C1", L"CG", 10000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C2", L"CG", 10560, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C3", L"CG", 11000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C4", L"CG", 11800, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C5", L"CG", 12000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C6", L"CG", 12500, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C7", L"CG", 12800, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C8", L"CG", 14000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"C9", L"CG", 14700, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CA", L"CG", 15000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CB", L"CG", 15500, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CC", L"CG", 16000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CD", L"CG", 16666, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CE", L"CG", 17000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CF", L"CG", 17500, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CH", L"CG", 18000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CJ", L"CG", 20000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CK", L"CG", 21000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CL", L"CG", 21120, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CN", L"CG", 22000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CP", L"CG", 23000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CQ", L"CG", 25000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CR", L"CG", 26000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CS", L"CG", 35000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"CT", L"CG", 36000, L"City Graphics", L"CADRG", 78, 78, 78},
    {L"A1", L"CM", 10000, L"Combat Charts, 1:10,000 scale", L"CADRG", 0, 38, 115},
    {L"A2", L"CM", 25000, L"Combat Charts, 1:25,000 scale", L"CADRG", 0, 38, 115},
    {L"A3", L"CM", 50000, L"Combat Charts, 1:50,000 scale", L"CADRG", 0, 38, 115},
    {L"A4", L"CM", 100000, L"Combat Charts, 1:100,000 scale", L"CADRG", 0, 38, 115},
    {L"MI", L"MIM", 50000, L"Military Installation Maps", L"CADRG", 78, 78, 78},
    {L"VN", L"VNC", 500000, L"Visual Navigation Charts", L"CADRG", 78, 78, 78},
    {L"I1", L"CIB 10m", 41000, L"Imagery, 10 meter resolution", L"CIB", 102, 153, 205},
    {L"I2", L"CIB 5m", 20500, L"Imagery, 5 meter resolution", L"CIB", 171, 205, 102},
    {L"I3", L"CIB 2m", 7500, L"Imagery, 2 meter resolution", L"CIB", 78, 78, 78},
    {L"I4", L"CIB 1m", 5000, L"Imagery, 1 meter resolution", L"CIB", 205, 170, 102},
    {L"I5", L"CIB 0.5m", 1900, L"Imagery, .5 (half) meter resolution", L"CIB", 78, 78, 78},
    {L"IV", L"CIB various", 25000, L"Imagery, greater than 10 meter resolution", L"CIB", 78, 78, 78},
    {L"MM", L"---", 100000, L"(Miscellaneous Maps & Charts)", L"CADRG", 137, 90, 68},
    {L"HA", L"HA", 25000, L"Harbor and Approach Charts", L"CADRG", 0, 77, 168},
    {L"CO", L"CO", 100000, L"Coastal Charts", L"CADRG", 168, 0, 132},
    {L"OA", L"OPAREA", 25000, L"Naval Range Operating Area Chart", L"CADRG", 130, 130, 130},
    {L"CG", L"CG", 15000, L"City Graphics", L"CADRG", 38, 115, 0},
    {L"CM", L"CM", 50000, L"Combat Charts", L"CADRG", 78, 78, 78},
    {L"M1", L"MIM", 25000, L"Military Installation Map (TBD #1)", L"CADRG", 78, 78, 78},
    {L"M2", L"MIM", 25000, L"Military Installation Map (TBD #2)", L"CADRG", 78, 78, 78},
    {L"TF", L"TFC", 250000, L"Transit Flying Chart", L"CADRG", 197, 0, 255},
};

// A footprint colour: red in the low byte, then green, then blue.
constexpr OLE_COLOR RpfSeriesColor(const RpfSeriesRow& row) {
  // Each component is widened to OLE_COLOR before the shift, so the result is built in that
  // unsigned type. The JNC row with 255, 170, 0 gives 255 + 170 * 256 + 0 = 43775, or 0x00AAFF in
  // hex; the top byte stays 0.
  return OLE_COLOR(row.red) | (OLE_COLOR(row.green) << 8) | (OLE_COLOR(row.blue) << 16);
}

// One data series.
struct stRpfInfo {
  // Takes the parts of one table row in the table's order, except that the colour arrives already
  // packed, as RpfSeriesColor returns it. Declaring this constructor leaves the type without a
  // default one.
  stRpfInfo(const wchar_t* sSeriesCode, const wchar_t* sAbbr, long lScale, const wchar_t* sDataSeries,
            const wchar_t* sRPF, OLE_COLOR rgb);
  ~stRpfInfo();

  // CComBSTR owns its string and frees it, unlike the plain pointers to literals in RpfSeriesRow.
  CComBSTR m_sSeriesCode;
  CComBSTR m_sAbbr;
  CComBSTR m_sDataSeries;
  CComBSTR m_sRPF;
  long m_lScale;
  OLE_COLOR m_Color;
};

// Orders codes by wide-character comparison; a null code sorts first.
struct RpfCodeLess {
  // Has to be a strict ordering, because std::map takes two codes as the same key when neither
  // sorts before the other. Passing it as the map's comparator also keeps lookups independent of
  // the operator< that CComBSTR brings.
  bool operator()(const CComBSTR& a, const CComBSTR& b) const;
};

// Each element needs an explicit initialiser where the array is defined, as stRpfInfo has no
// default constructor; a new table row therefore means a new element here too.
extern stRpfInfo arrRpfInfo[c_rpfSeriesCount];
// Filled by InternalRpfInfo::Initialize, so look nothing up before that has run. Use find rather
// than operator[], which would insert an unknown code with the value 0.
extern std::map<CComBSTR, long, RpfCodeLess> mapRpfInfos;

// Declares static functions and no data, so no instance is needed. The two lookups chain: the code
// that s_IsRpfFrameFile returns is the input of s_DataSeriesInfo. Read blnIsValid as well as the
// HRESULT, since the answer and the success of the call are separate values.
struct InternalRpfInfo {
  // Fills the code map on the first call; true.
  static bool Initialize();
  // Whether a file name (no folder) is a frame of a known series; the
  // upper-case code goes to bstrSeries when it is.
  static HRESULT s_IsRpfFrameFile(BSTR fileName, BSTR* bstrSeries, VARIANT_BOOL* blnIsValid);
  // A series' abbreviation, description, product type and scale by its code.
  static HRESULT s_DataSeriesInfo(BSTR bsDataSeries, BSTR* bstrAbbr, BSTR* bstrSeriesDescription, BSTR* bstrRpfType,
                                  long* Scale, VARIANT_BOOL* blnIsValid);
};
