// oxmap: draws layers into a PNG through the platform's display.
//
//   oxmap [--extent XMIN YMIN XMAX YMAX] [--size W H] [--srs CODE] [--record FILE.jsonl]
//         -o OUT.png LAYER...
//
// A layer is a shapefile (path/to/name.shp). Layers are drawn in the order
// given, each in the geography and then the selection phase. Without
// --extent the map shows all layers; without --srs it takes the first
// layer's system. Exit status: 0 done, 1 a server failed (its description on
// stderr), 2 bad arguments.
#include <atlbase.h>

#include <zembra/carto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

CComModule _Module;

namespace {

const char kUsage[] =
    "usage: oxmap [--extent XMIN YMIN XMAX YMAX] [--size W H] [--srs CODE] [--record FILE.jsonl] -o OUT.png "
    "LAYER...\n";

[[noreturn]] void BadInput(const std::string& reason) {
  std::fprintf(stderr, "oxmap: %s\n%s", reason.c_str(), kUsage);
  std::exit(2);
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

[[noreturn]] void ServerFailed(const std::string& what, HRESULT hr) {
  std::string description;
  CComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    CComBSTR d;
    if (SUCCEEDED(info->GetDescription(&d))) description = Narrow(d.m_str);
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  std::fprintf(stderr, "oxmap: %s failed (%s)%s%s\n", what.c_str(), code, description.empty() ? "" : ": ",
               description.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) ServerFailed(what, hr);
}

double Number(const char* text, const char* what) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0') BadInput(std::string("not a number for ") + what + ": " + text);
  return v;
}

// A feature layer over a shapefile.
CComPtr<ILayer> OpenLayer(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file.size() < 5 || file.compare(file.size() - 4, 4, ".shp") != 0) {
    BadInput("a layer must be a shapefile (.shp): " + path);
  }
  std::string name = file.substr(0, file.size() - 4);
  CComPtr<IWorkspaceFactory> factory;
  Check(factory.CoCreateInstance(CLSID_ShapefileWorkspaceFactory), "creating the shapefile workspace factory");
  CComPtr<IWorkspace> ws;
  Check(factory->OpenFromFile(CComBSTR(Wide(folder).c_str()), nullptr, &ws), "opening " + folder);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  if (!fws) ServerFailed("opening " + folder + " for features", E_NOINTERFACE);
  CComPtr<IFeatureClass> fc;
  Check(fws->OpenFeatureClass(CComBSTR(Wide(name).c_str()), &fc), "opening " + path);
  CComPtr<IFeatureLayer> layer;
  Check(layer.CoCreateInstance(CLSID_FeatureLayer), "creating a feature layer");
  Check(layer->putref_FeatureClass(fc), "setting up the layer of " + path);
  return CComQIPtr<ILayer>(layer);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> layers;
  std::string out, record;
  bool hasExtent = false, hasSrs = false;
  double extent[4] = {0, 0, 0, 0};
  long width = 800, height = 600, srs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) BadInput(a + " needs " + std::to_string(n) + " value(s)");
    };
    if (a == "--extent") {
      need(4);
      for (double& e : extent) e = Number(argv[++i], "--extent");
      if (!(extent[2] > extent[0]) || !(extent[3] > extent[1])) BadInput("the extent must have a width and a height");
      hasExtent = true;
    } else if (a == "--size") {
      need(2);
      width = long(Number(argv[++i], "--size"));
      height = long(Number(argv[++i], "--size"));
      if (width <= 0 || height <= 0 || width > 20000 || height > 20000) BadInput("the size must be 1 to 20000 pixels");
    } else if (a == "--srs") {
      need(1);
      srs = long(Number(argv[++i], "--srs"));
      hasSrs = true;
    } else if (a == "--record") {
      need(1);
      record = argv[++i];
    } else if (a == "-o") {
      need(1);
      out = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      BadInput("unknown option " + a);
    } else {
      layers.push_back(a);
    }
  }
  if (out.empty()) BadInput("no output file (-o OUT.png)");
  if (layers.empty()) BadInput("no layer to draw");

  if (FAILED(CoInitialize(nullptr))) return 1;
  int status = 0;
  {
    std::vector<CComPtr<ILayer>> opened;
    for (const auto& path : layers) opened.push_back(OpenLayer(path));

    CComPtr<ISpatialReference> sr;
    if (hasSrs) {
      CComPtr<ISpatialReferenceFactory> f;
      Check(f.CoCreateInstance(CLSID_SpatialReferenceEnvironment), "creating the spatial reference environment");
      Check(f->CreateSpatialReference(LONG(srs), &sr), "making the system " + std::to_string(srs));
    } else {
      CComQIPtr<IGeoDataset> g(opened.front());
      if (g) g->get_SpatialReference(&sr);
    }
    CComPtr<IEnvelope> bounds;
    Check(bounds.CoCreateInstance(CLSID_Envelope), "creating an envelope");
    if (hasExtent) {
      bounds->PutCoords(extent[0], extent[1], extent[2], extent[3]);
    } else {
      bool any = false;
      for (auto& l : opened) {
        CComPtr<IEnvelope> e;
        if (FAILED(l->get_AreaOfInterest(&e)) || !e) continue;
        if (sr) e->Project(sr);
        if (!any) {
          double x0, y0, x1, y1;
          e->QueryCoords(&x0, &y0, &x1, &y1);
          bounds->PutCoords(x0, y0, x1, y1);
          any = true;
        } else {
          bounds->Union(e);
        }
      }
      if (!any) BadInput("the layers have no extent; give --extent");
      double w = 0, h = 0;
      bounds->get_Width(&w);
      bounds->get_Height(&h);
      // A margin, and room for a single point.
      bounds->Expand(w > 0 ? w * 0.05 : 1, h > 0 ? h * 0.05 : 1, VARIANT_FALSE);
    }
    CComPtr<IDisplayTransformation> t;
    Check(t.CoCreateInstance(CLSID_DisplayTransformation), "creating the display transformation");
    Check(t->PutDeviceFrame(LONG(width), LONG(height)), "setting the size");
    Check(t->put_VisibleBounds(bounds), "setting the extent");
    if (sr) t->putref_SpatialReference(sr);
    CComPtr<IDisplay> d;
    Check(d.CoCreateInstance(CLSID_Display), "creating the display");
    d->putref_DisplayTransformation(t);
    OLE_HANDLE h = 0;
    d->get_hDC(&h);
    d->StartDrawing(h, 0);
    for (auto& l : opened) {
      if (sr) l->putref_SpatialReference(sr);
      Check(l->Draw(veskDPGeography, d, nullptr), "drawing a layer");
      Check(l->Draw(veskDPSelection, d, nullptr), "drawing a layer's selection");
    }
    d->FinishDrawing();
    CComQIPtr<IDisplayImage> img(d);
    Check(img->SaveAsPNG(CComBSTR(Wide(out).c_str())), "writing " + out);
    if (!record.empty()) {
      CComQIPtr<IDisplayRecorder> rec(d);
      Check(rec->SaveRecords(CComBSTR(Wide(record).c_str())), "writing " + record);
    }
    std::printf("%s\n", out.c_str());
  }
  CoUninitialize();
  return status;
}
