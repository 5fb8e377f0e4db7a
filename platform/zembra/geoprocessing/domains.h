// Domains (which values a parameter accepts) and schemas of derived outputs.
#pragma once

#include "gp.h"

// Declares objects that check a parameter value against a set of allowed ones, and objects that
// describe the fields and geometry of an output. DomainCore declares the IClone methods once for
// the domains and leaves three hooks to the subclass: make an empty twin, take over content, and
// describe the content as text. A concrete domain supplies those hooks, its own FindValue and the
// lists or flags that FindValue judges by. SchemaBase plays the same part for the schemas, with
// CopyExtra and SameExtra as hooks for state that only one schema has.
class ATL_NO_VTABLE DomainCore : public IGPDomain, public IClone {
 public:
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 protected:
  // Gives a new, default-filled object of the concrete class, which DomainCore cannot name itself.
  // The OX_DOMAIN_NEW macro writes the body, so a new domain class needs that line or it stays
  // abstract.
  virtual HRESULT NewSame(IClone** pp) = 0;
  // Takes the content of another domain of the same class (S_FALSE otherwise).
  virtual HRESULT CopyFrom(IUnknown* other) = 0;
  // A text that says everything about the content, for comparisons.
  virtual std::wstring Signature() const = 0;
  HRESULT Refuse(UINT id, const std::vector<std::wstring>& args, IGPMessage** ppMessage);
};

// ATL answers a query for IUnknown from the first entry of the map, so IGPDomain has to stay first
// to keep the identity of the object the same. The own argument is the one interface that differs:
// CoGPFieldDomain, for example, answers to IGPDomain, IClone and IGPFieldDomain.
#define OX_DOMAIN_MAP(cls, own)  \
  BEGIN_COM_MAP(cls)             \
  COM_INTERFACE_ENTRY(IGPDomain) \
  COM_INTERFACE_ENTRY(IClone)    \
  COM_INTERFACE_ENTRY(own)       \
  END_COM_MAP()

// CreateInstance hands back an object with a reference count of zero. The QueryInterface at the
// end takes the first reference, and that one belongs to the caller. The body says override, so
// the macro only compiles inside a class derived from DomainCore.
#define OX_DOMAIN_NEW(cls)                                              \
  HRESULT NewSame(IClone** pp) override {                               \
    CComObject<cls>* p = nullptr;                                       \
    HRESULT hr = CComObject<cls>::CreateInstance(&p);                   \
    if (FAILED(hr)) return hr;                                          \
    return p->QueryInterface(IID_IClone, reinterpret_cast<void**>(pp)); \
  }

// Holds a list of codes, each with a value object, its text and a name. The text is kept beside
// the value so that matching by text needs no call into the value object.
class ATL_NO_VTABLE CoGPCodedValueDomain : public CComObjectRootEx<CComSingleThreadModel>,
                                           public CComCoClass<CoGPCodedValueDomain, &CLSID_GPCodedValueDomain>,
                                           public DomainCore,
                                           public IGPCodedValueDomain {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPCODEDVALUEDOMAIN)
  OX_DOMAIN_MAP(CoGPCodedValueDomain, IGPCodedValueDomain)
  OX_DOMAIN_NEW(CoGPCodedValueDomain)
  STDMETHOD(FindValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  STDMETHOD(get_CodeCount)(LONG* Count) override;
  STDMETHOD(get_Value)(LONG index, IGPValue** ppValue) override;
  STDMETHOD(get_Name)(LONG index, BSTR* Name) override;
  STDMETHOD(AddCode)(IGPValue* pValue, BSTR Name) override;
  STDMETHOD(AddStringCode)(BSTR Value, BSTR Name) override;
  // The environment manager calls this with the codes "Same As Input,Enabled,Disabled" and null
  // for both names and data type, so null has to stay acceptable for those two arguments.
  STDMETHOD(Populate)(BSTR Codes, BSTR Names, IGPDataType* pDataType) override;
  // The two lookups run in opposite directions: FindName goes from a name to the value object,
  // FindCode from the text of a code to its name.
  STDMETHOD(FindName)(BSTR Name, IGPValue** ppValue) override;
  STDMETHOD(FindCode)(BSTR Text, BSTR* Name) override;
  STDMETHOD(DeleteCode)(BSTR Text) override;
  STDMETHOD(Empty)() override;

 protected:
  HRESULT CopyFrom(IUnknown* other) override;
  // Has to reflect every part of a Code that matters. Two domains that differ only in something
  // left out here would give the same text and so compare as equal.
  std::wstring Signature() const override;

 private:
  struct Code {
    // The smart pointer holds a reference for as long as the entry lives, so the value object
    // outlives the caller that added it.
    CComPtr<IGPValue> value;
    std::wstring text;  // the value's text, the code as matched
    std::wstring name;
  };
  // A vector rather than a map, which keeps the codes in order and lets them be addressed by
  // position.
  std::vector<Code> m_codes;
};

// Keeps two separate lists, one of field types and one of field names that are excluded. Both are
// part of the content, so CopyFrom and Signature have to cover both.
class ATL_NO_VTABLE CoGPFieldDomain : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<CoGPFieldDomain, &CLSID_GPFieldDomain>,
                                      public DomainCore,
                                      public IGPFieldDomain {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPFIELDDOMAIN)
  OX_DOMAIN_MAP(CoGPFieldDomain, IGPFieldDomain)
  OX_DOMAIN_NEW(CoGPFieldDomain)
  STDMETHOD(FindValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  STDMETHOD(get_TypeCount)(LONG* Count) override;
  STDMETHOD(get_Type)(LONG index, veskFieldType* FieldType) override;
  STDMETHOD(AddType)(veskFieldType FieldType) override;
  STDMETHOD(RemoveType)(veskFieldType FieldType) override;
  STDMETHOD(get_ExcludedFieldCount)(LONG* Count) override;
  STDMETHOD(get_ExcludedField)(LONG index, BSTR* Name) override;
  STDMETHOD(AddExcludedField)(BSTR Name) override;
  // Takes a position in the list of names, whereas RemoveType above takes the type itself.
  STDMETHOD(RemoveExcludedField)(LONG index) override;

 protected:
  HRESULT CopyFrom(IUnknown* other) override;
  std::wstring Signature() const override;

 private:
  std::vector<veskFieldType> m_types;
  std::vector<std::wstring> m_excluded;
};

// Combines two lists, feature types and geometry types, with three filters for M values, Z values
// and indexes. Each filter is a pair of flags that is set and read in one call, so a caller never
// sees half of a change.
class ATL_NO_VTABLE CoGPFeatureClassDomain : public CComObjectRootEx<CComSingleThreadModel>,
                                             public CComCoClass<CoGPFeatureClassDomain, &CLSID_GPFeatureClassDomain>,
                                             public DomainCore,
                                             public IGPFeatureClassDomain {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPFEATURECLASSDOMAIN)
  OX_DOMAIN_MAP(CoGPFeatureClassDomain, IGPFeatureClassDomain)
  OX_DOMAIN_NEW(CoGPFeatureClassDomain)
  STDMETHOD(FindValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  STDMETHOD(get_FeatureTypeCount)(LONG* Count) override;
  STDMETHOD(get_FeatureType)(LONG index, veskFeatureType* FeatureType) override;
  STDMETHOD(AddFeatureType)(veskFeatureType FeatureType) override;
  STDMETHOD(get_GeometryTypeCount)(LONG* Count) override;
  STDMETHOD(get_GeometryType)(LONG index, veskGeometryType* GeometryType) override;
  STDMETHOD(AddType)(veskGeometryType GeometryType) override;
  STDMETHOD(SetMFilter)(VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs) override;
  STDMETHOD(GetMFilter)(VARIANT_BOOL* filterHasMs, VARIANT_BOOL* includeHasMs) override;
  STDMETHOD(SetZFilter)(VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs) override;
  STDMETHOD(GetZFilter)(VARIANT_BOOL* filterHasZs, VARIANT_BOOL* includeHasZs) override;
  STDMETHOD(SetIndexFilter)(VARIANT_BOOL filterIndex, VARIANT_BOOL typeIndex) override;
  STDMETHOD(GetIndexFilter)(VARIANT_BOOL* filterIndex, VARIANT_BOOL* typeIndex) override;

 protected:
  // Eight members make up the content: two lists and six flags. One that is forgotten here would
  // silently fall back to its default in a clone.
  HRESULT CopyFrom(IUnknown* other) override;
  std::wstring Signature() const override;

 private:
  std::vector<veskFeatureType> m_featureTypes;
  std::vector<veskGeometryType> m_geometryTypes;
  // The three pairs start alike, with the first flag off and the second on. They are kept as
  // VARIANT_BOOL, the type the getters hand out, where true is -1 and not 1.
  VARIANT_BOOL m_filterM = VARIANT_FALSE, m_includeM = VARIANT_TRUE;
  VARIANT_BOOL m_filterZ = VARIANT_FALSE, m_includeZ = VARIANT_TRUE;
  VARIANT_BOOL m_filterIndex = VARIANT_FALSE, m_typeIndex = VARIANT_TRUE;
};

// The whole content is a single flag, which is why Signature fits in the class body.
class ATL_NO_VTABLE CoGPTablesDomain : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoGPTablesDomain, &CLSID_GPTablesDomain>,
                                       public DomainCore,
                                       public IGPTablesDomain {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPTABLESDOMAIN)
  OX_DOMAIN_MAP(CoGPTablesDomain, IGPTablesDomain)
  OX_DOMAIN_NEW(CoGPTablesDomain)
  STDMETHOD(FindValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  STDMETHOD(get_AcceptFeatureClasses)(VARIANT_BOOL* Accept) override;
  STDMETHOD(put_AcceptFeatureClasses)(VARIANT_BOOL Accept) override;

 protected:
  HRESULT CopyFrom(IUnknown* other) override;
  // Two fixed words are enough to tell the two possible states apart: a new domain gives "fc", and
  // one with the flag off gives "nofc".
  std::wstring Signature() const override { return m_acceptFC ? L"fc" : L"nofc"; }

 private:
  // A plain bool, while the property uses VARIANT_BOOL, so the getter and the setter have to
  // convert.
  bool m_acceptFC = true;
};

// Identifies the accepted types by name, as text, where the field and feature class domains use
// enumerations.
class ATL_NO_VTABLE CoDataElementDomain : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<CoDataElementDomain, &CLSID_DataElementDomain>,
                                          public DomainCore,
                                          public IDataElementDomain {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DATAELEMENTDOMAIN)
  OX_DOMAIN_MAP(CoDataElementDomain, IDataElementDomain)
  OX_DOMAIN_NEW(CoDataElementDomain)
  STDMETHOD(FindValue)(IGPValue* pValue, IGPMessage** ppMessage) override;
  STDMETHOD(get_TypeCount)(LONG* Count) override;
  STDMETHOD(get_Type)(LONG index, BSTR* TypeName) override;
  STDMETHOD(AddType)(BSTR TypeName) override;

 protected:
  HRESULT CopyFrom(IUnknown* other) override;
  std::wstring Signature() const override;

 private:
  std::vector<std::wstring> m_types;
};

// ---------------------------------------------------------------------------
// Schemas.
template <class T, const CLSID* pclsid, class Own, UINT rid>
class ATL_NO_VTABLE SchemaBase : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<T, pclsid>,
                                 public IGPSchema,
                                 public Own,
                                 public IClone {
 public:
  // The template arguments carry what differs between schemas: the class itself, its CLSID, its
  // own interface and its registry script. The class ID is passed as a pointer because a GUID
  // cannot be a template value here, and its address can.
  DECLARE_REGISTRY_RESOURCEID(rid)
  STDMETHOD(get_CloneDependency)(VARIANT_BOOL* Clone_) override { return veskgp::ValueOut(m_cloneDependency, Clone_); }
  STDMETHOD(put_CloneDependency)(VARIANT_BOOL Clone_) override {
    // Any nonzero input is stored as VARIANT_TRUE. An input of 1, for example, is kept as -1, so
    // later comparisons with VARIANT_TRUE hold.
    m_cloneDependency = Clone_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_AdditionalFields)(IFields** ppFields) override { return veskgp::CopyOut(m_fields.p, ppFields); }
  STDMETHOD(putref_AdditionalFields)(IFields* pFields) override {
    // Keeps a reference to the caller's own object and not a copy, so later edits to that field
    // set show up here. Null clears the fields.
    m_fields = pFields;
    return S_OK;
  }
  STDMETHOD(get_FieldsRule)(veskGPSchemaFieldsType* Rule) override { return veskgp::ValueOut(m_rule, Rule); }
  STDMETHOD(put_FieldsRule)(veskGPSchemaFieldsType Rule) override {
    // The test relies on None being the lowest and All the highest member of the enumeration. A
    // value outside is refused before the assignment, so the old rule stays in force.
    if (Rule < veskGPSchemaFieldsNone || Rule > veskGPSchemaFieldsAll) return E_INVALIDARG;
    m_rule = Rule;
    return S_OK;
  }
  STDMETHOD(Clone)(IClone** Clone_) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override {
    // The class has several COM bases, each with its own IUnknown, so the cast picks one of them
    // explicitly.
    return veskgp::IdenticalTo(static_cast<IGPSchema*>(this), other, identical);
  }

 protected:
  // Hooks for state that only a derived schema has. The defaults report success and equality,
  // which is right for a schema that adds nothing, such as the table schema.
  virtual HRESULT CopyExtra(Own*) { return S_OK; }
  virtual bool SameExtra(Own*) { return true; }
  VARIANT_BOOL m_cloneDependency = VARIANT_TRUE;
  CComPtr<IFields> m_fields;
  // A new schema starts with cloning from the dependency on, no additional fields and the rule
  // that takes all fields.
  veskGPSchemaFieldsType m_rule = veskGPSchemaFieldsAll;
};

// Adds only its interface map. State and behaviour come from SchemaBase, and the default hooks fit
// because there is nothing extra to copy or compare.
class ATL_NO_VTABLE CoGPTableSchema
    : public SchemaBase<CoGPTableSchema, &CLSID_GPTableSchema, IGPTableSchema, IDR_GPTABLESCHEMA> {
 public:
  BEGIN_COM_MAP(CoGPTableSchema)
  COM_INTERFACE_ENTRY(IGPSchema)
  COM_INTERFACE_ENTRY(IGPTableSchema)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()
};

// Adds a geometry type to the common state and overrides both hooks, so that the type takes part
// in copying and comparing.
class ATL_NO_VTABLE CoGPFeatureSchema
    : public SchemaBase<CoGPFeatureSchema, &CLSID_GPFeatureSchema, IGPFeatureSchema, IDR_GPFEATURESCHEMA> {
 public:
  BEGIN_COM_MAP(CoGPFeatureSchema)
  COM_INTERFACE_ENTRY(IGPSchema)
  COM_INTERFACE_ENTRY(IGPFeatureSchema)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()
  STDMETHOD(get_GeometryType)(veskGeometryType* GeometryType) override {
    return veskgp::ValueOut(m_geometryType, GeometryType);
  }
  STDMETHOD(put_GeometryType)(veskGeometryType GeometryType) override {
    m_geometryType = GeometryType;
    return S_OK;
  }

 protected:
  // Reads straight into the member, and the result of that read is the result of the hook.
  HRESULT CopyExtra(IGPFeatureSchema* other) override { return other->get_GeometryType(&m_geometryType); }
  bool SameExtra(IGPFeatureSchema* other) override {
    // Preset so that the comparison has a defined value to work with even when the getter writes
    // nothing.
    veskGeometryType g = veskGeometryNull;
    other->get_GeometryType(&g);
    return g == m_geometryType;
  }
  veskGeometryType m_geometryType = veskGeometryNull;
};
