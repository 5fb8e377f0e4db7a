// Declarations shared by the runtime's test server and its tests.
#pragma once

#include <windows.h>

// Declares what the COM server and its callers share: a client stores and reads back a number
// through ITestWidget, or calls Change on ITestSource, which passes the value to OnChanged of the
// ITestEvents sinks connected to it.
OX_DEFINE_IID(ITestWidget, "517707FF-3892-4FE2-985F-4F835731BFC8");
struct ITestWidget : public IUnknown {
  STDMETHOD(put_Value)(LONG value) PURE;
  STDMETHOD(get_Value)(LONG* value) PURE;
};

OX_DEFINE_IID(ITestEvents, "61CC96C2-7AA7-4B72-AB35-A7C48CC0C321");
struct ITestEvents : public IUnknown {
  STDMETHOD(OnChanged)(LONG value) PURE;
};

OX_DEFINE_IID(ITestSource, "E06A8C47-841D-4EEE-BC08-995D2D40F8A2");
struct ITestSource : public IUnknown {
  STDMETHOD(Change)(LONG value) PURE;
};

OX_DEFINE_CLSID(TestWidget, "ACEC99FD-D207-427D-946F-CED05FEA5C4B");
OX_DEFINE_CLSID(TestSource, "9743684F-C1E6-4CA4-805A-004A4570AAE8");
OX_DEFINE_GUID(LIBID_OxrtTest, "0B12F4CD-FD16-4AC5-8291-8AC83642C61D");
OX_DEFINE_GUID(CATID_OxrtTestTools, "29B0AE95-A128-498C-8735-8515512941C4");

// Resource ids of the test server.
#define IDS_GREETING 101
#define IDS_UMLAUT 102
// The server's two classes find their registry scripts by these numbers.
#define IDR_TESTWIDGET 201
#define IDR_TESTSOURCE 202
#define IDB_ICON 301
