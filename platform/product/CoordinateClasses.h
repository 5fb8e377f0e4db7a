// The five coordinate-notation classes: one implementation of ICoordinate,
// parameterised by notation.
#pragma once

#include "CoordinateText.h"
#include "ProductSupport.h"
#include "resource.h"

#include <OxvaraProduct.h>

class ATL_NO_VTABLE CoordinateImpl : public ICoordinate, public ISupportErrorInfo {
 public:
  CoordinateImpl(oxp::Notation notation, const CLSID& clsid)
      : m_notation(notation), m_clsid(clsid), m_precision(oxp::DefaultPrecision(notation)) {}

  // ICoordinate
  STDMETHOD(get_Text)(BSTR* pText) override;
  STDMETHOD(put_Text)(BSTR text) override;
  STDMETHOD(get_Notation)(BSTR* pName) override;
  STDMETHOD(get_Precision)(LONG* pDigits) override;
  STDMETHOD(put_Precision)(LONG digits) override;
  STDMETHOD(put_Template)(BSTR pattern) override;
  STDMETHOD(get_Template)(BSTR* pPattern) override;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* pEmpty) override;
  STDMETHOD(GetDecimalDegrees)(double* pX, double* pY) override;
  STDMETHOD(PutDecimalDegrees)(double x, double y) override;
  STDMETHOD(get_Point)(IPoint** ppPoint) override;
  STDMETHOD(putref_Point)(IPoint* pPoint) override;
  STDMETHOD(IsValidText)(BSTR text, VARIANT_BOOL* pValid) override;
  STDMETHOD(get_Latitude)(double* pLatitude) override;
  STDMETHOD(get_Longitude)(double* pLongitude) override;
  STDMETHOD(get_Zone)(LONG* pZone) override;
  STDMETHOD(get_Band)(BSTR* pBand) override;
  STDMETHOD(get_Easting)(double* pEasting) override;
  STDMETHOD(get_Northing)(double* pNorthing) override;
  STDMETHOD(Clear)() override;
  STDMETHOD(get_DatumName)(BSTR* pName) override;
  STDMETHOD(putref_GeographicCoordinateSystem)(IGeographicCoordinateSystem* pGCS) override;
  STDMETHOD(get_GeographicCoordinateSystem)(IGeographicCoordinateSystem** ppGCS) override;
  STDMETHOD(putref_PointCoordinateSystem)(IGeographicCoordinateSystem* pGCS) override;
  STDMETHOD(get_PointCoordinateSystem)(IGeographicCoordinateSystem** ppGCS) override;

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

 private:
  HRESULT Fail(HRESULT hr, const std::wstring& description) const;
  HRESULT NothingHeld() const;
  // Checks the datums set at slots 24/26; a failure carries its error info.
  HRESULT CheckDatums() const;
  // Grid notations need the text system's ellipsoid.
  HRESULT CheckEllipsoid(const oxp::DatumId& text) const;
  HRESULT Grid(oxp::GridPosition& g) const;
  // A location read from this notation's text needs no check that it can be
  // written; what() words the location in a refusal.
  template <class What>
  HRESULT SetHeld(oxp::LatLon p, const What& what, bool parsed);
  // The systems' datums are read when the systems are given, as their ellipsoid is.
  void DatumsChanged();

  const oxp::Notation m_notation;
  const CLSID m_clsid;
  int m_precision;
  std::wstring m_template;
  bool m_held = false;
  oxp::LatLon m_pos;
  CComPtr<IGeographicCoordinateSystem> m_textGCS;
  oxp::Ellipsoid m_ellipsoid;       // of m_textGCS: grid texts are reckoned on it
  HRESULT m_ellipsoidKnown = S_OK;  // whether m_textGCS gave one
  CComPtr<IGeographicCoordinateSystem> m_pointGCS;
  oxp::DatumId m_textDatum, m_pointDatum;  // of the two systems (WGS 1984 for none)
  bool m_sameDatum = true;
  // The last point's system that was found on the points' datum.
  CComPtr<ISpatialReference> m_checkedPointSystem;
  // The held location as written by Format, when the check of writing it made it.
  std::wstring m_written;
  bool m_writtenKnown = false;
};

// One coclass per notation; everything but identity is shared.
template <class T, const CLSID* pclsid, oxp::Notation N, UINT IDR>
class ATL_NO_VTABLE CoordinateClass : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<T, pclsid>,
                                      public CoordinateImpl {
 public:
  CoordinateClass() : CoordinateImpl(N, *pclsid) {}
  DECLARE_REGISTRY_RESOURCEID(IDR)
};

class ATL_NO_VTABLE CoDDCoordinate
    : public CoordinateClass<CoDDCoordinate, &CLSID_DDCoordinate, oxp::Notation::DD, IDR_DDCOORDINATE> {
 public:
  BEGIN_COM_MAP(CoDDCoordinate)
  COM_INTERFACE_ENTRY(ICoordinate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

class ATL_NO_VTABLE CoDMSCoordinate
    : public CoordinateClass<CoDMSCoordinate, &CLSID_DMSCoordinate, oxp::Notation::DMS, IDR_DMSCOORDINATE> {
 public:
  BEGIN_COM_MAP(CoDMSCoordinate)
  COM_INTERFACE_ENTRY(ICoordinate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

class ATL_NO_VTABLE CoUTMCoordinate
    : public CoordinateClass<CoUTMCoordinate, &CLSID_UTMCoordinate, oxp::Notation::UTM, IDR_UTMCOORDINATE> {
 public:
  BEGIN_COM_MAP(CoUTMCoordinate)
  COM_INTERFACE_ENTRY(ICoordinate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

class ATL_NO_VTABLE CoMGRSCoordinate
    : public CoordinateClass<CoMGRSCoordinate, &CLSID_MGRSCoordinate, oxp::Notation::MGRS, IDR_MGRSCOORDINATE> {
 public:
  BEGIN_COM_MAP(CoMGRSCoordinate)
  COM_INTERFACE_ENTRY(ICoordinate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};

class ATL_NO_VTABLE CoUSNGCoordinate
    : public CoordinateClass<CoUSNGCoordinate, &CLSID_USNGCoordinate, oxp::Notation::USNG, IDR_USNGCOORDINATE> {
 public:
  BEGIN_COM_MAP(CoUSNGCoordinate)
  COM_INTERFACE_ENTRY(ICoordinate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
};
