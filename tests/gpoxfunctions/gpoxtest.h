// Shared fixture of the tools library's tests: the platform's servers, the
// tools library and the test tools registered in the process's own registry,
// this program's own module record (the framework is linked in, with the
// test tools' texts as its resources) and the utility object obtained.
#pragma once

#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>
#include <atlstr.h>

#include <Halvorn.h>
#include <Logger.h>
#include <OxGpPtrs.h>
#include <OxGpUtils.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oxtest.h"

namespace gpoxtest {

inline std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

inline std::wstring ValueText(IGPValue* v) {
  CComBSTR t;
  if (v) v->GetAsText(&t);
  return Text(t);
}

inline std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? char(c) : '?');
  return s;
}

// Registers the servers once and makes this program a module of its own.
void SetUpProcess();

class GpoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUpProcess(); }
  void TearDown() override;

  // A fresh log file with debug lines on; Log() reads it back.
  void StartLog(bool debug = true, bool trace = false, bool timeStamp = false);
  std::string Log();
  std::string m_logPath;

  template <class Q>
  static CComPtr<Q> Make(REFCLSID clsid) {
    CComPtr<Q> p;
    EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
    return p;
  }
};

// A message as a tool posted it.
struct Posted {
  veskGPMessageType type;
  LONG code;
  std::wstring text;
};

// A test tool of class Tool made in-process, with its parameters and messages at hand.
template <class Tool>
class ToolTest : public GpoxTest {
 protected:
  void SetUp() override {
    CComObject<Tool>* tool = nullptr;
    ASSERT_EQ(S_OK, CComObject<Tool>::CreateInstance(&tool));
    m_hold = tool;
    m_tool = tool;
    m_env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
  }

  CComPtr<IArray> Params() {
    CComPtr<IArray> params;
    EXPECT_EQ(S_OK, m_tool->get_ParameterInfo(&params));
    return params;
  }
  static CComPtr<IGPParameter> Param(IArray* params, LONG i) {
    CComPtr<IUnknown> u;
    params->get_Element(i, &u);
    return CComQIPtr<IGPParameter>(u);
  }
  // Sets a parameter's value from text, giving it a value of its type first when it has none.
  static void SetText(IArray* params, LONG i, const wchar_t* text) {
    CComPtr<IGPValue> value;
    Param(params, i)->get_Value(&value);
    if (!value) {
      CComPtr<IGPDataType> type;
      Param(params, i)->get_DataType(&type);
      type->CreateValue(nullptr, &value);
      CComQIPtr<IGPParameterEdit>(Param(params, i))->putref_Value(value);
    }
    CComPtr<IGPMessage> why;
    ASSERT_EQ(S_OK, value->SetAsText(CComBSTR(text), &why)) << Narrow(text);
  }
  static std::vector<Posted> Read(IGPMessages* messages) {
    std::vector<Posted> out;
    LONG n = 0;
    if (messages) messages->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IGPMessage> m;
      messages->GetMessage(i, &m);
      Posted p{veskGPMessageTypeEmpty, 0, L""};
      CComBSTR d;
      m->get_Type(&p.type);
      m->get_ErrorCode(&p.code);
      m->get_Description(&d);
      p.text = Text(d);
      out.push_back(p);
    }
    return out;
  }

  CComPtr<IGPFunction> m_hold;
  Tool* m_tool = nullptr;
  CComPtr<IGPEnvironmentManager> m_env;
};

}  // namespace gpoxtest
