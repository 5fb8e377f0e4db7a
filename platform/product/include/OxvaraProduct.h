// Oxvara's own desktop components that sit beside the five servers: the
// coordinate-notation classes, the coordinate tool and the product settings.
// Served by OxvaraProduct.so; callers create them by class identifier.
//
// Every interface lists its methods in vtable order; the number beside each is
// its slot (0-2 being IUnknown), because some callers reach them by position.
#pragma once

#include <windows.h>

// Platform objects passed through these interfaces; their definitions are in
// zembra/geometry.h and zembra/geodatabase.h, which callers include as needed.
struct IPoint;
struct ISpatialReference;
struct IGeographicCoordinateSystem;
struct IWorkspace;

OX_DEFINE_GUID(LIBID_OxvaraProduct, "1A7EC436-7F80-4187-ACA4-AED64E4A86BA");

// Notation codes of ICoordinateTool.
enum OxCoordinateNotation : int32_t {
  oxNotationDD = 1,    // decimal degrees: "45.5N 75.25W", "45.5 -75.25"
  oxNotationDMS = 2,   // degrees-minutes-seconds: "453015N 0752030W", "45 30 15N, 75 20 30W"
  oxNotationUTM = 3,   // UTM/UPS: "18T 500000 4649776", "Z 2000000 2000000"
  oxNotationMGRS = 4,  // "18TWL8046838526"
  oxNotationUSNG = 5,  // MGRS letters with blanks: "18T WL 80468 38526"
};

// ---------------------------------------------------------------------------
// ICoordinate: one coordinate held by a notation class, read from and written
// to text in that class's notation. Held values are decimal degrees on the
// datum set through slots 24/26 (WGS 1984 when none is set). A failed parse
// or conversion returns a failure HRESULT with error info naming the input and
// leaves the held coordinate as it was.
OX_DEFINE_IID(ICoordinate, "4E6BF375-428D-49A3-8DE2-A98964EBC15E");
struct ICoordinate : public IUnknown {
  // 3: the held coordinate as text in this notation (the template's layout
  //    when one is set). E_FAIL with error info when nothing is held.
  STDMETHOD(get_Text)(BSTR* pText) PURE;
  // 4: parses a text in this notation; on success it becomes the held coordinate.
  //    E_INVALIDARG with error info naming the text when it is not valid.
  STDMETHOD(put_Text)(BSTR text) PURE;
  // 5: short name of the notation: "DD", "DMS", "UTM", "MGRS" or "USNG".
  STDMETHOD(get_Notation)(BSTR* pName) PURE;
  // 6, 7: digits of the text written by slot 3. DD: decimals of the degrees
  //    (default 6, 0..10); DMS: decimals of the seconds (default 2, 0..8); UTM:
  //    decimals of metres (default 0, 0..6); MGRS/USNG: digits of each of
  //    easting and northing (default 5, 0..11; truncated, never rounded).
  STDMETHOD(get_Precision)(LONG* pDigits) PURE;
  STDMETHOD(put_Precision)(LONG digits) PURE;
  // 8: a two-part template for slot 3: latitude part, "!!!", longitude part.
  //    Fields are %|n$[0][width][conversion]| with n the argument number:
  //    DD:  1 lat degrees, 2 lat decimals (digit text), 3 lat hemisphere letter,
  //         4..6 the same for longitude;
  //    DMS: 1 lat degrees, 2 minutes, 3 whole seconds, 4 seconds decimals
  //         (digit text), 5 hemisphere letter, 6..10 the same for longitude.
  //    An empty text removes the template. Only DD and DMS take one (E_NOTIMPL).
  STDMETHOD(put_Template)(BSTR pattern) PURE;
  // 9: the template in use (empty when none).
  STDMETHOD(get_Template)(BSTR* pPattern) PURE;
  // 10: VARIANT_TRUE while no coordinate is held.
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* pEmpty) PURE;
  // 11: the held coordinate as decimal degrees: x = longitude, y = latitude.
  //    E_FAIL with error info when nothing is held.
  STDMETHOD(GetDecimalDegrees)(double* pX, double* pY) PURE;
  // 12: sets the held coordinate from decimal degrees (x = longitude, y =
  //    latitude); E_INVALIDARG outside [-180, 180] x [-90, 90] or not finite.
  STDMETHOD(PutDecimalDegrees)(double x, double y) PURE;
  // 13: a new point (X longitude, Y latitude) carrying the system of slot 26
  //    (WGS 1984 when none is set and the platform can create it).
  STDMETHOD(get_Point)(IPoint** ppPoint) PURE;
  // 14: a geographic point becomes the held coordinate; E_INVALIDARG for an
  //    empty point, a point out of range, or one the notation cannot express.
  STDMETHOD(putref_Point)(IPoint* pPoint) PURE;
  // 15: whether a text is valid in this notation; the held coordinate is untouched.
  STDMETHOD(IsValidText)(BSTR text, VARIANT_BOOL* pValid) PURE;
  // 16, 17: latitude and longitude of the held coordinate, decimal degrees.
  STDMETHOD(get_Latitude)(double* pLatitude) PURE;
  STDMETHOD(get_Longitude)(double* pLongitude) PURE;
  // 18..21: the held coordinate on the UTM/UPS grid: zone (1..60, 0 for UPS,
  //    with the Norway and Svalbard exceptions), latitude band letter (C..X,
  //    A/B/Y/Z at the poles), easting and northing in metres.
  STDMETHOD(get_Zone)(LONG* pZone) PURE;
  STDMETHOD(get_Band)(BSTR* pBand) PURE;
  STDMETHOD(get_Easting)(double* pEasting) PURE;
  STDMETHOD(get_Northing)(double* pNorthing) PURE;
  // 22: forgets the held coordinate.
  STDMETHOD(Clear)() PURE;
  // 23: the name of the datum of the texts (slot 24) as its system gives it;
  //    "WGS 1984" when none is set.
  STDMETHOD(get_DatumName)(BSTR* pName) PURE;
  // 24: the geographic system (datum) of the texts. Only WGS 1984 is
  //    supported for UTM, MGRS and USNG; any other datum is refused with error
  //    info, and every later conversion fails until a supported one is set.
  //    Null restores WGS 1984.
  STDMETHOD(putref_GeographicCoordinateSystem)(IGeographicCoordinateSystem* pGCS) PURE;
  // 25: the system set through slot 24 (null when none was set).
  STDMETHOD(get_GeographicCoordinateSystem)(IGeographicCoordinateSystem** ppGCS) PURE;
  // 26: the geographic system of points and decimal degrees handed in and out
  //    (slots 11..17). It must have the datum of slot 24: no datum shift is
  //    made here, so another datum is refused like at slot 24. Null restores
  //    WGS 1984.
  STDMETHOD(putref_PointCoordinateSystem)(IGeographicCoordinateSystem* pGCS) PURE;
  // 27: the system set through slot 26 (null when none was set).
  STDMETHOD(get_PointCoordinateSystem)(IGeographicCoordinateSystem** ppGCS) PURE;
};

OX_DEFINE_CLSID(DDCoordinate, "43CF7CC8-0C36-48BD-9064-CE8D347F51FA");
OX_DEFINE_CLSID(DMSCoordinate, "DB209CC3-FB80-411A-925B-D47F9E9078BD");
OX_DEFINE_CLSID(UTMCoordinate, "F2917FB9-9175-4368-8480-A451AC4C93B5");
OX_DEFINE_CLSID(MGRSCoordinate, "BA4CD6EA-D22B-40BA-94BA-8A76FAF5493A");
OX_DEFINE_CLSID(USNGCoordinate, "1D9C74B2-FD1B-4DE8-9E71-124DE6FC8664");

// ---------------------------------------------------------------------------
// ICoordinateTool: one-shot conversions between location texts and points.
// Datum arguments are VARIANT texts naming a datum ("WGS 1984 (WGS84)"); an
// empty or missing VARIANT means WGS 1984. Only WGS 1984 is supported; any
// other datum fails with E_INVALIDARG and error info naming it.
OX_DEFINE_IID(ICoordinateTool, "AA73A814-7E89-4829-8F49-29002C77DE3C");
struct ICoordinateTool : public IUnknown {
  // 3: the datum names this tool accepts, as a VARIANT holding a SAFEARRAY of BSTR.
  STDMETHOD(get_DatumNames)(VARIANT* pNames) PURE;
  // 4: a point (X longitude, Y latitude, decimal degrees on `datum`) as text in
  //    `notation` (OxCoordinateNotation) with `precision` digits as in
  //    ICoordinate slot 6 (a negative precision takes the notation's default).
  STDMETHOD(FormatCoordinate)(IPoint* pPoint, LONG notation, VARIANT datum, LONG precision, BSTR* pText) PURE;
  // 5: reads the location text `text` (a VARIANT holding a BSTR) in `notation`
  //    on `inputDatum` and gives it on `outputDatum`:
  //      ppPoint  a new point, X longitude and Y latitude in decimal degrees,
  //               carrying the output datum's geographic system when the
  //               platform can create it;
  //      ppOutputSystem  that geographic system (null when it could not be created);
  //      pDMS, pUTM, pMGRS  the location as DMS, UTM/UPS and MGRS text.
  //    Every output is null on failure; bad text gives E_INVALIDARG with error
  //    info naming it.
  STDMETHOD(ConvertCoordinate)
  (VARIANT text, LONG notation, VARIANT inputDatum, VARIANT outputDatum, IPoint** ppPoint,
   ISpatialReference** ppOutputSystem, BSTR* pDMS, BSTR* pUTM, BSTR* pMGRS) PURE;
};

OX_DEFINE_CLSID(CoordinateTool, "7082F637-CB88-47ED-87E3-E1ACDEBBAF0E");

// ---------------------------------------------------------------------------
// Product settings. OxvaraEnvironment reads them from the registry, each value
// from HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE, under the key
// OX_SETTINGS_KEY:
//   "Logging"       REG_DWORD, nonzero: the tools write their logs (default off)
//   "OutputFolder"  REG_SZ, folder for the product's output files (default: the
//                   user's Documents folder when it exists, else the current folder)
#define OX_SETTINGS_KEY L"SOFTWARE\\VESK\\Oxvara\\Settings"
#define OX_SETTINGS_LOGGING L"Logging"
#define OX_SETTINGS_OUTPUT_FOLDER L"OutputFolder"

OX_DEFINE_IID(IGeneralSettings, "CE95DA61-3F14-4F94-864B-D084564ECFC6");
struct IGeneralSettings : public IUnknown {
  // 3: a workspace on the output folder; S_FALSE and null when the folder
  //    cannot be opened as a workspace (missing, unreadable).
  STDMETHOD(get_OutputWorkspace)(IWorkspace** ppWorkspace) PURE;
  // 4: VARIANT_TRUE when the tools write their logs.
  STDMETHOD(get_Logging)(VARIANT_BOOL* pLogging) PURE;
  // 5: the output folder as text (never empty).
  STDMETHOD(get_OutputFolder)(BSTR* pFolder) PURE;
};

OX_DEFINE_IID(IOXSettings, "C6C5F39D-8DC5-498F-BEAB-F4BA04827900");
struct IOXSettings : public IUnknown {
  // 3: the general settings of the product (the same object).
  STDMETHOD(get_GeneralSettings)(IGeneralSettings** ppGeneral) PURE;
};

// Also implements the platform's IExtension (zembra/system.h).
OX_DEFINE_CLSID(OxvaraEnvironment, "C9BA24B8-CBEB-4FA2-89AE-41BD0CFE1B23");

// The product's application extension, as the host registers it by name
// among its extensions; no class is registered under this identifier here.
OX_DEFINE_CLSID(OXExtension, "D8F6DF21-1BA8-4774-8A0B-CE3BFE394CB3");
