/*
 * Collects the marker, line and fill symbols and the text that belong to one feature, and draws
 * the feature with them. The add methods fill one slot per kind and merge later symbols into it;
 * drawing and the getters only read the slots. Draw chooses the slot by geometry type, puts error
 * symbols from the palette where nothing fits, and draws the text after the shape. The getters
 * differ from Draw in that they offer the text's symbol before an error symbol.
 */
#include "GSCompositeSymbol.h"

#include <comdef.h>

#include "GSSymbolPalette.h"
#include "Logger.h"
#include "OXGeoSymUtils.h"

namespace {

ISymbol* PointError() { return CGSSymbolPalette::getPalette()->getPointErrorSymbol(); }
ISymbol* LineError() { return CGSSymbolPalette::getPalette()->getLineErrorSymbol(); }
ISymbol* AreaError() { return CGSSymbolPalette::getPalette()->getAreaErrorSymbol(); }

// Puts symbol into slot: the first one as it is, later ones as layers of one
// multi-layer symbol of the kind. newFirst: a new multi-layer symbol takes the
// new symbol as its first layer. When no multi-layer symbol can be made the
// slot keeps what it held.
template <class Multi, class Layer>
void AddTo(CComPtr<ISymbol>& slot, ISymbol* symbol, REFCLSID multiClass, bool newFirst) {
  if (symbol == nullptr) return;
  if (!slot) {
    // The first symbol is stored without checking that it is a Layer; if it is not, the query for
    // the old layer fails later and further symbols are dropped.
    slot = symbol;
    return;
  }
  CComQIPtr<Layer> given(symbol);
  if (!given) return;
  // From the third symbol on, newFirst no longer matters. With newFirst set, adding A, B, C calls
  // AddLayer with B, then A, then C.
  if (CComQIPtr<Multi> multi{slot}) {
    multi->AddLayer(given);
    return;
  }
  CComQIPtr<Layer> old(slot);
  CComPtr<Multi> made;
  if (!old || FAILED(made.CoCreateInstance(multiClass, nullptr, CLSCTX_ALL))) return;
  made->AddLayer(newFirst ? given : old);
  made->AddLayer(newFirst ? old : given);
  // The slot changes only after both layers are in, while old still holds a reference to the
  // earlier symbol.
  slot = CComQIPtr<ISymbol>(made);
}

CComPtr<IPoint> Centroid(IGeometry* shape) {
  CComPtr<IPoint> centroid;
  // A shape offering neither interface yields a null pointer, so callers must test the result. An
  // envelope from (0, 0) to (10, 4) gives (5, 2).
  if (CComQIPtr<IArea> area{shape}) {
    area->get_Centroid(&centroid);
  } else if (CComQIPtr<IEnvelope> envelope{shape}) {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    envelope->QueryCoords(&x0, &y0, &x1, &y1);
    if (SUCCEEDED(centroid.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_ALL))) {
      centroid->PutCoords((x0 + x1) / 2, (y0 + y1) / 2);
      CComPtr<ISpatialReference> sr;
      shape->get_SpatialReference(&sr);
      if (sr) centroid->putref_SpatialReference(sr);
    }
  }
  return centroid;
}

}  // namespace

void CCompositeSymbol::addPointSymbol(ISymbol* symbol) {
  // Must run before AddTo fills the slot: only the first symbol can set the rotation, and later
  // markers leave it unchanged.
  if (!m_ipPointSym && symbol != nullptr)
    if (CComQIPtr<IMarkerSymbol> marker{symbol}) marker->get_Angle(&m_dRotation);
  AddTo<IMultiLayerMarkerSymbol, IMarkerSymbol>(m_ipPointSym, symbol, CLSID_MultiLayerMarkerSymbol, true);
}

void CCompositeSymbol::addLineSymbol(ISymbol* symbol) {
  AddTo<IMultiLayerLineSymbol, ILineSymbol>(m_ipLineSym, symbol, CLSID_MultiLayerLineSymbol, true);
}

void CCompositeSymbol::addPolySymbol(ISymbol* symbol) {
  // Passing false keeps the earlier fill as the first layer added, the reverse of markers and
  // lines.
  AddTo<IMultiLayerFillSymbol, IFillSymbol>(m_ipPolySym, symbol, CLSID_MultiLayerFillSymbol, false);
}

void CCompositeSymbol::addSymbol(CGSTextSymbol* symbol, LONG descColIdx, LONG colIdx) {
  if (!m_annot)
    m_annot = std::make_unique<CGSText>(symbol, descColIdx, colIdx);
  else
    m_annot->addSymbol(symbol, descColIdx, colIdx);
}

CComPtr<ISymbol> CCompositeSymbol::Fallback(const CComPtr<ISymbol>& own, ISymbol* (*error)()) const {
  // The error symbol comes as a function, so the palette is asked only when there is neither an
  // own symbol nor a label symbol.
  if (own) return own;
  if (m_annot)
    if (CComPtr<ISymbol> label = m_annot->GetSymbol()) return label;
  return error();
}

CComPtr<ISymbol> CCompositeSymbol::GetPointSymbol() const { return Fallback(m_ipPointSym, PointError); }
CComPtr<ISymbol> CCompositeSymbol::GetLineSymbol() const { return Fallback(m_ipLineSym, LineError); }
CComPtr<ISymbol> CCompositeSymbol::GetPolySymbol() const { return Fallback(m_ipPolySym, AreaError); }

void CCompositeSymbol::Draw(IDisplay* display, int drawLevel, IFeature* feature) {
  if (display == nullptr || feature == nullptr) return;
  // Level -1 draws the symbol in any pass; otherwise a symbol of level 3 draws only when drawLevel
  // is 3.
  if (drawLevel != -1 && drawLevel != m_nSymbolLevel) return;
  CComPtr<IGeometry> shape;
  feature->get_Shape(&shape);
  if (shape) {
    veskGeometryType type = veskGeometryNull;
    shape->get_GeometryType(&type);
    switch (type) {
      case veskGeometryPoint:
        if (m_ipPointSym) {
          display->SetSymbol(m_ipPointSym);
          display->DrawPoint(shape);
        } else if (!m_annot) {
          // A point that has only text gets no error marker, because the text alone represents it.
          display->SetSymbol(PointError());
          display->DrawPoint(shape);
        }
        break;
      case veskGeometryMultipoint:
        // Each point of the set is drawn as a point feature is.
        if (m_ipPointSym || !m_annot) {
          display->SetSymbol(m_ipPointSym ? m_ipPointSym.p : PointError());
          display->DrawMultipoint(shape);
        }
        break;
      case veskGeometryPolyline:
      case veskGeometryLine:
        // Unlike points, a line without a line symbol shows the error line even when it has text.
        display->SetSymbol(m_ipLineSym ? m_ipLineSym.p : LineError());
        display->DrawPolyline(shape);
        break;
      case veskGeometryEnvelope:
      case veskGeometryPolygon: {
        // A point symbol without a fill is the area's symbol: drawn at the
        // centre, without error symbols; with neither, both error symbols.
        if (m_ipPolySym || !m_ipPointSym) {
          display->SetSymbol(m_ipPolySym ? m_ipPolySym.p : AreaError());
          if (type == veskGeometryEnvelope)
            display->DrawRectangle(CComQIPtr<IEnvelope>(shape));
          else
            display->DrawPolygon(shape);
        }
        // With both a fill and a marker, the marker is drawn after the area and so lies on top of
        // it.
        if (m_ipPointSym || !m_ipPolySym) {
          CComPtr<IPoint> centroid = Centroid(shape);
          if (centroid) {
            display->SetSymbol(m_ipPointSym ? m_ipPointSym.p : PointError());
            display->DrawPoint(centroid);
          }
        }
        break;
      }
      default:
        // The level is tested first so that the feature description is not built when debugging is
        // off.
        if (Logger::EnableDebug)
          Logger::Debug(L"Draw %s:  unrecognized geometry type %d", DescribeFeature(feature).c_str(), int(type));
        break;
    }
  }
  // Runs for unrecognized geometry types too, and with a null shape when the feature has none.
  if (m_annot) {
    CComBSTR text(L"");
    m_annot->Draw(display, shape, feature, text, nullptr);
  }
}
