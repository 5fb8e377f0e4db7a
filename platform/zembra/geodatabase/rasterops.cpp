// Rasters (views of raster datasets with a resampling type), the colour-map
// to RGB conversion and mosaics saved through GDAL: the rasters of a mosaic
// are joined in a virtual raster, which is warped into the mosaic's reference
// and extent when saved. The platform's "GRID" format is written as GeoTIFF.
#include "classes.h"
#include "objects.h"
#include "raster.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>

namespace gdb {

namespace {

// The increment is atomic, so virtual rasters made on several threads at once still get different
// paths.
std::atomic<int> g_virtualCounter{0};

// The count runs on across kinds: if the first call asks for "rgb" it gets
// /vsimem/veskraster/rgb1.vrt, and a following "mosaic" gets mosaic2.vrt. Two live virtual rasters
// must not share a path, since the second would replace the first in GDAL's memory file system.
std::string NewVirtualPath(const char* kind) {
  return std::string("/vsimem/veskraster/") + kind + std::to_string(++g_virtualCounter) + ".vrt";
}

// A virtual file that goes with the object that made it.
struct VirtualFile {
  explicit VirtualFile(std::string p) : path(std::move(p)) {}
  ~VirtualFile() {
    // The result is ignored: where the virtual raster was never written there is nothing to
    // remove, so failed builds need no case of their own.
    if (!path.empty()) VSIUnlink(path.c_str());
  }
  // A copy would unlink the path while the other object still reads it. Where a virtual file has
  // to be shared, as by CoRaster, it is held through a shared_ptr.
  VirtualFile(const VirtualFile&) = delete;
  VirtualFile& operator=(const VirtualFile&) = delete;
  std::string path;
};

// On success the caller owns the reference in *out. On failure *out is left untouched, so callers
// set it to null beforehand.
HRESULT EnvelopeOf(double x0, double y0, double x1, double y1, ISpatialReference* sr, IEnvelope** out) {
  CComPtr<IEnvelope> e;
  HRESULT hr = e.CoCreateInstance(CLSID_Envelope);
  if (FAILED(hr)) return hr;
  e->PutCoords(x0, y0, x1, y1);
  if (sr) e->putref_SpatialReference(sr);
  *out = e.Detach();
  return S_OK;
}

// Extent, size and reference of what GDAL reads at path.
struct GridInfo {
  // Tells only whether the extent was read. The size and wkt may be filled while this is false,
  // for a raster without a geotransform.
  bool ok = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width = 0, height = 0;
  std::string wkt;
};

// Opens the dataset anew at each call and keeps nothing, so the answer follows the file as it is
// now. A path that GDAL cannot open gives the defaults: ok false, sizes 0 and no wkt.
GridInfo InfoOf(const std::string& path) {
  GridInfo info;
  // Declared before the dataset and so destroyed after it: it is still in force while the dataset
  // closes.
  QuietGdal quiet;
  DatasetPtr owned(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  GDALDatasetH ds = owned.get();
  if (!ds) return info;
  double gt[6];
  info.width = GDALGetRasterXSize(ds);
  info.height = GDALGetRasterYSize(ds);
  // Without a geotransform GDAL fills in a default that merely counts pixels, so the call's result
  // decides whether there is an extent at all.
  if (GDALGetGeoTransform(ds, gt) == CE_None) {
    info.ok = true;
    // The step gt[5] is negative in a north-up raster, so the origin is its top edge and min and
    // max put the edges in order. With gt[3] = 500, gt[5] = -2 and 100 rows, y0 becomes 300 and y1
    // 500.
    info.x0 = std::min(gt[0], gt[0] + info.width * gt[1]);
    info.x1 = std::max(gt[0], gt[0] + info.width * gt[1]);
    info.y0 = std::min(gt[3], gt[3] + info.height * gt[5]);
    info.y1 = std::max(gt[3], gt[3] + info.height * gt[5]);
  }
  // The handle belongs to the dataset and is not released here; it must not be used once the
  // dataset is closed.
  if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds)) {
    char* w = nullptr;
    const bool ok = OSRExportToWkt(srs, &w) == OGRERR_NONE;
    std::string text = TakeText(w);
    if (ok) info.wkt = text;
  }
  return info;
}

// S_OK does not promise a reference: *out stays null for an empty wkt, for one GDAL cannot parse
// and where PlatformSrs finds nothing. Callers test the pointer.
HRESULT ReferenceOf(const std::string& wkt, ISpatialReference** out) {
  *out = nullptr;
  if (wkt.empty()) return S_OK;
  SrsPtr srs(OSRNewSpatialReference(wkt.c_str()));
  if (srs) PlatformSrs(srs.get(), out);
  return S_OK;
}

// Turns a resampling type into the name that the warper's -r option takes. The setters let through
// 0 to 3, and 0 is the nearest neighbour of the default case.
const char* GdalResampling(LONG rst) {
  switch (rst) {
    case 1: return "bilinear";
    case 2: return "cubic";
    case 3: return "mode";
    default: return "near";
  }
}

// An empty result means that the object does not tell where its data is, which callers treat as a
// raster they cannot use. CoMosaicRaster does not offer IRasterReadPath, so a mosaic cannot be
// appended to another mosaic.
std::string PathOf(IUnknown* raster) {
  CComQIPtr<IRasterReadPath> rp(raster);
  CComBSTR p;
  if (!rp || FAILED(rp->get_ReadPath(&p))) return {};
  return Utf8(p);
}

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoRaster : public CComObjectRootEx<CComMultiThreadModel>,
                               public IRaster,
                               public IRasterProps,
                               public IRasterReadPath,
                               public ISupportErrorInfo {
 public:
  // Has no class identifier: MakeRaster and CoColormapToRGB::Convert create it and fill its public
  // fields before handing it out. Its properties come from opening m_path on demand.
  BEGIN_COM_MAP(CoRaster)
  COM_INTERFACE_ENTRY(IRaster)
  COM_INTERFACE_ENTRY(IRasterProps)
  COM_INTERFACE_ENTRY(IRasterReadPath)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* t) override { return OutValue(t, m_resampling); }
  STDMETHOD(put_ResamplingType)(rstResamplingTypes t) override {
    // An enum passed through COM may hold a number outside its names, so the range is checked on
    // the plain value.
    if (LONG(t) < 0 || LONG(t) > 3) return Fail(E_INVALIDARG, "Unknown resampling type", IID_IRaster);
    m_resampling = t;
    return S_OK;
  }
  STDMETHOD(get_ReadPath)(BSTR* p) override { return OutText(p, m_path); }
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    return ReferenceOf(InfoOf(m_path).wkt, sr);
  }
  STDMETHOD(put_SpatialReference)(ISpatialReference*) override {
    return Fail(E_NOTIMPL, "A raster of a dataset keeps the dataset's reference; a mosaic takes another",
                IID_IRasterProps);
  }
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    GridInfo info = InfoOf(m_path);
    // Reached both when the file cannot be opened and when it opens without a geotransform.
    if (!info.ok) return Fail(E_FAIL, "The raster has no georeferencing", IID_IRasterProps);
    CComPtr<ISpatialReference> sr;
    // The result is not checked, since an envelope without a reference is still an answer.
    ReferenceOf(info.wkt, &sr);
    return EnvelopeOf(info.x0, info.y0, info.x1, info.y1, sr, e);
  }
  STDMETHOD(put_Extent)(IEnvelope*) override {
    return Fail(E_NOTIMPL, "A raster of a dataset keeps the dataset's extent; a mosaic takes another",
                IID_IRasterProps);
  }
  // A raster that cannot be opened reports a width of 0, not an error; the height does the same.
  STDMETHOD(get_Width)(LONG* w) override { return OutValue(w, LONG(InfoOf(m_path).width)); }
  STDMETHOD(get_Height)(LONG* h) override { return OutValue(h, LONG(InfoOf(m_path).height)); }

  std::string m_path;
  std::shared_ptr<RasterFile> m_file;      // keeps a managed raster's data
  std::shared_ptr<VirtualFile> m_virtual;  // a conversion's virtual raster
  CComPtr<IUnknown> m_keep;                // the dataset a conversion reads
  rstResamplingTypes m_resampling = static_cast<rstResamplingTypes>(0);
};

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoColormapToRGB : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CoColormapToRGB, &CLSID_RasterColormapToRGBConverter>,
                                      public IRasterColormapToRGBConversion,
                                      public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_COLORMAPTORGB)
  BEGIN_COM_MAP(CoColormapToRGB)
  COM_INTERFACE_ENTRY(IRasterColormapToRGBConversion)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  // Writes a virtual raster that expands band 1's colours when it is read, so no pixels are
  // converted here. The raster handed out therefore has to keep both the virtual file and the
  // source dataset alive.
  STDMETHOD(Convert)(IRasterDataset* dataset, IRaster** out) override {
    if (!out || !dataset) return E_POINTER;
    *out = nullptr;
    std::string src = PathOf(dataset);
    if (src.empty()) return Fail(E_INVALIDARG, "The dataset does not say where its data is", IID_IRaster);
    QuietGdal quiet;
    DatasetPtr ds(GDALOpenEx(src.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!ds) return Fail(VESK_E_GDB_NOT_A_RASTER, "'" + src + "' cannot be read as a raster");
    // The band count comes first because band 1 must exist before it can be asked for a colour
    // table. The other bands are not looked at.
    if (GDALGetRasterCount(ds.get()) < 1 || !GDALGetRasterColorTable(GDALGetRasterBand(ds.get(), 1)))
      return Fail(E_INVALIDARG, "'" + src + "' has no colour map to convert", IID_IRasterColormapToRGBConversion);
    // Until the raster takes its share below, this is the sole owner, so each earlier return
    // removes the virtual file again.
    auto vf = std::make_shared<VirtualFile>(NewVirtualPath("rgb"));
    // The same as the command line "gdal_translate -of VRT -expand rgb". The casts are there
    // because the call takes char** while the arguments are literals.
    char* argv[] = {const_cast<char*>("-of"), const_cast<char*>("VRT"), const_cast<char*>("-expand"),
                    const_cast<char*>("rgb"), nullptr};
    GDALTranslateOptions* opts = GDALTranslateOptionsNew(argv, nullptr);
    DatasetPtr rgb(opts ? GDALTranslate(vf->path.c_str(), ds.get(), opts, nullptr) : nullptr);
    if (opts) GDALTranslateOptionsFree(opts);
    const bool converted = rgb != nullptr;
    // Taken before the datasets are closed, since closing them runs GDAL code that could replace
    // the last error.
    const std::string why = converted ? std::string() : GdalError();
    rgb.reset();  // writes the virtual raster; it reads ds, so goes first
    ds.reset();
    if (!converted) return Fail(E_FAIL, "Cannot convert the colours of '" + src + "': " + why);
    CComObject<CoRaster>* r;
    // The object goes to *out without another AddRef, so the reference it carries after NewObject
    // becomes the caller's. Nothing after this point can fail and leave it behind.
    HRESULT hr = NewObject(&r);
    if (FAILED(hr)) return hr;
    r->m_path = vf->path;
    r->m_virtual = vf;
    r->m_keep = dataset;
    *out = r;
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoMosaicRaster : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CoMosaicRaster, &CLSID_MosaicRaster>,
                                     public IMosaicRaster,
                                     public IRasterCollection,
                                     public IRasterProps,
                                     public IRaster,
                                     public ISaveAs,
                                     public ISupportErrorInfo {
 public:
  // A mosaic stores what was asked of it, not results: sizes, default extent and reference are
  // worked out from the sources at each call, through Collect.
  DECLARE_REGISTRY_RESOURCEID(IDR_MOSAICRASTER)
  BEGIN_COM_MAP(CoMosaicRaster)
  COM_INTERFACE_ENTRY(IMosaicRaster)
  COM_INTERFACE_ENTRY(IRasterCollection)
  COM_INTERFACE_ENTRY(IRasterProps)
  COM_INTERFACE_ENTRY(IRaster)
  COM_INTERFACE_ENTRY(ISaveAs)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IMosaicRaster
  STDMETHOD(get_RasterCatalog)(IRasterCatalog** c) override {
    if (!c) return E_POINTER;
    *c = m_catalog;
    if (*c) (*c)->AddRef();
    return S_OK;
  }
  STDMETHOD(putref_RasterCatalog)(IRasterCatalog* c) override {
    // Takes a reference of its own and drops the old one. Null detaches the catalog, after which
    // the mosaic consists of the appended rasters.
    m_catalog = c;
    return S_OK;
  }
  STDMETHOD(get_WhereClause)(BSTR* w) override { return OutText(w, m_where); }
  STDMETHOD(put_WhereClause)(BSTR w) override {
    // The clause is not parsed here; Collect puts it into the query filter.
    m_where = Utf8(w);
    return S_OK;
  }
  // IRasterCollection
  STDMETHOD(get_RasterCount)(LONG* n) override { return OutValue(n, LONG(m_rasters.size())); }
  STDMETHOD(get_Raster)(LONG i, IRaster** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    // The sign is tested before the cast, as -1 would turn into a huge size_t. With two rasters 0
    // and 1 are accepted, and an empty collection refuses every index. Rasters of the catalog
    // cannot be reached by index.
    if (i < 0 || size_t(i) >= m_rasters.size()) return Fail(E_INVALIDARG, "No raster " + std::to_string(i));
    *r = m_rasters[size_t(i)];
    (*r)->AddRef();
    return S_OK;
  }
  STDMETHOD(Append)(IRaster* r) override {
    if (!r) return E_POINTER;
    // Collect uses the paths of appended rasters without checking them again, so one without a
    // path has to be turned away here.
    if (PathOf(r).empty())
      return Fail(E_INVALIDARG, "Only rasters of this system join a mosaic", IID_IRasterCollection);
    m_rasters.push_back(r);
    return S_OK;
  }
  // IRaster: the resampling of the save when the rasters do not name one.
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* t) override { return OutValue(t, m_resampling); }
  STDMETHOD(put_ResamplingType)(rstResamplingTypes t) override {
    if (LONG(t) < 0 || LONG(t) > 3) return Fail(E_INVALIDARG, "Unknown resampling type", IID_IRaster);
    m_resampling = t;
    return S_OK;
  }
  // IRasterProps
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = nullptr;
    // A reference that was set wins over the rasters' own; without one the first source speaks for
    // the mosaic.
    if (m_sr) {
      *sr = m_sr;
      // Goes through .p because the arrow of a CComPtr hides AddRef and Release.
      m_sr.p->AddRef();
      return S_OK;
    }
    Sources src;
    HRESULT hr = Collect(&src);
    // A mosaic without sources answers S_OK with a null reference.
    if (FAILED(hr) || src.paths.empty()) return hr;
    return ReferenceOf(InfoOf(src.paths.front()).wkt, sr);
  }
  STDMETHOD(put_SpatialReference)(ISpatialReference* sr) override {
    // Null takes the mosaic back to the reference of its first source.
    m_sr = sr;
    return S_OK;
  }
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    // An extent that was set is returned as given, with the reference set on the mosaic if there
    // is one; no raster is opened.
    if (m_hasExtent) return EnvelopeOf(m_x0, m_y0, m_x1, m_y1, m_sr, e);
    Sources src;
    HRESULT hr = Collect(&src);
    if (FAILED(hr)) return hr;
    // Lets the first georeferenced raster start the box in place of the zeros. Rasters from 10 to
    // 20 and from 15 to 40 give 10 to 40, where starting at zero would give 0 to 40.
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& p : src.paths) {
      GridInfo g = InfoOf(p);
      if (!g.ok) continue;
      x0 = any ? std::min(x0, g.x0) : g.x0;
      y0 = any ? std::min(y0, g.y0) : g.y0;
      x1 = any ? std::max(x1, g.x1) : g.x1;
      y1 = any ? std::max(y1, g.y1) : g.y1;
      any = true;
    }
    if (!any) return Fail(E_FAIL, "The mosaic holds no georeferenced raster", IID_IRasterProps);
    CComPtr<ISpatialReference> sr;
    get_SpatialReference(&sr);
    return EnvelopeOf(x0, y0, x1, y1, sr, e);
  }
  STDMETHOD(put_Extent)(IEnvelope* e) override {
    if (!e) return E_POINTER;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Read into locals, so that a failed or refused call leaves the earlier extent as it was.
    HRESULT hr = e->QueryCoords(&x0, &y0, &x1, &y1);
    if (FAILED(hr)) return hr;
    // Written as "not greater" so that NaN, which fails each comparison, is refused too. Testing
    // the differences also catches infinite corners and spans that overflow a double.
    if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0))
      return Fail(E_INVALIDARG, "The extent of a mosaic needs a width and a height", IID_IRasterProps);
    m_x0 = x0;
    m_y0 = y0;
    m_x1 = x1;
    m_y1 = y1;
    m_hasExtent = true;
    return S_OK;
  }
  STDMETHOD(get_Width)(LONG* w) override { return Size(w, true); }
  STDMETHOD(get_Height)(LONG* h) override { return Size(h, false); }
  // ISaveAs
  STDMETHOD(CanSaveAs)(BSTR format, VARIANT_BOOL* b) override { return OutValue(b, VB(KnownFormat(Utf8(format)))); }
  STDMETHOD(SaveAs)(BSTR name, IWorkspace* ws, BSTR format, IDataset** out) override;

 private:
  // Paths and keep are filled in step. The objects in keep hold the data behind the paths, so a
  // Sources has to outlive the datasets GDAL opens from it.
  struct Sources {
    // The order matters: the first path gives the default reference, and where rasters overlap
    // GDAL's virtual raster shows the later one on top.
    std::vector<std::string> paths;
    std::vector<CComPtr<IUnknown>> keep;  // the datasets the paths belong to
    LONG resampling = -1;                 // of the first raster that names one
  };

  // Upper and lower case count the same, so "grid" and "Tiff" pass. The cast is needed because
  // toupper is undefined for negative char values.
  static bool KnownFormat(const std::string& f) {
    std::string u;
    for (char c : f) u += char(std::toupper(static_cast<unsigned char>(c)));
    return u == "GRID" || u == "TIFF";
  }

  // The appended rasters, then the catalog's rows that meet the where clause.
  HRESULT Collect(Sources* out) {
    for (auto& r : m_rasters) {
      out->paths.push_back(PathOf(r));
      out->keep.push_back(CComPtr<IUnknown>(r));
      // Asked just until one raster answers. Rows of the catalog contribute no resampling type.
      rstResamplingTypes t{};
      if (out->resampling < 0 && SUCCEEDED(r->get_ResamplingType(&t))) out->resampling = LONG(t);
    }
    if (!m_catalog) return S_OK;
    CComQIPtr<ITable> table(m_catalog);
    if (!table) return Fail(E_INVALIDARG, "The mosaic's catalog is not a table", IID_IMosaicRaster);
    CComPtr<IQueryFilter> filter;
    HRESULT hr = filter.CoCreateInstance(CLSID_QueryFilter);
    if (FAILED(hr)) return hr;
    if (!m_where.empty()) filter->put_WhereClause(CComBSTR(Wide(m_where).c_str()));
    CComPtr<ICursor> cursor;
    hr = table->Search(filter, VARIANT_FALSE, &cursor);
    if (FAILED(hr)) return hr;
    CComPtr<IRow> row;
    while (cursor->NextRow(&row) == S_OK && row) {
      CComQIPtr<IRasterCatalogItem> item(row);
      CComPtr<IRasterDataset> ds;
      // A row that is no catalog item, or has no dataset or path, is passed over and does not fail
      // the mosaic.
      if (item && SUCCEEDED(item->get_RasterDataset(&ds)) && ds) {
        std::string p = PathOf(ds);
        if (!p.empty()) {
          out->paths.push_back(p);
          out->keep.push_back(CComPtr<IUnknown>(ds));
        }
      }
      // The pointer must be empty before NextRow writes into it again, or the earlier row's
      // reference would be lost.
      row.Release();
    }
    return S_OK;
  }

  // The rasters joined in one virtual raster (null when GDAL refuses them).
  static DatasetPtr BuildVirtual(const Sources& src, const std::string& path) {
    // These pointers lead into the strings of src.paths, which must stay unchanged until
    // GDALBuildVRT returns.
    std::vector<const char*> names;
    for (const auto& p : src.paths) names.push_back(p.c_str());
    // With the default options the joined raster covers the union of the sources' extents at the
    // average of their resolutions.
    GDALBuildVRTOptions* opts = GDALBuildVRTOptionsNew(nullptr, nullptr);
    int usage = 0;
    DatasetPtr vrt(GDALBuildVRT(path.c_str(), int(names.size()), nullptr, names.data(), opts, &usage));
    GDALBuildVRTOptionsFree(opts);
    return vrt;
  }

  // Counts the pixels of the joined sources; the reference and extent set on the mosaic play no
  // part. A mosaic without sources has size 0 and S_OK.
  HRESULT Size(LONG* out, bool width) {
    if (!out) return E_POINTER;
    *out = 0;
    Sources src;
    HRESULT hr = Collect(&src);
    if (FAILED(hr) || src.paths.empty()) return hr;
    QuietGdal quiet;
    // Declared before the dataset, so the dataset closes first and the file is unlinked after it.
    VirtualFile vf(NewVirtualPath("mosaic"));
    DatasetPtr vrt = BuildVirtual(src, vf.path);
    if (!vrt) return Fail(E_FAIL, "The rasters of the mosaic cannot be joined: " + GdalError(), IID_IRasterProps);
    *out = LONG(width ? GDALGetRasterXSize(vrt.get()) : GDALGetRasterYSize(vrt.get()));
    return S_OK;
  }

  std::vector<CComPtr<IRaster>> m_rasters;
  CComPtr<IRasterCatalog> m_catalog;
  std::string m_where;
  CComPtr<ISpatialReference> m_sr;
  // Once an extent is set it can be replaced but not cleared, as nothing here turns this back.
  bool m_hasExtent = false;
  double m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0;
  rstResamplingTypes m_resampling = static_cast<rstResamplingTypes>(0);
};

// Checks names and place, then joins the sources in a virtual raster, warps that into a GeoTIFF in
// the folder and opens the result through the workspace. The refusals of arguments come before
// anything is written.
STDMETHODIMP CoMosaicRaster::SaveAs(BSTR nameB, IWorkspace* ws, BSTR formatB, IDataset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!ws) return E_POINTER;
  const std::string format = Utf8(formatB), name = Trim(Utf8(nameB));
  if (!KnownFormat(format))
    return Fail(E_INVALIDARG, "Rasters are saved as \"GRID\" or \"TIFF\", not \"" + format + "\"", IID_ISaveAs);
  // The name must be one component of a path, since "a/b" or ".." would lead out of the folder.
  // Trimming comes first, so a name of blanks counts as empty.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return Fail(VESK_E_GDB_INVALID_NAME, "'" + name + "' is not a name of a raster dataset", IID_ISaveAs);
  CComQIPtr<IRasterWorkspace> rws(ws);
  CComBSTR folderB;
  if (!rws || FAILED(ws->get_PathName(&folderB)))
    return Fail(E_INVALIDARG, "Mosaics are saved into raster folders", IID_ISaveAs);
  const std::string path = Utf8(folderB) + "/" + name;
  struct stat st;
  // The unlink after a failed warp relies on this: whatever lies at the path by then is taken for
  // this save's own output.
  if (::stat(path.c_str(), &st) == 0)
    return Fail(VESK_E_GDB_DATASET_EXISTS, "'" + path + "' exists already", IID_ISaveAs);
  Sources src;
  HRESULT hr = Collect(&src);
  if (FAILED(hr)) return hr;
  if (src.paths.empty()) return Fail(E_FAIL, "The mosaic holds no rasters to save", IID_ISaveAs);
  QuietGdal quiet;
  VirtualFile vf(NewVirtualPath("mosaic"));
  DatasetPtr vrt = BuildVirtual(src, vf.path);
  if (!vrt) return Fail(E_FAIL, "The rasters of the mosaic cannot be joined: " + GdalError(), IID_ISaveAs);
  // A type named by one of the appended rasters goes before the mosaic's own setting. Without
  // -t_srs and -te the warper keeps the joined raster's reference and works out the extent itself.
  std::vector<std::string> args = {"-of", "GTiff", "-r",
                                   GdalResampling(src.resampling >= 0 ? src.resampling : LONG(m_resampling))};
  if (m_sr) {
    CComBSTR wkt;
    if (SUCCEEDED(m_sr->get_WKT(&wkt)) && wkt.Length()) {
      args.push_back("-t_srs");
      args.push_back(Utf8(wkt));
    }
  }
  if (m_hasExtent) {
    // The warper reads these as xmin, ymin, xmax, ymax in the target reference, so the order of
    // the list below is fixed.
    args.push_back("-te");
    for (double v : {m_x0, m_y0, m_x1, m_y1}) {
      char buf[64];
      // Seventeen significant digits bring a double back exactly: 0.1 goes out as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v);
      args.push_back(buf);
    }
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so nothing may be added to args from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALWarpAppOptions* opts = GDALWarpAppOptionsNew(argv.data(), nullptr);
  int usage = 0;
  GDALDatasetH srcs[1] = {vrt.get()};
  DatasetPtr saved(opts ? GDALWarp(path.c_str(), nullptr, 1, srcs, opts, &usage) : nullptr);
  if (opts) GDALWarpAppOptionsFree(opts);
  vrt.reset();
  if (!saved) {
    std::string why = GdalError();
    // A part-written file left behind would make the next attempt fail as existing already.
    VSIUnlink(path.c_str());
    return Fail(E_FAIL, "Cannot save the mosaic as '" + path + "'" + (why.empty() ? "" : ": " + why), IID_ISaveAs);
  }
  // Closing the dataset writes out what GDAL still buffers, so it must come before the workspace
  // opens the file.
  saved.reset();
  CComPtr<IRasterDataset> ds;
  hr = rws->OpenRasterDataset(CComBSTR(Wide(name).c_str()), &ds);
  if (FAILED(hr)) return hr;
  return ds->QueryInterface(IID_IDataset, reinterpret_cast<void**>(out));
}

}  // namespace

// The raster shares ownership of file, so the data stays as long as the raster does, even if the
// caller lets go.
HRESULT MakeRaster(const std::shared_ptr<RasterFile>& file, IRaster** out) {
  CComObject<CoRaster>* r;
  HRESULT hr = NewObject(&r);
  if (FAILED(hr)) return hr;
  r->m_file = file;
  r->m_path = ReadPathOf(*file);
  *out = r;
  return S_OK;
}

// Registers the classes that clients create by identifier. CoRaster has none and is left out.
void AddRasterOpEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_MosaicRaster, CoMosaicRaster);
  OX_GDB_ENTRY(CLSID_RasterColormapToRGBConverter, CoColormapToRGB);
}

}  // namespace gdb
