// GPParameter: one parameter of a function, as its definition and its value.
#pragma once

#include "gp.h"

// Keeps the definition of a function parameter (names, direction, kind, data type, domain, schema)
// together with its current value. Readers use the IGPParameter interfaces and builders use the
// IGPParameterEdit ones, both working on the same members of one object. No setter checks one
// member against another, so a value can be set before or without a data type.
class ATL_NO_VTABLE CoGPParameter : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoGPParameter, &CLSID_GPParameter>,
                                    public IGPParameter3,
                                    public IGPParameterEdit3,
                                    public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPPARAMETER)
  BEGIN_COM_MAP(CoGPParameter)
  COM_INTERFACE_ENTRY(IGPParameter)
  COM_INTERFACE_ENTRY(IGPParameter2)
  COM_INTERFACE_ENTRY(IGPParameter3)
  COM_INTERFACE_ENTRY(IGPParameterEdit)
  COM_INTERFACE_ENTRY(IGPParameterEdit3)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  // IGPParameter3
  STDMETHOD(get_Name)(BSTR* Name) override { return veskgp::CopyOut(m_name, Name); }
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) override { return veskgp::CopyOut(m_displayName, DisplayName); }
  STDMETHOD(get_Category)(BSTR* Category) override { return veskgp::CopyOut(m_category, Category); }
  STDMETHOD(get_Direction)(veskGPParameterDirection* Direction) override;
  STDMETHOD(get_ParameterType)(veskGPParameterType* Type) override;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* Enabled) override;
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) override { return veskgp::CopyOut(m_dataType.p, ppDataType); }
  STDMETHOD(get_Value)(IGPValue** ppValue) override { return veskgp::CopyOut(m_value.p, ppValue); }
  STDMETHOD(get_Domain)(IGPDomain** ppDomain) override { return veskgp::CopyOut(m_domain.p, ppDomain); }
  // Builds a separate enumerator on each call, or gives null with S_OK when there are no
  // dependencies.
  STDMETHOD(get_Dependencies)(IEnumBSTR** ppDependencies) override;
  STDMETHOD(get_DisplayOrder)(LONG* DisplayOrder) override;
  STDMETHOD(get_ControlCLSID)(IUID** ppCLSID) override { return veskgp::CopyOut(m_control.p, ppCLSID); }
  STDMETHOD(get_Schema)(IGPSchema** ppSchema) override { return veskgp::CopyOut(m_schema.p, ppSchema); }
  // IGPParameterEdit3
  STDMETHOD(put_Name)(BSTR Name) override;
  STDMETHOD(put_DisplayName)(BSTR DisplayName) override;
  STDMETHOD(put_Category)(BSTR Category) override;
  // Only input and output are accepted; another number gives E_INVALIDARG and leaves the direction
  // unchanged.
  STDMETHOD(put_Direction)(veskGPParameterDirection Direction) override;
  STDMETHOD(put_ParameterType)(veskGPParameterType Type) override;
  STDMETHOD(put_Enabled)(VARIANT_BOOL Enabled) override;
  STDMETHOD(putref_DataType)(IGPDataType* pDataType) override;
  // Keeps a reference to the caller's object. Use Clone when the two must change independently.
  STDMETHOD(putref_Value)(IGPValue* pValue) override;
  STDMETHOD(putref_Domain)(IGPDomain* pDomain) override;
  // Replaces the whole list, and null empties it; AddDependency extends it instead.
  STDMETHOD(putref_Dependencies)(IEnumBSTR* pDependencies) override;
  STDMETHOD(put_DisplayOrder)(LONG DisplayOrder) override;
  STDMETHOD(putref_ControlCLSID)(IUID* pCLSID) override;
  STDMETHOD(putref_Schema)(IGPSchema* pSchema) override;
  // A null or empty name is refused with E_INVALIDARG.
  STDMETHOD(AddDependency)(BSTR Name) override;
  // IClone: a deep copy (data type, value, domain, schema copied).
  STDMETHOD(Clone)(IClone** Clone) override;
  // Returns S_FALSE, without changing anything, for a source that is not a parameter.
  STDMETHOD(Assign)(IClone* src) override;
  // Covers names, direction, kind, enabled state, data type name and value text; the rest of the
  // definition is ignored.
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  std::wstring m_name, m_displayName, m_category;
  // A fresh parameter is a required, enabled input, the same values that Assign falls back on when
  // a source getter fails.
  veskGPParameterDirection m_direction = veskGPParameterDirectionInput;
  veskGPParameterType m_type = veskGPParameterTypeRequired;
  VARIANT_BOOL m_enabled = VARIANT_TRUE;
  // The five object members start out null and may be cleared again by a null putref, so code
  // using them must allow for null.
  CComPtr<IGPDataType> m_dataType;
  CComPtr<IGPValue> m_value;
  CComPtr<IGPDomain> m_domain;
  CComPtr<IGPSchema> m_schema;
  CComPtr<IUID> m_control;
  // Kept as text in the order given, independent of the enumerator the names came from.
  std::vector<std::wstring> m_dependencies;
  LONG m_displayOrder = 0;
};
