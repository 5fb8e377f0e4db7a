// GPMessage and GPMessages.
#pragma once

#include "gp.h"

// Models one message (severity, numeric code and text) and an ordered list of such messages, both
// as COM objects that can also be cloned, assigned and compared through IClone. The list keeps its
// entries as IGPMessage pointers rather than as CoGPMessage objects, so it is tied to the
// interface and not to the class beside it. Positions are zero-based LONG values, and the list has
// one shared range test for them.
class ATL_NO_VTABLE CoGPMessage : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<CoGPMessage, &CLSID_GPMessage>,
                                  public IGPMessage,
                                  public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPMESSAGE)
  BEGIN_COM_MAP(CoGPMessage)
  COM_INTERFACE_ENTRY(IGPMessage)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(get_Type)(veskGPMessageType* Type) override;
  STDMETHOD(put_Type)(veskGPMessageType Type) override;
  STDMETHOD(get_ErrorCode)(LONG* ErrorCode) override;
  STDMETHOD(put_ErrorCode)(LONG ErrorCode) override;
  STDMETHOD(get_Description)(BSTR* Description) override;
  STDMETHOD(put_Description)(BSTR Description) override;
  STDMETHOD(IsError)(VARIANT_BOOL* isError) override;
  STDMETHOD(IsWarning)(VARIANT_BOOL* isWarning) override;
  STDMETHOD(IsInformational)(VARIANT_BOOL* isInfo) override;
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

  // A message that nobody has filled in is informative, has code 0 and has no text.
  veskGPMessageType m_type = veskGPMessageTypeInformative;
  LONG m_code = 0;
  std::wstring m_text;
};

class ATL_NO_VTABLE CoGPMessages : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoGPMessages, &CLSID_GPMessages>,
                                   public IGPMessages,
                                   public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPMESSAGES)
  BEGIN_COM_MAP(CoGPMessages)
  COM_INTERFACE_ENTRY(IGPMessages)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(GetMessage)(LONG index, IGPMessage** ppMessage) override;
  STDMETHOD(get_MaxSeverity)(veskGPMessageType* Severity) override;
  STDMETHOD(AddMessage)(BSTR Message) override;
  STDMETHOD(AddWarning)(BSTR Message) override;
  STDMETHOD(AddError)(LONG ErrorCode, BSTR Message) override;
  STDMETHOD(AddAbort)(BSTR Message) override;
  STDMETHOD(Add)(IGPMessage* pMessage) override;
  STDMETHOD(AddMessages)(IGPMessages* pMessages) override;
  STDMETHOD(Replace)(LONG index, IGPMessage* pMessage) override;
  STDMETHOD(ReplaceMessage)(LONG index, BSTR Message) override;
  STDMETHOD(ReplaceWarning)(LONG index, BSTR Message) override;
  STDMETHOD(ReplaceError)(LONG index, LONG ErrorCode, BSTR Message) override;
  STDMETHOD(Remove)(LONG index) override;
  STDMETHOD(ClearMessage)(LONG index) override;
  STDMETHOD(Clear)() override;
  STDMETHOD(Init)(LONG count) override;
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  // Append and Put take the same three facts that a message stores; Put also takes the position it
  // works on.
  HRESULT Append(veskGPMessageType type, LONG code, BSTR text);
  HRESULT Put(LONG index, veskGPMessageType type, LONG code, BSTR text);
  // The sign is tested before the cast, because a negative LONG turned into size_t becomes a huge
  // number. With three messages 0 to 2 pass while -1 and 3 fail; an empty list has no valid index.
  bool InRange(LONG index) const { return index >= 0 && size_t(index) < m_items.size(); }
  // Each element owns one reference to its message, so erasing an element releases it and moves
  // the later messages down by one index.
  std::vector<CComPtr<IGPMessage>> m_items;
};
