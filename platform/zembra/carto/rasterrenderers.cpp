// Raster renderers: their settings, cloning and stream form.
#include "rasterrenderers.h"

namespace vcarto {

namespace {

// These numbers are written to the stream in front of each ramp, so a value already in use must
// keep its meaning. kNoRamp stands for a null ramp and carries no further data.
enum RampTag : uint32_t { kNoRamp = 0, kAlgorithmic = 1, kMultiPart = 2, kRandom = 3 };
// Upper bound on the parts of one multi-part ramp when reading, whatever the stream says about its
// own length.
constexpr uint32_t kMaxRampParts = 4096;

// Signed values travel as their unsigned bit pattern, so -1 is written as 0xFFFFFFFF and ReadI32
// casts it back to -1.
HRESULT WriteI32(IStream* s, LONG v) { return WriteU32(s, static_cast<uint32_t>(v)); }
HRESULT ReadI32(IStream* s, LONG* v) {
  uint32_t u = 0;
  HRESULT hr = ReadU32(s, &u);
  *v = static_cast<LONG>(u);
  return hr;
}

// A colour takes two values, the RGB number and then a null flag, because a null colour cannot be
// told from its number alone. ReadColor expects the same pair in the same order.
HRESULT WriteColor(IStream* s, IColor* c) {
  HRESULT hr = WriteI32(s, ColorValue(c));
  if (SUCCEEDED(hr)) hr = WriteU32(s, ColorIsNull(c) ? 1u : 0u);
  return hr;
}

HRESULT ReadColor(IStream* s, IColor** out) {
  LONG rgb = 0;
  uint32_t null = 0;
  HRESULT hr = ReadI32(s, &rgb);
  if (SUCCEEDED(hr)) hr = ReadU32(s, &null);
  // The colour object is made only after both values have been read, so a short stream leaves no
  // half-read colour behind. The null flag is put on afterwards, as it is a property of the
  // finished object.
  if (SUCCEEDED(hr)) hr = NewRgbColor(rgb, out);
  if (SUCCEEDED(hr) && null) (*out)->put_NullColor(VARIANT_TRUE);
  return hr;
}

// colours counts what the ramp read so far builds: sizes are only numbers in
// the stream, so they are held to what a ramp can be before one is built.
HRESULT ReadRampDepth(IStream* s, IColorRamp** ramp, int depth, LONG* colours) {
  *ramp = nullptr;
  // The tag alone decides what follows. A kNoRamp tag ends the read with success and a null ramp,
  // which is how an unset ramp comes back.
  uint32_t tag = 0;
  HRESULT hr = ReadU32(s, &tag);
  if (FAILED(hr) || tag == kNoRamp) return hr;
  // The top ramp is depth 0 and each nested part adds one, so depth 16 is still read and depth 17
  // fails. This bounds the recursion when a stream nests multi-part ramps in one another.
  if (depth > 16) return E_FAIL;
  std::string name;
  LONG size = 0;
  hr = ReadUtf8(s, &name);
  if (SUCCEEDED(hr)) hr = ReadI32(s, &size);
  if (FAILED(hr)) return hr;
  // A multi-part ramp's own size is not counted, since its parts add theirs to the same total and
  // would otherwise count twice.
  if (tag != kMultiPart) {
    // Subtracting from the limit keeps the test free of overflow: with 300 colours counted, a size
    // near the LONG maximum is compared with kMaxRampSize - 300, whereas adding the two could wrap
    // round.
    if (size < 0 || size > kMaxRampSize - *colours) return E_FAIL;
    *colours += size;
  }
  CComPtr<IColorRamp> out;
  if (tag == kAlgorithmic) {
    CComPtr<IAlgorithmicColorRamp> a;
    hr = a.CoCreateInstance(CLSID_AlgorithmicColorRamp);
    CComPtr<IColor> from, to;
    LONG alg = 0;
    if (SUCCEEDED(hr)) hr = ReadColor(s, &from);
    if (SUCCEEDED(hr)) hr = ReadColor(s, &to);
    if (SUCCEEDED(hr)) hr = ReadI32(s, &alg);
    // Leaving here matters because the object may not exist when CoCreateInstance failed, and the
    // setters below use it without a test.
    if (FAILED(hr)) return hr;
    a->put_FromColor(from);
    a->put_ToColor(to);
    a->put_Algorithm(static_cast<veskColorRampAlgorithm>(alg));
    a->put_Size(size);
    out = a;
  } else if (tag == kMultiPart) {
    CComPtr<IMultiPartColorRamp> m;
    hr = m.CoCreateInstance(CLSID_MultiPartColorRamp);
    uint32_t parts = 0;
    if (SUCCEEDED(hr)) hr = ReadU32(s, &parts);
    // Every part takes at least its tag.
    uint64_t left = 0;
    // A tag is four bytes, so 40 bytes left can hold at most 10 parts and a count of 11 fails
    // before any is read. When the remaining length cannot be had, only kMaxRampParts limits the
    // count.
    if (SUCCEEDED(hr) && (parts > kMaxRampParts || (Remaining(s, &left) && parts > left / 4))) hr = E_FAIL;
    for (uint32_t i = 0; SUCCEEDED(hr) && i < parts; ++i) {
      CComPtr<IColorRamp> part;
      // The parts share the caller's colour counter, so the limit holds for the whole tree and not
      // for each part separately.
      hr = ReadRampDepth(s, &part, depth + 1, colours);
      // A part stored as kNoRamp reads back as null and is passed over, so the rebuilt ramp can
      // have fewer parts than the stored count.
      if (SUCCEEDED(hr) && part) hr = m->AddRamp(part);
    }
    if (FAILED(hr)) return hr;
    out = m;
  } else if (tag == kRandom) {
    CComPtr<IRandomColorRamp> r;
    hr = r.CoCreateInstance(CLSID_RandomColorRamp);
    // The seven values follow the order of WriteRamp: hue, value and saturation, each as a start
    // and end or minimum and maximum, then the seed. Changing the order on one side only would mix
    // up the settings without an error.
    LONG v[7] = {};
    for (auto& x : v)
      if (SUCCEEDED(hr)) hr = ReadI32(s, &x);
    if (FAILED(hr)) return hr;
    r->put_StartHue(v[0]);
    r->put_EndHue(v[1]);
    r->put_MinValue(v[2]);
    r->put_MaxValue(v[3]);
    r->put_MinSaturation(v[4]);
    r->put_MaxSaturation(v[5]);
    r->put_Seed(v[6]);
    // The seed is switched on so that CreateRamp below works from the stored seed. The stream
    // holds the seed but not this switch.
    r->put_UseSeed(VARIANT_TRUE);
    r->put_Size(size);
    out = r;
  } else {
    return E_FAIL;
  }
  out->put_Name(CComBSTR(Wide(name).c_str()));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The colours are built last, once the type's own settings, the size and the name are in place.
  out->CreateRamp(&ok);
  *ramp = out.Detach();
  return S_OK;
}

}  // namespace

// Writes the tag, name and size, then the data of the ramp's type. A multi-part ramp calls this
// method again for each part, giving the nested form that ReadRampDepth walks.
HRESULT WriteRamp(IStream* s, IColorRamp* ramp) {
  if (!ramp) return WriteU32(s, kNoRamp);
  CComBSTR name;
  LONG size = 0;
  ramp->get_Name(&name);
  ramp->get_Size(&size);
  CComQIPtr<IAlgorithmicColorRamp> a(ramp);
  CComQIPtr<IMultiPartColorRamp> m(ramp);
  CComQIPtr<IRandomColorRamp> r(ramp);
  // The first interface that answers decides the type. A ramp with none of the three is written as
  // kNoRamp, so it reads back as null.
  const uint32_t tag = a ? kAlgorithmic : m ? kMultiPart : r ? kRandom : kNoRamp;
  // A ramp that no reader would take back is not written.
  if (size < 0 || size > kMaxRampSize) return E_INVALIDARG;
  HRESULT hr = WriteU32(s, tag);
  // No name or size may follow kNoRamp, because the reader stops right after that tag.
  if (tag == kNoRamp || FAILED(hr)) return hr;
  hr = WriteUtf8(s, Utf8(FromBSTR(name)));
  if (SUCCEEDED(hr)) hr = WriteI32(s, size);
  if (FAILED(hr)) return hr;
  if (a) {
    CComPtr<IColor> from, to;
    veskColorRampAlgorithm alg = veskHSVAlgorithm;
    a->get_FromColor(&from);
    a->get_ToColor(&to);
    a->get_Algorithm(&alg);
    hr = WriteColor(s, from);
    if (SUCCEEDED(hr)) hr = WriteColor(s, to);
    if (SUCCEEDED(hr)) hr = WriteI32(s, alg);
  } else if (m) {
    LONG n = 0;
    m->get_NumberOfRamps(&n);
    // A negative count is written as 0, which agrees with the loop below, as it then runs no
    // turns.
    hr = WriteU32(s, uint32_t(std::max<LONG>(n, 0)));
    for (LONG i = 0; SUCCEEDED(hr) && i < n; ++i) {
      CComPtr<IColorRamp> part;
      m->get_Ramp(i, &part);
      hr = WriteRamp(s, part);
    }
  } else {
    LONG v[7] = {};
    r->get_StartHue(&v[0]);
    r->get_EndHue(&v[1]);
    r->get_MinValue(&v[2]);
    r->get_MaxValue(&v[3]);
    r->get_MinSaturation(&v[4]);
    r->get_MaxSaturation(&v[5]);
    r->get_Seed(&v[6]);
    for (LONG x : v)
      if (SUCCEEDED(hr)) hr = WriteI32(s, x);
  }
  return hr;
}

HRESULT ReadRamp(IStream* s, IColorRamp** ramp) {
  if (!ramp) return E_POINTER;
  // The count starts at zero for each top-level ramp, so two ramps read one after the other do not
  // share a limit.
  LONG colours = 0;
  return ReadRampDepth(s, ramp, 0, &colours);
}

HRESULT NewRasterRenderer(LONG bands, bool colormap, IRasterRenderer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IRasterRenderer> r;
  // The colour table is tested before the band count: one band with a table gets the colour map
  // renderer, three bands without one get RGB, and two bands without one get the stretched ramp.
  HRESULT hr = r.CoCreateInstance(colormap     ? CLSID_RasterColormapRenderer
                                  : bands >= 3 ? CLSID_RasterRGBRenderer
                                               : CLSID_RasterStretchColorRampRenderer);
  if (FAILED(hr)) return hr;
  *out = r.Detach();
  return S_OK;
}

HRESULT DescribeRaster(IUnknown* dataset, LONG* bands, bool* colormap) {
  *bands = 0;
  *colormap = false;
  CComQIPtr<IRasterBandCollection> bc(dataset);
  // An object that offers no band collection is an error, whereas a collection without bands
  // returns at the test below with the result of get_Count.
  if (!bc) return E_NOINTERFACE;
  HRESULT hr = bc->get_Count(bands);
  if (FAILED(hr) || *bands <= 0) return hr;
  CComPtr<IRasterBand> b;
  hr = bc->Item(0, &b);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL has = VARIANT_FALSE;
  // Only band 0 is asked. A failed HasColormap counts as no colour table and does not fail the
  // call.
  if (b && SUCCEEDED(b->HasColormap(&has))) *colormap = has != VARIANT_FALSE;
  return S_OK;
}

}  // namespace vcarto

// ---------------------------------------------------------------------------
template <class T>
STDMETHODIMP RasterRendererBase<T>::Clone(IClone** out) {
  // Makes an empty object of the same class and lets Assign fill it, so what a clone carries is
  // exactly what SaveSettings writes.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CComObject<T>* copy = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with a reference count of zero. This pointer takes the first
  // reference, so the early return after a failed Assign also frees the copy.
  CComPtr<IClone> keep(static_cast<IClone*>(copy));
  hr = keep->Assign(this);
  if (FAILED(hr)) return hr;
  *out = keep.Detach();
  return S_OK;
}

template <class T>
STDMETHODIMP RasterRendererBase<T>::Assign(IClone* src) {
  // Copies by saving the source into a memory stream and loading that stream here. The ramp of a
  // stretched renderer is therefore rebuilt as a separate object, and a setting left out of
  // SaveSettings would be lost without notice.
  CComQIPtr<ICartoRasterRendererImpl> impl(src);
  // The stream has no tag for the renderer kind, so the source must be of this very class.
  // Otherwise its bytes would be read as other settings.
  if (!impl || dynamic_cast<T*>(impl.p) == nullptr) return E_INVALIDARG;
  CComPtr<IStream> s;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
  if (SUCCEEDED(hr)) hr = impl->SaveSettings(s);
  LARGE_INTEGER zero{};
  // Saving leaves the position at the end, so without going back to the start LoadSettings would
  // find nothing to read.
  if (SUCCEEDED(hr)) hr = s->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = static_cast<T*>(this)->LoadSettings(s);
  return hr;
}

template <class T>
STDMETHODIMP RasterRendererBase<T>::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<ICartoRasterRendererImpl> impl(other);
  // A null or a renderer of another class is simply not equal. It is not an error.
  if (!impl || dynamic_cast<T*>(impl.p) == nullptr) return S_OK;
  CComPtr<IStream> a, b;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &a);
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &b);
  // Two renderers are equal when their saved settings match byte for byte, so separate ramp
  // objects with the same contents compare equal.
  if (SUCCEEDED(hr)) hr = static_cast<T*>(this)->SaveSettings(a);
  if (SUCCEEDED(hr)) hr = impl->SaveSettings(b);
  if (FAILED(hr)) return hr;
  auto bytes = [](IStream* st) {
    STATSTG info{};
    st->Stat(&info, STATFLAG_NONAME);
    std::vector<char> out(size_t(info.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    ULONG got = 0;
    if (FAILED(st->Seek(zero, STREAM_SEEK_SET, nullptr)) || FAILED(st->Read(out.data(), ULONG(out.size()), &got)) ||
        got != out.size())
      out.clear();
    return out;
  };
  *equal = bytes(a) == bytes(b) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The template bodies stand in this source file, so each renderer class must be instantiated here
// for its methods to link. A new renderer class needs its own line.
template class RasterRendererBase<CoRasterStretchColorRampRenderer>;
template class RasterRendererBase<CoRasterRGBRenderer>;
template class RasterRendererBase<CoRasterColormapRenderer>;

// ---------------------------------------------------------------------------
STDMETHODIMP CoRasterStretchColorRampRenderer::Update() {
  if (m_ramp) vcarto::BuiltRampColors(m_ramp);
  return S_OK;
}

HRESULT CoRasterStretchColorRampRenderer::Style(vcarto::RasterStyle* style) {
  style->kind = vcarto::RasterKind::Stretch;
  style->renderer = "stretchColorRamp";
  style->resampling = m_resampling;
  style->band = m_band;
  style->stretchType = m_stretchType;
  style->statsType = m_statsType;
  style->useCustom = m_useCustom != VARIANT_FALSE;
  style->customMin = m_min;
  style->customMax = m_max;
  // The drawing code gets finished colours and not the ramp object, so a ramp changed by its owner
  // shows the next time a style is asked for.
  style->colors = vcarto::BuiltRampColors(m_ramp);
  style->scheme = m_scheme;
  return S_OK;
}

// The fields carry no names or lengths of their own, so their order is the format. LoadSettings,
// and through it Assign and the layer stream, depend on the same order.
HRESULT CoRasterStretchColorRampRenderer::SaveSettings(IStream* s) {
  HRESULT hr = vcarto::WriteU32(s, uint32_t(m_resampling));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, uint32_t(m_band));
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(s, vcarto::Utf8(m_scheme));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, uint32_t(m_stretchType));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, uint32_t(m_statsType));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, m_useCustom ? 1u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(s, m_min);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(s, m_max);
  if (SUCCEEDED(hr)) hr = vcarto::WriteRamp(s, m_ramp);
  return hr;
}

HRESULT CoRasterStretchColorRampRenderer::LoadSettings(IStream* s) {
  // Everything is read into locals and checked before a member changes, so a failed load leaves
  // the renderer as it was.
  uint32_t rs = 0, band = 0, stretch = 0, stats = 0, custom = 0;
  std::string scheme;
  double mn = 0, mx = 0;
  CComPtr<IColorRamp> ramp;
  HRESULT hr = vcarto::ReadU32(s, &rs);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &band);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(s, &scheme);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &stretch);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &stats);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &custom);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(s, &mn);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(s, &mx);
  if (SUCCEEDED(hr)) hr = vcarto::ReadRamp(s, &ramp);
  if (FAILED(hr)) return hr;
  // The values are unsigned here, so one upper test also catches negatives: a stored -1 arrives as
  // 0xFFFFFFFF and fails. The stretch and statistics limits are those of the property setters.
  if (rs > RSP_Majority || band > 0xFFFF || stretch > 6 || stats > 2) return E_FAIL;
  m_resampling = static_cast<rstResamplingTypes>(rs);
  m_band = LONG(band);
  m_scheme = vcarto::Wide(scheme);
  m_stretchType = LONG(stretch);
  m_statsType = LONG(stats);
  m_useCustom = custom ? VARIANT_TRUE : VARIANT_FALSE;
  m_min = mn;
  m_max = mx;
  m_ramp = ramp;
  return S_OK;
}

HRESULT CoRasterRGBRenderer::Style(vcarto::RasterStyle* style) {
  style->kind = vcarto::RasterKind::RGB;
  style->renderer = "rgb";
  style->resampling = m_resampling;
  return S_OK;
}

HRESULT CoRasterRGBRenderer::SaveSettings(IStream* s) { return vcarto::WriteU32(s, uint32_t(m_resampling)); }

HRESULT CoRasterRGBRenderer::LoadSettings(IStream* s) {
  uint32_t rs = 0;
  HRESULT hr = vcarto::ReadU32(s, &rs);
  // The member is set only after this check, so a bad value keeps the old resampling type.
  if (SUCCEEDED(hr) && rs > RSP_Majority) hr = E_FAIL;
  if (SUCCEEDED(hr)) m_resampling = static_cast<rstResamplingTypes>(rs);
  return hr;
}

HRESULT CoRasterColormapRenderer::Style(vcarto::RasterStyle* style) {
  style->kind = vcarto::RasterKind::Colormap;
  style->renderer = "colormap";
  style->resampling = m_resampling;
  return S_OK;
}

HRESULT CoRasterColormapRenderer::SaveSettings(IStream* s) { return vcarto::WriteU32(s, uint32_t(m_resampling)); }

HRESULT CoRasterColormapRenderer::LoadSettings(IStream* s) {
  uint32_t rs = 0;
  HRESULT hr = vcarto::ReadU32(s, &rs);
  if (SUCCEEDED(hr) && rs > RSP_Majority) hr = E_FAIL;
  if (SUCCEEDED(hr)) m_resampling = static_cast<rstResamplingTypes>(rs);
  return hr;
}

namespace vcarto {

namespace {
// Stored in front of the settings to say which class reads them. LoadRasterRenderer refuses
// numbers above kColormap, so a new kind must extend that test as well.
enum RendererTag : uint32_t { kStretch = 0, kRGB = 1, kColormap = 2 };
}  // namespace

HRESULT SaveRasterRenderer(IStream* s, IRasterRenderer* renderer) {
  CComQIPtr<ICartoRasterRendererImpl> impl(renderer);
  if (!impl) return E_INVALIDARG;
  // What is neither stretched nor RGB is written as a colour map, so a further renderer kind needs
  // its own test ahead of that last case.
  const uint32_t tag = CComQIPtr<IRasterStretch2>(renderer)         ? kStretch
                       : dynamic_cast<CoRasterRGBRenderer*>(impl.p) ? kRGB
                                                                    : kColormap;
  HRESULT hr = WriteU32(s, tag);
  return SUCCEEDED(hr) ? impl->SaveSettings(s) : hr;
}

HRESULT LoadRasterRenderer(IStream* s, IRasterRenderer** renderer) {
  *renderer = nullptr;
  uint32_t tag = 0;
  HRESULT hr = ReadU32(s, &tag);
  if (FAILED(hr)) return hr;
  if (tag > kColormap) return E_FAIL;
  CComPtr<IRasterRenderer> r;
  hr = r.CoCreateInstance(tag == kStretch ? CLSID_RasterStretchColorRampRenderer
                          : tag == kRGB   ? CLSID_RasterRGBRenderer
                                          : CLSID_RasterColormapRenderer);
  CComQIPtr<ICartoRasterRendererImpl> impl(r);
  // The new object is handed out only when its settings load. On failure the local pointer
  // releases it and the caller keeps a null.
  if (SUCCEEDED(hr)) hr = impl ? impl->LoadSettings(s) : E_NOINTERFACE;
  if (SUCCEEDED(hr)) *renderer = r.Detach();
  return hr;
}

}  // namespace vcarto
