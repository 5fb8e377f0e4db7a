// The data manager's two outgoing points: the vtable sinks of
// IDataManagerEvents and the dispatch sinks of IDataManagerEventsDisp. Each
// Fire_OnEvent calls every sink of its own point in list order, holding a
// reference during the call; what a sink answers is not looked at.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geoprocessing.h>

template <class T>
class CProxyIDataManagerEvents : public IConnectionPointImpl<T, &IID_IDataManagerEvents> {
 public:
  void Fire_OnEvent(BSTR Message, veskGPMessageType eType) {
    T* pT = static_cast<T*>(this);
    for (int i = 0; i < this->m_vec.GetSize(); ++i) {
      pT->Lock();
      // The point keeps the pointer its sink gave for IDataManagerEvents.
      CComPtr<IDataManagerEvents> sink(static_cast<IDataManagerEvents*>(this->m_vec.GetAt(i)));
      pT->Unlock();
      if (sink) sink->OnEvent(Message, eType);
    }
  }
};

template <class T>
class CProxyIDataManagerEventsDisp : public IConnectionPointImpl<T, &DIID_IDataManagerEventsDisp> {
 public:
  // Dispatch identifier of OnEvent on the dispinterface.
  static constexpr DISPID c_dispidOnEvent = 1;
  // The user's default locale.
  static constexpr LCID c_lcidUserDefault = 1024;

  void Fire_OnEvent(BSTR Message, veskGPMessageType eType) {
    T* pT = static_cast<T*>(this);
    for (int i = 0; i < this->m_vec.GetSize(); ++i) {
      pT->Lock();
      // A dispatch sink answers the dispinterface with its IDispatch.
      CComPtr<IDispatch> dispatch(static_cast<IDispatch*>(this->m_vec.GetAt(i)));
      pT->Unlock();
      if (!dispatch) continue;
      // Dispatch arguments are stored last to first.
      VARIANTARG args[2];
      VariantInit(&args[0]);
      VariantInit(&args[1]);
      args[0].vt = VT_I4;
      args[0].lVal = LONG(eType);
      args[1].vt = VT_BSTR;
      args[1].bstrVal = Message;
      DISPPARAMS params = {args, nullptr, 2, 0};
      VARIANT result;
      VariantInit(&result);
      dispatch->Invoke(c_dispidOnEvent, IID_NULL, c_lcidUserDefault, DISPATCH_METHOD, &params, &result, nullptr,
                       nullptr);
      VariantClear(&result);
    }
  }
};
