// GPMessage and GPMessages.
#include "messages.h"

using veskgp::FromBSTR;

// Holds the messages a tool reports: single messages with a type, a code and a text, and an
// ordered list that addresses them by index. The adding and replacing calls that take a text go
// through one maker of message objects, while those that take a message object store a reference
// to it. Messages in a list can thus be shared with other holders, and a change to one is seen by
// all of them; cloning or assigning a list copies its messages instead. Indexes are checked before
// use, and a bad one gives E_INVALIDARG.
HRESULT CoGPMessage::get_Type(veskGPMessageType* Type) { return veskgp::ValueOut(m_type, Type); }
HRESULT CoGPMessage::put_Type(veskGPMessageType Type) {
  m_type = Type;
  return S_OK;
}
HRESULT CoGPMessage::get_ErrorCode(LONG* ErrorCode) { return veskgp::ValueOut(m_code, ErrorCode); }
HRESULT CoGPMessage::put_ErrorCode(LONG ErrorCode) {
  m_code = ErrorCode;
  return S_OK;
}
HRESULT CoGPMessage::get_Description(BSTR* Description) { return veskgp::CopyOut(m_text, Description); }
HRESULT CoGPMessage::put_Description(BSTR Description) { return veskgp::SetText(m_text, Description); }
// The numeric order of the types serves as the scale of severity. The empty type has no place on
// it and is excluded by name.
HRESULT CoGPMessage::IsError(VARIANT_BOOL* isError) {
  if (isError == nullptr) return E_POINTER;
  *isError = (m_type > veskGPMessageTypeWarning && m_type != veskGPMessageTypeEmpty) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPMessage::IsWarning(VARIANT_BOOL* isWarning) {
  if (isWarning == nullptr) return E_POINTER;
  *isWarning = m_type == veskGPMessageTypeWarning ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPMessage::IsInformational(VARIANT_BOOL* isInfo) {
  if (isInfo == nullptr) return E_POINTER;
  *isInfo = m_type < veskGPMessageTypeWarning ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPMessage::Clone(IClone** Clone) {
  if (Clone == nullptr) return E_POINTER;
  *Clone = nullptr;
  CComObject<CoGPMessage>* copy = nullptr;
  HRESULT hr = CComObject<CoGPMessage>::CreateInstance(&copy);
  if (FAILED(hr)) return hr;
  copy->m_type = m_type;
  copy->m_code = m_code;
  copy->m_text = m_text;
  // The new object has no references until this call, which gives the caller the first one.
  return copy->QueryInterface(IID_IClone, reinterpret_cast<void**>(Clone));
}
// Reads through the interface, so another implementation of IGPMessage can be the source. One that
// is no message gives S_FALSE, which FAILED does not catch, and leaves this object unchanged.
HRESULT CoGPMessage::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IGPMessage> other(src);
  if (!other) return S_FALSE;
  CComBSTR text;
  other->get_Type(&m_type);
  other->get_ErrorCode(&m_code);
  other->get_Description(&text);
  m_text = FromBSTR(text);
  return S_OK;
}
HRESULT CoGPMessage::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  // A null or an object of another kind is not an error: the answer is simply false, with S_OK.
  CComQIPtr<IGPMessage> m(other);
  if (!m) return S_OK;
  veskGPMessageType t;
  LONG c = 0;
  CComBSTR text;
  m->get_Type(&t);
  m->get_ErrorCode(&c);
  m->get_Description(&text);
  *equal = (t == m_type && c == m_code && FromBSTR(text) == m_text) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CoGPMessage::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  // Both sides are compared by their IUnknown, so it does not matter which interface pointer
  // stands for this object. Equal content in two objects is not enough.
  return veskgp::IdenticalTo(static_cast<IGPMessage*>(this), other, identical);
}

namespace veskgp {
// Fills the fields directly, without the property setters, and hands the caller the first
// reference.
HRESULT NewMessage(veskGPMessageType type, LONG code, const std::wstring& text, IGPMessage** pp) {
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  CComObject<CoGPMessage>* m = nullptr;
  HRESULT hr = CComObject<CoGPMessage>::CreateInstance(&m);
  if (FAILED(hr)) return hr;
  m->m_type = type;
  m->m_code = code;
  m->m_text = text;
  return m->QueryInterface(IID_IGPMessage, reinterpret_cast<void**>(pp));
}
}  // namespace veskgp

// ---------------------------------------------------------------------------

HRESULT CoGPMessages::Append(veskGPMessageType type, LONG code, BSTR text) {
  CComPtr<IGPMessage> m;
  HRESULT hr = veskgp::NewMessage(type, code, FromBSTR(text), &m);
  if (FAILED(hr)) return hr;
  m_items.push_back(m);
  return S_OK;
}

// Puts a new object in the slot instead of editing the old one, so anyone still holding the old
// message sees no change. The slot is touched only after the new message exists.
HRESULT CoGPMessages::Put(LONG index, veskGPMessageType type, LONG code, BSTR text) {
  if (!InRange(index)) return E_INVALIDARG;
  CComPtr<IGPMessage> m;
  HRESULT hr = veskgp::NewMessage(type, code, FromBSTR(text), &m);
  if (FAILED(hr)) return hr;
  m_items[size_t(index)] = m;
  return S_OK;
}

HRESULT CoGPMessages::get_Count(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_items.size());
  return S_OK;
}

HRESULT CoGPMessages::GetMessage(LONG index, IGPMessage** ppMessage) {
  if (ppMessage == nullptr) return E_POINTER;
  *ppMessage = nullptr;
  if (!InRange(index)) return E_INVALIDARG;
  return veskgp::CopyOut(m_items[size_t(index)].p, ppMessage);
}

// An empty list gives the empty type. For a list of informative, empty and warning the ranks are
// the informative type's number, -1 and the warning type's number, and the highest decides.
HRESULT CoGPMessages::get_MaxSeverity(veskGPMessageType* Severity) {
  if (Severity == nullptr) return E_POINTER;
  // Empty messages rank below everything.
  veskGPMessageType worst = veskGPMessageTypeEmpty;
  int worstRank = -1;
  for (const auto& m : m_items) {
    veskGPMessageType t = veskGPMessageTypeEmpty;
    if (m) m->get_Type(&t);
    int rank = t == veskGPMessageTypeEmpty ? -1 : int(t);
    if (rank > worstRank) {
      worstRank = rank;
      worst = t;
    }
  }
  *Severity = worst;
  return S_OK;
}

HRESULT CoGPMessages::AddMessage(BSTR Message) { return Append(veskGPMessageTypeInformative, 0, Message); }
HRESULT CoGPMessages::AddWarning(BSTR Message) { return Append(veskGPMessageTypeWarning, 0, Message); }
HRESULT CoGPMessages::AddError(LONG ErrorCode, BSTR Message) {
  return Append(veskGPMessageTypeError, ErrorCode, Message);
}
HRESULT CoGPMessages::AddAbort(BSTR Message) { return Append(veskGPMessageTypeAbort, 0, Message); }

// Keeps the caller's object itself, with one more reference, not a copy.
HRESULT CoGPMessages::Add(IGPMessage* pMessage) {
  if (pMessage == nullptr) return E_POINTER;
  m_items.emplace_back(pMessage);
  return S_OK;
}

HRESULT CoGPMessages::AddMessages(IGPMessages* pMessages) {
  if (pMessages == nullptr) return E_POINTER;
  // Adding a list to itself doubles it: A, B becomes A, B, A, B. The copy is needed because insert
  // must not read from the vector it is growing, and the loop below would do the same work through
  // the interface.
  if (veskgp::SameObject(pMessages, static_cast<IGPMessages*>(this))) {
    std::vector<CComPtr<IGPMessage>> copy = m_items;
    m_items.insert(m_items.end(), copy.begin(), copy.end());
    return S_OK;
  }
  LONG n = 0;
  HRESULT hr = pMessages->get_Count(&n);
  if (FAILED(hr)) return hr;
  // The message objects are shared with the source list, and null ones are skipped. If a read
  // fails, those added before it stay.
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPMessage> m;
    hr = pMessages->GetMessage(i, &m);
    if (FAILED(hr)) return hr;
    if (m) m_items.push_back(m);
  }
  return S_OK;
}

HRESULT CoGPMessages::Replace(LONG index, IGPMessage* pMessage) {
  if (pMessage == nullptr) return E_POINTER;
  if (!InRange(index)) return E_INVALIDARG;
  m_items[size_t(index)] = pMessage;
  return S_OK;
}

HRESULT CoGPMessages::ReplaceMessage(LONG index, BSTR Message) {
  return Put(index, veskGPMessageTypeInformative, 0, Message);
}
HRESULT CoGPMessages::ReplaceWarning(LONG index, BSTR Message) {
  return Put(index, veskGPMessageTypeWarning, 0, Message);
}
HRESULT CoGPMessages::ReplaceError(LONG index, LONG ErrorCode, BSTR Message) {
  return Put(index, veskGPMessageTypeError, ErrorCode, Message);
}

// Later messages move down by one, so index 2 becomes 1 after Remove(0). ClearMessage keeps the
// positions.
HRESULT CoGPMessages::Remove(LONG index) {
  if (!InRange(index)) return E_INVALIDARG;
  m_items.erase(m_items.begin() + index);
  return S_OK;
}

// Leaves an empty message in the slot, so the count and the other indexes do not change.
HRESULT CoGPMessages::ClearMessage(LONG index) { return Put(index, veskGPMessageTypeEmpty, 0, nullptr); }

HRESULT CoGPMessages::Clear() {
  m_items.clear();
  return S_OK;
}

// Lays out empty slots that the Replace methods can fill by index: after Init(3), indexes 0 to 2
// are valid. A negative count is refused before the old messages are dropped.
HRESULT CoGPMessages::Init(LONG count) {
  if (count < 0) return E_INVALIDARG;
  m_items.clear();
  for (LONG i = 0; i < count; ++i) {
    HRESULT hr = Append(veskGPMessageTypeEmpty, 0, nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CoGPMessages::Clone(IClone** Clone) { return veskgp::CloneByAssign<CoGPMessages>(this, Clone); }

// Copies of the messages, so the two lists change independently.
HRESULT CoGPMessages::Assign(IClone* src) {
  if (src == nullptr) return E_POINTER;
  CComQIPtr<IGPMessages> other(src);
  if (!other) return S_FALSE;
  LONG n = 0;
  HRESULT hr = other->get_Count(&n);
  if (FAILED(hr)) return hr;
  // Collected aside and moved in at the end, so a failure leaves the present list as it was, and
  // assigning a list to itself works.
  std::vector<CComPtr<IGPMessage>> items;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPMessage> m, copy;
    hr = other->GetMessage(i, &m);
    if (SUCCEEDED(hr)) hr = veskgp::CloneAs(m, &copy);
    if (FAILED(hr)) return hr;
    items.push_back(copy);
  }
  m_items = std::move(items);
  return S_OK;
}

HRESULT CoGPMessages::IsEqual(IClone* other, VARIANT_BOOL* equal) {
  if (equal == nullptr) return E_POINTER;
  *equal = VARIANT_FALSE;
  CComQIPtr<IGPMessages> list(other);
  if (!list) return S_OK;
  LONG n = 0;
  list->get_Count(&n);
  // Lists of different length are unequal; this also keeps the index into m_items below within
  // bounds.
  if (size_t(n) != m_items.size()) return S_OK;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPMessage> m;
    list->GetMessage(i, &m);
    CComQIPtr<IClone> mine(m_items[size_t(i)]);
    CComQIPtr<IClone> theirs(m);
    VARIANT_BOOL same = VARIANT_FALSE;
    // Compares content in order, not object identity. A null message on either side makes the
    // lists unequal.
    if (!mine || !theirs || FAILED(mine->IsEqual(theirs, &same)) || !same) return S_OK;
  }
  *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT CoGPMessages::IsIdentical(IClone* other, VARIANT_BOOL* identical) {
  return veskgp::IdenticalTo(static_cast<IGPMessages*>(this), other, identical);
}
