// Raster side of the geodatabase server: folders of raster files (GDAL, read
// only), raster datasets, their bands and band statistics, and the value and
// storage definition a raster field of a catalog row is set to. GDAL's side
// files stay off: statistics are kept by whoever holds the raster (a catalog
// keeps them in its own records), never in ".aux.xml" files beside the data.
#include "raster.h"
#include "classes.h"
#include "objects.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace gdb {

namespace {

// stat follows links, so a link to a folder counts as a folder. A path that is missing or cannot
// be examined gives false, with no reason reported.
bool IsFolder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The initialiser of the static runs once, even when several threads arrive together.
// RasterWorkspaceOf and OpenRasterFile both call this before they do anything else, so the option
// is set before a raster is opened here. The option holds for the whole process, not just for the
// rasters opened below.
void RasterSetup() {
  static bool done = [] {
    EnsureGdal();
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    return true;
  }();
  (void)done;
}

// Works on the text alone: "/a/b.tif" gives "/a", "/b.tif" gives "/", and "b.tif" gives ".", so
// the result can always be opened as a folder path.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}
// A path that ends in a slash gives an empty name, which is also what the root folder "/" gets.
std::string FileOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// When the path cannot be resolved, for instance because nothing exists there, it comes back
// unchanged and `resolved` is set to false; callers that rely on a path free of links must look at
// that flag.
std::string FullPath(const std::string& path, bool* resolved = nullptr) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (resolved) *resolved = real != nullptr;
  if (!real) return path;
  std::string r = real;
  // realpath allocated the buffer with malloc, so it is released with free once it has been
  // copied.
  free(real);
  return r;
}

// Only plain local paths: no virtual file systems or driver prefixes.
bool PlainRasterPath(const std::string& path) {
  // The test is on the first four characters, so an ordinary folder whose path begins with "/vsi"
  // is refused as well.
  if (path.empty() || path.compare(0, 4, "/vsi") == 0) return false;
  // A colon is accepted only after a slash: "/data/a:b.tif" passes, while "NETCDF:/data/a.nc" and
  // "a:b.tif" are refused, as the text before the colon could be read as a driver prefix.
  size_t colon = path.find(':');
  if (colon == std::string::npos) return true;
  size_t slash = path.find('/');
  return slash != std::string::npos && slash < colon;
}

// Statistics of plain folder rasters live as long as the process.
std::mutex g_folderStatsMutex;
// Keyed by the path in RasterFile::path, then by band index counted from 0. Hold
// g_folderStatsMutex for as long as the returned reference is in use.
std::map<std::string, std::map<int, BandStats>>& FolderStats() {
  static std::map<std::string, std::map<int, BandStats>> m;
  return m;
}

// `srs` is borrowed and may be null. When no platform spatial reference can be made from it, the
// envelope is still returned, just without one.
HRESULT NewEnvelope(const OGREnvelope& e, OGRSpatialReferenceH srs, IEnvelope** out) {
  CComPtr<IEnvelope> env;
  HRESULT hr = env.CoCreateInstance(CLSID_Envelope);
  if (FAILED(hr)) return hr;
  env->PutCoords(e.MinX, e.MinY, e.MaxX, e.MaxY);
  if (srs) {
    CComPtr<ISpatialReference> sr;
    PlatformSrs(srs, &sr);
    if (sr) env->putref_SpatialReference(sr);
  }
  *out = env.Detach();
  return S_OK;
}

// Declared ahead because datasets and bands hand out their folder as a workspace, and the
// workspace class comes further down.
HRESULT RasterWorkspaceOf(const std::string& folder, IWorkspace** out);

class CoRasterBand;
HRESULT MakeBand(const std::shared_ptr<RasterFile>& file, int index, IRasterBand** out);
HRESULT MakeStatistics(const std::shared_ptr<RasterFile>& file, int index, IRasterStatistics** out);

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoRasterDataset : public CComObjectRootEx<CComMultiThreadModel>,
                                      public IRasterDataset,
                                      public IDataset,
                                      public IGeoDataset,
                                      public IRasterBandCollection,
                                      public IRasterReadPath,
                                      public IGdbRasterPrivate,
                                      public ISupportErrorInfo {
 public:
  // There is no class object for this type: datasets come from MakeRasterDataset, which sets
  // m_file. The methods use m_file without a null test, so an instance must not be handed out
  // before it is set.
  BEGIN_COM_MAP(CoRasterDataset)
  COM_INTERFACE_ENTRY(IRasterDataset)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY(IGeoDataset)
  COM_INTERFACE_ENTRY(IRasterBandCollection)
  COM_INTERFACE_ENTRY(IRasterReadPath)
  COM_INTERFACE_ENTRY(IGdbRasterPrivate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  std::shared_ptr<RasterFile> File() override { return m_file; }
  // Stands for the dataset as a whole. Real bands report 0 or more, and
  // CoRasterStatistics::putref_Band refuses a negative index.
  int BandIndex() override { return -1; }
  STDMETHOD(get_ReadPath)(BSTR* p) override { return OutText(p, ReadPathOf(*m_file)); }
  STDMETHOD(CreateDefaultRaster)(IRaster** r) override {
    if (!r) return E_POINTER;
    *r = nullptr;
    return MakeRaster(m_file, r);
  }
  // Answers yes for whichever interface is asked about, so clients look for the error text that
  // Fail leaves.
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IRasterDataset
  STDMETHOD(get_CompleteName)(BSTR* n) override { return OutText(n, m_file->path); }
  // This is GDAL's short driver name, such as "GTiff" for a GeoTIFF, and not a file extension.
  STDMETHOD(get_Format)(BSTR* f) override {
    GDALDriverH d = GDALGetDatasetDriver(m_file->ds);
    return OutText(f, d ? GDALGetDriverShortName(d) : "");
  }
  // IDataset
  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, FileOf(m_file->path)); }
  STDMETHOD(get_FullName)(IName** n) override {
    if (!n) return E_POINTER;
    *n = nullptr;
    return Fail(E_NOTIMPL, "Raster dataset '" + m_file->path + "' has no name object", IID_IDataset);
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  // The new name is accepted and dropped: get_BrowseName goes on returning the file name.
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, veskDTRasterDataset); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, "Raster Dataset"); }
  STDMETHOD(get_Subsets)(IEnumDataset** e) override {
    if (!e) return E_POINTER;
    // A dataset reports no subsets, so callers get an empty enumerator to walk. The bands are
    // reached through IRasterBandCollection instead.
    std::vector<CComPtr<IDataset>> items;
    return MakeEnumDataset(items, e);
  }
  STDMETHOD(get_Workspace)(IWorkspace** w) override {
    if (!w) return E_POINTER;
    *w = nullptr;
    // A new workspace object is made on each call, so two calls do not give the same object. It
    // fails if the folder has gone since the raster was opened.
    return RasterWorkspaceOf(FolderOf(m_file->path), w);
  }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return OutValue(p, nullptr); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, "Raster datasets are read only", IID_IDataset);
  }
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Delete)() override { return Fail(E_NOTIMPL, "Raster datasets are read only", IID_IDataset); }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Rename)(BSTR) override { return Fail(E_NOTIMPL, "Raster datasets are read only", IID_IDataset); }
  // IGeoDataset
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = nullptr;
    // The result of RasterExtent is not looked at: without a geotransform it leaves rawSrs null,
    // and the code below then answers with an unknown coordinate system.
    OGRSpatialReferenceH rawSrs = nullptr;
    OGREnvelope e;
    RasterExtent(*m_file, &e, &rawSrs);
    // RasterExtent returns a clone that the caller owns; SrsPtr releases it at the end of this
    // statement, after the platform object has been made from it.
    if (SrsPtr srs{rawSrs}) PlatformSrs(srs.get(), sr);
    // Callers get an unknown coordinate system rather than null when the raster names none or it
    // cannot be converted.
    if (!*sr) {
      CComPtr<ISpatialReferenceFactory2> f;
      if (SUCCEEDED(f.CoCreateInstance(CLSID_SpatialReferenceEnvironment))) f->CreateUnknownCoordinateSystem(sr);
    }
    return S_OK;
  }
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    OGRSpatialReferenceH rawSrs = nullptr;
    OGREnvelope env;
    const bool found = RasterExtent(*m_file, &env, &rawSrs);
    // Ownership is taken before the test of `found`, so the clone is released on the failing path
    // as well as on the good one.
    SrsPtr srs(rawSrs);
    if (!found) return Fail(E_FAIL, "Raster dataset '" + m_file->path + "' has no georeferencing", IID_IGeoDataset);
    return NewEnvelope(env, srs.get(), e);
  }
  // IRasterBandCollection
  STDMETHOD(get_Count)(LONG* n) override { return OutValue(n, LONG(GDALGetRasterCount(m_file->ds))); }
  STDMETHOD(Item)(LONG index, IRasterBand** band) override {
    if (!band) return E_POINTER;
    *band = nullptr;
    // Band indexes of this interface count from 0, GDAL's from 1. A raster of 3 bands takes 0 to 2
    // here, and the code adds 1 wherever it asks GDAL for a band.
    if (index < 0 || index >= GDALGetRasterCount(m_file->ds))
      return Fail(E_INVALIDARG, "Raster dataset '" + m_file->path + "' has no band " + std::to_string(index),
                  IID_IRasterBandCollection);
    return MakeBand(m_file, int(index), band);
  }

  // Shared with the bands and statistics made from this dataset. The GDAL dataset is closed when
  // the last of them lets go, so a band stays usable after its dataset object has been released.
  std::shared_ptr<RasterFile> m_file;
};

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoRasterBand : public CComObjectRootEx<CComMultiThreadModel>,
                                   public IRasterBand,
                                   public IDataset,
                                   public IGdbRasterPrivate,
                                   public ISupportErrorInfo {
 public:
  // Bands have no class object either; they are made by MakeBand, which sets the file and the
  // index that the methods take for granted.
  BEGIN_COM_MAP(CoRasterBand)
  COM_INTERFACE_ENTRY(IRasterBand)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY(IGdbRasterPrivate)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  std::shared_ptr<RasterFile> File() override { return m_file; }
  int BandIndex() override { return m_index; }
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // Looks only in the shared map of figures and computes nothing. An entry whose run found no
  // usable value counts as no statistics.
  STDMETHOD(HasStatistics)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    std::lock_guard<std::mutex> g(m_file->mutex);
    auto it = m_file->stats.find(m_index);
    *b = VB(it != m_file->stats.end() && it->second.valid);
    return S_OK;
  }
  STDMETHOD(get_Statistics)(IRasterStatistics** s) override {
    if (!s) return E_POINTER;
    *s = nullptr;
    VARIANT_BOOL has;
    // HasStatistics takes the file's mutex itself, and that mutex is not recursive, so it must not
    // be held at this point.
    HasStatistics(&has);
    if (!IsTrue(has))
      return Fail(VESK_E_GDB_NO_STATISTICS,
                  "Band " + std::to_string(m_index + 1) + " of '" + m_file->path + "' has no statistics yet",
                  IID_IRasterBand);
    // The new object holds the file and the band index, not a copy of the figures, so it shows the
    // results of a later Recalculate too.
    return MakeStatistics(m_file, m_index, s);
  }
  STDMETHOD(get_Width)(LONG* w) override { return OutValue(w, LONG(GDALGetRasterXSize(m_file->ds))); }
  STDMETHOD(get_Height)(LONG* h) override { return OutValue(h, LONG(GDALGetRasterYSize(m_file->ds))); }
  STDMETHOD(get_NoDataValue)(VARIANT* v) override {
    if (!v) return E_POINTER;
    // The variant is treated as uninitialised, so a value the caller left in it is overwritten
    // without being freed. It stays VT_EMPTY when the band has no no-data value.
    VariantInit(v);
    int has = 0;
    // GDAL returns a number even for a band with no no-data value; only the flag tells the two
    // cases apart.
    double nd = GDALGetRasterNoDataValue(GDALGetRasterBand(m_file->ds, m_index + 1), &has);
    if (has) {
      v->vt = VT_R8;
      v->dblVal = nd;
    }
    return S_OK;
  }
  STDMETHOD(HasColormap)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    // Compute holds the same mutex for its whole pass, so this call waits while statistics of the
    // same file are being computed.
    std::lock_guard<std::mutex> g(m_file->mutex);
    *b = VB(GDALGetRasterColorTable(GDALGetRasterBand(m_file->ds, m_index + 1)) != nullptr);
    return S_OK;
  }
  // IDataset
  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, "Band_" + std::to_string(m_index + 1)); }
  STDMETHOD(get_FullName)(IName** n) override {
    if (!n) return E_POINTER;
    *n = nullptr;
    return Fail(E_NOTIMPL, "Raster bands have no name object", IID_IDataset);
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, veskDTRasterBand); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, "Raster Band"); }
  STDMETHOD(get_Subsets)(IEnumDataset** e) override {
    if (!e) return E_POINTER;
    return MakeEnumDataset({}, e);
  }
  STDMETHOD(get_Workspace)(IWorkspace** w) override {
    if (!w) return E_POINTER;
    *w = nullptr;
    return RasterWorkspaceOf(FolderOf(m_file->path), w);
  }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return OutValue(p, nullptr); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, "Raster bands are read only", IID_IDataset);
  }
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Delete)() override { return Fail(E_NOTIMPL, "Raster bands are read only", IID_IDataset); }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Rename)(BSTR) override { return Fail(E_NOTIMPL, "Raster bands are read only", IID_IDataset); }

  std::shared_ptr<RasterFile> m_file;
  // Counts from 0; it is the key into RasterFile::stats and, plus 1, GDAL's band number.
  int m_index = 0;
};

// The index is not checked here: Item has tested it against the band count, and the statistics
// pass on the index they were given. The pointer from NewObject is handed on without a further
// AddRef.
HRESULT MakeBand(const std::shared_ptr<RasterFile>& file, int index, IRasterBand** out) {
  CComObject<CoRasterBand>* b;
  HRESULT hr = NewObject(&b);
  if (FAILED(hr)) return hr;
  b->m_file = file;
  b->m_index = index;
  *out = b;
  return S_OK;
}

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoRasterStatistics : public CComObjectRootEx<CComMultiThreadModel>,
                                         public CComCoClass<CoRasterStatistics, &CLSID_RasterStatistics>,
                                         public IRasterStatistics,
                                         public ISupportErrorInfo {
 public:
  // This class can also be created by CLSID. Such an object has no band until putref_Band is
  // called, and until then Recalculate and the four figures fail.
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERSTATISTICS)
  BEGIN_COM_MAP(CoRasterStatistics)
  COM_INTERFACE_ENTRY(IRasterStatistics)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  STDMETHOD(get_Band)(IRasterBand** b) override {
    if (!b) return E_POINTER;
    *b = nullptr;
    // Having no band is a normal state here, so the answer is a null pointer with success.
    if (!m_file) return S_OK;
    return MakeBand(m_file, m_index, b);
  }
  STDMETHOD(putref_Band)(IRasterBand* b) override {
    if (!b) {
      // Null detaches the object from its band. The old index stays behind but is not used while
      // m_file is null.
      m_file.reset();
      return S_OK;
    }
    // The file behind a band is reached through the private interface, which another
    // implementation of IRasterBand would not offer. On refusal the band set earlier stays in
    // place.
    CComQIPtr<IGdbRasterPrivate> p(b);
    if (!p || p->BandIndex() < 0)
      return Fail(E_INVALIDARG, "The band is not a raster band of this platform", IID_IRasterStatistics);
    m_file = p->File();
    m_index = p->BandIndex();
    return S_OK;
  }
  STDMETHOD(get_SkipFactorX)(LONG* v) override { return OutValue(v, m_skipX); }
  STDMETHOD(put_SkipFactorX)(LONG v) override {
    // The factors are the steps of the loops in Compute, where 0 would never move on and a
    // negative step would run backwards out of the row.
    if (v < 1) return Fail(E_INVALIDARG, "A skip factor is 1 or more", IID_IRasterStatistics);
    m_skipX = v;
    return S_OK;
  }
  STDMETHOD(get_SkipFactorY)(LONG* v) override { return OutValue(v, m_skipY); }
  STDMETHOD(put_SkipFactorY)(LONG v) override {
    if (v < 1) return Fail(E_INVALIDARG, "A skip factor is 1 or more", IID_IRasterStatistics);
    m_skipY = v;
    return S_OK;
  }
  STDMETHOD(get_IgnoredValue)(VARIANT* v) override {
    if (!v) return E_POINTER;
    // VT_EMPTY tells the caller that no ignored value is set; put_IgnoredValue takes the same
    // VT_EMPTY to clear it.
    VariantInit(v);
    if (m_hasIgnored) {
      v->vt = VT_R8;
      v->dblVal = m_ignored;
    }
    return S_OK;
  }
  STDMETHOD(put_IgnoredValue)(VARIANT v) override {
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
      m_hasIgnored = false;
      return S_OK;
    }
    // Anything the automation conversion can turn into a double is taken, such as an integer or
    // the text "12". If the conversion fails, the earlier setting is kept.
    CComVariant d;
    if (FAILED(d.ChangeType(VT_R8, &v)))
      return Fail(VESK_E_GDB_VALUE_TYPE_MISMATCH, "The ignored value must be a number", IID_IRasterStatistics);
    m_hasIgnored = true;
    m_ignored = d.dblVal;
    return S_OK;
  }
  STDMETHOD(Recalculate)() override {
    if (!m_file) return Fail(E_UNEXPECTED, "The statistics have no band to compute over", IID_IRasterStatistics);
    // The figures are gathered in a local, so a read that fails halfway leaves the band's earlier
    // statistics as they were.
    BandStats s;
    HRESULT hr = Compute(&s);
    if (FAILED(hr)) return hr;
    {
      // Compute has released the mutex by now, and it is taken again just for the store. The scope
      // ends before keepStats is called with the file, so that the callback may lock it.
      std::lock_guard<std::mutex> g(m_file->mutex);
      m_file->stats[m_index] = s;
    }
    // A holder that set keepStats stores the figures itself. Otherwise they go into the
    // process-wide map, from which OpenRasterFile copies them into files opened later; a
    // RasterFile already open on the same path keeps its own.
    if (m_file->keepStats) {
      m_file->keepStats(*m_file);
    } else {
      std::lock_guard<std::mutex> g(g_folderStatsMutex);
      FolderStats()[m_file->path][m_index] = s;
    }
    return S_OK;
  }
  // False both before the first computation and after one that found no usable value; unlike the
  // four figures below, it does not fail then.
  STDMETHOD(get_IsValid)(VARIANT_BOOL* b) override { return OutValue(b, VB(Current().valid)); }
  // The pointer to member tells Value which field to return, so the four getters share one null
  // test and one check for valid statistics.
  STDMETHOD(get_Minimum)(double* v) override { return Value(v, &BandStats::min); }
  STDMETHOD(get_Maximum)(double* v) override { return Value(v, &BandStats::max); }
  STDMETHOD(get_Mean)(double* v) override { return Value(v, &BandStats::mean); }
  STDMETHOD(get_StandardDeviation)(double* v) override { return Value(v, &BandStats::stddev); }

  std::shared_ptr<RasterFile> m_file;
  int m_index = 0;

 private:
  // Returns a copy made under the lock, so the figures in it belong together. Each getter takes
  // its own copy, so two getters called in turn may see different runs if another thread
  // recalculates between them.
  BandStats Current() {
    if (!m_file) return BandStats();
    std::lock_guard<std::mutex> g(m_file->mutex);
    auto it = m_file->stats.find(m_index);
    return it == m_file->stats.end() ? BandStats() : it->second;
  }
  HRESULT Value(double* out, double BandStats::*member) {
    if (!out) return E_POINTER;
    BandStats s = Current();
    if (!s.valid)
      return Fail(VESK_E_GDB_NO_STATISTICS, "No statistics have been computed for this band", IID_IRasterStatistics);
    *out = s.*member;
    return S_OK;
  }
  // Every SkipFactorX-th column of every SkipFactorY-th row, leaving out the
  // band's no-data value and the ignored value.
  HRESULT Compute(BandStats* s) {
    // Held from here to the end, so reads of this GDAL dataset by this method do not overlap.
    // Callers must not hold the mutex already.
    std::lock_guard<std::mutex> g(m_file->mutex);
    GDALRasterBandH band = GDALGetRasterBand(m_file->ds, m_index + 1);
    if (!band) return Fail(E_INVALIDARG, "'" + m_file->path + "' has no such band", IID_IRasterStatistics);
    int xs = GDALGetRasterBandXSize(band), ys = GDALGetRasterBandYSize(band);
    int hasNoData = 0;
    double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    // One full row is read at a time whatever the column step is. The buffer has at least one
    // element, so its data pointer is usable even for a width of 0.
    std::vector<double> row(size_t(std::max(xs, 1)));
    double sum = 0, sum2 = 0;
    long long n = 0;
    QuietGdal quiet;
    // With 10 rows and a step of 4, rows 0, 4 and 8 are read; rows in between are not read at all,
    // so a larger step also saves input.
    for (int y = 0; y < ys; y += int(m_skipY)) {
      // GDAL converts the band's own type to double here. One unreadable row fails the whole run,
      // so figures over part of the band are never stored.
      if (GDALRasterIO(band, GF_Read, 0, y, xs, 1, row.data(), xs, 1, GDT_Float64, 0, 0) != CE_None)
        return Fail(VESK_E_GDB_NOT_A_RASTER,
                    "Cannot read row " + std::to_string(y) + " of '" + m_file->path + "': " + GdalError(),
                    IID_IRasterStatistics);
      for (int x = 0; x < xs; x += int(m_skipX)) {
        double v = row[size_t(x)];
        // NaN has its own test because it equals nothing: a no-data value of NaN would not match
        // by ==, and a NaN taken as the first value would stay as minimum and maximum, since
        // comparisons with it are false. The other two tests are exact, with no tolerance.
        if (std::isnan(v) || (hasNoData && v == noData) || (m_hasIgnored && v == m_ignored)) continue;
        // The first value counted sets both bounds, so what the fields held before does not
        // matter.
        if (n == 0 || v < s->min) s->min = v;
        if (n == 0 || v > s->max) s->max = v;
        sum += v;
        sum2 += v * v;
        ++n;
      }
    }
    // A band with nothing left to count is no error: the run succeeds with valid false, which
    // replaces earlier figures, and the getters then report that there are no statistics.
    s->valid = n > 0;
    if (n > 0) {
      double cnt = double(n);
      s->mean = sum / cnt;
      // The deviation over the values counted, dividing by n and not n - 1. For 2, 4 and 6 the
      // sums are 12 and 56, the mean is 4, and the root of 56/3 - 16 is about 1.633. Rounding can
      // push the difference just below 0 when the values are nearly equal; max keeps sqrt from
      // returning NaN.
      s->stddev = std::sqrt(std::max(0.0, sum2 / cnt - s->mean * s->mean));
    }
    return S_OK;
  }

  // With steps of 1 each cell is visited. The steps and the ignored value belong to this object,
  // while the figures it computes are stored with the file.
  LONG m_skipX = 1, m_skipY = 1;
  bool m_hasIgnored = false;
  double m_ignored = 0;
};

// Each object made here starts with steps of 1 and no ignored value; settings made on an earlier
// object for the same band are not carried over.
HRESULT MakeStatistics(const std::shared_ptr<RasterFile>& file, int index, IRasterStatistics** out) {
  CComObject<CoRasterStatistics>* s;
  HRESULT hr = NewObject(&s);
  if (FAILED(hr)) return hr;
  s->m_file = file;
  s->m_index = index;
  *out = s;
  return S_OK;
}

// ---------------------------------------------------------------------------
class ATL_NO_VTABLE CoRasterStorageDef : public CComObjectRootEx<CComMultiThreadModel>,
                                         public CComCoClass<CoRasterStorageDef, &CLSID_RasterStorageDef>,
                                         public IRasterStorageDef {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERSTORAGEDEF)
  BEGIN_COM_MAP(CoRasterStorageDef)
  COM_INTERFACE_ENTRY(IRasterStorageDef)
  END_COM_MAP()

  STDMETHOD(put_TileWidth)(LONG v) override { return Set(&m_tileWidth, v, 1, 1 << 16); }
  STDMETHOD(get_TileWidth)(LONG* v) override { return OutValue(v, m_tileWidth); }
  // Tile sides run from 1 to 65536, both included.
  STDMETHOD(put_TileHeight)(LONG v) override { return Set(&m_tileHeight, v, 1, 1 << 16); }
  STDMETHOD(get_TileHeight)(LONG* v) override { return OutValue(v, m_tileHeight); }
  STDMETHOD(put_PyramidResampleType)(LONG v) override { return Set(&m_resample, v, 0, 2); }
  STDMETHOD(get_PyramidResampleType)(LONG* v) override { return OutValue(v, m_resample); }
  // -1 is accepted here besides 0 to 30, so code that reads this setting must be ready for a
  // negative number.
  STDMETHOD(put_PyramidLevel)(LONG v) override { return Set(&m_pyramid, v, -1, 30); }
  STDMETHOD(get_PyramidLevel)(LONG* v) override { return OutValue(v, m_pyramid); }
  STDMETHOD(put_CompressionType)(LONG v) override { return Set(&m_compression, v, 0, 1); }
  STDMETHOD(get_CompressionType)(LONG* v) override { return OutValue(v, m_compression); }
  STDMETHOD(put_CompressionQuality)(LONG v) override { return Set(&m_quality, v, 0, 100); }
  STDMETHOD(get_CompressionQuality)(LONG* v) override { return OutValue(v, m_quality); }

 private:
  // Both bounds are allowed values. A value outside them leaves the field unchanged: a quality of
  // 101 fails with "Raster storage setting 101 is outside 0 to 100" and the old quality stays.
  HRESULT Set(LONG* field, LONG v, LONG lo, LONG hi) {
    if (v < lo || v > hi)
      return Fail(E_INVALIDARG,
                  "Raster storage setting " + std::to_string(v) + " is outside " + std::to_string(lo) + " to " +
                      std::to_string(hi),
                  IID_IRasterStorageDef, CLSID_RasterStorageDef);
    *field = v;
    return S_OK;
  }
  // Each default lies within the range its setter accepts, so a definition that is never touched
  // is as good as one that was set.
  LONG m_tileWidth = 128, m_tileHeight = 128, m_resample = 0, m_pyramid = 0, m_compression = 0, m_quality = 75;
};

class ATL_NO_VTABLE CoRasterValue : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CoRasterValue, &CLSID_RasterValue>,
                                    public IRasterValue {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERVALUE)
  BEGIN_COM_MAP(CoRasterValue)
  COM_INTERFACE_ENTRY(IRasterValue)
  END_COM_MAP()

  STDMETHOD(get_RasterDataset)(IRasterDataset** v) override { return OutCopy(v, m_ds); }
  STDMETHOD(putref_RasterDataset)(IRasterDataset* v) override {
    // The smart pointer takes its own reference and drops the one it held; null clears the
    // dataset. What kind of dataset it is gets no check here.
    m_ds = v;
    return S_OK;
  }
  STDMETHOD(get_RasterStorageDef)(IRasterStorageDef** v) override { return OutCopy(v, m_def); }
  STDMETHOD(putref_RasterStorageDef)(IRasterStorageDef* v) override {
    m_def = v;
    return S_OK;
  }

 private:
  // The two parts are set independently and either may be null, so a reader must test each one.
  CComPtr<IRasterDataset> m_ds;
  CComPtr<IRasterStorageDef> m_def;
};

// ---------------------------------------------------------------------------
// Raster workspaces: a folder.
// The name of a raster folder: the raster factory and the folder's path.
HRESULT RasterFolderName(const std::string& path, IWorkspaceName** out) {
  // Only builds the name: whether the folder exists is not tested.
  return MakeFactoryWorkspaceName(CLSID_RasterWorkspaceFactory, path, out);
}

// parent/file for a folder: one plain name below a local folder.
HRESULT ChildFolder(BSTR parent, BSTR file, std::string* folder) {
  const std::string p = Utf8(parent), f = Utf8(file);
  // The child must be a single name, so that the result lies directly in the parent. Whether
  // either folder exists is left to the callers.
  if (f.empty() || f == "." || f == ".." || f.find('/') != std::string::npos || !PlainRasterPath(p))
    return Fail(E_INVALIDARG, "Raster folder '" + f + "' in '" + p + "': give a local folder and a plain name",
                IID_IWorkspaceFactory);
  *folder = p + (p.empty() || p.back() == '/' ? "" : "/") + f;
  return S_OK;
}

class ATL_NO_VTABLE CoRasterWorkspace : public CComObjectRootEx<CComMultiThreadModel>,
                                        public IWorkspace,
                                        public IRasterWorkspace,
                                        public IDataset,
                                        public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoRasterWorkspace)
  COM_INTERFACE_ENTRY(IWorkspace)
  COM_INTERFACE_ENTRY(IRasterWorkspace)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IRasterWorkspace
  STDMETHOD(OpenRasterDataset)(BSTR name, IRasterDataset** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Blanks around the name are removed before it is checked, so a file whose name really starts
    // or ends with a blank cannot be opened by this method.
    std::string n = Trim(Utf8(name));
    if (n.empty() || n.find('/') != std::string::npos || n == "." || n == "..")
      return Fail(VESK_E_GDB_INVALID_NAME, "'" + n + "' is not a file name of raster folder '" + m_path + "'",
                  IID_IRasterWorkspace);
    std::shared_ptr<RasterFile> file;
    // The local shared pointer keeps the listing alive through the open, even if another thread
    // replaces the workspace's copy meanwhile. List() is a bare pointer into it.
    std::shared_ptr<const CPLStringList> names = FolderNames();
    HRESULT hr = OpenRasterFile(m_path + "/" + n, &file, names ? names->List() : nullptr, m_resolved);
    if (FAILED(hr)) return hr;
    return MakeRasterDataset(file, out);
  }
  // IWorkspace
  STDMETHOD(get_ConnectionProperties)(IPropertySet** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    CComPtr<IPropertySet> ps;
    HRESULT hr = ps.CoCreateInstance(CLSID_PropertySet);
    if (FAILED(hr)) return hr;
    // DATABASE is the property that the factory's Open reads, so these properties open the same
    // folder again.
    CComVariant v(Wide(m_path).c_str());
    ps->SetProperty(CComBSTR(L"DATABASE"), v);
    *p = ps.Detach();
    return S_OK;
  }
  STDMETHOD(get_WorkspaceFactory)(IWorkspaceFactory** f) override {
    if (!f) return E_POINTER;
    *f = nullptr;
    CComPtr<IWorkspaceFactory> wf;
    HRESULT hr = wf.CoCreateInstance(CLSID_RasterWorkspaceFactory);
    if (FAILED(hr)) return hr;
    *f = wf.Detach();
    return S_OK;
  }
  STDMETHOD(get_Datasets)(veskDatasetType type, IEnumDataset** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    std::vector<CComPtr<IDataset>> items;
    // Asking for another type is no error; it gives an empty enumerator.
    if (type == veskDTAny || type == veskDTRasterDataset) {
      for (const auto& f : RasterFiles()) {
        std::shared_ptr<RasterFile> file;
        // Files that a driver claims but that do not open are left out. The others are all open at
        // the same time, for as long as the enumerated datasets are held, which matters in a large
        // folder.
        if (FAILED(OpenRasterFile(m_path + "/" + f, &file))) continue;
        CComPtr<IRasterDataset> ds;
        if (FAILED(MakeRasterDataset(file, &ds))) continue;
        CComQIPtr<IDataset> d(ds);
        items.push_back(d);
      }
    }
    return MakeEnumDataset(items, e);
  }
  STDMETHOD(get_DatasetNames)(veskDatasetType type, IEnumDatasetName** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    std::vector<CComPtr<IDatasetName>> items;
    if (type == veskDTAny || type == veskDTRasterDataset) {
      CComPtr<IWorkspaceName> folder;
      HRESULT hr = RasterFolderName(m_path, &folder);
      if (FAILED(hr)) return hr;
      // No raster is opened for its name, so a file that is claimed by a driver yet cannot be
      // opened is listed here but is absent from get_Datasets.
      for (const auto& f : RasterFiles()) {
        CComPtr<IDatasetName> dn;
        if (SUCCEEDED(MakeRasterDatasetName(folder, f, &dn))) items.push_back(dn);
      }
    }
    return MakeEnumDatasetName(items, e);
  }
  STDMETHOD(get_PathName)(BSTR* p) override { return OutText(p, m_path); }
  STDMETHOD(get_Type)(veskWorkspaceType* t) override { return OutValue(t, veskFileSystemWorkspace); }
  STDMETHOD(IsDirectory)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_TRUE); }
  // Asks the disk on each call, as the folder may be removed while the workspace is open.
  STDMETHOD(Exists)(VARIANT_BOOL* b) override { return OutValue(b, VB(IsFolder(m_path))); }
  // IDataset
  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, FileOf(m_path)); }
  STDMETHOD(get_FullName)(IName** n) override {
    if (!n) return E_POINTER;
    *n = nullptr;
    CComPtr<IWorkspaceName> name;
    HRESULT hr = RasterFolderName(m_path, &name);
    if (FAILED(hr)) return hr;
    return name->QueryInterface(IID_IName, reinterpret_cast<void**>(n));
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, veskDTContainer); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, "Raster Folder"); }
  STDMETHOD(get_Subsets)(IEnumDataset** e) override { return get_Datasets(veskDTAny, e); }
  STDMETHOD(get_Workspace)(IWorkspace** w) override {
    if (!w) return E_POINTER;
    *w = static_cast<IWorkspace*>(this);
    // The folder is its own workspace, and the caller gets a reference that it must release.
    AddRef();
    return S_OK;
  }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return get_ConnectionProperties(p); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, "Raster folders are read only", IID_IDataset);
  }
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Delete)() override { return Fail(E_NOTIMPL, "Raster folders are read only", IID_IDataset); }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Rename)(BSTR) override { return Fail(E_NOTIMPL, "Raster folders are read only", IID_IDataset); }

  // Set by RasterWorkspaceOf right after creation, together with m_resolved, and not changed
  // afterwards in this class.
  std::string m_path;
  bool m_resolved = false;  // m_path has no links, "." or ".." in it

 private:
  // The folder's names, read once for the rasters opened from it rather than
  // by GDAL for each; read again when the folder changed. A listing read
  // within a second of the folder's last change is not kept: a later change
  // in that second may leave the folder's times as they were. Null when the
  // folder cannot be read (GDAL then tries itself).
  std::shared_ptr<const CPLStringList> FolderNames() {
    struct stat st;
    // The times are taken before the listing is read. If the folder changes in between, the kept
    // times are the older ones, so the next call sees a difference and reads again.
    if (::stat(m_path.c_str(), &st) != 0) return nullptr;
    // Held while the folder is read too, so threads that open rasters at once wait for one listing
    // instead of each reading the folder.
    std::lock_guard<std::mutex> g(m_namesMutex);
    if (m_names && Same(st.st_mtim, m_namesMtime) && Same(st.st_ctim, m_namesCtime)) return m_names;
    // Dropped before the new read, so a stale listing is not left behind if that read fails or is
    // too recent to keep. Opens still using the old one hold their own reference.
    m_names.reset();
    // TRUE makes the list the owner of the array from VSIReadDir, which it then frees.
    auto names = std::make_shared<CPLStringList>(VSIReadDir(m_path.c_str()), TRUE);
    if (names->List() == nullptr) return nullptr;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds are compared, so a difference of 1 may be far less than a second: a change at
    // 100.9 read at 101.1 counts as 1. Requiring 2 or more proves that over a second has passed. A
    // folder time ahead of the clock gives a negative number, and the listing is not kept.
    const auto since = [&now](const struct timespec& t) { return now.tv_sec - t.tv_sec; };
    if (since(st.st_mtim) > 1 && since(st.st_ctim) > 1) {
      m_names = names;
      m_namesMtime = st.st_mtim;
      m_namesCtime = st.st_ctim;
    }
    // The fresh listing serves this call whether or not it was kept.
    return names;
  }
  static bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  // Guards the listing and the two times below, which must change together.
  std::mutex m_namesMutex;
  std::shared_ptr<const CPLStringList> m_names;
  struct timespec m_namesMtime {};
  struct timespec m_namesCtime {};

  // Files of the folder that some GDAL raster driver claims, by name.
  std::vector<std::string> RasterFiles() {
    std::vector<std::string> out;
    // Owns the array; `files` only borrows it and may be null when the folder cannot be read,
    // which the loop tests.
    StringListPtr owned(VSIReadDir(m_path.c_str()));
    char** files = owned.get();
    QuietGdal quiet;
    for (int i = 0; files && files[i]; ++i) {
      std::string f = files[i];
      if (f == "." || f == "..") continue;
      std::string p = m_path + "/" + f;
      struct stat st;
      // stat follows links, so a link to a regular file is taken. Subfolders are passed over, even
      // where a driver would read one as a raster.
      if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Identifying is cheaper than opening and proves less: a damaged file can be claimed here
      // and still fail in OpenRasterFile.
      if (GDALIdentifyDriverEx(p.c_str(), GDAL_OF_RASTER, nullptr, nullptr)) out.push_back(f);
    }
    // A folder is read in no set order, so the names are sorted to give a stable sequence. The
    // comparison is by bytes, which puts "B.tif" before "a.tif".
    std::sort(out.begin(), out.end());
    return out;
  }
};

HRESULT RasterWorkspaceOf(const std::string& folder, IWorkspace** out) {
  RasterSetup();
  // The form of the path is checked before the disk is asked, so the two failures give different
  // codes.
  if (!PlainRasterPath(folder))
    return Fail(E_INVALIDARG, "Raster folder '" + folder + "': only paths of local folders are opened");
  if (!IsFolder(folder)) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, "Raster folder '" + folder + "' does not exist");
  CComObject<CoRasterWorkspace>* w;
  HRESULT hr = NewObject(&w);
  if (FAILED(hr)) return hr;
  // If the path cannot be resolved it is kept as given with m_resolved false, and OpenRasterFile
  // then resolves each file for itself.
  w->m_path = FullPath(folder, &w->m_resolved);
  *out = static_cast<IWorkspace*>(w);
  return S_OK;
}

class ATL_NO_VTABLE CoRasterWorkspaceFactory
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CoRasterWorkspaceFactory, &CLSID_RasterWorkspaceFactory>,
      public IWorkspaceFactory,
      public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERWSF)
  BEGIN_COM_MAP(CoRasterWorkspaceFactory)
  COM_INTERFACE_ENTRY(IWorkspaceFactory)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  STDMETHOD(GetClassID)(IUID** uid) override {
    if (!uid) return E_POINTER;
    // A GUID in braces takes 38 characters and a terminator, so 64 leaves room to spare.
    OLECHAR buf[64];
    StringFromGUID2(CLSID_RasterWorkspaceFactory, buf, 64);
    return UidObject(Utf8(buf), uid);
  }
  STDMETHOD(IsWorkspace)(BSTR file, VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    std::string f = Utf8(file);
    *b = VB(PlainRasterPath(f) && IsFolder(f));
    return S_OK;
  }
  STDMETHOD(GetWorkspaceName)(BSTR parent, BSTR file, IWorkspaceName** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string folder;
    // Only the text is joined and checked, so a name can be had for a folder that does not exist
    // yet.
    HRESULT hr = ChildFolder(parent, file, &folder);
    if (FAILED(hr)) return hr;
    return RasterFolderName(folder, out);
  }
  // A new, empty raster folder in an existing folder.
  STDMETHOD(Create)(BSTR parent, BSTR file, IPropertySet*, HWND, IWorkspaceName** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string folder;
    HRESULT hr = ChildFolder(parent, file, &folder);
    if (FAILED(hr)) return hr;
    // Tested first to give a clear failure, since mkdir makes one level and would not create a
    // missing parent.
    if (!IsFolder(Utf8(parent)))
      return Fail(VESK_E_GDB_NOT_A_WORKSPACE, "Raster folder '" + folder + "': its parent folder does not exist",
                  IID_IWorkspaceFactory);
    // The process's umask narrows the mode. A folder or file that already has this name makes the
    // call fail; it is not reused.
    if (::mkdir(folder.c_str(), 0777) != 0)
      return Fail(E_FAIL, "Raster folder '" + folder + "' cannot be created: " + std::strerror(errno),
                  IID_IWorkspaceFactory);
    // The path is resolved after mkdir because realpath needs the folder to exist.
    return RasterFolderName(FullPath(folder), out);
  }
  STDMETHOD(Open)(IPropertySet* props, HWND, IWorkspace** ws) override {
    if (!ws || !props) return E_POINTER;
    *ws = nullptr;
    CComVariant v;
    // A DATABASE of another type is refused and not converted, because bstrVal is read from the
    // variant directly below.
    if (FAILED(props->GetProperty(CComBSTR(L"DATABASE"), &v)) || v.vt != VT_BSTR)
      return Fail(E_INVALIDARG, "The connection properties name no DATABASE", IID_IWorkspaceFactory);
    return RasterWorkspaceOf(Utf8(v.bstrVal), ws);
  }
  STDMETHOD(OpenFromFile)(BSTR file, HWND, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    *ws = nullptr;
    // Slashes at the end are dropped, so "/data//" becomes "/data"; the length test keeps the root
    // folder "/" whole.
    std::string f = Utf8(file);
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return RasterWorkspaceOf(f, ws);
  }
  STDMETHOD(ReadConnectionPropertiesFromFile)(BSTR, IPropertySet** props) override {
    if (props) *props = nullptr;
    return Fail(E_NOTIMPL, "Raster folders keep no connection files", IID_IWorkspaceFactory);
  }
  STDMETHOD(get_WorkspaceType)(veskWorkspaceType* t) override { return OutValue(t, veskFileSystemWorkspace); }
  STDMETHOD(get_WorkspaceDescription)(VARIANT_BOOL plural, BSTR* d) override {
    return OutText(d, IsTrue(plural) ? "Raster Folders" : "Raster Folder");
  }
};

}  // namespace

// ---------------------------------------------------------------------------
RasterFile::~RasterFile() {
  // The dataset is closed before the file in memory is removed, as GDAL may use the file until
  // then. OpenRasterFile leaves memPath empty, so nothing is unlinked for rasters it opened from
  // disk.
  if (ds) GDALClose(ds);
  if (!memPath.empty()) VSIUnlink(memPath.c_str());
}

namespace {

// An elevation cell whose file is shorter than its header's posts need, or
// whose header puts its posts beyond a pole or past 180 degrees of longitude,
// or gives them no spacing, opens but cannot be read: what is wrong with it,
// or empty. A cell is its three header records, then one record per
// column: 8 bytes before the posts, 2 bytes a post, a 4-byte checksum.
std::string DtedDamage(GDALDatasetH ds, const struct stat& st) {
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  // Rasters of other drivers pass unexamined, since the sizes below hold for this format alone.
  if (!driver || std::strcmp(GDALGetDriverShortName(driver), "DTED") != 0) return std::string();
  constexpr long long headerBytes = 80 + 648 + 2700;
  const long long columns = GDALGetRasterXSize(ds), rows = GDALGetRasterYSize(ds);
  // A cell of 121 by 121 posts needs 3428 + 121 * (12 + 242) = 34162 bytes. A longer file is
  // accepted; only a shorter one is refused.
  const long long needed = headerBytes + columns * (12 + 2 * rows);
  if (static_cast<long long>(st.st_size) < needed)
    return "the file holds " + std::to_string(st.st_size) + " bytes, its header's " + std::to_string(columns) +
           " columns of " + std::to_string(rows) + " posts need " + std::to_string(needed);
  double gt[6];
  // If GDAL gives no geotransform, the tests of position are skipped and the size alone decides.
  if (GDALGetGeoTransform(ds, gt) == CE_None) {
    // Written as negated comparisons so that NaN is refused along with zero and the wrong sign.
    if (!(gt[1] > 0) || !(gt[5] < 0)) return "its header gives its posts no spacing";
    // A geotransform gives the outer corner of the first cell, and a post sits in a cell's middle,
    // hence the half steps. A cell reaching the north pole with posts 1/120 degree apart has its
    // corner at 90 + 1/240 while its first post is at 90, so a test of corners would refuse good
    // data.
    const double first = gt[3] + 0.5 * gt[5], last = gt[3] + (double(rows) - 0.5) * gt[5];
    // In degrees; it absorbs the rounding of the half steps for posts that lie exactly on a limit.
    constexpr double tolerance = 1e-9;
    if (std::max(first, last) > 90 + tolerance || std::min(first, last) < -90 - tolerance)
      return "its posts lie beyond a pole";
    // The same shift from corner to post as for the latitudes: the outermost posts may lie on 180
    // degrees, though their cells reach half a step beyond.
    const double west = gt[0] + 0.5 * gt[1], east = gt[0] + (double(columns) - 0.5) * gt[1];
    if (west < -180 - tolerance || east > 180 + tolerance) return "its posts lie beyond 180 degrees of longitude";
  }
  return std::string();
}

}  // namespace

HRESULT OpenRasterFile(const std::string& rawPath, std::shared_ptr<RasterFile>* out, const char* const* folderNames,
                       bool resolvedFolder) {
  RasterSetup();
  if (!PlainRasterPath(rawPath))
    return Fail(E_INVALIDARG, "Raster '" + rawPath + "': only paths of local files are opened");
  // Whichever call fills this last describes the file itself and not a link to it: lstat counts
  // only for a regular file, and otherwise stat overwrites it. DtedDamage relies on st_size being
  // the raster's.
  struct stat st;
  // A file that is no link in a resolved folder has its full path already.
  const bool resolved = resolvedFolder && ::lstat(rawPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!resolved && (::stat(rawPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "Raster '" + rawPath + "' does not exist");
  QuietGdal quiet;
  // The resolved path names the file from here on, so a raster reached through a link finds the
  // statistics stored under its real path.
  std::string path = resolved ? rawPath : FullPath(rawPath);
  // The names are those of the folder the path ends up in.
  if (FolderOf(path) != FolderOf(rawPath)) folderNames = nullptr;
  // Damaged posts of an elevation cell show only in its columns' checksums,
  // which GDAL checks, on every read, when the cell was opened so: statistics
  // are never computed from them.
  GDALDatasetH ds = [&] {
    // The setter restores the former value when it is destroyed, so the option covers just the
    // open inside this lambda.
    CPLConfigOptionSetter checksums("DTED_VERIFY_CHECKSUM", "YES", false);
    // The last argument lists the files beside the raster so that GDAL need not read the folder;
    // with null it looks for itself.
    return GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, folderNames);
  }();
  if (!ds) {
    std::string why = GdalError();
    return Fail(VESK_E_GDB_NOT_A_RASTER, "'" + path + "' cannot be read as a raster" + (why.empty() ? "" : ": " + why));
  }
  const std::string damaged = DtedDamage(ds, st);
  if (!damaged.empty()) {
    // No RasterFile owns the dataset yet, so it is closed by hand. Once file->ds is set, the
    // destructor does it.
    GDALClose(ds);
    return Fail(VESK_E_GDB_NOT_A_RASTER, "'" + path + "' cannot be read as a raster: " + damaged);
  }
  auto file = std::make_shared<RasterFile>();
  file->path = path;
  file->ds = ds;
  {
    std::lock_guard<std::mutex> g(g_folderStatsMutex);
    // Figures computed earlier in this process for the same path are copied in. The copy is not
    // linked to the map. The new file's own mutex is not needed, as no other thread can see the
    // file yet.
    auto it = FolderStats().find(path);
    if (it != FolderStats().end()) file->stats = it->second;
  }
  *out = file;
  return S_OK;
}

// The dataset shares ownership of `file`, which must not be null, as its methods use it untested.
HRESULT MakeRasterDataset(const std::shared_ptr<RasterFile>& file, IRasterDataset** out) {
  CComObject<CoRasterDataset>* d;
  HRESULT hr = NewObject(&d);
  if (FAILED(hr)) return hr;
  d->m_file = file;
  *out = d;
  return S_OK;
}

// Works for bands as well as datasets, as both offer the private interface. Null or an object
// without that interface gives a null pointer, which callers must test.
std::shared_ptr<RasterFile> RasterFileOf(IUnknown* dataset) {
  CComQIPtr<IGdbRasterPrivate> p(dataset);
  return p ? p->File() : nullptr;
}

bool RasterExtent(RasterFile& file, OGREnvelope* env, OGRSpatialReferenceH* srs) {
  // Takes the file's mutex, so callers must not hold it.
  std::lock_guard<std::mutex> g(file.mutex);
  *srs = nullptr;
  double gt[6];
  // On false, `env` is left untouched and `srs` is null, even where the raster does name a
  // coordinate system.
  if (GDALGetGeoTransform(file.ds, gt) != CE_None) return false;
  double xs = GDALGetRasterXSize(file.ds), ys = GDALGetRasterYSize(file.ds);
  // All four corners are needed because gt[2] and gt[4] may turn the raster, and then opposite
  // corners do not bound it. For an unturned raster of 3 by 2 cells with origin (100, 500) and
  // steps of 10 and -10, the result is x 100 to 130 and y 480 to 500.
  double cx[4] = {0, xs, 0, xs}, cy[4] = {0, 0, ys, ys};
  for (int i = 0; i < 4; ++i) {
    double x = gt[0] + cx[i] * gt[1] + cy[i] * gt[2];
    double y = gt[3] + cx[i] * gt[4] + cy[i] * gt[5];
    if (i == 0 || x < env->MinX) env->MinX = x;
    if (i == 0 || x > env->MaxX) env->MaxX = x;
    if (i == 0 || y < env->MinY) env->MinY = y;
    if (i == 0 || y > env->MaxY) env->MaxY = y;
  }
  OGRSpatialReferenceH s = GDALGetSpatialRef(file.ds);
  // GDAL's object belongs to the dataset, so a clone is returned, which the caller must release.
  // `srs` stays null when the raster has none.
  if (s) *srs = OSRClone(s);
  return true;
}

std::string StatsToText(const std::map<int, BandStats>& stats) {
  std::ostringstream o;
  // 17 significant digits are enough for a double to be read back as exactly the same value.
  o.precision(17);
  // Bands come in ascending order, counted from 0, and those without valid figures are left out.
  // Band 0 with 1, 9, 5 and 2.5 is written as "0 1 9 5 2.5;", the form StatsFromText reads.
  for (const auto& [band, s] : stats)
    if (s.valid) o << band << ' ' << s.min << ' ' << s.max << ' ' << s.mean << ' ' << s.stddev << ';';
  return o.str();
}

// The reverse of StatsToText. Empty text gives an empty map.
std::map<int, BandStats> StatsFromText(const std::string& text) {
  std::map<int, BandStats> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    std::istringstream one(item);
    int band;
    BandStats s;
    // An item needs all five numbers, otherwise it is skipped and the rest are still read: "0 1 9
    // 5 2.5;1 3;" gives band 0 alone. If a band appears twice, the later item wins.
    if (one >> band >> s.min >> s.max >> s.mean >> s.stddev) {
      s.valid = true;
      out[band] = s;
    }
  }
  return out;
}

// These are the classes that clients create by CLSID. Datasets, bands and folder workspaces have
// none and come from the functions above.
void AddRasterEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_RasterWorkspaceFactory, CoRasterWorkspaceFactory);
  OX_GDB_ENTRY(CLSID_RasterStatistics, CoRasterStatistics);
  OX_GDB_ENTRY(CLSID_RasterValue, CoRasterValue);
  OX_GDB_ENTRY(CLSID_RasterStorageDef, CoRasterStorageDef);
}

}  // namespace gdb
