// oxmap: draws layers and graphic elements into a PNG through the platform's display.
//
//   oxmap [--extent XMIN YMIN XMAX YMAX] [--size W H] [--srs CODE] [--scale N]
//         [--record FILE.jsonl] [--save-layer FILE.lyr] [--max-rasters N]
//         [-o OUT.png] ITEM...
//
// An item is a layer or an element:
//   PATH                  a feature class: folder/name.shp, data.gpkg/name,
//                         data.gdb/name (or a container holding just one),
//                         team.conn/name (a class in the PostgreSQL database
//                         of a connection file), or a saved layer file (.lyr)
//   PROGID=PATH           a layer of that class over the data at PATH (a raster
//                         layer class over a raster file: veskCarto.RasterLayer=cell.dt1;
//                         a raster catalog: veskCarto.GdbRasterCatalogLayer=data.gpkg/dted;
//                         a DTED or RPF layer set up on its catalog table, its
//                         elevation or rasters shown: OXLayer.OXDtedLayer=data.gpkg/dted_cells;
//                         a VPF layer bound to its catalog with every coverage
//                         shown: OXLayer.OXVectorLayer=data.gpkg/vpf_libraries)
//   --renderer PROGID     the renderer of the layer item that follows (for a VPF
//                         layer only the GeoSym renderer, which it makes itself)
//   --datasets "A;B"      the datasets the catalog layer that follows shows
//                         (DTED levels "DTED Level 0", RPF products), instead
//                         of the ones it picks when set up
//   --footprints none|selected|all  which footprints the layer that follows
//                         outlines (a catalog layer's rows, a VPF layer's
//                         libraries and tiles)
//   --element FILE        a saved graphic element
// Items are drawn in the order given. Without --extent the map shows all
// items; without --srs it takes the first layer's system (a layer without one,
// such as a VPF layer, gives its catalog's); --scale keeps the centre and shows
// that scale as the display reckons it in the map's system (in degrees, true
// along the parallel through the centre). --save-layer
// writes the layers (several as one group) to a file that a later run reads as
// an item; a layer file whose data has moved is a failure naming what is
// missing. A raster catalog layer (DTED, managed RPF) draws at most
// --max-rasters rasters at once (100 unless given; a layer file's own limit
// unless given), only their outlines above that; a referenced RPF layer draws
// at most 100 frames at once, its own limit; what a catalog layer
// leaves out (rasters above the limit, files that cannot be opened, pixels
// that cannot be read) is said on stderr. Exit status: 0 done, 1 a server
// failed (its description on stderr) or nothing of a layer could be drawn,
// 2 bad arguments.
#include <atlbase.h>

#include <Halvorn.h>
#include <oxrt/atomic_file.h>
#include <oxrt/input_file.h>
#include <zembra/carto.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include "host_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

CComModule _Module;

namespace {

const char kUsage[] =
    "usage: oxmap [--extent XMIN YMIN XMAX YMAX] [--size W H] [--srs CODE] [--scale N] [--record FILE.jsonl]\n"
    "             [--save-layer FILE.lyr] [--max-rasters N] [-o OUT.png] ITEM...\n"
    "  ITEM: PATH (folder/name.shp, data.gpkg/name, data.gdb/name, team.conn/name, file.lyr) | PROGID=PATH\n"
    "        | --renderer PROGID PATH | --datasets \"A;B\" PROGID=PATH | --footprints none|selected|all PROGID=PATH\n"
    "        | --element FILE\n";

const char kOptions[] =
    "  -o OUT.png                the picture to write\n"
    "  --size W H                its width and height in pixels, 1 to 20000 (800 600)\n"
    "  --srs CODE                the map's spatial reference code (the first layer's system)\n"
    "  --extent XMIN YMIN XMAX YMAX  the view, in the map's system (every item, with a margin)\n"
    "  --scale N                 show 1:N about the view's centre (in degrees: along its parallel)\n"
    "  --record FILE.jsonl       also write every drawing call, one JSON object a line\n"
    "  --save-layer FILE.lyr     write the layers (several as one group) to a layer file\n"
    "  --max-rasters N           the most rasters a DTED or managed RPF catalog layer draws at once (100),\n"
    "                            also one read from a layer file; a referenced RPF layer draws at most 100\n"
    "                            frames at once whatever it is\n"
    "  --renderer PROGID         the renderer of the layer that follows\n"
    "  --datasets \"A;B\"          the DTED levels or RPF products the catalog layer that follows shows\n"
    "  --footprints none|selected|all  the outlines the layer that follows draws\n"
    "  --element FILE            a graphic element written by oxelement\n"
    "  -h, --help                this text\n"
    "An output that names a file the map reads, or another output's file, is refused.\n"
    "Exit status: 0 done, 1 a server failed or nothing of a layer could be drawn, 2 bad arguments.\n";

using oxhost::BadInput;
using oxhost::Check;
using oxhost::Narrow;
using oxhost::Number;
using oxhost::ServerFailed;
using oxhost::Wide;

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The class a ProgID names; a name nobody registered is a bad argument.
CLSID ClassOf(const std::string& progId) {
  CLSID cls{};
  if (progId.empty() || FAILED(CLSIDFromProgID(Wide(progId).c_str(), &cls))) {
    BadInput("no class is registered as " + (progId.empty() ? std::string("''") : progId));
  }
  return cls;
}

// VPF layers none of whose data could be read: the run fails after drawing.
std::vector<std::string> g_nothingDrawn;

// The file at a path, by device and inode; false when there is none.
bool FileAt(const std::string& path, std::pair<dev_t, ino_t>* id) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return S_ISREG(st.st_mode);
}

// One thing to draw, in command-line order.
struct Item {
  std::string arg;         // the path or PROGID=PATH as given
  std::string renderer;    // --renderer before it
  std::string datasets;    // --datasets before it
  std::string footprints;  // --footprints before it
  bool element = false;    // --element FILE
  CComPtr<ILayer> layer;   // opened
  CComPtr<IElement> graphic;
};

// Layer and element files hold records of a few kilobytes; a group of many
// layers stays far below this.
constexpr uint64_t kMaxObjectFile = 64 * 1024 * 1024;

// A file's bytes as a stream positioned at its start: only a regular file of
// a bounded size, so a folder, a pipe or a device given is refused at once.
CComPtr<IStream> ReadFileStream(const std::string& path) {
  std::string bytes, why;
  if (!oxrt::ReadInputFile(path, kMaxObjectFile, &bytes, &why)) BadInput("cannot read " + path + ": " + why);
  CComPtr<IStream> s;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, &s), "making a stream");
  ULONG done = 0;
  if (!bytes.empty()) Check(s->Write(bytes.data(), ULONG(bytes.size()), &done), "reading " + path);
  LARGE_INTEGER zero{};
  Check(s->Seek(zero, STREAM_SEEK_SET, nullptr), "reading " + path);
  return s;
}

template <class T>
CComPtr<T> LoadObject(const std::string& path, REFIID iid, const char* kind) {
  CComPtr<IStream> s = ReadFileStream(path);
  CComPtr<T> obj;
  Check(OleLoadFromStream(s, iid, reinterpret_cast<void**>(&obj)), std::string("reading the ") + kind + " in " + path);
  return obj;
}

// A stream that lets the objects written to it save and load objects of their
// own, as the layer library's layers need, over the plain stream s.
CComPtr<IObjectStream> ObjectStreamOver(IStream* s) {
  CComPtr<IObjectStream> os;
  Check(os.CoCreateInstance(CLSID_ObjectStream), "making an object stream");
  Check(os->putref_Stream(s), "making an object stream");
  return os;
}

// "NAME in PATH" (or the file) of the data a layer could not reopen, when it keeps its name.
std::string MissingData(ILayer* layer) {
  if (CComQIPtr<IRasterLayer> raster{layer}) {
    CComBSTR file;
    raster->get_FilePath(&file);
    return Narrow(file.m_str);
  }
  CComQIPtr<IDataLayer> data(layer);
  CComPtr<IName> name;
  if (!data || FAILED(data->get_DataSourceName(&name)) || !name) return std::string();
  CComQIPtr<IDatasetName> dataset(name);
  CComBSTR text, path;
  CComPtr<IWorkspaceName> ws;
  if (dataset) {
    dataset->get_Name(&text);
    if (SUCCEEDED(dataset->get_WorkspaceName(&ws)) && ws) ws->get_PathName(&path);
  }
  return Narrow(text.m_str) + (path.Length() ? " in " + Narrow(path.m_str) : std::string());
}

// Each piece of data the layer tree shows but could not find again.
void CollectMissing(ILayer* layer, std::vector<std::string>& missing) {
  VARIANT_BOOL valid = VARIANT_TRUE;
  if (SUCCEEDED(layer->get_Valid(&valid)) && valid == VARIANT_FALSE) {
    const std::string what = MissingData(layer);
    if (!what.empty()) missing.push_back(what);
  }
  CComQIPtr<ICompositeLayer> children(layer);
  LONG count = 0;
  if (children && SUCCEEDED(children->get_Count(&count))) {
    for (LONG i = 0; i < count; ++i) {
      CComPtr<ILayer> child;
      if (SUCCEEDED(children->get_Layer(i, &child)) && child) CollectMissing(child, missing);
    }
  }
}

// A layer file: the layer's class, then its own record, read through an
// object stream. A layer that loads but cannot find its data (S_FALSE, or a
// layer in it that is not valid) is a failure naming what is missing.
CComPtr<ILayer> LoadLayerFile(const std::string& path) {
  CComPtr<IObjectStream> s = ObjectStreamOver(ReadFileStream(path));
  const std::string what = "reading the layer in " + path;
  CLSID cls{};
  Check(ReadClassStm(s, &cls), what);
  CComPtr<IPersistStream> persist;
  Check(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, reinterpret_cast<void**>(&persist)),
        what);
  const HRESULT hr = persist->Load(s);
  Check(hr, what);
  CComQIPtr<ILayer> layer(persist);
  if (!layer) ServerFailed(what + " (it holds no layer)", E_NOINTERFACE);
  std::vector<std::string> missing;
  CollectMissing(layer, missing);
  if (hr == S_FALSE || !missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += "\n  cannot find " + m;
    std::fprintf(stderr, "oxmap: %s: the layer's data cannot be found (moved or deleted?)%s\n", path.c_str(),
                 list.empty() ? "" : list.c_str());
    std::exit(1);
  }
  return CComPtr<ILayer>(layer);
}

// Whether a leading part of the path is a connection file of a PostgreSQL
// database (file/NAME). One with a line the factory refuses (a password, an
// unknown key) is a failure saying which line and why.
bool InConnectionFile(const std::string& path) {
  CComPtr<IWorkspaceFactory> enterprise;
  if (FAILED(enterprise.CoCreateInstance(CLSID_PostgresWorkspaceFactory))) return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    struct stat st {};
    const std::string head = path.substr(0, slash);
    if (stat(head.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    CComPtr<IPropertySet> properties;
    const HRESULT hr = enterprise->ReadConnectionPropertiesFromFile(CComBSTR(Wide(head).c_str()), &properties);
    if (hr == E_INVALIDARG) ServerFailed("reading the connection file " + head, hr);
    return hr == S_OK;
  }
  return false;
}

// The feature class at a catalog path (a container with one class stands for it).
CComPtr<IFeatureClass> OpenFeatureClass(IGPUtilities* gp, const std::string& path) {
  std::string catalogPath = path;
  if (EndsWith(path, ".shp")) {
    // folder/name.shp: the shapefile workspace's name is the file's stem.
    catalogPath = path.find('/') == std::string::npos ? "./" + path : path;
  } else if (path.find(".gpkg") == std::string::npos && path.find(".gdb") == std::string::npos &&
             path.find(".sqlite") == std::string::npos && !InConnectionFile(path)) {
    BadInput(
        "not a layer (a shapefile, GeoPackage or file geodatabase class, a class in the database of a connection "
        "file, or a .lyr file): " +
        path);
  }
  CComPtr<IUnknown> dataset;
  HRESULT hr = gp->OpenDatasetFromLocation(CComBSTR(Wide(catalogPath).c_str()), &dataset);
  if (FAILED(hr)) ServerFailed("opening " + path, hr);
  if (hr != S_OK || !dataset) ServerFailed("opening " + path + " (no such data)", E_FAIL);
  CComQIPtr<IFeatureClass> fc(dataset);
  if (fc) return fc;
  CComQIPtr<IWorkspace> ws(dataset);
  if (ws) {
    // A container: its one feature class, or a request to name one.
    CComPtr<IEnumDatasetName> names;
    std::vector<std::string> found;
    if (SUCCEEDED(ws->get_DatasetNames(veskDTFeatureClass, &names)) && names) {
      CComPtr<IDatasetName> n;
      while (names->Next(&n) == S_OK && n) {
        CComBSTR text;
        n->get_Name(&text);
        found.push_back(Narrow(text.m_str));
        n.Release();
      }
    }
    if (found.size() == 1) return OpenFeatureClass(gp, path + "/" + found.front());
    std::string list;
    for (const auto& f : found) list += (list.empty() ? "" : ", ") + f;
    BadInput(path + " holds " + std::to_string(found.size()) + " feature classes; name one as " + path + "/NAME" +
             (list.empty() ? "" : " (" + list + ")"));
  }
  BadInput(path + " is not a feature class");
}

// A layer that sets itself up on a catalog table through its own interface I
// (Setup(ITable*, VARIANT_BOOL*)), then shows its rasters (show): false when
// it does not answer I.
template <class I, class Show>
bool SetupOnCatalog(ILayer* layer, IGPUtilities* gp, const std::string& head, const std::string& path, Show show) {
  CComQIPtr<I> own(layer);
  if (!own) return false;
  CComQIPtr<ITable> table(OpenFeatureClass(gp, path));
  if (!table) BadInput(path + " is not a catalog table");
  VARIANT_BOOL ok = VARIANT_FALSE;
  Check(own->Setup(table, &ok), "setting up the " + head + " on " + path);
  if (ok != VARIANT_TRUE) ServerFailed("setting up the " + head + " on " + path + " (not set up)", E_FAIL);
  Check(show(own.p), "showing the rasters of the " + head);
  return true;
}

// What a VPF catalog's "_features" rows name: the layer opens each class
// itself and draws nothing where it cannot, so the host tries them first and
// warns for each folder missing or library refused (the reason names the
// damaged table). False when no class of the catalog can be read.
bool CheckVpfData(IGPUtilities* gp, const std::string& path) {
  CComPtr<IUnknown> found;
  if (gp->OpenDatasetFromLocation(CComBSTR(Wide(path + "_features").c_str()), &found) != S_OK || !found) return true;
  CComQIPtr<ITable> table(found);
  if (!table) return true;
  LONG iPath = -1, iLibrary = -1, iCoverage = -1, iClass = -1;
  table->FindField(CComBSTR(L"PATH"), &iPath);
  table->FindField(CComBSTR(L"LIBRARY"), &iLibrary);
  table->FindField(CComBSTR(L"COVERAGE"), &iCoverage);
  table->FindField(CComBSTR(L"FEAT_CLS"), &iClass);
  if (iPath < 0 || iLibrary < 0 || iCoverage < 0 || iClass < 0) return true;
  CComPtr<ICursor> rows;
  if (FAILED(table->Search(nullptr, VARIANT_FALSE, &rows)) || !rows) return true;
  auto text = [](IRow* row, LONG i) {
    CComVariant v;
    row->get_Value(i, &v);
    return v.vt == VT_BSTR ? Narrow(v.bstrVal) : std::string();
  };
  CComPtr<IWorkspaceFactory> factory;
  Check(factory.CoCreateInstance(CLSID_VpfWorkspaceFactory), "creating the VPF workspace factory");
  std::map<std::string, CComPtr<IFeatureWorkspace>> workspaces;
  std::set<std::string> told;
  size_t readable = 0, classes = 0;
  CComPtr<IRow> row;
  while (rows->NextRow(&row) == S_OK && row) {
    const std::string folder = text(row, iPath), library = text(row, iLibrary);
    const std::string name = library + ":" + text(row, iCoverage) + ":" + text(row, iClass);
    row.Release();
    ++classes;
    auto [ws, fresh] = workspaces.try_emplace(folder);
    if (fresh) {
      CComPtr<IWorkspace> opened;
      if (SUCCEEDED(factory->OpenFromFile(CComBSTR(Wide(folder).c_str()), 0, &opened)) && opened)
        ws->second = CComQIPtr<IFeatureWorkspace>(opened);
      else
        std::fprintf(stderr, "oxmap: warning: %s: the data folder '%s' cannot be opened; its libraries are not drawn\n",
                     path.c_str(), folder.c_str());
    }
    if (!ws->second) continue;
    CComPtr<IFeatureClass> fc;
    const HRESULT hr = ws->second->OpenFeatureClass(CComBSTR(Wide(name).c_str()), &fc);
    if (SUCCEEDED(hr) && fc) {
      ++readable;
      continue;
    }
    const std::string why = oxhost::ErrorDescription();
    // A refused library refuses each of its classes for the same reason: said once.
    if (told.insert(folder + " " + library + " " + why).second)
      std::fprintf(stderr, "oxmap: warning: %s: %s is not drawn%s%s\n", path.c_str(), name.c_str(),
                   why.empty() ? "" : ": ", why.c_str());
  }
  return classes == 0 || readable > 0;
}

// A VPF layer of the layer library: bound to the catalog at PATH, every
// coverage shown, symbolised by GeoSym when that renderer was asked for.
// False when the layer is no VPF layer.
bool SetupVpfLayer(ILayer* layer, IGPUtilities* gp, const Item& item, const std::string& head,
                   const std::string& path) {
  CComQIPtr<IOXVectorLayer> vpf(layer);
  CComQIPtr<IOXVpfCoverages> coverages(layer);
  if (!vpf || !coverages) return false;
  if (!item.renderer.empty() && !IsEqualGUID(ClassOf(item.renderer), CLSID_GeoSymRenderer))
    BadInput("--renderer " + item.renderer + ": a VPF layer draws with its own symbols or GeoSym's");
  const std::string what = "setting up the " + head + " on " + path;
  Check(vpf->putref_FeatureClass(OpenFeatureClass(gp, path)), what);
  if (!CheckVpfData(gp, path)) g_nothingDrawn.push_back(path);
  LONG count = 0;
  Check(coverages->get_CoverageCount(&count), what);
  if (count == 0) ServerFailed(what + " (the catalog lists no coverages)", E_FAIL);
  for (LONG i = 0; i < count; ++i) Check(coverages->put_ShowCoverage(i, VARIANT_TRUE), what);
  Check(vpf->put_UseGeoSym(item.renderer.empty() ? VARIANT_FALSE : VARIANT_TRUE), what);
  Check(vpf->put_DisplayCoverages(VARIANT_TRUE), what);
  Check(coverages->RefreshCoverages(), what);
  return true;
}

// The datasets asked for a catalog layer of the layer library.
void ApplyCatalogOptions(ILayer* layer, const Item& item) {
  if (!item.datasets.empty()) {
    CComQIPtr<IOXDatasets> datasets(layer);
    if (!datasets) BadInput("--datasets: " + item.arg + " has no datasets to choose from");
    std::vector<std::string> wanted;
    for (size_t start = 0; start <= item.datasets.size();) {
      const size_t end = std::min(item.datasets.find(';', start), item.datasets.size());
      if (end > start) wanted.push_back(item.datasets.substr(start, end - start));
      start = end + 1;
    }
    LONG count = 0;
    Check(datasets->get_DatasetCount(&count), "reading the datasets of " + item.arg);
    std::vector<std::string> names;
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      Check(datasets->get_Dataset(i, &name), "reading the datasets of " + item.arg);
      names.push_back(Narrow(name.m_str));
    }
    std::string known;
    for (const auto& n : names) known += (known.empty() ? "" : "; ") + n;
    for (const auto& w : wanted)
      if (std::find(names.begin(), names.end(), w) == names.end())
        BadInput("--datasets: " + item.arg + " has no dataset '" + w + "' (it has: " + known + ")");
    for (LONG i = 0; i < count; ++i) {
      const bool use = std::find(wanted.begin(), wanted.end(), names[size_t(i)]) != wanted.end();
      Check(datasets->put_UseDataset(i, use ? VARIANT_TRUE : VARIANT_FALSE), "choosing the datasets of " + item.arg);
    }
  }
}

// The footprints asked for a layer that outlines its catalog's rows (the
// catalog layers, the VPF layers' libraries and tiles).
void ApplyFootprints(ILayer* layer, const Item& item) {
  if (item.footprints.empty()) return;
  CComQIPtr<IWireframeDisplayProps> wireframe(layer);
  if (!wireframe) BadInput("--footprints: " + item.arg + " draws no footprints");
  const veskOXWireframeDisplayEnum mode = item.footprints == "none"       ? veskWireframeDisplayNone
                                          : item.footprints == "selected" ? veskWireframeDisplaySelected
                                                                          : veskWireframeDisplayAll;
  Check(wireframe->put_DisplayWireframe(mode), "choosing the footprints of " + item.arg);
}

void OpenItem(IGPUtilities* gp, Item& item) {
  if (item.element) {
    item.graphic = LoadObject<IElement>(item.arg, IID_IElement, "graphic element");
    return;
  }
  const CLSID rendererClass = item.renderer.empty() ? CLSID{} : ClassOf(item.renderer);
  const size_t eq = item.arg.find('=');
  const std::string head = eq == std::string::npos ? std::string() : item.arg.substr(0, eq);
  if (eq != std::string::npos && head.find('/') == std::string::npos) {
    // PROGID=PATH: a layer of that class over the data.
    const CLSID cls = ClassOf(head);
    const std::string path = item.arg.substr(eq + 1);
    CComPtr<ILayer> layer;
    Check(layer.CoCreateInstance(cls), "creating a " + head);
    CComQIPtr<IRasterLayer> raster(layer);
    CComQIPtr<IFeatureLayer> fl(layer);
    if (SetupOnCatalog<IOXDtedLayer>(layer, gp, head, path,
                                     [](IOXDtedLayer* l) { return l->put_DisplayElevation(VARIANT_TRUE); }) ||
        SetupOnCatalog<IOXRasterLayer>(layer, gp, head, path,
                                       [](IOXRasterLayer* l) { return l->put_DisplayRasters(VARIANT_TRUE); })) {
      // The layer library's catalog layers: set up on the catalog table.
      ApplyCatalogOptions(layer, item);
    } else if (!item.datasets.empty()) {
      BadInput("--datasets is for the DTED and RPF catalog layers, not " + item.arg);
    } else if (SetupVpfLayer(layer, gp, item, head, path)) {
      // The renderer, if any, was the layer's to make.
      ApplyFootprints(layer, item);
      item.layer = layer;
      return;
    } else if (raster) {
      // A raster layer over a raster file.
      Check(raster->CreateFromFilePath(CComBSTR(Wide(path).c_str())), "setting up the " + head + " over " + path);
    } else {
      if (!fl) BadInput(head + " is not a layer over a feature class or a raster");
      Check(fl->putref_FeatureClass(OpenFeatureClass(gp, path)), "setting up the " + head + " over " + path);
    }
    item.layer = layer;
  } else if (EndsWith(item.arg, ".lyr")) {
    if (!item.datasets.empty()) BadInput("--datasets is for the DTED and RPF catalog layers, not " + item.arg);
    item.layer = LoadLayerFile(item.arg);
  } else {
    if (!item.datasets.empty()) BadInput("--datasets is for the DTED and RPF catalog layers, not " + item.arg);
    CComPtr<IFeatureLayer> layer;
    Check(layer.CoCreateInstance(CLSID_FeatureLayer), "creating a feature layer");
    Check(layer->putref_FeatureClass(OpenFeatureClass(gp, item.arg)), "setting up the layer of " + item.arg);
    item.layer = CComQIPtr<ILayer>(layer);
  }
  ApplyFootprints(item.layer, item);
  if (!item.renderer.empty()) {
    CComPtr<IFeatureRenderer> r;
    CComQIPtr<IGeoFeatureLayer> geo(item.layer);
    if (!geo) BadInput("--renderer " + item.renderer + " needs a feature layer, not " + item.arg);
    Check(r.CoCreateInstance(rendererClass), "creating the renderer " + item.renderer);
    Check(geo->putref_Renderer(r), "giving " + item.arg + " the renderer " + item.renderer);
  }
}

// A catalog row's raster as a user knows it: its file, else its name, else its row.
std::string RasterName(IFeatureCursor* rows, IFeature* row) {
  for (const wchar_t* field : {L"FULL_NAME", L"NAME"}) {
    LONG i = -1;
    CComVariant v;
    if (SUCCEEDED(rows->FindField(CComBSTR(field), &i)) && i >= 0 && SUCCEEDED(row->get_Value(i, &v)) &&
        v.vt == VT_BSTR && SysStringLen(v.bstrVal) > 0)
      return Narrow(v.bstrVal);
  }
  LONG oid = -1;
  row->get_OID(&oid);
  return "row " + std::to_string(oid);
}

// Names of the rasters a layer left out, said on stderr with the count of
// those tried (`kind`: which they are; `why`: what became of them).
void SayLeftOut(const Item& item, const std::vector<std::string>& left, size_t seen, const char* kind,
                const char* why) {
  if (left.empty()) return;
  constexpr size_t kNamed = 5;
  std::string names;
  for (size_t i = 0; i < left.size() && i < kNamed; ++i) names += (i ? ", " : "") + left[i];
  if (left.size() > kNamed) names += " and " + std::to_string(left.size() - kNamed) + " more";
  std::fprintf(stderr, "oxmap: warning: %s: %zu of the %zu %s %s: %s\n", item.arg.c_str(), left.size(), seen, kind, why,
               names.c_str());
}

constexpr const char* kNotOpened = "cannot be opened (moved or deleted?)";
constexpr const char* kNotRead = "cannot be read (damaged or cut short?)";

// Whether a raster that did not open is still at its full path: then it is
// damaged, not moved.
bool StillThere(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the display saw of a layer's rasters as it drew them: how many it
// painted, and those whose pixels could not be read (by their files).
struct DrawnRasters {
  LONG painted = 0;
  LONG limitReached = -1;  // the limit that left rasters out, whatever set it
  std::multiset<std::string> unread;

  static DrawnRasters Of(IDisplayRasterLog* log) {
    DrawnRasters drawn;
    LONG count = 0;
    if (!log || FAILED(log->get_PaintedCount(&drawn.painted)) || FAILED(log->get_UnreadCount(&count))) return drawn;
    if (FAILED(log->get_LimitReached(&drawn.limitReached))) drawn.limitReached = -1;
    for (LONG i = 0; i < count; ++i) {
      CComBSTR raster, reason;
      if (SUCCEEDED(log->get_Unread(i, &raster, &reason))) drawn.unread.insert(Narrow(raster.m_str));
    }
    return drawn;
  }
  // Whether the display could not read the raster of this dataset; each
  // failure answers once, so the rest can be named after the rows.
  bool Unread(IRasterDataset* ds) {
    CComBSTR name;
    if (unread.empty() || !ds || FAILED(ds->get_CompleteName(&name))) return false;
    const auto at = unread.find(Narrow(name.m_str));
    if (at == unread.end()) return false;
    unread.erase(at);
    return true;
  }
  // The rasters named by no row, by their files.
  void NameTheRest(std::vector<std::string>* names) {
    names->insert(names->end(), unread.begin(), unread.end());
    unread.clear();
  }
};

// What a referenced RPF layer left out of the view, said on stderr: the layer
// opens the frame files of the view itself and passes over those it cannot
// open or read without a word. It opens one group of frames in view, and only
// when the group holds no more than 100: with best map the frames of one
// scale (of every dataset), else those of the datasets in use. Each group it
// may open is tried here the way the layer opens a frame (the folder as a
// raster workspace, the file by its name); the frames whose pixels could not
// be read are those the display names. False when frames were left out and
// none was drawn.
bool ReportFrames(const Item& item, IOXRasterLayer* rpf, IQueryFilter* inView, DrawnRasters& drawn) {
  constexpr size_t kFramesAtOnce = 100;  // the layer's own limit
  CComQIPtr<IFeatureLayer> layer(item.layer);
  CComPtr<IFeatureClass> fc;
  if (!layer || FAILED(layer->get_FeatureClass(&fc)) || !fc) return true;
  VARIANT_BOOL bestMap = VARIANT_FALSE;
  rpf->get_UseBestMap(&bestMap);
  std::set<std::wstring> inUse;
  if (CComQIPtr<IOXDatasets> datasets{item.layer}) {
    LONG count = 0;
    datasets->get_DatasetCount(&count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      VARIANT_BOOL use = VARIANT_FALSE;
      if (SUCCEEDED(datasets->get_Dataset(i, &name)) && SUCCEEDED(datasets->get_UseDataset(i, &use)) &&
          use == VARIANT_TRUE)
        inUse.insert(oxhost::TextOf(name));
    }
  }
  CComPtr<IFeatureCursor> rows;
  if (FAILED(fc->Search(inView, VARIANT_FALSE, &rows)) || !rows) return true;  // the draw said what failed
  LONG iName = -1, iFull = -1, iScale = -1, iProduct = -1;
  rows->FindField(CComBSTR(L"NAME"), &iName);
  rows->FindField(CComBSTR(L"FULL_NAME"), &iFull);
  rows->FindField(CComBSTR(L"SCALE"), &iScale);
  rows->FindField(CComBSTR(L"PRODUCT"), &iProduct);
  auto text = [](IFeature* row, LONG i) {
    CComVariant v;
    if (i < 0 || FAILED(row->get_Value(i, &v)) || v.vt != VT_BSTR) return std::wstring();
    return oxhost::TextOf(v.bstrVal);
  };
  struct Frame {
    std::wstring name, full;
  };
  std::map<std::wstring, std::vector<Frame>> groups;  // by scale with best map, else one
  for (CComPtr<IFeature> row; rows->NextFeature(&row) == S_OK && row; row.Release()) {
    std::wstring key;
    if (bestMap != VARIANT_FALSE) {
      CComVariant scale;
      if (iScale >= 0 && SUCCEEDED(row->get_Value(iScale, &scale)) && SUCCEEDED(scale.ChangeType(VT_BSTR)))
        key = oxhost::TextOf(scale.bstrVal);
    } else if (!inUse.count(text(row, iProduct))) {
      continue;
    }
    groups[key].push_back({text(row, iName), text(row, iFull)});
  }
  CComPtr<IWorkspaceFactory> factory;
  if (groups.empty() || FAILED(factory.CoCreateInstance(CLSID_RasterWorkspaceFactory))) return true;
  std::map<std::wstring, CComPtr<IRasterWorkspace>> folders;
  std::vector<std::string> unopened, unread;
  size_t tried = 0;
  bool outlinesOnly = false;
  for (const auto& [scale, frames] : groups) {
    if (frames.size() > kFramesAtOnce) {
      outlinesOnly = true;
      continue;
    }
    for (const Frame& f : frames) {
      ++tried;
      // The layer takes the folder as FULL_NAME less NAME, and never a name that leaves it.
      const bool plain = !f.name.empty() && f.name.size() < f.full.size() &&
                         f.full.compare(f.full.size() - f.name.size(), f.name.size(), f.name) == 0 &&
                         f.name.find_first_of(L"/\\") == std::wstring::npos && f.name.find(L"..") == std::wstring::npos;
      CComPtr<IRasterDataset> ds;
      if (plain) {
        const std::wstring folder = f.full.substr(0, f.full.size() - f.name.size());
        auto [at, fresh] = folders.try_emplace(folder);
        if (fresh) {
          CComPtr<IWorkspace> opened;
          if (SUCCEEDED(factory->OpenFromFile(CComBSTR(folder.c_str()), 0, &opened)) && opened)
            at->second = CComQIPtr<IRasterWorkspace>(opened);
        }
        if (at->second) at->second->OpenRasterDataset(CComBSTR(f.name.c_str()), &ds);
      }
      const std::string named = Narrow(f.full.empty() ? f.name : f.full);
      if (!ds) {
        (plain && StillThere(Narrow(f.full)) ? unread : unopened).push_back(named);
      } else if (drawn.Unread(ds)) {
        unread.push_back(named);
      }
    }
  }
  drawn.NameTheRest(&unread);
  if (outlinesOnly && tried == 0) {
    size_t most = 0;
    for (const auto& group : groups) most = std::max(most, group.second.size());
    std::fprintf(stderr,
                 "oxmap: warning: %s: %zu frames in view, more than the %zu the layer draws at once: only their "
                 "outlines are drawn (the layer's own limit, which --max-rasters does not change)\n",
                 item.arg.c_str(), most, kFramesAtOnce);
  }
  if (unopened.empty() && unread.empty()) return true;
  // With best map the layer drew one of the scales tried: the count says so.
  const char* kind = bestMap != VARIANT_FALSE && groups.size() > 1 ? "frames in view at any scale" : "frames in view";
  SayLeftOut(item, unopened, tried, kind, kNotOpened);
  SayLeftOut(item, unread, tried, kind, kNotRead);
  return outlinesOnly || drawn.painted > 0;
}

// What a raster catalog layer of the layer library left out of the view,
// said on stderr: the platform's layer draws no more than `limit` rasters at
// once (outlines only above it: the display's log says which limit left
// rasters out, whether --max-rasters or a layer file set it), and passes over
// rasters whose files cannot be opened, or whose pixels cannot be read,
// without a word. The rows are
// those the layer drew with: its catalog, its definition expression as the
// draw left it, the view; the rasters that could not be read are those the
// display names (`drawn`). False when rasters were left out and none of them
// was drawn.
bool ReportRasters(const Item& item, IDisplayTransformation* t, DrawnRasters drawn) {
  CComPtr<IRasterCatalog> catalog;
  VARIANT_BOOL shown = VARIANT_FALSE;
  if (CComQIPtr<IOXDtedLayer> dted{item.layer}) {
    dted->get_DisplayElevation(&shown);
    dted->get_InternalObject(&catalog);
  } else if (CComQIPtr<IOXRasterLayer> rpf{item.layer}) {
    // A referenced RPF catalog is no raster catalog: that layer opens its frames itself (ReportFrames).
    rpf->get_DisplayRasters(&shown);
    rpf->get_InternalObject(&catalog);
  }
  CComQIPtr<IFeatureClass> fc(catalog);
  const bool referenced = !fc && CComQIPtr<IOXRasterLayer>(item.layer);
  if ((!fc && !referenced) || shown != VARIANT_TRUE) return true;
  CComBSTR where;
  if (CComQIPtr<IFeatureLayerDefinition> def{item.layer}) def->get_DefinitionExpression(&where);
  CComPtr<IEnvelope> view;
  CComPtr<ISpatialFilter> filter;
  if (FAILED(t->get_FittedBounds(&view)) || !view || FAILED(filter.CoCreateInstance(CLSID_SpatialFilter))) return true;
  CComPtr<ISpatialReference> sr;
  if (SUCCEEDED(t->get_SpatialReference(&sr)) && sr) view->putref_SpatialReference(sr);
  filter->putref_Geometry(CComQIPtr<IGeometry>(view));
  filter->put_SpatialRel(veskSpatialRelIntersects);
  CComQIPtr<IQueryFilter> query(filter);
  if (referenced) return ReportFrames(item, CComQIPtr<IOXRasterLayer>(item.layer), query, drawn);
  if (where.Length() > 0) filter->put_WhereClause(where);
  LONG count = 0;
  if (FAILED(fc->FeatureCount(query, &count))) return true;  // the draw said what failed
  const LONG limit = drawn.limitReached;
  if (limit >= 0 && count > limit) {
    veskOXWireframeDisplayEnum outlines = veskWireframeDisplayAll;
    if (CComQIPtr<IWireframeDisplayProps> wireframe{item.layer}) wireframe->get_DisplayWireframe(&outlines);
    std::fprintf(stderr,
                 "oxmap: warning: %s: %ld rasters in view, more than the %ld the layer draws at once: %s "
                 "(--max-rasters sets the limit)\n",
                 item.arg.c_str(), long(count), long(limit),
                 outlines == veskWireframeDisplayNone ? "none is drawn, and their outlines are off"
                                                      : "only their outlines are drawn");
    return true;
  }
  CComPtr<IFeatureCursor> rows;
  if (FAILED(fc->Search(query, VARIANT_FALSE, &rows)) || !rows) return true;
  std::vector<std::string> unopened, unread;
  LONG seen = 0;
  for (CComPtr<IFeature> row; rows->NextFeature(&row) == S_OK && row; row.Release()) {
    ++seen;
    CComQIPtr<IRasterCatalogItem> raster(row);
    CComPtr<IRasterDataset> ds;
    if (!raster || FAILED(raster->get_RasterDataset(&ds)) || !ds) {
      const std::string named = RasterName(rows, row);
      (StillThere(named) ? unread : unopened).push_back(named);
    } else if (drawn.Unread(ds)) {
      unread.push_back(RasterName(rows, row));
    }
  }
  drawn.NameTheRest(&unread);
  if (unopened.empty() && unread.empty()) return true;
  SayLeftOut(item, unopened, size_t(seen), "rasters in view", kNotOpened);
  SayLeftOut(item, unread, size_t(seen), "rasters in view", kNotRead);
  return drawn.painted > 0;
}

// What a layer knows of its place on the earth: the layer itself when it has
// a system, else the catalog feature class it shows (a VPF layer answers no
// system of its own), else the first of its children that knows.
CComPtr<IGeoDataset> GeoOf(ILayer* layer) {
  CComQIPtr<IGeoDataset> own(layer);
  CComPtr<ISpatialReference> sr;
  if (own && SUCCEEDED(own->get_SpatialReference(&sr)) && sr) return CComPtr<IGeoDataset>(own);
  CComPtr<IFeatureClass> catalog;
  if (CComQIPtr<IOXVectorLayer> vpf{layer}) {
    vpf->get_FeatureClass(&catalog);
  } else if (CComQIPtr<IFeatureLayer> fl{layer}) {
    fl->get_FeatureClass(&catalog);
  }
  CComQIPtr<IGeoDataset> geo(catalog);
  sr.Release();
  if (geo && SUCCEEDED(geo->get_SpatialReference(&sr)) && sr) return CComPtr<IGeoDataset>(geo);
  CComQIPtr<ICompositeLayer> children(layer);
  LONG count = 0;
  if (children && SUCCEEDED(children->get_Count(&count))) {
    for (LONG i = 0; i < count; ++i) {
      CComPtr<ILayer> child;
      if (FAILED(children->get_Layer(i, &child)) || !child) continue;
      if (CComPtr<IGeoDataset> found = GeoOf(child)) return found;
    }
  }
  return nullptr;
}

// The envelope an item covers, or null.
CComPtr<IEnvelope> ExtentOf(const Item& item) {
  CComPtr<IEnvelope> e;
  if (item.layer) {
    if (FAILED(item.layer->get_AreaOfInterest(&e))) e.Release();
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!e || FAILED(e->get_IsEmpty(&empty)) || empty) {
      // A layer that draws nothing yet shows its catalog's extent.
      e.Release();
      if (CComPtr<IGeoDataset> geo = GeoOf(item.layer)) geo->get_Extent(&e);
    }
  } else if (item.graphic) {
    CComPtr<IGeometry> g;
    if (SUCCEEDED(item.graphic->get_Geometry(&g)) && g) g->get_Envelope(&e);
  }
  VARIANT_BOOL empty = VARIANT_TRUE;
  if (e && SUCCEEDED(e->get_IsEmpty(&empty)) && empty) e.Release();
  return e;
}

void SaveLayers(const std::vector<Item>& items, const std::string& path) {
  CComPtr<ILayer> layer;
  size_t count = 0;
  for (const auto& i : items) count += i.layer ? 1u : 0u;
  if (count == 0) BadInput("--save-layer needs a layer");
  if (count == 1) {
    for (const auto& i : items)
      if (i.layer) layer = i.layer;
  } else {
    CComPtr<IGroupLayer> group;
    Check(group.CoCreateInstance(CLSID_GroupLayer), "creating a group layer");
    for (const auto& i : items)
      if (i.layer) Check(group->Add(i.layer), "adding a layer to the group");
    layer = CComQIPtr<ILayer>(group);
  }
  CComQIPtr<IPersistStream> ps(layer);
  if (!ps) ServerFailed("saving the layer (it cannot be saved)", E_NOINTERFACE);
  CComPtr<IStream> s;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, &s), "making a stream");
  Check(OleSaveToStream(ps, ObjectStreamOver(s)), "saving the layer");
  STATSTG st{};
  Check(s->Stat(&st, STATFLAG_NONAME), "saving the layer");
  std::vector<char> bytes(size_t(st.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG done = 0;
  if (!bytes.empty()) Check(s->Read(bytes.data(), ULONG(bytes.size()), &done), "saving the layer");
  std::string error;
  if (!oxrt::WriteFileWhole(path, bytes.data(), bytes.size(), &error)) std::exit(oxhost::Fail(1, error));
}

// An output replaces its file whole: one naming a file the run reads (a layer
// or element file, a shapefile, the GeoPackage or connection file of a class)
// would put the picture in place of the user's data, and two naming one file
// would leave only the last written. Both are refused before anything is read.
// A layer file saved over itself is read whole first and stays a layer file.
void CheckOutputs(const std::vector<std::pair<const char*, std::string>>& outputs, const std::vector<Item>& items) {
  std::map<std::pair<dev_t, ino_t>, const Item*> inputs;
  for (const Item& item : items) {
    std::string path = item.arg;
    const size_t eq = path.find('=');
    if (!item.element && eq != std::string::npos && path.substr(0, eq).find('/') == std::string::npos)
      path = path.substr(eq + 1);
    // The path itself and each leading part of it that is a file; a shapefile's own files too.
    std::vector<std::string> parts;
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      parts.push_back(path.substr(0, end));
      if (end == std::string::npos) break;
    }
    if (path.size() > 4 && (EndsWith(path, ".shp") || EndsWith(path, ".SHP")))
      for (const char* extension : {".shx", ".dbf", ".prj", ".cpg", ".SHX", ".DBF", ".PRJ", ".CPG"})
        parts.push_back(path.substr(0, path.size() - 4) + extension);
    for (const std::string& part : parts) {
      std::pair<dev_t, ino_t> id;
      if (FileAt(part, &id)) inputs.emplace(id, &item);
    }
  }
  std::map<std::string, const char*> written;  // where each output lands
  for (const auto& [option, path] : outputs) {
    if (path.empty()) continue;
    std::pair<dev_t, ino_t> id;
    struct stat st {};
    // A device or pipe is written in place, and may take more than one output.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
    if (FileAt(path, &id) && inputs.count(id)) {
      const Item& read = *inputs[id];
      const bool resaved = std::string(option) == "--save-layer" && !read.element && EndsWith(read.arg, ".lyr");
      if (!resaved)
        BadInput(std::string(option) + " " + path + " would replace a file the map reads (" + read.arg + ")");
    }
    std::error_code ec;
    std::string lands = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
    if (ec) lands = path;
    const auto [at, fresh] = written.emplace(lands, option);
    if (!fresh) BadInput(std::string(at->second) + " and " + option + " name the same file: " + path);
  }
}

}  // namespace

static int Run(int argc, char** argv) {
  oxhost::Init("oxmap", kUsage);
  std::vector<Item> items;
  std::string out, record, saveLayer, renderer, datasets, footprints;
  bool hasExtent = false, hasSrs = false;
  double extent[4] = {0, 0, 0, 0}, scale = 0;
  long maxRasters = -1;
  long width = 800, height = 600, srs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto need = [&](int n) {
      if (i + n >= argc) BadInput(a + " needs " + std::to_string(n) + " value(s)");
    };
    if (a == "--extent") {
      need(4);
      for (double& e : extent) e = oxhost::FiniteNumber(argv[++i], "--extent");
      if (!(extent[2] > extent[0]) || !(extent[3] > extent[1])) BadInput("the extent must have a width and a height");
      hasExtent = true;
    } else if (a == "--size") {
      need(2);
      const double w = Number(argv[++i], "--size"), h = Number(argv[++i], "--size");
      if (!(w >= 1 && h >= 1 && w <= 20000 && h <= 20000)) BadInput("the size must be 1 to 20000 pixels");
      width = long(w);
      height = long(h);
    } else if (a == "--srs") {
      need(1);
      const double code = Number(argv[++i], "--srs");
      if (!(code >= 1 && code <= 2147483647.0)) BadInput("not a spatial reference code: " + std::string(argv[i]));
      srs = long(code);
      hasSrs = true;
    } else if (a == "--scale") {
      need(1);
      scale = Number(argv[++i], "--scale");
      if (!(scale > 0 && scale < 1e12)) BadInput("the scale must be a positive denominator");
    } else if (a == "--max-rasters") {
      need(1);
      const double n = Number(argv[++i], "--max-rasters");
      if (!(n >= 0 && n <= 2147483647.0 && n == double(long(n))))
        BadInput("--max-rasters is a whole number of rasters, not " + std::string(argv[i]));
      maxRasters = long(n);
    } else if (a == "--record") {
      need(1);
      record = argv[++i];
    } else if (a == "--save-layer") {
      need(1);
      saveLayer = argv[++i];
    } else if (a == "--renderer") {
      need(2);
      if (!renderer.empty()) BadInput("two renderers for one layer");
      renderer = argv[++i];
    } else if (a == "--datasets") {
      need(1);
      datasets = argv[++i];
      if (datasets.empty()) BadInput("--datasets needs at least one name");
    } else if (a == "--footprints") {
      need(1);
      footprints = argv[++i];
      if (footprints != "none" && footprints != "selected" && footprints != "all")
        BadInput("--footprints is none, selected or all, not " + footprints);
    } else if (a == "--element") {
      need(1);
      if (!renderer.empty()) BadInput("--renderer " + renderer + " must come before a layer, not an element");
      if (!datasets.empty() || !footprints.empty())
        BadInput("--datasets and --footprints must come before a catalog layer, not an element");
      Item item;
      item.arg = argv[++i];
      item.element = true;
      items.push_back(item);
    } else if (a == "-o") {
      need(1);
      out = argv[++i];
    } else if (a == "-h" || a == "--help") {
      return oxhost::Help(kOptions);
    } else if (!a.empty() && a[0] == '-') {
      BadInput("unknown option " + a);
    } else if (a.empty()) {
      BadInput("an empty layer argument");
    } else {
      Item item;
      item.arg = a;
      item.renderer = renderer;
      item.datasets = datasets;
      item.footprints = footprints;
      renderer.clear();
      datasets.clear();
      footprints.clear();
      items.push_back(item);
    }
  }
  if (!renderer.empty()) BadInput("--renderer " + renderer + " has no layer after it");
  if (!datasets.empty() || !footprints.empty()) BadInput("--datasets or --footprints has no layer after it");
  if (out.empty() && saveLayer.empty()) BadInput("no output file (-o OUT.png or --save-layer FILE)");
  if (items.empty()) BadInput("no layer to draw");
  CheckOutputs({{"-o", out}, {"--record", record}, {"--save-layer", saveLayer}}, items);

  if (FAILED(CoInitialize(nullptr))) return 1;
  if (!oxhost::RegistryReadable()) {
    CoUninitialize();
    return 1;
  }
  bool failed = false;
  {
    CComPtr<IGPUtilities> gp;
    Check(gp.CoCreateInstance(CLSID_GPUtilities), "creating the geoprocessing utilities");
    // The raster catalog layers made from here on draw at most this many rasters at once.
    // Given on the command line, the limit also holds for layers read from layer files.
    CComPtr<IRasterCatalogLayerDefaults> catalogDefaults;
    if (maxRasters >= 0) {
      Check(catalogDefaults.CoCreateInstance(CLSID_RasterCatalogLayerDefaults), "creating the raster catalog defaults");
      Check(catalogDefaults->put_DisplayRasters(LONG(maxRasters)), "setting --max-rasters");
      Check(catalogDefaults->put_AppliesToSaved(VARIANT_TRUE), "setting --max-rasters");
    }
    for (auto& item : items) OpenItem(gp, item);
    if (!saveLayer.empty()) SaveLayers(items, saveLayer);
    if (out.empty()) {
      std::printf("%s\n", saveLayer.c_str());
      items.clear();
      gp.Release();
      CoUninitialize();
      return 0;
    }

    CComPtr<ISpatialReference> sr;
    if (hasSrs) {
      CComPtr<ISpatialReferenceFactory> f;
      Check(f.CoCreateInstance(CLSID_SpatialReferenceEnvironment), "creating the spatial reference environment");
      Check(f->CreateSpatialReference(LONG(srs), &sr), "making the system " + std::to_string(srs));
    } else {
      for (auto& item : items) {
        CComPtr<IGeoDataset> g = item.layer ? GeoOf(item.layer) : nullptr;
        if (g && SUCCEEDED(g->get_SpatialReference(&sr)) && sr) break;
        sr.Release();
      }
    }
    CComPtr<IEnvelope> bounds;
    Check(bounds.CoCreateInstance(CLSID_Envelope), "creating an envelope");
    if (hasExtent) {
      bounds->PutCoords(extent[0], extent[1], extent[2], extent[3]);
    } else {
      bool any = false;
      for (auto& item : items) {
        CComPtr<IEnvelope> e = ExtentOf(item);
        if (!e) continue;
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
    if (sr) t->putref_SpatialReference(sr);
    Check(t->put_VisibleBounds(bounds), "setting the extent");
    if (scale > 0) Check(t->put_ScaleRatio(scale), "setting the scale");
    CComPtr<IDisplay> d;
    Check(d.CoCreateInstance(CLSID_Display), "creating the display");
    // Describing every shape drawn costs more than drawing it: only for --record.
    if (record.empty()) CComQIPtr<IDisplayRecorder>(d)->put_Recording(VARIANT_FALSE);
    d->putref_DisplayTransformation(t);
    OLE_HANDLE h = 0;
    d->get_hDC(&h);
    d->StartDrawing(h, 0);
    // A layer that fails part way keeps what it drew, and the others are
    // drawn: the picture is written and the run fails saying why.
    bool drawFailed = false;
    auto drawn = [&](HRESULT hr, const std::string& what) {
      if (FAILED(hr)) {
        const std::string why = oxhost::ErrorDescription();
        oxhost::Fail(1, what + " failed (" + oxhost::Hex(hr) + ")" + (why.empty() ? "" : ": " + why));
        drawFailed = true;
      }
    };
    // What the display could not read of each layer's rasters.
    CComQIPtr<IDisplayRasterLog> rasterLog(d);
    for (auto& item : items) {
      if (item.graphic) {
        drawn(item.graphic->Draw(d, nullptr), "drawing the element " + item.arg);
        continue;
      }
      if (sr) item.layer->putref_SpatialReference(sr);
      if (rasterLog) rasterLog->ClearRasterLog();
      drawn(item.layer->Draw(veskDPGeography, d, nullptr), "drawing " + item.arg);
      drawn(item.layer->Draw(veskDPSelection, d, nullptr), "drawing the selection of " + item.arg);
      if (!ReportRasters(item, t, DrawnRasters::Of(rasterLog))) g_nothingDrawn.push_back(item.arg);
    }
    d->FinishDrawing();
    CComQIPtr<IDisplayImage> img(d);
    Check(img->SaveAsPNG(CComBSTR(Wide(out).c_str())), "writing " + out);
    if (!record.empty()) {
      CComQIPtr<IDisplayRecorder> rec(d);
      Check(rec->SaveRecords(CComBSTR(Wide(record).c_str())), "writing " + record);
    }
    std::printf("%s\n", out.c_str());
    items.clear();
    if (drawFailed) failed = true;
  }
  CoUninitialize();
  if (!oxhost::OutputWritten()) return 1;
  for (const std::string& path : g_nothingDrawn)
    std::fprintf(stderr, "oxmap: nothing of %s could be drawn\n", path.c_str());
  return g_nothingDrawn.empty() && !failed ? 0 : 1;
}

int main(int argc, char** argv) { return oxhost::Guarded(Run, argc, argv); }
