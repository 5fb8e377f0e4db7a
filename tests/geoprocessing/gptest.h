// Shared fixture of the geoprocessing tests: the framework's servers
// registered in the process's own registry, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include <string>
#include <vector>

#include "oxtest.h"

namespace gptest {

// Gives the geoprocessing test suites a fixture that registers the servers once per suite, and
// static helpers that build values, parameters and arrays and read messages back. Make creates the
// COM objects the other builders start from, and Text turns returned BSTRs into strings a test can
// compare. A derived fixture with its own SetUpTestSuite hides this one and has to call it first,
// before any object is made.
inline std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

// A null value reads as empty text, so a test that must tell the two apart checks the pointer
// first.
inline std::wstring ValueText(IGPValue* v) {
  CComBSTR t;
  if (v) v->GetAsText(&t);
  return Text(t);
}

// A null value counts as not empty, because the flag starts out false.
inline bool IsEmpty(IGPValue* v) {
  VARIANT_BOOL e = VARIANT_FALSE;
  if (v) v->get_IsEmpty(&e);
  return e != VARIANT_FALSE;
}

// For failure output only: a character from 0x80 up becomes one '?', so the result can't be turned
// back.
inline std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? char(c) : '?');
  return s;
}

class GPTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  }

  template <class Q>
  static CComPtr<Q> Make(REFCLSID clsid) {
    CComPtr<Q> p;
    // ASSERT_EQ needs a void function, so a failed creation is recorded here and the caller goes
    // on with a null pointer.
    EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
    return p;
  }

  static CComPtr<IGPValue> ValueOf(REFCLSID typeClass, const wchar_t* text) {
    CComPtr<IGPDataType> type = Make<IGPDataType>(typeClass);
    CComPtr<IGPValue> v;
    // The result code is dropped, so a caller judges success by the pointer. A null text is passed
    // on as a null BSTR, not as an empty string; the temporary BSTR lives until the call returns.
    if (type) type->CreateValue(text ? CComBSTR(text).m_str : nullptr, &v);
    return v;
  }

  // A parameter definition as a tool builds it.
  static CComPtr<IGPParameterEdit3> Param(const wchar_t* name, REFCLSID typeClass, veskGPParameterType type,
                                          veskGPParameterDirection direction = veskGPParameterDirectionInput,
                                          const wchar_t* value = nullptr) {
    CComPtr<IGPParameterEdit3> p = Make<IGPParameterEdit3>(CLSID_GPParameter);
    CComPtr<IGPDataType> dt = Make<IGPDataType>(typeClass);
    p->put_Name(CComBSTR(name));
    p->put_DisplayName(CComBSTR(name));
    p->put_ParameterType(type);
    p->put_Direction(direction);
    p->putref_DataType(dt);
    CComPtr<IGPValue> v;
    dt->CreateValue(value ? CComBSTR(value).m_str : nullptr, &v);
    p->putref_Value(v);
    return p;
  }

  static CComPtr<IArray> ArrayOf(const std::vector<IUnknown*>& items) {
    CComPtr<IArray> a = Make<IArray>(CLSID_Array);
    for (IUnknown* u : items) a->Add(u);
    return a;
  }

  // Type and text of message i.
  static std::pair<veskGPMessageType, std::wstring> MessageAt(IGPMessages* m, LONG i) {
    CComPtr<IGPMessage> msg;
    veskGPMessageType t = veskGPMessageTypeEmpty;
    CComBSTR d;
    // Without a message at i the answer is the empty type and an empty text, so a missing message
    // and an empty one look alike to the caller.
    if (m && SUCCEEDED(m->GetMessage(i, &msg)) && msg) {
      msg->get_Type(&t);
      msg->get_Description(&d);
    }
    return {t, Text(d)};
  }
};

}  // namespace gptest
