// CoordinateTool: one-shot conversions between location texts and points.
#pragma once

#include "CoordinateText.h"
#include "ProductSupport.h"
#include "resource.h"

#include <OxvaraProduct.h>

// Holds no data members: each conversion takes all its input as arguments and gives its results
// through out parameters, so one call leaves nothing behind for the next.
class ATL_NO_VTABLE CoCoordinateTool : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoCoordinateTool, &CLSID_CoordinateTool>,
                                       public ICoordinateTool,
                                       public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_COORDINATETOOL)

  BEGIN_COM_MAP(CoCoordinateTool)
  COM_INTERFACE_ENTRY(ICoordinateTool)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  // ICoordinateTool
  STDMETHOD(get_DatumNames)(VARIANT* pNames) override;
  // The VARIANT comes in by value, so under COM rules the caller still owns its content and clears
  // it after the call.
  STDMETHOD(FormatCoordinate)(IPoint* pPoint, LONG notation, VARIANT datum, LONG precision, BSTR* pText) override;
  STDMETHOD(ConvertCoordinate)
  (VARIANT text, LONG notation, VARIANT inputDatum, VARIANT outputDatum, IPoint** ppPoint,
   ISpatialReference** ppOutputSystem, BSTR* pDMS, BSTR* pUTM, BSTR* pMGRS) override;

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

 private:
  static HRESULT Fail(HRESULT hr, const std::wstring& description);
  static HRESULT CheckDatum(const VARIANT& datum);
  // The code arrives as a plain LONG, so values outside 1 to 5 can reach this point; the HRESULT
  // leaves n free to carry only the notation.
  static HRESULT NotationOf(LONG code, oxp::Notation& n);
};
