// veskCarto: the platform's display, colours and colour ramps, symbols and
// fonts, feature renderers, legends and the style gallery.
//
// Conventions:
// - Interface methods are listed in slot order; derived interfaces continue
//   the slots of their base.
// - Colours travel as 32-bit RGB values 0x00BBGGRR (red in the lowest byte).
// - Symbol sizes, widths and offsets are in points (1/72 inch); the display
//   works at a fixed 96 dots per inch.
// - "get_" methods hand out new references; Query methods fill objects the
//   caller provides.
#pragma once

#include <windows.h>
#include <olectl.h>

#include <zembra/system.h>

#include <zembra/geometry.h>
#include <zembra/geodatabase.h>
#include <zembra/raster.h>

// Identifier of the carto type library.
OX_DEFINE_GUID(LIBID_veskCarto, "8BF00CC0-06EB-4E93-9A5A-85AF313E67D2");

// ---------------------------------------------------------------------------
// Enumerations (32-bit).

// Phases of one drawing pass; a renderer says which it takes part in.
enum veskDrawPhase : int32_t {
  veskDPGeography = 1,
  veskDPAnnotation = 2,
  veskDPSelection = 4,
};

// How a raster is resampled when drawn or warped.
enum rstResamplingTypes : int32_t {
  RSP_NearestNeighbor = 0,
  RSP_BilinearInterpolation = 1,
  RSP_CubicConvolution = 2,
  RSP_Majority = 3,
};

enum veskSimpleFillStyle : int32_t {
  veskSFSSolid = 0,
  veskSFSHollow = 1,  // the outline alone
  veskSFSHorizontal = 2,
  veskSFSVertical = 3,
  veskSFSForwardDiagonal = 4,
  veskSFSBackwardDiagonal = 5,
  veskSFSCross = 6,  // horizontal and vertical hatching
  veskSFSDiagonalCross = 7,
};

enum veskSimpleMarkerStyle : int32_t {
  veskSMSCircle = 0,
  veskSMSSquare = 1,
  veskSMSCross = 2,
  veskSMSX = 3,
  veskSMSDiamond = 4,
};

enum veskSimpleLineStyle : int32_t {
  veskSLSSolid = 0,
  veskSLSDash = 1,
  veskSLSDot = 2,
  veskSLSDashDot = 3,
  veskSLSDashDotDot = 4,
  veskSLSNull = 5,
  veskSLSInsideFrame = 6,
};

enum veskTextHorizontalAlignment : int32_t {
  veskTHALeft = 0,
  veskTHACenter = 1,
  veskTHARight = 2,
  veskTHAFull = 3,
};

enum veskTextVerticalAlignment : int32_t {
  veskTVATop = 0,
  veskTVACenter = 1,
  veskTVABaseline = 2,
  veskTVABottom = 3,
};

// How an algorithmic colour ramp runs from its first colour to its last.
enum veskColorRampAlgorithm : int32_t {
  veskHSVAlgorithm = 0,     // straight through hue, saturation and value
  veskCIELabAlgorithm = 1,  // straight through CIE L*a*b*
  veskLabLChAlgorithm = 2,  // through lightness, chroma and hue
};

// ---------------------------------------------------------------------------
// Interface identifiers.

OX_DEFINE_IID(IColor, "914C1A42-2D85-4768-AD49-18E3E587ED4C");
OX_DEFINE_IID(IRgbColor, "90C93CE9-A2F8-46AC-9B8A-77CEFAC3CEEC");
OX_DEFINE_IID(IEnumColors, "0045F103-6CB6-402D-983B-19588D86F49C");
OX_DEFINE_IID(IColorRamp, "907ECFF2-3005-4FDC-B742-24BCE87521E5");
OX_DEFINE_IID(IRandomColorRamp, "E4CDDAB1-E1DC-4125-8EB9-B24B8BA45001");
OX_DEFINE_IID(IAlgorithmicColorRamp, "494332A7-24AE-4D44-889A-1E3F57739EFF");
OX_DEFINE_IID(IMultiPartColorRamp, "2967F3C7-B4ED-47DB-B846-469FE4A27C45");
OX_DEFINE_IID(IDisplayTransformation, "F41A7569-3C8D-4656-BA93-0A652D27C9DD");
OX_DEFINE_IID(IDisplay, "8973A7EA-F1E4-4883-A156-F178ECD19721");
OX_DEFINE_IID(IDisplayRecorder, "72E38A38-8096-4302-8D7F-98E93BF13563");
OX_DEFINE_IID(IDisplayImage, "348E5438-D2F6-425A-B8D2-FAB3C16118B5");
OX_DEFINE_IID(IDisplayRasterLog, "ED9B2FC8-63C0-4638-869B-31F527BE7297");
OX_DEFINE_IID(ISymbol, "CEB95C12-EEE5-4B29-A25B-630D6819A007");
OX_DEFINE_IID(IMarkerSymbol, "2D0D2872-69FF-4395-ABDA-3E72CFF09B9D");
OX_DEFINE_IID(ISimpleMarkerSymbol, "613730EF-92C3-4EC0-9C21-66D1B946D84B");
OX_DEFINE_IID(ILineSymbol, "E38C45E8-B540-4CD5-90F5-ED3AADF91352");
OX_DEFINE_IID(ISimpleLineSymbol, "A95D626D-15E4-49D8-B341-9002C0C5DFFB");
OX_DEFINE_IID(IFillSymbol, "B04D9594-AC89-4B8D-9355-70779037AABA");
OX_DEFINE_IID(ISimpleFillSymbol, "C91234BD-9DC4-4928-9ED9-AF906C4D7CA2");
OX_DEFINE_IID(IPictureFillSymbol, "1C4DDCB8-96C2-482D-A6BD-67F1B81671D1");
OX_DEFINE_IID(IMultiLayerMarkerSymbol, "1BECE30C-0E95-4C1E-9FC8-32FBFB75CE05");
OX_DEFINE_IID(IMultiLayerLineSymbol, "96720030-C005-4160-8FD5-052CA8DF7CCC");
OX_DEFINE_IID(IMultiLayerFillSymbol, "E0C6211F-3686-4715-9312-47C614F7D285");
OX_DEFINE_IID(ITextSymbol, "B5289744-84CB-4173-9FB7-B8D0020149B5");
OX_DEFINE_IID(ISimpleTextSymbol, "778AA62A-3F5C-4D60-8E44-F08143AD8084");
OX_DEFINE_IID(IFeatureIDSet, "DD49E74A-918F-4C62-83AE-41A65D4F405C");
OX_DEFINE_IID(IFeatureRenderer, "1A17C337-EB3D-4725-958B-34FB35ABAA26");
OX_DEFINE_IID(ISimpleRenderer, "3711C2B0-AB0A-4A86-90FF-160763BBF858");
OX_DEFINE_IID(IUniqueValueRenderer, "A2604E70-92BA-4100-A213-18B3DD268DD6");
OX_DEFINE_IID(ILevelRenderer, "CA4A7B21-E86D-4AF4-9739-9AF666566424");
OX_DEFINE_IID(ILegendClass, "8BB237EE-ED44-45B9-9353-9FF3474CCAE0");
OX_DEFINE_IID(ILegendGroup, "2E31C5D8-4B3B-409E-AE7A-787D711DF22B");
OX_DEFINE_IID(ILegendItem, "E2AFBCE3-ECF4-4A95-BDFA-E8B40FC10952");
OX_DEFINE_IID(ILegendInfo, "08ED8C8E-7550-48CD-8A88-1C8A32BD4607");
OX_DEFINE_IID(IStyleGalleryItem, "186460D9-4C5D-4206-919D-EBC93D14C601");
OX_DEFINE_IID(IEnumStyleGalleryItem, "66EA0AC6-0A1D-4A68-94FF-53236CE71D81");
OX_DEFINE_IID(IStyleGallery, "EA7FC5A8-A90D-4302-9B98-FD5BB7723214");
OX_DEFINE_IID(IStyleGalleryStorage, "B069C9F5-31BD-4AFF-B1E0-FB3F0083E9EA");

// ---------------------------------------------------------------------------
// Colours.

struct IColor : public IUnknown {
  // 0x00BBGGRR.
  STDMETHOD(get_RGB)(LONG* RGB) PURE;
  STDMETHOD(put_RGB)(LONG RGB) PURE;
  // 0 opaque to 255 invisible.
  STDMETHOD(get_Transparency)(BYTE* Transparency) PURE;
  STDMETHOD(put_Transparency)(BYTE Transparency) PURE;
  // A null colour draws nothing.
  STDMETHOD(get_NullColor)(VARIANT_BOOL* NullColor) PURE;
  STDMETHOD(put_NullColor)(VARIANT_BOOL NullColor) PURE;
};

// Components 0 to 255; a value outside is refused with E_INVALIDARG.
struct IRgbColor : public IColor {
  STDMETHOD(get_Red)(LONG* Red) PURE;
  STDMETHOD(put_Red)(LONG Red) PURE;
  STDMETHOD(get_Green)(LONG* Green) PURE;
  STDMETHOD(put_Green)(LONG Green) PURE;
  STDMETHOD(get_Blue)(LONG* Blue) PURE;
  STDMETHOD(put_Blue)(LONG Blue) PURE;
};

struct IEnumColors : public IUnknown {
  STDMETHOD(Next)(IColor** Color) PURE;
  STDMETHOD(Reset)() PURE;
};

// A sequence of Size colours, built by CreateRamp.
struct IColorRamp : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_Size)(LONG* Size) PURE;
  STDMETHOD(put_Size)(LONG Size) PURE;
  // Builds the colours; ok is VARIANT_FALSE when the settings allow no ramp.
  STDMETHOD(CreateRamp)(VARIANT_BOOL* ok) PURE;
  // A new colour object for index (0 to Size - 1) of the last built ramp.
  STDMETHOD(get_Color)(LONG index, IColor** Color) PURE;
  STDMETHOD(get_Colors)(IEnumColors** Colors) PURE;
};

// Colours drawn at random within a hue range and, in this order, a value
// range and a saturation range (0 to 100). With UseSeed the same seed gives
// the same colours.
struct IRandomColorRamp : public IColorRamp {
  STDMETHOD(get_StartHue)(LONG* StartHue) PURE;
  STDMETHOD(put_StartHue)(LONG StartHue) PURE;
  STDMETHOD(get_MinValue)(LONG* MinValue) PURE;
  STDMETHOD(put_MinValue)(LONG MinValue) PURE;
  STDMETHOD(get_MinSaturation)(LONG* MinSaturation) PURE;
  STDMETHOD(put_MinSaturation)(LONG MinSaturation) PURE;
  STDMETHOD(get_EndHue)(LONG* EndHue) PURE;
  STDMETHOD(put_EndHue)(LONG EndHue) PURE;
  STDMETHOD(get_MaxValue)(LONG* MaxValue) PURE;
  STDMETHOD(put_MaxValue)(LONG MaxValue) PURE;
  STDMETHOD(get_MaxSaturation)(LONG* MaxSaturation) PURE;
  STDMETHOD(put_MaxSaturation)(LONG MaxSaturation) PURE;
  STDMETHOD(get_Seed)(LONG* Seed) PURE;
  STDMETHOD(put_Seed)(LONG Seed) PURE;
  STDMETHOD(get_UseSeed)(VARIANT_BOOL* UseSeed) PURE;
  STDMETHOD(put_UseSeed)(VARIANT_BOOL UseSeed) PURE;
};

// From one colour to another; the ramp keeps copies of the colours it is given.
struct IAlgorithmicColorRamp : public IColorRamp {
  STDMETHOD(get_FromColor)(IColor** FromColor) PURE;
  STDMETHOD(put_FromColor)(IColor* FromColor) PURE;
  STDMETHOD(get_ToColor)(IColor** ToColor) PURE;
  STDMETHOD(put_ToColor)(IColor* ToColor) PURE;
  STDMETHOD(get_Algorithm)(veskColorRampAlgorithm* Algorithm) PURE;
  STDMETHOD(put_Algorithm)(veskColorRampAlgorithm Algorithm) PURE;
};

// Ramps one after the other. A part is copied when added (with the colours it
// has built), so changing the given ramp later leaves the part alone.
// CreateRamp of the whole only joins the parts' colours; Size is their sum.
struct IMultiPartColorRamp : public IColorRamp {
  STDMETHOD(get_NumberOfRamps)(LONG* Count) PURE;
  STDMETHOD(get_Ramp)(LONG index, IColorRamp** Ramp) PURE;
  STDMETHOD(AddRamp)(IColorRamp* Ramp) PURE;
  STDMETHOD(DeleteRamp)(LONG index) PURE;
  STDMETHOD(RemoveAll)() PURE;
};

// ---------------------------------------------------------------------------
// Display.

// Map to device: the visible bounds (map units) are fitted into the device
// frame (pixels, y down) keeping the aspect; the scale ratio is the map scale
// denominator at 96 dpi, meaningful when the spatial reference has linear or
// angular units.
struct IDisplayTransformation : public ITransformation {
  STDMETHOD(get_VisibleBounds)(IEnvelope** VisibleBounds) PURE;
  STDMETHOD(put_VisibleBounds)(IEnvelope* VisibleBounds) PURE;
  // The map area the device frame shows: the visible bounds grown to the frame's aspect.
  STDMETHOD(get_FittedBounds)(IEnvelope** FittedBounds) PURE;
  // The whole map extent (for zooming to everything); not used to draw.
  STDMETHOD(get_Bounds)(IEnvelope** Bounds) PURE;
  STDMETHOD(put_Bounds)(IEnvelope* Bounds) PURE;
  STDMETHOD(get_ScaleRatio)(double* ScaleRatio) PURE;
  // Keeps the centre and changes the visible bounds to show this scale.
  STDMETHOD(put_ScaleRatio)(double ScaleRatio) PURE;
  STDMETHOD(get_Resolution)(double* DotsPerInch) PURE;
  STDMETHOD(QueryDeviceFrame)(LONG* Width, LONG* Height) PURE;
  STDMETHOD(PutDeviceFrame)(LONG Width, LONG Height) PURE;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
  // Device coordinates (pixels, fractional) of a map point, and back.
  STDMETHOD(FromMapPoint)(IPoint* MapPoint, double* X, double* Y) PURE;
  STDMETHOD(ToMapPoint)(double X, double Y, IPoint** MapPoint) PURE;
  // Points (1/72 inch) to map units along x, and back.
  STDMETHOD(FromPoints)(double Points, double* MapDistance) PURE;
  STDMETHOD(ToPoints)(double MapDistance, double* Points) PURE;
};

// Draws geometries with the symbol last set. Geometries in another spatial
// reference than the transformation's are projected (a copy) before drawing.
struct IDisplay : public IUnknown {
  // An opaque handle naming this display; symbols measure text with it.
  STDMETHOD(get_hDC)(OLE_HANDLE* hDC) PURE;
  // S_FALSE and null when the display has none.
  STDMETHOD(get_DisplayTransformation)(IDisplayTransformation** Transformation) PURE;
  STDMETHOD(putref_DisplayTransformation)(IDisplayTransformation* Transformation) PURE;
  STDMETHOD(StartDrawing)(OLE_HANDLE hDC, SHORT cacheID) PURE;
  STDMETHOD(FinishDrawing)() PURE;
  STDMETHOD(SetSymbol)(ISymbol* Symbol) PURE;
  STDMETHOD(DrawPoint)(IGeometry* Point) PURE;
  STDMETHOD(DrawMultipoint)(IGeometry* Multipoint) PURE;
  STDMETHOD(DrawPolyline)(IGeometry* Polyline) PURE;
  STDMETHOD(DrawPolygon)(IGeometry* Polygon) PURE;
  STDMETHOD(DrawRectangle)(IEnvelope* Rectangle) PURE;
  // The text at a point, or at the centre of any other geometry's envelope.
  STDMETHOD(DrawText)(IGeometry* Shape, BSTR Text) PURE;
};

// What a display was asked to draw, one JSON object a record:
// {"seq":..,"group":..,"op":..,"symbol":{..},"geometry":{..},"device":{..},"text":..,"size":[w,h]}
// "op" is one of "setSymbol", "point", "multipoint", "polyline", "polygon",
// "rectangle", "text", "startDrawing", "finishDrawing".
struct IDisplayRecorder : public IUnknown {
  STDMETHOD(get_RecordCount)(LONG* Count) PURE;
  STDMETHOD(get_Record)(LONG index, BSTR* JsonLine) PURE;
  STDMETHOD(Clear)() PURE;
  // The name of the drawing group the following records belong to (a layer, an element).
  STDMETHOD(get_DrawingGroup)(BSTR* Group) PURE;
  STDMETHOD(put_DrawingGroup)(BSTR Group) PURE;
  // Writes every record as one line of a text file (UTF-8).
  STDMETHOD(SaveRecords)(BSTR Path) PURE;
  // Whether drawing adds records (on when the display is made); a host that
  // keeps none switches it off, and drawing then describes nothing.
  STDMETHOD(get_Recording)(VARIANT_BOOL* Recording) PURE;
  STDMETHOD(put_Recording)(VARIANT_BOOL Recording) PURE;
};

// The rasters drawn on a display since its log was last cleared: how many were
// painted, and which could not be read (a file cut short or damaged: GDAL
// failed or complained while reading their pixels). Layers pass over such a
// raster and draw the others; a host asks here to say what the map left out,
// without reading the pixels again. Kept whether or not the display records.
struct IDisplayRasterLog : public IUnknown {
  STDMETHOD(get_PaintedCount)(LONG* Count) PURE;
  STDMETHOD(get_UnreadCount)(LONG* Count) PURE;
  // The raster's complete name (its file), and GDAL's reason.
  STDMETHOD(get_Unread)(LONG Index, BSTR* Raster, BSTR* Reason) PURE;
  STDMETHOD(ClearRasterLog)() PURE;
  // The least limit of rasters drawn at once that left rasters of a draw out
  // (their outlines only), whatever set it; -1 when none did.
  STDMETHOD(get_LimitReached)(LONG* Limit) PURE;
};

// The display's painted image: white until drawn on; its size is the device frame.
struct IDisplayImage : public IUnknown {
  STDMETHOD(SaveAsPNG)(BSTR Path) PURE;
  // 0x00BBGGRR of the pixel at column X, row Y.
  STDMETHOD(GetPixel)(LONG X, LONG Y, LONG* RGB) PURE;
  // Paints the whole image with one colour.
  STDMETHOD(Erase)(LONG RGB) PURE;
};

// ---------------------------------------------------------------------------
// Symbols.

struct ISymbol : public IUnknown {
  // Prepares drawing on the display the handle names, with that display's transformation.
  STDMETHOD(SetupDC)(OLE_HANDLE hDC, ITransformation* Transformation) PURE;
  STDMETHOD(ResetDC)() PURE;
  STDMETHOD(Draw)(IGeometry* Geometry) PURE;
  // The area the symbol covers when it draws Geometry, in map units.
  STDMETHOD(QueryBoundary)
  (OLE_HANDLE hDC, ITransformation* displayTransform, IGeometry* Geometry, IPolygon* Boundary) PURE;
};

struct IMarkerSymbol : public IUnknown {
  STDMETHOD(get_Size)(double* Size) PURE;
  STDMETHOD(put_Size)(double Size) PURE;
  STDMETHOD(get_Color)(IColor** Color) PURE;
  STDMETHOD(put_Color)(IColor* Color) PURE;
  // Degrees counter-clockwise.
  STDMETHOD(get_Angle)(double* Angle) PURE;
  STDMETHOD(put_Angle)(double Angle) PURE;
  STDMETHOD(get_XOffset)(double* XOffset) PURE;
  STDMETHOD(put_XOffset)(double XOffset) PURE;
  STDMETHOD(get_YOffset)(double* YOffset) PURE;
  STDMETHOD(put_YOffset)(double YOffset) PURE;
};

struct ISimpleMarkerSymbol : public IMarkerSymbol {
  STDMETHOD(get_Style)(veskSimpleMarkerStyle* Style) PURE;
  STDMETHOD(put_Style)(veskSimpleMarkerStyle Style) PURE;
  STDMETHOD(get_Outline)(VARIANT_BOOL* Outline) PURE;
  STDMETHOD(put_Outline)(VARIANT_BOOL Outline) PURE;
  STDMETHOD(get_OutlineSize)(double* OutlineSize) PURE;
  STDMETHOD(put_OutlineSize)(double OutlineSize) PURE;
  STDMETHOD(get_OutlineColor)(IColor** OutlineColor) PURE;
  STDMETHOD(put_OutlineColor)(IColor* OutlineColor) PURE;
};

struct ILineSymbol : public IUnknown {
  STDMETHOD(get_Color)(IColor** Color) PURE;
  STDMETHOD(put_Color)(IColor* Color) PURE;
  STDMETHOD(get_Width)(double* Width) PURE;
  STDMETHOD(put_Width)(double Width) PURE;
};

struct ISimpleLineSymbol : public ILineSymbol {
  STDMETHOD(get_Style)(veskSimpleLineStyle* Style) PURE;
  STDMETHOD(put_Style)(veskSimpleLineStyle Style) PURE;
};

// The outline is held by reference: changing the given line symbol later changes the fill's outline.
struct IFillSymbol : public IUnknown {
  STDMETHOD(get_Color)(IColor** Color) PURE;
  STDMETHOD(put_Color)(IColor* Color) PURE;
  STDMETHOD(get_Outline)(ILineSymbol** Outline) PURE;
  STDMETHOD(put_Outline)(ILineSymbol* Outline) PURE;
};

struct ISimpleFillSymbol : public IFillSymbol {
  STDMETHOD(get_Style)(veskSimpleFillStyle* Style) PURE;
  STDMETHOD(put_Style)(veskSimpleFillStyle Style) PURE;
};

// A polygon filled with a picture repeated from the envelope's lower left corner.
struct IPictureFillSymbol : public IFillSymbol {
  STDMETHOD(get_Picture)(IPictureDisp** Picture) PURE;
  STDMETHOD(putref_Picture)(IPictureDisp* Picture) PURE;
  STDMETHOD(get_Angle)(double* Angle) PURE;
  STDMETHOD(put_Angle)(double Angle) PURE;
  STDMETHOD(get_XScale)(double* XScale) PURE;
  STDMETHOD(put_XScale)(double XScale) PURE;
  STDMETHOD(get_YScale)(double* YScale) PURE;
  STDMETHOD(put_YScale)(double YScale) PURE;
};

// Several symbols drawn as one; layer 0 draws first, later layers over it.
// The marker and line properties of the whole read layer 0 and set every layer.
struct IMultiLayerMarkerSymbol : public IMarkerSymbol {
  STDMETHOD(get_LayerCount)(LONG* Count) PURE;
  STDMETHOD(get_Layer)(LONG index, IMarkerSymbol** Layer) PURE;
  STDMETHOD(AddLayer)(IMarkerSymbol* Layer) PURE;
  STDMETHOD(DeleteLayer)(IMarkerSymbol* Layer) PURE;
  STDMETHOD(ClearLayers)() PURE;
};

struct IMultiLayerLineSymbol : public ILineSymbol {
  STDMETHOD(get_LayerCount)(LONG* Count) PURE;
  STDMETHOD(get_Layer)(LONG index, ILineSymbol** Layer) PURE;
  STDMETHOD(AddLayer)(ILineSymbol* Layer) PURE;
  STDMETHOD(DeleteLayer)(ILineSymbol* Layer) PURE;
  STDMETHOD(ClearLayers)() PURE;
};

struct IMultiLayerFillSymbol : public IFillSymbol {
  STDMETHOD(get_LayerCount)(LONG* Count) PURE;
  STDMETHOD(get_Layer)(LONG index, IFillSymbol** Layer) PURE;
  STDMETHOD(AddLayer)(IFillSymbol* Layer) PURE;
  STDMETHOD(DeleteLayer)(IFillSymbol* Layer) PURE;
  STDMETHOD(ClearLayers)() PURE;
};

// Text drawn at a point. get_Font hands out the symbol's own font object:
// a caller that changes it (bold, italic, name, size) changes the symbol.
struct ITextSymbol : public IUnknown {
  STDMETHOD(get_Font)(IFontDisp** Font) PURE;
  // Takes the font's settings (name, size, bold, italic, underline).
  STDMETHOD(put_Font)(IFontDisp* Font) PURE;
  // Points; the font's size follows.
  STDMETHOD(get_Size)(double* Size) PURE;
  STDMETHOD(put_Size)(double Size) PURE;
  STDMETHOD(get_Color)(IColor** Color) PURE;
  STDMETHOD(put_Color)(IColor* Color) PURE;
  STDMETHOD(get_HorizontalAlignment)(veskTextHorizontalAlignment* Alignment) PURE;
  STDMETHOD(put_HorizontalAlignment)(veskTextHorizontalAlignment Alignment) PURE;
  STDMETHOD(get_VerticalAlignment)(veskTextVerticalAlignment* Alignment) PURE;
  STDMETHOD(put_VerticalAlignment)(veskTextVerticalAlignment Alignment) PURE;
  // Degrees counter-clockwise.
  STDMETHOD(get_Angle)(double* Angle) PURE;
  STDMETHOD(put_Angle)(double Angle) PURE;
  STDMETHOD(get_Text)(BSTR* Text) PURE;
  STDMETHOD(put_Text)(BSTR Text) PURE;
  // The size of text in this symbol, in points, measured with the font the
  // system resolves for the symbol's font name. hDC may be 0.
  STDMETHOD(GetTextSize)(OLE_HANDLE hDC, ITransformation* Transformation, BSTR Text, double* xSize, double* ySize) PURE;
};

// Offsets in points, x to the right and y up.
struct ISimpleTextSymbol : public ITextSymbol {
  STDMETHOD(get_XOffset)(double* XOffset) PURE;
  STDMETHOD(put_XOffset)(double XOffset) PURE;
  STDMETHOD(get_YOffset)(double* YOffset) PURE;
  STDMETHOD(put_YOffset)(double YOffset) PURE;
};

// ---------------------------------------------------------------------------
// Renderers and legends.

// A set of object identifiers.
struct IFeatureIDSet : public IUnknown {
  STDMETHOD(Find)(LONG ID, VARIANT_BOOL* Found) PURE;
  STDMETHOD(Add)(LONG ID) PURE;
  STDMETHOD(Remove)(LONG ID) PURE;
  STDMETHOD(get_Count)(LONG* Count) PURE;
  // Ascending; S_FALSE and -1 at the end.
  STDMETHOD(Next)(LONG* ID) PURE;
  STDMETHOD(Reset)() PURE;
};

// Draws the features of a cursor. A layer asks each phase it draws whether
// the renderer takes part (get_RenderPhase) and calls Draw once per phase.
struct IFeatureRenderer : public IUnknown {
  STDMETHOD(CanRender)(IFeatureClass* featClass, IDisplay* Display, VARIANT_BOOL* CanRender) PURE;
  // Sets the fields the renderer reads on the filter the layer searches with.
  STDMETHOD(PrepareFilter)(IFeatureClass* fc, IQueryFilter* QueryFilter) PURE;
  STDMETHOD(Draw)(IFeatureCursor* Cursor, veskDrawPhase DrawPhase, IDisplay* Display, ITrackCancel* trackCancel) PURE;
  STDMETHOD(get_SymbolByFeature)(IFeature* Feature, ISymbol** Symbol) PURE;
  STDMETHOD(get_RenderPhase)(veskDrawPhase DrawPhase, VARIANT_BOOL* RenderPhase) PURE;
  STDMETHOD(putref_ExclusionSet)(IFeatureIDSet* IDs) PURE;
};

struct ISimpleRenderer : public IUnknown {
  STDMETHOD(get_Symbol)(ISymbol** Symbol) PURE;
  STDMETHOD(putref_Symbol)(ISymbol* Symbol) PURE;
  STDMETHOD(get_Label)(BSTR* Label) PURE;
  STDMETHOD(put_Label)(BSTR Label) PURE;
  STDMETHOD(get_Description)(BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Description) PURE;
};

// One symbol per value. A feature's value is the texts of the renderer's
// fields joined by the delimiter; features with no value of their own get the
// default symbol when it is in use, else are not drawn.
struct IUniqueValueRenderer : public IUnknown {
  STDMETHOD(get_FieldCount)(LONG* Count) PURE;
  STDMETHOD(put_FieldCount)(LONG Count) PURE;
  STDMETHOD(get_Field)(LONG index, BSTR* Field) PURE;
  STDMETHOD(put_Field)(LONG index, BSTR Field) PURE;
  STDMETHOD(get_FieldDelimiter)(BSTR* Delimiter) PURE;
  STDMETHOD(put_FieldDelimiter)(BSTR Delimiter) PURE;
  STDMETHOD(get_DefaultSymbol)(ISymbol** Symbol) PURE;
  STDMETHOD(putref_DefaultSymbol)(ISymbol* Symbol) PURE;
  STDMETHOD(get_DefaultLabel)(BSTR* Label) PURE;
  STDMETHOD(put_DefaultLabel)(BSTR Label) PURE;
  STDMETHOD(get_UseDefaultSymbol)(VARIANT_BOOL* Use) PURE;
  STDMETHOD(put_UseDefaultSymbol)(VARIANT_BOOL Use) PURE;
  STDMETHOD(get_ValueCount)(LONG* Count) PURE;
  STDMETHOD(get_Value)(LONG index, BSTR* Value) PURE;
  // A value already present is refused with E_INVALIDARG.
  STDMETHOD(AddValue)(BSTR Value, BSTR Heading, ISymbol* Symbol) PURE;
  STDMETHOD(RemoveValue)(BSTR Value) PURE;
  STDMETHOD(RemoveAllValues)() PURE;
  STDMETHOD(get_Symbol)(BSTR Value, ISymbol** Symbol) PURE;
  STDMETHOD(put_Symbol)(BSTR Value, ISymbol* Symbol) PURE;
  STDMETHOD(get_Label)(BSTR Value, BSTR* Label) PURE;
  STDMETHOD(put_Label)(BSTR Value, BSTR Label) PURE;
  STDMETHOD(get_Heading)(BSTR Value, BSTR* Heading) PURE;
  STDMETHOD(put_Heading)(BSTR Value, BSTR Heading) PURE;
  STDMETHOD(get_Description)(BSTR Value, BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Value, BSTR Description) PURE;
};

// A renderer that sorts its symbols into levels. A layer draws such a
// renderer once per phase, never once per level: the renderer draws its levels itself.
struct ILevelRenderer : public IUnknown {
  STDMETHOD(put_CurrentDrawLevel)(LONG Level) PURE;
  // A VT_ARRAY | VT_I4 of the levels in use; the caller owns it.
  STDMETHOD(get_LevelArray)(VARIANT* Levels) PURE;
};

struct ILegendClass : public IUnknown {
  STDMETHOD(get_Symbol)(ISymbol** Symbol) PURE;
  STDMETHOD(putref_Symbol)(ISymbol* Symbol) PURE;
  STDMETHOD(get_Label)(BSTR* Label) PURE;
  STDMETHOD(put_Label)(BSTR Label) PURE;
  STDMETHOD(get_Description)(BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Description) PURE;
};

struct ILegendGroup : public IUnknown {
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) PURE;
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) PURE;
  STDMETHOD(get_Editable)(VARIANT_BOOL* Editable) PURE;
  STDMETHOD(put_Editable)(VARIANT_BOOL Editable) PURE;
  STDMETHOD(get_Heading)(BSTR* Heading) PURE;
  STDMETHOD(put_Heading)(BSTR Heading) PURE;
  STDMETHOD(get_ClassCount)(LONG* Count) PURE;
  STDMETHOD(get_Class)(LONG index, ILegendClass** Class) PURE;
  STDMETHOD(AddClass)(ILegendClass* Class) PURE;
  STDMETHOD(InsertClass)(LONG index, ILegendClass* Class) PURE;
  STDMETHOD(RemoveClass)(LONG index) PURE;
  STDMETHOD(ClearClasses)() PURE;
};

// How a layer shows in a legend (a table of contents item); no class here makes one.
struct ILegendItem : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
};

struct ILegendInfo : public IUnknown {
  STDMETHOD(get_LegendGroupCount)(LONG* Count) PURE;
  STDMETHOD(get_LegendGroup)(LONG index, ILegendGroup** Group) PURE;
  STDMETHOD(get_LegendItem)(ILegendItem** Item) PURE;
  STDMETHOD(get_SymbolsAreGraduated)(VARIANT_BOOL* Graduated) PURE;
  STDMETHOD(put_SymbolsAreGraduated)(VARIANT_BOOL Graduated) PURE;
};

// ---------------------------------------------------------------------------
// Style gallery: named symbols kept in style files, grouped by class
// ("Marker Symbols", "Line Symbols", "Fill Symbols", "Text Symbols") and category.

struct IStyleGalleryItem : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(put_Category)(BSTR Category) PURE;
  // The symbol; from a gallery, a fresh object read from the file.
  STDMETHOD(get_Item)(IUnknown** Item) PURE;
  STDMETHOD(putref_Item)(IUnknown* Item) PURE;
  // Position in its style file (0 for an item not from a file).
  STDMETHOD(get_ID)(LONG* ID) PURE;
};

struct IEnumStyleGalleryItem : public IUnknown {
  STDMETHOD(Next)(IStyleGalleryItem** Item) PURE;
  STDMETHOD(Reset)() PURE;
};

struct IStyleGallery : public IUnknown {
  // Items of one class from the style files in storage order; an empty style
  // set means every file; an empty category means every category.
  STDMETHOD(get_Items)(BSTR ClassName, BSTR styleSet, BSTR Category, IEnumStyleGalleryItem** Items) PURE;
  // Appends the item to the storage's target file (written at once).
  STDMETHOD(AddItem)(IStyleGalleryItem* Item) PURE;
  STDMETHOD(get_ClassCount)(LONG* Count) PURE;
  STDMETHOD(get_ClassName)(LONG index, BSTR* Name) PURE;
};

// The style files a gallery reads. A file is read when added; a damaged file
// is refused with its path and line in the error information.
struct IStyleGalleryStorage : public IUnknown {
  STDMETHOD(get_FileCount)(LONG* Count) PURE;
  STDMETHOD(get_File)(LONG index, BSTR* Path) PURE;
  STDMETHOD(AddFile)(BSTR Path) PURE;
  STDMETHOD(RemoveFile)(BSTR Path) PURE;
  // The file AddItem writes to; created when missing.
  STDMETHOD(get_TargetFile)(BSTR* Path) PURE;
  STDMETHOD(put_TargetFile)(BSTR Path) PURE;
};

// ---------------------------------------------------------------------------
// Layer services a layer offers besides drawing: data source, effects,
// images, identify, symbology extents, drawing-properties state. The image
// and identify interfaces serve windows of a desktop application; the
// layers here answer them with E_NOTIMPL.

struct IFieldInfo;

OX_DEFINE_IID(ILayerDrawingProperties, "AF7C5B22-BC17-47EF-9EF2-777C41345DC8");
OX_DEFINE_IID(IDataLayer, "25FC1BDB-B94F-404B-AA31-D9B22FB03AB8");
OX_DEFINE_IID(ILayerInfo, "CD83E0FD-04BA-4D1F-9C0F-71C7C396D651");
OX_DEFINE_IID(ILayerEffects, "0E8A6DD3-16C3-4BC2-97D6-BD43B6802208");
OX_DEFINE_IID(IIdentify, "B3BACDA2-6E91-4094-8D3F-DE629B3B46D9");
OX_DEFINE_IID(IIdentify2, "516BA755-B19D-4752-A01D-D7C100483E9C");
OX_DEFINE_IID(ILayerSymbologyExtents, "8AD237DF-FB12-4BA2-8D23-CD5CA2D7F9F8");
OX_DEFINE_IID(IPropertySupport, "21501467-AFA4-4C23-B516-C9F143A00620");
OX_DEFINE_IID(IFieldInfo, "D9D28312-6904-4971-BC6F-3F40355DB3B4");
OX_DEFINE_IID(ITableFields, "1258D932-C021-46FC-BD8B-B0817583601A");
OX_DEFINE_IID(IAttributeTable, "615CC108-8B9B-49A2-A91C-9DE2465D18CE");
OX_DEFINE_IID(IGlobeDisplay, "8B3862F2-3E9D-4C52-B696-0027C18C88FA");
OX_DEFINE_IID(IGlobeRasterizedLayerSupport, "56ED7C52-C6D1-4463-8518-CE102D823868");

struct ILayerDrawingProperties : public IUnknown {
  STDMETHOD(get_DrawingPropsDirty)(VARIANT_BOOL* Dirty) PURE;
  STDMETHOD(put_DrawingPropsDirty)(VARIANT_BOOL Dirty) PURE;
};

// The name of the data a layer shows, and reconnecting it to moved data.
struct IDataLayer : public IUnknown {
  STDMETHOD(get_DataSourceName)(IName** Name) PURE;
  STDMETHOD(put_DataSourceName)(IName* Name) PURE;
  STDMETHOD(get_DataSourceSupported)(IName* Name, VARIANT_BOOL* Supported) PURE;
  STDMETHOD(Connect)(IName* pOptRepairName, VARIANT_BOOL* pbConnected) PURE;
  STDMETHOD(get_RelativeBase)(BSTR* Path) PURE;
  STDMETHOD(put_RelativeBase)(BSTR Path) PURE;
};

// Bitmaps a table of contents shows for a layer.
struct ILayerInfo : public IUnknown {
  STDMETHOD(get_SmallImage)(OLE_HANDLE* hBitmap) PURE;
  STDMETHOD(get_SmallSelectedImage)(OLE_HANDLE* hBitmap) PURE;
  STDMETHOD(get_LargeImage)(OLE_HANDLE* hBitmap) PURE;
  STDMETHOD(get_LargeSelectedImage)(OLE_HANDLE* hBitmap) PURE;
};

// Transparency, contrast and brightness, in percent.
struct ILayerEffects : public IUnknown {
  STDMETHOD(get_SupportsTransparency)(VARIANT_BOOL* Supports) PURE;
  STDMETHOD(get_SupportsContrastChange)(VARIANT_BOOL* Supports) PURE;
  STDMETHOD(get_SupportsBrightnessChange)(VARIANT_BOOL* Supports) PURE;
  STDMETHOD(put_SupportsInteractive)(VARIANT_BOOL Supports) PURE;
  STDMETHOD(get_SupportsInteractive)(VARIANT_BOOL* Supports) PURE;
  STDMETHOD(get_Transparency)(SHORT* Alpha) PURE;
  STDMETHOD(put_Transparency)(SHORT Alpha) PURE;
  STDMETHOD(get_Contrast)(SHORT* Contrast) PURE;
  STDMETHOD(put_Contrast)(SHORT Contrast) PURE;
  STDMETHOD(get_Brightness)(SHORT* Brightness) PURE;
  STDMETHOD(put_Brightness)(SHORT Brightness) PURE;
};

// What lies at a place, for an identify window: an array of result objects.
struct IIdentify : public IUnknown {
  STDMETHOD(Identify)(IGeometry* pGeom, IArray** ppResults) PURE;
};

struct IIdentify2 : public IUnknown {
  STDMETHOD(Identify)(IGeometry* pGeom, ITrackCancel* pTrackCancel, IArray** ppResults) PURE;
  STDMETHOD(put_Scale)(double Scale) PURE;
};

// Grows a region by what the layer's symbols draw past their geometries.
struct ILayerSymbologyExtents : public IUnknown {
  STDMETHOD(ExpandRegionForSymbols)(IDisplay* pDisplay, IGeometry* pRegion) PURE;
};

// Taking over a property object (a symbol, a colour) offered by a caller.
struct IPropertySupport : public IUnknown {
  // Whether the object is of a kind this object takes.
  STDMETHOD(Applies)(IUnknown* pUnk, VARIANT_BOOL* Applies) PURE;
  // Whether it can be applied now.
  STDMETHOD(CanApply)(IUnknown* pUnk, VARIANT_BOOL* CanApply) PURE;
  // The current object of the kind pUnk is.
  STDMETHOD(get_Current)(IUnknown* pUnk, IUnknown** currentObject) PURE;
  // Applies newObject and hands back the one it replaced.
  STDMETHOD(Apply)(IUnknown* newObject, IUnknown** oldObject) PURE;
};

OX_DEFINE_IID(INumberFormat, "D6354458-FFD0-4085-8C97-44EDAF7D85DE");
OX_DEFINE_IID(INumericFormat, "E09B3603-9CD7-4481-8A32-FCD4986E761F");

// Numbers as text and back ('.' before the decimals, ',' between thousands).
struct INumberFormat : public IUnknown {
  STDMETHOD(ValueToString)(double Value, BSTR* str) PURE;
  // E_INVALIDARG for a text that is no number.
  STDMETHOD(StringToValue)(BSTR str, double* Value) PURE;
};

enum veskRoundingOptionEnum : int32_t {
  veskRoundNumberOfDecimals = 0,
  veskRoundNumberOfSignificantDigits = 1,
};

// How a numeric format writes a number: rounded to RoundingValue decimals or
// significant digits, trailing zeros kept with ZeroPad.
struct INumericFormat : public IUnknown {
  STDMETHOD(get_RoundingOption)(veskRoundingOptionEnum* Option) PURE;
  STDMETHOD(put_RoundingOption)(veskRoundingOptionEnum Option) PURE;
  STDMETHOD(get_RoundingValue)(LONG* Value) PURE;
  STDMETHOD(put_RoundingValue)(LONG Value) PURE;
  STDMETHOD(get_ShowPlusSign)(VARIANT_BOOL* Show) PURE;
  STDMETHOD(put_ShowPlusSign)(VARIANT_BOOL Show) PURE;
  STDMETHOD(get_UseSeparator)(VARIANT_BOOL* Use) PURE;
  STDMETHOD(put_UseSeparator)(VARIANT_BOOL Use) PURE;
  STDMETHOD(get_ZeroPad)(VARIANT_BOOL* Pad) PURE;
  STDMETHOD(put_ZeroPad)(VARIANT_BOOL Pad) PURE;
};

// How a layer shows one field.
struct IFieldInfo : public IUnknown {
  STDMETHOD(get_Alias)(BSTR* Alias) PURE;
  STDMETHOD(put_Alias)(BSTR Alias) PURE;
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) PURE;
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) PURE;
  // Null when the field's numbers are shown as they are.
  STDMETHOD(get_NumberFormat)(INumberFormat** Format) PURE;
  STDMETHOD(putref_NumberFormat)(INumberFormat* Format) PURE;
};

// The fields a layer or table view shows, with how it shows them.
struct ITableFields : public IUnknown {
  STDMETHOD(get_FieldCount)(LONG* Count) PURE;
  STDMETHOD(get_Field)(LONG Index, IField** Field) PURE;
  STDMETHOD(get_FieldInfo)(LONG Index, IFieldInfo** FieldInfo) PURE;
  STDMETHOD(FindField)(BSTR FieldName, LONG* Index) PURE;
};

struct IAttributeTable : public IUnknown {
  STDMETHOD(get_AttributeTable)(ITable** Table) PURE;
};

// Three-dimensional displays: held by helpers, never made here.
struct IGlobeDisplay : public IUnknown {};
// A layer a globe can drape as an image; no methods.
struct IGlobeRasterizedLayerSupport : public IUnknown {};

// ---------------------------------------------------------------------------
// Raster display: renderers of raster layers and the display settings of
// raster catalog layers.

OX_DEFINE_IID(IRasterRenderer, "99D27304-CE04-4D0B-9438-7677A4DE5A83");
OX_DEFINE_IID(IRasterRendererColorRamp, "8C49B5A1-F235-4E14-8D7A-83B0CBA6F60B");
OX_DEFINE_IID(IRasterStretch2, "CD5D866A-34C8-4133-B4EC-20AB5C19C08D");
OX_DEFINE_IID(IRasterStretchMinMax, "DEC87920-90EF-4D59-A9BE-414F74E57EC7");
OX_DEFINE_IID(IRasterStretchColorRampRenderer, "EB31CFCD-495C-4E69-9DB6-7FD06CFEA999");
OX_DEFINE_IID(IRasterLayer, "A3881EF9-E846-4E10-9E11-2C91ED114DAF");
OX_DEFINE_IID(IGdbRasterCatalogLayer, "583EE787-F683-477D-9709-F5C8B5627577");
OX_DEFINE_IID(IRasterCatalogDisplayProps, "28A86E7C-C759-445C-BB38-D3EF32F7FF51");

struct IRasterRenderer : public IUnknown {
  // Takes the new settings into use.
  STDMETHOD(Update)() PURE;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* Type) PURE;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes Type) PURE;
};

struct IRasterRendererColorRamp : public IUnknown {
  STDMETHOD(get_ColorRamp)(IColorRamp** Ramp) PURE;
  STDMETHOD(put_ColorRamp)(IColorRamp* Ramp) PURE;
  STDMETHOD(get_ColorScheme)(BSTR* Name) PURE;
  STDMETHOD(put_ColorScheme)(BSTR Name) PURE;
};

// Stretch types: 0 none, 1 default, 2 custom, 3 standard deviations,
// 4 histogram equalize, 5 minimum-maximum, 6 histogram matching.
// Statistics types: 0 area of view, 1 dataset, 2 global (set by the caller).
struct IRasterStretch2 : public IUnknown {
  STDMETHOD(get_StretchType)(LONG* Type) PURE;
  STDMETHOD(put_StretchType)(LONG Type) PURE;
  STDMETHOD(get_StretchStatsType)(LONG* Type) PURE;
  STDMETHOD(put_StretchStatsType)(LONG Type) PURE;
};

struct IRasterStretchMinMax : public IUnknown {
  STDMETHOD(get_UseCustomStretchMinMax)(VARIANT_BOOL* Use) PURE;
  STDMETHOD(put_UseCustomStretchMinMax)(VARIANT_BOOL Use) PURE;
  STDMETHOD(get_CustomStretchMax)(double* Max) PURE;
  STDMETHOD(put_CustomStretchMax)(double Max) PURE;
  STDMETHOD(get_CustomStretchMin)(double* Min) PURE;
  STDMETHOD(put_CustomStretchMin)(double Min) PURE;
};

// A renderer stretching one band's values over a colour ramp.
struct IRasterStretchColorRampRenderer : public IUnknown {
  STDMETHOD(get_BandIndex)(LONG* Index) PURE;
  STDMETHOD(put_BandIndex)(LONG Index) PURE;
};

struct IRasterLayer : public IUnknown {
  STDMETHOD(CreateFromDataset)(IRasterDataset* Dataset) PURE;
  STDMETHOD(CreateFromFilePath)(BSTR Path) PURE;
  STDMETHOD(get_FilePath)(BSTR* Path) PURE;
  STDMETHOD(get_Renderer)(IRasterRenderer** Renderer) PURE;
  STDMETHOD(putref_Renderer)(IRasterRenderer* Renderer) PURE;
};

// A layer showing the rasters of a raster catalog.
struct IGdbRasterCatalogLayer : public IUnknown {
  // Shows the catalog the table is; Successful tells whether it could.
  STDMETHOD(Setup)(ITable* pTable, VARIANT_BOOL* Successful) PURE;
  // An array of IRasterRenderer objects.
  STDMETHOD(put_Renderers)(IArray* Renderers) PURE;
  STDMETHOD(get_Renderers)(IArray** Renderers) PURE;
  STDMETHOD(get_RendererUsage)(LONG* Usage) PURE;
  STDMETHOD(get_DrawSelectedRasters)(VARIANT_BOOL* Draw) PURE;
  STDMETHOD(put_DrawSelectedRasters)(VARIANT_BOOL Draw) PURE;
  // The renderer of the array that suits a raster dataset.
  STDMETHOD(ChooseRenderer)(IRasterDataset* Dataset, IRasterRenderer** Renderer) PURE;
};

struct IRasterCatalogDisplayProps : public IUnknown {
  // Most rasters drawn at once.
  STDMETHOD(get_DisplayRasters)(LONG* Count) PURE;
  STDMETHOD(put_DisplayRasters)(LONG Count) PURE;
  // The symbol of the raster footprints.
  STDMETHOD(get_Symbol)(IFillSymbol** Symbol) PURE;
  STDMETHOD(putref_Symbol)(IFillSymbol* Symbol) PURE;
  STDMETHOD(put_UseScale)(VARIANT_BOOL Use) PURE;
  STDMETHOD(get_UseScale)(VARIANT_BOOL* Use) PURE;
  // Scale denominator below which rasters, above which footprints are drawn.
  STDMETHOD(put_TransitionScale)(double Scale) PURE;
  STDMETHOD(get_TransitionScale)(double* Scale) PURE;
  STDMETHOD(get_RedrawDisplay)(VARIANT_BOOL* Redraw) PURE;
  STDMETHOD(put_RedrawDisplay)(VARIANT_BOOL Redraw) PURE;
  STDMETHOD(get_DelayDraw)(LONG* Milliseconds) PURE;
  STDMETHOD(put_DelayDraw)(LONG Milliseconds) PURE;
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* Type) PURE;
  STDMETHOD(put_ResamplingType)(rstResamplingTypes Type) PURE;
  STDMETHOD(put_DrawRastersOnly)(VARIANT_BOOL RastersOnly) PURE;
  STDMETHOD(get_DrawRastersOnly)(VARIANT_BOOL* RastersOnly) PURE;
};

// Raster display classes. A raster layer draws one raster dataset (or raster)
// with its renderer; a raster catalog layer draws the rasters of the catalog
// rows its definition expression admits that lie in view, each with the
// renderer of its array that suits it (ChooseRenderer), and the footprints
// with its feature renderer unless it draws rasters only. Drawing reads only
// the window in view at the display's cell size and warps a raster whose
// system differs from the display's; a stretch takes stored statistics or
// the cells in view, never a scan of the whole raster. The display records a
// raster as {"op":"raster","source":..,"renderer":..,"stretch":{..},"ramp":{..},
// "resampling":..,"destination":[x,y,w,h],"samples":[{"x":..,"y":..,"value":..,"rgb":[r,g,b]}..]}.
OX_DEFINE_CLSID(RasterLayer, "82650EA6-C7EB-4327-A80D-806B0F631629");  // IRasterLayer, ILayer2, IGeoDataset
OX_DEFINE_CLSID(GdbRasterCatalogLayer,
                "D1468C02-ED05-4F06-BE5C-BFC9D649C70C");  // IGdbRasterCatalogLayer, IRasterCatalogDisplayProps,
                                                          // IGeoFeatureLayer, ILayer2, IFeatureLayerDefinition,
                                                          // ILayerFields, IDataset, IPersistStream
OX_DEFINE_CLSID(RasterStretchColorRampRenderer,
                "CB591028-D794-4C09-8F2A-FE14D789C627");  // IRasterRenderer, IRasterStretchColorRampRenderer,
                                                          // IRasterRendererColorRamp, IRasterStretch2,
                                                          // IRasterStretchMinMax, IClone
OX_DEFINE_CLSID(RasterRGBRenderer, "0277268D-B89B-41A6-A94A-1FCDEF752636");  // IRasterRenderer, IClone: bands 1-3
OX_DEFINE_CLSID(RasterColormapRenderer,
                "C99CEFA5-7763-49AD-8646-4DF3155F2E2A");  // IRasterRenderer, IClone: the band's colour table

// What a raster catalog layer made from now on in this process starts with:
// the most rasters it draws at once (100 until set), above which it draws
// their footprints only. With AppliesToSaved the limit also replaces the one
// a layer read from a stream from then on was saved with.
OX_DEFINE_IID(IRasterCatalogLayerDefaults, "081C229F-2212-4519-AA4F-DB3E94F63DC2");
struct IRasterCatalogLayerDefaults : public IUnknown {
  STDMETHOD(get_DisplayRasters)(LONG* Count) PURE;
  STDMETHOD(put_DisplayRasters)(LONG Count) PURE;
  STDMETHOD(get_AppliesToSaved)(VARIANT_BOOL* Applies) PURE;
  STDMETHOD(put_AppliesToSaved)(VARIANT_BOOL Applies) PURE;
};
OX_DEFINE_CLSID(RasterCatalogLayerDefaults, "D0E307F6-661E-4E2D-970F-FB419009B8D4");  // IRasterCatalogLayerDefaults

// ---------------------------------------------------------------------------
// Graphic elements: shapes placed on a map with a symbol of their own.

OX_DEFINE_IID(ISelectionTracker, "0D55A938-A990-4875-A1AC-5658D0EEFB76");
OX_DEFINE_IID(IElement, "0EC6FB36-9020-44AB-B05E-81E7CD9FF774");
OX_DEFINE_IID(IElementProperties, "879E276E-5D9E-4FFF-9919-F774BD102FC1");
OX_DEFINE_IID(IElementProperties2, "E3912162-4803-4F48-933C-315C22498BCF");
OX_DEFINE_IID(IGraphicElement, "360556FB-5977-4959-8CF9-C147DCEB39DA");
OX_DEFINE_IID(IFillShapeElement, "5B7F968C-D54E-4B42-A405-15D54830A4DC");
OX_DEFINE_IID(ILineElement, "FDBB1953-55E7-4157-9925-BEBAE1250751");
OX_DEFINE_IID(IPolygonElement, "770A3051-5640-400E-8EB9-C5BED9308DC0");
OX_DEFINE_IID(IBoundsProperties, "D059369D-B40C-4A15-9F29-FF9F40F791BA");

// The handles an editing window drags; no class here makes one.
struct ISelectionTracker : public IUnknown {};

struct IElement : public IUnknown {
  // A copy of the element's geometry.
  STDMETHOD(get_Geometry)(IGeometry** Geometry) PURE;
  STDMETHOD(put_Geometry)(IGeometry* Geometry) PURE;
  // The envelope the element covers when drawn on the display, symbol included.
  STDMETHOD(QueryBounds)(IDisplay* Display, IEnvelope* Bounds) PURE;
  STDMETHOD(QueryOutline)(IDisplay* Display, IPolygon* Outline) PURE;
  STDMETHOD(get_SelectionTracker)(ISelectionTracker** SelectionTracker) PURE;
  // Whether the map point (x, y) lies within tolerance (map units) of the element.
  STDMETHOD(HitTest)(double x, double y, double Tolerance, VARIANT_BOOL* bHit) PURE;
  STDMETHOD(Draw)(IDisplay* Display, ITrackCancel* TrackCancel) PURE;
  STDMETHOD(Activate)(IDisplay* Display) PURE;
  STDMETHOD(Deactivate)() PURE;
  STDMETHOD(get_Locked)(VARIANT_BOOL* Locked) PURE;
  STDMETHOD(put_Locked)(VARIANT_BOOL Locked) PURE;
};

struct IElementProperties : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_Type)(BSTR* Type) PURE;
  STDMETHOD(put_Type)(BSTR Type) PURE;
  STDMETHOD(get_AutoTransform)(VARIANT_BOOL* AutoTransform) PURE;
  STDMETHOD(put_AutoTransform)(VARIANT_BOOL AutoTransform) PURE;
  STDMETHOD(get_CustomProperty)(VARIANT* CustomProperty) PURE;
  STDMETHOD(put_CustomProperty)(VARIANT CustomProperty) PURE;
};

struct IElementProperties2 : public IElementProperties {
  STDMETHOD(CanRotate)(VARIANT_BOOL* CanRotate) PURE;
  // Map scale at which symbol sizes are true; 0 for none.
  STDMETHOD(get_ReferenceScale)(double* ReferenceScale) PURE;
  STDMETHOD(put_ReferenceScale)(double ReferenceScale) PURE;
};

// The spatial reference an element's geometry is drawn in.
struct IGraphicElement : public IUnknown {
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
};

// Symbols are copied in and out.
struct IFillShapeElement : public IUnknown {
  STDMETHOD(get_Symbol)(IFillSymbol** Symbol) PURE;
  STDMETHOD(put_Symbol)(IFillSymbol* Symbol) PURE;
};

struct ILineElement : public IUnknown {
  STDMETHOD(get_Symbol)(ILineSymbol** Symbol) PURE;
  STDMETHOD(put_Symbol)(ILineSymbol* Symbol) PURE;
};

// Marks a polygon element; no methods.
struct IPolygonElement : public IUnknown {};

struct IBoundsProperties : public IUnknown {
  STDMETHOD(get_FixedAspectRatio)(VARIANT_BOOL* Flag) PURE;
  STDMETHOD(put_FixedAspectRatio)(VARIANT_BOOL Flag) PURE;
  STDMETHOD(get_FixedSize)(VARIANT_BOOL* Flag) PURE;
};

// ---------------------------------------------------------------------------
// Classes of veskCarto.
// IDisplay, IDisplayRecorder, IDisplayImage, IDisplayRasterLog
OX_DEFINE_CLSID(Display, "F3FA88FE-6D63-477C-BC9A-8116E26A93E7");
OX_DEFINE_CLSID(DisplayTransformation, "20E78A22-1B52-48FA-84A0-A82B27747DD8");  // IDisplayTransformation
OX_DEFINE_CLSID(RgbColor, "70A4811C-F32B-4ED7-A8E8-746F4C901CD1");         // IRgbColor, IColor, IClone, IPersistStream
OX_DEFINE_CLSID(RandomColorRamp, "697CEFD9-B784-410D-9CC2-B9DCFA10B9D0");  // IRandomColorRamp, IColorRamp, IClone
OX_DEFINE_CLSID(AlgorithmicColorRamp,
                "3468C8FF-5BA8-4EE6-A6CA-D5EF8ABDE1C4");  // IAlgorithmicColorRamp, IColorRamp, IClone
OX_DEFINE_CLSID(MultiPartColorRamp, "9CBBAB0F-F137-4EED-BD96-6A4C9298D264");  // IMultiPartColorRamp, IColorRamp, IClone
OX_DEFINE_CLSID(SimpleMarkerSymbol,
                "2C3B3968-D14D-45B2-94F6-900C9E9A3DB5");  // ISimpleMarkerSymbol, IMarkerSymbol, ISymbol, IClone
OX_DEFINE_CLSID(SimpleLineSymbol,
                "767D4C4D-324A-4166-AAC7-5437EA95B724");  // ISimpleLineSymbol, ILineSymbol, ISymbol, IClone
OX_DEFINE_CLSID(SimpleFillSymbol,
                "B9E68C7E-A3B0-4FEF-898C-A8FB441F058A");  // ISimpleFillSymbol, IFillSymbol, ISymbol, IClone
OX_DEFINE_CLSID(PictureFillSymbol,
                "D4F3B5B8-C4AA-473B-B08B-3AA21262C7B4");  // IPictureFillSymbol, IFillSymbol, ISymbol, IClone
OX_DEFINE_CLSID(MultiLayerMarkerSymbol,
                "9EE62B2B-FEB8-4CAE-B7BC-E52DD117B252");  // IMultiLayerMarkerSymbol, IMarkerSymbol, ISymbol, IClone
OX_DEFINE_CLSID(MultiLayerLineSymbol,
                "699AB59E-77D7-477D-A958-E1CC8C30CC80");  // IMultiLayerLineSymbol, ILineSymbol, ISymbol, IClone
OX_DEFINE_CLSID(MultiLayerFillSymbol,
                "3F2197DA-8D03-445A-BF42-744D437EEBED");  // IMultiLayerFillSymbol, IFillSymbol, ISymbol, IClone
OX_DEFINE_CLSID(TextSymbol, "2E2267A7-7D40-4843-8A50-EAD8A8AB3B61");  // ISimpleTextSymbol, ITextSymbol, ISymbol, IClone
OX_DEFINE_CLSID(StdFont, "711E3B46-AFEA-4CA2-8BB4-9A19CF20E569");     // IFont, IFontDisp
OX_DEFINE_CLSID(FeatureIDSet, "30AD379B-C7D6-4658-879D-6F601E747399");  // IFeatureIDSet
OX_DEFINE_CLSID(SimpleRenderer,
                "5D440B13-E403-4F3D-8A5F-7EB9897EFA77");  // IFeatureRenderer, ISimpleRenderer, ILegendInfo
OX_DEFINE_CLSID(UniqueValueRenderer,
                "5AFFC3B3-C3EF-465F-BA19-1476BCABE002");  // IFeatureRenderer, IUniqueValueRenderer, ILegendInfo
OX_DEFINE_CLSID(LegendGroup, "4CD44E8F-00B5-4530-A6A9-06C1337FD9DF");             // ILegendGroup
OX_DEFINE_CLSID(LegendClass, "BFD59D19-4A0A-41CA-B63D-3396E0466CB1");             // ILegendClass
OX_DEFINE_CLSID(ServerStyleGallery, "ECFD2776-3E19-4F9E-B984-1214B1E1F58F");      // IStyleGallery, IStyleGalleryStorage
OX_DEFINE_CLSID(ServerStyleGalleryItem, "F250A9F8-3B1F-4BF2-8757-8EABA6E722BD");  // IStyleGalleryItem

// Graphic elements, whose identifiers are fixed: saved documents name them.
OX_DEFINE_CLSID(PolygonElement,
                "3A9767C7-F253-11D0-83A4-080009B996CC");               // IElement, IFillShapeElement, IPolygonElement
OX_DEFINE_CLSID(LineElement, "8AB7FBE1-D871-11D0-8389-080009B996CC");  // IElement, ILineElement

// ---------------------------------------------------------------------------
// Layers, maps, selections and table views.

struct ILayer;
struct IEnumLayer;
struct IStandaloneTable;

// How a new selection combines with the one there is.
enum veskSelectionResultEnum : int32_t {
  veskSelectionResultNew = 0,
  veskSelectionResultAdd = 1,
  veskSelectionResultSubtract = 2,
  veskSelectionResultAnd = 3,
  veskSelectionResultXOR = 4,
};

OX_DEFINE_IID(ILayer, "8DF3FD1A-AAEB-4042-AAE2-C38DF3CB7894");
OX_DEFINE_IID(IFeatureLayer, "40A9E885-5533-11D0-98BE-00805F7CED21");
OX_DEFINE_IID(IEnumLayer, "DC4D7B9C-0B32-4299-9034-15D6D4444A69");
OX_DEFINE_IID(IMap, "E4FB03F3-6C25-453C-96C1-345839D7EB95");
OX_DEFINE_IID(IMapGeographicTransformations, "38981B0F-AB36-4AE1-8D85-3D0A16CDB483");
OX_DEFINE_IID(IStandaloneTable, "805F9868-B963-4D18-B88D-B8F8A8888CA5");
OX_DEFINE_IID(IStandaloneTableCollection, "EDB04963-C77C-49C8-A08C-02A5B4525D35");
OX_DEFINE_IID(ITableDefinition, "ABB7D499-B229-4A0B-9060-D8A8F105BCBA");
OX_DEFINE_IID(ITableSelection, "12C1378A-090C-47AD-902F-B358C8E03B73");
OX_DEFINE_IID(IFeatureSelection, "1D9A296F-4E4A-48CE-B61E-1E6E0ED24829");
OX_DEFINE_IID(IDisplayTable, "75182694-1307-4F68-A470-64E44FD89433");

// A layer of a map.
struct ILayer : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  // VARIANT_FALSE when the layer's data source is missing.
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) PURE;
  STDMETHOD(get_AreaOfInterest)(IEnvelope** AreaOfInterest) PURE;
  // Scale denominators; 0 means no limit.
  STDMETHOD(get_MinimumScale)(double* MinimumScale) PURE;
  STDMETHOD(put_MinimumScale)(double MinimumScale) PURE;
  STDMETHOD(get_MaximumScale)(double* MaximumScale) PURE;
  STDMETHOD(put_MaximumScale)(double MaximumScale) PURE;
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) PURE;
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) PURE;
  STDMETHOD(get_ShowTips)(VARIANT_BOOL* ShowTips) PURE;
  STDMETHOD(put_ShowTips)(VARIANT_BOOL ShowTips) PURE;
  // The tip for the map position (x, y) within tolerance.
  STDMETHOD(get_TipText)(double x, double y, double Tolerance, BSTR* Text) PURE;
  STDMETHOD(get_Cached)(VARIANT_BOOL* Cached) PURE;
  STDMETHOD(put_Cached)(VARIANT_BOOL Cached) PURE;
  // The veskDrawPhase bits the layer draws in.
  STDMETHOD(get_SupportedDrawPhases)(LONG* drawPhases) PURE;
  // The map's spatial reference, which the layer draws in.
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) PURE;
};

// A layer showing the features of a feature class.
struct IFeatureLayer : public ILayer {
  STDMETHOD(get_FeatureClass)(IFeatureClass** FeatureClass) PURE;
  STDMETHOD(putref_FeatureClass)(IFeatureClass* FeatureClass) PURE;
  STDMETHOD(get_DataSourceType)(BSTR* Text) PURE;
  STDMETHOD(put_DataSourceType)(BSTR Text) PURE;
  STDMETHOD(get_DisplayField)(BSTR* fieldName) PURE;
  STDMETHOD(put_DisplayField)(BSTR fieldName) PURE;
  STDMETHOD(get_Selectable)(VARIANT_BOOL* Selectable) PURE;
  STDMETHOD(put_Selectable)(VARIANT_BOOL Selectable) PURE;
  // Features of the layer (within its definition expression) that meet the filter.
  STDMETHOD(Search)(IQueryFilter* queryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) PURE;
  STDMETHOD(get_ScaleSymbols)(VARIANT_BOOL* ScaleSymbols) PURE;
  STDMETHOD(put_ScaleSymbols)(VARIANT_BOOL ScaleSymbols) PURE;
};

struct IEnumLayer : public IUnknown {
  // S_FALSE and a null layer after the last one.
  STDMETHOD(Next)(ILayer** Layer) PURE;
  STDMETHOD(Reset)() PURE;
};

// A map: an ordered list of layers (index 0 drawn on top) and a spatial reference.
struct IMap : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_LayerCount)(LONG* Count) PURE;
  STDMETHOD(get_Layer)(LONG Index, ILayer** Layer) PURE;
  STDMETHOD(AddLayer)(ILayer* Layer) PURE;
  STDMETHOD(DeleteLayer)(ILayer* Layer) PURE;
  STDMETHOD(ClearLayers)() PURE;
  STDMETHOD(MoveLayer)(ILayer* Layer, LONG toIndex) PURE;
  // The layers answering the interface whose identifier uid holds (all
  // layers when uid is null); with recursive, also those inside group layers.
  STDMETHOD(get_Layers)(IUID* uid, VARIANT_BOOL recursive, IEnumLayer** Layers) PURE;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
  // Number of selected features over all layers.
  STDMETHOD(get_SelectionCount)(LONG* Count) PURE;
  STDMETHOD(ClearSelection)() PURE;
};

// The datum transformations a map applies when it draws layers of other
// geographic systems.
struct IMapGeographicTransformations : public IUnknown {
  STDMETHOD(get_GeographicTransformations)(IGeoTransformationOperationSet** Set) PURE;
  STDMETHOD(putref_GeographicTransformations)(IGeoTransformationOperationSet* Set) PURE;
};

// A table shown in a map without geometry.
struct IStandaloneTable : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_Table)(ITable** Table) PURE;
  STDMETHOD(putref_Table)(ITable* Table) PURE;
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) PURE;
};

// The stand-alone tables of a map.
struct IStandaloneTableCollection : public IUnknown {
  STDMETHOD(get_StandaloneTableCount)(LONG* Count) PURE;
  STDMETHOD(get_StandaloneTable)(LONG Index, IStandaloneTable** Table) PURE;
  STDMETHOD(AddStandaloneTable)(IStandaloneTable* Table) PURE;
  STDMETHOD(RemoveStandaloneTable)(IStandaloneTable* Table) PURE;
  STDMETHOD(RemoveAllStandaloneTables)() PURE;
};

// The where clause limiting the rows a layer or table view shows.
struct ITableDefinition : public IUnknown {
  STDMETHOD(get_DefinitionExpression)(BSTR* Expression) PURE;
  STDMETHOD(put_DefinitionExpression)(BSTR Expression) PURE;
  // The rows within the expression as a selection set; null without an expression.
  STDMETHOD(get_DefinitionSelectionSet)(ISelectionSet** SelectionSet) PURE;
};

// The selected rows of a table view.
struct ITableSelection : public IUnknown {
  STDMETHOD(get_SelectionSet)(ISelectionSet** SelectionSet) PURE;
  STDMETHOD(putref_SelectionSet)(ISelectionSet* SelectionSet) PURE;
  STDMETHOD(AddRow)(IRow* Row) PURE;
  STDMETHOD(SelectRows)(IQueryFilter* Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne) PURE;
  STDMETHOD(Clear)() PURE;
  // Tells listeners that the selection changed.
  STDMETHOD(SelectionChanged)() PURE;
};

// The selected features of a feature layer and how they are drawn.
struct IFeatureSelection : public IUnknown {
  STDMETHOD(get_SelectionSet)(ISelectionSet** SelectionSet) PURE;
  STDMETHOD(putref_SelectionSet)(ISelectionSet* SelectionSet) PURE;
  STDMETHOD(get_CombinationMethod)(veskSelectionResultEnum* Method) PURE;
  STDMETHOD(put_CombinationMethod)(veskSelectionResultEnum Method) PURE;
  STDMETHOD(get_BufferDistance)(double* Distance) PURE;
  STDMETHOD(put_BufferDistance)(double Distance) PURE;
  // VARIANT_TRUE: selected features are drawn with SelectionSymbol, else in SelectionColor.
  STDMETHOD(get_SetSelectionSymbol)(VARIANT_BOOL* flag) PURE;
  STDMETHOD(put_SetSelectionSymbol)(VARIANT_BOOL flag) PURE;
  STDMETHOD(get_SelectionColor)(IColor** Color) PURE;
  STDMETHOD(putref_SelectionColor)(IColor* Color) PURE;
  STDMETHOD(get_SelectionSymbol)(ISymbol** Symbol) PURE;
  STDMETHOD(putref_SelectionSymbol)(ISymbol* Symbol) PURE;
  STDMETHOD(Add)(IFeature* Feature) PURE;
  STDMETHOD(SelectFeatures)(IQueryFilter* Filter, veskSelectionResultEnum Method, VARIANT_BOOL justOne) PURE;
  STDMETHOD(Clear)() PURE;
  STDMETHOD(SelectionChanged)() PURE;
};

// The table a layer or table view shows: its source table joined with
// whatever the view adds, limited by the view's definition expression.
struct IDisplayTable : public IUnknown {
  STDMETHOD(get_DisplayTable)(ITable** Table) PURE;
  STDMETHOD(SearchDisplayTable)(IQueryFilter* pQueryFilter, VARIANT_BOOL recycling, ICursor** Cursor) PURE;
  STDMETHOD(SelectDisplayTable)
  (IQueryFilter* pQueryFilter, veskSelectionType selType, veskSelectionOption selOption, IWorkspace* pSelWorkspace,
   ISelectionSet** SelectionSet) PURE;
  STDMETHOD(get_DisplaySelectionSet)(ISelectionSet** SelectionSet) PURE;
};

// ---------------------------------------------------------------------------
// More of a layer: scale-range and area settings, feature-layer extras,
// renderers and display search, definition expressions, fields, groups.

OX_DEFINE_IID(ILayer2, "AFB37AA0-23B4-437B-9F50-1DEBBAC68236");
OX_DEFINE_IID(IFeatureLayer2, "0623A1FD-6AD0-4674-8854-06B67E9E01DE");
OX_DEFINE_IID(IGeoFeatureLayer, "E7AEBDAF-93FC-4A2A-B73F-5DE49F529D2F");
OX_DEFINE_IID(IFeatureLayerDefinition, "0FBF2C5C-E293-4C5C-A7BB-9393E41A7115");
OX_DEFINE_IID(ILayerFields, "C5D8CEEF-8954-44C1-8D55-9A1619457B7C");
OX_DEFINE_IID(ICompositeLayer, "90CB09D1-03FC-4843-81D7-B8173F3DB64B");
OX_DEFINE_IID(IGroupLayer, "238C65EE-8B4B-4D48-BE47-C8DFB2030A21");
OX_DEFINE_IID(ILayerTrace, "7BBC81D0-1CCE-43E9-975A-54D62E249D6F");

struct ILayer2 : public ILayer {
  STDMETHOD(get_ScaleRangeReadOnly)(VARIANT_BOOL* ReadOnly) PURE;
  STDMETHOD(put_AreaOfInterest)(IEnvelope* AreaOfInterest) PURE;
};

struct IFeatureLayer2 : public IFeatureLayer {
  STDMETHOD(get_ShapeType)(veskGeometryType* ShapeType) PURE;
  STDMETHOD(ExpandRegionForSymbols)(IDisplay* pDisplay, IGeometry* pRegion) PURE;
};

// A feature layer drawn by a feature renderer.
struct IGeoFeatureLayer : public IFeatureLayer {
  STDMETHOD(get_Renderer)(IFeatureRenderer** Renderer) PURE;
  STDMETHOD(putref_Renderer)(IFeatureRenderer* Renderer) PURE;
  STDMETHOD(get_RendererPropertyPageClassID)(IUID** clsid) PURE;
  STDMETHOD(put_RendererPropertyPageClassID)(IUID* clsid) PURE;
  STDMETHOD(get_DisplayAnnotation)(VARIANT_BOOL* Display) PURE;
  STDMETHOD(put_DisplayAnnotation)(VARIANT_BOOL Display) PURE;
  STDMETHOD(get_AnnotationPropertiesID)(IUID** clsid) PURE;
  STDMETHOD(putref_AnnotationPropertiesID)(IUID* clsid) PURE;
  STDMETHOD(get_AnnotationProperties)(IUnknown** Properties) PURE;
  STDMETHOD(put_AnnotationProperties)(IUnknown* Properties) PURE;
  STDMETHOD(put_CurrentMapLevel)(LONG Level) PURE;
  STDMETHOD(get_ExclusionSet)(IFeatureIDSet** IDs) PURE;
  STDMETHOD(putref_ExclusionSet)(IFeatureIDSet* IDs) PURE;
  STDMETHOD(get_DisplayFeatureClass)(IFeatureClass** FeatureClass) PURE;
  // Features the layer shows (within its definition expression) that meet the filter.
  STDMETHOD(SearchDisplayFeatures)(IQueryFilter* QueryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) PURE;
};

struct IFeatureLayerDefinition : public IUnknown {
  STDMETHOD(get_DefinitionExpression)(BSTR* Expression) PURE;
  STDMETHOD(put_DefinitionExpression)(BSTR Expression) PURE;
  STDMETHOD(get_DefinitionSelectionSet)(ISelectionSet** SelectionSet) PURE;
  STDMETHOD(CreateSelectionLayer)
  (BSTR LayerName, VARIANT_BOOL useCurrentSelection, BSTR joinTableNames, BSTR Expression, IFeatureLayer** Layer) PURE;
  STDMETHOD(get_RelationshipClass)(IRelationshipClass** RelationshipClass) PURE;
  STDMETHOD(putref_RelationshipClass)(IRelationshipClass* RelationshipClass) PURE;
};

struct ILayerFields : public IUnknown {
  STDMETHOD(get_FieldCount)(LONG* Count) PURE;
  STDMETHOD(get_Field)(LONG Index, IField** Field) PURE;
  STDMETHOD(get_FieldInfo)(LONG Index, IFieldInfo** FieldInfo) PURE;
  STDMETHOD(FindField)(BSTR FieldName, LONG* Index) PURE;
};

// The layers inside a layer (a group).
struct ICompositeLayer : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(get_Layer)(LONG Index, ILayer** Layer) PURE;
};

struct IGroupLayer : public ILayer {
  STDMETHOD(Add)(ILayer* Layer) PURE;
  STDMETHOD(Delete)(ILayer* Layer) PURE;
  STDMETHOD(Clear)() PURE;
  STDMETHOD(get_Expanded)(VARIANT_BOOL* Expanded) PURE;
  STDMETHOD(put_Expanded)(VARIANT_BOOL Expanded) PURE;
};

// What a layer did, for tests: one line of JSON per definition expression
// set and per search made ({"op":"definition",...} or {"op":"search","where":..,
// "subFields":..,"extent":[..],"rows":n}).
struct ILayerTrace : public IUnknown {
  STDMETHOD(get_TraceCount)(LONG* Count) PURE;
  STDMETHOD(get_Trace)(LONG index, BSTR* JsonLine) PURE;
  STDMETHOD(ClearTrace)() PURE;
};

OX_DEFINE_CLSID(FeatureLayer,
                "72426FFB-0996-4E70-91FC-A291E9C35412");  // IGeoFeatureLayer, IFeatureLayer2, ILayer2,
                                                          // IFeatureLayerDefinition, IFeatureSelection, ILegendInfo
OX_DEFINE_CLSID(GroupLayer, "F160FC5D-0873-4F84-93EB-B4FB53806E2B");  // IGroupLayer, ICompositeLayer, ILayer2
OX_DEFINE_CLSID(Map, "C1A80758-B3C5-4F94-8995-51EE4A8F7282");         // IMap, IMapGeographicTransformations
// Maps also hold stand-alone tables (IStandaloneTableCollection). A
// stand-alone table's definition expression limits what its searches,
// selections and display table see; its display selection set is the
// selection within that expression. Feature layers answer ITableDefinition
// and IDisplayTable the same way.
OX_DEFINE_CLSID(StandaloneTable, "854BCB0F-5AA4-4F32-AEB8-C6BB1EA2E739");  // IStandaloneTable, ITableDefinition,
                                                                           // ITableSelection, IDisplayTable
OX_DEFINE_CLSID(NumericFormat, "103B2AFF-61C9-4F23-ADCC-CE90AE2622C2");    // INumberFormat, INumericFormat,
                                                                           // IClone, IPersistStream

#if __has_include(<comdef.h>)
#include <comdef.h>
_COM_SMARTPTR_TYPEDEF(ILayer, __uuidof(ILayer));
_COM_SMARTPTR_TYPEDEF(IFeatureLayer, __uuidof(IFeatureLayer));
_COM_SMARTPTR_TYPEDEF(IEnumLayer, __uuidof(IEnumLayer));
_COM_SMARTPTR_TYPEDEF(IMap, __uuidof(IMap));
_COM_SMARTPTR_TYPEDEF(IMapGeographicTransformations, __uuidof(IMapGeographicTransformations));
_COM_SMARTPTR_TYPEDEF(IStandaloneTable, __uuidof(IStandaloneTable));
_COM_SMARTPTR_TYPEDEF(IStandaloneTableCollection, __uuidof(IStandaloneTableCollection));
_COM_SMARTPTR_TYPEDEF(ITableDefinition, __uuidof(ITableDefinition));
_COM_SMARTPTR_TYPEDEF(ITableSelection, __uuidof(ITableSelection));
_COM_SMARTPTR_TYPEDEF(IFeatureSelection, __uuidof(IFeatureSelection));
_COM_SMARTPTR_TYPEDEF(IDisplayTable, __uuidof(IDisplayTable));
#endif
