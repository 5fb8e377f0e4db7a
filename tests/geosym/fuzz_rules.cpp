// Fuzz driver: a GeoSym rule set and its attribute expressions. The input is
// a rule table ("linesym.txt") and, after the first NUL byte, the expression
// table ("attexp.txt"); the rules are loaded, the expressions attached, and
// every rule is matched against a point, a line and an area feature whose
// attributes the expressions compare, under two rendering profiles.
#include <atlbase.h>
#include <oxfuzz.h>

#include <zembra/carto.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "GSSymbologyRuleSet.h"
#include "TextFileDB.h"

// The core is compiled into the driver, which stands as its module.
CComModule _Module;

namespace {

template <class I>
CComPtr<I> Make(const CLSID& clsid) {
  CComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(&p))))
    std::abort();
  return p;
}

// Kept to the end of the process: the geodatabase's own state goes first.
CComPtr<IFeature>* const g_features = new CComPtr<IFeature>[3];

CComPtr<IGeometry> ShapeOf(veskGeometryType type) {
  if (type == veskGeometryPoint) {
    auto p = Make<IPoint>(CLSID_Point);
    p->PutCoords(10, 20);
    return CComQIPtr<IGeometry>(p);
  }
  if (type == veskGeometryPolyline) {
    auto line = Make<IPointCollection>(CLSID_Polyline);
    for (double x : {0.0, 1.0}) {
      auto p = Make<IPoint>(CLSID_Point);
      p->PutCoords(x, x);
      line->AddPoint(p, nullptr, nullptr);
    }
    return CComQIPtr<IGeometry>(line);
  }
  auto env = Make<IEnvelope>(CLSID_Envelope);
  env->PutCoords(0, 0, 1, 1);
  auto poly = Make<ISegmentCollection>(CLSID_Polygon);
  poly->SetRectangle(env);
  return CComQIPtr<IGeometry>(poly);
}

// One feature of each delineation, with attributes of each kind the
// expressions read: text, whole numbers, reals and a null.
void MakeFeatures() {
  auto factory = Make<IWorkspaceFactory>(CLSID_FileGDBWorkspaceFactory);
  CComPtr<IWorkspaceName> wsName;
  const std::wstring folder = std::filesystem::path(ox::fuzz::ScratchDir()).wstring();
  if (FAILED(factory->Create(CComBSTR(folder.c_str()), CComBSTR(L"features.gdb"), nullptr, 0, &wsName))) std::abort();
  CComPtr<IUnknown> opened;
  CComQIPtr<IName>(wsName)->Open(&opened);
  CComQIPtr<IFeatureWorkspace> ws(opened);
  if (!ws) std::abort();
  const veskGeometryType types[3] = {veskGeometryPoint, veskGeometryPolyline, veskGeometryPolygon};
  for (int i = 0; i < 3; ++i) {
    auto all = Make<IFieldsEdit>(CLSID_Fields);
    auto add = [&](const wchar_t* name, veskFieldType t) {
      auto f = Make<IFieldEdit>(CLSID_Field);
      f->put_Name(CComBSTR(name));
      f->put_Type(t);
      if (t == veskFieldTypeString) f->put_Length(40);
      if (t == veskFieldTypeGeometry) {
        auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
        def->put_GeometryType(types[i]);
        f->putref_GeometryDef(def);
      }
      all->AddField(CComQIPtr<IField>(f));
    };
    add(L"OBJECTID", veskFieldTypeOID);
    add(L"SHAPE", veskFieldTypeGeometry);
    add(L"F_CODE", veskFieldTypeString);
    add(L"NAM", veskFieldTypeString);
    add(L"HYP", veskFieldTypeInteger);
    add(L"EXS", veskFieldTypeSmallInteger);
    add(L"DEP", veskFieldTypeDouble);
    add(L"VOI", veskFieldTypeString);
    CComPtr<IFeatureClass> fc;
    const std::wstring name = L"class" + std::to_wstring(i);
    if (FAILED(ws->CreateFeatureClass(CComBSTR(name.c_str()), all, nullptr, nullptr, veskFTSimple, CComBSTR(L"SHAPE"),
                                      CComBSTR(L""), &fc)))
      std::abort();
    CComPtr<IFeature> f;
    fc->CreateFeature(&f);
    CComPtr<IFields> fields;
    f->get_Fields(&fields);
    const std::pair<const wchar_t*, CComVariant> values[] = {{L"F_CODE", CComVariant(L"AL015")},
                                                             {L"NAM", CComVariant(L"UNK")},
                                                             {L"HYP", CComVariant(1L)},
                                                             {L"EXS", CComVariant(short(28))},
                                                             {L"DEP", CComVariant(-12.5)}};
    for (const auto& [field, value] : values) {
      LONG k = -1;
      fields->FindField(CComBSTR(field), &k);
      if (k >= 0) f->put_Value(k, value);
    }
    f->putref_Shape(ShapeOf(types[i]));
    f->Store();
    g_features[i] = f;
  }
}

bool LoadTable(CTextFileDB& db, const char* name, const uint8_t* data, size_t size) {
  const auto file = std::filesystem::path(ox::fuzz::ScratchDir()) / name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  return db.Load(file.wstring().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskCarto"})
    if (FAILED(ox::fuzz::RegisterServer(server))) std::abort();
  MakeFeatures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = std::find(data, data + size, uint8_t(0));
  const size_t rulesSize = size_t(nul - data);
  CTextFileDB rules, expressions;
  if (!LoadTable(rules, "linesym.txt", data, rulesSize)) return 0;
  const bool haveExpressions =
      nul != data + size && LoadTable(expressions, "attexp.txt", nul + 1, size - rulesSize - 1);
  CGSRulesCursor *rawRules = nullptr, *rawExpressions = nullptr;
  rules.Query(rawRules, nullptr, nullptr);
  std::unique_ptr<CGSRulesCursor> rulesCursor(rawRules), expressionCursor;
  if (haveExpressions) {
    expressions.Query(rawExpressions, nullptr, nullptr);
    expressionCursor.reset(rawExpressions);
  }
  auto set = std::make_unique<CGSSymbologyRuleSet>();
  set->LoadRules(L"linesym.txt", rulesCursor.get(), expressionCursor.get());
  CGSRenderingProfile profiles[2];
  profiles[1].m_nProductID = 7;
  profiles[1].m_nMarinerSpecifiedShallowContour = -3;
  profiles[1].m_bvarShallowDisplayMode = VARIANT_TRUE;
  // Rule ids are read from the table; the first ones are where seeds put them.
  for (long id = 0; id < 64; ++id) {
    CGSSymbologyRule* rule = set->GetRule(id);
    if (rule == nullptr) continue;
    set->StartingIndex(rule->FeatureCode());
    for (auto& profile : profiles)
      for (int k = 0; k < 3; ++k) rule->Matches(int(rule->GetProductID()), g_features[k], rule->Coverage(), profile);
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
