// Coordinate texts read by the five notation classes and by the coordinate
// tool. The first byte picks the notation (byte % 5: DD, DMS, UTM, MGRS, USNG)
// and the way in ((byte / 5) % 4): 0 the class's put_Text, 1 the tool's
// ConvertCoordinate, 2 the class's put_Template (DD and DMS take one), 3 the
// class's IsValidText at the precision the second byte gives. The rest is the
// text, UTF-8. A text a class writes, the same class reads back.
#include <atlbase.h>

#include <OxvaraProduct.h>
#include <oxrt/utf8.h>
#include <zembra/geometry.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "oxfuzz.h"

namespace {

const CLSID* const kClasses[] = {&CLSID_DDCoordinate, &CLSID_DMSCoordinate, &CLSID_UTMCoordinate, &CLSID_MGRSCoordinate,
                                 &CLSID_USNGCoordinate};
const LONG kToolCodes[] = {oxNotationDD, oxNotationDMS, oxNotationUTM, oxNotationMGRS, oxNotationUSNG};

CComPtr<ICoordinate> NewCoordinate(size_t notation) {
  CComPtr<ICoordinate> c;
  if (FAILED(CoCreateInstance(*kClasses[notation], nullptr, CLSCTX_INPROC_SERVER, IID_ICoordinate,
                              reinterpret_cast<void**>(&c))))
    std::abort();
  return c;
}

// Everything a held coordinate answers, at every precision.
void ReadBack(ICoordinate* c, size_t notation) {
  double x = 0, y = 0;
  LONG zone = 0;
  c->GetDecimalDegrees(&x, &y);
  c->get_Zone(&zone);
  CComBSTR band;
  c->get_Band(&band);
  c->get_Easting(&x);
  c->get_Northing(&y);
  CComPtr<IPoint> point;
  c->get_Point(&point);
  for (LONG digits : {LONG(0), LONG(1), LONG(5), LONG(11)}) {
    if (FAILED(c->put_Precision(digits))) continue;
    CComBSTR text;
    if (FAILED(c->get_Text(&text))) continue;
    CComPtr<ICoordinate> again = NewCoordinate(notation);
    if (FAILED(again->put_Text(text))) {
      std::fprintf(stderr, "fuzz: the notation does not read its own text '%s'\n",
                   oxrt::ToUtf8(std::wstring_view(text.m_str, text.Length())).c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "OxvaraProduct"})
    if (FAILED(ox::fuzz::RegisterServer(server))) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t notation = data[0] % 5, way = (data[0] / 5) % 4;
  const std::wstring text = oxrt::FromUtf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  CComBSTR bstr(static_cast<int>(text.size()), text.data());
  switch (way) {
    case 0: {
      CComPtr<ICoordinate> c = NewCoordinate(notation);
      if (SUCCEEDED(c->put_Text(bstr))) ReadBack(c, notation);
      break;
    }
    case 1: {
      CComPtr<ICoordinateTool> tool;
      if (FAILED(CoCreateInstance(CLSID_CoordinateTool, nullptr, CLSCTX_INPROC_SERVER, IID_ICoordinateTool,
                                  reinterpret_cast<void**>(&tool))))
        std::abort();
      CComVariant in(bstr), datum;
      CComPtr<IPoint> point;
      CComPtr<ISpatialReference> system;
      CComBSTR dms, utm, mgrs;
      if (SUCCEEDED(
              tool->ConvertCoordinate(in, kToolCodes[notation], datum, datum, &point, &system, &dms, &utm, &mgrs))) {
        for (size_t n = 0; n < 5; ++n) {
          CComBSTR formatted;
          tool->FormatCoordinate(point, kToolCodes[n], datum, -1, &formatted);
        }
      }
      break;
    }
    case 2: {
      CComPtr<ICoordinate> c = NewCoordinate(notation);
      c->PutDecimalDegrees(-75.25, 45.5);
      if (SUCCEEDED(c->put_Template(bstr))) {
        CComBSTR north, pole;
        c->get_Text(&north);
        c->PutDecimalDegrees(180, -90);
        c->get_Text(&pole);
      }
      break;
    }
    default: {
      CComPtr<ICoordinate> c = NewCoordinate(notation);
      c->put_Precision(size > 1 ? LONG(data[1] % 13) : 0);
      VARIANT_BOOL valid = VARIANT_FALSE;
      c->IsValidText(bstr, &valid);
      break;
    }
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
