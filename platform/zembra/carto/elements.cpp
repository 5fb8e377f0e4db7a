// Graphic elements: geometry, symbol, bounds, hit tests (GEOS), drawing, copies and streams.
#include "elements.h"

namespace {

// Implements the shared behaviour of two drawable map elements, one holding a polygon with a fill
// symbol, the other a polyline with a line symbol. A geometry enters through Accept, which copies
// it, turns it into the element's own kind and carries it into the element's spatial reference;
// bounds, outline, hit tests and drawing then work from that stored copy. Getters hand out copies
// too, so a caller's edits reach the element only when put back. Save and Load define the
// persistent form, and Clone, Assign and IsEqual are built on it, so a new persistent field has to
// go into both.
constexpr uint32_t kElementVersion = 1;

// Gives null when g is null, cannot be cloned or its clone fails. Accept tests for that before it
// uses a copy as its result.
CComPtr<IGeometry> CopyGeometry(IGeometry* g) {
  CComPtr<IGeometry> out;
  CComQIPtr<IClone> c(g);
  CComPtr<IClone> dup;
  if (c && SUCCEEDED(c->Clone(&dup)) && dup) dup->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(&out));
  return out;
}

// Unlike CopyGeometry this falls back to the object passed in, so a symbol that cannot be cloned
// is shared with the caller rather than lost.
template <class S>
CComPtr<S> CopySymbol(S* s) {
  CComPtr<S> out;
  CComQIPtr<IClone> c(s);
  CComPtr<IClone> dup;
  if (c && SUCCEEDED(c->Clone(&dup)) && dup) dup->QueryInterface(__uuidof(S), reinterpret_cast<void**>(&out));
  return out ? out : CComPtr<S>(s);
}

// A missing system counts as the same, so nothing is projected without two known systems. Systems
// that cannot be compared count as different.
bool SameSystem(ISpatialReference* a, ISpatialReference* b) {
  if (!a || !b || a == b) return true;
  CComQIPtr<IClone> ca(a);
  VARIANT_BOOL eq = VARIANT_FALSE;
  if (ca) ca->IsEqual(CComQIPtr<IClone>(b), &eq);
  return eq != VARIANT_FALSE;
}

// Map units per point on a display (1 when it has no transformation).
double MapPerPoint(IDisplay* d) {
  CComPtr<IDisplayTransformation> t;
  double v = 0;
  // FromPoints(1.0) is the map length of one point, so multiplying by it turns symbol sizes into
  // map units. A failed conversion also ends in the 1.0 below.
  if (d && d->get_DisplayTransformation(&t) == S_OK && t && SUCCEEDED(t->FromPoints(1.0, &v))) return v;
  return 1.0;
}

}  // namespace

// Leaves the caller's geometry untouched: conversion and projection happen on a copy handed back
// in out. It reads m_sr but does not set it; put_Geometry does that once the geometry is accepted.
template <class T, class S, class E>
HRESULT ElementBase<T, S, E>::Accept(IGeometry* g, CComPtr<IGeometry>& out) {
  veskGeometryType t = veskGeometryNull;
  HRESULT hr = g->get_GeometryType(&t);
  if (FAILED(hr)) return hr;
  // Taken from the source now, because a polygon or polyline newly created below does not have it
  // yet.
  CComPtr<ISpatialReference> sr;
  g->get_SpatialReference(&sr);
  if (t == T::kKind) {
    out = CopyGeometry(g);
  } else if (T::kKind == veskGeometryPolygon && (t == veskGeometryEnvelope || t == veskGeometryRing)) {
    CComPtr<IGeometry> poly;
    hr = poly.CoCreateInstance(CLSID_Polygon);
    if (FAILED(hr)) return hr;
    // An envelope has no parts to add, so its rectangle is built as segments; a ring goes in whole
    // as one part.
    if (t == veskGeometryEnvelope) {
      hr = CComQIPtr<ISegmentCollection>(poly)->SetRectangle(CComQIPtr<IEnvelope>(g));
    } else {
      hr = CComQIPtr<IGeometryCollection>(poly)->AddGeometry(CopyGeometry(g), nullptr, nullptr);
    }
    if (FAILED(hr)) return hr;
    out = poly;
  } else if (T::kKind == veskGeometryPolyline && (t == veskGeometryPath || t == veskGeometryLine)) {
    CComPtr<IGeometry> line;
    hr = line.CoCreateInstance(CLSID_Polyline);
    if (FAILED(hr)) return hr;
    if (t == veskGeometryPath) {
      hr = CComQIPtr<IGeometryCollection>(line)->AddGeometry(CopyGeometry(g), nullptr, nullptr);
    } else {
      // A single line is a segment, not a part, so it is added through the segment collection.
      hr = CComQIPtr<ISegmentCollection>(line)->AddSegment(CComQIPtr<ISegment>(CopyGeometry(g)), nullptr, nullptr);
    }
    if (FAILED(hr)) return hr;
    out = line;
  } else {
    return Fail(std::wstring(T::kWhat) + L" does not take this kind of geometry.", E_INVALIDARG);
  }
  if (!out) return E_FAIL;
  // Has to come before the projection below, which starts from the system the geometry carries.
  if (sr) out->putref_SpatialReference(sr);
  // A geometry in another system is carried into the element's; one with none takes it.
  if (m_sr) {
    if (!sr) {
      out->putref_SpatialReference(m_sr);
    } else if (!SameSystem(sr, m_sr)) {
      hr = out->Project(m_sr);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::get_Geometry(IGeometry** Geometry) {
  if (Geometry == nullptr) return E_POINTER;
  *Geometry = m_geometry ? CopyGeometry(m_geometry).Detach() : nullptr;
  return S_OK;
}

// The new geometry is built in a local first, so a refused one leaves the element as it was.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::put_Geometry(IGeometry* Geometry) {
  if (Geometry == nullptr) return E_INVALIDARG;
  CComPtr<IGeometry> g;
  HRESULT hr = Accept(Geometry, g);
  if (FAILED(hr)) return hr;
  m_geometry = g;
  // The first geometry with a system gives it to the element, and later ones are projected into it
  // by Accept. The test also keeps & from being applied to a CComPtr that already holds a pointer.
  if (!m_sr) m_geometry->get_SpatialReference(&m_sr);
  m_dirty = true;
  return S_OK;
}

// A geometry without a system is only labelled with the new one, its coordinates unchanged; one in
// a different system is projected. A failed projection returns before m_sr changes, so the two
// stay in step. Null clears m_sr and leaves the geometry alone.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::putref_SpatialReference(ISpatialReference* SpatialReference) {
  if (m_geometry && SpatialReference) {
    CComPtr<ISpatialReference> own;
    m_geometry->get_SpatialReference(&own);
    if (!own) {
      m_geometry->putref_SpatialReference(SpatialReference);
    } else if (!SameSystem(own, SpatialReference)) {
      HRESULT hr = m_geometry->Project(SpatialReference);
      if (FAILED(hr)) return hr;
    }
  }
  m_sr = SpatialReference;
  m_dirty = true;
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::QueryBounds(IDisplay* Display, IEnvelope* Bounds) {
  if (Display == nullptr || Bounds == nullptr) return E_INVALIDARG;
  if (!m_geometry) return Fail(std::wstring(T::kWhat) + L" without a geometry has no bounds.", E_FAIL);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  CComPtr<IEnvelope> env;
  HRESULT hr = m_geometry->get_Envelope(&env);
  if (FAILED(hr)) return hr;
  env->QueryCoords(&x0, &y0, &x1, &y1);
  // The reach is in points and is scaled to map units. With a reach of 2 points and 10 map units
  // per point, grow is 20, and an envelope from 0 to 100 becomes -20 to 120.
  double grow = vcarto::SymbolReach(m_symbol) * MapPerPoint(Display);
  hr = Bounds->PutCoords(x0 - grow, y0 - grow, x1 + grow, y1 + grow);
  if (SUCCEEDED(hr) && m_sr) Bounds->putref_SpatialReference(m_sr);
  return hr;
}

// A polygon's outline is its own shape, without its symbol's reach. A polyline has no area, so it
// is buffered, by at least half a point so that a very thin line still gets some width.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::QueryOutline(IDisplay* Display, IPolygon* Outline) {
  if (Display == nullptr || Outline == nullptr) return E_INVALIDARG;
  if (!m_geometry) return Fail(std::wstring(T::kWhat) + L" without a geometry has no outline.", E_FAIL);
  CComPtr<IGeometry> shape = m_geometry;
  if (T::kKind == veskGeometryPolyline) {
    // The area the line covers: buffered by half its symbol's width.
    double half = std::max(vcarto::SymbolReach(m_symbol), 0.5) * MapPerPoint(Display);
    CComQIPtr<ITopologicalOperator> topo(m_geometry);
    if (!topo) return E_FAIL;
    // Drops only this extra reference, as m_geometry still holds the line. Buffer writes a new
    // pointer through &shape, which must be empty by then.
    shape.Release();
    HRESULT hr = topo->Buffer(half, &shape);
    if (FAILED(hr)) return hr;
  }
  CComQIPtr<IClone> target(Outline);
  if (!target) return E_INVALIDARG;
  // Fills the caller's polygon in place, as the interface passes an existing object and not a
  // pointer to return one in.
  return target->Assign(CComQIPtr<IClone>(shape));
}

// x, y and Tolerance are in the element's map units, and the symbol's width is not counted. An
// element without a geometry reports a miss, not an error. A negative tolerance is taken as 0, so
// -3 hits only at distance 0.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::HitTest(double x, double y, double Tolerance, VARIANT_BOOL* bHit) {
  if (bHit == nullptr) return E_POINTER;
  *bHit = VARIANT_FALSE;
  if (!m_geometry) return S_OK;
  CComPtr<IPoint> p;
  HRESULT hr = p.CoCreateInstance(CLSID_Point);
  if (FAILED(hr)) return hr;
  p->PutCoords(x, y);
  if (m_sr) p->putref_SpatialReference(m_sr);
  CComQIPtr<IProximityOperator> prox(m_geometry);
  if (!prox) return E_FAIL;
  double d = 0;
  hr = prox->ReturnDistance(p, &d);
  if (FAILED(hr)) return hr;
  *bHit = d <= std::max(Tolerance, 0.0) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Draw(IDisplay* Display, ITrackCancel* /*TrackCancel*/) {
  if (Display == nullptr) return E_INVALIDARG;
  if (!m_geometry) return S_OK;
  CComQIPtr<ISymbol> s(m_symbol);
  // The symbol must be set first, since the draw calls below take no symbol and use the display's
  // current one.
  HRESULT hr = Display->SetSymbol(s);
  if (FAILED(hr)) return hr;
  return T::kKind == veskGeometryPolygon ? Display->DrawPolygon(m_geometry) : Display->DrawPolyline(m_geometry);
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::get_Symbol(S** Symbol) {
  if (Symbol == nullptr) return E_POINTER;
  *Symbol = m_symbol ? CopySymbol<S>(m_symbol).Detach() : nullptr;
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::put_Symbol(S* Symbol) {
  if (Symbol == nullptr) return E_INVALIDARG;
  m_symbol = CopySymbol<S>(Symbol);
  m_dirty = true;
  return S_OK;
}

// Judges only the kind of object, a symbol of type S or a colour; the element's state plays no
// part until CanApply.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Applies(IUnknown* pUnk, VARIANT_BOOL* Applies) {
  if (pUnk == nullptr) return E_INVALIDARG;
  if (Applies == nullptr) return E_POINTER;
  *Applies = (CComQIPtr<S>(pUnk) || CComQIPtr<IColor>(pUnk)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::CanApply(IUnknown* pUnk, VARIANT_BOOL* CanApply) {
  if (pUnk == nullptr) return E_INVALIDARG;
  if (CanApply == nullptr) return E_POINTER;
  HRESULT hr = Applies(pUnk, CanApply);
  // The lock overrides the answer after Applies has checked the arguments and the kind.
  if (SUCCEEDED(hr) && m_locked) *CanApply = VARIANT_FALSE;
  return hr;
}

// pUnk serves only as a sample of the kind wanted; its own value is not read. The symbol test
// comes first, so an object that is both symbol and colour is answered with the symbol. Other
// kinds give null and S_FALSE.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::get_Current(IUnknown* pUnk, IUnknown** currentObject) {
  if (pUnk == nullptr) return E_INVALIDARG;
  if (currentObject == nullptr) return E_POINTER;
  *currentObject = nullptr;
  if (CComQIPtr<S>(pUnk)) {
    CComPtr<S> s;
    get_Symbol(&s);
    *currentObject = s.Detach();
    return S_OK;
  }
  if (CComQIPtr<IColor>(pUnk) && m_symbol) {
    CComPtr<IColor> c;
    m_symbol->get_Color(&c);
    *currentObject = c.Detach();
    return S_OK;
  }
  return S_FALSE;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Apply(IUnknown* newObject, IUnknown** oldObject) {
  if (newObject == nullptr) return E_INVALIDARG;
  if (oldObject == nullptr) return E_POINTER;
  *oldObject = nullptr;
  // The old value has to be fetched before put_Symbol or put_Color replaces it. S_FALSE for an
  // unknown kind passes the FAILED test, and such an object is refused at the end.
  HRESULT hr = get_Current(newObject, oldObject);
  if (FAILED(hr)) return hr;
  CComQIPtr<S> s(newObject);
  if (s) return put_Symbol(s);
  CComQIPtr<IColor> c(newObject);
  if (c && m_symbol) {
    m_dirty = true;
    return m_symbol->put_Color(c);
  }
  return Fail(std::wstring(T::kWhat) + L" does not take this property.", E_INVALIDARG);
}

// Builds the text IsEqual compares: the geometry's streamed bytes, then symbol, name, type, flags,
// reference scale and custom property. The dirty flag is left out, as it is not content.
template <class T, class S, class E>
std::string ElementBase<T, S, E>::Describe() {
  std::string g = "null";
  if (m_geometry) {
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    CComVariant v(static_cast<IUnknown*>(m_geometry.p));
    if (s && SUCCEEDED(v.WriteToStream(s))) {
      STATSTG st{};
      s->Stat(&st, STATFLAG_NONAME);
      LARGE_INTEGER zero{};
      // Writing left the position at the end, so without this the read would return nothing.
      s->Seek(zero, STREAM_SEEK_SET, nullptr);
      std::string bytes(size_t(st.cbSize.QuadPart), '\0');
      ULONG read = 0;
      s->Read(bytes.data(), ULONG(bytes.size()), &read);
      g = bytes;
    }
  }
  // Converted in a copy, so m_custom keeps its type. The type number is written before the text
  // below to tell values apart that print alike: the long 5 gives "35", the string "5" gives "85".
  CComVariant custom(m_custom);
  std::string c = SUCCEEDED(custom.ChangeType(VT_BSTR)) ? vcarto::Utf8(vcarto::FromBSTR(custom.bstrVal)) : "?";
  return g + "|" + vcarto::DescribeSymbol(m_symbol) + "|" + vcarto::Utf8(m_name) + "|" + vcarto::Utf8(m_type) + "|" +
         std::to_string(m_autoTransform) + std::to_string(m_locked) + std::to_string(m_fixedAspect) + "|" +
         vcarto::JsonNumber(m_referenceScale) + "|" + std::to_string(m_custom.vt) + c;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Clone(IClone** Clone) {
  if (Clone == nullptr) return E_POINTER;
  *Clone = nullptr;
  CComObject<T>* p = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references. Holding it here keeps it alive through
  // Assign and frees it if Assign fails.
  CComPtr<IClone> hold(static_cast<IClone*>(p));
  hr = p->Assign(static_cast<IClone*>(this));
  if (FAILED(hr)) return hr;
  *Clone = hold.Detach();
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  // Through the stream form: the same content, none of the objects shared.
  if (!CComQIPtr<E>(src)) return S_FALSE;
  CComQIPtr<IPersistStream> ps(src);
  CComPtr<IStream> s;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
  if (FAILED(hr)) return hr;
  // FALSE leaves the source's dirty flag alone, as copying from an element does not save it.
  if (!ps || FAILED(hr = ps->Save(s, FALSE))) return FAILED(hr) ? hr : E_INVALIDARG;
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return Load(s);
}

// Describe is not part of IClone, so other is first assigned to a temporary element of this class
// and the two texts are compared. An object of another kind, or one that cannot be copied, is
// unequal with S_OK and not an error.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComObject<T>* p = nullptr;
  if (!CComQIPtr<E>(other) || FAILED(CComObject<T>::CreateInstance(&p))) return S_OK;
  CComPtr<IClone> hold(static_cast<IClone*>(p));
  if (p->Assign(other) != S_OK) return S_OK;
  *equal = p->Describe() == Describe() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  if (identical == nullptr) return E_POINTER;
  // COM gives one IUnknown pointer per object whichever interface is asked, so only these pointers
  // can be compared for identity. A null other gives false.
  CComPtr<IUnknown> a, b;
  static_cast<IClone*>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  *identical = (a && a == b) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Stream: version, geometry (a variant), spatial reference (a variant),
// symbol (JSON text), name, type, flags, reference scale, custom property.
template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Save(IStream* pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  HRESULT hr = vcarto::WriteU32(pStm, kElementVersion);
  // A missing geometry or system stays an empty variant and is still written, so the fields after
  // it keep their place; Load turns it back into null.
  CComVariant g, sr;
  if (m_geometry) g = static_cast<IUnknown*>(m_geometry.p);
  if (m_sr) sr = static_cast<IUnknown*>(m_sr.p);
  if (SUCCEEDED(hr)) hr = g.WriteToStream(pStm);
  if (SUCCEEDED(hr)) hr = sr.WriteToStream(pStm);
  if (SUCCEEDED(hr)) hr = vcarto::WriteSymbol(pStm, m_symbol);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_name));
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_type));
  // One bit for each flag: a locked element with fixed aspect and no auto transform stores 2 + 4 =
  // 6. Load tests the same bits.
  uint32_t flags = (m_autoTransform ? 1u : 0u) | (m_locked ? 2u : 0u) | (m_fixedAspect ? 4u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, flags);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_referenceScale);
  if (SUCCEEDED(hr)) hr = m_custom.WriteToStream(pStm);
  // Cleared only once every field is written, so a failed save leaves the element marked as
  // changed.
  if (SUCCEEDED(hr) && fClearDirty) m_dirty = false;
  return hr;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, flags = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  if (version != kElementVersion) {
    return Fail(L"The stream holds " + std::wstring(T::kWhat) + L" of version " + std::to_wstring(version) +
                    L", which this version does not read.",
                E_FAIL);
  }
  // Everything is read into locals, in the order Save writes it, and members change only after the
  // last read and the symbol check. A short or foreign stream thus leaves the element as it was.
  CComVariant g, sr, custom;
  CComPtr<IUnknown> symbol;
  std::string name, type;
  double refScale = 0;
  hr = g.ReadFromStream(pStm);
  if (SUCCEEDED(hr)) hr = sr.ReadFromStream(pStm);
  if (SUCCEEDED(hr)) hr = vcarto::ReadSymbol(pStm, &symbol);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &name);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &type);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &flags);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &refScale);
  if (SUCCEEDED(hr)) hr = custom.ReadFromStream(pStm);
  if (FAILED(hr)) return hr;
  CComQIPtr<S> sym(symbol);
  if (symbol && !sym) return Fail(L"The stream holds a symbol of another kind.", E_FAIL);
  // Emptied first because the query below writes straight into the member, and so that a stream
  // without a geometry leaves null and not the old one.
  m_geometry.Release();
  if (g.vt == VT_UNKNOWN && g.punkVal) g.punkVal->QueryInterface(IID_IGeometry, reinterpret_cast<void**>(&m_geometry));
  m_sr.Release();
  if (sr.vt == VT_UNKNOWN && sr.punkVal)
    sr.punkVal->QueryInterface(IID_ISpatialReference, reinterpret_cast<void**>(&m_sr));
  // A stream without a symbol keeps the current one, which in a new element is the default from
  // FinalConstruct.
  if (sym) m_symbol = sym;
  m_name = vcarto::Wide(name);
  m_type = vcarto::Wide(type);
  m_autoTransform = (flags & 1) ? VARIANT_TRUE : VARIANT_FALSE;
  m_locked = (flags & 2) ? VARIANT_TRUE : VARIANT_FALSE;
  m_fixedAspect = (flags & 4) ? VARIANT_TRUE : VARIANT_FALSE;
  m_referenceScale = refScale;
  m_custom = custom;
  m_dirty = false;
  return S_OK;
}

template <class T, class S, class E>
STDMETHODIMP ElementBase<T, S, E>::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  // Measures by running a real Save, so the size follows the stream's layout without a second list
  // of fields. FALSE keeps the dirty flag.
  return vcarto::SizeBySaving(pcbSize, [&](IStream* s) { return Save(s, FALSE); });
}

// ---------------------------------------------------------------------------

HRESULT CoPolygonElement::FinalConstruct() {
  // A grey fill with a black outline, as a new shape is drawn.
  HRESULT hr = m_symbol.CoCreateInstance(CLSID_SimpleFillSymbol);
  return hr;
}

// Gives a new line a symbol to draw with from the start. ATL fails the object's creation if this
// returns an error.
HRESULT CoLineElement::FinalConstruct() { return m_symbol.CoCreateInstance(CLSID_SimpleLineSymbol); }

// The template's bodies are in this source file, so the code for each element class has to be
// instantiated here for other sources to link to it. Another element class needs its own line, and
// Draw chooses only between polygon and polyline.
template class ElementBase<CoPolygonElement, IFillSymbol, IFillShapeElement>;
template class ElementBase<CoLineElement, ILineSymbol, ILineElement>;
