// The footprint renderer of the RPF layers.
#include "RpfSeriesRenderer.h"

#include "RpfDefinitions.h"
#include "resource.h"

namespace {

// A hollow fill outlined in rgb (red in the low byte).
ISymbolPtr HollowFill(OLE_COLOR rgb, double dWidth) {
  // The width is that of the outline. The fill itself is hollow, so whatever lies beneath a frame
  // still shows through.
  IRgbColorPtr ipColor = OXCreate<IRgbColor>(CLSID_RgbColor);
  OXRequire<IColor>(ipColor)->put_RGB(static_cast<LONG>(rgb));
  ISimpleLineSymbolPtr ipLine = OXCreate<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  ipLine->put_Width(dWidth);
  ipLine->put_Color(OXRequire<IColor>(ipColor));
  ISimpleFillSymbolPtr ipFill = OXCreate<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  ipFill->put_Style(veskSFSHollow);
  ipFill->put_Outline(OXRequire<ILineSymbol>(ipLine));
  return OXRequire<ISymbol>(ipFill);
}

}  // namespace

IFeatureRendererPtr MakeRpfSeriesRenderer() {
  IFeatureRendererPtr ipRenderer = OXCreate<IFeatureRenderer>(CLSID_UniqueValueRenderer);
  IUniqueValueRendererPtr ipUniqueValues = OXRequire<IUniqueValueRenderer>(ipRenderer);
  // Comes before the loop, which reads the series tables.
  InternalRpfInfo::Initialize();
  ipUniqueValues->put_FieldCount(1);
  ipUniqueValues->put_Field(0, CComBSTR(L"SERIES"));
  for (const auto& entry : mapRpfInfos) {
    // The map yields a position in arrRpfInfo, not the record itself. The series code is the value
    // compared with the SERIES field, and the data series text is passed beside it.
    const stRpfInfo& info = arrRpfInfo[entry.second];
    ipUniqueValues->AddValue(info.m_sSeriesCode, info.m_sDataSeries, HollowFill(info.m_Color, 1.0));
  }
  // All three colour bytes are 0x4E, so this is a grey whichever byte comes first; the double
  // width sets unknown series apart.
  ipUniqueValues->putref_DefaultSymbol(HollowFill(0x4E4E4E, 2.0));
  CComBSTR bsDefaultLabel;
  bsDefaultLabel.LoadString(IDS_RASTER_WIREFRAME_DEFAULT_LABEL);
  ipUniqueValues->put_DefaultLabel(bsDefaultLabel);
  ipUniqueValues->put_UseDefaultSymbol(VARIANT_TRUE);
  return ipRenderer;
}
