// The check a VPF library passes before OGDI reads it, and OGDI behind it: a
// generated database (an untiled and a tiled library, features of every
// kind) whose tables the input replaces. The input is a list of entries,
// each a byte naming a file of the database (its index in path order, modulo
// their count), a 16-bit little-endian length and the file's new bytes. Every
// feature class is opened through the VPF workspace and, when the check lets
// it through, read to the end. Made seeds replace one file by itself each.
#include <atlbase.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/system.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "oxfuzz.h"

namespace fs = std::filesystem;

namespace {

using ox::fixtures::VpfDatabase;
using ox::fixtures::VpfFeatureClass;
using ox::fixtures::VpfLibrary;

std::string g_db;                           // the database the drivers opens
std::vector<std::string> g_files;           // its files, relative, in path order
std::vector<std::vector<char>> g_pristine;  // their bytes as generated
bool g_pristineRead = false;                // the database as generated was read once

const char* const kClasses[] = {"liba:trans:roadl",  "liba:trans:bridgep", "liba:hydro:lakea",
                                "liba:hydro:hydrot", "libb:trans:roadl",   "libb:hydro:lakea"};

VpfDatabase Database() {
  VpfDatabase db;
  VpfLibrary a = ox::fixtures::SampleLibrary("liba", -10.5, 20.25, -9.5, 21.75);
  a.coverages[0].classes[0].features = {{"AP030", "Main Road", {{-10.25, 20.5}, {-10.0, 20.75}, {-9.75, 21.0}}},
                                        {"AP050", "Track", {{-9.875, 20.375}, {-9.625, 20.5}}}};
  a.coverages[0].classes.push_back(
      VpfFeatureClass("bridgep", "P", "Bridge Point", {{"AQ040", "Old Bridge", {{-10.125, 20.625}}}}));
  a.coverages[1].classes[1].features = {{"BH080",
                                         "Isle Lake",
                                         {{-9.875, 21.0}, {-9.625, 21.0}, {-9.625, 21.5}, {-9.875, 21.5}},
                                         {{{-9.8125, 21.125}, {-9.6875, 21.125}, {-9.6875, 21.25}}}}};
  a.coverages[1].classes.push_back(VpfFeatureClass(
      "hydrot", "T", "Hydrography Text", {{"ZD040", "ROUND LAKE", {{-10.1875, 20.625}, {-10.0625, 20.625}}}}));
  VpfLibrary b = ox::fixtures::SampleLibrary("libb", 30, -5, 32, -4);
  b.tiles = {{1, -180, -90, 180, 90}, {2, 30, -5, 31, -4}, {3, 31, -5, 32, -4}};
  b.coverages[0].classes[0].features = {{"AP030", "West Road", {{30.25, -4.75}, {30.5, -4.5}}},
                                        {"AP030", "East Road", {{31.25, -4.75}, {31.5, -4.5}}}};
  b.coverages[1].classes[1].features = {{"BH080", "East Lake", {{31.25, -4.75}, {31.5, -4.75}, {31.5, -4.5}}}};
  db.libraries = {a, b};
  return db;
}

std::vector<char> Read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void Write(const fs::path& p, const char* data, size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data, std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase"})
    if (FAILED(ox::fuzz::RegisterServer(server))) std::abort();
  g_db = ox::fixtures::WriteVpfDatabase(ox::fuzz::ScratchDir() + "/vpf", Database());
  for (const auto& e : fs::recursive_directory_iterator(g_db))
    if (e.is_regular_file()) g_files.push_back(fs::relative(e.path(), g_db).string());
  std::sort(g_files.begin(), g_files.end());
  if (g_files.empty() || g_files.size() > 256) std::abort();
  for (const std::string& f : g_files) g_pristine.push_back(Read(fs::path(g_db) / f));
  return 0;
}

extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
  for (size_t i = 0; i < g_files.size(); ++i) {
    const std::vector<char>& bytes = g_pristine[i];
    if (bytes.size() > 0xFFFF) continue;
    std::vector<uint8_t> seed = {uint8_t(i), uint8_t(bytes.size() & 0xFF), uint8_t(bytes.size() >> 8)};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    seeds.push_back(seed);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<size_t, std::pair<const uint8_t*, size_t>> replaced;
  for (size_t at = 0; at + 3 <= size;) {
    const size_t file = data[at] % g_files.size();
    const size_t length = std::min<size_t>(size - at - 3, size_t(data[at + 1]) | size_t(data[at + 2]) << 8);
    replaced[file] = {data + at + 3, length};
    at += 3 + length;
  }
  // Every made seed leaves the database as generated: reading it again would
  // run exactly what the first such input ran.
  const bool pristine = std::all_of(replaced.begin(), replaced.end(), [](const auto& r) {
    const std::vector<char>& was = g_pristine[r.first];
    return r.second.second == was.size() && (was.empty() || std::memcmp(was.data(), r.second.first, was.size()) == 0);
  });
  if (pristine && g_pristineRead) return 0;
  g_pristineRead = g_pristineRead || pristine;
  for (const auto& [file, bytes] : replaced)
    Write(fs::path(g_db) / g_files[file], reinterpret_cast<const char*>(bytes.first), bytes.second);
  {
    CComPtr<IWorkspaceFactory> factory;
    factory.CoCreateInstance(CLSID_VpfWorkspaceFactory);
    CComPtr<IWorkspace> ws;
    if (factory && SUCCEEDED(factory->OpenFromFile(CComBSTR(g_db.c_str()), nullptr, &ws))) {
      CComQIPtr<IFeatureWorkspace> fws(ws);
      for (const char* name : kClasses) {
        CComPtr<IFeatureClass> fc;
        if (!fws || FAILED(fws->OpenFeatureClass(CComBSTR(name), &fc)) || !fc) continue;
        CComPtr<IFeatureCursor> cursor;
        if (FAILED(fc->Search(nullptr, VARIANT_FALSE, &cursor)) || !cursor) continue;
        CComPtr<IFeature> feature;
        for (int n = 0; n < 1000 && cursor->NextFeature(&feature) == S_OK; ++n) {
          CComPtr<IGeometry> shape;
          feature->get_Shape(&shape);
          feature.Release();
        }
      }
    }
  }
  for (const auto& [file, bytes] : replaced)
    Write(fs::path(g_db) / g_files[file], g_pristine[file].data(), g_pristine[file].size());
  SetErrorInfo(0, nullptr);
  return 0;
}
