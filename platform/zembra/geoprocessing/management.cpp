// The platform's data management tools: CreateFeatureclass.
#include "management.h"

#include <filesystem>
#include <system_error>

#include <zembra/errors.h>

#include "env.h"
#include "names.h"
#include "types.h"
#include "utf8.h"
#include "values.h"

using veskgp::FromBSTR;

namespace {

// Offers one tool that makes a new feature class, together with the factory that serves it. The
// factory looks a name up in a small table and hands out either the tool object or a name object
// describing it. The tool builds its parameter list from a second table, and validation compares
// the given values with a fresh copy of that list. Execution reads the values by position, opens
// the container, gathers fields and flags from the template, builds the field definitions, clears
// away an old class if that is allowed, creates the new one and writes its path to the output
// parameter.
struct ParamSpec {
  const wchar_t* name;
  const wchar_t* display;
  veskGPParameterDirection direction;
  veskGPParameterType type;
  const CLSID* dataType;
  const wchar_t* defaultText;  // null: no default
  const wchar_t* keywords;     // null: no coded-value domain
  const wchar_t* dependency;   // null: none
};

// Passed whole to the domain's Populate. A keyword added here also needs a branch in
// GeometryTypeOf, or it ends up as a polygon.
const wchar_t kGeometryKeywords[] = L"POINT,MULTIPOINT,POLYGON,POLYLINE";
// FlagOf tests for ENABLED and SAME_AS_TEMPLATE; a further keyword would count as DISABLED there.
const wchar_t kFlagKeywords[] = L"DISABLED,SAME_AS_TEMPLATE,ENABLED";

// The order of the rows is a contract: Execute fetches values by index, from 0 for out_path to 7
// for out_feature_class. A row put in the middle shifts the later indexes, so new rows belong at
// the end or Execute must change with them.
const ParamSpec kCreateFeatureclass[] = {
    {L"out_path", L"Feature Class Location", veskGPParameterDirectionInput, veskGPParameterTypeRequired,
     &CLSID_DEWorkspaceType, nullptr, nullptr, nullptr},
    {L"out_name", L"Feature Class Name", veskGPParameterDirectionInput, veskGPParameterTypeRequired,
     &CLSID_GPStringType, nullptr, nullptr, nullptr},
    {L"geometry_type", L"Geometry Type", veskGPParameterDirectionInput, veskGPParameterTypeOptional,
     &CLSID_GPStringType, L"POLYGON", kGeometryKeywords, nullptr},
    {L"template", L"Template Feature Class", veskGPParameterDirectionInput, veskGPParameterTypeOptional,
     &CLSID_DEFeatureClassType, nullptr, nullptr, nullptr},
    {L"has_m", L"Has M", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPStringType, L"DISABLED",
     kFlagKeywords, nullptr},
    {L"has_z", L"Has Z", veskGPParameterDirectionInput, veskGPParameterTypeOptional, &CLSID_GPStringType, L"DISABLED",
     kFlagKeywords, nullptr},
    {L"spatial_reference", L"Coordinate System", veskGPParameterDirectionInput, veskGPParameterTypeOptional,
     &CLSID_GPCoordinateSystemType, nullptr, nullptr, nullptr},
    {L"out_feature_class", L"Output Feature Class", veskGPParameterDirectionOutput, veskGPParameterTypeDerived,
     &CLSID_DEFeatureClassType, nullptr, nullptr, nullptr},
};

// Accepts an array whose elements are parameters or bare values. A null array, a failed read or an
// element of another kind gives null, so callers test the result instead of an error code.
CComPtr<IGPValue> ValueOf(IArray* params, LONG i) {
  CComPtr<IUnknown> element;
  CComPtr<IGPValue> value;
  if (params && SUCCEEDED(params->get_Element(i, &element)) && element) {
    if (CComQIPtr<IGPParameter> p{element}) {
      p->get_Value(&value);
    } else {
      element->QueryInterface(IID_IGPValue, reinterpret_cast<void**>(&value));
    }
  }
  return value;
}

// A missing value reads as empty text, which Execute then treats as the default: an empty geometry
// type gives a polygon and an empty flag gives false.
std::wstring TextAt(IArray* params, LONG i) {
  CComPtr<IGPValue> v = ValueOf(params, i);
  return v ? veskgp::TextOf(v) : std::wstring();
}

// Case does not matter. Empty or unknown text falls through to polygon, the same choice as the
// table's default.
veskGeometryType GeometryTypeOf(const std::wstring& keyword) {
  if (veskgp::IEquals(keyword, L"POINT")) return veskGeometryPoint;
  if (veskgp::IEquals(keyword, L"MULTIPOINT")) return veskGeometryMultipoint;
  if (veskgp::IEquals(keyword, L"POLYLINE")) return veskGeometryPolyline;
  return veskGeometryPolygon;
}

// ENABLED, DISABLED, or the template's flag.
bool FlagOf(const std::wstring& keyword, bool templateFlag) {
  if (veskgp::IEquals(keyword, L"ENABLED")) return true;
  // Without a template the caller passes false, so this keyword then gives no M or Z.
  if (veskgp::IEquals(keyword, L"SAME_AS_TEMPLATE")) return templateFlag;
  return false;
}

// Has no class factory of its own; GetFunction of the function factory makes it. It keeps no
// fields, so whatever a run needs comes in through the arguments.
class ATL_NO_VTABLE CoCreateFeatureclass : public CComObjectRootEx<CComSingleThreadModel>, public IGPFunction {
 public:
  BEGIN_COM_MAP(CoCreateFeatureclass)
  COM_INTERFACE_ENTRY(IGPFunction)
  END_COM_MAP()

  STDMETHOD(get_Name)(BSTR* Name) override { return veskgp::CopyOut(std::wstring(L"CreateFeatureclass"), Name); }
  STDMETHOD(get_DisplayName)(BSTR* Name) override {
    return veskgp::CopyOut(std::wstring(L"Create Feature Class"), Name);
  }
  // Builds new parameter objects on each call, so a caller can fill in its list without touching
  // another caller's. The output stays null until the whole list is ready.
  STDMETHOD(get_ParameterInfo)(IArray** ppParameters) override {
    if (ppParameters == nullptr) return E_POINTER;
    *ppParameters = nullptr;
    CComPtr<IArray> list;
    HRESULT hr = veskgp::Create(CLSID_Array, &list);
    if (FAILED(hr)) return hr;
    for (const ParamSpec& s : kCreateFeatureclass) {
      CComPtr<IGPParameterEdit> p;
      hr = veskgp::Create(CLSID_GPParameter, &p);
      if (FAILED(hr)) return hr;
      CComPtr<IGPDataType> type;
      hr = veskgp::NewDataType(*s.dataType, &type);
      if (FAILED(hr)) return hr;
      p->put_Name(CComBSTR(s.name));
      p->put_DisplayName(CComBSTR(s.display));
      p->put_Direction(s.direction);
      p->put_ParameterType(s.type);
      p->putref_DataType(type);
      CComPtr<IGPValue> value;
      // A null text asks the data type for a value without a default. The temporary CComBSTR lives
      // to the end of the full expression, so its pointer holds for the whole call.
      hr = type->CreateValue(s.defaultText ? CComBSTR(s.defaultText).m_str : nullptr, &value);
      if (FAILED(hr)) return hr;
      p->putref_Value(value);
      if (s.keywords) {
        CComPtr<IGPCodedValueDomain> domain;
        hr = veskgp::Create(CLSID_GPCodedValueDomain, &domain);
        if (FAILED(hr)) return hr;
        domain->Populate(CComBSTR(s.keywords), nullptr, type);
        p->putref_Domain(CComQIPtr<IGPDomain>(domain));
      }
      list->Add(p);
    }
    *ppParameters = list.Detach();
    return S_OK;
  }
  // The cast is needed because the template cannot deduce its type from a bare nullptr. The caller
  // gets a null pointer with S_OK.
  STDMETHOD(get_DialogCLSID)(IUID** pp) override { return veskgp::CopyOut(static_cast<IUID*>(nullptr), pp); }
  STDMETHOD(get_FullName)(IName** pp) override { return veskgp::CopyOut(static_cast<IName*>(nullptr), pp); }
  STDMETHOD(get_HelpFile)(BSTR* f) override { return veskgp::CopyOut(std::wstring(), f); }
  STDMETHOD(get_HelpContext)(LONG* c) override { return veskgp::ValueOut<LONG>(0, c); }
  STDMETHOD(get_MetadataFile)(BSTR* f) override {
    return veskgp::CopyOut(std::wstring(L"CreateFeatureclass_management.xml"), f);
  }
  STDMETHOD(GetRenderer)(IGPParameter*, VARIANT*) override { return E_NOTIMPL; }

  // The fresh list says what is expected and paramvalues holds what was given; the comparison
  // itself is left to the utilities object.
  STDMETHOD(Validate)
  (IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr, IGPMessages** ppMessages) override {
    CComPtr<IArray> info;
    HRESULT hr = get_ParameterInfo(&info);
    if (FAILED(hr)) return hr;
    CComPtr<IGPUtilities> utility;
    hr = veskgp::Create(CLSID_GPUtilities, &utility);
    if (FAILED(hr)) return hr;
    return utility->InternalValidate(info, paramvalues, updateValues, VARIANT_TRUE, envMgr, ppMessages);
  }

  STDMETHOD(Execute)(IArray* params, ITrackCancel*, IGPEnvironmentManager* envMgr, IGPMessages* messages) override;
};

// Records the text and hands back the same hr, so a failing check in Execute is a single return
// statement. A null message list is tolerated.
HRESULT Refuse(IGPMessages* messages, HRESULT hr, const std::wstring& text) {
  if (messages) messages->AddError(0, CComBSTR(text.c_str()));
  return hr;
}

// The checks and the field definitions come before the old class is deleted, so a failure in them
// leaves that class in place. Keep new checks above the deletion.
HRESULT CoCreateFeatureclass::Execute(IArray* params, ITrackCancel*, IGPEnvironmentManager* envMgr,
                                      IGPMessages* messages) {
  if (params == nullptr || messages == nullptr) return E_POINTER;
  const std::wstring folder = TextAt(params, 0);
  // Trimmed first, so a name made only of blanks is refused like an empty one.
  std::wstring name = veskgp::Trim(TextAt(params, 1));
  if (name.empty()) return Refuse(messages, E_INVALIDARG, veskgp::LoadText(IDS_REQUIRED));

  CComPtr<IUnknown> container;
  // A path that does not exist gives S_FALSE, which FAILED would let through, hence the comparison
  // with S_OK.
  if (veskgp::OpenCatalogPath(folder, &container) != S_OK || !container)
    return Refuse(messages, E_FAIL, veskgp::Format(IDS_DATASET_MISSING, {folder}));
  // The container may be a workspace or a feature dataset. At least one of the two pointers is set
  // from here on, which the creation step relies on when it falls back to fws.
  CComQIPtr<IFeatureWorkspace> fws(container);
  CComQIPtr<IFeatureDataset> fds(container);
  if (!fws && !fds) return Refuse(messages, E_FAIL, veskgp::Format(IDS_DATASET_MISSING, {folder}));

  // The template's fields and flags; its spatial reference unless one is given.
  CComPtr<IFeatureClass> templ;
  if (CComPtr<IGPValue> t = ValueOf(params, 3); t && !veskgp::IsEmptyValue(t)) {
    CComPtr<IUnknown> ds;
    // The result is not needed: if nothing was opened, ds stays null, the cast below gives null
    // and the template is refused.
    veskgp::OpenValueDataset(t, &ds);
    templ = CComQIPtr<IFeatureClass>(ds);
    if (!templ) return Refuse(messages, E_FAIL, veskgp::Format(IDS_NOT_FEATURECLASS, {veskgp::TextOf(t)}));
  }
  bool templM = false, templZ = false;
  CComPtr<ISpatialReference> sr;
  CComPtr<IFields> templFields;
  if (templ) {
    templ->get_Fields(&templFields);
    CComBSTR shapeName;
    templ->get_ShapeFieldName(&shapeName);
    // Stays -1 when the shape field is not found; the flags then remain false and the spatial
    // reference null.
    LONG idx = -1;
    if (templFields) templFields->FindField(shapeName, &idx);
    CComPtr<IField> shape;
    if (idx >= 0) templFields->get_Field(idx, &shape);
    CComPtr<IGeometryDef> def;
    if (shape) shape->get_GeometryDef(&def);
    if (def) {
      VARIANT_BOOL m = VARIANT_FALSE, z = VARIANT_FALSE;
      def->get_HasM(&m);
      def->get_HasZ(&z);
      templM = m != VARIANT_FALSE;
      templZ = z != VARIANT_FALSE;
      def->get_SpatialReference(&sr);
    }
  }
  // A coordinate system given by the caller beats the template's, and the feature dataset's is
  // used only when both are absent. If none of them has one, the geometry definition is left
  // without it.
  if (CComPtr<IGPValue> s = ValueOf(params, 6)) {
    CComPtr<ISpatialReference> given;
    if (CComQIPtr<IGPCoordinateSystem> cs{s}) cs->get_SpatialReference(&given);
    if (given) sr = given;
  }
  if (!sr && fds) CComQIPtr<IGeoDataset>(fds)->get_SpatialReference(&sr);

  CComPtr<IFieldsEdit> fields;
  HRESULT hr = veskgp::Create(CLSID_Fields, &fields);
  if (FAILED(hr)) return hr;
  CComPtr<IFieldEdit> oid;
  hr = veskgp::Create(CLSID_Field, &oid);
  if (FAILED(hr)) return hr;
  oid->put_Name(CComBSTR(L"OBJECTID"));
  oid->put_Type(veskFieldTypeOID);
  fields->AddField(oid);
  CComPtr<IGeometryDefEdit> def;
  hr = veskgp::Create(CLSID_GeometryDef, &def);
  if (FAILED(hr)) return hr;
  def->put_GeometryType(GeometryTypeOf(TextAt(params, 2)));
  def->put_HasM(FlagOf(TextAt(params, 4), templM) ? VARIANT_TRUE : VARIANT_FALSE);
  def->put_HasZ(FlagOf(TextAt(params, 5), templZ) ? VARIANT_TRUE : VARIANT_FALSE);
  if (sr) def->putref_SpatialReference(sr);
  CComPtr<IFieldEdit> shape;
  hr = veskgp::Create(CLSID_Field, &shape);
  if (FAILED(hr)) return hr;
  shape->put_Name(CComBSTR(L"Shape"));
  shape->put_Type(veskFieldTypeGeometry);
  shape->putref_GeometryDef(def);
  fields->AddField(shape);
  if (templFields) {
    LONG n = 0;
    templFields->get_FieldCount(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IField> f;
      templFields->get_Field(i, &f);
      veskFieldType t = veskFieldTypeString;
      if (f) f->get_Type(&t);
      // The new class already has its own OBJECTID and Shape. A template with FID, Shape, NAME and
      // POP therefore yields OBJECTID, Shape, NAME, POP.
      if (!f || t == veskFieldTypeOID || t == veskFieldTypeGeometry) continue;
      CComPtr<IClone> copy;
      // Copies are added so that the new class does not share field objects with the template. A
      // field that cannot be cloned is left out.
      if (CComQIPtr<IClone> c{f}; c && SUCCEEDED(c->Clone(&copy))) fields->AddField(CComQIPtr<IField>(copy));
    }
  }

  // A folder keeps shapefiles: the name is given without its extension.
  CComQIPtr<IWorkspace> ws(container);
  // The starting value only has to differ from the file system type, so that a container that is
  // no workspace is not taken for a folder.
  veskWorkspaceType wsType = veskRemoteDatabaseWorkspace;
  if (ws) ws->get_Type(&wsType);
  const bool folderStore = ws && wsType == veskFileSystemWorkspace;
  std::wstring baseName = name;
  // "roads.SHP" becomes "roads", while a bare ".shp" is kept because cutting it would leave no
  // name. The variable name keeps the text as given, for the messages.
  if (folderStore && baseName.size() > 4 && veskgp::IEquals(baseName.substr(baseName.size() - 4), L".shp"))
    baseName.resize(baseName.size() - 4);

  // An existing class is replaced only when outputs may be overwritten.
  CComPtr<IFeatureClass> existing;
  if (fws) fws->OpenFeatureClass(CComBSTR(baseName.c_str()), &existing);
  if (existing) {
    // Without settings in the environment the answer stays no, and the existing class is kept.
    VARIANT_BOOL overwrite = VARIANT_FALSE;
    if (CComQIPtr<IGeoProcessorSettings> settings{envMgr}) settings->get_OverwriteOutput(&overwrite);
    const std::wstring shown = folder + L"/" + name;
    if (overwrite == VARIANT_FALSE) return Refuse(messages, E_FAIL, veskgp::Format(IDS_OUTPUT_EXISTS, {shown}));
    CComQIPtr<IDataset> old(existing);
    existing.Release();
    // When old is null, Delete is not called and hr still holds an earlier success, so the return
    // below puts E_FAIL in its place.
    if (!old || FAILED(hr = old->Delete()))
      return Refuse(messages, FAILED(hr) ? hr : E_FAIL, veskgp::Format(IDS_OUTPUT_EXISTS, {shown}));
  }

  CComPtr<IFeatureClass> created;
  CComBSTR b(baseName.c_str());
  // Must equal the name given to the geometry field above, since this is how the new class is told
  // which field holds the shape.
  CComBSTR shapeName(L"Shape");
  if (fds)
    hr = fds->CreateFeatureClass(b, fields, nullptr, nullptr, veskFTSimple, shapeName, nullptr, &created);
  else
    hr = fws->CreateFeatureClass(b, fields, nullptr, nullptr, veskFTSimple, shapeName, nullptr, &created);
  // A success code without an object counts as a failure too.
  if (FAILED(hr) || !created) {
    std::wstring why;
    CComPtr<IErrorInfo> info;
    // The error object belongs to the thread and is cleared by this call, so it is fetched before
    // other COM calls can replace it.
    if (GetErrorInfo(0, &info) == S_OK && info) {
      CComBSTR d;
      info->GetDescription(&d);
      why = FromBSTR(d);
    }
    // Holds the tool's own text first and the cause second, if there is one; front and back below
    // rely on there being at most two.
    std::vector<std::wstring> chain{veskgp::Format(IDS_CREATE_FAILED, {folder + L"/" + name})};
    if (!why.empty()) chain.push_back(why);
    messages->AddError(0, CComBSTR(chain.front().c_str()));
    if (chain.size() > 1) messages->AddError(0, CComBSTR(chain.back().c_str()));
    return zembra::ReportErrorChain(FAILED(hr) ? hr : E_FAIL, L"veskGeoprocessing.CreateFeatureclass", IID_IGPFunction,
                                    chain);
  }

  // With folder "C:/data" and name "roads" or "roads.shp", a file system workspace gives
  // "C:/data/roads.shp"; other containers get no extension.
  std::wstring outPath = folder + L"/" + baseName + (folderStore ? L".shp" : L"");
  // A list without an output parameter is accepted; the class has been created and the run still
  // succeeds.
  CComPtr<IGPValue> out = ValueOf(params, 7);
  if (out) {
    CComPtr<IGPMessage> why;
    out->SetAsText(CComBSTR(outPath.c_str()), &why);
  }
  messages->AddMessage(CComBSTR(veskgp::Format(IDS_CREATED, {outPath}).c_str()));
  return S_OK;
}

struct ToolEntry {
  const wchar_t* name;
  const wchar_t* display;
  const wchar_t* category;
};
// Each row is found by Lookup and listed by GetFunctionNames. GetFunction makes one fixed class
// for any row, so a second tool also needs a choice there.
const ToolEntry kTools[] = {{L"CreateFeatureclass", L"Create Feature Class", L"Feature Class"}};

// Ignores case, and a null name matches nothing. The result points into the static table, so it
// stays valid and must not be freed.
const ToolEntry* Lookup(BSTR name) {
  for (const ToolEntry& t : kTools)
    if (name && veskgp::IEquals(t.name, FromBSTR(name))) return &t;
  return nullptr;
}

}  // namespace

HRESULT CoGPManagementFunctionFactory::get_CLSID(IUID** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComPtr<IUID> uid;
  HRESULT hr = veskgp::Create(CLSID_UID, &uid);
  if (FAILED(hr)) return hr;
  // The text form of a GUID takes 38 characters with braces and hyphens, plus the terminating
  // null: 39 of these 40.
  OLECHAR text[40];
  StringFromGUID2(CLSID_GPManagementFunctionFactory, text, 40);
  hr = uid->put_Value(CComVariant(text));
  if (FAILED(hr)) return hr;
  *pp = uid.Detach();
  return S_OK;
}

HRESULT CoGPManagementFunctionFactory::get_Name(BSTR* Name) {
  return veskgp::CopyOut(std::wstring(L"Data Management Tools"), Name);
}

HRESULT CoGPManagementFunctionFactory::get_Alias(BSTR* Alias) {
  return veskgp::CopyOut(std::wstring(L"management"), Alias);
}

HRESULT CoGPManagementFunctionFactory::GetFunction(BSTR Name, IGPFunction** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  if (!Lookup(Name)) return E_FAIL;
  CComObject<CoCreateFeatureclass>* tool = nullptr;
  HRESULT hr = CComObject<CoCreateFeatureclass>::CreateInstance(&tool);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with no references yet; this call gives it the first one,
  // which the caller owns.
  return tool->QueryInterface(IID_IGPFunction, reinterpret_cast<void**>(pp));
}

HRESULT CoGPManagementFunctionFactory::GetFunctionName(BSTR Name, IGPName** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  const ToolEntry* t = Lookup(Name);
  if (!t) return E_FAIL;
  CComPtr<IGPName> name;
  HRESULT hr = veskgp::Create(CLSID_GPFunctionName, &name);
  if (FAILED(hr)) return hr;
  // Takes the table's spelling, so a request for "createfeatureclass" still yields
  // "CreateFeatureclass".
  name->put_Name(CComBSTR(t->name));
  name->put_DisplayName(CComBSTR(t->display));
  name->put_Category(CComBSTR(t->category));
  name->putref_Factory(this);
  *pp = name.Detach();
  return S_OK;
}

HRESULT CoGPManagementFunctionFactory::GetFunctionNames(IEnumGPName** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComPtr<IArray> names;
  // The same object is asked for as an array while it is filled and as an enumerator when it is
  // handed out.
  HRESULT hr = veskgp::Create(CLSID_EnumGPName, &names);
  if (FAILED(hr)) return hr;
  for (const ToolEntry& t : kTools) {
    CComPtr<IGPName> name;
    hr = GetFunctionName(CComBSTR(t.name), &name);
    if (FAILED(hr)) return hr;
    names->Add(name);
  }
  return names->QueryInterface(IID_IEnumGPName, reinterpret_cast<void**>(pp));
}

// Succeeds with a newly made enumerator to which nothing is added.
HRESULT CoGPManagementFunctionFactory::GetFunctionEnvironments(IEnumGPEnvironment** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  return veskgp::Create(CLSID_EnumGPEnvironment, pp);
}
