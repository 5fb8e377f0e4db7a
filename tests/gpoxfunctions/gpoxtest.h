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

}  // namespace gpoxtest
