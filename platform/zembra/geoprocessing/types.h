// Data types: make values from text and judge values and other types.
#pragma once

#include "gp.h"

// Implements the data types that make geoprocessing values from text and judge values and other
// types. TypeCore carries the shared IGPDataType and IClone methods, and the derived classes shape
// them through virtual hooks for the name, class, empty value, acceptance and content. SimpleType
// binds a type to one value class, while ElementType picks the class of a data element by its
// catalog path. The multivalue and composite types hold references to other types, so they
// override the content hooks too. The two macros stamp out the concrete classes, each with its COM
// map and names.
class ATL_NO_VTABLE TypeCore : public IGPDataType, public IClone {
 public:
  STDMETHOD(get_Name)(BSTR* Name) override { return veskgp::CopyOut(std::wstring(TypeNameText()), Name); }
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) override {
    return veskgp::CopyOut(std::wstring(DisplayNameText()), DisplayName);
  }
  // The template argument is spelled out because nullptr has no interface type to deduce. The same
  // holds for the CLSID property below.
  STDMETHOD(get_FullName)(IName** ppName) override { return veskgp::CopyOut<IName>(nullptr, ppName); }
  STDMETHOD(get_ControlCLSID)(IUID** ppCLSID) override { return veskgp::CopyOut<IUID>(nullptr, ppCLSID); }
  STDMETHOD(CreateValue)(BSTR Text, IGPValue** ppValue) override;
  STDMETHOD(ValidateDataType)(IGPDataType* pType, IGPMessage** ppMessage) override;
  STDMETHOD(ValidateValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

  // This text is what get_Name returns and also what the default Accepts compares, exactly and
  // with case. Changing a type's name therefore changes which types match it.
  virtual const wchar_t* TypeNameText() const = 0;
  virtual const wchar_t* DisplayNameText() const = 0;
  virtual const CLSID& Class() const = 0;
  // A new, empty value of this type.
  virtual HRESULT NewEmptyValue(IGPValue** pp) = 0;
  // The class of value a text makes (data elements: by the text's extension).
  virtual bool Accepts(const std::wstring& otherTypeName) const { return otherTypeName == TypeNameText(); }
  // The default copies nothing and reports success, which suits a type with no state beyond its
  // class. A type that gains fields must override this and SameContent together.
  virtual HRESULT CopyFrom(IGPDataType*) { return S_OK; }
  // Returns true without looking at the argument, so on its own it does not show that two types
  // are of the same class.
  virtual bool SameContent(IGPDataType*) { return true; }
};

// Must stand inside the class given as cls, since the map is built from that class's layout. The
// own entry makes the type's particular interface reachable; without it QueryInterface would
// refuse it even though the class derives from it.
#define OX_TYPE_MAP(cls, own)      \
  BEGIN_COM_MAP(cls)               \
  COM_INTERFACE_ENTRY(IGPDataType) \
  COM_INTERFACE_ENTRY(IClone)      \
  COM_INTERFACE_ENTRY(own)         \
  END_COM_MAP()

// A type whose values are of one value class.
template <class T, const CLSID* pclsid, class Own, UINT rid, const CLSID* pvalue>
class ATL_NO_VTABLE SimpleType : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<T, pclsid>,
                                 public TypeCore,
                                 public Own {
 public:
  // The resource ID comes in as a template argument, so every concrete type registers with its own
  // script.
  DECLARE_REGISTRY_RESOURCEID(rid)
  const CLSID& Class() const override { return *pclsid; }
  // Works from pvalue, the one value class fixed at compile time, so no text is needed to choose
  // what to make.
  HRESULT NewEmptyValue(IGPValue** pp) override;
};

// The cls argument is pasted into two names: GPLongType gives the class CoGPLongType and the
// identifier CLSID_GPLongType, so that CLSID must be declared. The new class passes itself as T,
// as CComCoClass expects, and value supplies the CLSID of the values it makes.
#define OX_SIMPLE_TYPE(cls, own, rid, value, name, display)                                  \
  class ATL_NO_VTABLE Co##cls : public SimpleType<Co##cls, &CLSID_##cls, own, rid, &value> { \
   public:                                                                                   \
    OX_TYPE_MAP(Co##cls, own)                                                                \
    const wchar_t* TypeNameText() const override { return name; }                            \
    const wchar_t* DisplayNameText() const override { return display; }                      \
  };

// In each entry the fourth argument is the value class and the last two are the type name and the
// label for display. The names need not follow the class: FieldType makes CLSID_GPFieldValue
// values yet is called "Field".
OX_SIMPLE_TYPE(GPStringType, IGPStringType, IDR_GPSTRINGTYPE, CLSID_GPString, L"GPString", L"String")
OX_SIMPLE_TYPE(GPLongType, IGPLongType, IDR_GPLONGTYPE, CLSID_GPLong, L"GPLong", L"Long")
OX_SIMPLE_TYPE(GPDoubleType, IGPDoubleType, IDR_GPDOUBLETYPE, CLSID_GPDouble, L"GPDouble", L"Double")
OX_SIMPLE_TYPE(GPBooleanType, IGPBooleanType, IDR_GPBOOLEANTYPE, CLSID_GPBoolean, L"GPBoolean", L"Boolean")
OX_SIMPLE_TYPE(GPDateType, IGPDateType, IDR_GPDATETYPE, CLSID_GPDate, L"GPDate", L"Date")
OX_SIMPLE_TYPE(FieldType, IFieldType, IDR_FIELDTYPE, CLSID_GPFieldValue, L"Field", L"Field")
OX_SIMPLE_TYPE(GPCoordinateSystemType, IGPCoordinateSystemType, IDR_GPCOORDINATESYSTEMTYPE, CLSID_GPCoordinateSystem,
               L"GPCoordinateSystem", L"Coordinate System")
OX_SIMPLE_TYPE(GPSpatialReferenceType, IGPSpatialReferenceType, IDR_GPSPATIALREFERENCETYPE, CLSID_GPSpatialReference,
               L"GPSpatialReference", L"Spatial Reference")

// What every data-element type answers: the element class for a catalog path.
struct ElementClassSource {
  // A plain, non-template base gives all ElementType instances one common C++ type, so the class
  // lookup can be called without knowing T. It is not in the COM map, so QueryInterface does not
  // reach it.
  virtual ~ElementClassSource() = default;
  // The result is a reference, so an implementation has to return a CLSID that outlives the call,
  // such as one of the global constants.
  virtual const CLSID& ElementClassFor(const std::wstring& path) const = 0;
};

// Data-element types: values are data elements named by catalog path.
template <class T, const CLSID* pclsid, class Own, UINT rid>
class ATL_NO_VTABLE ElementType : public ElementClassSource,
                                  public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<T, pclsid>,
                                  public TypeCore,
                                  public Own {
 public:
  DECLARE_REGISTRY_RESOURCEID(rid)
  const CLSID& Class() const override { return *pclsid; }
  HRESULT NewEmptyValue(IGPValue** pp) override;
  // Overrides the shared version because the class of the new element depends on the text, through
  // ElementClassFor.
  STDMETHOD(CreateValue)(BSTR Text, IGPValue** ppValue) override;
  // Replaces the plain name comparison of TypeCore, as an element type can take values of further
  // types, listed by AlsoAccepts.
  bool Accepts(const std::wstring& otherTypeName) const override;
  // The element class for a catalog path.
  const CLSID& ElementClassFor(const std::wstring& path) const override = 0;
  // Names of the other types whose values this one accepts.
  virtual std::vector<const wchar_t*> AlsoAccepts() const { return {}; }
};

// Declares ElementClassFor and AlsoAccepts without bodies. Each use of the macro therefore needs
// both defined for its class outside, or the program does not link.
#define OX_ELEMENT_TYPE(cls, own, rid, name, display)                                 \
  class ATL_NO_VTABLE Co##cls : public ElementType<Co##cls, &CLSID_##cls, own, rid> { \
   public:                                                                            \
    OX_TYPE_MAP(Co##cls, own)                                                         \
    const wchar_t* TypeNameText() const override { return name; }                     \
    const wchar_t* DisplayNameText() const override { return display; }               \
    const CLSID& ElementClassFor(const std::wstring& path) const override;            \
    std::vector<const wchar_t*> AlsoAccepts() const override;                         \
  };

// Table views and feature layers are in this list as well, so their values are made through the
// catalog path like those of tables and feature classes.
OX_ELEMENT_TYPE(DETableType, IDETableType, IDR_DETABLETYPE, L"DETable", L"Table")
OX_ELEMENT_TYPE(DEFeatureClassType, IDEFeatureClassType, IDR_DEFEATURECLASSTYPE, L"DEFeatureClass", L"Feature Class")
OX_ELEMENT_TYPE(DEShapeFileType, IDEShapeFileType, IDR_DESHAPEFILETYPE, L"DEShapeFile", L"Shapefile")
OX_ELEMENT_TYPE(DEDbaseTableType, IDEDbaseTableType, IDR_DEDBASETABLETYPE, L"DEDbaseTable", L"dBASE Table")
OX_ELEMENT_TYPE(DEWorkspaceType, IDEWorkspaceType, IDR_DEWORKSPACETYPE, L"DEWorkspace", L"Workspace")
OX_ELEMENT_TYPE(DEFeatureDatasetType, IDEFeatureDatasetType, IDR_DEFEATUREDATASETTYPE, L"DEFeatureDataset",
                L"Feature Dataset")
OX_ELEMENT_TYPE(DEFolderType, IDEFolderType, IDR_DEFOLDERTYPE, L"DEFolder", L"Folder")
OX_ELEMENT_TYPE(GPTableViewType, IGPTableViewType, IDR_GPTABLEVIEWTYPE, L"GPTableView", L"Table View")
OX_ELEMENT_TYPE(GPFeatureLayerType, IGPFeatureLayerType, IDR_GPFEATURELAYERTYPE, L"GPFeatureLayer", L"Feature Layer")
OX_ELEMENT_TYPE(GPSAGeoDataType, IGPSAGeoDataType, IDR_GPSAGEODATATYPE, L"GPSAGeoData", L"Geodataset")

// A list of values of one member type.
class ATL_NO_VTABLE CoGPMultiValueType : public CComObjectRootEx<CComSingleThreadModel>,
                                         public CComCoClass<CoGPMultiValueType, &CLSID_GPMultiValueType>,
                                         public TypeCore,
                                         public IGPMultiValueType {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPMULTIVALUETYPE)
  OX_TYPE_MAP(CoGPMultiValueType, IGPMultiValueType)
  STDMETHOD(get_MemberDataType)(IGPDataType** pp) override { return veskgp::CopyOut(m_member.p, pp); }
  // The smart pointer takes a reference to the new type and drops the old one. Null is accepted
  // and leaves the list without a member type.
  STDMETHOD(putref_MemberDataType)(IGPDataType* p) override {
    m_member = p;
    return S_OK;
  }
  STDMETHOD(ValidateValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  const wchar_t* TypeNameText() const override { return L"GPMultiValue"; }
  const wchar_t* DisplayNameText() const override { return L"Multiple Value"; }
  const CLSID& Class() const override { return CLSID_GPMultiValueType; }
  HRESULT NewEmptyValue(IGPValue** pp) override;
  // The member type is state that the TypeCore defaults would neither copy nor compare, hence this
  // override and the next.
  HRESULT CopyFrom(IGPDataType* other) override;
  bool SameContent(IGPDataType* other) override;

 private:
  // Null until a member type is set, so code that uses it has to allow for that. It is a shared
  // reference, not a private copy.
  CComPtr<IGPDataType> m_member;
};

// Any of its member types, tried in order.
class ATL_NO_VTABLE CoGPCompositeDataType : public CComObjectRootEx<CComSingleThreadModel>,
                                            public CComCoClass<CoGPCompositeDataType, &CLSID_GPCompositeDataType>,
                                            public TypeCore,
                                            public IGPCompositeDataType {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPCOMPOSITEDATATYPE)
  OX_TYPE_MAP(CoGPCompositeDataType, IGPCompositeDataType)
  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(get_DataType)(LONG index, IGPDataType** ppDataType) override;
  STDMETHOD(AddDataType)(IGPDataType* pDataType) override;
  STDMETHOD(RemoveAll)() override;
  // Creation and both validations are overridden because a composite has no value class of its own
  // to answer for; the answer comes from its members.
  STDMETHOD(CreateValue)(BSTR Text, IGPValue** ppValue) override;
  STDMETHOD(ValidateDataType)(IGPDataType* pType, IGPMessage** ppMessage) override;
  STDMETHOD(ValidateValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  const wchar_t* TypeNameText() const override { return L"GPComposite"; }
  const wchar_t* DisplayNameText() const override { return L"Composite"; }
  const CLSID& Class() const override { return CLSID_GPCompositeDataType; }
  HRESULT NewEmptyValue(IGPValue** pp) override;
  // The member list is part of what makes two composites equal, so copying and comparing must take
  // it into account.
  HRESULT CopyFrom(IGPDataType* other) override;
  bool SameContent(IGPDataType* other) override;

 private:
  // Each entry keeps its type alive. The order matters, since members are tried from the front and
  // an earlier one can take a text that a later one would also accept.
  std::vector<CComPtr<IGPDataType>> m_members;
};

namespace veskgp {
// A new data type of a class this module serves (or any registered class).
HRESULT NewDataType(REFCLSID typeClass, IGPDataType** pp);
// The element class a data-element type makes for a catalog path; false for other types.
bool ElementClassForPath(REFCLSID typeClass, const std::wstring& path, CLSID* elementClass);
// A new, empty value of a data type.
HRESULT NewTypedValue(IGPDataType* type, IGPValue** pp);
}  // namespace veskgp
