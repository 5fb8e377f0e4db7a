// How layers show their fields: alias, visibility and number format per
// field, and the numeric format that writes numbers as text.
#pragma once

#include "cartoimpl.h"

// Declares two COM objects: a numeric format, which writes and reads numbers as text and can be
// cloned, compared and saved, and the settings of a single field, which may refer to such a
// format. The format's setters check or normalise what they are given, and its text conversion,
// comparison and stream code build on those values. The field settings only hold a format through
// its general interface, so another implementation can take its place.
class ATL_NO_VTABLE CoNumericFormat : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<CoNumericFormat, &CLSID_NumericFormat>,
                                      public INumberFormat,
                                      public INumericFormat,
                                      public IClone,
                                      public IPersistStream {
 public:
  // IPersist is reached through IPersistStream, the base that contains it.
  DECLARE_REGISTRY_RESOURCEID(IDR_NUMERICFORMAT)
  BEGIN_COM_MAP(CoNumericFormat)
  COM_INTERFACE_ENTRY(INumberFormat)
  COM_INTERFACE_ENTRY(INumericFormat)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  // INumberFormat
  STDMETHOD(ValueToString)(double Value, BSTR* str) override;
  STDMETHOD(StringToValue)(BSTR str, double* Value) override;
  // INumericFormat
  STDMETHOD(get_RoundingOption)(veskRoundingOptionEnum* Option) override { return vcarto::ValueOut(m_option, Option); }
  // Refuses values outside the two known options, matching the check Load makes on a stored
  // option.
  STDMETHOD(put_RoundingOption)(veskRoundingOptionEnum Option) override {
    if (Option != veskRoundNumberOfDecimals && Option != veskRoundNumberOfSignificantDigits) return E_INVALIDARG;
    m_option = Option;
    return S_OK;
  }
  STDMETHOD(get_RoundingValue)(LONG* Value) override { return vcarto::ValueOut(m_digits, Value); }
  // The range is 0 to 17 in both rounding modes. ValueToString sizes its buffer from this number,
  // so it must not become negative.
  STDMETHOD(put_RoundingValue)(LONG Value) override {
    if (Value < 0 || Value > kMostDigits) return E_INVALIDARG;
    m_digits = Value;
    return S_OK;
  }
  STDMETHOD(get_ShowPlusSign)(VARIANT_BOOL* Show) override { return vcarto::ValueOut(m_plus, Show); }
  // Any nonzero input is stored as VARIANT_TRUE. IsEqual compares the flags directly, so 1 and -1
  // must not both stand for true.
  STDMETHOD(put_ShowPlusSign)(VARIANT_BOOL Show) override {
    m_plus = Show ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_UseSeparator)(VARIANT_BOOL* Use) override { return vcarto::ValueOut(m_separator, Use); }
  STDMETHOD(put_UseSeparator)(VARIANT_BOOL Use) override {
    m_separator = Use ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_ZeroPad)(VARIANT_BOOL* Pad) override { return vcarto::ValueOut(m_zeroPad, Pad); }
  STDMETHOD(put_ZeroPad)(VARIANT_BOOL Pad) override {
    m_zeroPad = Pad ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  // Copies all five settings from any object that offers INumericFormat, not just from this class.
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  // Asks whether both are one object, whereas IsEqual compares settings: a fresh clone is equal
  // but not identical.
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_NumericFormat;
    return S_OK;
  }
  // S_OK means changed since the last save. No change tracking is kept, so a container that asks
  // will save the format each time.
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override {
    if (pcbSize == nullptr) return E_POINTER;
    // Save writes four 32-bit values, 4 * 4 = 16 bytes. A new stored value must be added here as
    // well.
    pcbSize->QuadPart = 16;
    return S_OK;
  }

  // More digits than a double holds mean nothing.
  static constexpr LONG kMostDigits = 17;

 private:
  veskRoundingOptionEnum m_option = veskRoundNumberOfDecimals;
  // Six decimals by default; as zero padding starts off, 2.5 is still written as 2.5 and not
  // 2.500000.
  LONG m_digits = 6;
  VARIANT_BOOL m_plus = VARIANT_FALSE, m_separator = VARIANT_FALSE, m_zeroPad = VARIANT_FALSE;
};

// One field's settings in a layer; the layer hands out its own object, so
// changes made through it are the layer's.
class ATL_NO_VTABLE CoFieldInfo : public CComObjectRootEx<CComSingleThreadModel>, public IFieldInfo {
 public:
  // The class has no class identifier or registry entry; Create below makes its objects.
  BEGIN_COM_MAP(CoFieldInfo)
  COM_INTERFACE_ENTRY(IFieldInfo)
  END_COM_MAP()

  STDMETHOD(get_Alias)(BSTR* Alias) override { return vcarto::CopyOut(m_alias, Alias); }
  STDMETHOD(put_Alias)(BSTR Alias) override {
    m_alias = vcarto::FromBSTR(Alias);
    return S_OK;
  }
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override { return vcarto::ValueOut(m_visible, Visible); }
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override {
    m_visible = Visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_NumberFormat)(INumberFormat** Format) override { return vcarto::CopyOut(m_format.p, Format); }
  // The object is shared, not copied: later changes to the format show wherever it is used. Null
  // takes the format away, and the old one is released.
  STDMETHOD(putref_NumberFormat)(INumberFormat* Format) override {
    m_format = Format;
    return S_OK;
  }

  // Sets the alias before handing the object out; visibility and format keep the defaults below.
  static HRESULT Create(const std::wstring& alias, IFieldInfo** info);

  std::wstring m_alias;
  VARIANT_BOOL m_visible = VARIANT_TRUE;
  // Null until a format is set, so whoever reads it must allow for a field without one.
  CComPtr<INumberFormat> m_format;
};
