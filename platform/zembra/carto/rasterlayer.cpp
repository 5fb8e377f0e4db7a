// Raster layers.
#include "rasterlayer.h"

// A limit of 0 is no limit, and a display without a transformation counts as in range. The minimum
// scale is the larger ratio: with a minimum of 50000 and a maximum of 10000, a ratio of 25000
// draws, while 60000 and 5000 do not.
bool ScaleInRange(IDisplay* display, double minScale, double maxScale) {
  CComPtr<IDisplayTransformation> t;
  if (display->get_DisplayTransformation(&t) != S_OK || !t) return true;
  double s = 0;
  t->get_ScaleRatio(&s);
  // A billionth of the ratio (0.00005 at 50000), so that a display set exactly to a limit is not
  // dropped by rounding in the computed scale.
  const double slack = s * 1e-9;
  return !((maxScale > 0 && s < maxScale - slack) || (minScale > 0 && s > minScale + slack));
}

HRESULT DrawRasterWith(IDisplay* display, IUnknown* raster, IRasterRenderer* renderer,
                       const rstResamplingTypes* resampling) {
  CComQIPtr<ICartoRasterRendererImpl> impl(renderer);
  if (!impl) return vcarto::ReportError(CLSID_RasterLayer, L"The renderer is not a raster renderer.", E_INVALIDARG);
  vcarto::RasterStyle style;
  HRESULT hr = impl->Style(&style);
  if (FAILED(hr)) return hr;
  // Set after Style has filled the settings, so the caller's choice wins; a null pointer keeps the
  // renderer's own resampling.
  if (resampling) style.resampling = *resampling;
  return vcarto::DrawRaster(display, raster, style);
}

// The layer changes only once the bands are described and a default renderer is made, so a failure
// before that leaves the old data and renderer in place. Success replaces any renderer set
// earlier; the name stays as it was when the dataset gives none.
STDMETHODIMP CoRasterLayer::CreateFromDataset(IRasterDataset* Dataset) {
  if (Dataset == nullptr) return E_POINTER;
  LONG bands = 0;
  bool colormap = false;
  HRESULT hr = vcarto::DescribeRaster(Dataset, &bands, &colormap);
  if (FAILED(hr)) return hr;
  if (bands <= 0) return vcarto::ReportError(CLSID_RasterLayer, L"The raster dataset has no bands.", E_INVALIDARG);
  CComPtr<IRasterRenderer> r;
  hr = vcarto::NewRasterRenderer(bands, colormap, &r);
  if (FAILED(hr)) return hr;
  m_data = Dataset;
  m_renderer = r;
  CComQIPtr<IDataset> ds(Dataset);
  CComBSTR name;
  if (ds && SUCCEEDED(ds->get_Name(&name))) m_name = vcarto::FromBSTR(name);
  return S_OK;
}

STDMETHODIMP CoRasterLayer::CreateFromFilePath(BSTR Path) {
  std::wstring path = vcarto::FromBSTR(Path);
  size_t slash = path.find_last_of(L'/');
  // The empty test must come first: for an empty path size() - 1 wraps round to npos, which is
  // also what a failed search returns.
  if (path.empty() || slash == path.size() - 1)
    return vcarto::ReportError(CLSID_RasterLayer, L"'" + path + L"' names no raster file.", E_INVALIDARG);
  // "/data/dem.tif" gives "/data" and "dem.tif", "/dem.tif" gives "/" and "dem.tif", and a bare
  // "dem.tif" is looked for in the current folder.
  std::wstring folder = slash == std::wstring::npos ? L"." : slash == 0 ? L"/" : path.substr(0, slash);
  std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
  CComPtr<IWorkspaceFactory> wf;
  HRESULT hr = wf.CoCreateInstance(CLSID_RasterWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  if (SUCCEEDED(hr)) hr = wf->OpenFromFile(CComBSTR(folder.c_str()), nullptr, &ws);
  CComQIPtr<IRasterWorkspace> rws(ws);
  if (SUCCEEDED(hr) && !rws) hr = E_NOINTERFACE;
  CComPtr<IRasterDataset> ds;
  if (SUCCEEDED(hr)) hr = rws->OpenRasterDataset(CComBSTR(file.c_str()), &ds);
  if (FAILED(hr)) return hr;
  return CreateFromDataset(ds);
}

// Without a dataset the path kept by Load is given, so saving a layer whose raster was not found
// does not lose its path.
STDMETHODIMP CoRasterLayer::get_FilePath(BSTR* Path) {
  if (Path == nullptr) return E_POINTER;
  *Path = nullptr;
  CComQIPtr<IRasterDataset> ds(m_data);
  if (ds) return ds->get_CompleteName(Path);
  return vcarto::CopyOut(m_missingPath, Path);
}

namespace {
// Load accepts this number alone, so a change to the order or type of the fields in Save needs a
// new one.
constexpr uint32_t kRasterLayerVersion = 1;
}  // namespace

// Stream: version, name, flags (visible, cached), scale range, the raster
// file's path, whether a renderer follows, the renderer.
STDMETHODIMP CoRasterLayer::Save(IStream* pStm, BOOL /*fClearDirty*/) {
  if (pStm == nullptr) return E_POINTER;
  CComBSTR path;
  get_FilePath(&path);
  // Bit 0 is visible and bit 1 cached: a visible layer that is not cached writes 1, one with both
  // writes 3.
  const uint32_t flags = (m_visible ? 1u : 0u) | (m_cached ? 2u : 0u);
  HRESULT hr = vcarto::WriteU32(pStm, kRasterLayerVersion);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_name));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, flags);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_minScale);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_maxScale);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(vcarto::FromBSTR(path)));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, m_renderer ? 1u : 0u);
  if (SUCCEEDED(hr) && m_renderer) hr = vcarto::SaveRasterRenderer(pStm, m_renderer);
  return hr;
}

STDMETHODIMP CoRasterLayer::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, flags = 0, hasRenderer = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  if (version != kRasterLayerVersion)
    return vcarto::ReportError(CLSID_RasterLayer,
                               L"The stream holds a raster layer of version " + std::to_wstring(version) +
                                   L", which this version does not read.",
                               E_FAIL);
  // Everything is read into locals first, so a stream that breaks off halfway leaves the layer as
  // it was.
  std::string name, path;
  double minScale = 0, maxScale = 0;
  CComPtr<IRasterRenderer> renderer;
  // Clears error text left on this thread by earlier calls, so it cannot be taken for the cause of
  // a failed read below.
  SetErrorInfo(0, nullptr);
  hr = vcarto::ReadUtf8(pStm, &name);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &flags);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &minScale);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &maxScale);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &path);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &hasRenderer);
  if (SUCCEEDED(hr) && hasRenderer) hr = vcarto::LoadRasterRenderer(pStm, &renderer);
  if (FAILED(hr)) return vcarto::ReportReadError(CLSID_RasterLayer, L"The stream holds no readable raster layer.", hr);
  // The raster opened again by its path; one that has gone leaves the layer without data.
  m_data.Release();
  m_missingPath.clear();
  const std::wstring file = vcarto::Wide(path);
  // A raster that cannot be opened does not fail the load: its error is cleared and its path kept
  // for get_FilePath and the next Save.
  if (file.empty() || FAILED(CreateFromFilePath(CComBSTR(file.c_str())))) {
    SetErrorInfo(0, nullptr);
    m_missingPath = file;
  }
  // The renderer and name must be set after the raster is opened, because CreateFromDataset puts
  // its own default renderer and the dataset's name in their place.
  if (renderer) m_renderer = renderer;
  m_name = vcarto::Wide(name);
  m_visible = (flags & 1) ? VARIANT_TRUE : VARIANT_FALSE;
  m_cached = (flags & 2) ? VARIANT_TRUE : VARIANT_FALSE;
  m_minScale = minScale;
  m_maxScale = maxScale;
  return S_OK;
}

STDMETHODIMP CoRasterLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  // Measured through Save itself, so a field added there needs no separate count here.
  return vcarto::SizeBySaving(pcbSize, [&](IStream* s) { return Save(s, FALSE); });
}

STDMETHODIMP CoRasterLayer::putref_Renderer(IRasterRenderer* Renderer) {
  if (Renderer == nullptr) return E_POINTER;
  CComQIPtr<ICartoRasterRendererImpl> impl(Renderer);
  // Refused here because DrawRasterWith gets its drawing settings through this interface and could
  // not draw without it.
  if (!impl)
    return vcarto::ReportError(CLSID_RasterLayer, L"Only raster renderers of this system draw raster layers.",
                               E_INVALIDARG);
  m_renderer = Renderer;
  return S_OK;
}

STDMETHODIMP CoRasterLayer::put_MinimumScale(double MinimumScale) {
  // Written as a negation so that NaN is refused along with negative numbers; 0 passes and lifts
  // the limit.
  if (!(MinimumScale >= 0)) return E_INVALIDARG;
  m_minScale = MinimumScale;
  return S_OK;
}

STDMETHODIMP CoRasterLayer::put_MaximumScale(double MaximumScale) {
  if (!(MaximumScale >= 0)) return E_INVALIDARG;
  m_maxScale = MaximumScale;
  return S_OK;
}

STDMETHODIMP CoRasterLayer::Draw(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* /*TrackCancel*/) {
  if (Display == nullptr) return E_POINTER;
  // Having nothing to draw is success, so a hidden layer or one without data does not stop a host
  // drawing several.
  if (drawPhase != veskDPGeography || !m_data || !m_renderer || !m_visible) return S_OK;
  if (!ScaleInRange(Display, m_minScale, m_maxScale)) return S_OK;
  CComQIPtr<IDisplayRecorder> rec(Display);
  CComBSTR oldGroup;
  if (rec) {
    rec->get_DrawingGroup(&oldGroup);
    // What is drawn is recorded under the layer's name; the former group is put back below even
    // when drawing fails.
    rec->put_DrawingGroup(CComBSTR(m_name.c_str()));
  }
  HRESULT hr = DrawRasterWith(Display, m_data, m_renderer, nullptr);
  if (rec) rec->put_DrawingGroup(oldGroup);
  // Turns the S_FALSE of a raster out of view into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CoRasterLayer::get_SpatialReference(ISpatialReference** SpatialReference) {
  if (SpatialReference == nullptr) return E_POINTER;
  *SpatialReference = nullptr;
  CComQIPtr<IGeoDataset> g(m_data);
  if (g) return g->get_SpatialReference(SpatialReference);
  CComQIPtr<IRasterProps> p(m_data);
  // A layer without data answers S_OK with a null result, so callers must test the pointer as well
  // as the return code.
  return p ? p->get_SpatialReference(SpatialReference) : S_OK;
}

STDMETHODIMP CoRasterLayer::get_Extent(IEnvelope** Extent) {
  if (Extent == nullptr) return E_POINTER;
  *Extent = nullptr;
  // Asked in the same order as the spatial reference, so extent and system come from the same
  // interface.
  CComQIPtr<IGeoDataset> g(m_data);
  if (g) return g->get_Extent(Extent);
  CComQIPtr<IRasterProps> p(m_data);
  return p ? p->get_Extent(Extent) : S_OK;
}
