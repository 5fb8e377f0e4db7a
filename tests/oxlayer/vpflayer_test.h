// Shared helpers of the VPF layers' tests: generated VPF databases loaded by
// the core library into catalogs, layers made by class identifier, displays.
#pragma once

#include "oxlayer_test.h"

#include "fixtures.h"
#include "test_helpers.h"

#include "VpfLayerBase.h"

namespace vpflayer_test {

using namespace oxlayer_test;

// Registers what the VPF layers need, the GeoSym renderer included.
void RegisterVpf();

// Road lines of library "lib1" (10..11, 20..21.5) of a VMAP Level 1 database,
// and a second library "lib12" (12..13, 20..21) with one road of its own.
ox::fixtures::VpfDatabase RoadsDatabase();

// A VPF catalog "vpf" (and "vpf_features") in a new GeoPackage under folder,
// loaded from the databases under folder + "/data".
IFeatureClassPtr LoadVpfCatalog(const std::string& folder, const std::vector<ox::fixtures::VpfDatabase>& databases,
                                IWorkspace** workspace = nullptr);

// A catalog of imported VPF (kind GDB-VPF) in a new file geodatabase under
// folder: one footprint row per product given, 1 x 1 degrees from (10 + i, 20),
// and per product a feature dataset holding a road line class named
// "<dataset>_trans_roadl" (one road through its footprint) after the classes
// named in extraClasses (empty), all in WGS 1984.
struct GdbVpfProduct {
  std::wstring product, dataset;
  std::vector<std::wstring> extraClasses;
};
IFeatureClassPtr MakeGdbVpfCatalog(const std::string& folder, const std::vector<GdbVpfProduct>& products,
                                   IWorkspace** workspace = nullptr);

CComPtr<IUnknown> NewLayer(const CLSID& clsid);
bool SameObject(IUnknown* a, IUnknown* b);

// The coverage descriptions and flags of a layer, "desc=0|1" in index order.
std::vector<std::wstring> Coverages(IUnknown* layer);
// Switches every coverage on.
void ShowAll(IUnknown* layer);

// The children of a composite layer, in order.
std::vector<ILayerPtr> Children(IUnknown* composite);
std::wstring NameOf(IUnknown* layer);
// The tree under a layer as "name(child,child)".
std::wstring Tree(IUnknown* layer);

double ScaleOf(IDisplay* display);
std::vector<std::string> Records(IDisplay* display);
// Records of one drawing group (layer name) and operation ("polyline", ...).
size_t CountRecords(IDisplay* display, const std::string& group, const std::string& op);
LONG Pixel(IDisplay* display, LONG x, LONG y);

}  // namespace vpflayer_test
