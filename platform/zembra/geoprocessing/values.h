// Values: the contents of parameters and environment settings.
#pragma once

#include "gp.h"

// What every value class shares: emptiness, text, parsing, cloning by text.
class ATL_NO_VTABLE ValueCore : public IGPValue, public IClone {
 public:
  // IGPValue
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) override;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) override;
  STDMETHOD(Empty)() override;
  STDMETHOD(GetAsText)(BSTR* Text) override;
  STDMETHOD(SetAsText)(BSTR Text, IGPMessage** ppMessage) override;
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 protected:
  virtual const CLSID& TypeClass() const = 0;
  virtual bool IsEmptyValue() const = 0;
  virtual void MakeEmpty() = 0;
  virtual std::wstring Text() const = 0;
  // Parses a text that is not empty; on failure the value is unchanged and
  // *error says why.
  virtual HRESULT Parse(const std::wstring& text, std::wstring* error) = 0;
  // A new, empty object of the same class.
  virtual HRESULT NewSame(IClone** pp) = 0;
  // Takes the content of another value of the same data type.
  virtual HRESULT CopyFrom(IGPValue* other);

 public:
  // The data type this value reports, when it is not the plain one of its class.
  CComPtr<IGPDataType> m_type;
};

#define OX_VALUE_MAP(cls, own)  \
  BEGIN_COM_MAP(cls)            \
  COM_INTERFACE_ENTRY(IGPValue) \
  COM_INTERFACE_ENTRY(IClone)   \
  COM_INTERFACE_ENTRY(own)      \
  END_COM_MAP()

#define OX_VALUE_CORE(cls)                                              \
  HRESULT NewSame(IClone** pp) override {                               \
    CComObject<cls>* p = nullptr;                                       \
    HRESULT hr = CComObject<cls>::CreateInstance(&p);                   \
    if (FAILED(hr)) return hr;                                          \
    p->m_type = m_type;                                                 \
    return p->QueryInterface(IID_IClone, reinterpret_cast<void**>(pp)); \
  }

// A value that holds one number and may be unset: empty until first stored.
template <class T>
class ATL_NO_VTABLE OptionalValue : public ValueCore {
 protected:
  bool IsEmptyValue() const override { return m_empty; }
  void MakeEmpty() override {
    m_empty = true;
    m_value = 0;
  }
  HRESULT Load(T* out) const { return veskgp::ValueOut(m_value, out); }
  HRESULT Store(T v) {
    m_value = v;
    m_empty = false;
    return S_OK;
  }
  T m_value = 0;
  bool m_empty = true;
};

class ATL_NO_VTABLE CoGPString : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<CoGPString, &CLSID_GPString>,
                                 public ValueCore,
                                 public IGPString {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPSTRING)
  OX_VALUE_MAP(CoGPString, IGPString)
  OX_VALUE_CORE(CoGPString)
  STDMETHOD(get_Value)(BSTR* Value) override { return veskgp::CopyOut(m_value, Value); }
  STDMETHOD(put_Value)(BSTR Value) override { return veskgp::SetText(m_value, Value); }

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPStringType; }
  bool IsEmptyValue() const override { return m_value.empty(); }
  void MakeEmpty() override { m_value.clear(); }
  std::wstring Text() const override { return m_value; }
  HRESULT Parse(const std::wstring& text, std::wstring*) override {
    m_value = text;
    return S_OK;
  }
  std::wstring m_value;
};

class ATL_NO_VTABLE CoGPLong : public CComObjectRootEx<CComSingleThreadModel>,
                               public CComCoClass<CoGPLong, &CLSID_GPLong>,
                               public OptionalValue<LONG>,
                               public IGPLong {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPLONG)
  OX_VALUE_MAP(CoGPLong, IGPLong)
  OX_VALUE_CORE(CoGPLong)
  STDMETHOD(get_Value)(LONG* Value) override;
  STDMETHOD(put_Value)(LONG Value) override;

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPLongType; }
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
};

class ATL_NO_VTABLE CoGPDouble : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<CoGPDouble, &CLSID_GPDouble>,
                                 public OptionalValue<double>,
                                 public IGPDouble {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPDOUBLE)
  OX_VALUE_MAP(CoGPDouble, IGPDouble)
  OX_VALUE_CORE(CoGPDouble)
  STDMETHOD(get_Value)(double* Value) override;
  STDMETHOD(put_Value)(double Value) override;

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPDoubleType; }
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
};

class ATL_NO_VTABLE CoGPBoolean : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<CoGPBoolean, &CLSID_GPBoolean>,
                                  public ValueCore,
                                  public IGPBoolean {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPBOOLEAN)
  OX_VALUE_MAP(CoGPBoolean, IGPBoolean)
  OX_VALUE_CORE(CoGPBoolean)
  STDMETHOD(get_Value)(VARIANT_BOOL* Value) override;
  STDMETHOD(put_Value)(VARIANT_BOOL Value) override;

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPBooleanType; }
  // A switch always has a state: false until set.
  bool IsEmptyValue() const override { return false; }
  void MakeEmpty() override { m_value = false; }
  std::wstring Text() const override { return m_value ? L"true" : L"false"; }
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
  bool m_value = false;
};

class ATL_NO_VTABLE CoGPDate : public CComObjectRootEx<CComSingleThreadModel>,
                               public CComCoClass<CoGPDate, &CLSID_GPDate>,
                               public OptionalValue<DATE>,
                               public IGPDate {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPDATE)
  OX_VALUE_MAP(CoGPDate, IGPDate)
  OX_VALUE_CORE(CoGPDate)
  STDMETHOD(get_Value)(DATE* Value) override;
  STDMETHOD(put_Value)(DATE Value) override;

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPDateType; }
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
};

class ATL_NO_VTABLE CoGPFieldValue : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoGPFieldValue, &CLSID_GPFieldValue>,
                                     public ValueCore,
                                     public IGPFieldValue {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPFIELDVALUE)
  OX_VALUE_MAP(CoGPFieldValue, IGPFieldValue)
  OX_VALUE_CORE(CoGPFieldValue)
  STDMETHOD(get_Name)(BSTR* Name) override { return veskgp::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override { return veskgp::SetText(m_name, Name); }
  STDMETHOD(get_Type)(veskFieldType* Type) override { return veskgp::ValueOut(m_fieldType, Type); }
  STDMETHOD(put_Type)(veskFieldType Type) override {
    m_fieldType = Type;
    return S_OK;
  }

 protected:
  const CLSID& TypeClass() const override { return CLSID_FieldType; }
  bool IsEmptyValue() const override { return m_name.empty(); }
  void MakeEmpty() override {
    m_name.clear();
    m_fieldType = veskFieldType(-1);
  }
  std::wstring Text() const override { return m_name; }
  HRESULT Parse(const std::wstring& text, std::wstring*) override {
    m_name = text;
    m_fieldType = veskFieldType(-1);
    return S_OK;
  }
  HRESULT CopyFrom(IGPValue* other) override;
  std::wstring m_name;
  veskFieldType m_fieldType = veskFieldType(-1);
};

// Coordinate-system and spatial-reference values: a spatial reference, given
// as a factory code or as well-known text.
template <class T, const CLSID* pclsid, const CLSID* ptype, class Own>
class ATL_NO_VTABLE SpatialReferenceValue : public CComObjectRootEx<CComSingleThreadModel>,
                                            public CComCoClass<T, pclsid>,
                                            public ValueCore,
                                            public Own {
 public:
  STDMETHOD(get_SpatialReference)(ISpatialReference** pp) override { return veskgp::CopyOut(m_sr.p, pp); }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* p) override {
    m_sr = p;
    return S_OK;
  }

 protected:
  const CLSID& TypeClass() const override { return *ptype; }
  bool IsEmptyValue() const override { return !m_sr; }
  void MakeEmpty() override { m_sr.Release(); }
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
  HRESULT CopyFrom(IGPValue* other) override;
  CComPtr<ISpatialReference> m_sr;
};

class ATL_NO_VTABLE CoGPCoordinateSystem
    : public SpatialReferenceValue<CoGPCoordinateSystem, &CLSID_GPCoordinateSystem, &CLSID_GPCoordinateSystemType,
                                   IGPCoordinateSystem> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPCOORDINATESYSTEM)
  OX_VALUE_MAP(CoGPCoordinateSystem, IGPCoordinateSystem)
  OX_VALUE_CORE(CoGPCoordinateSystem)
};

class ATL_NO_VTABLE CoGPSpatialReference
    : public SpatialReferenceValue<CoGPSpatialReference, &CLSID_GPSpatialReference, &CLSID_GPSpatialReferenceType,
                                   IGPSpatialReference> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPSPATIALREFERENCE)
  OX_VALUE_MAP(CoGPSpatialReference, IGPSpatialReference)
  OX_VALUE_CORE(CoGPSpatialReference)
};

// A list of member values; as text, the members' texts joined by ";", a
// member holding ";", "'" or a space quoted with ' (a quote doubled inside).
class ATL_NO_VTABLE CoGPMultiValue : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoGPMultiValue, &CLSID_GPMultiValue>,
                                     public ValueCore,
                                     public IGPMultiValue {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPMULTIVALUE)
  OX_VALUE_MAP(CoGPMultiValue, IGPMultiValue)
  OX_VALUE_CORE(CoGPMultiValue)
  // A multi-value type of this value's member type.
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) override;
  STDMETHOD(get_MemberDataType)(IGPDataType** ppDataType) override;
  STDMETHOD(putref_MemberDataType)(IGPDataType* pDataType) override;
  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(get_Value)(LONG index, IGPValue** ppValue) override;
  STDMETHOD(AddValue)(IGPValue* pValue) override;
  STDMETHOD(Insert)(LONG index, IGPValue* pValue) override;
  STDMETHOD(Remove)(LONG index) override;
  STDMETHOD(RemoveAll)() override;

  static std::vector<std::wstring> Split(const std::wstring& text);
  static std::wstring Quote(const std::wstring& member);

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPMultiValueType; }
  bool IsEmptyValue() const override { return m_members.empty(); }
  void MakeEmpty() override { m_members.clear(); }
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
  HRESULT CopyFrom(IGPValue* other) override;
  CComPtr<IGPDataType> m_memberType;
  std::vector<CComPtr<IGPValue>> m_members;
};

// A value standing in for another; its text is the held value's.
class ATL_NO_VTABLE CoGPVariable : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoGPVariable, &CLSID_GPVariable>,
                                   public ValueCore,
                                   public IGPVariable {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPVARIABLE)
  OX_VALUE_MAP(CoGPVariable, IGPVariable)
  OX_VALUE_CORE(CoGPVariable)
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) override;
  STDMETHOD(get_Value)(IGPValue** ppValue) override { return veskgp::CopyOut(m_value.p, ppValue); }
  STDMETHOD(putref_Value)(IGPValue* pValue) override;
  STDMETHOD(putref_DataType)(IGPDataType* pDataType) override {
    m_type = pDataType;
    return S_OK;
  }
  STDMETHOD(get_Derived)(VARIANT_BOOL* Derived) override {
    if (Derived == nullptr) return E_POINTER;
    *Derived = m_derived ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(put_Derived)(VARIANT_BOOL Derived) override {
    m_derived = Derived != VARIANT_FALSE;
    return S_OK;
  }

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPStringType; }
  bool IsEmptyValue() const override { return veskgp::IsEmptyValue(m_value); }
  void MakeEmpty() override {
    if (m_value) m_value->Empty();
  }
  std::wstring Text() const override { return veskgp::TextOf(m_value); }
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
  HRESULT CopyFrom(IGPValue* other) override;
  CComPtr<IGPValue> m_value;
  bool m_derived = false;
};

// Raster statistics settings. Text: "STATISTICS skipX skipY ignore" or "NONE".
class ATL_NO_VTABLE CoGPRasterGDBEnvStatistics
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoGPRasterGDBEnvStatistics, &CLSID_GPRasterGDBEnvStatistics>,
      public ValueCore,
      public IGPRasterGDBEnvStatistics {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPRASTERSTATISTICS)
  OX_VALUE_MAP(CoGPRasterGDBEnvStatistics, IGPRasterGDBEnvStatistics)
  OX_VALUE_CORE(CoGPRasterGDBEnvStatistics)
  STDMETHOD(get_BuildStatistics)(VARIANT_BOOL* Build) override;
  STDMETHOD(put_BuildStatistics)(VARIANT_BOOL Build) override;
  STDMETHOD(get_SkipFactorX)(LONG* Factor) override;
  STDMETHOD(put_SkipFactorX)(LONG Factor) override;
  STDMETHOD(get_SkipFactorY)(LONG* Factor) override;
  STDMETHOD(put_SkipFactorY)(LONG Factor) override;
  STDMETHOD(get_IgnoreValue)(BSTR* IgnoreValue) override;
  STDMETHOD(put_IgnoreValue)(BSTR IgnoreValue) override;

 protected:
  const CLSID& TypeClass() const override { return CLSID_GPStringType; }
  bool IsEmptyValue() const override { return false; }
  void MakeEmpty() override {
    m_build = false;
    m_skipX = m_skipY = 1;
    m_ignore.clear();
  }
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
  bool m_build = false;
  LONG m_skipX = 1;
  LONG m_skipY = 1;
  std::wstring m_ignore;
};

// A data element (made by the geodatabase library, aggregated) as a value:
// its text is the catalog path. The element's own interfaces are answered
// by the element.
class ATL_NO_VTABLE CoGPDataElementValue : public CComObjectRootEx<CComSingleThreadModel>, public ValueCore {
 public:
  BEGIN_COM_MAP(CoGPDataElementValue)
  COM_INTERFACE_ENTRY(IGPValue)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner.p)
  END_COM_MAP()

  // Makes the element, of class elementClass, for a value of data type typeClass.
  HRESULT Init(REFCLSID elementClass, REFCLSID typeClass);
  // Makes the element one of another class, keeping its catalog path.
  HRESULT Retype(REFCLSID elementClass);
  // Back to the class the path calls for.
  HRESULT RetypeByPath();
  const CLSID& ElementClass() const { return m_elementClass; }
  void FinalRelease() {
    m_inner.Release();
    m_retired.clear();
  }

 protected:
  const CLSID& TypeClass() const override { return m_typeClass; }
  bool IsEmptyValue() const override;
  void MakeEmpty() override;
  std::wstring Text() const override;
  HRESULT Parse(const std::wstring& text, std::wstring* error) override;
  HRESULT NewSame(IClone** pp) override;
  CComPtr<IUnknown> m_inner;
  std::vector<CComPtr<IUnknown>> m_retired;  // elements of earlier classes
  CLSID m_elementClass = GUID_NULL;
  CLSID m_typeClass = GUID_NULL;
};

namespace veskgp {
// A new empty value of a class this module serves (or any registered class).
HRESULT NewValue(REFCLSID valueClass, IGPValue** pp);
// A new data-element value of the given element class and data type class.
HRESULT NewDataElementValue(REFCLSID elementClass, REFCLSID typeClass, IGPValue** pp);
// Makes a data-element value's element of the class its opened dataset calls
// for, where a path alone cannot tell: a raster catalog in a geodatabase is a
// raster-catalog element, not a feature class. S_FALSE when nothing changed.
HRESULT MatchElementToDataset(IGPValue* value, IUnknown* dataset);
}  // namespace veskgp
