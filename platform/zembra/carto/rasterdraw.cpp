// The raster painter: the part of a raster in view is read with GDAL at the
// display's cell size (a raster in another system through a warped virtual
// raster), coloured by the renderer's settings, recorded and painted.
#include "rasterdraw.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "colors.h"
#include "display.h"

namespace vcarto {

namespace {

struct GdalCloser {
  void operator()(void* ds) const {
    if (ds) GDALClose(static_cast<GDALDatasetH>(ds));
  }
};
using GdalPtr = std::unique_ptr<void, GdalCloser>;

void EnsureGdal() {
  static bool done = [] {
    GDALAllRegister();
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    return true;
  }();
  (void)done;
}

std::string RgbJson(LONG rgb) {
  return "[" + std::to_string(rgb & 0xFF) + "," + std::to_string((rgb >> 8) & 0xFF) + "," +
         std::to_string((rgb >> 16) & 0xFF) + "]";
}

uint32_t Argb(LONG rgb) {
  const auto r = uint32_t(rgb & 0xFF), g = uint32_t((rgb >> 8) & 0xFF), b = uint32_t((rgb >> 16) & 0xFF);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The stored statistics of a band of a dataset, when it has them.
bool StoredStatistics(IUnknown* raster, LONG band, double* mn, double* mx, double* mean, double* sd) {
  CComQIPtr<IRasterBandCollection> bands(raster);
  CComPtr<IRasterBand> b;
  if (!bands || FAILED(bands->Item(band, &b)) || !b) return false;
  VARIANT_BOOL has = VARIANT_FALSE;
  CComPtr<IRasterStatistics> st;
  if (FAILED(b->HasStatistics(&has)) || !has || FAILED(b->get_Statistics(&st)) || !st) return false;
  return SUCCEEDED(st->get_Minimum(mn)) && SUCCEEDED(st->get_Maximum(mx)) && SUCCEEDED(st->get_Mean(mean)) &&
         SUCCEEDED(st->get_StandardDeviation(sd));
}

// The display's system as well-known text (empty when it has none).
std::string DisplayWkt(IDisplayTransformation* t) {
  CComPtr<ISpatialReference> sr;
  if (FAILED(t->get_SpatialReference(&sr)) || !sr) return {};
  CComBSTR wkt;
  if (FAILED(sr->get_WKT(&wkt))) return {};
  return Utf8(FromBSTR(wkt));
}

bool SameSystem(GDALDatasetH ds, const std::string& wkt) {
  OGRSpatialReferenceH own = GDALGetSpatialRef(ds);
  if (!own || wkt.empty()) return true;  // nothing to warp from or to
  OGRSpatialReferenceH other = OSRNewSpatialReference(nullptr);
  bool same = true;
  if (OSRSetFromUserInput(other, wkt.c_str()) == OGRERR_NONE) same = OSRIsSame(own, other) != 0;
  OSRDestroySpatialReference(other);
  return same;
}

// A virtual raster of ds warped into wkt (north up), with an alpha band
// marking the cells the source covers.
GdalPtr Warped(GDALDatasetH ds, const std::string& wkt, rstResamplingTypes rs) {
  const char* alg = rs == RSP_BilinearInterpolation ? "bilinear"
                    : rs == RSP_CubicConvolution    ? "cubic"
                    : rs == RSP_Majority            ? "mode"
                                                    : "near";
  std::vector<std::string> args = {"-of", "VRT", "-r", alg, "-dstalpha"};
  if (!wkt.empty()) {
    args.push_back("-t_srs");
    args.push_back(wkt);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALWarpAppOptions* opts = GDALWarpAppOptionsNew(argv.data(), nullptr);
  if (!opts) return nullptr;
  GDALDatasetH src[1] = {ds};
  int usageError = 0;
  GDALDatasetH out = GDALWarp("", nullptr, 1, src, opts, &usageError);
  GDALWarpAppOptionsFree(opts);
  return GdalPtr(out);
}

// GDAL's complaints while pixels are read, kept instead of printed: a driver
// may fail a block it cannot read, or complain of it and answer the read.
class ReadComplaints {
 public:
  ReadComplaints() { CPLPushErrorHandlerEx(&ReadComplaints::Heard, this); }
  ~ReadComplaints() { CPLPopErrorHandler(); }
  ReadComplaints(const ReadComplaints&) = delete;
  ReadComplaints& operator=(const ReadComplaints&) = delete;
  bool Any() const { return m_any; }
  const std::string& First() const { return m_first; }

 private:
  static void CPL_STDCALL Heard(CPLErr level, CPLErrorNum, const char* message) {
    auto* self = static_cast<ReadComplaints*>(CPLGetErrorHandlerUserData());
    if (!self || level < CE_Failure || self->m_any) return;
    self->m_any = true;
    self->m_first = message ? message : "";
    // Said on one line: some drivers break their messages.
    std::replace(self->m_first.begin(), self->m_first.end(), '\n', ' ');
  }
  bool m_any = false;
  std::string m_first;
};

// The raster as its holder knows it: the dataset's file, else where it is read.
std::wstring RasterNameOf(IUnknown* raster, const std::string& readPath) {
  CComBSTR name;
  if (CComQIPtr<IRasterDataset> ds{raster}; ds && SUCCEEDED(ds->get_CompleteName(&name)) && name.Length() > 0)
    return FromBSTR(name);
  return Wide(readPath);
}

}  // namespace

const char* ResamplingName(rstResamplingTypes t) {
  switch (t) {
    case RSP_NearestNeighbor: return "nearest";
    case RSP_BilinearInterpolation: return "bilinear";
    case RSP_CubicConvolution: return "cubic";
    case RSP_Majority: return "majority";
  }
  return "nearest";
}

std::vector<LONG> BuiltRampColors(IColorRamp* ramp) {
  std::vector<LONG> out = RampColors(ramp);
  if (out.empty() && ramp) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ramp->CreateRamp(&ok);
    out = RampColors(ramp);
  }
  return out;
}

HRESULT DrawRaster(IDisplay* display, IUnknown* raster, const RasterStyle& style) {
  if (!display || !raster) return E_POINTER;
  OLE_HANDLE h = 0;
  display->get_hDC(&h);
  CoDisplay* d = DisplayFromHandle(h);
  CComPtr<IDisplayTransformation> t;
  if (!d || display->get_DisplayTransformation(&t) != S_OK || !t)
    return ReportError(CLSID_RasterLayer, L"The display has no transformation to draw in.", E_POINTER);
  CComQIPtr<IRasterReadPath> rp(raster);
  CComBSTR pathB;
  if (!rp || FAILED(rp->get_ReadPath(&pathB)))
    return ReportError(CLSID_RasterLayer, L"The raster does not say where its data is.", E_INVALIDARG);
  const std::string path = Utf8(FromBSTR(pathB));
  // A raster whose pixels cannot be read is noted on the display, which is
  // how a host learns of it: the layers pass over it and draw the rest.
  auto unread = [&](const std::string& why) {
    const std::wstring name = RasterNameOf(raster, path);
    d->RasterUnread(name, Wide(why));
    return ReportError(CLSID_RasterLayer, L"Cannot read the raster " + name + (why.empty() ? L"" : L": " + Wide(why)),
                       E_FAIL);
  };
  EnsureGdal();
  // Damaged posts of an elevation cell show only in its columns' checksums,
  // which GDAL checks when asked: such a cell is not drawn as if whole.
  CPLConfigOptionSetter checksums("DTED_VERIFY_CHECKSUM", "YES", false);
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GdalPtr ds(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  CPLPopErrorHandler();
  if (!ds) return unread("");
  GDALDatasetH src = ds.get();
  const int bandCount = GDALGetRasterCount(src);
  if (bandCount <= 0 || style.band < 0 || style.band >= bandCount)
    return ReportError(CLSID_RasterLayer, L"The raster " + Wide(path) + L" has no band " + std::to_wstring(style.band),
                       E_INVALIDARG);

  // A raster in another system, or not north up, is read through a warped view.
  const std::string wkt = DisplayWkt(t);
  double gt[6];
  bool hasGt = GDALGetGeoTransform(src, gt) == CE_None;
  GdalPtr warped;
  if (!SameSystem(src, wkt) || (hasGt && (gt[2] != 0 || gt[4] != 0))) {
    warped = Warped(src, SameSystem(src, wkt) ? std::string() : wkt, style.resampling);
    if (!warped) return ReportError(CLSID_RasterLayer, L"Cannot warp the raster " + Wide(path), E_FAIL);
    src = warped.get();
    hasGt = GDALGetGeoTransform(src, gt) == CE_None;
  }
  if (!hasGt || gt[1] == 0 || gt[5] == 0)
    return ReportError(CLSID_RasterLayer, L"The raster " + Wide(path) + L" has no georeferencing", E_FAIL);
  const int W = GDALGetRasterXSize(src), H = GDALGetRasterYSize(src);

  // The part in view, in map units, then in whole device pixels.
  CComPtr<IEnvelope> fitted;
  HRESULT hr = t->get_FittedBounds(&fitted);
  if (FAILED(hr)) return hr;
  double fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
  fitted->QueryCoords(&fx0, &fy0, &fx1, &fy1);
  const double rx0 = std::min(gt[0], gt[0] + W * gt[1]), rx1 = std::max(gt[0], gt[0] + W * gt[1]);
  const double ry0 = std::min(gt[3], gt[3] + H * gt[5]), ry1 = std::max(gt[3], gt[3] + H * gt[5]);
  const double ix0 = std::max(fx0, rx0), ix1 = std::min(fx1, rx1), iy0 = std::max(fy0, ry0), iy1 = std::min(fy1, ry1);
  if (!(ix1 > ix0) || !(iy1 > iy0)) return S_FALSE;
  LONG frameW = 0, frameH = 0;
  t->QueryDeviceFrame(&frameW, &frameH);
  WKSPoint corners[2] = {{ix0, iy1}, {ix1, iy0}};
  t->TransformPoints(veskTransformForward, 2, corners);
  // Pixels whose centres lie inside.
  const int px0 = std::max(0, int(std::ceil(corners[0].X - 0.5)));
  const int py0 = std::max(0, int(std::ceil(corners[0].Y - 0.5)));
  const int px1 = std::min(int(frameW), int(std::floor(corners[1].X - 0.5)) + 1);
  const int py1 = std::min(int(frameH), int(std::floor(corners[1].Y - 0.5)) + 1);
  if (px1 <= px0 || py1 <= py0) return S_FALSE;
  const int bw = px1 - px0, bh = py1 - py0;
  WKSPoint edges[2] = {{double(px0), double(py0)}, {double(px1), double(py1)}};
  t->TransformPoints(veskTransformReverse, 2, edges);
  // The same area in source cells (fractional).
  auto clampX = [&](double v) { return std::clamp(v, 0.0, double(W)); };
  auto clampY = [&](double v) { return std::clamp(v, 0.0, double(H)); };
  double sx0 = clampX((edges[0].X - gt[0]) / gt[1]), sx1 = clampX((edges[1].X - gt[0]) / gt[1]);
  double sy0 = clampY((edges[0].Y - gt[3]) / gt[5]), sy1 = clampY((edges[1].Y - gt[3]) / gt[5]);
  if (sx0 > sx1) std::swap(sx0, sx1);
  if (sy0 > sy1) std::swap(sy0, sy1);
  if (!(sx1 > sx0) || !(sy1 > sy0)) return S_FALSE;
  const int nx0 = int(std::floor(sx0)), ny0 = int(std::floor(sy0));
  const int nx1 = std::min(W, int(std::ceil(sx1))), ny1 = std::min(H, int(std::ceil(sy1)));
  GDALRasterIOExtraArg arg;
  INIT_RASTERIO_EXTRA_ARG(arg);
  arg.eResampleAlg = style.resampling == RSP_BilinearInterpolation ? GRIORA_Bilinear
                     : style.resampling == RSP_CubicConvolution    ? GRIORA_Cubic
                     : style.resampling == RSP_Majority            ? GRIORA_Mode
                                                                   : GRIORA_NearestNeighbour;
  arg.bFloatingPointWindowValidity = TRUE;
  arg.dfXOff = sx0;
  arg.dfYOff = sy0;
  arg.dfXSize = sx1 - sx0;
  arg.dfYSize = sy1 - sy0;
  const size_t cells = size_t(bw) * size_t(bh);
  ReadComplaints complaints;
  auto read = [&](GDALRasterBandH b, GDALDataType type, void* buf) {
    return GDALRasterIOEx(b, GF_Read, nx0, ny0, nx1 - nx0, ny1 - ny0, buf, bw, bh, type, 0, 0, &arg) == CE_None;
  };

  // Cells the raster covers: the alpha band of a warped view and the band's
  // own mask (its no-data value). GDAL takes a warped view's alpha band for
  // the mask only over 8-bit data, so the alpha band is read here itself: a
  // 16-bit cell would otherwise be painted over its whole bounding box.
  GDALRasterBandH first = GDALGetRasterBand(src, int(style.kind == RasterKind::RGB ? 1 : style.band + 1));
  std::vector<uint8_t> valid(cells, 255);
  GDALRasterIOExtraArg near = arg;
  near.eResampleAlg = GRIORA_NearestNeighbour;
  auto andMask = [&](GDALRasterBandH b) {
    std::vector<uint8_t> more(cells, 0);
    if (GDALRasterIOEx(b, GF_Read, nx0, ny0, nx1 - nx0, ny1 - ny0, more.data(), bw, bh, GDT_Byte, 0, 0, &near) !=
        CE_None)
      return false;
    for (size_t i = 0; i < cells; ++i)
      if (!more[i]) valid[i] = 0;
    return true;
  };
  GDALRasterBandH alpha = warped ? GDALGetRasterBand(src, GDALGetRasterCount(src)) : nullptr;
  if (alpha && GDALGetRasterColorInterpretation(alpha) != GCI_AlphaBand) alpha = nullptr;
  const int maskFlags = GDALGetMaskFlags(first);
  if (alpha && !andMask(alpha)) return unread(complaints.First());
  if (!(maskFlags & GMF_ALL_VALID) && !(alpha && (maskFlags & GMF_ALPHA)) && !andMask(GDALGetMaskBand(first)))
    return unread(complaints.First());

  std::vector<uint32_t> argb(cells, 0);
  std::vector<double> values;                   // stretch and colour map: the band's values
  std::vector<std::array<uint8_t, 3>> rgbVals;  // RGB: the three bands
  std::string fields = "\"source\":" + JsonString(path) + ",\"renderer\":" + JsonString(style.renderer) +
                       ",\"band\":" + std::to_string(style.band) + ",\"resampling\":\"" +
                       ResamplingName(style.resampling) + "\",\"warped\":" + (warped ? "true" : "false");
  if (style.kind == RasterKind::RGB) {
    rgbVals.resize(cells);
    std::vector<uint8_t> chan(cells);
    for (int c = 0; c < 3; ++c) {
      if (!read(GDALGetRasterBand(src, std::min(c + 1, bandCount)), GDT_Byte, chan.data()))
        return unread(complaints.First());
      for (size_t i = 0; i < cells; ++i) rgbVals[i][size_t(c)] = chan[i];
    }
    for (size_t i = 0; i < cells; ++i)
      if (valid[i]) argb[i] = Argb(LONG(rgbVals[i][0]) | (LONG(rgbVals[i][1]) << 8) | (LONG(rgbVals[i][2]) << 16));
  } else {
    values.resize(cells);
    GDALRasterBandH band = GDALGetRasterBand(src, int(style.band + 1));
    if (!read(band, GDT_Float64, values.data())) return unread(complaints.First());
    if (style.kind == RasterKind::Colormap) {
      GDALColorTableH table = GDALGetRasterColorTable(band);
      const int entries = table ? GDALGetColorEntryCount(table) : 0;
      for (size_t i = 0; i < cells; ++i) {
        const double v = values[i];
        if (!valid[i] || !(v >= 0) || v >= entries) continue;
        const GDALColorEntry* e = GDALGetColorEntry(table, int(v));
        if (e && e->c4 > 0) argb[i] = Argb(LONG(e->c1) | (LONG(e->c2) << 8) | (LONG(e->c3) << 16));
      }
    } else {
      // The stretch's ends: custom, the stored statistics, or the cells in view.
      double mn = 0, mx = 0, mean = 0, sd = 0;
      std::string from;
      if (style.useCustom) {
        mn = style.customMin;
        mx = style.customMax;
        from = "custom";
      } else if (style.statsType != 0 && StoredStatistics(raster, style.band, &mn, &mx, &mean, &sd)) {
        from = "statistics";
        if (style.stretchType == 3 && sd > 0) {
          mn = std::max(mn, mean - 2 * sd);
          mx = std::min(mx, mean + 2 * sd);
        }
      } else {
        bool any = false;
        for (size_t i = 0; i < cells; ++i) {
          if (!valid[i] || !std::isfinite(values[i])) continue;
          mn = any ? std::min(mn, values[i]) : values[i];
          mx = any ? std::max(mx, values[i]) : values[i];
          any = true;
        }
        from = "view";
      }
      std::vector<LONG> colors = style.colors;
      if (colors.empty())
        for (LONG g = 0; g < 256; ++g) colors.push_back(g | (g << 8) | (g << 16));
      const double n = double(colors.size());
      for (size_t i = 0; i < cells; ++i) {
        if (!valid[i] || !std::isfinite(values[i])) continue;  // no colour for a value that is no number
        const double f = mx > mn ? (values[i] - mn) / (mx - mn) : 0.0;
        const double at = std::clamp(std::round(f * (n - 1)), 0.0, n - 1);
        argb[i] = Argb(colors[size_t(at)]);
      }
      fields += ",\"stretch\":{\"type\":" + std::to_string(style.stretchType) +
                ",\"statsType\":" + std::to_string(style.statsType) +
                ",\"custom\":" + (style.useCustom ? "true" : "false") + ",\"from\":\"" + from +
                "\",\"min\":" + JsonNumber(mn) + ",\"max\":" + JsonNumber(mx) +
                "},\"ramp\":{\"size\":" + std::to_string(colors.size()) + ",\"first\":" + RgbJson(colors.front()) +
                ",\"last\":" + RgbJson(colors.back()) + ",\"scheme\":" + JsonString(Utf8(style.scheme)) + "}";
    }
  }
  // Pixels GDAL complained of are no picture of the data.
  if (complaints.Any()) return unread(complaints.First());
  // A few pixels with the value read and the colour given, for checks without images.
  std::string samples;
  const int at[5][2] = {
      {bw / 2, bh / 2}, {bw / 4, bh / 4}, {3 * bw / 4, bh / 4}, {bw / 4, 3 * bh / 4}, {3 * bw / 4, 3 * bh / 4}};
  for (const auto& p : at) {
    const size_t i = size_t(p[1]) * size_t(bw) + size_t(p[0]);
    std::string value = rgbVals.empty() ? JsonNumber(values[i])
                                        : "[" + std::to_string(rgbVals[i][0]) + "," + std::to_string(rgbVals[i][1]) +
                                              "," + std::to_string(rgbVals[i][2]) + "]";
    const uint32_t px = argb[i];
    const LONG rgb = LONG(((px >> 16) & 0xFF) | (((px >> 8) & 0xFF) << 8) | ((px & 0xFF) << 16));
    samples += std::string(samples.empty() ? "" : ",") + "{\"x\":" + std::to_string(px0 + p[0]) +
               ",\"y\":" + std::to_string(py0 + p[1]) + ",\"value\":" + (valid[i] ? value : "null") +
               ",\"rgb\":" + (px ? RgbJson(rgb) : "null") + "}";
  }
  fields += ",\"window\":[" + JsonNumber(sx0) + "," + JsonNumber(sy0) + "," + JsonNumber(sx1 - sx0) + "," +
            JsonNumber(sy1 - sy0) + "],\"destination\":[" + std::to_string(px0) + "," + std::to_string(py0) + "," +
            std::to_string(bw) + "," + std::to_string(bh) + "],\"samples\":[" + samples + "]";
  return d->DrawImage(fields, px0, py0, bw, bh, argb);
}

}  // namespace vcarto
